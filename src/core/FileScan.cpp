#include "core/FileScan.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>

#include "core/FileSource.h"

namespace brenlow {

namespace {

// Both passes over a stream that arrives in order, through windows: each
// window holds the stream's bytes from some offset on, the bytes the record
// walk has not finished with (from KeepFrom() on) among them.
class Passes {
 public:
  // `size` bytes at `window` are the stream from `offset` on; those from
  // window index `fresh` on have not been seen before. `last`: the stream
  // ends with this window.
  void Take(const char* window, std::size_t size, std::uint64_t offset, std::size_t fresh,
            bool last) {
    if (!m_refused) {
      const std::size_t at = hexscan::FindRefusedByte(window + fresh, size - fresh);
      if (at < size - fresh) {
        m_refused = true;
        m_firstRefused = offset + fresh + at;
      }
    }
    // After a refused byte the record pass does not run.
    if (m_refused || WalkEnded()) return;
    if (!m_walker)
      m_walker.emplace(window, size);  // the first window starts at the stream's first byte
    else m_walker->MoveTo(window, size, offset);
    // Stay far enough short of the window's end that no record reaches it,
    // unless the stream ends there.
    if (last) m_walker->Advance(offset + size);
    else if (size > hexscan::kWalkReach) m_walker->Advance(offset + size - hexscan::kWalkReach);
  }

  // The first stream offset any later window must still hold (`end` when none).
  std::uint64_t KeepFrom(std::uint64_t end) const {
    return m_refused || WalkEnded() || !m_walker ? end : m_walker->Position();
  }

  void Finish(std::uint64_t length, FileScan& out) const {
    out.length = length;
    out.firstRefused = m_refused ? m_firstRefused : length;
    out.walk = m_walker && !m_refused ? m_walker->Result() : hexscan::RecordWalk();
  }

 private:
  bool WalkEnded() const { return m_walker && m_walker->Result().end != hexscan::WalkEnd::Running; }

