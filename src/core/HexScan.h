// The two passes of the programming-file check as pure functions over the
// file's bytes, with no display and no file. The check runs them on each block
// as the file is read (FileScan.h) and turns their results into the status
// texts and bar moves; the tests, the fuzzer and the benchmark call them
// directly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brenlow::hexscan {

// Character pass: the index of the first byte that an Intel HEX file of
// upper-case digits cannot hold (anything but 0x00-0x1F, '0'-'9', ':' and
// 'A'-'F'), or `size` when every byte is accepted.
std::size_t FindRefusedByte(const char* data, std::size_t size);

// How the record pass ended.
enum class WalkEnd {
  Running,      // not yet: the walker stopped at the limit it was given
  DataEnd,      // the next record would start at or after the end: pass
  EndRecord,    // a record of type 1: pass
  NoMarker,     // a record did not start with ':': fail
  BadChecksum,  // a checksum differed, or the record was cut short by the end: fail
};

struct RecordWalk {
  WalkEnd end = WalkEnd::Running;
  // Rounds of the walk that began with the file position before the end; each
  // one puts the record status texts on the status line.
  std::uint64_t rounds = 0;
  // Record markers found (the record count the checksum message prints).
  std::uint64_t records = 0;
  // NoMarker: the file position after the offending byte (one past it).
  std::int64_t markerPosition = 0;
  // The length value of the latest record whose length was read (0 before the
  // first); the marker message prints it.
  int recordLength = 0;
  // BadChecksum: the checksum the record should have had.
  int expected = 0;
  // BadChecksum: the stream offset of the failing record's ':'.
  std::int64_t recordStart = 0;
  // A data record (type 0) of one data byte or more passed before the walk
  // ended. Without one, a file that passes gives the unit nothing to write.
  bool holdsData = false;
};

// How far past `limit` RecordWalker::Advance(limit) may read: the longest
// record it can meet (a length pair of two 0xFF bytes counts 3400).
inline constexpr std::size_t kWalkReach = 8192;

// Record pass from a stream's first byte, over the stream's bytes held in a
// window: the whole stream at once, or a buffer the stream passes through
// (see MoveTo). Reads only inside the window, whatever the bytes are, and takes
// the window's end for the stream's end.
class RecordWalker {
 public:
  // A walk over `size` bytes at `data`: the stream's first bytes.
  RecordWalker(const char* data, std::size_t size);
  // Walks on until the walk ends or the next record would start at or after
  // stream offset `limit`; returns true when the walk has ended. Reads no byte
  // at or after limit + kWalkReach, so a window may be walked up to kWalkReach
  // short of its end while more of the stream is still to come.
  bool Advance(std::uint64_t limit);
  // Goes on in another window: `size` bytes at `data` hold the stream from
  // offset `offset` on, Position() among them.
  void MoveTo(const char* data, std::size_t size, std::uint64_t offset);
  const RecordWalk& Result() const { return m_walk; }
  // The stream offset where the next record starts.
  std::uint64_t Position() const { return m_offset + m_pos; }

 private:
  bool SlowRecord();

  const unsigned char* m_data;
  std::size_t m_size;
  std::uint64_t m_offset = 0;  // the stream offset of m_data[0]
  std::size_t m_pos = 0;       // in the window
  RecordWalk m_walk;
};

// The whole record pass over one buffer at once.
RecordWalk WalkRecords(const char* data, std::size_t size);

// Which implementation the two passes use. Best picks the vector kernel when
// the build and the processor have one; Portable is plain C++ everywhere.
// Tests and the fuzzer run both against a per-byte reference.
enum class Kernel { Best, Portable };
void UseKernel(Kernel kernel);
// True when Best means the vector kernel on this machine.
bool VectorKernelAvailable();

}  // namespace brenlow::hexscan
