#pragma once
// The unit's firmware loader as a state machine over a Link: it waits for the
// start request, confirms, waits for the go code, then asks for the file one
// character at a time, reads it as Intel HEX and answers each record. What it
// does differently from a sound unit (fail, go silent, ask past the end...)
// is set by its Behaviour.

#include "Link.h"

#include <cstddef>
#include <optional>
#include <string>

namespace unitemu {

struct Behaviour {
  long failAfter = -1;       // send 102 once this many records are written
  bool noise = false;        // send messages the host must ignore before each request
  long extraRequests = 0;    // requests past the end record's line end
  double extraWait = 0.2;    // seconds to wait for an answer to each of them
  long afterEnd = -1;        // characters asked for after the end record; -1: its line end
  long reconfirmAfter = -1;  // characters, then confirm again and restart (once)
  long silentAfter = -1;     // characters, then ask for nothing more (hang)
  long vanishAfter = -1;     // characters, then leave at once
  long pauseAfter = -1;      // characters, then pause for `pause` seconds (once)
  double pause = 8;
  double timeout = 30;       // seconds; 0 waits forever
  double waitStart = -1;     // seconds for the start request; -1: as timeout

  // silentAfter: take the start request but never confirm it, as a unit that
  // is not in its loader mode.
  static constexpr long kSilentAtStart = -2;
};

// Silent: the unit hung as asked and waited out the timeout. Vanished: it
// left as asked; whoever runs it closes its device at once.
enum class Outcome { Done, Failed, Timeout, Stopped, Idle, Silent, Vanished };
const char* outcomeName(Outcome o);

struct Transfer {
  Outcome outcome = Outcome::Idle;
  std::string reason;
  std::string text;  // since the last confirmation
  long chars = 0;    // every character received, restarts included
  int records = 0;   // good records since the last confirmation
  int restarts = 0;
  int extraAnswers = 0;
  int unexpected = 0;  // controller-8 messages the unit did not ask for
  int ignored = 0;     // any other message from the host
  std::optional<Clock::time_point> goAt;
  Clock::time_point lastAt{};
};

class Unit {
 public:
  Unit(Link& link, const Behaviour& behaviour) : link_(link), b_(behaviour) {}

  // Serves one transfer, from waiting for the start request to its end.
  Transfer run();

 private:
  Clock::time_point deadlineAfter(double seconds) const;
  Transfer& end(Transfer& t, Outcome outcome, std::string reason);
  Transfer& endWaiting(Transfer& t, std::string what, double seconds);
  void sendCode(unsigned char code);
  void drain(Transfer& t);
  bool awaitStart(Transfer& t);
  bool confirm(Transfer& t);
  std::optional<unsigned char> requestCharacter(Transfer& t);
  Transfer& finish(Transfer& t);
  Transfer& goSilent(Transfer& t, std::string what, bool confirmed);

  Link& link_;
  const Behaviour& b_;
  std::size_t noiseIndex_ = 0;
  long charsThisPass_ = 0;  // since the last go code
  bool pastEndRecord_ = false;
  bool paused_ = false;
};

}  // namespace unitemu
