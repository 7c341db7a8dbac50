#include "midi/TracingMidiServices.h"

#include <cstdio>
#include <ostream>

namespace midi {

TracingMidiServices::TracingMidiServices(IMidiServices& inner, std::ostream& trace)
    : m_inner(inner), m_trace(trace), m_start(std::chrono::steady_clock::now()) {}

TracingMidiServices::~TracingMidiServices() {
  std::lock_guard lock(m_lock);
  m_trace.flush();
}

void TracingMidiServices::Write(const char* direction, DWORD packed, MMRESULT result) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
  const auto status = static_cast<std::uint8_t>(packed & 0xFF);
  // A message the layer could not carry still shows its first byte.
  std::size_t length = ShortMessageLength(status);
  if (length == 0) length = 1;
  char line[96];
  int n = std::snprintf(line, sizeof line, "%11.6f %-3s", seconds, direction);
  for (std::size_t i = 0; i < length; ++i)
    n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " %02X",
                       static_cast<unsigned>((packed >> (8 * i)) & 0xFF));
  if (result != MMSYSERR_NOERROR)
    n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n),
                       " (not sent: error %u)", static_cast<unsigned>(result));
  line[n++] = '\n';
  // The whole line in one write, so a stream shared with other writers
  // never gets it in pieces.
  std::lock_guard lock(m_lock);
  m_trace.write(line, n);
}

MMRESULT TracingMidiServices::midiOutShortMsg(HMIDIOUT hmo, DWORD msg) {
  const MMRESULT r = m_inner.midiOutShortMsg(hmo, msg);
  Write("out", msg, r);
  return r;
}

MMRESULT TracingMidiServices::midiInOpen(HMIDIIN* phmi, UINT id, DWORD_PTR cb, DWORD_PTR inst,
                                         DWORD flags) {
  if ((flags & CALLBACK_FUNCTION) == 0 || cb == 0) return m_inner.midiInOpen(phmi, id, cb, inst, flags);
  Input* input;
  {
    std::lock_guard lock(m_lock);
    m_inputs.push_back(std::make_unique<Input>(Input{this, reinterpret_cast<MidiInProc>(cb), inst}));
    input = m_inputs.back().get();
  }
  return m_inner.midiInOpen(phmi, id, reinterpret_cast<DWORD_PTR>(&Trampoline),
                            reinterpret_cast<DWORD_PTR>(input), flags);
}

void TracingMidiServices::Trampoline(HMIDIIN h, UINT msg, DWORD_PTR inst, DWORD_PTR p1,
                                              DWORD_PTR p2) {
  const auto* input = reinterpret_cast<const Input*>(inst);
  if (msg == MIM_DATA) input->owner->Write("in", static_cast<DWORD>(p1), MMSYSERR_NOERROR);
  input->proc(h, msg, input->instance, p1, p2);
}

}  // namespace midi
