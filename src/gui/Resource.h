// Dialog and control ids, and the texts the resource script carried. Widgets
// take the ids' names as object names, so tests and tools find them by name.
#pragma once

namespace brenlow::gui {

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

// String 101.
inline constexpr const char* kAboutBoxItem = "&About Brenlow...";

// Icon 128, from the Qt resource built from res/brenlow.qrc.
inline constexpr const char* kIconPaths[] = {
    ":/icons/brenlow-16.png",
    ":/icons/brenlow-32.png",
    ":/icons/brenlow-48.png",
    ":/icons/brenlow-256.png",
};

}  // namespace brenlow::gui
