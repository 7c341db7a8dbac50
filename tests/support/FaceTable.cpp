#include "support/FaceTable.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/BrenlowCore.h"
#include "support/HeldScanRunner.h"

namespace brenlow::test::face_table {

namespace {

using K = Step::Kind;

Step Pick(DialogList list, const std::string& text) { return {K::Pick, list, text}; }
Step Do(K kind) { return {kind}; }
Step Answer(bool yes) { return {K::Answer, DialogList::File, {}, yes}; }
Step EnterIn(DialogList list) { return {K::EnterInList, list}; }
Step Drop(const std::string& path) { return {K::Drop, DialogList::File, path}; }

std::string St(const std::string& text) { return "status: " + text; }
std::string Bx(const std::string& text) { return "box: " + text; }
std::string Qn(const std::string& text) { return "question: " + text; }

const std::string kDone = "Download Completed Successfully...Press Escape to quit";
const std::string kClosing = "Closing MIDI Ports..";

// The texts of a check of the good file that passes, from the press on.
std::vector<std::string> GoodCheck() {
  return {St("Opening Programming File"), St("Opening Programming File"),
          St("Checking File Data Integrity"), St("CheckSumming for Invalid Records"), St(""),
          St("Found End of File")};
}
// The same from the reading on (its opening texts already shown).
std::vector<std::string> CheckAfterOpening() {
  const std::vector<std::string> all = GoodCheck();
  return {all.begin() + 2, all.end()};
}
std::vector<std::string> Transfer() {
  return {St("Request Confirmed.......!"), St("Programming"), St("Writing Record"), St(kDone)};
}
std::vector<std::string> Ports() {
  return {St("Opening Midi Output Port"), St("Midi Output Port Opened"), St("Got to Line1"),
          St("Started Midi Input")};
}
std::vector<Step> ChooseAll() {
  return {Pick(DialogList::Out, kUnit), Pick(DialogList::In, kUnit), Pick(DialogList::File, kGoodName)};
}

template <typename... Parts>
std::vector<std::string> Lines(const Parts&... parts) {
  std::vector<std::string> out;
  (out.insert(out.end(), std::begin(parts), std::end(parts)), ...);
  return out;
}
template <typename... Parts>
std::vector<Step> Steps(const Parts&... parts) {
  std::vector<Step> out;
  (out.insert(out.end(), std::begin(parts), std::end(parts)), ...);
  return out;
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02X", c);
    out += (out.empty() ? "" : " ") + std::string(b);
  }
  return out;
}

// The fake layer's "Unit Port": the unit hears what is sent (to any port, as
// the fake tells it), and what it sends reaches every started input.
class FakeUnitLine final : public IUnitLine {
 public:
  FakeUnitLine(FakeMidiServices& mm, TableUnit& unit) : m_mm(mm) {
    m_mm.onShortMsg = [&unit](midi::DWORD msg) { unit.Hear(msg); };
  }
  ~FakeUnitLine() override { m_mm.onShortMsg = nullptr; }
  void Send(midi::DWORD packed) override { m_mm.Deliver(packed); }
  void Leave() override { m_mm.Vanish(kUnit); }
  void Back() override {
    m_mm.outDevices.push_back({kUnit});
    m_mm.inDevices.push_back({kUnit});
  }

 private:
  FakeMidiServices& m_mm;
};

}  // namespace

TableUnit::TableUnit(FakeMidiServices& mm, UnitPlay play)
    : m_ownLine(std::make_unique<FakeUnitLine>(mm, *this)), m_line(*m_ownLine), m_play(play) {}

TableUnit::TableUnit(IUnitLine& line, UnitPlay play) : m_line(line), m_play(play) {}

// The line's hook goes first: nothing reaches a unit being taken apart.
TableUnit::~TableUnit() { m_ownLine.reset(); }

void TableUnit::Hear(midi::DWORD msg) {
  if ((msg & 0xFFFF) != 0x08B0) return;
  const auto value = static_cast<unsigned char>(msg >> 16);
  enum Reply { None, Confirmed, Ask, Writing, WritingFail, Done, Vanish } reply = None;
  {
    std::lock_guard lock(m_mutex);
    m_wire.push_back(static_cast<char>(value));
    if (!m_sending && value == 1) {
      if (m_play.confirms) reply = Confirmed;
    } else if (!m_sending && value == 0x5A) {
      // The go code: the file from its first character.
      m_sending = true;
      m_chars = 0;
      m_record.clear();
      if (m_play.asks) reply = Ask;
    } else if (m_sending) {
      ++m_chars;
      m_record.push_back(static_cast<char>(value));
      if (m_chars == m_play.vanishAfterChars && !m_vanished) {
        m_vanished = true;
        m_sending = false;
        reply = Vanish;
      } else if (value != '\n') {
        reply = Ask;
      } else if (m_record.rfind(":00000001", 0) == 0) {
        m_sending = false;
        reply = Done;
      } else {
        m_record.clear();
        reply = ++m_records == m_play.failAfterRecords ? WritingFail : Writing;
        if (reply == WritingFail) m_sending = false;
      }
    }
  }
  const auto cc = [&](std::uint8_t v) { m_line.Send(midi::PackShortMsg(0xB0, 11, v)); };
  switch (reply) {
    case None: break;
    case Confirmed: cc(90); break;
    case Ask: cc(127); break;
    case Writing: cc(63); cc(127); break;
    case WritingFail: cc(63); cc(102); break;
    case Done: cc(85); break;
    case Vanish: m_line.Leave(); break;
  }
}

