// Listing the MIDI ports, and finding the one a user names.
#include <string>
#include <vector>

#include "cli/CommandSupport.h"
#include "cli/TerminalDisplay.h"
#include "core/PortMatch.h"

namespace brenlow::cli {

std::string NoMidiSystem(midi::IMidiServices* mm) {
  if (!mm) return "no MIDI system could be used";
  const midi::MidiSystems systems = mm->MidiSystemStatus();
  if (!systems.answered.empty()) return {};
  const std::string late = LateSystems(systems);
  std::string tried;
  bool jackOrAlsa = false, winmm = false, webMidi = false;
  for (const auto& name : systems.silent) {
    tried += (tried.empty() ? "" : ", ") + name;
    jackOrAlsa = jackOrAlsa || name == "JACK" || name == "ALSA";
    winmm = winmm || name == "WinMM";
    webMidi = webMidi || name == "Web MIDI";
  }
  // What the user can do depends on the system: Windows has one MIDI
  // library, which answers unless it could not be loaded at all; Web MIDI
  // is a browser's, and this program under node has none.
  return "no MIDI system answered" + (tried.empty() ? std::string() : " (tried " + tried + ")") +
         (!late.empty() ? "; " + late
          : jackOrAlsa  ? "; start a JACK server or load the ALSA sequencer (snd-seq), then try again"
          : winmm       ? "; Windows' MIDI library (winmm.dll) could not be loaded"
          : webMidi     ? "; Web MIDI is there only in a browser: update the unit from the page"
                        : "");
}

std::vector<PortName> ListPorts(midi::IMidiServices& mm, bool outputs) {
  std::vector<PortName> ports;
  const midi::UINT n = outputs ? mm.midiOutGetNumDevs() : mm.midiInGetNumDevs();
  for (midi::UINT i = 0; i < n; ++i) {
    if (outputs) {
      midi::MIDIOUTCAPS caps;
      if (mm.midiOutGetDevCaps(i, &caps, midi::kMidiOutCapsSize) == midi::MMSYSERR_NOERROR)
        ports.push_back({i, caps.szPname});
    } else {
      midi::MIDIINCAPS caps;
      if (mm.midiInGetDevCaps(i, &caps, midi::kMidiInCapsSize) == midi::MMSYSERR_NOERROR)
        ports.push_back({i, caps.szPname});
    }
  }
  return ports;
}

void PrintPort(std::ostream& o, bool output, const PortName& p) {
  o << (output ? "out\t" : "in\t") << p.number << '\t' << Printable(p.name) << '\n';
}

int PortsCommand(const std::vector<std::string>& args, Context& c) {
  const auto longs = WithCommon({});
  ParsedOptions parsed = ParseOptions(args, "hqv", longs.data());
  // Help asked for before anything wrong wins, as in the neighbouring tools.
  if (TakeCommon(parsed, c)) return Help(c.s, HelpFor::Ports);
  if (!parsed.error.empty()) return Usage(c.s, parsed.error);
  if (!parsed.operands.empty()) return Usage(c.s, "ports takes no arguments");
  if (!c.mm) return c.s.err << "brenlow-cli: " << NoMidiSystem(nullptr) << '\n', kExitNoPort;
  const auto outs = ListPorts(*c.mm, true);
  const auto ins = ListPorts(*c.mm, false);
  if (const std::string why = NoMidiSystem(c.mm); !why.empty()) {
    c.s.err << "brenlow-cli: " << why << '\n';
    return kExitNoPort;
  }
  for (const auto& p : outs) PrintPort(c.s.out, true, p);
  for (const auto& p : ins) PrintPort(c.s.out, false, p);
  c.s.out << std::flush;
  // Another system answered: the list is true, but not whole.
  if (const std::string why = LateSystems(c.mm->MidiSystemStatus()); !why.empty())
    c.s.err << "brenlow-cli: " << why << "; its ports are not listed\n";
  // Nothing to update through is a failure a script must see, as when no
  // MIDI system answers (WinMM always answers, with no device or with some).
  if (outs.empty() && ins.empty()) {
    if (c.verbosity != Verbosity::Quiet) c.s.err << "brenlow-cli: no MIDI ports\n";
    return kExitNoPort;
  }
  return kExitOk;
}

std::optional<int> FindPort(midi::IMidiServices& mm, bool output, const std::string& wanted,
                            std::string& name, Context& c) {
  const char* side = output ? "output" : "input";
  const PortMatch m = MatchPort(ListPorts(mm, output), wanted);
  if (m.result == PortMatch::Result::Found) {
    name = m.ports.front().name;
    // Always said: a port the user did not mean must be seen before the
    // start request goes out, not only when asked for more.
    c.s.err << "brenlow-cli: MIDI " << side << " port " << m.ports.front().number << ": "
            << Printable(name) << '\n';
    return std::nullopt;
  }
  if (const std::string why = NoMidiSystem(&mm); !why.empty()) {
    c.s.err << "brenlow-cli: " << why << '\n';
    return kExitNoPort;
  }
  if (m.result == PortMatch::Result::Ambiguous) {
    const bool number = !wanted.empty() && wanted.find_first_not_of("0123456789") == std::string::npos;
    if (number)
      c.s.err << "brenlow-cli: '" << Printable(wanted) << "' numbers one MIDI " << side
              << " port and is the whole name of another; name the first by a part of its name, or the other\n"
                 "by its own number:\n";
    else
      c.s.err << "brenlow-cli: '" << Printable(wanted) << "' matches several MIDI " << side
              << " ports; name one of them whole, or by its number:\n";
    for (const auto& p : m.ports) PrintPort(c.s.err, output, p);
    return kExitUsage;
  }
  c.s.err << "brenlow-cli: no MIDI " << side << " port matches '" << Printable(wanted)
          << "' (\"brenlow-cli ports\" lists them)\n";
  return kExitNoPort;
}

}  // namespace brenlow::cli
