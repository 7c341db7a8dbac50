// Dialog templates: every control's kind, id, text, position and size in
// dialog units, in template order (which is also the tab order). The dialogs
// build their widgets from these tables in one place and lay them out from
// them again whenever the font changes.
#pragma once

#include <span>

class QDialog;
class QWidget;

namespace brenlow::gui {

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

// Template 102, the main dialog, and template 100, the About box.
const DialogTemplate& MainDialogTemplate();
const DialogTemplate& AboutDialogTemplate();

// Creates the template's controls as children of `dialog`, in template order,
// so the focus chain follows it; each gets its object name and a "controlId"
// property. Returns nothing: callers find their widgets by object name.
void CreateControls(QDialog* dialog, const DialogTemplate& tmpl);

// Places every control and fixes the dialog's client size, converting dialog
// units through the dialog's current font.
void LayoutControls(QDialog* dialog, const DialogTemplate& tmpl);

}  // namespace brenlow::gui
