#include "core/DialogModel.h"

#include <algorithm>
#include <utility>

#include "core/DialogTexts.h"
#include "core/Protocol.h"

namespace brenlow {

namespace {
bool UnderWay(TransferPhase p) { return p == TransferPhase::Requested || p == TransferPhase::Sending; }
}  // namespace

DialogModel::DialogModel(midi::IMidiServices& mm, IScanRunner& scans, IDialogView& view)
    : m_mm(mm), m_scans(scans), m_view(view), m_core(mm, *this), m_choice(m_core) {
  m_status = "Select Interface";
}

DialogModel::~DialogModel() {
  if (m_check) m_scans.Cancel();
  m_core.RequestStop();
}

// ---------------------------------------------------------------------------
// What the core shows

void DialogModel::SetStatusText(const std::string& text) {
  m_status = text;
  m_view.StatusShown(text);
}

void DialogModel::ShowMessageBox(const std::string& text) {
  if (m_end != DialogEnd::Running) return;
  PushBox({{0, DialogBox::Kind::Ok, text}});
}

void DialogModel::PushBox(PendingBox box) {
  box.box.id = ++m_nextBoxId;
  m_boxes.push_back(std::move(box));
  m_view.BoxAsked(m_boxes.back().box);
}

void DialogModel::Say(const std::string& text) { m_core.Say(text); }

// ---------------------------------------------------------------------------
// Lists

void DialogModel::Open() {
  m_choice.Relist();
  m_files.Refill();
  Rebuild();
}

void DialogModel::Rebuild() {
  for (const DeviceChoice::Side side : {DeviceChoice::Out, DeviceChoice::In}) {
    std::vector<DialogRow>& rows = m_rows[side];
    rows.clear();
    for (const DeviceKey& key : m_choice.Rows(side)) {
      const std::string text = EntryText(key);
      rows.push_back({text, text, true});
    }
  }
  RebuildFiles();
}

void DialogModel::RebuildFiles() {
  std::vector<DialogRow>& rows = m_rows[Index(DialogList::File)];
  rows.clear();
  for (const DialogFiles::Row& row : m_files.Rows())
    rows.push_back({DialogFiles::Text(row), m_files.Tooltip(row),
                    row.access == FolderFile::Access::ReadWrite});
}

int DialogModel::SelectedRow(DialogList list) const {
  if (list == DialogList::Out) return m_choice.SelectedRow(DeviceChoice::Out);
  if (list == DialogList::In) return m_choice.SelectedRow(DeviceChoice::In);
  const std::string& chosen = m_core.m_strFile;
  if (chosen.empty()) return -1;
  const std::vector<DialogFiles::Row>& rows = m_files.Rows();
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].name == chosen) return static_cast<int>(i);
  return -1;
}

std::string DialogModel::EmptyText(DialogList list) const {
  if (list == DialogList::File) return dialog::kNoHexFiles;
  return dialog::WhyListsAreEmpty(m_mm.MidiSystemStatus());
}

bool DialogModel::UpdateEnabled() const {
  // During the check the button stays enabled, so the focus stays on it (a
  // disabled button would pass it to Cancel, where a second Enter would
  // leave); a press then is ignored.
  return m_end == DialogEnd::Running && m_core.UpdateEnabled();
}

bool DialogModel::ListEnabled(DialogList list) const {
  if (m_end != DialogEnd::Running || m_check) return false;
  // From the start request on, the file the unit was asked to take stays
  // the chosen one, as the list shows it: the file list and the folder wait
  // (the ports can be changed, after a question).
  if (list == DialogList::File) return !m_core.TransferUnderWay();
  return true;
}

bool DialogModel::CanChangeFolder() const {
  return Taking() && !m_check && !m_core.TransferUnderWay();
}

void DialogModel::DevicesMayHaveChanged() {
  // Listing talks to the MIDI systems on the owning thread: while the file is
  // sent the unit's requests would wait behind it, and during a check the
  // lists stay as they are.
  if (m_end != DialogEnd::Running || m_check || m_core.UpdateLocked()) return;
  m_choice.Relist();
  Rebuild();
  Follow();
}

void DialogModel::Pick(DialogList list, int row) {
  if (!Taking() || m_check) return;
  if (list == DialogList::File) PickFile(row);
  else PickDevice(list == DialogList::Out ? DeviceChoice::Out : DeviceChoice::In, row);
  Follow();
}

void DialogModel::PickDevice(DeviceChoice::Side side, int row) {
  const std::vector<DeviceKey>& rows = m_choice.Rows(side);
  std::optional<DeviceKey> key;
  if (row >= 0 && static_cast<std::size_t>(row) < rows.size())
    key = rows[static_cast<std::size_t>(row)];
  if (key == m_choice.Chosen(side)) return;  // the same device again: nothing changes
  // Another port mid-transfer ends the transfer: asked first.
  if (m_core.TransferUnderWay()) {
    Ask(Asks::Pick, side, key);
    return;
  }
  m_choice.Pick(side, key);
}

