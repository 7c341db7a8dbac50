// The watch on an ALSA link's peer: where the peer is read from its name, and
// what a watch tells. Without a sequencer (this machine) a watch cannot start
// and must say so harmlessly; in the VM of scripts/alsa-vm.sh it runs for real.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <atomic>

#include "MidiTestSupport.h"
#include "midi/rtmidi/AlsaAnnounce.h"

namespace miditest {
namespace {

using midi::rtmidi::AddressInName;
using midi::rtmidi::SeqAddress;
using midi::rtmidi::WatchPeer;

bool HaveSequencer() {
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) return false;
  snd_seq_close(seq);
  return true;
}

TEST(AlsaWatch, ThePeerIsTheClientAndPortThatEndItsName) {
  struct Case {
    const char* name;
    bool found;
    int client, port;
  };
  const Case cases[] = {
      {"Virtual Raw MIDI 0-0:VirMIDI 0-0 16:0", true, 16, 0},
      {"Midi Through:Midi Through Port-0 14:0", true, 14, 0},
      {"vm-unit-in:vm-unit-in 128:3", true, 128, 3},
      {"unit-in:unit-in", false, -1, -1},  // a JACK name: no numbers
      {"Synth 12:", false, -1, -1},
      {"Synth :4", false, -1, -1},
      {"Synth 1x:2", false, -1, -1},
      {"Synth 1:2 (3)", false, -1, -1},
      {"", false, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeqAddress a;
    EXPECT_EQ(AddressInName(c.name, a), c.found);
    EXPECT_EQ(a.client, c.client);
    EXPECT_EQ(a.port, c.port);
  }
}

// A peer that is not there when the watch begins is gone from the start (an
// open then fails as for a vanished port), and its callback never runs.
// Without a sequencer there is no watch at all, and nothing was started.
TEST(AlsaWatch, APeerAbsentAtTheStartIsGoneAndNotAnnounced) {
  std::atomic<int> calls{0};
  auto watch = WatchPeer({200, 7}, [&] { ++calls; });
  if (!HaveSequencer()) {
    EXPECT_EQ(watch, nullptr);
    return;
  }
  ASSERT_NE(watch, nullptr);
  EXPECT_TRUE(watch->Gone());
  EXPECT_FALSE(watch->StillThere());
  watch.reset();
  EXPECT_EQ(calls.load(), 0);
}

// A peer's client leaving is told once, on the watcher's thread, and nothing
// is told after the watch ended; a second watch outlives the first.
TEST(AlsaWatch, APeerThatLeavesIsToldOnce) {
  if (!HaveSequencer()) GTEST_SKIP() << "no ALSA sequencer here (it runs in the VM)";
  snd_seq_t* peer = nullptr;
  ASSERT_EQ(snd_seq_open(&peer, "default", SND_SEQ_OPEN_DUPLEX, 0), 0);
  const int port = snd_seq_create_simple_port(
      peer, "p", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, SND_SEQ_PORT_TYPE_APPLICATION);
  ASSERT_GE(port, 0);
  const SeqAddress address{snd_seq_client_id(peer), port};

  std::atomic<int> first{0}, second{0};
  auto a = WatchPeer(address, [&] { ++first; });
  auto b = WatchPeer(address, [&] { ++second; });
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(a->Gone());
  EXPECT_TRUE(a->StillThere());
  a.reset();  // ended before the peer leaves: never told

  snd_seq_close(peer);
  EXPECT_TRUE(PollFor([&] { return second.load() > 0; }));
  EXPECT_TRUE(b->Gone());
  EXPECT_FALSE(b->StillThere());
  b.reset();
  EXPECT_EQ(second.load(), 1);
  EXPECT_EQ(first.load(), 0);
}

}  // namespace
}  // namespace miditest
