// midi/QuietLibraries.h on Windows: WinMM prints nothing of its own.
#include "midi/QuietLibraries.h"

namespace midi {

void SilenceLibraries() {}

}  // namespace midi
