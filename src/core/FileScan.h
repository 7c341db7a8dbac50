// Reading a programming file for its check: both passes run on each block as
// it arrives, while it is in the cache, so the file is read once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/HexScan.h"
#include "core/ProgrammingFile.h"

namespace brenlow {

// What the two passes found in a file, read from its first byte to its end.
struct FileScan {
  std::uint64_t length = 0;        // the bytes read
  std::uint64_t firstRefused = 0;  // the first byte the character pass refuses; `length` when none
  hexscan::RecordWalk walk;        // the record pass, walked only when no byte is refused
  FileImage image;                 // the bytes read, when they were to be kept
};

// The check reads the file in blocks of this size.
inline constexpr std::size_t kScanBlock = std::size_t{1} << 18;

enum class KeepBytes { No, Yes };

// Called after each block with the bytes read so far and the file's size when
// opened; returning false ends the reading at once (ScanFile then fails with
// kScanStopped as the reason).
using ScanBlockHook = std::function<bool(std::uint64_t read, std::uint64_t size)>;
inline constexpr const char* kScanStopped = "stopped";

// A file that changed while it was read (its size or time stamps moved, or a
// second read found other bytes) is read again, this many times in all, and
// then refused with this reason: what was read may be half of one version and
// half of the next.
inline constexpr int kScanAttempts = 3;
inline constexpr const char* kFileChanged = "the file changed while it was read";
// The reason when the memory a file needs is refused.
inline constexpr const char* kTooLargeToHold = "too large to hold in memory";

class IFileSource;

// Opens `path` through the platform (FileSource.h) and reads it to its end in
// blocks of `block` bytes. KeepBytes::No: the bytes pass through one buffer of
// block + kWalkReach bytes, whatever the file's size. KeepBytes::Yes: they are
// kept as one image in `out.image`, of exactly the file's size, which a file
// too large for the memory cannot have; the file is then read a second time,
// through one block, and must give the same bytes, so the image is one version
// of the file, whole. Either way the file's stamp must not move meanwhile (see
// kFileChanged). (A block smaller than kScanBlock puts block ends all over a
// small file: the fuzzer does that.) `onBlock` sees every read of the file as
// one: `size` is the file's size times the reads.
// Returns false, with the reason in `error`, when the file cannot be opened or
// read or its bytes cannot be held; lack of memory is such a failure, never
// an exception.
bool ScanFile(const std::string& path, KeepBytes keep, FileScan& out, std::string* error,
              std::size_t block = kScanBlock, const ScanBlockHook& onBlock = {});
// The same on a file already open, from its first byte.
bool ScanSource(IFileSource& source, KeepBytes keep, FileScan& out, std::string* error,
                std::size_t block = kScanBlock, const ScanBlockHook& onBlock = {});

}  // namespace brenlow
