#include "core/PortMatch.h"

#include <algorithm>
#include <cctype>
#include <functional>

namespace brenlow {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// std::tolower is undefined for a negative char, hence the cast to unsigned first.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool ContainsFolded(const std::string& hay, const std::string& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                     [](char a, char b) { return Lower(a) == Lower(b); }) != hay.end();
}

std::vector<PortName> Select(const std::vector<PortName>& ports,
                             const std::function<bool(const PortName&)>& keep) {
  std::vector<PortName> found;
  for (const auto& p : ports)
    if (keep(p)) found.push_back(p);
  return found;
}

PortMatch Decide(std::vector<PortName> found) {
  PortMatch m;
  // Callers pass at least one port; an empty list would come out as Ambiguous.
  m.result = found.size() == 1 ? PortMatch::Result::Found : PortMatch::Result::Ambiguous;
  m.ports = std::move(found);
  return m;
}

// The device number `text` names, or -1 when it is no plain number.
long long AsNumber(const std::string& text) {
  // At most nine digits keep std::stoll in range, and -1 equals no device number, which is
  // unsigned.
  if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), IsDigit)) return -1;
  return std::stoll(text);
}

}  // namespace

std::string WithoutClientPort(const std::string& name) {
  // From the end: digits, ':', digits, then one space before them.
  std::size_t i = name.size();
  auto digitsBefore = [&] {
    const std::size_t end = i;
    while (i > 0 && IsDigit(name[i - 1])) --i;
    return i < end;
  };
  // In "Synth 16:0" i goes from 10 to 9, over the ':' to 8, then to 6, and the first 5 characters
  // remain.
  if (!digitsBefore() || i == 0 || name[i - 1] != ':') return name;
  --i;
  if (!digitsBefore() || i == 0 || name[i - 1] != ' ') return name;
  return name.substr(0, i - 1);
}

PortMatch MatchPort(const std::vector<PortName>& ports, const std::string& wanted) {
  if (wanted.empty()) return {};
  auto found = Select(ports, [&](const PortName& p) { return p.name == wanted; });
  if (const long long number = AsNumber(wanted); number >= 0) {
    // A plain number names the device "ports" printed it beside, never a
    // part of a name (Windows names are full of digits). A port whose whole
    // name is that number too makes the two meanings clash.
    for (const auto& p : ports)
      if (p.number == number && (found.empty() || found.front().number != p.number))
        found.push_back(p);
    if (found.empty()) return {};
    std::sort(found.begin(), found.end(),
              [](const PortName& a, const PortName& b) { return a.number < b.number; });
    return Decide(std::move(found));
  }
  if (!found.empty()) return Decide(std::move(found));

  const std::string bare = WithoutClientPort(wanted);
  found = Select(ports, [&](const PortName& p) { return WithoutClientPort(p.name) == bare; });
  if (!found.empty()) return Decide(std::move(found));

  found = Select(ports, [&](const PortName& p) { return ContainsFolded(p.name, wanted); });
  if (!found.empty()) return Decide(std::move(found));
  return {};
}

}  // namespace brenlow
