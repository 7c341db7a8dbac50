#include "gui/BrenlowDlg.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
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
#include <QTimer>

#include <chrono>
#include <cmath>

#include "core/DialogTexts.h"
#include "core/Protocol.h"
#include "core/Version.h"
#include "gui/DialogTemplate.h"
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

// The bar's steps: the model gives a fraction, the widget holds ints.
constexpr int kBarSteps = 10000;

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

// A message posted to the dialog (a device message, the check's) as a Qt
// event, with its first parameter.
class PostedMessage : public QEvent {
 public:
  PostedMessage(unsigned int msg, std::uintptr_t wParam)
      : QEvent(static_cast<QEvent::Type>(msg)), wParam(wParam) {}
  const std::uintptr_t wParam;
};

bool IsPostedMessage(unsigned int type) {
  return IsDeviceMessage(type) || type == WM_CHECK_FINISHED || type == WM_CHECK_READING;
}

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

CBrenlowDlg::CBrenlowDlg(midi::IMidiServices& mm, IScanRunner* scans, QWidget* parent)
    : QDialog(parent, kMainDialogFlags) {
  const DialogTemplate& tmpl = MainDialogTemplate();
  setWindowTitle(QString::fromLatin1(tmpl.caption));
  CreateControls(this, tmpl);
  m_cancel = Control<QPushButton>(this, "IDCANCEL");
  m_update = Control<QPushButton>(this, "IDC_UPDATE_FIRMWARE");
  m_status = Control<QLabel>(this, "IDC_STATUS");
  m_progress = Control<QProgressBar>(this, "IDC_PROGRESS");
  m_progress->setRange(0, kBarSteps);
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

  if (!scans) {
    m_ownScans = std::make_unique<ThreadScanRunner>(*this);
    scans = m_ownScans.get();
  }
  m_model = std::make_unique<DialogModel>(mm, *scans, *this);

  m_stallTimer = new QTimer(this);
  m_stallTimer->setSingleShot(true);
  connect(m_stallTimer, &QTimer::timeout, this, &CBrenlowDlg::OnStallTimer);

  for (const DialogList list : {DialogList::Out, DialogList::In, DialogList::File}) {
    // The model orders the rows.
    ListOf(list)->setSortingEnabled(false);
    connect(ListOf(list), &QListWidget::itemSelectionChanged, this,
            [this, list] { OnPicked(list); });
  }
  connect(m_update, &QPushButton::clicked, this, [this] {
    m_model->PressUpdate();
    Draw();
  });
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

  BuildMenu();
  // A minimised window is drawn from this icon by the window manager.
  setWindowIcon(AppIcon());
  m_model->Open();
  Draw();
  // The template's first tab stop.
  m_cancel->setFocus(Qt::OtherFocusReason);

  m_deviceTimer = new QTimer(this);
  connect(m_deviceTimer, &QTimer::timeout, this, &CBrenlowDlg::RefreshDeviceLists);
  SetDeviceRefreshInterval(dialog::kDeviceRefreshMs);
}

CBrenlowDlg::~CBrenlowDlg() {
  CloseShownBox();
  m_model.reset();
  m_ownScans.reset();
  if (GetMainWindow() == this) SetMainWindow(nullptr);
}

void CBrenlowDlg::BuildMenu() {
  // The window manager owns the window menu here, so the About item goes into
  // the dialog's own context menu, after a separator as in a window menu; the
  // folder's choice comes before them.
  m_sysMenu = new QMenu(this);
  m_chooseFolder = m_sysMenu->addAction(QStringLiteral("Choose Folder…"));
  connect(m_chooseFolder, &QAction::triggered, this, &CBrenlowDlg::ChooseFolder);
  const QString about = QString::fromLatin1(kAboutBoxItem);
  if (!about.isEmpty()) {
    m_sysMenu->addSeparator();
    QAction* action = m_sysMenu->addAction(about);
    action->setData(IDM_ABOUTBOX);
  }
  connect(m_sysMenu, &QMenu::triggered, this,
          [this](QAction* action) { OnSysCommand(action->data().toUInt(), 0); });
}

void CBrenlowDlg::OnSysCommand(unsigned int nID, std::intptr_t /*lParam*/) {
  if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg dlgAbout;
    dlgAbout.exec();
  }
}

// ---------------------------------------------------------------------------
// Inputs

void CBrenlowDlg::reject() {
  if (!m_model) return;
  m_model->Escape();
  Draw();
}

