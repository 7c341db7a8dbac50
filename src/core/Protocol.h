// The download protocol's codes and the input callback.
#pragma once

#include <cstdint>

#include "midi/MidiServices.h"

namespace brenlow {

// Every message is a Control Change on channel 1.
inline constexpr std::uint8_t kControlChangeCh1 = 0xB0;

// Host to unit: always this controller.
inline constexpr std::uint8_t CC_HOST_DATA = 8;
inline constexpr std::uint8_t CODE_START = 1;
inline constexpr std::uint8_t CODE_GO = 90;

// Unit to host.
inline constexpr std::uint8_t CC_DEVICE_STATUS = 11;
inline constexpr std::uint8_t CC_DEVICE_NOTICE = 14;
inline constexpr std::uint8_t CODE_CONFIRMED = 90;
inline constexpr std::uint8_t CODE_NEXT_BYTE = 127;
inline constexpr std::uint8_t CODE_WRITING = 63;
inline constexpr std::uint8_t CODE_DONE = 85;
inline constexpr std::uint8_t CODE_FAILED = 102;
inline constexpr std::uint8_t CODE_NOTICE = 9;

// Window messages posted for the unit's messages.
inline constexpr unsigned int WM_USER = 0x0400;
inline constexpr unsigned int WM_DEVICE_CONFIRMED = WM_USER + 2;  // 1026
inline constexpr unsigned int WM_DEVICE_NEXT_BYTE = WM_USER + 3;  // 1027
inline constexpr unsigned int WM_DEVICE_WRITING = WM_USER + 4;    // 1028
inline constexpr unsigned int WM_DEVICE_DONE = WM_USER + 5;       // 1029
inline constexpr unsigned int WM_DEVICE_FAILED = WM_USER + 6;     // 1030
inline constexpr unsigned int WM_DEVICE_OTHER = WM_USER + 7;      // 1031
inline constexpr unsigned int WM_DEVICE_NOTICE = WM_USER + 8;     // 1032
// The input port's device went away (MIM_CLOSE from the driver). Also posted
// when the tool closes the port itself; the handler tells the two apart.
inline constexpr unsigned int WM_DEVICE_GONE = WM_USER + 9;  // 1033

constexpr bool IsDeviceMessage(unsigned int msg) {
  return msg >= WM_DEVICE_CONFIRMED && msg <= WM_DEVICE_GONE;
}

// The window message for one packed short message from the unit. The whole
// packed value must match; anything else is "other".
unsigned int ClassifyUnitMessage(midi::DWORD packed);

// The input port's callback, on the driver's thread: for MIM_DATA it only
// classifies the message and posts it to the main window (dropped when there is
// none); MIM_CLOSE posts WM_DEVICE_GONE; every other message is ignored. The
// port's instance value goes as the message's first parameter. It touches no
// dialog state.
void MidiInCallback(midi::HMIDIIN hMidiIn, midi::UINT wMsg, midi::DWORD_PTR dwInstance,
                    midi::DWORD_PTR dwParam1, midi::DWORD_PTR dwParam2);

}  // namespace brenlow
