// What the check tests share: a core on the fake MIDI layer and the comparison
// of a check with the reference (HEX text and folders: tests/support).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "check/ReferenceCheck.h"
#include "core/BrenlowCore.h"
#include "core/FileScan.h"
#include "fake/FakeMidiServices.h"
#include "support/HexText.h"
#include "support/RecordingDisplay.h"
#include "support/TempDir.h"

namespace brenlow::test {

inline std::vector<int> Counting(int from, int count) {
  std::vector<int> out;
  for (int i = 0; i < count; ++i) out.push_back((from + i) & 0xFF);
  return out;
}

inline std::optional<std::vector<char>> ReadWholeFile(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What one pass over the whole file in memory finds.
inline FileScan WholeScan(const std::string& bytes) {
  FileScan scan;
  scan.length = bytes.size();
  scan.firstRefused = hexscan::FindRefusedByte(bytes.data(), bytes.size());
  if (scan.firstRefused == bytes.size())
    scan.walk = hexscan::WalkRecords(bytes.data(), bytes.size());
  return scan;
}

inline void ExpectSameScan(const FileScan& got, const FileScan& want) {
  EXPECT_EQ(got.length, want.length);
  EXPECT_EQ(got.firstRefused, want.firstRefused);
  EXPECT_EQ(static_cast<int>(got.walk.end), static_cast<int>(want.walk.end));
  EXPECT_EQ(got.walk.rounds, want.walk.rounds);
  EXPECT_EQ(got.walk.records, want.walk.records);
  EXPECT_EQ(got.walk.markerPosition, want.walk.markerPosition);
  EXPECT_EQ(got.walk.recordLength, want.walk.recordLength);
  EXPECT_EQ(got.walk.expected, want.walk.expected);
  EXPECT_EQ(got.walk.holdsData, want.walk.holdsData);
}

// What the check's reading refuses, both ways it reads: no image, a reason.
inline void ExpectRefused(const std::string& path) {
  for (KeepBytes keep : {KeepBytes::No, KeepBytes::Yes}) {
    SCOPED_TRACE(path);
    FileScan scan;
    std::string error;
    EXPECT_FALSE(ScanFile(path, keep, scan, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(scan.image);
  }
}

// Two valid versions of one file, of one size, that differ in every record.
inline std::pair<std::string, std::string> TwoVersions() {
  std::string a, b;
  for (int r = 0; r < 60; ++r) {
    a += Record(0x00, r * 16, Counting(r, 16));
    b += Record(0x00, r * 16, Counting(r + 100, 16));
  }
  return {a + kEndRecord, b + kEndRecord};
}

// A sparse file: its size is whatever truncate() says, and no disk or memory
// is spent on it. Null when the file system will not make one that large.
inline std::optional<std::string> SparseFile(const TempDir& dir, std::uint64_t size) {
  const std::string path = dir.Write("sparse.hex", "");
  std::error_code ec;
  std::filesystem::resize_file(path, size, ec);
  if (ec) return std::nullopt;
  return path;
}

// A core on a fake MIDI layer (the check never touches MIDI) and a recorder.
struct CheckRig {
  FakeMidiServices mm;
  RecordingDisplay display;
  CBrenlowCore core{mm, display};

  int Check(const std::string& path,
            CBrenlowCore::CheckFor purpose = CBrenlowCore::CheckFor::Transfer) {
    core.m_strFile = path;
    return core.CheckProgrammingFile(purpose);
  }
};

// Where two event lists first differ, with a little context.
inline std::string FirstDifference(const std::vector<std::string>& got,
                                   const std::vector<std::string>& want) {
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  if (i == got.size() && i == want.size()) return "";
  std::ostringstream out;
  out << "events differ at #" << i << " (check " << got.size() << " events, reference "
      << want.size() << ")\n";
  for (std::size_t k = (i >= 3 ? i - 3 : 0); k < i + 3; ++k) {
    out << "  #" << k << "  check: " << (k < got.size() ? got[k] : "<none>")
        << "  |  reference: " << (k < want.size() ? want[k] : "<none>") << "\n";
  }
  return out.str();
}

// Both ways the check reads: keeping the bytes for a transfer, and through
// one reused buffer for a check alone.
inline const CBrenlowCore::CheckFor kPurposes[] = {CBrenlowCore::CheckFor::Transfer,
                                                   CBrenlowCore::CheckFor::CheckOnly};
inline const char* Name(CBrenlowCore::CheckFor purpose) {
  return purpose == CBrenlowCore::CheckFor::Transfer ? "for a transfer" : "check only";
}

// Runs the product's check on `path`, both ways, and the reference on the same
// bytes, all starting from `startMessage`; everything the user would see must
// match. Returns the product's result.
inline int CheckMatchesReference(const std::string& path, const std::string& startMessage = "") {
  RecordingDisplay reference;
  std::string referenceMessage = startMessage;
  const int referenceResult =
      ReferenceCheck(ReadWholeFile(path), path, referenceMessage, reference);

  int result = -1;
  for (const auto purpose : kPurposes) {
    SCOPED_TRACE(Name(purpose));
    CheckRig rig;
    rig.core.m_strMsg = startMessage;
    result = rig.Check(path, purpose);
    EXPECT_EQ(result, referenceResult);
    EXPECT_EQ(rig.core.m_strMsg, referenceMessage);
    EXPECT_EQ(FirstDifference(rig.display.events, reference.events), "");
    EXPECT_EQ(rig.display.pos, reference.pos);
    EXPECT_FALSE(rig.core.m_file.IsOpen()) << "the check leaves the file closed";
  }
  return result;
}

// What a check leaves behind, cheap to collect for large files: the texts are
// counted, not kept.
struct CheckSummary : public IDisplay {
  std::uint64_t statuses = 0, recordTexts = 0, stepped = 0, boxes = 0;
  std::string status;
  std::int64_t pos = 0, upper = 0;
  int step = 0;

  void SetStatusText(const std::string& text) override {
    ++statuses;
    if (text == "Checking for Invalid Records") ++recordTexts;
    status = text;
  }
  void ProgressSetPos(std::int64_t p) override { pos = p; }
  void ProgressSetRange(std::int64_t, std::int64_t hi) override { upper = hi; }
  void ProgressSetStep(int s) override { step = s; }
  void ProgressStepIt(std::uint64_t times) override {
    stepped += times;
    pos += static_cast<std::int64_t>(times) * step;
  }
  void ShowMessageBox(const std::string&) override { ++boxes; }
};

// As CheckMatchesReference, comparing summaries: for files too large to
// record every event of.
inline int CheckSummaryMatchesReference(const std::string& path, const std::string& startMessage) {
  CheckSummary want;
  std::string referenceMessage = startMessage;
  const int referenceResult = ReferenceCheck(ReadWholeFile(path), path, referenceMessage, want);
  int result = -1;
  for (const auto purpose : kPurposes) {
    SCOPED_TRACE(Name(purpose));
    FakeMidiServices mm;
    CheckSummary got;
    CBrenlowCore core(mm, got);
    core.m_strMsg = startMessage;
    core.m_strFile = path;
    result = core.CheckProgrammingFile(purpose);
    EXPECT_EQ(result, referenceResult);
    EXPECT_EQ(core.m_strMsg, referenceMessage);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.statuses, want.statuses);
    EXPECT_EQ(got.recordTexts, want.recordTexts);
    EXPECT_EQ(got.stepped, want.stepped);
    EXPECT_EQ(got.pos, want.pos);
    EXPECT_EQ(got.upper, want.upper);
    EXPECT_EQ(got.boxes, want.boxes);
  }
  return result;
}

}  // namespace brenlow::test
