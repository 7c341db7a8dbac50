#include "core/Protocol.h"

#include "core/MainWindow.h"

namespace brenlow {

namespace {
constexpr midi::DWORD Unit(std::uint8_t controller, std::uint8_t value) {
  return midi::PackShortMsg(kControlChangeCh1, controller, value);
}
}  // namespace

unsigned int ClassifyUnitMessage(midi::DWORD packed) {
  switch (packed) {
    case Unit(CC_DEVICE_STATUS, CODE_CONFIRMED): return WM_DEVICE_CONFIRMED;
    case Unit(CC_DEVICE_STATUS, CODE_NEXT_BYTE): return WM_DEVICE_NEXT_BYTE;
    case Unit(CC_DEVICE_STATUS, CODE_WRITING): return WM_DEVICE_WRITING;
    case Unit(CC_DEVICE_STATUS, CODE_DONE): return WM_DEVICE_DONE;
    case Unit(CC_DEVICE_STATUS, CODE_FAILED): return WM_DEVICE_FAILED;
    case Unit(CC_DEVICE_NOTICE, CODE_NOTICE): return WM_DEVICE_NOTICE;
    default: return WM_DEVICE_OTHER;
  }
}

void MidiInCallback(midi::HMIDIIN, midi::UINT wMsg, midi::DWORD_PTR dwInstance,
                    midi::DWORD_PTR dwParam1, midi::DWORD_PTR) {
  // The port's instance value goes with every message, so the owning thread
  // can tell the current input's messages from those of a port it closed.
  if (wMsg == midi::MIM_CLOSE) {
    if (IMainWindow* window = GetMainWindow())
      window->PostWindowMessage(WM_DEVICE_GONE, dwInstance, 0);
    return;
  }
  if (wMsg != midi::MIM_DATA) return;
  // Only the exact packed message counts, so bits above the low 32 make it "other".
  const unsigned int msg = dwParam1 > 0xFFFFFFFFu
                               ? WM_DEVICE_OTHER
                               : ClassifyUnitMessage(static_cast<midi::DWORD>(dwParam1));
  if (IMainWindow* window = GetMainWindow()) window->PostWindowMessage(msg, dwInstance, 0);
}

}  // namespace brenlow
