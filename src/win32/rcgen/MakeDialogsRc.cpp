// Writes the dialogs' resource script from the templates the Qt dialog is
// built from (core/DialogTemplates.h), so both faces have one layout: same
// ids, rectangles, texts and tab order. Built for and run on the build
// machine: MakeDialogsRc OUTPUT.rc MAJOR MINOR (the version the About box
// shows).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/DialogTemplates.h"

namespace {

using namespace brenlow::dialog;

// A resource-script string: quotes doubled, nothing else needs escaping in
// the templates' ASCII texts.
std::string Quoted(const char* text) {
  std::string out = "\"";
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == '"') out += '"';
    out += *p;
  }
  return out + "\"";
}

const LabelTie* TieOfLabel(const ControlTemplate& c) {
  for (const LabelTie& t : kMainLabelTies)
    if (std::string(t.label) == c.objectName) return &t;
  return nullptr;
}

const LabelTie* TieOfList(const ControlTemplate& c) {
  for (const LabelTie& t : kMainLabelTies)
    if (t.list == c.id) return &t;
  return nullptr;
}

// "Midi Output Device" with 'O' becomes "Midi &Output Device".
std::string WithMnemonic(const char* text, char letter) {
  std::string s = text;
  const auto at = s.find(letter);
  if (at != std::string::npos) s.insert(at, "&");
  return s;
}

std::string g_versionText;

// The text a control starts with: the template's, the About box's version line.
std::string TextOf(const ControlTemplate& c) {
  if (std::string(c.objectName) == "IDC_ABOUT_VERSION") return g_versionText;
  return c.text ? c.text : "";
}

void Control(std::FILE* out, const ControlTemplate& c, const std::string& text) {
  const std::string rect = std::to_string(c.x) + ", " + std::to_string(c.y) + ", " +
                           std::to_string(c.cx) + ", " + std::to_string(c.cy);
  const std::string id = std::to_string(c.id);
  const std::string q = Quoted(text.c_str());
  switch (c.kind) {
    case ControlKind::PushButton:
      std::fprintf(out, "    PUSHBUTTON %s, %s, %s\n", q.c_str(), id.c_str(), rect.c_str());
      break;
    case ControlKind::DefPushButton:
      std::fprintf(out, "    DEFPUSHBUTTON %s, %s, %s\n", q.c_str(), id.c_str(), rect.c_str());
      break;
    case ControlKind::CentredStatic:
    case ControlKind::Static: {
      // Only a label with a mnemonic reads '&' as one: a status text may
      // hold a file name with an '&' in it.
      const char* prefix = text.find('&') != std::string::npos ? "" : " | SS_NOPREFIX";
      std::fprintf(out, "    %s %s, %s, %s, WS_GROUP%s\n",
                   c.kind == ControlKind::Static ? "LTEXT" : "CTEXT", q.c_str(), id.c_str(),
                   rect.c_str(), prefix);
      break;
    }
    case ControlKind::ProgressBar:
      std::fprintf(out, "    CONTROL %s, %s, \"msctls_progress32\", WS_BORDER, %s\n", q.c_str(),
                   id.c_str(), rect.c_str());
      break;
    case ControlKind::ListBox:
      // Exactly the template's height (no rounding to whole lines). The rows
      // come sorted and are drawn by the dialog, so that a row that is not
      // offered can be greyed.
      std::fprintf(out,
                   "    LISTBOX %s, %s, LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | "
                   "LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | "
                   "WS_VSCROLL | WS_BORDER | WS_TABSTOP\n",
                   id.c_str(), rect.c_str());
      break;
    case ControlKind::Icon:
      std::fprintf(out, "    ICON %d, %s, %s\n", IDR_MAINFRAME, id.c_str(), rect.c_str());
      break;
  }
}

void Dialog(std::FILE* out, const DialogTemplate& d, const char* style, const char* exStyle) {
  std::fprintf(out, "%d DIALOGEX 0, 0, %d, %d\n", d.id, d.cx, d.cy);
  std::fprintf(out, "STYLE %s\n", style);
  if (exStyle) std::fprintf(out, "EXSTYLE %s\n", exStyle);
  std::fprintf(out, "CAPTION %s\n", Quoted(d.caption).c_str());
  std::fprintf(out, "FONT 8, \"MS Shell Dlg\", 0, 0, 0x1\nBEGIN\n");
  // A label's mnemonic moves the focus to the next tab stop after the label,
  // so each tied label goes right before its list. Labels are no tab stops:
  // the tab order of the rest stays the template's.
  for (const ControlTemplate& c : d.controls) {
    if (TieOfLabel(c)) continue;
    if (const LabelTie* tie = TieOfList(c)) {
      for (const ControlTemplate& label : d.controls)
        if (TieOfLabel(label) == tie) Control(out, label, WithMnemonic(label.text, tie->mnemonic));
    }
    Control(out, c, TextOf(c));
  }
  std::fprintf(out, "END\n\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: MakeDialogsRc OUTPUT.rc MAJOR MINOR\n");
    return 2;
  }
  g_versionText = AboutVersionText(std::atoi(argv[2]), std::atoi(argv[3]));
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out, "// Generated from core/DialogTemplates.h by MakeDialogsRc; do not edit.\n\n");
  // No minimise or maximise box, as on Linux; on the task bar as the
  // program's own window.
  Dialog(out, kMainDialog,
         "DS_SHELLFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU",
         "WS_EX_APPWINDOW | WS_EX_ACCEPTFILES");
  Dialog(out, kAboutDialog,
         "DS_SHELLFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU", nullptr);
  std::fprintf(out, "STRINGTABLE\nBEGIN\n    %d, %s\nEND\n", IDS_ABOUTBOX,
               Quoted(kAboutBoxItem).c_str());
  const bool ok = std::fflush(out) == 0 && !std::ferror(out);
  return std::fclose(out) == 0 && ok ? 0 : 1;
}
