// Time from making the system MIDI layer to its first lists (both counts and
// every name), as the dialog does at start, and of a later re-count (what a
// hot-plug poll costs). Whether JACK is up is the caller's environment:
// scripts/bench-midi-list.sh runs it with and without a server.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "midi/SystemMidiServices.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

unsigned ListAll(midi::IMidiServices& s) {
  unsigned names = 0;
  const midi::UINT outs = s.midiOutGetNumDevs();
  for (midi::UINT i = 0; i < outs; ++i) {
    midi::MIDIOUTCAPS caps;
    if (s.midiOutGetDevCaps(i, &caps, midi::kMidiOutCapsSize) == midi::MMSYSERR_NOERROR) ++names;
  }
  const midi::UINT ins = s.midiInGetNumDevs();
  for (midi::UINT i = 0; i < ins; ++i) {
    midi::MIDIINCAPS caps;
    if (s.midiInGetDevCaps(i, &caps, midi::kMidiInCapsSize) == midi::MMSYSERR_NOERROR) ++names;
  }
  return names;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
  std::vector<double> first, again;
  unsigned names = 0;
  std::string answered;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    midi::SystemMidiServices s;
    names = ListAll(s);
    const auto t1 = Clock::now();
    ListAll(s);
    const auto t2 = Clock::now();
    first.push_back(Ms(t1 - t0));
    again.push_back(Ms(t2 - t1));
    answered.clear();
    for (const auto& a : s.MidiSystemStatus().answered)
      answered += (answered.empty() ? "" : ",") + a;
  }
  std::printf("systems answering: %s; %u ports listed\n",
              answered.empty() ? "none" : answered.c_str(), names);
  std::printf("made to first lists: median %.2f ms (min %.2f, max %.2f) over %d runs\n",
              Median(first), *std::min_element(first.begin(), first.end()),
              *std::max_element(first.begin(), first.end()), runs);
  std::printf("a later re-count of both lists: median %.3f ms\n", Median(again));
  return 0;
}
