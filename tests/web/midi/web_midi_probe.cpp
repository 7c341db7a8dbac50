// The page's MIDI layer and claims, driven step by step from node
// (web_midi_test.js): the real SystemMidiServices over the Web MIDI
// transport, called as the core calls it, and the page's claims. Between the
// steps the test lets the browser's events (a fake MIDIAccess) flow.
#include <emscripten/emscripten.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/UnitLock.h"
#include "midi/SystemMidiServices.h"

using namespace midi;

namespace {

std::unique_ptr<SystemMidiServices> g_mm;
HMIDIOUT g_out = nullptr;
HMIDIIN g_in = nullptr;
char g_data[64];
MIDIHDR g_hdr;
std::string g_events;  // what the input callback heard, one word each
std::string g_text;    // the latest string handed to the test
std::unique_ptr<brenlow::IUnitLocks> g_locks;
std::unique_ptr<brenlow::IUnitLock> g_lock;

const char* Text(std::string s) {
  g_text = std::move(s);
  return g_text.c_str();
}

std::string Hex(DWORD_PTR v) {
  char b[16];
  std::snprintf(b, sizeof b, "%06X", static_cast<unsigned>(v));
  return b;
}

void InProc(HMIDIIN h, UINT msg, DWORD_PTR, DWORD_PTR p1, DWORD_PTR) {
  std::string word;
  switch (msg) {
    case MIM_OPEN: word = "OPEN"; break;
    case MIM_CLOSE: word = "CLOSE"; break;
    case MIM_DATA: word = "DATA:" + Hex(p1); break;
    case MIM_LONGDATA: {
      const auto* hdr = reinterpret_cast<const MIDIHDR*>(p1);
      word = "LONG:";
      for (DWORD i = 0; i < hdr->dwBytesRecorded; ++i)
        word += Hex(static_cast<unsigned char>(hdr->lpData[i])).substr(4);
      if (hdr->dwFlags & MHDR_DONE) word += ":done";
      break;
    }
    default: word = "?" + std::to_string(msg);
  }
  if (h != g_in) word += ":wrong-handle";
  g_events += (g_events.empty() ? "" : " ") + word;
}

template <class Caps>
std::string Names(UINT count, MMRESULT (SystemMidiServices::*caps)(UINT, Caps*, UINT), UINT size) {
  std::string names;
  for (UINT i = 0; i < count; ++i) {
    Caps c;
    if (((*g_mm).*caps)(i, &c, size) != MMSYSERR_NOERROR) c.szPname = "?";
    names += (i ? "\n" : "") + c.szPname;
  }
  return names;
}

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : ",") + x;
  return s;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void probe_make() { g_mm = std::make_unique<SystemMidiServices>(); }

EMSCRIPTEN_KEEPALIVE const char* probe_outputs() {
  return Text(Names(g_mm->midiOutGetNumDevs(), &SystemMidiServices::midiOutGetDevCaps,
                    kMidiOutCapsSize));
}

EMSCRIPTEN_KEEPALIVE const char* probe_inputs() {
  return Text(Names(g_mm->midiInGetNumDevs(), &SystemMidiServices::midiInGetDevCaps,
                    kMidiInCapsSize));
}

EMSCRIPTEN_KEEPALIVE const char* probe_status() {
  const MidiSystems s = g_mm->MidiSystemStatus();
  return Text("answered=" + Join(s.answered) + ";silent=" + Join(s.silent) + ";late=" +
              Join(s.late));
}

EMSCRIPTEN_KEEPALIVE int probe_out_open(int id) {
  return static_cast<int>(g_mm->midiOutOpen(&g_out, static_cast<UINT>(id), 0, 0, CALLBACK_NULL));
}

EMSCRIPTEN_KEEPALIVE int probe_out_send(int b0, int b1, int b2) {
  return static_cast<int>(g_mm->midiOutShortMsg(
      g_out, PackShortMsg(static_cast<std::uint8_t>(b0), static_cast<std::uint8_t>(b1),
                          static_cast<std::uint8_t>(b2))));
}

EMSCRIPTEN_KEEPALIVE int probe_out_close() { return static_cast<int>(g_mm->midiOutClose(g_out)); }

EMSCRIPTEN_KEEPALIVE int probe_in_open(int id) {
  g_events.clear();
  return static_cast<int>(g_mm->midiInOpen(&g_in, static_cast<UINT>(id),
                                           reinterpret_cast<DWORD_PTR>(&InProc), 0,
                                           CALLBACK_FUNCTION));
}

// Prepares the one buffer and queues it, as the core does before starting.
EMSCRIPTEN_KEEPALIVE int probe_in_queue() {
  g_hdr = MIDIHDR{};
  g_hdr.lpData = g_data;
  g_hdr.dwBufferLength = sizeof g_data;
  MMRESULT r = g_mm->midiInPrepareHeader(g_in, &g_hdr, kMidiHdrSize);
  if (r == MMSYSERR_NOERROR) r = g_mm->midiInAddBuffer(g_in, &g_hdr, kMidiHdrSize);
  return static_cast<int>(r);
}

EMSCRIPTEN_KEEPALIVE int probe_in_start() { return static_cast<int>(g_mm->midiInStart(g_in)); }
EMSCRIPTEN_KEEPALIVE int probe_in_stop() { return static_cast<int>(g_mm->midiInStop(g_in)); }
EMSCRIPTEN_KEEPALIVE int probe_in_reset() { return static_cast<int>(g_mm->midiInReset(g_in)); }
EMSCRIPTEN_KEEPALIVE int probe_in_unprepare() {
  return static_cast<int>(g_mm->midiInUnprepareHeader(g_in, &g_hdr, kMidiHdrSize));
}
EMSCRIPTEN_KEEPALIVE int probe_in_close() { return static_cast<int>(g_mm->midiInClose(g_in)); }

// What the input callback heard since the input was opened.
EMSCRIPTEN_KEEPALIVE const char* probe_events() { return Text(g_events); }

// 0 taken, 1 held elsewhere, 2 unavailable; the claim is kept until
// probe_release.
EMSCRIPTEN_KEEPALIVE int probe_claim(const char* port) {
  if (!g_locks) g_locks = brenlow::MakeSystemUnitLocks("web-midi-test");
  brenlow::UnitClaim claim = g_locks->Claim(port);
  g_text = claim.reason;
  if (claim.lock) g_lock = std::move(claim.lock);
  return static_cast<int>(claim.outcome);
}

EMSCRIPTEN_KEEPALIVE const char* probe_claim_reason() { return g_text.c_str(); }

EMSCRIPTEN_KEEPALIVE void probe_release() { g_lock.reset(); }

}  // extern "C"
