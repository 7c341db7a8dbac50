// Runs the programming-file check on one file as a whole process, the way the
// benchmark script times it when the command-line tool is not built:
//
//   brenlow_check_file FILE
//
// Prints "pass" or "fail" and the status line's last text; exits 0 on pass,
// 1 on fail, 2 on a usage error.
#include <cstdio>
#include <string>

#include "core/BrenlowCore.h"
#include "midi/NoMidiServices.h"

namespace {

// Keeps only what the check leaves on the screen.
class LastTextDisplay : public brenlow::IDisplay {
 public:
  std::string status;
  std::string box;
  void SetStatusText(const std::string& text) override { status = text; }
  void SetStatusTextPairRepeated(const std::string&, const std::string& second,
                                 std::uint64_t times) override {
    if (times > 0) status = second;
  }
  void ProgressSetPos(std::int64_t) override {}
  void ProgressSetRange(std::int64_t, std::int64_t) override {}
  void ProgressSetStep(int) override {}
  void ProgressStepIt(std::uint64_t) override {}
  void ShowMessageBox(const std::string& text) override { box = text; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  midi::NoMidiServices mm;
  LastTextDisplay display;
  brenlow::CBrenlowCore core(mm, display);
  core.m_strFile = argv[1];
  // As `brenlow-cli check` runs it: nothing follows, so no bytes are kept.
  const int result = core.CheckProgrammingFile(brenlow::CBrenlowCore::CheckFor::CheckOnly);
  if (!display.box.empty()) std::printf("message box: %s\n", display.box.c_str());
  std::printf("%s: %s\n", result == 0 ? "pass" : "fail", display.status.c_str());
  return result == 0 ? 0 : 1;
}