void TableUnit::Confirm() { m_line.Send(midi::PackShortMsg(0xB0, 11, 90)); }
void TableUnit::Fail() { m_line.Send(midi::PackShortMsg(0xB0, 11, 102)); }
void TableUnit::Leave() { m_line.Leave(); }
void TableUnit::Back() { m_line.Back(); }

std::string TableUnit::Wire() const {
  std::lock_guard lock(m_mutex);
  return Hex(m_wire);
}

bool DoWorldStep(const Step& step, TableUnit& unit, HeldScanRunner& scans) {
  using K = Step::Kind;
  switch (step.kind) {
    case K::HoldChecks: scans.Hold(true); return true;
    case K::ReleaseCheck:
      scans.Hold(false);
      scans.Release();
      return true;
    case K::UnitConfirm: unit.Confirm(); return true;
    case K::UnitFail: unit.Fail(); return true;
    case K::UnitLeave: unit.Leave(); return true;
    case K::UnitBack: unit.Back(); return false;  // and the face reads its lists
    default: return false;
  }
}

std::string GoodWire() { return Hex(std::string("\x01\x5A") + kGoodHex); }

void WriteFiles() {
  const auto write = [](const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  };
  write(kGoodName, kGoodHex);
  write(kBadName, kBadHex);
  write(kEmptyName, kEmptyHex);
  write(kReadOnlyName, kGoodHex);
  std::filesystem::permissions(kReadOnlyName, std::filesystem::perms::owner_write |
                                                  std::filesystem::perms::group_write |
                                                  std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  std::filesystem::create_directory(kOtherFolder);
  write(std::filesystem::path(kOtherFolder) / kOtherName, kGoodHex);
}

std::vector<Scenario> Scenarios() {
  const std::vector<std::string> files = {kBadName, kEmptyName, kGoodName,
                                          std::string(kReadOnlyName) + " (read-only)"};
  const std::vector<bool> offered = {true, true, true, false};
  std::vector<Scenario> table;

  // Every box of the Update command, then an update from start to end.
  table.push_back(
      {"a whole update, every missing choice said first",
       {},
       Steps(std::vector<Step>{Do(K::Press), Pick(DialogList::Out, kUnit), Do(K::Press),
                               Pick(DialogList::In, kUnit), Do(K::Press),
                               Pick(DialogList::File, kBadName), Do(K::Press),
                               Pick(DialogList::File, kGoodName), Do(K::Press), Do(K::Settle),
                               Do(K::Escape)}),
       {Lines(std::vector<std::string>{Bx("There is no Midi Output Device selected"),
                                       St("Opening Midi Output Port"),
                                       St("Midi Output Port Opened"),
                                       Bx("There is no Midi Input Device selected"),
                                       St("Got to Line1"), St("Started Midi Input"),
                                       Bx("There is no File selected"),
                                       St("Opening Programming File"),
                                       St("Opening Programming File"),
                                       St("Checking File Data Integrity"),
                                       Bx("The selected File has errors")},
              GoodCheck(), Transfer(), std::vector<std::string>{St(kClosing)}),
        GoodWire(), files, offered, kClosing, DialogEnd::Cancel}});

  // A double press: the unit confirms while the second press's check runs.
  // The transfer goes on with the first request's file, and no second start
  // request cuts into it.
  table.push_back(
      {"a second press whose check the unit's confirmation overtakes",
       {false},
       Steps(ChooseAll(),
             std::vector<Step>{Do(K::Press), Do(K::Settle), Do(K::HoldChecks), Do(K::Press),
                               Do(K::UnitConfirm), Do(K::Settle), Do(K::ReleaseCheck),
                               Do(K::Settle)}),
       {Lines(Ports(), GoodCheck(),
              std::vector<std::string>{St("Opening Programming File"),
                                       St("Opening Programming File")},
              Transfer()),
        GoodWire(), {}, {}, kDone}});

  // The unit fails while a second press's check runs: the outcome stays, and
  // nothing more is sent.
  table.push_back(
      {"the unit's failure during a second press's check stays the news",
       {false},
       Steps(ChooseAll(),
             std::vector<Step>{Do(K::Press), Do(K::Settle), Do(K::HoldChecks), Do(K::Press),
                               Do(K::UnitFail), Do(K::Settle), Do(K::ReleaseCheck), Do(K::Settle)}),
       {Lines(Ports(), GoodCheck(),
              std::vector<std::string>{St("Opening Programming File"),
                                       St("Opening Programming File"), St("Download FAILED!")}),
        "01", {}, {}, "Download FAILED!"}});

  // Esc during a check after the start request: asked, in words true before
  // any byte was sent; No keeps going; the retry's request goes once answered.
  table.push_back(
      {"Esc during a second press's check asks first, in the start request's words",
       {false},
       Steps(ChooseAll(),
             std::vector<Step>{Do(K::Press), Do(K::Settle), Do(K::HoldChecks), Do(K::Press),
                               Do(K::Escape), Do(K::ReleaseCheck), Do(K::Settle), Answer(false),
                               Do(K::Settle)}),
       {Lines(Ports(), GoodCheck(),
              std::vector<std::string>{St("Opening Programming File"),
                                       St("Opening Programming File"),
                                       Qn(texts::kAbandonRequestQuestion)},
              CheckAfterOpening()),
        "01 01", {}, {}, "Found End of File"}});

  // Enter in a list after the confirmation: asked, in the transfer's words;
  // Yes leaves through the close sequence.
  table.push_back(
      {"Enter in a list after the confirmation asks, and Yes closes the ports",
       {false, -1, -1, false},
       Steps(ChooseAll(), std::vector<Step>{Do(K::Press), Do(K::Settle), Do(K::UnitConfirm),
                                            EnterIn(DialogList::Out), Answer(true)}),
       {Lines(Ports(), GoodCheck(),
              std::vector<std::string>{St("Request Confirmed.......!"), St("Programming"),
                                       Qn(texts::kAbandonQuestion), St(kClosing)}),
        {}, {}, {}, kClosing, DialogEnd::Cancel}});

  // Enter in a list before any start request: the OK path, no close sequence.
  table.push_back({"Enter in a list before any start request ends the dialog as OK",
                   {},
                   {Pick(DialogList::Out, kUnit), EnterIn(DialogList::Out)},
                   {{St("Opening Midi Output Port"), St("Midi Output Port Opened")},
                    {}, {}, {}, "Midi Output Port Opened", DialogEnd::Ok}});

  // A read-only file is shown greyed with the reason, and a drop of it says so.
  table.push_back(
      {"a read-only file is listed greyed, and dropping it says why it is not chosen",
       {},
       {Drop(kReadOnlyName)},
       {{St(std::string(kReadOnlyName) + " is read-only: only read-write \"*.hex\" files are offered")},
        {}, files, offered}});

  // A drop during a check is not taken: the file checked stays the chosen one.
  table.push_back({"a drop during a check is refused",
                   {false},
                   Steps(ChooseAll(), std::vector<Step>{Do(K::HoldChecks), Do(K::Press),
                                                        Drop(kOtherFolder), Do(K::ReleaseCheck),
                                                        Do(K::Settle)}),
                   {Lines(Ports(), GoodCheck()), "01", files, offered,
                    "Found End of File"}});

  // A drop while idle is taken: the other folder's files, its choice gone.
  table.push_back({"a folder dropped while idle is worked in",
                   {},
                   {Pick(DialogList::File, kGoodName), Drop(kOtherFolder)},
                   {{}, {}, {kOtherName}, {true}, "Select Interface"}});

  // The unit leaves mid-transfer and comes back under its name: it is chosen
  // again, and "press Update Firmware" works as the text says.
  table.push_back(
      {"a unit that left mid-transfer and came back is chosen again",
       {true, -1, 1},
       Steps(ChooseAll(),
             std::vector<Step>{Do(K::Press), Do(K::Settle), Do(K::UnitBack), Do(K::Settle),
                               Do(K::Press), Do(K::Settle)}),
       {Lines(Ports(), GoodCheck(),
              std::vector<std::string>{
                  St("Request Confirmed.......!"), St("Programming"),
                  St(texts::kLinkLost)},
              GoodCheck(), Ports(), Transfer()),
        {}, {}, {}, kDone}});
  // The question follows the transfer: asked before the confirmation, it says
  // so; once the unit confirms it asks again in the transfer's words; when
  // the transfer ends it goes, unanswered.
  table.push_back(
      {"the stop question follows the transfer's phase and goes when it ends",
       {false, -1, -1, false},
       Steps(ChooseAll(), std::vector<Step>{Do(K::Press), Do(K::Settle), Do(K::Escape),
                                            Do(K::UnitConfirm), Do(K::UnitFail), Do(K::Settle)}),
       {Lines(Ports(), GoodCheck(),
              std::vector<std::string>{Qn(texts::kAbandonRequestQuestion),
                                       St("Request Confirmed.......!"), St("Programming"),
                                       Qn(texts::kAbandonQuestion), St("Download FAILED!")}),
        "01 5A", {}, {}, "Download FAILED!"}});

  // Another port picked mid-transfer asks first; No keeps the transfer going,
  // Yes stops it and says so.
  for (const bool yes : {false, true})
    table.push_back(
        {yes ? "a port picked mid-transfer, and Yes: the transfer stops and says so"
             : "a port picked mid-transfer, and No: the transfer goes on",
         {false, -1, -1, false},
         Steps(ChooseAll(),
               std::vector<Step>{Do(K::Press), Do(K::Settle), Do(K::UnitConfirm),
                                 Pick(DialogList::Out, "Zed Synth"), Answer(yes)}),
         {Lines(Ports(), GoodCheck(),
                std::vector<std::string>{St("Request Confirmed.......!"), St("Programming"),
                                         Qn(texts::kAbandonQuestion)},
                yes ? std::vector<std::string>{St(texts::kStoppedByChoice),
                                               St("Opening Midi Output Port"),
                                               St("Midi Output Port Opened")}
                    : std::vector<std::string>{}),
          "01 5A", {}, {}, yes ? "Midi Output Port Opened" : "Programming"}});
  // A file that passes its check but holds no data record: asked before the
  // start request; No sends nothing (Esc then leaves without a question),
  // Yes sends it.
  for (const bool yes : {false, true})
    table.push_back(
        {yes ? "a file without data records, sent after Yes"
             : "a file without data records, not sent after No",
         {false},
         {Pick(DialogList::Out, kUnit), Pick(DialogList::In, kUnit),
          Pick(DialogList::File, kEmptyName), Do(K::Press), Do(K::Settle), Answer(yes),
          Do(K::Settle), Do(K::Escape)},
         {Lines(Ports(), GoodCheck(),
                std::vector<std::string>{Qn(texts::kSendEmptyQuestion)},
                yes ? std::vector<std::string>{Qn(texts::kAbandonRequestQuestion)}
                    : std::vector<std::string>{St(kClosing)}),
          yes ? "01" : "", {}, {}, yes ? "Found End of File" : kClosing,
          yes ? DialogEnd::Running : DialogEnd::Cancel, yes}});
  return table;
}

namespace {
std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += "    " + l + "\n";
  return out;
}
}  // namespace

