// What both vector kernels of the check read the same way: two bytes of a
// record (its length, its type) as one number.
#pragma once

#include <cstdint>
#include <cstring>

namespace brenlow::hexscan::kernel {

// Two bytes as one number, as they lie in memory.
inline std::uint16_t Bytes2(const unsigned char* at) {
  std::uint16_t v;
  std::memcpy(&v, at, 2);
  return v;
}
inline std::uint16_t Bytes2(const char (&text)[3]) {
  return Bytes2(reinterpret_cast<const unsigned char*>(text));
}

}  // namespace brenlow::hexscan::kernel
