#include "gui/BrenlowDlg.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <climits>
#include <map>
#include <utility>

#include "core/Protocol.h"
#include "core/Version.h"
#include "gui/DialogTemplate.h"
#include "gui/Launch.h"
#include "gui/Resource.h"

// The icon lives in a resource compiled into this static library; a static
// library's resources are registered by hand (outside any namespace).
static void InitBrenlowResources() {
  static const bool done = [] {
    Q_INIT_RESOURCE(brenlow);
    return true;
  }();
  (void)done;
}

namespace brenlow::gui {

namespace {

// A caption with the window menu and the close box; no minimise or maximise box.
constexpr Qt::WindowFlags kCaptionFlags = Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
// The main dialog is the application's own window, on the task bar: as a
// Qt::Dialog without a parent, X11 would make it transient for the
// application's leader window, which task bars leave out.
constexpr Qt::WindowFlags kMainDialogFlags = Qt::Window | kCaptionFlags;
constexpr Qt::WindowFlags kAboutFlags = Qt::Dialog | kCaptionFlags;

template <typename W>
W* Control(QDialog* dialog, const char* name) {
  return dialog->findChild<W*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
}

QIcon AppIcon() {
  InitBrenlowResources();
  QIcon icon;
  for (const char* path : kIconPaths) icon.addFile(QString::fromLatin1(path));
  return icon;
}

// How often the device lists are read again while the dialog is open: often
// enough that a device plugged in shows up by the time the user looks, seldom
// enough that listing costs nothing noticeable.
constexpr int kDeviceRefreshMs = 1500;

// An entry's data: the exact name it came from and, for a device, which of the
// devices of that name it is (0 for the first, in device-number order).
constexpr int kNameRole = Qt::UserRole;
constexpr int kOccurrenceRole = Qt::UserRole + 1;

// A list's selection as the core takes it: the row in the sorted list (-1 for
// none), the entry's name exactly as it was added, and its occurrence.
struct Selection {
  int sel = -1;
  std::string text;
  int occurrence = -1;
};

Selection CurrentSelection(const QListWidget* list) {
  const QList<QListWidgetItem*> items = list->selectedItems();
  if (items.isEmpty()) return {};
  QListWidgetItem* item = items.first();
  const QVariant occurrence = item->data(kOccurrenceRole);
  return {list->row(item), item->data(kNameRole).toByteArray().toStdString(),
          occurrence.isValid() ? occurrence.toInt() : -1};
}

using DeviceKey = std::pair<QByteArray, int>;  // name, occurrence

DeviceKey KeyOf(const QListWidgetItem* item) {
  return {item->data(kNameRole).toByteArray(), item->data(kOccurrenceRole).toInt()};
}

// A list entry. The lists sort without regard to case, as Windows list boxes
// do, and the same way whatever the locale (entries equal but for case go by
// the exact text).
class ListEntry : public QListWidgetItem {
 public:
  using QListWidgetItem::QListWidgetItem;
  bool operator<(const QListWidgetItem& other) const override {
    const int c = text().compare(other.text(), Qt::CaseInsensitive);
    return c != 0 ? c < 0 : text() < other.text();
  }
};

// Entries keep the exact bytes they came from (a device name, a file name in
// the file system's encoding), so the core gets back what it listed.
QListWidgetItem* AddEntry(QListWidget* list, const QString& text, const QByteArray& bytes) {
  auto* item = new ListEntry(text);
  item->setData(kNameRole, bytes);
  item->setToolTip(text);
  list->addItem(item);
  return item;
}

// A second device of one name shows as "Name (2)", a third as "Name (3)".
void AddDevice(QListWidget* list, const DeviceKey& key) {
  QString text = QString::fromStdString(key.first.toStdString());
  if (key.second > 0) text += QStringLiteral(" (%1)").arg(key.second + 1);
  AddEntry(list, text, key.first)->setData(kOccurrenceRole, key.second);
}

QString FromCore(const std::string& text) { return QString::fromLocal8Bit(text); }

}  // namespace

QIcon LoadAppIcon() { return AppIcon(); }

// ---------------------------------------------------------------------------
// About box

CAboutDlg::CAboutDlg() : QDialog(nullptr, kAboutFlags) {
  const DialogTemplate& tmpl = AboutDialogTemplate();
  setWindowTitle(QString::fromLatin1(tmpl.caption));
  setWindowIcon(AppIcon());
  if (const QScreen* s = screen())
    setFont(FittingFont(QApplication::font(this), tmpl, s->availableGeometry().size()));
  CreateControls(this, tmpl);
  Control<QLabel>(this, "IDC_ABOUT_VERSION")
      ->setText(QStringLiteral("Brenlow Version %1.%2")
                    .arg(BRENLOW_VERSION_MAJOR)
                    .arg(BRENLOW_VERSION_MINOR));
  connect(Control<QPushButton>(this, "IDOK"), &QPushButton::clicked, this, &QDialog::accept);
  LayoutControls(this, tmpl);
}

void CAboutDlg::changeEvent(QEvent* e) {
  QDialog::changeEvent(e);
  if (e->type() == QEvent::FontChange) LayoutControls(this, AboutDialogTemplate());
}

// ---------------------------------------------------------------------------
// Main dialog

CBrenlowDlg::CBrenlowDlg(midi::IMidiServices& mm, QWidget* parent)
    : QDialog(parent, kMainDialogFlags), m_mm(mm) {
  const DialogTemplate& tmpl = MainDialogTemplate();
  setWindowTitle(QString::fromLatin1(tmpl.caption));
  CreateControls(this, tmpl);
  m_cancel = Control<QPushButton>(this, "IDCANCEL");
  m_update = Control<QPushButton>(this, "IDC_UPDATE_FIRMWARE");
  m_status = Control<QLabel>(this, "IDC_STATUS");
  m_progress = Control<QProgressBar>(this, "IDC_PROGRESS");
  m_outList = Control<QListWidget>(this, "IDC_MIDI_OUT_LIST");
  m_inList = Control<QListWidget>(this, "IDC_MIDI_IN_LIST");
  m_fileList = Control<QListWidget>(this, "IDC_FILE_LIST");
  TieLabel("IDC_STATIC_MIDI_OUT", m_outList, QLatin1Char('O'));
  TieLabel("IDC_STATIC_MIDI_IN", m_inList, QLatin1Char('I'));
  TieLabel("IDC_STATIC_FILE", m_fileList, QLatin1Char('F'));
  LayoutControls(this, tmpl);
  FitToScreen();

  m_core = std::make_unique<CBrenlowCore>(mm, *this);
  m_stallTimer = new QTimer(this);
  m_stallTimer->setSingleShot(true);
  connect(m_stallTimer, &QTimer::timeout, this, &CBrenlowDlg::OnStallTimer);

  connect(m_outList, &QListWidget::itemSelectionChanged, this, &CBrenlowDlg::OnSelchangeMidiOut);
  connect(m_inList, &QListWidget::itemSelectionChanged, this, &CBrenlowDlg::OnSelchangeMidiIn);
  connect(m_fileList, &QListWidget::itemSelectionChanged, this, &CBrenlowDlg::OnSelchangeFile);
  connect(m_update, &QPushButton::clicked, this, &CBrenlowDlg::OnUpdateFirmware);
  connect(m_cancel, &QPushButton::clicked, this, &CBrenlowDlg::reject);
  m_cancel->installEventFilter(this);
  m_update->installEventFilter(this);

  // F1 is the desktop's key for help; the About box is the help there is.
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(help, &QShortcut::activated, this, [this] { OnSysCommand(IDM_ABOUTBOX, 0); });
  // A .hex file or a folder dropped on the window is worked in as if named
  // on the command line.
  setAcceptDrops(true);

  OnInitDialog();
  UpdateControls();

  m_deviceTimer = new QTimer(this);
  connect(m_deviceTimer, &QTimer::timeout, this, &CBrenlowDlg::RefreshDeviceLists);
  SetDeviceRefreshInterval(kDeviceRefreshMs);
}

CBrenlowDlg::~CBrenlowDlg() {
  m_core.reset();
  if (GetMainWindow() == this) SetMainWindow(nullptr);
}

void CBrenlowDlg::OnInitDialog() {
  SyncDeviceList(m_outList, m_core->ListOutputDevices());
  SyncDeviceList(m_inList, m_core->ListInputDevices());
  ShowWhyListsAreEmpty();
  FillFileList();

  // The window manager owns the window menu here, so the About item goes into
  // the dialog's own context menu, after a separator as in a window menu; the
  // folder's choice comes before them.
  m_sysMenu = new QMenu(this);
  QAction* chooseFolder = m_sysMenu->addAction(QStringLiteral("Choose Folder…"));
  connect(chooseFolder, &QAction::triggered, this, &CBrenlowDlg::ChooseFolder);
  const QString about = QString::fromLatin1(kAboutBoxItem);
  if (!about.isEmpty()) {
    m_sysMenu->addSeparator();
    QAction* action = m_sysMenu->addAction(about);
    action->setData(IDM_ABOUTBOX);
  }
  connect(m_sysMenu, &QMenu::triggered, this,
          [this](QAction* action) { OnSysCommand(action->data().toUInt(), 0); });

  // A minimised window is drawn from this icon by the window manager.
  setWindowIcon(AppIcon());

  // The template's first tab stop.
  m_cancel->setFocus(Qt::OtherFocusReason);
}

void CBrenlowDlg::FillFileList() {
  const bool hadChoice = !m_fileList->selectedItems().isEmpty();
  m_fileList->clear();
  // The folder in use, for the user who wonders where the files come from.
  const QString folder = QDir::toNativeSeparators(QDir::currentPath());
  m_fileList->setToolTip(folder);
  SetEmptyListText(m_fileList, QStringLiteral("No \"*.hex\" files in this folder"));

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
    Say(QStringLiteral("Could not open the folder %1").arg(QDir::toNativeSeparators(folder)));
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
  Say(QStringLiteral("%1 is not in the list: only read-write \"*.hex\" files are offered")
          .arg(name));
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
  const midi::MidiSystems systems = m_mm.MidiSystemStatus();
  QString why = QStringLiteral("No MIDI devices");
  if (systems.answered.empty()) {
    QStringList silent;
    for (const std::string& name : systems.silent) silent << QString::fromStdString(name);
    why = silent.isEmpty()
              ? QStringLiteral("No MIDI system is running")
              : QStringLiteral("%1 does not answer").arg(silent.join(QStringLiteral(" and ")));
  }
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
  if (!outStays && !inStays) Say(QStringLiteral("The chosen Midi devices are gone; choose others"));
  else if (!outStays) Say(QStringLiteral("The chosen Midi Output Device is gone; choose another"));
  else if (!inStays) Say(QStringLiteral("The chosen Midi Input Device is gone; choose another"));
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

void CBrenlowDlg::OnSysCommand(unsigned int nID, std::intptr_t /*lParam*/) {
  if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg dlgAbout;
    dlgAbout.exec();
  }
}

bool CBrenlowDlg::PortChoiceAllowed(QListWidget* list, int& lastRow) {
  const Selection s = CurrentSelection(list);
  if (s.sel == lastRow) return false;  // the same entry again: nothing changes
  if (m_core->ConfirmAbandon()) {
    lastRow = s.sel;
    return true;
  }
  const QSignalBlocker quiet(list);
  list->clearSelection();
  if (lastRow >= 0) list->item(lastRow)->setSelected(true);
  return false;
}

void CBrenlowDlg::OnSelchangeMidiOut() {
  if (!PortChoiceAllowed(m_outList, m_outRow)) return;
  const Selection s = CurrentSelection(m_outList);
  m_core->OnSelchangeMidiOut(s.sel, s.text, s.occurrence);
  UpdateControls();
}

void CBrenlowDlg::OnSelchangeMidiIn() {
  if (!PortChoiceAllowed(m_inList, m_inRow)) return;
  const Selection s = CurrentSelection(m_inList);
  m_core->OnSelchangeMidiIn(s.sel, s.text, s.occurrence);
  UpdateControls();
}

void CBrenlowDlg::OnSelchangeFile() {
  const Selection s = CurrentSelection(m_fileList);
  m_core->OnSelchangeFile(s.sel, s.text);
  UpdateControls();
}

void CBrenlowDlg::OnUpdateFirmware() {
  m_core->OnUpdateFirmware();
  UpdateControls();
}

void CBrenlowDlg::UpdateControls() {
  m_update->setEnabled(!m_core->UpdateLocked());
  // The file being checked stays the chosen one.
  m_fileList->setEnabled(!m_core->Checking());
  m_status->setToolTip(FromCore(m_core->StatusDetail()));
  // The stall watch: woken when the unit has been silent too long.
  if (const auto deadline = m_core->StallDeadline()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - CBrenlowCore::Clock::now());
    m_stallTimer->start(static_cast<int>(std::max<std::int64_t>(0, left.count())));
  } else {
    m_stallTimer->stop();
  }
}

