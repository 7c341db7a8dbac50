// The rule that turns what a user typed into a MIDI port, over names as ALSA,
// JACK and Windows give them.
#include <gtest/gtest.h>

#include "core/PortMatch.h"

namespace brenlow::test {
namespace {

TEST(PortMatch, WithoutClientPortStripsOnlyATrailingNumberPair) {
  const std::pair<const char*, const char*> cases[] = {
      {"Virtual Raw MIDI 0-0:VirMIDI 0-0 16:0", "Virtual Raw MIDI 0-0:VirMIDI 0-0"},
      {"Midi Through:Midi Through Port-0 14:0", "Midi Through:Midi Through Port-0"},
      {"unit-out:unit-out", "unit-out:unit-out"},  // JACK: nothing to strip
      {"Synth 16:", "Synth 16:"},
      {"Synth16:0", "Synth16:0"},  // no space before the pair
      {"16:0", "16:0"},
      {"", ""},
  };
  for (const auto& [name, bare] : cases) EXPECT_EQ(WithoutClientPort(name), bare) << name;
}

TEST(PortMatch, StepsFromExactToNumber) {
  const std::vector<PortName> ports = {
      {0, "Midi Through:Midi Through Port-0 14:0"},
      {1, "Virtual Raw MIDI 0-0:VirMIDI 0-0 20:0"},
      {2, "Virtual Raw MIDI 0-1:VirMIDI 0-1 21:0"},
      {3, "system:midi_playback_1"},
      {4, "unit-in:unit-in"},
      {5, "unit-in:unit-in-2"},
      {7, "Twin 24:0"},
      {8, "Twin 28:0"},
  };
  using R = PortMatch::Result;
  struct Case {
    const char* wanted;
    R result;
    std::vector<unsigned> numbers;
  } cases[] = {
      {"unit-in:unit-in", R::Found, {4}},                        // exact, though a part of another
      {"Virtual Raw MIDI 0-0:VirMIDI 0-0 20:0", R::Found, {1}},  // exact
      {"Virtual Raw MIDI 0-0:VirMIDI 0-0 17:0", R::Found, {1}},  // yesterday's numbers
      {"Virtual Raw MIDI 0-1:VirMIDI 0-1", R::Found, {2}},       // no numbers
      {"virmidi 0-1", R::Found, {2}},                            // part, any case
      {"MIDI_PLAYBACK", R::Found, {3}},
      {"virmidi", R::Ambiguous, {1, 2}},
      {"Twin", R::Ambiguous, {7, 8}},  // same name, two devices
      {"Twin 30:0", R::Ambiguous, {7, 8}},
      {"Twin 28:0", R::Found, {8}},
      {"3", R::Found, {3}},  // no name holds "3": the number
      {"7", R::Found, {7}},  // not a part of any name
      {"0", R::Found, {0}},  // a part of several: the number
      {"6", R::NotFound, {}},
      {"nothing like it", R::NotFound, {}},
      {"", R::NotFound, {}},
  };
  for (const auto& c : cases) {
    const PortMatch m = MatchPort(ports, c.wanted);
    EXPECT_EQ(m.result, c.result) << c.wanted;
    std::vector<unsigned> numbers;
    for (const auto& p : m.ports) numbers.push_back(p.number);
    EXPECT_EQ(numbers, c.numbers) << c.wanted;
  }
}

// Windows (WinMM) names: no client numbers, a device's name in brackets or
// numbered by the driver, twins numbered by our WinMM transport.
TEST(PortMatch, WindowsNames) {
  const std::vector<PortName> ports = {
      {0, "Microsoft GS Wavetable Synth"},
      {1, "MIDIOUT2 (Device)"},
      {2, "Device MIDI 1"},
      {3, "Device MIDI 2"},
      {5, "USB MIDI Interface"},  // a gap in the numbers: 4 could not be read
      {6, "USB MIDI Interface (2)"},
      {7, "Ger\xC3\xA4t MIDI"},
      {8, "2"},
  };
  using R = PortMatch::Result;
  struct Case {
    const char* wanted;
    R result;
    std::vector<unsigned> numbers;
  } cases[] = {
      {"MIDIOUT2 (Device)", R::Found, {1}},
      {"midiout2", R::Found, {1}},
      {"device", R::Ambiguous, {1, 2, 3}},
      {"Device MIDI 2", R::Found, {3}},
      {"device midi", R::Ambiguous, {2, 3}},
      {"USB MIDI Interface", R::Found, {5}},  // exact, though a part of its twin
      {"interface (2)", R::Found, {6}},
      {"wavetable", R::Found, {0}},
      {"Ger\xC3\xA4t", R::Found, {7}},
      {"6", R::Found, {6}},
      {"4", R::NotFound, {}},
      // A number is the device printed beside it, even when it is a part of
      // one name alone ("Device MIDI 1" is device 2).
      {"1", R::Found, {1}},
      {"2", R::Ambiguous, {2, 8}},  // device 2, and a port whose whole name is "2"
      {"8", R::Found, {8}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithoutClientPort(c.wanted), c.wanted);
    const PortMatch m = MatchPort(ports, c.wanted);
    EXPECT_EQ(m.result, c.result) << c.wanted;
    std::vector<unsigned> numbers;
    for (const auto& p : m.ports) numbers.push_back(p.number);
    EXPECT_EQ(numbers, c.numbers) << c.wanted;
  }
}

}  // namespace
}  // namespace brenlow::test
