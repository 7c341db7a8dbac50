// A JACK dummy server of a test's own, under a private name, started by
// scripts/jack-dummy.sh (BRENLOW_JACK_DUMMY) and made the default server of
// this process: a test may stop it (SIGSTOP), let it go, or start another.
// And the log of the default server, for what the server itself said.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace miditest {

// Where scripts/jack-dummy.sh keeps what it knows of server `name`.
inline std::string ServerDir(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp ? tmp : "/tmp") + "/brenlow-jack-" + name;
}

// The default server's log (JACK_DEFAULT_SERVER, started by
// scripts/jack-dummy.sh): what it said from a mark on.
class ServerLog {
 public:
  ServerLog() {
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    if (name) m_path = ServerDir(name) + "/log";
  }
  std::size_t Mark() const { return Read().size(); }
  std::string Since(std::size_t mark) const {
    const std::string text = Read();
    return mark < text.size() ? text.substr(mark) : std::string();
  }
  // The server's own words for going on without a client that was late
  // (that cycle's MIDI does not reach everyone) or for giving up on telling
  // one something.
  static bool SaysItDropped(const std::string& words) {
    for (const char* said : {"SuspendRefNum error", "was not finished", "ProcessWriteSlaves error",
                             "ClientNotify fails"})
      if (words.find(said) != std::string::npos) return true;
    return false;
  }

 private:
  std::string Read() const {
    std::ifstream in(m_path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string m_path;
};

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
    std::ifstream(ServerDir(m_name) + "/pid") >> m_pid;
  }
  bool Running() const { return m_pid > 0; }
  pid_t Pid() const { return m_pid; }
  // After a failure, what the server said first (whose fault it was).
  void Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGCONT);
    if (::testing::Test::HasFailure()) {
      std::ifstream log(ServerDir(m_name) + "/log");
      std::ostringstream words;
      if (log) words << log.rdbuf();
      std::cout << "the JACK server " << m_name << " said:\n" << words.str() << std::flush;
    }
    EXPECT_EQ(std::system((m_script + " stop " + m_name).c_str()), 0);
    m_pid = 0;
  }

 private:
  std::string m_name;
  std::string m_script;
  pid_t m_pid = 0;
};

}  // namespace miditest
