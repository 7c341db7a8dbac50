// Raw MIDI bytes as a unit's UART reads them, and the program itself in raw
// mode on a pseudo-terminal (the node a serial line or a card's raw side
// would be), with a host of its own on the other end.

#include "HexText.h"
#include "RawMidi.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

using unitemu::Bytes;

std::vector<Bytes> readAll(const Bytes& wire) {
  unitemu::RawMidiReader reader;
  std::vector<Bytes> out;
  for (unsigned char b : wire)
    if (auto m = reader.feed(b)) out.push_back(*m);
  return out;
}

TEST(RawMidiReader, ReadsWhatAUartSees) {
  const std::vector<std::pair<const char*, std::pair<Bytes, std::vector<Bytes>>>> cases = {
      {"plain messages", {{0xB0, 8, 1, 0xC0, 5}, {{0xB0, 8, 1}, {0xC0, 5}}}},
      {"running status",
       {{0xB0, 8, 1, 8, 90, 8, 0x3A}, {{0xB0, 8, 1}, {0xB0, 8, 90}, {0xB0, 8, 0x3A}}}},
      {"running status of a one-byte message", {{0xD2, 7, 9}, {{0xD2, 7}, {0xD2, 9}}}},
      {"clock between status and data",
       {{0xB0, 0xF8, 8, 0xFE, 1, 8, 0xF8, 2},
        {{0xF8}, {0xFE}, {0xB0, 8, 1}, {0xF8}, {0xB0, 8, 2}}}},
      {"SysEx in the middle, running status cancelled",
       {{0xB0, 8, 1, 0xF0, 0x7D, 8, 2, 0xF7, 8, 3, 0xB0, 8, 4}, {{0xB0, 8, 1}, {0xB0, 8, 4}}}},
      {"clock inside a SysEx", {{0xF0, 1, 0xF8, 2, 0xF7, 0xB0, 8, 5}, {{0xF8}, {0xB0, 8, 5}}}},
      {"a status byte ends an open SysEx", {{0xF0, 1, 2, 0xB0, 8, 6}, {{0xB0, 8, 6}}}},
      {"data before any status dropped", {{8, 1, 0xB0, 8, 7}, {{0xB0, 8, 7}}}},
      {"a message cut short by a new status", {{0xB0, 8, 0x90, 60, 100}, {{0x90, 60, 100}}}},
      {"system common, then no running status",
       {{0xF2, 1, 2, 3, 0xF6, 0xF1, 4, 5}, {{0xF2, 1, 2}, {0xF6}, {0xF1, 4}}}},
      {"stray end of SysEx cancels running status", {{0xB0, 8, 1, 0xF7, 8, 2}, {{0xB0, 8, 1}}}},
  };
  for (const auto& [name, c] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(readAll(c.first), c.second);
  }
}

TEST(RawMidiWriter, NoisyBytesReadBackAsTheSameMessages) {
  const std::vector<Bytes> messages = {
      {0xB0, 11, 90},  {0xB0, 11, 127}, {0xB0, 11, 127}, {0xF0, 0x7D, 1, 0xF7},
      {0xB0, 11, 127}, {0x90, 60, 100}, {0xB0, 11, 63},  {0xFE},
      {0xB0, 11, 127}, {0xC0, 5},       {0xC0, 6}};
  unitemu::RawMidiWriter plain(false), noisy(true);
  Bytes plainWire, noisyWire;
  for (const auto& m : messages) {
    const Bytes p = plain.encode(m), n = noisy.encode(m);
    plainWire.insert(plainWire.end(), p.begin(), p.end());
    noisyWire.insert(noisyWire.end(), n.begin(), n.end());
  }
  // Noisy: running status saves the repeated 0xB0 and 0xC0; every other
  // channel message carries a clock byte, which reads back as its own message.
  int clocks = 0, statusBytes = 0;
  for (unsigned char b : noisyWire) {
    clocks += b == 0xF8;
    statusBytes += b == 0xB0 || b == 0xC0;
  }
  EXPECT_EQ(clocks, 5);
  EXPECT_EQ(statusBytes, 4);  // B0 first, after the SysEx and after the note; C0 once
  std::vector<Bytes> back;
  for (auto& m : readAll(noisyWire))
    if (m != Bytes{0xF8}) back.push_back(m);
  std::vector<Bytes> wanted;
  for (const auto& m : messages)
    if (m[0] != 0xF0) wanted.push_back(m);  // the reader skips SysEx
  EXPECT_EQ(back, wanted);
  EXPECT_EQ(readAll(plainWire).size(), messages.size() - 1);
}

// ---- the program on a pseudo-terminal ----------------------------------------

using Clock = std::chrono::steady_clock;

