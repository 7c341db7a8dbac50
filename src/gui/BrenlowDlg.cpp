#include "gui/BrenlowDlg.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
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
#include "gui/DialogLists.h"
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
      ->setText(QString::fromStdString(
          dialog::AboutVersionText(BRENLOW_VERSION_MAJOR, BRENLOW_VERSION_MINOR)));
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
  for (const dialog::LabelTie& tie : dialog::kMainLabelTies)
    TieLabel(tie.label,
             tie.list == IDC_MIDI_OUT_LIST  ? m_outList
             : tie.list == IDC_MIDI_IN_LIST ? m_inList
                                            : m_fileList,
             QLatin1Char(tie.mnemonic));
  LayoutControls(this, tmpl);
  FitToScreen();

  m_core = std::make_unique<CBrenlowCore>(mm, *this);
  m_choice = std::make_unique<DeviceChoice>(*m_core);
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

  // Shift+F10 opens the context menu as the Menu key does (keyboards without
  // one), by the control that has the focus.
  auto* menuKey = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), this);
  connect(menuKey, &QShortcut::activated, this, [this] {
    QWidget* at = focusWidget() ? focusWidget() : this;
    m_sysMenu->exec(at->mapToGlobal(at->rect().center()));
  });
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
  m_choice.reset();
  m_core.reset();
  if (GetMainWindow() == this) SetMainWindow(nullptr);
}

void CBrenlowDlg::OnInitDialog() {
  m_choice->Relist();
  SyncDeviceList(m_outList, DeviceChoice::Out);
  SyncDeviceList(m_inList, DeviceChoice::In);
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

void CBrenlowDlg::OnSysCommand(unsigned int nID, std::intptr_t /*lParam*/) {
  if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg dlgAbout;
    dlgAbout.exec();
  }
}

void CBrenlowDlg::OnSelchangeMidiOut() { OnPortPicked(m_outList, DeviceChoice::Out); }

void CBrenlowDlg::OnSelchangeMidiIn() { OnPortPicked(m_inList, DeviceChoice::In); }

void CBrenlowDlg::OnPortPicked(QListWidget* list, DeviceChoice::Side side) {
  const QList<QListWidgetItem*> items = list->selectedItems();
  std::optional<DeviceKey> picked;
  if (!items.isEmpty()) picked = KeyOf(items.first());
  m_choice->Pick(side, picked);
  // The list shows what was chosen in the end (the earlier choice when the
  // user kept a transfer going); the other list may have been re-read while
  // a question was open.
  SyncDeviceList(m_outList, DeviceChoice::Out);
  SyncDeviceList(m_inList, DeviceChoice::In);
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
  m_update->setEnabled(m_core->UpdateEnabled());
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

namespace {
// A device message as a Qt event, with its first parameter (the input
// port's tag).
class DeviceEvent : public QEvent {
 public:
  DeviceEvent(unsigned int msg, std::uintptr_t wParam)
      : QEvent(static_cast<QEvent::Type>(msg)), wParam(wParam) {}
  const std::uintptr_t wParam;
};
}  // namespace

bool CBrenlowDlg::event(QEvent* e) {
  const auto type = static_cast<unsigned int>(e->type());
  if (IsDeviceMessage(type)) {
    if (!m_core) return true;  // the dialog is going away
    m_core->DispatchDeviceMessage(type, static_cast<DeviceEvent*>(e)->wParam);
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
  // From the start request on, Enter never ends the dialog unasked, and then
  // only through the close sequence.
  if (m_core->TransferUnderWay()) {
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

void CBrenlowDlg::PostWindowMessage(unsigned int msg, std::uintptr_t wParam, std::intptr_t) {
  QCoreApplication::postEvent(this, new DeviceEvent(msg, wParam));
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

void CBrenlowDlg::ShowMessageBox(const std::string& text) {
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
  m_question = &box;
  const bool yes = box.exec() == QMessageBox::Yes;
  m_question = nullptr;
  UpdateControls();  // the transfer may have ended meanwhile
  return yes && !m_leaving;
}

void CBrenlowDlg::WithdrawQuestion() {
  if (m_question) m_question->reject();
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
