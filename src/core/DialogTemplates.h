// The dialogs' templates as data, for every face: the Qt dialog builds its
// widgets from them, the Windows build generates its resource script from
// them. Every control's kind, id, text, position and size in dialog units, in
// template order (which is also the tab order).
#pragma once

#include <span>
#include <string>

namespace brenlow::dialog {

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDC_STATIC = -1;

inline constexpr int IDM_ABOUTBOX = 0x0010;
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDD_BRENLOW_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 128;

inline constexpr int IDC_PROGRESS = 1002;
inline constexpr int IDC_STATUS = 1005;
inline constexpr int IDC_MIDI_OUT_LIST = 1006;
inline constexpr int IDC_MIDI_IN_LIST = 1007;
inline constexpr int IDC_UPDATE_FIRMWARE = 1010;
inline constexpr int IDC_FILE_LIST = 1011;

// The About box's version line.
inline std::string AboutVersionText(int major, int minor) {
  return "Brenlow Version " + std::to_string(major) + "." + std::to_string(minor);
}

// String 101.
inline constexpr const char* kAboutBoxItem = "&About Brenlow...";

enum class ControlKind {
  PushButton,
  DefPushButton,  // the button Enter presses wherever the focus is
  CentredStatic,
  Static,
  ProgressBar,
  ListBox,  // sorted, one selection, vertical scroll bar when needed
  Icon,
};

struct ControlTemplate {
  int id;
  const char* objectName;
  ControlKind kind;
  const char* text;
  int x, y, cx, cy;  // dialog units
};

struct DialogTemplate {
  int id;
  const char* caption;
  int cx, cy;  // client area, dialog units
  std::span<const ControlTemplate> controls;
};

// A label that names a list: a screen reader reads it as the list's name, and
// Alt with its mnemonic letter puts the focus in the list.
struct LabelTie {
  const char* label;  // the label's object name
  int list;           // the list's id
  char mnemonic;      // a letter of the label's text
};

namespace detail {
using enum ControlKind;

inline constexpr ControlTemplate kMainControls[] = {
    {IDCANCEL, "IDCANCEL", PushButton, "Cancel", 405, 26, 73, 14},
    {IDC_STATIC, "IDC_STATIC_MIDI_OUT", CentredStatic, "Midi Output Device", 21, 36, 91, 8},
    {IDC_PROGRESS, "IDC_PROGRESS", ProgressBar, "Progress1", 7, 68, 471, 6},
    {IDC_STATIC, "IDC_STATIC_FILE", CentredStatic, "Select Firmware file", 294, 39, 75, 8},
    {IDC_STATUS, "IDC_STATUS", CentredStatic, "Select Interface", 7, 52, 387, 10},
    {IDC_MIDI_OUT_LIST, "IDC_MIDI_OUT_LIST", ListBox, nullptr, 7, 7, 120, 28},
    {IDC_STATIC, "IDC_STATIC_MIDI_IN", CentredStatic, "Midi Input Device", 153, 36, 91, 8},
    {IDC_MIDI_IN_LIST, "IDC_MIDI_IN_LIST", ListBox, nullptr, 139, 7, 120, 28},
    {IDC_UPDATE_FIRMWARE, "IDC_UPDATE_FIRMWARE", PushButton, "Update Firmware", 406, 7, 72, 14},
    {IDC_FILE_LIST, "IDC_FILE_LIST", ListBox, nullptr, 271, 7, 120, 28},
};

// The notice line's text is ours to choose.
inline constexpr ControlTemplate kAboutControls[] = {
    {IDC_STATIC, "IDC_ABOUT_ICON", Icon, nullptr, 11, 17, 20, 20},
    {IDC_STATIC, "IDC_ABOUT_VERSION", Static, nullptr, 40, 10, 119, 8},
    {IDC_STATIC, "IDC_ABOUT_NOTICE", Static, "Firmware loader over MIDI", 40, 25, 119, 8},
    {IDOK, "IDOK", DefPushButton, "OK", 178, 7, 50, 14},
    {IDC_STATIC, "IDC_ABOUT_HUMOUR", Static, "For those with a sense of humour", 41, 40, 119, 8},
};
}  // namespace detail

inline constexpr DialogTemplate kMainDialog{IDD_BRENLOW_DIALOG, "Tovrel Brenlow", 485, 81,
                                            detail::kMainControls};
inline constexpr DialogTemplate kAboutDialog{IDD_ABOUTBOX, "About Brenlow", 235, 55,
                                             detail::kAboutControls};

inline constexpr LabelTie kMainLabelTies[] = {
    {"IDC_STATIC_MIDI_OUT", IDC_MIDI_OUT_LIST, 'O'},
    {"IDC_STATIC_MIDI_IN", IDC_MIDI_IN_LIST, 'I'},
    {"IDC_STATIC_FILE", IDC_FILE_LIST, 'F'},
};

}  // namespace brenlow::dialog