void DialogModel::PickFile(int row) {
  if (!ListEnabled(DialogList::File)) return;
  const std::vector<DialogFiles::Row>& rows = m_files.Rows();
  if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) {
    m_core.OnSelchangeFile(-1, {});
    return;
  }
  const DialogFiles::Row& r = rows[static_cast<std::size_t>(row)];
  if (r.access != FolderFile::Access::ReadWrite) return;  // shown greyed: not a choice
  m_core.OnSelchangeFile(row, r.name);
}

// ---------------------------------------------------------------------------
// Where the dialog works

bool DialogModel::WorkIn(const std::string& folder, const std::string& file) {
  if (!CanChangeFolder()) return false;
  if (!EnterFolder(folder)) {
    Say(dialog::CouldNotOpenFolder(folder));
    return true;
  }
  m_files.Refill();
  // Another folder: the choice of the one before is gone.
  m_core.OnSelchangeFile(-1, {});
  RebuildFiles();
  if (!file.empty()) ChooseFile(file);
  return true;
}

bool DialogModel::WorkAt(const std::string& path) {
  if (!CanChangeFolder()) return false;
  WorkPlace place;
  if (!ResolveWorkPlace(path, &place)) {
    Say(dialog::NamesNothing(path));
    return true;
  }
  return WorkIn(place.folder, place.file);
}

void DialogModel::ChooseFile(const std::string& name) {
  const int row = m_files.Find(name);
  if (row < 0) {
    Say(dialog::NotInFileList(name));
    return;
  }
  const DialogFiles::Row& r = m_files.Rows()[static_cast<std::size_t>(row)];
  if (r.access != FolderFile::Access::ReadWrite) {
    Say(name + " " + DialogFiles::WhyNot(r) + ": only read-write \"*.hex\" files are offered");
    return;
  }
  m_core.OnSelchangeFile(row, r.name);
}

// ---------------------------------------------------------------------------
// Update and the check

void DialogModel::PressUpdate() {
  // A second press while the check runs is ignored, and so is one while the
  // file is sent (a start request would reach a unit that waits for a
  // character). Before the unit confirmed, a press checks again and repeats
  // the start request: the natural retry when the unit was not yet in its
  // loader mode.
  if (!Taking() || m_check || !m_core.UpdateEnabled()) return;
  if (!m_core.CheckSelections()) return;
  Check check;
  check.serial = ++m_nextCheck;
  check.transferSerial = m_core.TransferSerial();
  check.endings = m_core.Endings();
  check.phase = m_core.Phase();
  m_check = check;
  m_reading = 0.0;
  m_core.BeginSelectedCheck();
  m_scans.Start({check.serial, m_core.m_strFile, CBrenlowCore::KeepFor(CBrenlowCore::CheckFor::Transfer)});
}

void DialogModel::EndCheck() {
  if (!m_check) return;
  m_scans.Cancel();
  m_check.reset();
  m_reading.reset();
}

void DialogModel::CheckFinished(unsigned serial) {
  if (!m_check || m_check->serial != serial) return;
  std::optional<ScanOutcome> outcome = m_scans.Take(serial);
  if (!outcome) return;
  m_reading.reset();
  const int result = m_core.FinishCheck(outcome->read, outcome->scan, outcome->reason,
                                        CBrenlowCore::CheckFor::Transfer);
  const bool passed = m_core.CheckDone(result);
  if (!passed) {
    m_check.reset();
    return;
  }
  // Asked whether to stop the transfer meanwhile: the start request waits
  // for the answer.
  const Check done = *m_check;
  m_check.reset();
  for (const PendingBox& b : m_boxes)
    if (b.asks == Asks::Leave) {
      m_startWaits = done;
      return;
    }
  Proceed();
}

void DialogModel::StartWaiting() {
  if (!m_startWaits) return;
  m_startWaits.reset();
  Proceed();
}

void DialogModel::Proceed() {
  if (!m_core.CheckedFileHoldsData()) {
    PushBox({{0, DialogBox::Kind::YesNo, texts::kSendEmptyQuestion}, Asks::SendEmpty});
    return;
  }
  m_core.StartDownload();
}

// ---------------------------------------------------------------------------
// Questions and leaving

std::string DialogModel::QuestionText() const {
  return m_core.Transferring() ? texts::kAbandonQuestion : texts::kAbandonRequestQuestion;
}

void DialogModel::Ask(Asks asks, DeviceChoice::Side side, std::optional<DeviceKey> key) {
  PendingBox box{{0, DialogBox::Kind::YesNo, QuestionText()}, asks, side, std::move(key)};
  PushBox(std::move(box));
}

