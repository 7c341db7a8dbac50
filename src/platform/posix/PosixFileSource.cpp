// core/FileSource.h on POSIX systems: open/fstat/read, sysconf, madvise.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "core/FileSource.h"

namespace brenlow {

namespace {

std::int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

class PosixFileSource final : public IFileSource {
 public:
  PosixFileSource(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}
  ~PosixFileSource() override { ::close(m_fd); }
  PosixFileSource(const PosixFileSource&) = delete;
  PosixFileSource& operator=(const PosixFileSource&) = delete;

  std::uint64_t Size() const override { return m_size; }

  std::int64_t Read(char* buffer, std::size_t count, std::string* error) override {
    // One read() is at most SSIZE_MAX bytes; a short read is no end.
    count = std::min<std::size_t>(count, std::numeric_limits<ssize_t>::max());
    for (;;) {
      const ssize_t got = ::read(m_fd, buffer, count);
      if (got >= 0) return got;
      if (errno == EINTR) continue;
      if (error) *error = std::strerror(errno);
      return -1;
    }
  }

  bool Stamp(FileStamp& out, std::string* error) override {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
      if (error) *error = std::strerror(errno);
      return false;
    }
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.modified = Nanoseconds(st.st_mtim);
    out.changed = Nanoseconds(st.st_ctim);
    return true;
  }

  bool Rewind(std::string* error) override {
    if (::lseek(m_fd, 0, SEEK_SET) == 0) return true;
    if (error) *error = std::strerror(errno);
    return false;
  }

 private:
  int m_fd;
  std::uint64_t m_size;
};

}  // namespace

std::unique_ptr<IFileSource> OpenFileSource(const std::string& path, std::string* error) {
  auto fail = [error](const char* reason) {
    if (error) *error = reason;
    return nullptr;
  };
  // A FIFO, a device or a socket is refused before it is opened: opening one
  // may wait (for a writer, a modem) where the flag below is not kept, as in
  // emscripten's node file system. A folder is opened to be named as such.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return fail("not an ordinary file");
  // Non-blocking so that a FIFO put in its place meanwhile cannot hang
  // either; it is refused below. Reads of an ordinary file ignore the flag.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(std::strerror(errno));
  if (::fstat(fd, &st) != 0) {
    const int reason = errno;
    ::close(fd);
    return fail(std::strerror(reason));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not an ordinary file");
  }
  // The file is read once from start to end: the system may read ahead.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  try {
    return std::make_unique<PosixFileSource>(fd, static_cast<std::uint64_t>(st.st_size));
  } catch (...) {
    ::close(fd);
    throw;
  }
}

std::uint64_t PhysicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

void HintLargePages(void* memory, std::size_t size) {
#ifdef MADV_HUGEPAGE
  // Only whole pages inside the range; below a large page's size it cannot help.
  if (size < (std::size_t{2} << 20)) return;
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return;
  const auto page = static_cast<std::uintptr_t>(pageSize);
  const auto start = reinterpret_cast<std::uintptr_t>(memory);
  const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + size) & ~(page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)memory;
  (void)size;
#endif
}

}  // namespace brenlow