void CBrenlowDlg::OnStallTimer() {
  if (!m_core) return;
  m_core->CheckStall(CBrenlowCore::Clock::now());
  UpdateControls();
}

void CBrenlowDlg::reject() {
  if (m_leaving) return;
  if (!m_core->ConfirmAbandon()) return;
  CloseAndLeave();
}

void CBrenlowDlg::CloseAndLeave() {
  if (m_leaving) return;
  m_leaving = true;
  // A check under way ends early and sends nothing.
  m_core->RequestStop();
  m_core->OnCancel();
  UpdateControls();
  QDialog::reject();
}

void CBrenlowDlg::Leave() {
  // Every box or question open ends first, so that the loops they run return
  // to this dialog's own; the code that opened them sees the stop and sends
  // nothing.
  m_core->RequestStop();
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QDialog*>(w); box && box != this && box->isVisible())
      box->reject();
  CloseAndLeave();
}

bool CBrenlowDlg::event(QEvent* e) {
  const auto type = static_cast<unsigned int>(e->type());
  if (IsDeviceMessage(type)) {
    if (!m_core) return true;  // the dialog is going away
    m_core->DispatchDeviceMessage(type);
    UpdateControls();
    return true;
  }
  return QDialog::event(e);
}

void CBrenlowDlg::keyPressEvent(QKeyEvent* e) {
  const bool enter = (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
                     (e->modifiers() == Qt::NoModifier || e->modifiers() == Qt::KeypadModifier);
  if (!enter) {
    QDialog::keyPressEvent(e);  // Esc: reject()
    return;
  }
  // Enter presses the button that has the focus; anywhere else (a list) it
  // ends the dialog as OK: no close sequence here, the ports close with the
  // dialog.
  if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
    if (button->isEnabled()) button->click();
    return;
  }
  // During a transfer, Enter never ends the dialog unasked, and then only
  // through the close sequence.
  if (m_core->Transferring()) {
    if (m_core->ConfirmAbandon()) CloseAndLeave();
    return;
  }
  m_core->RequestStop();
  accept();
}

