// brenlow-unit-emulator: plays the hardware unit's firmware loader on virtual
// MIDI ports, for tests, the demo and firmware authors.
//
// It shares no code with the loader program on purpose: its own message
// constants and its own Intel HEX reader, so that a misreading of the protocol
// or of the file format cannot hide in both ends at once.

#include "Options.h"
#include "PacedLink.h"
#include "RawLink.h"
#include "Report.h"
#include "SequencerLink.h"
#include "Unit.h"

#include <pthread.h>
#include <sys/prctl.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

using namespace unitemu;

namespace {

std::atomic<bool> gExiting{false};

std::unique_ptr<DeviceLink> makeDevice(const Options& o) {
  if (!o.rawDevice.empty()) return std::make_unique<RawLink>(o.rawDevice, o.unit.noise);
  SequencerLink::Api api = SequencerLink::Api::Auto;
  if (o.api == MidiApi::Jack) api = SequencerLink::Api::Jack;
  if (o.api == MidiApi::Alsa) api = SequencerLink::Api::Alsa;
  return std::make_unique<SequencerLink>(
      SequencerLink::Config{o.inName, o.outName, api, o.verbose});
}

// Serves one transfer, or several with --repeat; returns the exit code. A
// unit that hung or left serves no more.
int serve(Link& link, DeviceLink& device, const Options& o) {
  Unit unit(link, o.unit);
  for (;;) {
    const Transfer t = unit.run();
    // Gone before it says anything: whoever waits for the summary line
    // finds the ports already closed.
    if (t.outcome == Outcome::Vanished) device.close();
    const int code = report(t, o, link.stopSignal());
    if (!o.repeat) return code;
    switch (t.outcome) {
      case Outcome::Stopped:
      case Outcome::Silent:
      case Outcome::Vanished: return code;
      case Outcome::Idle: return kExitOk;
      default: break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const ParsedOptions parsed = parseOptions(argc, argv);
  if (parsed.kind == ParsedOptions::Kind::Help) {
    std::fputs(kHelpText, stdout);
    return kExitOk;
  }
  if (parsed.kind == ParsedOptions::Kind::Error) {
    std::fprintf(stderr, "brenlow-unit-emulator: %s (see --help)\n", parsed.error.c_str());
    return kExitUsage;
  }
  const Options& options = parsed.options;

  // Signals go to one thread that turns them into a stop request, so the ports
  // are always closed (a JACK client that vanishes unclosed stalls a
  // synchronous server for seconds). Blocked before any MIDI library starts
  // its threads, which inherit the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Timed waits here model microsecond wire times; the default 50 µs slack
  // would add to every paced message.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);

  const std::unique_ptr<DeviceLink> device = makeDevice(options);
  std::thread signalThread([&device, signals] {
    for (;;) {
      int sig = 0;
      if (sigwait(&signals, &sig) != 0) continue;
      if (gExiting.load()) return;
      device->requestStop(sig);
    }
  });

  int code = kExitOk;
  std::string error;
  if (!device->open(error)) {
    std::fprintf(stderr, "brenlow-unit-emulator: %s\n", error.c_str());
    code = kExitMidi;
  } else {
    if (options.verbose)
      std::fprintf(stderr, "brenlow-unit-emulator: using %s\n", device->description().c_str());
    std::printf("ready: %s\n", device->readyText().c_str());
    std::fflush(stdout);

    // Pacing sits next to the device, so the trace shows when a message
    // really left or arrived.
    Link* link = device.get();
    std::unique_ptr<Link> paced, traced;
    if (options.din) link = (paced = std::make_unique<PacedLink>(*link)).get();
    if (options.verbose) link = (traced = std::make_unique<TracingLink>(*link, stderr)).get();
    code = serve(*link, *device, options);
  }

  device->close();
  gExiting.store(true);
  pthread_kill(signalThread.native_handle(), SIGTERM);
  signalThread.join();
  return code;
}
