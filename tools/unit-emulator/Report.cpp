/*
 * Turns a finished transfer into text and an exit code. report() prints the summary, then the
 * reason, saves the received text if a path was given, and asks verdict() for the code and the
 * complaints, which it prints last; a failed save can still change the code. The tracing link
 * stands apart: it wraps another link, passes calls through and logs the messages that went by.
 */
#include "Report.h"

#include <algorithm>
#include <fstream>

namespace unitemu {

std::string summaryLine(const Transfer& t) {
  // Without a go code there is no start time, so seconds and rate are both 0; 640 characters in 2
  // s give 320.0.
  const double seconds = t.goAt ? std::chrono::duration<double>(t.lastAt - *t.goAt).count() : 0.0;
  const double rate = seconds > 0 ? static_cast<double>(t.chars) / seconds : 0.0;
  char buf[320];
  std::snprintf(
      buf, sizeof buf,
      "summary: result=%s chars=%ld records=%d seconds=%.3f chars_per_second=%.1f extra_answers=%d "
      "unexpected=%d ignored=%d restarts=%d",
      outcomeName(t.outcome), t.chars, t.records, seconds, rate, t.extraAnswers, t.unexpected,
      t.ignored, t.restarts);
  return buf;
}

std::string compareTexts(const std::string& received, const std::string& expected,
                         const std::string& path) {
  if (received == expected) return {};
  const std::size_t common = std::min(received.size(), expected.size());
  std::size_t i = 0;
  while (i < common && received[i] == expected[i]) ++i;
  char buf[256];
  // A difference inside the common length is shown as two bytes; otherwise one text is the start
  // of the other, so "AB" against "ABC" is reported at byte 2 with both lengths.
  if (i < common) {
    // The casts keep a byte such as 0xE9 from being sign-extended to 0xFFFFFFE9 where char is
    // signed.
    std::snprintf(buf, sizeof buf,
                  "received text differs from '%s' at byte %zu: received 0x%02X, expected 0x%02X",
                  path.c_str(), i, static_cast<unsigned char>(received[i]),
                  static_cast<unsigned char>(expected[i]));
  } else {
    std::snprintf(
        buf, sizeof buf,
        "received text differs from '%s' at byte %zu: received %zu bytes, expected %zu bytes",
        path.c_str(), i, received.size(), expected.size());
  }
  return buf;
}

Verdict verdict(const Transfer& t, const Options& o, int stopSignal) {
  Verdict v;
  switch (t.outcome) {
    // The shell's convention for a death by signal: SIGINT, 2, gives 130.
    case Outcome::Stopped: v.code = 128 + stopSignal; return v;
    case Outcome::Timeout:
    case Outcome::Idle: v.code = kExitTimeout; return v;
    case Outcome::Failed: v.code = kExitFailedCode; return v;
    case Outcome::Silent: v.code = kExitSilent; break;
    case Outcome::Vanished: v.code = kExitVanished; break;
    case Outcome::Done: break;
  }
  auto complain = [&](std::string text) {
    v.complaints.push_back(std::move(text));
    if (v.code == kExitOk) v.code = kExitMismatch;
  };
  // A transfer cut short has only part of the text, so only a done one is compared.
  if (o.expected && t.outcome == Outcome::Done) {
    if (std::string diff = compareTexts(t.text, *o.expected, o.expectPath); !diff.empty())
      complain(diff);
  }
  if (t.extraAnswers > 0)
    complain("the host answered " + std::to_string(t.extraAnswers) + " of " +
             std::to_string(o.unit.extraRequests) + " requests past the end record");
  // Said after a silence or a vanishing too, where the code stays theirs.
  if (t.unexpected > 0)
    complain("the host sent " + std::to_string(t.unexpected) +
             " controller-8 messages the unit had not asked for");
  return v;
}

int report(const Transfer& t, const Options& o, int stopSignal) {
  std::printf("%s\n", summaryLine(t).c_str());
  std::fflush(stdout);
  if (!t.reason.empty() && !(o.repeat && t.outcome == Outcome::Idle))
    std::fprintf(stderr, "brenlow-unit-emulator: %s: %s\n", outcomeName(t.outcome),
                 t.reason.c_str());

  bool writeFailed = false;
  // An idle round has no text to save, and opening with trunc would wipe what an earlier transfer
  // left there.
  if (!o.writePath.empty() && t.outcome != Outcome::Idle) {
    std::ofstream out(o.writePath, std::ios::binary | std::ios::trunc);
    out.write(t.text.data(), static_cast<std::streamsize>(t.text.size()));
    // Closing flushes the buffer, so a full disk shows in the stream's state before it is tested.
    out.close();
    if (!out) {
      std::fprintf(stderr, "brenlow-unit-emulator: cannot write '%s'\n", o.writePath.c_str());
      writeFailed = true;
    }
  }
  const Verdict v = verdict(t, o, stopSignal);
  for (const auto& line : v.complaints)
    std::fprintf(stderr, "brenlow-unit-emulator: %s\n", line.c_str());
  // A transfer that failed, timed out or stopped keeps its own code; a done
  // one whose text could not be written says so with the usage code.
  if (writeFailed && (v.code == kExitOk || v.code == kExitMismatch)) return kExitUsage;
  return v.code;
}

void TracingLink::trace(const char* direction, const Bytes& message) const {
  const double ms = std::chrono::duration<double, std::milli>(now() - started_).count();
  std::fprintf(out_, "%10.3f ms %s", ms, direction);
  for (unsigned char b : message) std::fprintf(out_, " %02X", b);
  std::fprintf(out_, "\n");
}

void TracingLink::send(const Bytes& message) {
  // Traced after the inner call returns, so the time shown includes whatever that link waited.
  inner_.send(message);
  trace(">", message);
}

std::optional<Incoming> TracingLink::receive(Clock::time_point deadline) {
  auto m = inner_.receive(deadline);
  if (m) trace("<", m->bytes);
  return m;
}

std::optional<Incoming> TracingLink::poll() {
  auto m = inner_.poll();
  if (m) trace("<", m->bytes);
  return m;
}

}  // namespace unitemu
