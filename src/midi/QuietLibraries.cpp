#include "midi/QuietLibraries.h"

#include <jack/jack.h>

#include <mutex>

#ifdef BRENLOW_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

namespace midi {
namespace {

void QuietJack(const char*) {}
#ifdef BRENLOW_HAVE_ALSA
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
#endif

}  // namespace

void SilenceLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Without a handler libjack prints "cannot connect to server" and the like.
    jack_set_error_function(QuietJack);
    jack_set_info_function(QuietJack);
#ifdef BRENLOW_HAVE_ALSA
    // Without one, libasound prints when /dev/snd/seq is missing.
    snd_lib_error_set_handler(QuietAlsa);
#endif
  });
}

}  // namespace midi
