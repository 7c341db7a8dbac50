// The read() limit beside the check: a plain read loop over one file through
// one reused buffer, touching nothing it reads. A check that reads the same
// file through a buffer of the same size cannot go faster than this.
//
//   brenlow_read_file FILE [BLOCK_BYTES]     default: the check's reading block
//
// Prints the bytes read; exits 0, 1 when the file cannot be read, 2 on a usage
// error.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/FileScan.h"

namespace {
// What the check reads in one go: a block and the carried part of a record.
constexpr unsigned long long kCheckBlock = brenlow::kScanBlock + brenlow::hexscan::kWalkReach;
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s FILE [BLOCK_BYTES]\n", argv[0]);
    return 2;
  }
  unsigned long long block = kCheckBlock;
  char* end = nullptr;
  if (argc == 3) block = std::strtoull(argv[2], &end, 10);
  if ((end && *end != '\0') || block == 0 || block > (1ull << 30)) {
    std::fprintf(stderr, "%s: BLOCK_BYTES must be 1 to 1073741824\n", argv[0]);
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "%s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  std::unique_ptr<char[]> buffer(new char[block]);
  unsigned long long total = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.get(), block);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "%s: %s\n", argv[1], std::strerror(errno));
      return 1;
    }
    if (got == 0) break;
    total += static_cast<unsigned long long>(got);
  }
  ::close(fd);
  std::printf("%llu\n", total);
  return 0;
}
