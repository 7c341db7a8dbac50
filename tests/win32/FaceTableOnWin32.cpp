// The faces' conformance table (tests/support/FaceTable.h) against the
// Windows dialog, real in every part but the MIDI layer (the fake one, with
// the table's unit on it) and the check's reader (one the table can hold).
// A driver does what a user does, on the dialog's own thread, a step at a
// time from a timer once the dialog is idle: it selects a list entry as the
// list box does (the focus there, LB_SETCURSEL, then LBN_SELCHANGE to the
// dialog), clicks the button (the focus on it), types Esc and Enter into the
// control with the focus, finds the
// open message box and presses its buttons, drops as the shell drops. It
// reads back what the windows show.
//
// The table's Run() is written as a sequence of calls; it runs on a fiber of
// its own, and each step switches back to the dialog's loop until that step
// is handled. Each row's outcome goes to the file BRENLOW_FACE_TABLE:
// "rows N", then "ok I NAME (MS ms)" or "FAIL I NAME (MS ms)" with what
// differed.
#include "fake/FakeMidiServices.h"
#include "support/FaceTable.h"
#include "support/HeldScanRunner.h"
#include "win32/FaceRecorder.h"
#include "win32/ShellDrop.h"

#include <windows.h>

#include <dbt.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace brenlow;
using namespace brenlow::dialog;
namespace ft = brenlow::test::face_table;
namespace tw = brenlow::test::win32;

std::vector<std::string> ListTexts(HWND list) {
  std::vector<std::string> out;
  const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  for (int row = 0; row < count; ++row) {
    std::wstring text(static_cast<std::size_t>(SendMessageW(list, LB_GETTEXTLEN, row, 0)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        SendMessageW(list, LB_GETTEXT, row, reinterpret_cast<LPARAM>(text.data()))));
    out.push_back(brenlow::platform::win32::Narrow(text.c_str()));
  }
  return out;
}

// A key as the keyboard gives it to the control with the focus (the
// dialog's loop hands it to the dialog manager); with the focus nowhere, the
// system gives it to the active window as a system key, which no dialog
// takes.
void PostKey(UINT vk) {
  if (HWND to = GetFocus()) {
    PostMessageW(to, WM_KEYDOWN, vk, 1);
    PostMessageW(to, WM_KEYUP, vk, 0xC0000001);
  } else if (HWND active = GetActiveWindow()) {
    PostMessageW(active, WM_SYSKEYDOWN, vk, 1);
    PostMessageW(active, WM_SYSKEYUP, vk, 0xC0000001);
  }
}

// Where a click puts the focus.
void FocusOn(HWND dialog, HWND control) {
  SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
}

class Win32Driver : public ft::IFaceDriver {
 public:
  Win32Driver(const ft::Scenario& s, void* mainFiber)
      : m_scenario(s), m_mainFiber(mainFiber), m_unit(m_mm, s.unit) {
    m_mm.outDevices = {{"Zed Synth"}, {ft::kUnit}};
    m_mm.inDevices = {{"Keyboard"}, {ft::kUnit}};
    m_dlg = std::make_unique<tw::RecordingDlg>(m_mm, m_log, &m_scans);
  }

  // Runs the row; its differences ("" for none).
  std::string RunRow(HINSTANCE instance) {
    m_fiber = CreateFiber(256 * 1024, &Win32Driver::FiberMain, this);
    s_driver = this;
    const UINT_PTR timer = SetTimer(nullptr, 0, 15, &Win32Driver::OnTimer);
    const INT_PTR result = m_dlg->Run(instance);
    KillTimer(nullptr, timer);
    s_driver = nullptr;
    m_end = m_finishing ? DialogEnd::Running
                        : (result == IDOK ? DialogEnd::Ok : DialogEnd::Cancel);
    // The step that ended the dialog is over; the rest of Run reads back.
    m_closed = true;
    while (!m_done) SwitchToFiber(m_fiber);
    DeleteFiber(m_fiber);
    return m_diff;
  }

