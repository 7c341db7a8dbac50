// Fuzzes the programming-file check: every input is checked as a file, with
// the vector kernels and with the portable ones, and each run must show the
// user exactly what the plain per-byte reference shows (result, every status
// text, bar move, message box and the message buffer). Built with ASan and
// UBSan, so a read past the snapshot or undefined arithmetic stops it too.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "check/ReferenceCheck.h"
#include "core/BrenlowCore.h"
#include "core/HexScan.h"
#include "fake/FakeMidiServices.h"
#include "support/RecordingDisplay.h"

namespace {

using brenlow::CBrenlowCore;
using brenlow::hexscan::Kernel;
using brenlow::test::FakeMidiServices;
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

void WriteInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(InputPath().c_str(), "wb");  // truncates
  if (!file || (size && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0) {
    std::perror("writing the fuzz input");
    std::abort();
  }
}

[[noreturn]] void Mismatch(const char* what, Kernel kernel, const std::string& got,
                           const std::string& want) {
  std::fprintf(stderr, "check differs from the reference (%s kernel): %s\n  check:     %s\n  reference: %s\n",
               kernel == Kernel::Best ? "vector" : "portable", what, got.c_str(), want.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  WriteInput(data, size);
  const std::vector<char> bytes(data, data + size);
  const std::string startMessage = "message of an earlier check";

  RecordingDisplay reference;
  std::string referenceMessage = startMessage;
  const int referenceResult =
      brenlow::test::ReferenceCheck(bytes, InputPath(), referenceMessage, reference);

  for (Kernel kernel : {Kernel::Best, Kernel::Portable}) {
    brenlow::hexscan::UseKernel(kernel);
    FakeMidiServices mm;
    RecordingDisplay display;
    CBrenlowCore core(mm, display);
    core.m_strMsg = startMessage;
    core.m_strFile = InputPath();
    const int result = core.CheckProgrammingFile();

    if (result != referenceResult)
      Mismatch("result", kernel, std::to_string(result), std::to_string(referenceResult));
    if (core.m_strMsg != referenceMessage)
      Mismatch("message buffer", kernel, core.m_strMsg, referenceMessage);
    const auto& got = display.events;
    const auto& want = reference.events;
    for (std::size_t i = 0; i < got.size() || i < want.size(); ++i) {
      const std::string a = i < got.size() ? got[i] : "<none>";
      const std::string b = i < want.size() ? want[i] : "<none>";
      if (a != b) Mismatch(("event #" + std::to_string(i)).c_str(), kernel, a, b);
    }
    if (core.m_file.IsOpen()) Mismatch("file left open", kernel, "open", "closed");
  }
  brenlow::hexscan::UseKernel(Kernel::Best);
  return 0;
}
