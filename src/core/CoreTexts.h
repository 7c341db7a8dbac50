// The texts the core adds, beside the dialog's own: how a transfer ended
// badly, a silent unit, devices that went, the question before stopping.
#pragma once

#include <string>

namespace brenlow {

// The texts the core adds for the ways a transfer can end badly, besides the
// unit's own failure. Each status text fits the one-line status line; the
// detail goes where a face has room for a second sentence (a tooltip, a line
// on the terminal).
namespace texts {
inline constexpr const char* kWaitConfirmation =
    "The unit has not answered the start request; still waiting. Esc stops";
inline constexpr const char* kWaitRequest =
    "The unit has not asked for data for a while; still waiting. Esc stops";
inline constexpr const char* kWaitDetail =
    "The unit may be busy, erasing its flash for example, and go on by itself. If it does "
    "not, it may not be in its loader mode, the input or output entry may not be the unit's, "
    "or another program may hold the port. Esc stops the transfer; before the unit answers, "
    "Update Firmware asks again.";
// Once the unit has confirmed, the ports are proven to be the unit's: a
// silence then means the unit itself went quiet.
inline constexpr const char* kWaitRequestDetail =
    "The unit answered on these ports and has since fallen silent. It may be busy, erasing "
    "its flash for example, and go on by itself. If it does not, it may have been switched "
    "off, unplugged or restarted, or its program may have ended. Esc stops the transfer.";
inline constexpr const char* kNoConfirmation =
    "The unit did not answer the start request. Press Update Firmware to try again";
inline constexpr const char* kNoRequest =
    "The unit stopped asking for data. Press Update Firmware to try again";
inline constexpr const char* kStallDetail =
    "The unit may not be in its loader mode, the input or output entry may not be the "
    "unit's, or another program may hold the port. Press Update Firmware to try again, "
    "or Esc to leave.";
inline constexpr const char* kStallRequestDetail =
    "The unit answered on these ports, then fell silent: it may have been switched off, "
    "unplugged or restarted, or its program may have ended. Check the unit, then press "
    "Update Firmware to try again, or Esc to leave.";
inline constexpr const char* kPastEnd =
    "The unit asked for more than the file holds; nothing more was sent";
inline constexpr const char* kPastEndDetail =
    "The file may lack its end record or the line end after it. Check the file, then press "
    "Update Firmware to try again, or Esc to leave.";
inline constexpr const char* kLinkLost =
    "A MIDI port went away; nothing more was sent. Reconnect and press Update Firmware";
inline constexpr const char* kLinkLostDetail =
    "The unit was unplugged, its program ended or the MIDI server stopped. Connect it again "
    "and press Update Firmware to try again, or Esc to leave.";
inline constexpr const char* kUnitBusy = "Another Brenlow is updating this unit; nothing was sent";
inline constexpr const char* kUnitBusyDetail =
    "Wait until that update has ended, then press Update Firmware to try again, or Esc to "
    "leave.";
inline constexpr const char* kOutGone = "The chosen Midi Output Device is gone; choose another";
inline constexpr const char* kInGone = "The chosen Midi Input Device is gone; choose another";
inline constexpr const char* kBothGone = "The chosen Midi devices are gone; choose others";
inline constexpr const char* kOutBack = "The chosen Midi Output Device is back";
inline constexpr const char* kInBack = "The chosen Midi Input Device is back";
inline constexpr const char* kBothBack = "The chosen Midi devices are back";
// Stopped by clearing a port's choice: there is no port to start again on.
inline constexpr const char* kStoppedChooseOut =
    "The transfer was stopped; the unit's firmware is incomplete. Choose a Midi Output Device "
    "and press Update Firmware";
inline constexpr const char* kStoppedChooseIn =
    "The transfer was stopped; the unit's firmware is incomplete. Choose a Midi Input Device "
    "and press Update Firmware";
inline constexpr const char* kStoppedByChoice =
    "The transfer was stopped; the unit's firmware is incomplete. Press Update Firmware to "
    "start again";
// Before the unit confirmed, nothing of the file has been sent, but the unit
// may already be erasing its flash.
inline constexpr const char* kAbandonRequestQuestion =
    "The unit was asked to start and has not answered yet; it may be erasing its flash. "
    "Stop the transfer?";
inline constexpr const char* kAbandonQuestion =
    "The transfer is not finished: stopping it now leaves the unit with incomplete firmware. "
    "Stop the transfer?";
// A file that passed its check but holds nothing to write: its start
// request may have a unit erase its flash for nothing.
inline constexpr const char* kSendEmptyQuestion =
    "The file holds no data records. Send it anyway?";
// A listed port that would not open: said beside "Error Opening Midi Output
// Port" or "Could not Open Midi Input Port", and by the command line.
inline constexpr const char* kPortWontOpenHint =
    "If the unit was pulled out during an update, plug it in again; on Windows its port may "
    "not open again until the computer restarts.";
inline std::string PortWontOpenDetail() {
  return std::string("The port is listed but cannot be opened. ") + kPortWontOpenHint;
}
inline constexpr const char* kPortTakenDetail =
    "Another program is using the port; close it and try again.";
}  // namespace texts

}  // namespace brenlow