  // IFaceDriver: on the fiber.
  void Do(const ft::Step& step) override {
    m_step = step;
    m_state = State::Pending;
    while (m_state != State::Idle && !m_closed) SwitchToFiber(m_mainFiber);
  }
  std::vector<std::string> Shown() override { return m_log.Lines(); }
  // The status line; once the dialog is gone, what it last showed.
  std::string Status() override {
    if (!m_closed) return tw::TextOf(GetDlgItem(Dialog(), IDC_STATUS));
    return m_log.Statuses() > m_statusesSeen ? m_log.LastStatus() : m_statusSeen;
  }
  std::vector<std::string> FileRows() override { return m_closed ? m_files : Files(); }
  std::vector<bool> FileOffered() override { return m_closed ? m_offered : Offered(); }
  DialogEnd Ended() override { return m_closed ? m_end : DialogEnd::Running; }
  bool BoxOpen() override { return !m_closed && tw::OpenMessageBox() != nullptr; }
  std::string Wire() override { return m_unit.Wire(); }

 private:
  enum class State { Idle, Pending, Handling };

  static void CALLBACK FiberMain(void* self) {
    auto* d = static_cast<Win32Driver*>(self);
    d->m_diff = ft::Run(d->m_scenario, *d);
    d->m_finishing = !d->m_closed;
    d->m_done = true;
    for (;;) SwitchToFiber(d->m_mainFiber);
  }

  HWND Dialog() const { return m_dlg->Window(); }
  HWND List(DialogList l) const { return GetDlgItem(Dialog(), brenlow::win32::ListBoxes::IdOf(l)); }
  std::vector<std::string> Files() const { return ListTexts(List(DialogList::File)); }
  std::vector<bool> Offered() const {
    std::vector<bool> out;
    HWND list = List(DialogList::File);
    for (std::size_t i = 0; i < Files().size(); ++i)
      out.push_back(brenlow::win32::ListBoxes::Offered(list, static_cast<int>(i)));
    return out;
  }

  // Nothing posted to this thread waits (the unit's answers, the check's
  // outcome, keys, a drop).
  static bool QueueEmpty() {
    return HIWORD(GetQueueStatus(QS_POSTMESSAGE | QS_SENDMESSAGE | QS_INPUT)) == 0;
  }

