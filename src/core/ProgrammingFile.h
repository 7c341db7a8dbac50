// The programming file as the transfer holds it: the very bytes that passed
// the check (see FileScan.h), kept in memory, so a file changed on disk after
// its check can never reach the unit unchecked (writing cannot be denied to
// other programs here, as it can on some systems).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace brenlow {

// Bytes read from a file, in memory the tool owns. Filled once, then only read.
class FileBytes {
 public:
  // Makes room for `capacity` bytes, keeping those held; false, with nothing
  // changed, when the memory cannot be had (never an exception).
  bool Reserve(std::size_t capacity);
  // `size` must not exceed the capacity; new bytes are not set.
  void Resize(std::size_t size) { m_size = size; }
  std::size_t Capacity() const { return m_capacity; }

  char* data() { return m_bytes.get(); }
  const char* data() const { return m_bytes.get(); }
  std::size_t size() const { return m_size; }
  const char* begin() const { return data(); }
  const char* end() const { return data() + m_size; }

 private:
  std::unique_ptr<char[]> m_bytes;
  std::size_t m_size = 0, m_capacity = 0;
};

using FileImage = std::shared_ptr<const FileBytes>;

class CProgrammingFile {
 public:
  // Opens an image already in memory, positioned at its first byte.
  void OpenImage(FileImage image);
  void Close();

  bool IsOpen() const { return static_cast<bool>(m_image); }
  std::int64_t GetLength() const;
  std::int64_t GetPosition() const { return static_cast<std::int64_t>(m_pos); }
  void SeekToBegin() { m_pos = 0; }
  // Copies up to `count` bytes from the current position; returns how many were
  // copied (0 at the end or when closed).
  std::size_t Read(void* buffer, std::size_t count);

  // The bytes of the open file (null when closed).
  const FileImage& Image() const { return m_image; }

 private:
  FileImage m_image;
  std::size_t m_pos = 0;
};

// Digit value as the loader's check defines it: ch - '0', and 7 less again when
// that is 10 or more. '0'-'9' give 0-9, 'A'-'F' give 10-15, ':' to '@' give 3-9,
// control characters give negative values. The byte is taken unsigned, so every
// byte above 'F' gives 16 or more.
int HexDigitValue(char ch);

}  // namespace brenlow
