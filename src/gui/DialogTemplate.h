// Dialog templates: every control's kind, id, text, position and size in
// dialog units, in template order (which is also the tab order). The dialogs
// build their widgets from these tables in one place and lay them out from
// them again whenever the font changes.
#pragma once

#include <span>

class QDialog;
class QFont;
class QListWidget;
class QSize;
class QString;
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

// The font the template is laid out in so that its client area fits `room`:
// `wanted` when it fits, else the same font made smaller (never below 4
// points, where text stops being readable at all). Shrinking the whole layout
// keeps every control, the buttons included, on the screen and in proportion.
QFont FittingFont(const QFont& wanted, const DialogTemplate& tmpl, const QSize& room);

// The words an empty list shows in its middle, and gives a screen reader as
// its description; empty for none.
void SetEmptyListText(QListWidget* list, const QString& text);
QString EmptyListText(const QListWidget* list);

}  // namespace brenlow::gui
