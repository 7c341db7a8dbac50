#pragma once
// The unit's side of the wire protocol, written here on purpose apart from
// the loader's own constants: a misreading cannot then hide in both ends.
//
// Control Change on channel 1; the host talks on controller 8, the unit
// answers on controller 11.

namespace unitemu {

constexpr unsigned char kControlChangeCh1 = 0xB0;
constexpr unsigned char kHostController = 8;
constexpr unsigned char kUnitController = 11;

// Host values on controller 8 (any other value is a character of the file).
constexpr unsigned char kHostStart = 1;
constexpr unsigned char kHostGo = 90;

// Unit codes on controller 11.
constexpr unsigned char kUnitConfirmed = 90;
constexpr unsigned char kUnitNextByte = 127;
constexpr unsigned char kUnitWriting = 63;
constexpr unsigned char kUnitDone = 85;
constexpr unsigned char kUnitFailed = 102;

}  // namespace unitemu