void DialogModel::Follow() {
  const TransferPhase phase = m_core.Phase();
  const unsigned serial = m_core.TransferSerial();
  // A check beside a transfer that moved on: the unit confirmed (its
  // transfer is under way with the bytes it asked for) or the transfer
  // ended (its outcome is the news). The repeated press is over unseen.
  const auto movedOn = [&](const Check& c) {
    return m_core.Endings() != c.endings ||
           (c.phase == TransferPhase::Requested && phase != TransferPhase::Requested);
  };
  if (m_check && movedOn(*m_check)) EndCheck();
  if (m_startWaits && movedOn(*m_startWaits)) m_startWaits.reset();
  if (phase != m_lastPhase || serial != m_lastSerial) {
    const bool ended = !UnderWay(phase) || serial != m_lastSerial;
    for (auto it = m_boxes.begin(); it != m_boxes.end();) {
      if (it->asks == Asks::Nothing) {
        ++it;
        continue;
      }
      if (it->asks == Asks::SendEmpty) {
        // A repeated press's file: the transfer it would restart moved on.
        it = m_boxes.erase(it);
        continue;
      }
      if (ended && UnderWay(m_lastPhase)) {
        // What it asked about is over: the question goes, unanswered, and
        // what the user had set out to do is not done (they may do it again).
        it = m_boxes.erase(it);
        continue;
      }
      // Still under way, in another phase: the question says what is true now.
      if (it->box.text != QuestionText()) {
        it->box.text = QuestionText();
        it->box.id = ++m_nextBoxId;
        m_view.BoxAsked(it->box);
      }
      ++it;
    }
  }
  m_lastPhase = phase;
  m_lastSerial = serial;
}

void DialogModel::Leave(DialogEnd how) {
  if (m_end != DialogEnd::Running) return;
  EndCheck();
  m_startWaits.reset();
  // A check under way ends early and nothing is sent from now on.
  m_core.RequestStop();
  if (how == DialogEnd::Cancel) m_core.OnCancel();
  m_boxes.clear();
  m_end = how;
}

void DialogModel::Escape() {
  if (!Taking()) return;
  if (LeavingAsks()) {
    Ask(Asks::Leave);
    return;
  }
  Leave(DialogEnd::Cancel);
}

void DialogModel::EnterInList() {
  if (!Taking()) return;
  // From the start request on, Enter never ends the dialog unasked, and then
  // only through the close sequence.
  if (LeavingAsks()) {
    Ask(Asks::Leave);
    return;
  }
  Leave(DialogEnd::Ok);
}

void DialogModel::Terminate() { Leave(DialogEnd::Cancel); }

void DialogModel::AnswerBox(unsigned id, bool yes) {
  if (m_end != DialogEnd::Running || m_boxes.empty() || m_boxes.front().box.id != id) return;
  const PendingBox box = std::move(m_boxes.front());
  m_boxes.pop_front();
  // Only a transfer still under way can be given up: a question about one
  // that ended was withdrawn with it.
  const bool giveUp = yes && m_core.TransferUnderWay();
  switch (box.asks) {
    case Asks::Nothing: break;
    case Asks::Leave:
      if (giveUp) {
        Leave(DialogEnd::Cancel);
        return;
      }
      break;
    case Asks::Pick:
      if (giveUp) m_choice.Pick(box.side, box.key);
      break;
    case Asks::SendEmpty:
      if (yes) m_core.StartDownload();
      break;
  }
  Follow();
  // No longer asked whether to stop: a check that passed meanwhile goes on.
  if (std::none_of(m_boxes.begin(), m_boxes.end(),
                   [](const PendingBox& b) { return b.asks == Asks::Leave; }))
    StartWaiting();
  Follow();
}

// ---------------------------------------------------------------------------
// Messages and time

bool DialogModel::OnWindowMessage(unsigned int msg, std::uintptr_t wParam) {
  if (msg == WM_CHECK_FINISHED) {
    if (m_end == DialogEnd::Running) CheckFinished(static_cast<unsigned>(wParam));
    Follow();
    return true;
  }
  if (msg == WM_CHECK_READING) {
    if (m_check && m_reading) m_reading = std::min<double>(1.0, static_cast<double>(wParam) / 1000.0);
    return true;
  }
  if (!IsDeviceMessage(msg)) return false;
  if (m_end != DialogEnd::Running) return true;  // the dialog is going away
  m_core.DispatchDeviceMessage(msg, wParam);
  Follow();
  return true;
}

void DialogModel::Tick(Clock::time_point now) {
  // The check has the status line: the warning of a silent unit waits for it.
  if (m_end != DialogEnd::Running || m_check) return;
  m_core.CheckStall(now);
}

std::optional<std::chrono::milliseconds> DialogModel::NextWake(Clock::time_point now) const {
  if (m_end != DialogEnd::Running || m_check) return std::nullopt;
  const auto deadline = m_core.StallDeadline();
  if (!deadline) return std::nullopt;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
  return std::max(left, std::chrono::milliseconds(1));
}

double DialogModel::BarFraction() const { return m_reading ? *m_reading : m_bar.Fraction(); }

}  // namespace brenlow
