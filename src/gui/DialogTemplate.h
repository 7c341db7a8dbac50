// The dialogs build their widgets from the templates (core/DialogTemplates.h)
// in one place and lay them out from them again whenever the font changes.
#pragma once

#include "core/DialogTemplates.h"

class QDialog;
class QFont;
class QListWidget;
class QSize;
class QString;
class QWidget;

namespace brenlow::gui {

using dialog::ControlKind;
using dialog::ControlTemplate;
using dialog::DialogTemplate;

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
