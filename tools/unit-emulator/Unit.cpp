#include "Unit.h"

#include "HexStream.h"
#include "Protocol.h"

#include <sstream>
#include <vector>

namespace unitemu {
namespace {

// Things a unit or other gear on the same cable may send that the host must
// not take for one of the unit's codes.
const std::vector<Bytes> kNoise = {
    {0xB1, kUnitController, kUnitNextByte},   // a byte request, but on channel 2
    {0xB0, 14, 9},                            // controller 14 value 9 on channel 1
    {0x90, 60, 100},                          // note on
    {0xB0, kUnitController, 64},              // controller 11 with a value that is no code
    {0xF0, 0x7D, 0x10, 0x20, 0x30, 0xF7},     // SysEx (non-commercial id)
    {0xBF, kUnitController, kUnitConfirmed},  // a confirmation, but on channel 16
    {0x80, 60, 0},                            // note off
    {0xB0, kUnitController, 0},
    {0xB5, kUnitController, kUnitFailed},  // a failure code, but on channel 6
    {0xC0, 5},                             // program change
    {0xB0, kUnitController, 126},
    {0xF8},  // timing clock
    {0xFE},  // active sensing
};

bool isHostData(const Incoming& m) {
  return m.bytes.size() == 3 && m.bytes[0] == kControlChangeCh1 && m.bytes[1] == kHostController;
}

std::string secondsText(double s) {
  std::ostringstream out;
  out << s << " s";
  return out.str();
}

}  // namespace

const char* outcomeName(Outcome o) {
  switch (o) {
    case Outcome::Done: return "done";
    case Outcome::Failed: return "failed";
    case Outcome::Timeout: return "timeout";
    case Outcome::Stopped: return "stopped";
    case Outcome::Idle: return "idle";
    case Outcome::Silent: return "silent";
    case Outcome::Vanished: return "vanished";
  }
  return "?";
}

Transfer Unit::run() {
  Transfer t;
  if (!awaitStart(t)) return t;
  if (b_.silentAfter == Behaviour::kSilentAtStart)
    return goSilent(t, "never confirming the start request", false);
  if (!confirm(t)) return t;
  t.goAt = t.lastAt = link_.now();

  HexStream hex;
  charsThisPass_ = 0;
  pastEndRecord_ = false;
  for (;;) {
    if (b_.reconfirmAfter >= 0 && t.restarts == 0 && charsThisPass_ == b_.reconfirmAfter) {
      ++t.restarts;
      if (!confirm(t)) return t;
      hex.reset();
      t.text.clear();
      t.records = 0;
      charsThisPass_ = 0;
      continue;
    }
    if (b_.failAfter >= 0 && t.records == b_.failAfter) {
      sendCode(kUnitFailed);
      return end(t, Outcome::Failed,
                 "failing after " + std::to_string(b_.failAfter) + " records, as asked");
    }
    const auto c = requestCharacter(t);
    if (!c) return t;
    switch (hex.feed(*c)) {
      case HexStream::Event::None: break;
      case HexStream::Event::Record:
        ++t.records;
        sendCode(kUnitWriting);
        break;
      case HexStream::Event::Bad:
        sendCode(kUnitFailed);
        return end(t, Outcome::Failed, hex.error());
      case HexStream::Event::EndRecord: ++t.records; return finish(t);
    }
  }
}

Clock::time_point Unit::deadlineAfter(double seconds) const {
  if (seconds <= 0) return link_.now() + std::chrono::hours(24 * 365 * 10);
  return link_.now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

Transfer& Unit::end(Transfer& t, Outcome outcome, std::string reason) {
  t.outcome = outcome;
  t.reason = std::move(reason);
  // A unit that hangs or leaves took its last character when it last asked.
  const bool keepsLast =
      outcome == Outcome::Done || outcome == Outcome::Silent || outcome == Outcome::Vanished;
  if (t.goAt && !keepsLast) t.lastAt = link_.now();
  return t;
}

Transfer& Unit::endWaiting(Transfer& t, std::string what, double seconds) {
  if (link_.stopped())
    return end(t, Outcome::Stopped, "stopped by signal " + std::to_string(link_.stopSignal()));
  return end(t, Outcome::Timeout, std::move(what) + " within " + secondsText(seconds));
}

void Unit::sendCode(unsigned char code) { link_.send({kControlChangeCh1, kUnitController, code}); }

// Host messages that arrived while the unit had asked for nothing.
void Unit::drain(Transfer& t) {
  while (auto m = link_.poll()) (isHostData(*m) ? t.unexpected : t.ignored)++;
}

bool Unit::awaitStart(Transfer& t) {
  const double limit = b_.waitStart >= 0 ? b_.waitStart : b_.timeout;
  const auto deadline = deadlineAfter(limit);
  for (;;) {
    const auto m = link_.receive(deadline);
    if (!m) {
      endWaiting(t, "no start request", limit);
      if (t.outcome == Outcome::Timeout) t.outcome = Outcome::Idle;
      return false;
    }
    if (!isHostData(*m)) {
      ++t.ignored;
    } else if (m->bytes[2] == kHostStart) {
      return true;
    } else {
      ++t.unexpected;
    }
  }
}

bool Unit::confirm(Transfer& t) {
  sendCode(kUnitConfirmed);
  const auto deadline = deadlineAfter(b_.timeout);
  for (;;) {
    const auto m = link_.receive(deadline);
    if (!m) {
      endWaiting(t, "no go code after the confirmation", b_.timeout);
      return false;
    }
    if (!isHostData(*m)) {
      ++t.ignored;
    } else if (m->bytes[2] == kHostGo) {
      return true;
    } else {
      ++t.unexpected;
    }
  }
}

std::optional<unsigned char> Unit::requestCharacter(Transfer& t) {
  const std::string after = "after " + std::to_string(charsThisPass_) + " characters";
  if (charsThisPass_ == b_.vanishAfter) {
    end(t, Outcome::Vanished, "vanishing " + after + ", as asked");
    return std::nullopt;
  }
  if (charsThisPass_ == b_.silentAfter) {
    goSilent(t, "asking for nothing more " + after, true);
    return std::nullopt;
  }
  if (charsThisPass_ == b_.pauseAfter && !paused_) {
    // A loader busy with its flash: it asks for nothing meanwhile, and
    // whatever the host sends counts as unasked.
    paused_ = true;
    const auto until = deadlineAfter(b_.pause);
    while (const auto m = link_.receive(until)) {
      if (isHostData(*m)) ++t.unexpected;
      else ++t.ignored;
    }
    if (link_.stopped()) {
      endWaiting(t, "", 0);
      return std::nullopt;
    }
  }
  drain(t);
  if (b_.noise) link_.send(kNoise[noiseIndex_++ % kNoise.size()]);
  sendCode(kUnitNextByte);
  const auto deadline = deadlineAfter(b_.timeout);
  for (;;) {
    const auto m = link_.receive(deadline);
    if (!m) {
      // Past the end record the host may simply have nothing more: a file
      // without its final line end leaves a unit waiting here.
      endWaiting(t,
                 "no answer to the request for byte " + std::to_string(t.text.size()) +
                     (pastEndRecord_ ? ", past the end record" : ""),
                 b_.timeout);
      return std::nullopt;
    }
    if (isHostData(*m)) {
      const unsigned char c = m->bytes[2];
      t.text.push_back(static_cast<char>(c));
      ++t.chars;
      ++charsThisPass_;
      t.lastAt = link_.now();
      return c;
    }
    ++t.ignored;
  }
}

Transfer& Unit::finish(Transfer& t) {
  pastEndRecord_ = true;
  if (b_.afterEnd < 0) {
    const auto c = requestCharacter(t);
    if (!c) return t;
    if (*c == '\r' && !requestCharacter(t)) return t;
  } else {
    for (long i = 0; i < b_.afterEnd; ++i)
      if (!requestCharacter(t)) return t;
  }

  for (long i = 0; i < b_.extraRequests; ++i) {
    drain(t);
    sendCode(kUnitNextByte);
    const auto deadline = deadlineAfter(b_.extraWait);
    while (const auto m = link_.receive(deadline)) {
      if (!isHostData(*m)) {
        ++t.ignored;
        continue;
      }
      ++t.extraAnswers;
      break;
    }
    if (link_.stopped()) return endWaiting(t, "", 0);
  }
  drain(t);
  sendCode(kUnitDone);
  return end(t, Outcome::Done, "");
}

// Hangs: answers nothing until the timeout, counting what the host sends.
// Before the confirmation a repeated start request is the host's fair retry;
// anything else on controller 8 is a character nobody asked for.
Transfer& Unit::goSilent(Transfer& t, std::string what, bool confirmed) {
  const auto deadline = deadlineAfter(b_.timeout);
  while (const auto m = link_.receive(deadline)) {
    if (isHostData(*m) && (confirmed || m->bytes[2] != kHostStart)) ++t.unexpected;
    else ++t.ignored;
  }
  if (link_.stopped()) return endWaiting(t, "", 0);
  return end(t, Outcome::Silent, std::move(what) + ", as asked, for " + secondsText(b_.timeout));
}

}  // namespace unitemu