bool CBrenlowDlg::eventFilter(QObject* watched, QEvent* e) {
  // The focused button looks like the default one, since Enter presses it;
  // with the focus in a list no button does (Enter there is the OK path).
  if (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)
    if (auto* button = qobject_cast<QPushButton*>(watched))
      button->setDefault(e->type() == QEvent::FocusIn);
  return QDialog::eventFilter(watched, e);
}

void CBrenlowDlg::contextMenuEvent(QContextMenuEvent* e) { m_sysMenu->exec(e->globalPos()); }

void CBrenlowDlg::changeEvent(QEvent* e) {
  QDialog::changeEvent(e);
  if (e->type() == QEvent::FontChange) LayoutControls(this, MainDialogTemplate());
}

void CBrenlowDlg::PostMessage(unsigned int msg, std::uintptr_t, std::intptr_t) {
  QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(msg)));
}

// ---------------------------------------------------------------------------
// IDisplay

void CBrenlowDlg::SetStatusText(const std::string& text) {
  m_status->setText(FromCore(text));
  // Painted now: the texts of a long check, and "Closing MIDI Ports.." just
  // before the dialog goes, would otherwise never reach the screen.
  if (m_status->isVisible()) m_status->repaint();
}

void CBrenlowDlg::SetStatusTextPairRepeated(const std::string&, const std::string& second,
                                            std::uint64_t times) {
  if (times > 0) SetStatusText(second);
}

