// The seam between the core and the system for reading files. The core reads
// a programming file only through this; the platform layer (src/platform)
// provides the functions below for the program it is linked into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace brenlow {

// What tells a file that was written from one that was not: its size and
// time stamps as the system keeps them (the system's own units).
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // the contents' last change
  std::int64_t changed = 0;   // the last change of the file's record, any write included
  bool operator==(const FileStamp&) const = default;
};

// A file opened read-only, read from its first byte on.
class IFileSource {
 public:
  virtual ~IFileSource() = default;
  // The file's size when it was opened; it may change while it is read.
  virtual std::uint64_t Size() const = 0;
  // Reads the next bytes into [buffer, buffer + count): returns how many were
  // read, 0 at the end of the file (fewer than `count` says nothing about the
  // end), or -1 with the system's reason in `error`.
  virtual std::int64_t Read(char* buffer, std::size_t count, std::string* error) = 0;
  // The open file's stamp now (a file renamed over its name meanwhile is
  // another file and not looked at); false with the reason in `error`.
  virtual bool Stamp(FileStamp& out, std::string* error) = 0;
  // Back to the first byte, to read the file again; false with the reason.
  virtual bool Rewind(std::string* error) = 0;
};

// Opens `path` for reading. Only an ordinary file opens; anything else (a
// folder, a FIFO, a device) gives null with the reason in `error`, and so does
// a file that cannot be opened. Never waits for another program. Where the
// system can deny writing to others (Windows), it does for as long as the
// file is open; a file another program has open for writing then does not
// open, and the reason says so.
std::unique_ptr<IFileSource> OpenFileSource(const std::string& path, std::string* error);

// The machine's memory in bytes, or 0 when the system does not say.
std::uint64_t PhysicalMemoryBytes();

// A hint that [memory, memory + size), memory not touched yet, will be filled
// at once: the system may back it with large pages, which fault in far faster
// than small ones. Changes no byte; does nothing where there is no such hint.
void HintLargePages(void* memory, std::size_t size);

}  // namespace brenlow
