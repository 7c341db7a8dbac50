// The MIDI systems the page reaches: Web MIDI alone.
#include "midi/Transport.h"
#include "midi/web/WebMidiTransport.h"

namespace midi::transport {

std::vector<std::unique_ptr<Transport>> MakeTransports() {
  std::vector<std::unique_ptr<Transport>> all;
  all.push_back(web::MakeWebMidiTransport());
  return all;
}

}  // namespace midi::transport
