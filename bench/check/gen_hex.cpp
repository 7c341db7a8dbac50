// Writes a valid Intel HEX file of about the requested size (see
// HexGenerator.h for its shape).
//
//   brenlow_gen_hex SIZE OUTFILE     SIZE in bytes or with a suffix: 1MB, 10MB, 100MB
//                                    (MB = 1,000,000 bytes; KB, GB, KiB, MiB, GiB too)
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HexGenerator.h"

namespace {

// Turns a size argument into bytes and streams generated records to a file in pieces of about 1
// MiB, so memory use does not grow with the size. The generator adds the bytes already flushed to
// those still in the chunk to decide whether another record fits.
bool ParseSize(const std::string& text, std::uint64_t* out) {
  char* end = nullptr;
  // strtoull sets errno on overflow but never clears it, so a stale value would refuse a good
  // number.
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str()) return false;
  // The rest must match a suffix exactly, so "10 MB" with a space is refused.
  const std::string suffix(end);
  std::uint64_t scale = 0;
  if (suffix.empty() || suffix == "B") scale = 1;
  else if (suffix == "KB" || suffix == "kB") scale = 1000;
  else if (suffix == "MB") scale = 1000 * 1000;
  else if (suffix == "GB") scale = 1000ull * 1000 * 1000;
  else if (suffix == "KiB") scale = 1024;
  else if (suffix == "MiB") scale = 1024 * 1024;
  else if (suffix == "GiB") scale = 1024ull * 1024 * 1024;
  else return false;
  *out = value * scale;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t target = 0;
  if (argc != 3 || !ParseSize(argv[1], &target)) {
    std::fprintf(stderr, "usage: %s SIZE OUTFILE   (SIZE e.g. 1MB, 10MB, 100MB or bytes)\n",
                 argv[0]);
    return 2;
  }
  std::FILE* file = std::fopen(argv[2], "wb");
  if (!file) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], argv[2], std::strerror(errno));
    return 1;
  }
  brenlow::bench::HexGenerator gen;
  std::string chunk;
  std::uint64_t written = 0;
  bool ok = true;
  auto flush = [&] {
    if (!chunk.empty() && std::fwrite(chunk.data(), 1, chunk.size(), file) != chunk.size())
      ok = false;
    written += chunk.size();
    chunk.clear();
  };
  while (ok && gen.AppendRecord(chunk, written, target)) {
    if (chunk.size() >= (1u << 20)) flush();
  }
  // Added even when no data record fitted: a target of 57 or less gives just these 13 bytes.
  brenlow::bench::HexGenerator::AppendEnd(chunk);
  flush();
  // Closing writes out what stdio still buffers, so a full disk may show up only here.
  if (std::fclose(file) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "%s: writing %s failed\n", argv[0], argv[2]);
    return 1;
  }
  return 0;
}
