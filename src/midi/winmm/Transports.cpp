// The MIDI systems a Windows build reaches: WinMM alone.
#include "midi/Transport.h"
#include "midi/winmm/WinMmTransport.h"

namespace midi::transport {

std::vector<std::unique_ptr<Transport>> MakeTransports() {
  std::vector<std::unique_ptr<Transport>> all;
  all.push_back(winmm::MakeWinMmTransport());
  return all;
}

}  // namespace midi::transport
