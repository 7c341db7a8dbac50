// The dialog's lists and where it works: the lists drawn from the model's
// rows, the folder (argument, drop, "Choose Folder…"), the device lists'
// refresh, and the window's fit to the screen.
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>
#include <QWindow>

#include "gui/BrenlowDlg.h"
#include "gui/DialogTemplate.h"

namespace brenlow::gui {

namespace {

template <typename W>
W* Control(QDialog* dialog, const char* name) {
  return dialog->findChild<W*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
}

std::string PathBytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

QListWidget* CBrenlowDlg::ListOf(DialogList list) const {
  switch (list) {
    case DialogList::Out: return m_outList;
    case DialogList::In: return m_inList;
    case DialogList::File: break;
  }
  return m_fileList;
}

void CBrenlowDlg::OnPicked(DialogList list) {
  const QList<QListWidgetItem*> items = ListOf(list)->selectedItems();
  m_model->Pick(list, items.isEmpty() ? -1 : ListOf(list)->row(items.first()));
  // The list shows what was chosen in the end (the earlier choice while a
  // question is open, or when the model did not take it).
  Draw();
}

void CBrenlowDlg::DrawList(DialogList which) {
  QListWidget* list = ListOf(which);
  const std::vector<DialogRow>& rows = m_model->Rows(which);
  // No selection signal: the list only shows the model's choice.
  const QSignalBlocker quiet(list);
  // Rows that stay keep their items (and the list its scroll position).
  while (list->count() > static_cast<int>(rows.size())) delete list->takeItem(list->count() - 1);
  while (list->count() < static_cast<int>(rows.size())) list->addItem(new QListWidgetItem);
  for (int i = 0; i < list->count(); ++i) {
    const DialogRow& row = rows[static_cast<std::size_t>(i)];
    QListWidgetItem* item = list->item(i);
    const QString text = QString::fromStdString(row.text);
    if (item->text() != text) item->setText(text);
    const QString tip = QString::fromStdString(row.tooltip);
    if (item->toolTip() != tip) item->setToolTip(tip);
    const Qt::ItemFlags on = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const Qt::ItemFlags flags = row.offered ? item->flags() | on : item->flags() & ~on;
    if (item->flags() != flags) item->setFlags(flags);
  }
  const int selected = m_model->SelectedRow(which);
  for (int i = 0; i < list->count(); ++i) {
    QListWidgetItem* item = list->item(i);
    if (item->isSelected() != (i == selected)) item->setSelected(i == selected);
  }
  if (selected >= 0 && list->currentRow() != selected) {
    list->setCurrentRow(selected, QItemSelectionModel::NoUpdate);
    list->scrollToItem(list->item(selected));
  }
  SetEmptyListText(list, QString::fromStdString(m_model->EmptyText(which)));
  list->setEnabled(m_model->ListEnabled(which));
}

void CBrenlowDlg::WorkIn(const QString& folder, const QString& file) {
  m_model->WorkIn(PathBytes(folder), PathBytes(file));
  Draw();
}

bool CBrenlowDlg::WorkAt(const QString& path) {
  const bool taken = m_model->WorkAt(PathBytes(path));
  Draw();
  return taken;
}

void CBrenlowDlg::ChooseFolder() {
  const QString current = QDir::currentPath();
  const QString folder = folderChooser ? folderChooser(this, current)
                                       : QFileDialog::getExistingDirectory(
                                             this, QStringLiteral("Choose Folder"), current);
  if (!folder.isEmpty()) WorkAt(folder);
}

void CBrenlowDlg::TieLabel(const char* labelName, QListWidget* list, QChar mnemonic) {
  auto* label = Control<QLabel>(this, labelName);
  const QString text = label->text();
  list->setAccessibleName(text);
  // The '&' only underlines its letter: the label reads the same.
  const int at = text.indexOf(mnemonic);
  if (at >= 0) label->setText(text.left(at) + QLatin1Char('&') + text.mid(at));
  label->setBuddy(list);
}

void CBrenlowDlg::RefreshDeviceLists() {
  if (!m_model) return;
  m_model->DevicesMayHaveChanged();
  Draw();
}

void CBrenlowDlg::SetDeviceRefreshInterval(int ms) {
  if (ms <= 0) {
    m_deviceTimer->stop();
    return;
  }
  m_deviceTimer->start(ms);
}

int CBrenlowDlg::DeviceRefreshInterval() const {
  return m_deviceTimer->isActive() ? m_deviceTimer->interval() : 0;
}

void CBrenlowDlg::FitToScreen() {
  const QScreen* s = screen();
  if (!s) return;
  // The window manager's frame: measured once shown, a generous guess before.
  QSize frame(16, 48);
  if (isVisible()) {
    const QSize measured = frameGeometry().size() - size();
    if (measured.width() > 0 || measured.height() > 0) frame = measured;
  }
  const QFont fitting = FittingFont(QApplication::font(this), MainDialogTemplate(),
                                    s->availableGeometry().size() - frame);
  if (fitting != font()) setFont(fitting);
}

void CBrenlowDlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (QWindow* w = windowHandle())
    connect(w, &QWindow::screenChanged, this, &CBrenlowDlg::FitToScreen, Qt::UniqueConnection);
  FitToScreen();
}

void CBrenlowDlg::dragEnterEvent(QDragEnterEvent* e) {
  const QList<QUrl> urls = e->mimeData()->urls();
  if (m_model->CanChangeFolder() && urls.size() == 1 && urls.first().isLocalFile())
    e->acceptProposedAction();
}

void CBrenlowDlg::dropEvent(QDropEvent* e) {
  const QList<QUrl> urls = e->mimeData()->urls();
  if (urls.size() != 1 || !urls.first().isLocalFile()) return;
  if (WorkAt(urls.first().toLocalFile())) e->acceptProposedAction();
}

}  // namespace brenlow::gui
