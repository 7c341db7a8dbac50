#include "core/ProgrammingFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

namespace brenlow {

namespace {

// One read() asks for this much at most: a large file is read in big blocks,
// never byte by byte, and each block is still small enough to be worked on
// while it is in the cache.
constexpr std::size_t kReadBlock = std::size_t{1} << 20;

// From this size on, fresh memory is faulted in by two threads.
constexpr std::size_t kParallelFillBytes = std::size_t{8} << 20;
// From this size on, two threads read the file, each one half.
constexpr std::size_t kTwoPartBytes = std::size_t{8} << 20;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  ~FileDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// Reads into [buffer, buffer + count) from `offset`; returns the bytes read
// (fewer only at the end of the file) or -1 with errno set.
long long ReadAt(int fd, char* buffer, std::size_t count, off_t offset) {
  std::size_t got = 0;
  while (got < count) {
    const ssize_t r = ::pread(fd, buffer + got, std::min(count - got, kReadBlock),
                              offset + static_cast<off_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<long long>(got);
}

// Sizes `bytes` to `size` zero bytes. Fresh memory costs a page fault per
// page, which is most of the time spent reading a large file, so for a large
// buffer: huge pages are asked for (a hint the system may ignore), and
// another thread faults in the upper part while this one zero-fills from the
// start. The helper only asks the system to map pages that are zero anyway;
// it never changes a byte.
void AllocateZeroed(std::vector<char>& bytes, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (size >= kParallelFillBytes && pageSize > 0) {
    bytes.reserve(size);
    const auto page = static_cast<std::uintptr_t>(pageSize);
    const auto base = reinterpret_cast<std::uintptr_t>(bytes.data());
    const std::uintptr_t begin = (base + page - 1) & ~(page - 1);
    const std::uintptr_t end = (base + size) & ~(page - 1);
    // This thread also writes every byte once, so it takes the smaller part.
    const std::uintptr_t split = (base + size / 10 * 4 + page - 1) & ~(page - 1);
    std::thread helper;
    if (end > split) {
      ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
      try {
        helper = std::thread([split, end] {
          ::madvise(reinterpret_cast<void*>(split), end - split, MADV_POPULATE_WRITE);
        });
      } catch (const std::system_error&) {
        // No thread to be had: this thread faults everything in itself.
      }
    }
    bytes.resize(size);
    if (helper.joinable()) helper.join();
    return;
  }
#endif
  bytes.resize(size);
}

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

}  // namespace

bool CProgrammingFile::Open(const std::string& path, std::string* error) {
  return Open(path, error, ReadProgress());
}

bool CProgrammingFile::Open(const std::string& path, std::string* error,
                            const ReadProgress& onRead) {
  Close();
  // Non-blocking so that opening a FIFO cannot hang; it is refused below as
  // not an ordinary file. Reads of an ordinary file ignore the flag.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    SetError(error, std::strerror(errno));
    return false;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    SetError(error, std::strerror(errno));
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    SetError(error, S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not an ordinary file");
    return false;
  }

  // One snapshot: everything the file holds from its first byte to the end
  // met while reading. A file that grows or shrinks meanwhile yields what was
  // read; that is what the check sees and what a transfer would send.
  const std::size_t size = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  auto bytes = std::make_shared<std::vector<char>>();
  AllocateZeroed(*bytes, size);
  const FileImage published = bytes;
  char* const data = bytes->data();

  // A large file is read in two parts at once: copying from the system's
  // cache is most of the rest of the time, and the caller's work on each
  // block (see onRead) is then shared out too.
  struct Part {
    std::size_t begin, end, got = 0;
    int error = 0;
  };
  Part parts[2] = {{0, size}, {size, size}};
  if (size >= kTwoPartBytes) {
    const std::size_t middle = size / 2 / kReadBlock * kReadBlock;
    parts[0].end = middle;
    parts[1].begin = middle;
  }
  const int fdNumber = fd.get();
  auto readPart = [&](int index) {
    Part& part = parts[index];
    std::size_t at = part.begin;
    while (at < part.end) {
      const std::size_t want = std::min(kReadBlock, part.end - at);
      const long long got = ReadAt(fdNumber, data + at, want, static_cast<off_t>(at));
      if (got < 0) {
        part.error = errno;
        break;
      }
      if (got > 0 && onRead) onRead(published, index, at, at + static_cast<std::size_t>(got));
      at += static_cast<std::size_t>(got);
      if (static_cast<std::size_t>(got) < want) break;  // the end came early: it shrank
    }
    part.got = at - part.begin;
  };
  std::thread upper;
  if (parts[1].begin < parts[1].end) {
    try {
      upper = std::thread(readPart, 1);
    } catch (const std::system_error&) {
      parts[0].end = size;  // no thread to be had: one part
      parts[1].begin = size;
    }
  }
  readPart(0);
  if (upper.joinable()) upper.join();
  for (const Part& part : parts) {
    if (part.error != 0) {
      SetError(error, std::strerror(part.error));
      return false;
    }
  }
  // The bytes read from the start on without a gap.
  const std::size_t have = parts[0].got < parts[0].end - parts[0].begin
                               ? parts[0].got
                               : parts[0].got + parts[1].got;

  std::vector<char> more;
  if (have == size) {
    // Full as far as the size said: take whatever was added since, up to the end.
    std::vector<char> block(1 << 16);
    for (;;) {
      const long long got = ReadAt(fd.get(), block.data(), block.size(),
                                   static_cast<off_t>(have + more.size()));
      if (got < 0) {
        SetError(error, std::strerror(errno));
        return false;
      }
      if (got == 0) break;
      more.insert(more.end(), block.begin(), block.begin() + got);
    }
  }
  if (have == size && more.empty()) {
    m_image = published;
  } else {
    // The size changed: a new image, so that bytes handed to onRead stay as
    // they were for whoever still holds them.
    auto changed = std::make_shared<std::vector<char>>(bytes->begin(), bytes->begin() + have);
    changed->insert(changed->end(), more.begin(), more.end());
    m_image = std::move(changed);
  }
  m_pos = 0;
  return true;
}

void CProgrammingFile::OpenImage(FileImage image) {
  m_image = std::move(image);
  m_pos = 0;
}

void CProgrammingFile::Close() {
  m_image.reset();
  m_pos = 0;
}

std::int64_t CProgrammingFile::GetLength() const {
  return m_image ? static_cast<std::int64_t>(m_image->size()) : 0;
}

std::size_t CProgrammingFile::Read(void* buffer, std::size_t count) {
  if (!m_image || m_pos >= m_image->size()) return 0;
  const std::size_t n = std::min(count, m_image->size() - m_pos);
  std::memcpy(buffer, m_image->data() + m_pos, n);
  m_pos += n;
  return n;
}

int HexDigitValue(char ch) {
  int value = static_cast<unsigned char>(ch) - '0';
  if (value >= 10) value -= 7;
  return value;
}

}  // namespace brenlow
