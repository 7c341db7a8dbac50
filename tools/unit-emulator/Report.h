#pragma once
// What the emulator tells its user: the summary line of each transfer, the
// reasons on stderr, the exit code, the --write file, and with --verbose a
// trace of every message.

#include "Link.h"
#include "Options.h"
#include "Unit.h"

#include <cstdio>
#include <string>
#include <vector>

namespace unitemu {

// Exit codes (also in --help).
constexpr int kExitOk = 0;
constexpr int kExitMismatch = 1;
constexpr int kExitFailedCode = 2;
constexpr int kExitTimeout = 3;
constexpr int kExitUsage = 4;
constexpr int kExitMidi = 5;
constexpr int kExitSilent = 6;
constexpr int kExitVanished = 7;

struct Verdict {
  int code = kExitOk;
  std::vector<std::string> complaints;  // one line each, for stderr
};

// The exit code a transfer earns, and why it is not 0 (the --write file
// aside). The reason the unit gave is not repeated here.
Verdict verdict(const Transfer& t, const Options& o, int stopSignal);

// "summary: result=... restarts=N", without the line end.
std::string summaryLine(const Transfer& t);

// Empty when equal; otherwise where the two texts part.
std::string compareTexts(const std::string& received, const std::string& expected,
                         const std::string& path);

// Prints the summary (stdout) and the reasons (stderr), writes --write, and
// returns the transfer's exit code.
int report(const Transfer& t, const Options& o, int stopSignal);

// Writes one line per message to `out`: milliseconds since the start, the
// direction ('>' sent, '<' received) and the bytes in hex.
class TracingLink : public LinkFilter {
 public:
  TracingLink(Link& inner, std::FILE* out) : LinkFilter(inner), out_(out), started_(inner.now()) {}
  void send(const Bytes& message) override;
  std::optional<Incoming> receive(Clock::time_point deadline) override;
  std::optional<Incoming> poll() override;

 private:
  void trace(const char* direction, const Bytes& message) const;

  std::FILE* out_;
  Clock::time_point started_;
};

}  // namespace unitemu
