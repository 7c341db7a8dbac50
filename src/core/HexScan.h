// The two passes of the programming-file check as pure functions over the
// file's bytes, with no display and no file. CheckProgrammingFile runs them on
// the snapshot and turns their results into the status texts and bar moves;
// the tests, the fuzzer and the benchmark call them directly.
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
};

// How far past `limit` RecordWalker::Advance(limit) may read: the longest
// record it can meet (a length pair of two 0xFF bytes counts 3400).
inline constexpr std::size_t kWalkReach = 8192;

// Record pass from the buffer's first byte. Reads only inside
// [data, data + size), whatever the bytes are.
class RecordWalker {
 public:
  // Walks the buffer's records from `start`, which must be a record's first
  // byte for the result to mean anything (see Prepend).
  RecordWalker(const char* data, std::size_t size, std::size_t start = 0);
  // Walks on until the walk ends or the next record would start at or after
  // `limit`; returns true when the walk has ended. Reads no byte at or after
  // limit + kWalkReach, so a buffer still being filled can be walked up to
  // kWalkReach short of what has arrived.
  bool Advance(std::size_t limit);
  const RecordWalk& Result() const { return m_walk; }
  // Where the next record starts.
  std::size_t Position() const { return m_pos; }
  // For a walker that started at `start` > 0: makes the result the one a
  // single walk from the first byte gives, given `before`, the walk from the
  // first byte that stopped exactly at `start`. (The walk from any record on
  // depends only on the bytes from there, the record count and the length
  // value of the record before.)
  void Prepend(const RecordWalk& before);

 private:
  bool SlowRecord();

  const unsigned char* m_data;
  std::size_t m_size;
  std::size_t m_pos;
  bool m_lengthRead = false;  // a record length value has been read
  RecordWalk m_walk;
};

// The whole record pass at once.
RecordWalk WalkRecords(const char* data, std::size_t size);

// Which implementation the two passes use. Best picks the vector kernels when
// the processor has them; Portable is plain C++ everywhere. Tests and the
// fuzzer run both against a per-byte reference.
enum class Kernel { Best, Portable };
void UseKernel(Kernel kernel);
// True when Best means the vector kernels on this machine.
bool VectorKernelAvailable();

}  // namespace brenlow::hexscan
