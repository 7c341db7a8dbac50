#include "gui/DialogTemplate.h"

#include <QDialog>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>

#include "gui/DialogUnits.h"
#include "gui/Resource.h"

namespace brenlow::gui {

namespace {

using enum ControlKind;

// A choice list. Qt puts the current item on the first entry, unselected, when
// a list gets the focus; in a list of one entry no arrow key could then move
// and so choose anything. A navigation key that leaves nothing selected
// selects the current entry, so the keyboard can always choose.
class ChoiceList : public QListWidget {
 public:
  using QListWidget::QListWidget;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    QListWidget::keyPressEvent(e);
    switch (e->key()) {
      case Qt::Key_Up:
      case Qt::Key_Down:
      case Qt::Key_Home:
      case Qt::Key_End:
      case Qt::Key_PageUp:
      case Qt::Key_PageDown:
        if (selectedItems().isEmpty() && currentItem())
          setCurrentItem(currentItem(), QItemSelectionModel::ClearAndSelect);
        break;
      default: break;
    }
  }

  void paintEvent(QPaintEvent* e) override {
    QListWidget::paintEvent(e);
    const QString text = EmptyListText(this);
    if (count() != 0 || text.isEmpty()) return;
    QPainter p(viewport());
    p.setPen(palette().color(QPalette::PlaceholderText));
    p.drawText(viewport()->rect().adjusted(2, 1, -2, -1), Qt::AlignCenter | Qt::TextWordWrap, text);
  }
};

constexpr const char* kEmptyListText = "emptyListText";

QWidget* CreateControl(QDialog* dialog, const ControlTemplate& c) {
  const QString text = c.text ? QString::fromLatin1(c.text) : QString();
  switch (c.kind) {
    case PushButton:
    case DefPushButton: {
      auto* button = new QPushButton(text, dialog);
      // Enter presses the button that has the focus, and only that one: the
      // dialogs handle Enter themselves, and no button is picked as a standing
      // default behind the user's back.
      button->setAutoDefault(false);
      if (c.kind == DefPushButton) button->setDefault(true);
      return button;
    }
    case CentredStatic:
    case Static: {
      auto* label = new QLabel(dialog);
      // Plain text: a file name in a message must never turn into markup.
      label->setTextFormat(Qt::PlainText);
      label->setText(text);
      label->setAlignment((c.kind == CentredStatic ? Qt::AlignHCenter : Qt::AlignLeft) |
                          Qt::AlignTop);
      return label;
    }
    case ProgressBar: {
      auto* bar = new QProgressBar(dialog);
      bar->setTextVisible(false);
      bar->setRange(0, 100);
      bar->setValue(0);
      return bar;
    }
    case ListBox: {
      auto* list = new ChoiceList(dialog);
      list->setSortingEnabled(true);
      list->setSelectionMode(QAbstractItemView::SingleSelection);
      list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
      list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      // A long port name keeps its start (the client) and its end (the port).
      list->setTextElideMode(Qt::ElideMiddle);
      list->setUniformItemSizes(true);
      return list;
    }
    case Icon: {
      auto* label = new QLabel(dialog);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      return label;
    }
  }
  return nullptr;
}

}  // namespace

const DialogTemplate& MainDialogTemplate() { return dialog::kMainDialog; }
const DialogTemplate& AboutDialogTemplate() { return dialog::kAboutDialog; }

void CreateControls(QDialog* dialog, const DialogTemplate& tmpl) {
  for (const ControlTemplate& c : tmpl.controls) {
    QWidget* w = CreateControl(dialog, c);
    w->setObjectName(QString::fromLatin1(c.objectName));
    w->setProperty("controlId", c.id);
  }
}

void LayoutControls(QDialog* dialog, const DialogTemplate& tmpl) {
  const DialogUnits du(dialog->font());
  for (const ControlTemplate& c : tmpl.controls) {
    auto* w =
        dialog->findChild<QWidget*>(QString::fromLatin1(c.objectName), Qt::FindDirectChildrenOnly);
    if (!w) continue;
    QRect r = du.Rect(c.x, c.y, c.cx, c.cy);
    if (c.kind == Icon) {
      // An icon is square: the smaller side of its cell, in the cell's corner.
      const int side = std::min(r.width(), r.height());
      r.setSize(QSize(side, side));
      auto* label = static_cast<QLabel*>(w);
      label->setPixmap(dialog->windowIcon().pixmap(QSize(side, side), dialog->devicePixelRatioF()));
    }
    w->setGeometry(r);
  }
  dialog->setFixedSize(du.X(tmpl.cx), du.Y(tmpl.cy));
}

QFont FittingFont(const QFont& wanted, const DialogTemplate& tmpl, const QSize& room) {
  constexpr double kSmallest = 4.0;
  const auto fits = [&](const QFont& f) {
    const DialogUnits du(f);
    return du.X(tmpl.cx) <= room.width() && du.Y(tmpl.cy) <= room.height();
  };
  if (fits(wanted)) return wanted;
  QFont font = wanted;
  // A font given in pixels shrinks in pixels, one in points in points.
  if (wanted.pointSizeF() <= 0) {
    for (int px = wanted.pixelSize() - 1; px >= 5; --px) {
      font.setPixelSize(px);
      if (fits(font)) break;
    }
    return font;
  }
  for (double pt = wanted.pointSizeF() - 0.25; pt >= kSmallest; pt -= 0.25) {
    font.setPointSizeF(pt);
    if (fits(font)) break;
  }
  return font;
}

void SetEmptyListText(QListWidget* list, const QString& text) {
  if (EmptyListText(list) == text) return;
  list->setProperty(kEmptyListText, text);
  list->setAccessibleDescription(text);
  list->viewport()->update();
}

QString EmptyListText(const QListWidget* list) { return list->property(kEmptyListText).toString(); }

}  // namespace brenlow::gui
