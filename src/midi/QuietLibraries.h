// Keeping the MIDI libraries' own messages off the user's terminal: libjack
// and libasound print their failures (no server, no sequencer) and RtMidi
// prints while an object is being built.
#pragma once

#include <iostream>
#include <streambuf>

namespace midi {

// Process-wide handlers that drop libjack's and libasound's messages; set once.
void SilenceLibraries();

// Mutes std::cerr while alive. RtMidi prints there while an object is being
// built, before an error callback can be set on it. Only on the owning thread.
class StdErrMuted {
 public:
  StdErrMuted() : m_old(std::cerr.rdbuf(&m_null)) {}
  ~StdErrMuted() { std::cerr.rdbuf(m_old); }
  StdErrMuted(const StdErrMuted&) = delete;
  StdErrMuted& operator=(const StdErrMuted&) = delete;

 private:
  struct NullBuffer : std::streambuf {
    int overflow(int c) override { return traits_type::not_eof(c); }
  };
  NullBuffer m_null;
  std::streambuf* m_old;
};

}  // namespace midi
