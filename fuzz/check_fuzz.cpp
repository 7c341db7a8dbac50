// Fuzzes the programming-file check. Every input is checked as a file, both
// ways the check reads (keeping the bytes for a transfer, and through one
// reused buffer) and with both kernels, and each run must show the user
// exactly what the plain per-byte reference shows (result, every status text,
// bar move, message box and the message buffer). Then the input, after enough
// valid records that the record walk must carry records from block to block,
// is read in small blocks (their size taken from the input), which must find
// what one pass over the whole buffer finds. Under libFuzzer with ASan and
// UBSan a read past a buffer stops it too; replay_main.cpp runs the corpus in
// every build.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "check/ReferenceCheck.h"
#include "core/BrenlowCore.h"
#include "core/FileScan.h"
#include "core/HexScan.h"
#include "midi/NoMidiServices.h"
#include "support/RecordingDisplay.h"

namespace {

using brenlow::CBrenlowCore;
using brenlow::hexscan::Kernel;
using brenlow::test::RecordingDisplay;

// The input lives in a memory file and is opened by name, as a user's file is.
const std::string& InputPath() {
  static const std::string path = [] {
    const int fd = memfd_create("brenlow-check-fuzz", MFD_CLOEXEC);
    if (fd < 0) {
      std::perror("memfd_create");
      std::abort();
    }
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

void WriteInput(const char* data, std::size_t size) {
  std::FILE* file = std::fopen(InputPath().c_str(), "wb");  // truncates
  if (!file || (size && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0) {
    std::perror("writing the fuzz input");
    std::abort();
  }
}

const char* Name(Kernel kernel) {
  return kernel == Kernel::Best ? "best kernel" : "portable kernel";
}
const char* Name(CBrenlowCore::CheckFor purpose) {
  return purpose == CBrenlowCore::CheckFor::Transfer ? "for a transfer" : "check only";
}

[[noreturn]] void Mismatch(const std::string& where, const std::string& what,
                           const std::string& got, const std::string& want) {
  std::fprintf(stderr,
               "check differs from the reference (%s): %s\n  check:     %s\n  reference: %s\n",
               where.c_str(), what.c_str(), got.c_str(), want.c_str());
  std::abort();
}

void CheckMatchesReference(const std::vector<char>& bytes) {
  WriteInput(bytes.data(), bytes.size());
  const std::string startMessage = "message of an earlier check";
  RecordingDisplay reference;
  std::string referenceMessage = startMessage;
  const int referenceResult =
      brenlow::test::ReferenceCheck(bytes, InputPath(), referenceMessage, reference);

  for (Kernel kernel : {Kernel::Best, Kernel::Portable}) {
    brenlow::hexscan::UseKernel(kernel);
    for (auto purpose : {CBrenlowCore::CheckFor::Transfer, CBrenlowCore::CheckFor::CheckOnly}) {
      const std::string where = std::string(Name(kernel)) + ", " + Name(purpose);
      midi::NoMidiServices mm;
      RecordingDisplay display;
      CBrenlowCore core(mm, display);
      core.m_strMsg = startMessage;
      core.m_strFile = InputPath();
      const int result = core.CheckProgrammingFile(purpose);

      if (result != referenceResult)
        Mismatch(where, "result", std::to_string(result), std::to_string(referenceResult));
      if (core.m_strMsg != referenceMessage)
        Mismatch(where, "message buffer", core.m_strMsg, referenceMessage);
      const auto& got = display.events;
      const auto& want = reference.events;
      for (std::size_t i = 0; i < got.size() || i < want.size(); ++i) {
        const std::string a = i < got.size() ? got[i] : "<none>";
        const std::string b = i < want.size() ? want[i] : "<none>";
        if (a != b) Mismatch(where, "event #" + std::to_string(i), a, b);
      }
      if (core.m_file.IsOpen()) Mismatch(where, "file left open", "open", "closed");
    }
  }
  brenlow::hexscan::UseKernel(Kernel::Best);
}

// Valid 16-byte records, more than the walk may reach past a block's end.
const std::string& Lead() {
  static const std::string lead = [] {
    std::string out;
    const char* digits = "0123456789ABCDEF";
    for (int r = 0; out.size() <= brenlow::hexscan::kWalkReach; ++r) {
      int sum = 16 + ((r * 16) >> 8) + ((r * 16) & 0xFF);
      std::string line = ":10";
      auto put = [&](int b) {
        line += digits[(b >> 4) & 0xF];
        line += digits[b & 0xF];
      };
      put((r * 16) >> 8);
      put((r * 16) & 0xFF);
      put(0);
      for (int i = 0; i < 16; ++i) {
        put((r + i) & 0xFF);
        sum += (r + i) & 0xFF;
      }
      put((0x100 - (sum & 0xFF)) & 0xFF);
      out += line + "\r\n";
    }
    return out;
  }();
  return lead;
}

std::string Describe(const brenlow::FileScan& s) {
  return "length " + std::to_string(s.length) + ", refused at " + std::to_string(s.firstRefused) +
         ", walk end " + std::to_string(static_cast<int>(s.walk.end)) + " rounds " +
         std::to_string(s.walk.rounds) + " records " + std::to_string(s.walk.records) + " marker " +
         std::to_string(s.walk.markerPosition) + " length " + std::to_string(s.walk.recordLength) +
         " expected " + std::to_string(s.walk.expected);
}

void SmallBlocksMatchOneWholePass(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const std::size_t block = 1 + data[0] % 160;
  std::string bytes = Lead();
  bytes.append(reinterpret_cast<const char*>(data) + 1, size - 1);
  WriteInput(bytes.data(), bytes.size());

  brenlow::hexscan::UseKernel(Kernel::Portable);
  brenlow::FileScan want;
  want.length = bytes.size();
  want.firstRefused = brenlow::hexscan::FindRefusedByte(bytes.data(), bytes.size());
  if (want.firstRefused == bytes.size())
    want.walk = brenlow::hexscan::WalkRecords(bytes.data(), bytes.size());

  for (Kernel kernel : {Kernel::Best, Kernel::Portable}) {
    brenlow::hexscan::UseKernel(kernel);
    for (auto keep : {brenlow::KeepBytes::Yes, brenlow::KeepBytes::No}) {
      const std::string where = std::string(Name(kernel)) + ", blocks of " + std::to_string(block) +
                                (keep == brenlow::KeepBytes::Yes ? ", kept" : ", reused buffer");
      brenlow::FileScan got;
      std::string error;
      if (!brenlow::ScanFile(InputPath(), keep, got, &error, block))
        Mismatch(where, "reading", error, "read");
      if (Describe(got) != Describe(want)) Mismatch(where, "scan", Describe(got), Describe(want));
      if (keep == brenlow::KeepBytes::Yes &&
          (!got.image || std::string(got.image->begin(), got.image->end()) != bytes))
        Mismatch(where, "kept bytes", "differ", "the file");
    }
  }
  brenlow::hexscan::UseKernel(Kernel::Best);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckMatchesReference(std::vector<char>(data, data + size));
  SmallBlocksMatchOneWholePass(data, size);
  return 0;
}