// The emulator in raw mode on the pty's far end; this side plays the host.
class PtyRun {
 public:
  explicit PtyRun(std::vector<std::string> args) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    termios t{};
    ::tcgetattr(master_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(master_, TCSANOW, &t);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    stdout_ = out[0];
    args.insert(args.begin(), {EMULATOR_PATH, "--raw", ::ptsname(master_)});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (::posix_spawn(&pid_, EMULATOR_PATH, &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
  }
  ~PtyRun() {
    if (pid_ > 0 && exitCode_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (stdout_ >= 0) ::close(stdout_);
  }

  bool started() const { return pid_ > 0; }

  // Reads the program's stdout until a line starting with `prefix`.
  std::string lineStarting(const std::string& prefix, Clock::time_point deadline) {
    for (;;) {
      for (std::size_t nl; (nl = out_.find('\n')) != std::string::npos;) {
        std::string line = out_.substr(0, nl);
        out_.erase(0, nl + 1);
        if (line.rfind(prefix, 0) == 0) return line;
      }
      char buf[512];
      if (!waitReadable(stdout_, deadline)) return {};
      const ssize_t n = ::read(stdout_, buf, sizeof buf);
      if (n <= 0) return {};
      out_.append(buf, static_cast<std::size_t>(n));
    }
  }

  void write(const Bytes& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }

  // The next message the unit sends; nothing when it ended or the deadline passed.
  std::optional<Bytes> next(Clock::time_point deadline) {
    for (;;) {
      if (!pending_.empty()) {
        Bytes m = pending_.front();
        pending_.erase(pending_.begin());
        return m;
      }
      unsigned char buf[256];
      if (!waitReadable(master_, deadline)) return std::nullopt;
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) {
        hungUp = true;  // the far end was closed
        return std::nullopt;
      }
      for (ssize_t i = 0; i < n; ++i)
        if (auto m = reader_.feed(buf[i])) pending_.push_back(*m);
    }
  }

  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exitCode_;
  }

  bool hungUp = false;

 private:
  static bool waitReadable(int fd, Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    return left > 0 && ::poll(&p, 1, static_cast<int>(left)) > 0;
  }

  int master_ = -1;
  int stdout_ = -1;
  pid_t pid_ = -1;
  int exitCode_ = -1;
  std::string out_;
  unitemu::RawMidiReader reader_;
  std::vector<Bytes> pending_;
};

struct HostResult {
  int finalCode = 0;
  long answered = 0;
  long others = 0;  // messages that are none of the unit's codes
};

// Plays the host: start request, go code, one character per request, with
// noise of its own (running status, clock inside messages, SysEx).
HostResult playHost(PtyRun& run, const std::string& file) {
  HostResult r;
  unitemu::RawMidiWriter writer(true);
  auto send = [&](unsigned char v) {
    // The writer knows that a SysEx cancels running status.
    if (r.answered % 7 == 3) run.write(writer.encode({0xF0, 0x7D, 0x55, 0xF7}));
    run.write(writer.encode({0xB0, 8, v}));
  };
  send(1);
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  std::size_t pos = 0;
  while (auto m = run.next(deadline)) {
    if (m->size() != 3 || (*m)[0] != 0xB0 || (*m)[1] != 11) {
      ++r.others;
      continue;
    }
    const unsigned char code = (*m)[2];
    if (code == 90) send(90);
    if (code == 127 && pos < file.size()) {
      send(static_cast<unsigned char>(file[pos++]));
      ++r.answered;
    }
    if (code == 85 || code == 102) {
      r.finalCode = code;
      break;
    }
  }
  return r;
}

TEST(RawDevice, TheProgramReadsAndWritesNoisyRawMidi) {
  const std::string file = hextext::file(8);
  char path[] = "/tmp/emulator-raw-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, file.data(), file.size()), ssize_t(file.size()));
  ::close(fd);

  PtyRun run({"--noise", "--expect", path, "--timeout", "10"});
  ASSERT_TRUE(run.started());
  const auto ready = run.lineStarting("ready:", Clock::now() + std::chrono::seconds(10));
  EXPECT_NE(ready.find("raw device '/dev/pts/"), std::string::npos) << ready;

  const HostResult r = playHost(run, file);
  EXPECT_EQ(r.finalCode, 85);
  EXPECT_EQ(r.answered, long(file.size()));
  EXPECT_GT(r.others, 0);  // the unit's noise arrived, and was told apart
  const auto summary = run.lineStarting("summary:", Clock::now() + std::chrono::seconds(10));
  EXPECT_NE(summary.find("result=done chars=" + std::to_string(file.size()) + " records=9 "),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find(" unexpected=0 "), std::string::npos) << summary;
  EXPECT_EQ(run.wait(), 0);
  ::unlink(path);
}

TEST(RawDevice, VanishingClosesTheDevice) {
  PtyRun run({"--vanish-after", "30", "--timeout", "10"});
  ASSERT_TRUE(run.started());
  ASSERT_FALSE(run.lineStarting("ready:", Clock::now() + std::chrono::seconds(10)).empty());
  const HostResult r = playHost(run, hextext::file(4));
  EXPECT_EQ(r.finalCode, 0);
  EXPECT_EQ(r.answered, 30);
  EXPECT_TRUE(run.hungUp);  // the far end closed, not merely quiet
  const auto summary = run.lineStarting("summary:", Clock::now() + std::chrono::seconds(10));
  EXPECT_NE(summary.find("result=vanished chars=30 "), std::string::npos) << summary;
  EXPECT_EQ(run.wait(), 7);
}

}  // namespace
