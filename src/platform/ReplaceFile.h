// Writing a whole file so that readers see the old contents or the new, never
// a part, and nothing but an ordinary file is ever replaced. The platform
// layer (src/platform) provides it for the program it is linked into.
#pragma once

#include <string>
#include <string_view>

namespace brenlow {

enum class ReplaceOutcome {
  Written,     // `path` now holds the data
  NotRegular,  // `path` names something other than an ordinary file; untouched
  DanglingLink,  // `path` is a symbolic link to nothing; `reason` holds where it points
  Failed,      // the system refused; `path` untouched, `reason` says why
};

// (Not named ReplaceFile: <windows.h> makes that a macro.)
// Puts `data` into `path`: into a new, unpredictably named file beside it,
// flushed to the disk, then renamed over it. An existing file keeps its
// permission bits; a new one gets the usual ones (0666 less the umask). A
// symbolic link is written through: the file it names gets the data and the
// link stays as it is. On anything but Written, `reason` holds the system's
// reason and no temporary file is left.
ReplaceOutcome ReplaceWholeFile(const std::string& path, std::string_view data, std::string& reason);

}  // namespace brenlow
