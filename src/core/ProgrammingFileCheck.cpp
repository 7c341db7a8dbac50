// The programming-file check as the user sees it: the status texts, the
// message buffer and the bar, in the order the check defines. The file is read
// and both passes run before anything past the opening is shown (FileScan.h);
// the tests and the fuzzer hold all of it against a plain per-byte reference.
#include <algorithm>
#include <cstdio>
#include <string>

#include "core/BrenlowCore.h"
#include "core/FileScan.h"

namespace brenlow {

namespace {

// The character pass moves the bar a stretch at a time: the same final
// position, far fewer calls into the screen.
constexpr std::uint64_t kCharacterStretch = std::uint64_t{1} << 22;

const std::string kOpening = "Opening Programming File";
const std::string kIntegrity = "Checking File Data Integrity";
const std::string kCheckSumming = "CheckSumming for Invalid Records";
const std::string kInvalidRecords = "Checking for Invalid Records";
const std::string kEndOfFile = "Found End of File";
const std::string kFileChangedDetail =
    "The file changed while it was read, so it was not checked: it may still be being "
    "written. Try again once it is saved.";

std::string Format(const char* format, long long a, long long b) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, format, a, b);
  return buffer;
}

}  // namespace

int CBrenlowCore::CheckProgrammingFile(CheckFor purpose) {
  BeginCheck();
  FileScan scan;
  std::string reason;  // shown nowhere but for a file that changed
  // Between blocks the display may handle the user's events; a stop asked for
  // meanwhile ends the reading at once.
  const ScanBlockHook onBlock = [this](std::uint64_t read, std::uint64_t size) {
    if (m_stop.StopRequested()) return false;
    m_display.CheckReading(read, size);
    return !m_stop.StopRequested();
  };
  const bool read = ScanFile(m_strFile, KeepFor(purpose), scan, &reason, kScanBlock, onBlock);
  return FinishCheck(read, scan, reason, purpose);
}

KeepBytes CBrenlowCore::KeepFor(CheckFor purpose) {
  return purpose == CheckFor::Transfer ? KeepBytes::Yes : KeepBytes::No;
}

void CBrenlowCore::BeginCheck() {
  m_checked.image.reset();
  m_checked.name.clear();
  m_checked.holdsData = false;
  SetStatus(kOpening);
  m_display.ProgressSetPos(50);
  // The file an earlier transfer held is closed, unless that transfer still
  // waits for its confirmation: a unit that confirms while a repeated press
  // is checked is sent the bytes its start request was for.
  if (!InTransfer()) m_file.Close();
}

int CBrenlowCore::FinishCheck(bool read, FileScan& scan, const std::string& reason,
                              CheckFor purpose) {
  if (!read) {
    // The user is leaving: nothing more to show.
    if (m_stop.StopRequested()) return 1;
    m_strMsg = "Could not open " + m_strFile;
    // Not the file's fault, nor the user's: saying so keeps the user from
    // looking for an error in a file that is still being written.
    if (reason == kFileChanged) m_statusDetail = kFileChangedDetail;
    m_display.ShowMessageBox(m_strMsg);
    return 1;
  }
  const std::uint64_t n = scan.length;

  m_display.ProgressSetPos(100);
  m_display.ProgressSetStep(1);
  SetStatus(kIntegrity);
  m_display.ProgressSetPos(0);
  // The bar's range is the true length, however large the file.
  m_display.ProgressSetRange(0, static_cast<std::int64_t>(n));

  // Character pass: a step per byte read, the refused one included.
  const std::uint64_t steps = scan.firstRefused < n ? scan.firstRefused + 1 : n;
  for (std::uint64_t done = 0; done < steps;) {
    const std::uint64_t stretch = std::min(kCharacterStretch, steps - done);
    m_display.ProgressStepIt(stretch);
    done += stretch;
  }
  if (scan.firstRefused < n) return 1;

  SetStatus(kCheckSumming);
  m_display.ProgressSetPos(0);

  // Record pass: both texts at every record, as one batch before anything
  // else is shown.
  const hexscan::RecordWalk& walk = scan.walk;
  if (walk.rounds > 0) m_display.SetStatusTextPairRepeated(kInvalidRecords, m_strMsg, walk.rounds);
  switch (walk.end) {
    case hexscan::WalkEnd::NoMarker:
      m_strMsg = Format("Could not Find Record Marker expected at Byte %lld RecLen= %lld",
                        walk.markerPosition, walk.recordLength);
      SetStatus(m_strMsg);
      return 1;
    case hexscan::WalkEnd::BadChecksum:
      m_strMsg = Format("CheckSum FAILED! Record %lld Checksum Value = %llx",
                        static_cast<long long>(walk.records), walk.expected);
      SetStatus(m_strMsg);
      return 1;
    case hexscan::WalkEnd::EndRecord: SetStatus(kEndOfFile); break;
    case hexscan::WalkEnd::DataEnd:  // the walk landed on the end of the file
    case hexscan::WalkEnd::Running:  // not after the whole file was read
      break;
  }
  // Passed: a transfer sends exactly these bytes.
  if (purpose == CheckFor::Transfer) {
    m_checked.image = std::move(scan.image);
    m_checked.name = m_strFile;
    m_checked.holdsData = walk.holdsData;
  }
  return 0;
}

// Reads one pair from m_file: 16 * the first digit's value + the second's.
// The check itself never calls it with fewer than two bytes left; a caller
// that does gets the remaining byte consumed and kNoPair, which is no record
// value and equals no checksum, instead of a value made up from nothing.
int CBrenlowCore::ReadHexByte() {
  constexpr int kNoPair = -4096;
  char pair[2];
  if (m_file.Read(pair, 2) != 2) return kNoPair;
  return 16 * HexDigitValue(pair[0]) + HexDigitValue(pair[1]);
}

}  // namespace brenlow