  bool m_refused = false;
  std::uint64_t m_firstRefused = 0;
  std::optional<hexscan::RecordWalker> m_walker;
};

// Reads until `count` bytes are in or the file ends: the bytes read, or -1.
std::int64_t ReadFull(IFileSource& source, char* buffer, std::size_t count, std::string* error) {
  std::size_t got = 0;
  while (got < count) {
    const std::int64_t r = source.Read(buffer + got, count - got, error);
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<std::int64_t>(got);
}

bool Stopped(std::string* error) {
  if (error) *error = kScanStopped;
  return false;
}

bool TooLarge(std::string* error) {
  if (error) *error = kTooLargeToHold;
  return false;
}

// Progress over every read of one attempt: `read` bytes into read number
// `pass` of `passes`, each of the file's `size`.
class Progress {
 public:
  Progress(const ScanBlockHook& hook, std::uint64_t size, int passes)
      : m_hook(hook), m_size(size), m_passes(passes) {}
  void Pass(int pass) { m_pass = pass; }
  bool operator()(std::uint64_t read) const {
    return !m_hook || m_hook(m_pass * m_size + read, m_passes * m_size);
  }

 private:
  const ScanBlockHook& m_hook;
  std::uint64_t m_size;
  int m_passes, m_pass = 0;
};

// The file through one reused buffer. What the walk has not finished with
// (at most kWalkReach bytes) moves to the buffer's start before the next block,
// so a record straddling two blocks is walked whole. Neither a refused byte nor
// the walk's end stops the reading: the bar's range is the file's length.
bool ScanThrough(IFileSource& source, std::size_t block, FileScan& out, std::string* error,
                 const Progress& progress) {
  const std::size_t capacity = block + hexscan::kWalkReach;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[capacity]);
  if (!buffer) return TooLarge(error);
  Passes passes;
  std::uint64_t offset = 0;  // the stream offset of buffer[0]
  std::size_t carried = 0;
  for (;;) {
    const std::int64_t got = ReadFull(source, buffer.get() + carried, capacity - carried, error);
    if (got < 0) return false;
    const std::size_t filled = carried + static_cast<std::size_t>(got);
    const bool last = filled < capacity;
    passes.Take(buffer.get(), filled, offset, carried, last);
    if (last) {
      passes.Finish(offset + filled, out);
      return true;
    }
    if (!progress(offset + filled)) return Stopped(error);
    const std::size_t drop = static_cast<std::size_t>(passes.KeepFrom(offset + filled) - offset);
    carried = filled - drop;
    std::memmove(buffer.get(), buffer.get() + drop, carried);
    offset += drop;
  }
}

// The largest image the check makes: half the machine's memory, so that a
// file larger than the memory is refused at once rather than read until the
// system gives out.
std::uint64_t ImageLimit() {
  const std::uint64_t memory = PhysicalMemoryBytes();
  const std::uint64_t limit = memory ? memory / 2 : std::numeric_limits<std::uint64_t>::max();
  return std::min<std::uint64_t>(limit, std::numeric_limits<std::size_t>::max());
}

// The file into one image, both passes walking the image as it fills. The
// image is made the file's `size` at first; a file that holds more (files of
// /proc say 0) makes it grow. Whether the bytes are one version of the file
// is for the stamp and the second read to say.
bool ScanIntoImage(IFileSource& source, std::uint64_t size, std::size_t block, FileScan& out,
                   std::string* error, const Progress& progress) {
  const std::uint64_t limit = ImageLimit();
  if (size > limit) return TooLarge(error);
  auto bytes = std::make_shared<FileBytes>();
  // One byte at least, so that even an empty image has memory to point at.
  if (!bytes->Reserve(std::max<std::size_t>(1, static_cast<std::size_t>(size))))
    return TooLarge(error);
  Passes passes;
  char probe[4096];
  for (;;) {
    const std::size_t filled = bytes->size();
    std::size_t want = std::min(block, bytes->Capacity() - filled);
    std::int64_t got = 0;
    if (want > 0) {
      got = ReadFull(source, bytes->data() + filled, want, error);
    } else {
      // Full as far as the size said: is there more?
      want = sizeof probe;
      got = ReadFull(source, probe, want, error);
      if (got > 0) {
        if (filled + static_cast<std::uint64_t>(got) > limit) return TooLarge(error);
        const std::uint64_t grown =
            filled + std::max<std::uint64_t>({filled, block, static_cast<std::uint64_t>(got)});
        if (!bytes->Reserve(static_cast<std::size_t>(std::min(limit, grown))))
          return TooLarge(error);
        std::memcpy(bytes->data() + filled, probe, static_cast<std::size_t>(got));
      }
    }
    if (got < 0) return false;
    bytes->Resize(filled + static_cast<std::size_t>(got));
    const bool last = static_cast<std::size_t>(got) < want;
    passes.Take(bytes->data(), bytes->size(), 0, filled, last);
    if (last) break;
    if (!progress(bytes->size())) return Stopped(error);
  }
  passes.Finish(bytes->size(), out);
  out.image = std::move(bytes);
  return true;
}

// Reads the file again from its first byte and compares it with `image`:
// `same` is false at the first byte that differs, or when the file ends
// elsewhere.
bool ReadAgain(IFileSource& source, const FileBytes& image, std::size_t block, std::string* error,
               const Progress& progress, bool& same) {
  if (!source.Rewind(error)) return false;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[block]);
  if (!buffer) return TooLarge(error);
  std::size_t done = 0;
  for (;;) {
    const std::int64_t got = ReadFull(source, buffer.get(), block, error);
    if (got < 0) return false;
    const auto n = static_cast<std::size_t>(got);
    if (n > image.size() - done || std::memcmp(buffer.get(), image.data() + done, n) != 0) {
      same = false;
      return true;
    }
    done += n;
    if (n < block) break;
    if (!progress(done)) return Stopped(error);
  }
  same = done == image.size();
  return true;
}

// One read of the whole file (two when its bytes are kept: the second must
// find what the first kept), bracketed by the file's stamp. `steady` is false
// when the file changed meanwhile.
bool ScanOnce(IFileSource& source, KeepBytes keep, std::size_t block, FileScan& out,
              std::string* error, const ScanBlockHook& onBlock, bool& steady) {
  FileStamp before, after;
  if (!source.Stamp(before, error)) return false;
  Progress progress(onBlock, before.size, keep == KeepBytes::Yes ? 2 : 1);
  bool same = true;
  if (keep == KeepBytes::Yes) {
    if (!ScanIntoImage(source, before.size, block, out, error, progress)) return false;
    progress.Pass(1);
    if (!ReadAgain(source, *out.image, block, error, progress, same)) return false;
  } else if (!ScanThrough(source, block, out, error, progress)) {
    return false;
  }
  if (!source.Stamp(after, error)) return false;
  steady = same && after == before;
  return true;
}

}  // namespace

bool ScanSource(IFileSource& source, KeepBytes keep, FileScan& out, std::string* error,
                std::size_t block, const ScanBlockHook& onBlock) {
  out = FileScan();
  block = std::max<std::size_t>(block, 1);
  try {
    for (int attempt = 0; attempt < kScanAttempts; ++attempt) {
      if (attempt > 0 && !source.Rewind(error)) break;
      bool steady = false;
      if (!ScanOnce(source, keep, block, out, error, onBlock, steady)) break;
      if (steady) return true;
      out = FileScan();
      if (error) *error = kFileChanged;
    }
    out = FileScan();
    return false;
  } catch (const std::bad_alloc&) {
    out = FileScan();
    return TooLarge(error);
  }
}

bool ScanFile(const std::string& path, KeepBytes keep, FileScan& out, std::string* error,
              std::size_t block, const ScanBlockHook& onBlock) {
  out = FileScan();
  try {
    const std::unique_ptr<IFileSource> source = OpenFileSource(path, error);
    if (!source) return false;
    return ScanSource(*source, keep, out, error, block, onBlock);
  } catch (const std::bad_alloc&) {
    return TooLarge(error);
  }
}

}  // namespace brenlow
