// The faces' conformance table: scenarios of the dialog (what the user, the
// unit and the devices do; what the user must see and the unit receive) run
// against the dialog model, the Qt dialog (offscreen), the Windows dialog
// (under Wine) and the page (in headless Chromium), each through a driver of
// its own, so the faces cannot drift.
// A driver does only what a user would do with its face (select an entry,
// press a button or a key, answer the box it shows) and reads back what the
// face shows.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "core/DialogModel.h"
#include "fake/FakeMidiServices.h"

namespace brenlow::test {
class HeldScanRunner;
}

namespace brenlow::test::face_table {

inline constexpr const char* kUnit = "Unit Port";
inline constexpr const char* kGoodName = "good.hex";
inline constexpr const char* kGoodHex = ":0300000002000FEC\r\n:00000001FF\r\n";
inline constexpr const char* kBadName = "bad.hex";
inline constexpr const char* kBadHex = "this is no programming file\n";
inline constexpr const char* kReadOnlyName = "ro.hex";
// Passes the check, holds no data record.
inline constexpr const char* kEmptyName = "empty.hex";
inline constexpr const char* kEmptyHex = ":00000001FF\r\n";
// A folder beside the working one, for drops.
inline constexpr const char* kOtherFolder = "other";
inline constexpr const char* kOtherName = "next.hex";

// The unit on "Unit Port" (a passive one: it answers the host's messages as
// its line hands them over; on the fake layer, on the sender's thread).
struct UnitPlay {
  bool confirms = true;       // confirms a start request at once
  int failAfterRecords = -1;  // reports failure after this many records
  int vanishAfterChars = -1;  // its ports go after this many characters (once)
  bool asks = true;           // asks for the file after the go code
};

// Where the table's unit is plugged in: the fake layer's "Unit Port", or the
// ports of another layer's fake (the page's Web MIDI ports).
class IUnitLine {
 public:
  virtual ~IUnitLine() = default;
  // The unit sends a short message to the host.
  virtual void Send(midi::DWORD packed) = 0;
  // The unit's ports go (unplugged), and come back under the same name.
  virtual void Leave() = 0;
  virtual void Back() = 0;
};

// Plays UnitPlay on its line, and notes what it received.
class TableUnit {
 public:
  // On the fake layer's "Unit Port": it hears every short message sent.
  TableUnit(FakeMidiServices& mm, UnitPlay play);
  // On `line`, which hands it the host's messages through Hear.
  TableUnit(IUnitLine& line, UnitPlay play);
  ~TableUnit();
  TableUnit(const TableUnit&) = delete;
  TableUnit& operator=(const TableUnit&) = delete;
  // A short message of the host's reached the unit.
  void Hear(midi::DWORD msg);
  void Confirm();
  void Fail();
  void Leave();
  // Back under the same name.
  void Back();
  // Controller 8's values received, in hex.
  std::string Wire() const;

 private:
  std::unique_ptr<IUnitLine> m_ownLine;
  IUnitLine& m_line;
  UnitPlay m_play;
  mutable std::mutex m_mutex;
  std::string m_wire;
  std::string m_record;  // the record being received
  int m_chars = 0, m_records = 0;
  bool m_sending = false, m_vanished = false;
};

struct Step {
  enum class Kind {
    Pick,         // select the entry `text` of `list` ("" clears the selection)
    Press,        // "Update Firmware"
    Escape,       // Esc
    EnterInList,  // the focus in `list`, then Enter
    Answer,       // answers the box shown: `yes` (expects one)
    Drop,         // drops `text` (a path relative to the working folder) on the dialog
    HoldChecks,   // from now on a check's reading ends only at ReleaseCheck
    ReleaseCheck, // the check held ends now
    UnitConfirm,  // the unit confirms now
    UnitFail,     // the unit reports failure now
    UnitLeave,    // the unit's ports go (unplugged)
    UnitBack,     // the unit's ports come back under the same name
    Settle,       // everything queued is handled (the unit's answers, the check)
  } kind;
  DialogList list = DialogList::File;
  std::string text;
  bool yes = false;
};

struct Expect {
  // What the user read, in order: "status: TEXT", "box: TEXT" (a box shown),
  // "question: TEXT" (a Yes/No box shown). Only the lines from `fromLine`
  // on (a scenario's opening texts are in the first rows).
  std::vector<std::string> shown;
  // The host's messages the unit received, as controller 8's values in hex
  // ("01 5A 3A 30 ..."), or empty to skip the comparison.
  std::string wire;
  // The file list's entries, as shown ("name", "name (read-only)"...), or
  // empty to skip; and which are offered (greyed ones are not).
  std::vector<std::string> fileRows;
  std::vector<bool> fileOffered;
  std::string statusAtEnd;  // empty: not compared
  DialogEnd end = DialogEnd::Running;
  bool boxOpenAtEnd = false;
};

struct Scenario {
  const char* name;
  UnitPlay unit;
  std::vector<Step> steps;
  Expect expect;
};

inline void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// The controller-8 values of the good file as the unit receives them after
// the start request and the go code.
std::string GoodWire();
// The rows every scenario needs.
std::vector<Scenario> Scenarios();

// What a face shows, read back from it (everything the table compares).
class IFaceReadback {
 public:
  virtual ~IFaceReadback() = default;
  // What the user read so far (see Expect::shown).
  virtual std::vector<std::string> Shown() = 0;
  virtual std::string Status() = 0;
  virtual std::vector<std::string> FileRows() = 0;
  virtual std::vector<bool> FileOffered() = 0;
  virtual DialogEnd Ended() = 0;
  virtual bool BoxOpen() = 0;
  virtual std::string Wire() = 0;
};

// What a face's driver does. Each returns once the face has handled it (and
// whatever it queued: for Settle, everything).
class IFaceDriver : public IFaceReadback {
 public:
  virtual void Do(const Step& step) = 0;
};

// The steps that are the world's, not the face's (the unit, the check's
// reading): done on `unit` and `scans`; false for a face's own step. For
// UnitBack and Settle the face still reads its device lists again.
bool DoWorldStep(const Step& step, TableUnit& unit, test::HeldScanRunner& scans);

// Runs `s` through `driver`; an empty string when the face did as expected,
// else what differed.
std::string Run(const Scenario& s, IFaceDriver& driver);

// Run's parts, for a face whose steps end only after the call that starts
// them has returned (the page's, in the browser's event loop): the steps in
// order until the dialog ends, then what differed.
class Stepper {
 public:
  explicit Stepper(const Scenario& s) : m_scenario(s) {}
  // The next step, given how the dialog stands now; null once the row is over.
  const Step* Next(DialogEnd now);

 private:
  const Scenario& m_scenario;
  std::size_t m_next = 0;
};
std::string Differences(const Scenario& s, IFaceReadback& face);

// Sets the working folder up for the table (the files, the other folder, the
// read-only file) in the current directory.
void WriteFiles();

}  // namespace brenlow::test::face_table