void CBrenlowDlg::ShowProgress() {
  if (m_bar.Empty()) {
    // An empty range shows an empty bar (the widget would animate a busy bar).
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    return;
  }
  int shift = 0;
  while ((m_bar.Upper() >> shift) > INT_MAX || (m_bar.Lower() >> shift) < INT_MIN) ++shift;
  m_progress->setRange(static_cast<int>(m_bar.Lower() >> shift),
                       static_cast<int>(m_bar.Upper() >> shift));
  m_progress->setValue(static_cast<int>(m_bar.Pos() >> shift));
}

void CBrenlowDlg::ProgressSetPos(std::int64_t pos) {
  m_bar.SetPos(pos);
  ShowProgress();
}

void CBrenlowDlg::ProgressSetRange(std::int64_t lower, std::int64_t upper) {
  m_bar.SetRange(lower, upper);
  ShowProgress();
}

void CBrenlowDlg::ProgressSetStep(int step) { m_bar.SetStep(step); }

void CBrenlowDlg::ProgressStepIt(std::uint64_t times) {
  m_bar.StepIt(times);
  ShowProgress();
}

void CBrenlowDlg::MessageBox(const std::string& text) {
  if (m_leaving) return;
  // Titled with the application's name (the executable's); exec() runs a
  // nested loop that also delivers the unit's posted messages.
  QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), FromCore(text),
                  QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

bool CBrenlowDlg::AskYesNo(const std::string& text) {
  if (m_leaving) return false;
  QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(), FromCore(text),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setTextFormat(Qt::PlainText);
  // Enter and Esc keep the transfer going: only a deliberate Yes ends it.
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  const bool yes = box.exec() == QMessageBox::Yes;
  UpdateControls();  // the transfer may have ended meanwhile
  return yes && !m_leaving;
}

void CBrenlowDlg::CheckReading(std::uint64_t read, std::uint64_t size) {
  // The window stays responsive during a long check: the bar shows how much
  // was read and events (Esc among them) are handled, a few times a second.
  if (m_sinceEvents.isValid() && m_sinceEvents.elapsed() < 30) return;
  m_sinceEvents.start();
  if (size > 0) {
    m_progress->setRange(0, 1000);
    m_progress->setValue(static_cast<int>(std::min<std::uint64_t>(1000, read / (size / 1000 + 1))));
  }
  UpdateControls();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace brenlow::gui
