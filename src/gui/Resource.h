// Dialog and control ids, and the texts the resource script carried. Widgets
// take the ids' names as object names, so tests and tools find them by name.
#pragma once

#include "core/DialogTemplates.h"

namespace brenlow::gui {

// The ids and texts are the templates' (core/DialogTemplates.h), shared with
// the Windows face.
using dialog::IDC_FILE_LIST;
using dialog::IDC_MIDI_IN_LIST;
using dialog::IDC_MIDI_OUT_LIST;
using dialog::IDC_PROGRESS;
using dialog::IDC_STATIC;
using dialog::IDC_STATUS;
using dialog::IDC_UPDATE_FIRMWARE;
using dialog::IDCANCEL;
using dialog::IDD_ABOUTBOX;
using dialog::IDD_BRENLOW_DIALOG;
using dialog::IDM_ABOUTBOX;
using dialog::IDOK;
using dialog::IDR_MAINFRAME;
using dialog::IDS_ABOUTBOX;
using dialog::kAboutBoxItem;

// Icon 128, from the Qt resource built from res/brenlow.qrc.
inline constexpr const char* kIconPaths[] = {
    ":/icons/brenlow-16.png",
    ":/icons/brenlow-32.png",
    ":/icons/brenlow-48.png",
    ":/icons/brenlow-256.png",
};

}  // namespace brenlow::gui