  static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD) {
    if (s_driver) s_driver->Tick();
  }

  // From the timer, in whichever loop runs now (the dialog's or a box's).
  void Tick() {
    if (!Dialog() || !IsWindowVisible(Dialog())) return;
    if (m_done) {
      // The row is over with the dialog still open: it goes, its boxes first.
      if (HWND box = tw::OpenMessageBox()) PostMessageW(box, WM_COMMAND, IDNO, 0);
      else EndDialog(Dialog(), IDCANCEL);
      return;
    }
    // A box with OK is read (by the recorder as it opened) and dismissed.
    if (HWND box = tw::OpenMessageBox(); box && !GetDlgItem(box, IDYES)) {
      SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
      return;
    }
    if (!QueueEmpty()) return;
    // Files and the state as they are now, for a row that ends the dialog.
    m_files = Files();
    m_offered = Offered();
    m_statusSeen = tw::TextOf(GetDlgItem(Dialog(), IDC_STATUS));
    m_statusesSeen = m_log.Statuses();
    switch (m_state) {
      case State::Idle:
        if (!m_started) {  // the dialog is up: the row begins
          m_started = true;
          SwitchToFiber(m_fiber);
        }
        return;
      case State::Handling:
        m_state = State::Idle;  // handled, with all it queued
        SwitchToFiber(m_fiber);
        return;
      case State::Pending:
        // Set before the action: a box the action opens runs its own loop,
        // in which later ticks find the step handled.
        m_state = State::Handling;
        Perform(m_step);
        return;
    }
  }

  void Perform(const ft::Step& step) {
    using K = ft::Step::Kind;
    HWND dlg = Dialog();
    if (ft::DoWorldStep(step, m_unit, m_scans)) return;
    switch (step.kind) {
      case K::Pick: {
        HWND list = List(step.list);
        const std::vector<std::string> rows = ListTexts(list);
        int row = -1;
        for (std::size_t i = 0; i < rows.size(); ++i)
          if (rows[i] == step.text) row = static_cast<int>(i);
        if (IsWindowEnabled(list)) FocusOn(dlg, list);
        SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(row), 0);
        SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), LBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(list));
        break;
      }
      case K::Press: {
        HWND button = GetDlgItem(dlg, IDC_UPDATE_FIRMWARE);
        if (IsWindowEnabled(button)) FocusOn(dlg, button);
        SendMessageW(button, BM_CLICK, 0, 0);
        break;
      }
      case K::Escape: PostKey(VK_ESCAPE); break;
      case K::EnterInList: {
        // Into the list named; a greyed list takes no focus, and a user then
        // tabs to one that does (the output list).
        HWND list = List(step.list);
        if (!IsWindowEnabled(list)) list = List(DialogList::Out);
        FocusOn(dlg, list);
        PostKey(VK_RETURN);
        break;
      }
      case K::Answer:
        if (HWND box = tw::OpenMessageBox())
          SendMessageW(GetDlgItem(box, step.yes ? IDYES : IDNO), BM_CLICK, 0, 0);
        else
          m_log.Status("(no box to answer)");
        break;
      case K::Drop: {
        const std::filesystem::path full = std::filesystem::absolute(step.text);
        tw::PostDrop(dlg, full.wstring());
        break;
      }
      case K::UnitBack:  // the unit is back (DoWorldStep): the lists read again
        SendMessageW(dlg, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
        break;
      case K::Settle:
        // Everything queued is handled before any step; then the lists read again.
        SendMessageW(dlg, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
        break;
      default: break;  // the world's steps: DoWorldStep
    }
  }

  static inline Win32Driver* s_driver = nullptr;
  const ft::Scenario& m_scenario;
  void* m_mainFiber;
  void* m_fiber = nullptr;
  test::FakeMidiServices m_mm;
  ft::TableUnit m_unit;
  test::HeldScanRunner m_scans;
  tw::FaceRecorder m_log;
  std::unique_ptr<tw::RecordingDlg> m_dlg;
  ft::Step m_step{ft::Step::Kind::Settle, DialogList::File, {}, false};
  State m_state = State::Idle;
  bool m_started = false, m_closed = false, m_done = false, m_finishing = false;
  DialogEnd m_end = DialogEnd::Running;
  std::vector<std::string> m_files;
  std::vector<bool> m_offered;
  std::string m_statusSeen;
  std::size_t m_statusesSeen = 0;
  std::string m_diff;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const wchar_t* out = _wgetenv(L"BRENLOW_FACE_TABLE");
  std::FILE* report = out ? _wfopen(out, L"wb") : nullptr;
  if (!report) return 2;
  void* mainFiber = ConvertThreadToFiber(nullptr);
  const std::vector<ft::Scenario> table = ft::Scenarios();
  std::fprintf(report, "rows %zu\n", table.size());
  std::fflush(report);
  const std::filesystem::path home = std::filesystem::current_path();
  int failed = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Each row in a folder of its own, with the table's files.
    const std::filesystem::path dir = home / ("row" + std::to_string(i));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    ft::WriteFiles();
    std::string diff;
    const DWORD t0 = GetTickCount();
    {
      Win32Driver driver(table[i], mainFiber);
      diff = driver.RunRow(instance);
    }
    const DWORD took = GetTickCount() - t0;
    std::filesystem::current_path(home);
    if (!diff.empty()) ++failed;
    std::fprintf(report, "%s %zu %s (%lu ms)\n%s", diff.empty() ? "ok" : "FAIL", i, table[i].name,
                 static_cast<unsigned long>(took), diff.c_str());
    std::fflush(report);
  }
  std::fclose(report);
  CoUninitialize();
  return failed == 0 ? 0 : 1;
}
