#include "core/DeviceChoice.h"

#include <algorithm>
#include <map>

namespace brenlow {

namespace {
char Fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

std::vector<DeviceKey> KeysOf(const std::vector<std::string>& names) {
  std::vector<DeviceKey> keys;
  std::map<std::string, int> seen;
  for (const std::string& name : names) keys.push_back({name, seen[name]++});
  return keys;
}

std::string EntryText(const DeviceKey& key) {
  return key.occurrence > 0 ? key.name + " (" + std::to_string(key.occurrence + 1) + ")" : key.name;
}

bool EntryBefore(const std::string& a, const std::string& b) {
  const auto mismatch = std::mismatch(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Fold(x) == Fold(y); });
  if (mismatch.first != a.end() && mismatch.second != b.end())
    return static_cast<unsigned char>(Fold(*mismatch.first)) <
           static_cast<unsigned char>(Fold(*mismatch.second));
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

std::optional<DeviceKey> DeviceChoice::Chosen(Side side) const {
  const List& l = m_list[side];
  if (l.selected < 0) return std::nullopt;
  return l.rows[static_cast<std::size_t>(l.selected)];
}

bool DeviceChoice::Allowed(List& l) {
  if (l.selected == l.lastRow) return false;  // the same entry again: nothing changes
  if (m_core.ConfirmAbandon()) {
    l.lastRow = l.selected;
    return true;
  }
  l.selected = -1;
  if (l.lastRow >= 0) {
    (void)l.rows.at(static_cast<std::size_t>(l.lastRow));
    l.selected = l.lastRow;
  }
  return false;
}

void DeviceChoice::Pick(Side side, int row) {
  List& l = m_list[side];
  l.selected = row;
  if (!Allowed(l)) return;
  const auto key = Chosen(side);
  const std::string name = key ? key->name : std::string();
  const int occurrence = key ? key->occurrence : -1;
  if (side == Out) m_core.OnSelchangeMidiOut(row, name, occurrence);
  else m_core.OnSelchangeMidiIn(row, name, occurrence);
}

bool DeviceChoice::Sync(List& l, const std::vector<std::string>& names) {
  std::vector<DeviceKey> keys = KeysOf(names);
  const std::optional<DeviceKey> chosen =
      l.selected >= 0 ? std::optional(l.rows[static_cast<std::size_t>(l.selected)]) : std::nullopt;
  std::stable_sort(keys.begin(), keys.end(), [](const DeviceKey& a, const DeviceKey& b) {
    return EntryBefore(EntryText(a), EntryText(b));
  });
  l.rows = std::move(keys);
  l.selected = -1;
  if (!chosen) return true;
  const auto it = std::find(l.rows.begin(), l.rows.end(), *chosen);
  if (it == l.rows.end()) return false;
  l.selected = static_cast<int>(it - l.rows.begin());
  return true;
}

void DeviceChoice::Relist() {
  if (m_core.UpdateLocked()) return;
  const bool outStays = Sync(m_list[Out], m_core.ListOutputDevices());
  const bool inStays = Sync(m_list[In], m_core.ListInputDevices());
  if (!outStays) m_core.DropMidiOut();
  if (!inStays) m_core.DropMidiIn();
  if (!outStays && !inStays) m_core.SayDevicesGone("The chosen Midi devices are gone; choose others");
  else if (!outStays) m_core.SayDevicesGone("The chosen Midi Output Device is gone; choose another");
  else if (!inStays) m_core.SayDevicesGone("The chosen Midi Input Device is gone; choose another");
}

}  // namespace brenlow
