#include "midi/TracingMidiServices.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace midi {

TracingMidiServices::TracingMidiServices(IMidiServices& inner, std::ostream& trace)
    : ForwardingMidiServices(inner), m_trace(trace), m_start(std::chrono::steady_clock::now()) {}

TracingMidiServices::~TracingMidiServices() {
  std::lock_guard lock(m_lock);
  m_trace.flush();
}

void TracingMidiServices::Write(const char* direction, DWORD packed, MMRESULT result) {
  const auto status = static_cast<std::uint8_t>(packed & 0xFF);
  // A message the layer could not carry still shows its first byte.
  std::size_t length = ShortMessageLength(status);
  if (length == 0) length = 1;
  char bytes[64];
  int n = 0;
  if (result == MMSYSERR_NOERROR) {
    for (std::size_t i = 0; i < length; ++i)
      n += std::snprintf(bytes + n, sizeof bytes - static_cast<std::size_t>(n), " %02X",
                         static_cast<unsigned>((packed >> (8 * i)) & 0xFF));
  } else {
    std::snprintf(bytes, sizeof bytes, " (not sent: error %u)", static_cast<unsigned>(result));
  }
  WriteLine(direction, bytes);
}

void TracingMidiServices::WriteSysEx(const char* direction, const char* data, std::size_t size) {
  // Its first bytes, and its length when there is more.
  constexpr std::size_t kShown = 16;
  char bytes[96];
  int n = 0;
  for (std::size_t i = 0; i < size && i < kShown; ++i)
    n += std::snprintf(bytes + n, sizeof bytes - static_cast<std::size_t>(n), " %02X",
                       static_cast<unsigned>(static_cast<unsigned char>(data[i])));
  if (size > kShown)
    std::snprintf(bytes + n, sizeof bytes - static_cast<std::size_t>(n), " ... (%zu bytes)", size);
  WriteLine(direction, bytes);
}

void TracingMidiServices::WriteLine(const char* direction, const char* bytes) {
  // The time is read under the lock, so the lines stand in time order.
  std::lock_guard lock(m_lock);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
  char line[160];
  const int size = std::snprintf(line, sizeof line, "%11.6f %-3s%s\n", seconds, direction, bytes);
  // The whole line in one write, so a stream shared with other writers
  // never gets it in pieces.
  m_trace.write(line, std::min<int>(size, static_cast<int>(sizeof line) - 1));
}

// The line goes down before the message goes out: the unit's answer may
// arrive before the send returns, and must not stand above its cause.
MMRESULT TracingMidiServices::midiOutShortMsg(HMIDIOUT hmo, DWORD msg) {
  Write("out", msg, MMSYSERR_NOERROR);
  const MMRESULT r = m_inner.midiOutShortMsg(hmo, msg);
  if (r != MMSYSERR_NOERROR) Write("out", msg, r);
  return r;
}

MMRESULT TracingMidiServices::midiInOpen(HMIDIIN* phmi, UINT id, DWORD_PTR cb, DWORD_PTR inst,
                                         DWORD flags) {
  if ((flags & CALLBACK_FUNCTION) == 0 || cb == 0)
    return m_inner.midiInOpen(phmi, id, cb, inst, flags);
  Input* input;
  {
    std::lock_guard lock(m_lock);
    m_inputs.push_back(
        std::make_unique<Input>(Input{this, reinterpret_cast<MidiInProc>(cb), inst}));
    input = m_inputs.back().get();
  }
  return m_inner.midiInOpen(phmi, id, reinterpret_cast<DWORD_PTR>(&Trampoline),
                            reinterpret_cast<DWORD_PTR>(input), flags);
}

void TracingMidiServices::Trampoline(HMIDIIN h, UINT msg, DWORD_PTR inst, DWORD_PTR p1,
                                     DWORD_PTR p2) {
  const auto* input = reinterpret_cast<const Input*>(inst);
  if (msg == MIM_DATA) input->owner->Write("in", static_cast<DWORD>(p1), MMSYSERR_NOERROR);
  // A buffer handed back empty (by a reset) carries no message.
  if (msg == MIM_LONGDATA && p1) {
    const auto* hdr = reinterpret_cast<const MIDIHDR*>(p1);
    if (hdr->lpData && hdr->dwBytesRecorded > 0)
      input->owner->WriteSysEx("in", hdr->lpData, hdr->dwBytesRecorded);
  }
  input->proc(h, msg, input->instance, p1, p2);
}

}  // namespace midi