void CBrenlowDlg::Leave() {
  // The loops of the boxes the face runs itself (the About box, the folder
  // chooser) end first, so that they return to this dialog's own.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QDialog*>(w); box && box != this && box->isVisible() && box != m_box)
      box->reject();
  m_model->Terminate();
  Draw();
}

void CBrenlowDlg::OnStallTimer() {
  m_model->Tick(CBrenlowCore::Clock::now());
  Draw();
}

bool CBrenlowDlg::event(QEvent* e) {
  const auto type = static_cast<unsigned int>(e->type());
  if (IsPostedMessage(type)) {
    if (!m_model) return true;  // the dialog is going away
    m_model->OnWindowMessage(type, static_cast<PostedMessage*>(e)->wParam);
    Draw();
    return true;
  }
  return QDialog::event(e);
}

void CBrenlowDlg::PostWindowMessage(unsigned int msg, std::uintptr_t wParam, std::intptr_t) {
  QCoreApplication::postEvent(this, new PostedMessage(msg, wParam));
}

void CBrenlowDlg::keyPressEvent(QKeyEvent* e) {
  const bool enter = (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
                     (e->modifiers() == Qt::NoModifier || e->modifiers() == Qt::KeypadModifier);
  if (!enter) {
    QDialog::keyPressEvent(e);  // Esc: reject()
    return;
  }
  // Enter presses the button that has the focus; in a list it is the
  // model's Enter in a list.
  if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
    if (button->isEnabled()) button->click();
    return;
  }
  m_model->EnterInList();
  Draw();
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

void CBrenlowDlg::OnBoxAnswered(QMessageBox* box, unsigned id) {
  const bool yes = box->clickedButton() && box->clickedButton() == box->button(QMessageBox::Yes);
  if (box == m_box) m_box = nullptr;
  box->deleteLater();
  m_model->AnswerBox(id, yes);
  Draw();
}

// ---------------------------------------------------------------------------
// Drawing

void CBrenlowDlg::StatusShown(const std::string& text) {
  m_status->setText(FromCore(text));
  // Painted now: the texts of a long check, and "Closing MIDI Ports.." just
  // before the dialog goes, would otherwise never reach the screen.
  if (m_status->isVisible()) m_status->repaint();
}

void CBrenlowDlg::Draw() {
  if (!m_model || m_ended) return;
  const DialogModel& m = *m_model;
  for (const DialogList list : {DialogList::Out, DialogList::In, DialogList::File}) DrawList(list);
  m_fileList->setToolTip(QString::fromStdString(m.Folder()));
  m_update->setEnabled(m.UpdateEnabled());
  m_chooseFolder->setEnabled(m.CanChangeFolder());
  m_status->setText(FromCore(m.Status()));
  m_status->setToolTip(FromCore(m.StatusDetail()));
  m_progress->setValue(static_cast<int>(std::lround(m.BarFraction() * kBarSteps)));
  // The stall watch: woken when the unit has been silent too long.
  if (const auto wake = m.NextWake(CBrenlowCore::Clock::now()))
    m_stallTimer->start(static_cast<int>(wake->count()));
  else
    m_stallTimer->stop();
  DrawBox();
  switch (m.Ended()) {
    case DialogEnd::Running: break;
    case DialogEnd::Ok:
      m_ended = true;
      m_stallTimer->stop();
      accept();
      break;
    case DialogEnd::Cancel:
      m_ended = true;
      m_stallTimer->stop();
      QDialog::reject();
      break;
  }
}

void CBrenlowDlg::DrawBox() {
  const DialogBox* want = m_model->Box();
  if (m_box && (!want || want->id != m_boxId)) CloseShownBox();
  if (!want || m_box) return;
  const bool question = want->kind == DialogBox::Kind::YesNo;
  // Titled with the application's name (the executable's).
  auto* box = new QMessageBox(question ? QMessageBox::Question : QMessageBox::Warning,
                              QCoreApplication::applicationName(), FromCore(want->text),
                              question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, this);
  box->setTextFormat(Qt::PlainText);
  if (question) {
    // Enter and Esc keep the transfer going: only a deliberate Yes ends it.
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
  }
  m_box = box;
  m_boxId = want->id;
  const unsigned id = want->id;
  connect(box, &QDialog::finished, this, [this, box, id] { OnBoxAnswered(box, id); });
  // Over the dialog, with no loop of its own: the answer comes as finished().
  box->open();
}

void CBrenlowDlg::CloseShownBox() {
  if (!m_box) return;
  QMessageBox* box = m_box;
  m_box = nullptr;
  // No longer asked: it goes without an answer.
  box->disconnect(this);
  box->hide();
  box->deleteLater();
}

}  // namespace brenlow::gui
