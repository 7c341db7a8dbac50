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

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

// A name's bytes as the list shows them: UTF-8 as it is; a control character
// (a newline would push ".hex" out of sight) and a byte that is no part of a
// UTF-8 character as an escape ("\n", "\xE9"), so every name shows whole
// on one line. The entry keeps the exact bytes to open.
QString ShownName(const QByteArray& bytes) {
  QString shown;
  const auto at = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
  for (qsizetype i = 0; i < bytes.size();) {
    const unsigned char b = at(i);
    // The length of a well-formed UTF-8 sequence starting here, 0 for none.
    qsizetype n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
    if (b >= 0x20 && b < 0x7F) n = 1;
    else if (b >= 0xC2 && b <= 0xDF) n = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
      n = 3;
      if (b == 0xE0) lo = 0xA0;  // no overlong forms
      if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    }
    bool ok = n > 0 && i + n <= bytes.size();
    for (qsizetype k = 1; ok && k < n; ++k) {
      const unsigned char c = at(i + k);
      ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    }
    if (ok) {
      shown += QString::fromUtf8(bytes.constData() + i, n);
      i += n;
      continue;
    }
    switch (b) {
      case '\n': shown += QLatin1String("\\n"); break;
      case '\r': shown += QLatin1String("\\r"); break;
      case '\t': shown += QLatin1String("\\t"); break;
      default:
        shown += QLatin1String("\\x") +
                 QString::number(b, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    }
    ++i;
  }
  return shown;
}

bool EndsInHex(const QByteArray& name) {
  return name.size() > 4 && name.right(4).toLower() == ".hex";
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
  // (it only has to be read). Read straight from the directory, so a name
  // that is not valid UTF-8 is listed too and opened by its exact bytes.
  //
  // A read-only file, or one the user may not read, is not offered but shown
  // greyed with the reason: a folder of such files is not empty, and the
  // user learns what to change.
  DIR* dir = opendir(".");
  if (!dir) return;
  while (const dirent* entry = readdir(dir)) {
    const QByteArray name(entry->d_name);
    if (name.startsWith('.') || !EndsInHex(name)) continue;
    struct stat st;
    if (stat(entry->d_name, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const QString shown = ShownName(name);
    QString mark, why;  // on the entry; in a sentence
    if (access(entry->d_name, R_OK) != 0) {
      mark = QStringLiteral("cannot be read");
      why = mark;
    } else if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      mark = QStringLiteral("read-only");
      why = QStringLiteral("is read-only");
    }
    QListWidgetItem* item = AddEntry(
        m_fileList, mark.isEmpty() ? shown : QStringLiteral("%1 (%2)").arg(shown, mark), name);
    const QString path = QDir::toNativeSeparators(QDir::current().filePath(shown));
    if (why.isEmpty()) {
      item->setToolTip(path);
    } else {
      item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
      item->setData(kNotOfferedRole, why);
      item->setToolTip(
          QStringLiteral("%1\nNot offered: it %2; only read-write files are.").arg(path, why));
    }
  }
  closedir(dir);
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
  const QByteArray bytes = QFile::encodeName(name);
  for (int i = 0; i < m_fileList->count(); ++i) {
    QListWidgetItem* item = m_fileList->item(i);
    if (item->data(kNameRole).toByteArray() != bytes) continue;
    m_fileList->scrollToItem(item);
    const QString why = item->data(kNotOfferedRole).toString();
    if (!why.isEmpty()) {  // shown, greyed
      Say(QStringLiteral("%1 %2: only read-write \"*.hex\" files are offered").arg(name, why));
      return;
    }
    m_fileList->setCurrentItem(item);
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

void CBrenlowDlg::SyncDeviceList(QListWidget* list, DeviceChoice::Side side) {
  const std::vector<DeviceKey>& keys = m_choice->Rows(side);
  // No selection signal: the list only shows the choice DeviceChoice keeps.
  const QSignalBlocker quiet(list);
  std::vector<DeviceKey> present;
  for (int i = list->count() - 1; i >= 0; --i) {
    QListWidgetItem* item = list->item(i);
    const DeviceKey key = KeyOf(item);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
      present.push_back(key);
      continue;
    }
    delete item;
  }
  for (const DeviceKey& key : keys)
    if (std::find(present.begin(), present.end(), key) == present.end()) AddDevice(list, key);
  ShowChoice(list, side);
}

void CBrenlowDlg::ShowChoice(QListWidget* list, DeviceChoice::Side side) {
  const QSignalBlocker quiet(list);
  const std::optional<DeviceKey>& chosen = m_choice->Chosen(side);
  for (int i = 0; i < list->count(); ++i) {
    QListWidgetItem* item = list->item(i);
    const bool on = chosen && KeyOf(item) == *chosen;
    if (item->isSelected() != on) item->setSelected(on);
  }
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
  m_choice->Relist();
  SyncDeviceList(m_outList, DeviceChoice::Out);
  SyncDeviceList(m_inList, DeviceChoice::In);
  ShowWhyListsAreEmpty();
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
