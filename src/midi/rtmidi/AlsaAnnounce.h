// Telling an open ALSA link at once that its peer has left the sequencer.
//
// RtMidi gives no notice when the ALSA port or client a link is connected to
// goes away (the unit's program killed, a USB interface pulled): sends go
// nowhere, nothing arrives, and only the stall watch would end a transfer,
// seconds later. So a sequencer client of our own listens to the system's
// announcements (System:Announce) and marks the watched peers that leave.
//
// One watcher serves the process while any link is watched; its thread is
// stopped and joined when the last watch ends.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace midi::rtmidi {

// A port on the sequencer, by its client and port numbers.
struct SeqAddress {
  int client = -1;
  int port = -1;
};

// The numbers that end a port's name as RtMidi lists it on ALSA
// ("Virtual Raw MIDI 0-0:VirMIDI 0-0 16:0"); false when it has none.
bool AddressInName(const std::string& name, SeqAddress& address);

struct PeerEntry;
struct AnnounceState;

// One link's watch on its peer. Destroy it before what `onGone` uses: from
// its destructor's return `onGone` neither runs nor will run.
class PeerWatch {
 public:
  PeerWatch(std::shared_ptr<AnnounceState> state, std::shared_ptr<PeerEntry> entry);
  ~PeerWatch();
  PeerWatch(const PeerWatch&) = delete;
  PeerWatch& operator=(const PeerWatch&) = delete;

  // The peer has left (or was already gone when the watch began).
  bool Gone() const;
  // Asks the sequencer now whether the peer is still there; false (and Gone()
  // from then on) when it is not. For the end of an open: a peer that left
  // just before it may not have been announced yet.
  bool StillThere();

 private:
  std::shared_ptr<AnnounceState> m_state;
  std::shared_ptr<PeerEntry> m_entry;
};

// Watches `peer` from now on: when it leaves, Gone() turns true and `onGone`
// (if any) runs once, on the watcher's thread; `onGone` must not end a watch
// itself. nullptr when the sequencer does not answer: the link then works
// unwatched, as before.
std::unique_ptr<PeerWatch> WatchPeer(SeqAddress peer, std::function<void()> onGone);

}  // namespace midi::rtmidi
