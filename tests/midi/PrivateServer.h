// A JACK dummy server of a test's own, under a private name, started by
// scripts/jack-dummy.sh (BRENLOW_JACK_DUMMY) and made the default server of
// this process: a test may stop it (SIGSTOP), let it go, or start another.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace miditest {

class PrivateServer {
 public:
  explicit PrivateServer(const std::string& tag)
      : m_name("brenlow-" + tag + "-" + std::to_string(getpid())) {
    Start();
  }
  ~PrivateServer() { Stop(); }
  // Starts it (again, after Stop: a new server under the same name).
  void Start() {
    const char* script = std::getenv("BRENLOW_JACK_DUMMY");
    if (!script || m_pid > 0) return;
    m_script = script;
    if (std::system((m_script + " start " + m_name).c_str()) != 0) return;
    setenv("JACK_DEFAULT_SERVER", m_name.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    std::ifstream(Dir() + "/pid") >> m_pid;
  }
  bool Running() const { return m_pid > 0; }
  pid_t Pid() const { return m_pid; }
  void Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGCONT);
    EXPECT_EQ(std::system((m_script + " stop " + m_name).c_str()), 0);
    m_pid = 0;
  }

 private:
  std::string Dir() const {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp ? tmp : "/tmp") + "/brenlow-jack-" + m_name;
  }
  std::string m_name;
  std::string m_script;
  pid_t m_pid = 0;
};

}  // namespace miditest
