// core/UnitLock.h's names, the same on every system (no system call).
#include "core/UnitLock.h"

#include <cstdint>
#include <cstdio>

namespace brenlow {

std::string UnitLockName(const std::string& port) {
  // Letters, digits and "-_." stand for themselves; every other byte is %XX,
  // '%' included, so two names never meet. The prefix keeps "." and ".."
  // (and a leading dash) out.
  std::string encoded;
  for (const unsigned char c : port) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    if (plain) {
      encoded += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      encoded += hex;
    }
  }
  // A long name keeps its start, readable, and a hash of the whole (64-bit
  // FNV-1a) keeps names that share that start apart, within the 255 bytes a
  // file name may have.
  constexpr std::size_t kKeep = 160;
  if (encoded.size() > kKeep + 20) {
    std::uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : port) h = (h ^ c) * 1099511628211ull;
    char tail[20];
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(h));
    encoded = encoded.substr(0, kKeep) + tail;
  }
  return "brenlow-unit-" + encoded + ".lock";
}

}  // namespace brenlow
