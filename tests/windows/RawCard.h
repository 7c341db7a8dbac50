// The unit on the raw side of the VM's virtual card, for the MIDI layer's
// contract under Wine (winmm_contract_test.cpp): the card's raw device read
// and written as a file through Wine's Z: drive. Apart from the contract's
// own file, which must not see <windows.h>.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace miditest {

using Bytes = std::vector<unsigned char>;

// The card, opened at the first call for the rest of the program; null (and a
// test failure) when `path` cannot be opened.
class RawCard {
 public:
  static RawCard* Get(const std::string& path);
  virtual ~RawCard() = default;
  // From a thread of its own, as a unit sends.
  virtual void Send(const Bytes& bytes) = 0;
  // The messages the card took, cut from its byte stream.
  virtual bool WaitReceived(const Bytes& bytes, std::size_t from) = 0;
  virtual std::size_t ReceivedCount() = 0;
  virtual void Clear() = 0;
  virtual void StartFlood(const Bytes& bytes) = 0;
  virtual void StopFlood() = 0;
};

}  // namespace miditest
