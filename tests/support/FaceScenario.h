// One scenario both dialogs go through (the Qt one in tests/gui, the Windows
// one under Wine in tests/win32), each recording what the user reads: every
// status text and every message box, in order. Both recordings must equal
// tests/support/face-texts.txt, so the two faces say the same things for the
// same events.
//
// The steps: Update with nothing chosen; the output "Unit Out A"; Update; the
// input "Unit In A"; Update; the file bad.hex; Update; the file good.hex;
// Update, and the unit takes the whole file; Esc.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "fake/FakeMidiServices.h"

namespace brenlow::test::face_scenario {

inline const std::vector<FakeMidiServices::Device> kOutDevices = {{"Unit Out B"}, {"Unit Out A"}};
inline const std::vector<FakeMidiServices::Device> kInDevices = {{"Unit In A"}};
inline constexpr const char* kGoodName = "good.hex";
inline constexpr const char* kGoodHex = ":0300000002000FEC\r\n:00000001FF\r\n";
inline constexpr const char* kBadName = "bad.hex";
inline constexpr const char* kBadHex = "this is no programming file\n";

// What a face showed, one line each: "status: TEXT" or "box: TEXT". Any thread.
class TextLog {
 public:
  void Status(const std::string& text) { Add("status: " + text); }
  void Box(const std::string& text) { Add("box: " + text); }
  std::string Text() const {
    std::lock_guard lock(m_mutex);
    return m_text;
  }

 private:
  void Add(const std::string& line) {
    std::lock_guard lock(m_mutex);
    m_text += line + "\n";
  }
  mutable std::mutex m_mutex;
  std::string m_text;
};

}  // namespace brenlow::test::face_scenario
