// midi/QuietLibraries.h in the page: Web MIDI prints nothing of its own.
#include "midi/QuietLibraries.h"

namespace midi {

void SilenceLibraries() {}

}  // namespace midi
