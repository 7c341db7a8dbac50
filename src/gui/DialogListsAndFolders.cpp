// The dialog's lists and where it works: the file list and its folder
// (argument, drop, "Choose Folder..."), the device lists that follow devices
// coming and going, and the window's fit to the screen.
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <vector>

#include "core/DialogTexts.h"
#include "gui/BrenlowDlg.h"
#include "gui/DialogLists.h"
#include "gui/DialogTemplate.h"
#include "gui/Launch.h"
#include "gui/Resource.h"

namespace brenlow::gui {

namespace {
template <typename W>
W* Control(QDialog* dialog, const char* name) {
  return dialog->findChild<W*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
}
}  // namespace

void CBrenlowDlg::FillFileList() {
  const bool hadChoice = !m_fileList->selectedItems().isEmpty();
  m_fileList->clear();
  // The folder in use, for the user who wonders where the files come from.
  const QString folder = QDir::toNativeSeparators(QDir::currentPath());
  m_fileList->setToolTip(folder);
  SetEmptyListText(m_fileList, QString::fromLatin1(dialog::kNoHexFiles));

  // The working directory's ordinary read-write "*.hex" files (and links to
  // one), matched without regard to case; no directories, no hidden or special
  // files. Read-write is the file's own mode, whoever owns it: a file with no
  // write bit is read-only, one the user may read but not write is offered
  // (it only has to be read).
  const QDir dir = QDir::current();
  const QFileInfoList entries =
      dir.entryInfoList({QStringLiteral("*.hex")}, QDir::Files | QDir::Readable, QDir::NoSort);
  for (const QFileInfo& fi : entries) {
    if (!(fi.permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther))) continue;
    AddEntry(m_fileList, fi.fileName(), QFile::encodeName(fi.fileName()))
        ->setToolTip(QDir::toNativeSeparators(fi.absoluteFilePath()));
  }
  if (hadChoice) OnSelchangeFile();
}

void CBrenlowDlg::Say(const QString& text) { SetStatusText(text.toLocal8Bit().toStdString()); }

void CBrenlowDlg::WorkIn(const QString& folder, const QString& file) {
  if (!QDir::setCurrent(folder)) {
    Say(QString::fromStdString(
        dialog::CouldNotOpenFolder(QDir::toNativeSeparators(folder).toStdString())));
    return;
  }
  FillFileList();
  if (!file.isEmpty()) ChooseFile(file);
}

void CBrenlowDlg::ChooseFile(const QString& name) {
  for (int i = 0; i < m_fileList->count(); ++i) {
    QListWidgetItem* item = m_fileList->item(i);
    if (item->text() != name) continue;
    m_fileList->setCurrentItem(item);
    m_fileList->scrollToItem(item);
    return;
  }
  Say(QString::fromStdString(dialog::NotInFileList(name.toStdString())));
}

void CBrenlowDlg::ChooseFolder() {
  const QString current = QDir::currentPath();
  const QString folder = folderChooser ? folderChooser(this, current)
                                       : QFileDialog::getExistingDirectory(
                                             this, QStringLiteral("Choose Folder"), current);
  if (!folder.isEmpty()) WorkIn(folder);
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

bool CBrenlowDlg::SyncDeviceList(QListWidget* list, const std::vector<std::string>& names) {
  std::vector<DeviceKey> keys;
  std::map<std::string, int> seen;
  for (const std::string& name : names)
    keys.emplace_back(QByteArray::fromStdString(name), seen[name]++);

  // No selection signal: an entry that stays keeps its choice and its port.
  const QSignalBlocker quiet(list);
  const QList<QListWidgetItem*> chosen = list->selectedItems();
  bool chosenStays = true;
  std::vector<DeviceKey> present;
  for (int i = list->count() - 1; i >= 0; --i) {
    QListWidgetItem* item = list->item(i);
    const DeviceKey key = KeyOf(item);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
      present.push_back(key);
      continue;
    }
    if (chosen.contains(item)) chosenStays = false;
    delete item;
  }
  // The view moves the selection to a neighbour of a removed entry; the user
  // chose none of them.
  if (!chosenStays) list->clearSelection();
  for (const DeviceKey& key : keys)
    if (std::find(present.begin(), present.end(), key) == present.end()) AddDevice(list, key);
  return chosenStays;
}

void CBrenlowDlg::ShowWhyListsAreEmpty() {
  const QString why = QString::fromStdString(dialog::WhyListsAreEmpty(m_mm.MidiSystemStatus()));
  SetEmptyListText(m_outList, why);
  SetEmptyListText(m_inList, why);
}

void CBrenlowDlg::RefreshDeviceLists() {
  // Listing talks to the MIDI systems on this thread; during a transfer the
  // unit's requests are waiting behind it, so the lists wait instead.
  if (!m_core || m_core->UpdateLocked()) return;
  const bool outStays = SyncDeviceList(m_outList, m_core->ListOutputDevices());
  const bool inStays = SyncDeviceList(m_inList, m_core->ListInputDevices());
  ShowWhyListsAreEmpty();
  if (!outStays) m_core->DropMidiOut();
  if (!inStays) m_core->DropMidiIn();
  if (const std::string gone = dialog::DevicesGone(!outStays, !inStays); !gone.empty())
    Say(QString::fromStdString(gone));
  UpdateControls();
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
  if (urls.size() == 1 && urls.first().isLocalFile()) e->acceptProposedAction();
}

void CBrenlowDlg::dropEvent(QDropEvent* e) {
  const QList<QUrl> urls = e->mimeData()->urls();
  if (urls.size() != 1 || !urls.first().isLocalFile()) return;
  WorkPlace place;
  QString error;
  if (!ResolveWorkPlace(urls.first().toLocalFile(), &place, &error)) {
    Say(error);
    return;
  }
  e->acceptProposedAction();
  WorkIn(place.folder, place.file);
}

}  // namespace brenlow::gui
