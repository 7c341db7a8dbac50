// The programming file as the tool holds it: one snapshot of the file's bytes,
// read in large blocks when the file is opened. The check walks the snapshot,
// and a transfer sends the very snapshot that passed, so a file changed on disk
// after its check can never reach the unit unchecked (writing cannot be denied
// to other programs here, as it can on some systems).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brenlow {

using FileImage = std::shared_ptr<const std::vector<char>>;

class CProgrammingFile {
 public:
  // Opens `path` read-only and reads all of it. Fails (and stays closed) when the
  // file cannot be opened or read, or is not an ordinary file; `error` then
  // receives the system's reason.
  bool Open(const std::string& path, std::string* error = nullptr);
  // As Open, calling `onRead(image, part, begin, end)` after each block is
  // read: the image being filled (its size is the file's size when opened)
  // and the block's place in it, final from then on. A caller can work on the
  // bytes while the rest is read; holding `image` keeps them alive. A large
  // file is read in two parts at once: part 0 from the start on the calling
  // thread, part 1 from the middle on another thread, so onRead is then
  // called from both at the same time (for different parts); within a part
  // the blocks come in order. The image Open ends with is a different one
  // when the file changed size while being read.
  using ReadProgress = std::function<void(const FileImage& image, int part, std::size_t begin,
                                          std::size_t end)>;
  bool Open(const std::string& path, std::string* error, const ReadProgress& onRead);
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