const Step* Stepper::Next(DialogEnd now) {
  if (now != DialogEnd::Running || m_next >= m_scenario.steps.size()) return nullptr;
  return &m_scenario.steps[m_next++];
}

std::string Run(const Scenario& s, IFaceDriver& driver) {
  Stepper steps(s);
  while (const Step* step = steps.Next(driver.Ended())) driver.Do(*step);
  return Differences(s, driver);
}

std::string Differences(const Scenario& s, IFaceReadback& driver) {
  std::ostringstream diff;
  const Expect& e = s.expect;
  const std::vector<std::string> shown = driver.Shown();
  if (shown != e.shown)
    diff << "  the user read:\n" << Join(shown) << "  expected:\n" << Join(e.shown);
  if (!e.wire.empty() && driver.Wire() != e.wire)
    diff << "  the unit received: " << driver.Wire() << "\n  expected: " << e.wire << "\n";
  if (!e.fileRows.empty() && driver.FileRows() != e.fileRows)
    diff << "  the file list:\n" << Join(driver.FileRows()) << "  expected:\n" << Join(e.fileRows);
  if (!e.fileOffered.empty() && driver.FileOffered() != e.fileOffered)
    diff << "  the file list's offered entries differ\n";
  if (!e.statusAtEnd.empty() && driver.Status() != e.statusAtEnd)
    diff << "  the status line at the end: \"" << driver.Status() << "\", expected \""
         << e.statusAtEnd << "\"\n";
  if (driver.Ended() != e.end)
    diff << "  the dialog ended as " << static_cast<int>(driver.Ended()) << ", expected "
         << static_cast<int>(e.end) << "\n";
  if (driver.BoxOpen() != e.boxOpenAtEnd) diff << "  a box is open at the end: " << driver.BoxOpen() << "\n";
  return diff.str();
}

}  // namespace brenlow::test::face_table
