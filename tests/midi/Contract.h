// The MIDI layer's contract: one layer and the unit at its far end, and the
// cases (contract_cases.cpp) every layer passes: the fake, the system layer
// over JACK and over the ALSA sequencer, and WinMM (tests/windows). Whatever
// core or dialog may rely on is there, so neither relies on something only
// the fake does.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "MidiTestSupport.h"

namespace miditest {

// One layer and the unit at its far end.
class Far {
 public:
  virtual ~Far() = default;
  virtual IMidiServices& Services() = 0;
  virtual std::string OutDevice() = 0;  // the unit's input, where we send
  virtual std::string InDevice() = 0;   // the unit's output, what we hear
  // The unit sends, from a thread other than the test's.
  virtual void Send(const Bytes& bytes) = 0;
  virtual bool WaitReceived(const Bytes& bytes, std::size_t from = 0) = 0;
  virtual std::size_t ReceivedCount() = 0;
  // Everything the unit sent so far has been delivered; only where Settles().
  virtual void Settle() = 0;
  virtual bool Settles() { return true; }
  // Whether a data byte with bit 7 set can travel (a raw byte stream can; the
  // ALSA sequencer's events cannot hold one).
  virtual bool CarriesAnyByte() { return true; }
  virtual void StartFlood(const Bytes& bytes) = 0;
  virtual void StopFlood() = 0;
  // The unit's ports go away (its program ends), from another thread.
  virtual void Vanish() = 0;
  // A new destination appears; its name. Unplug removes it again.
  virtual std::string Plug() = 0;
  virtual void Unplug() = 0;
  // The name by which the far end's MIDI system answers.
  virtual std::string System() = 0;
  // Why the far end's system does not pass `message` from the unit on, or ""
  // when it does.
  virtual std::string DropsFromUnit(const Bytes&) { return ""; }
  // Why this layer cannot be told of devices that come and go, or "" when
  // it can (Vanish, Plug and Unplug then do their part).
  virtual std::string NoDeviceChanges() { return ""; }

  UINT Out() { return DeviceOf(OutNames(Services()), OutDevice()); }
  UINT In() { return DeviceOf(InNames(Services()), InDevice()); }
};

using Factory = std::function<std::unique_ptr<Far>()>;

class Contract : public ::testing::TestWithParam<Factory> {
 protected:
  void SetUp() override { far = GetParam()(); }
  void TearDown() override { far.reset(); }
  static void TearDownTestSuite() { ReleaseFarEnds(); }
  // What the far ends of a test program keep between cases, let go.
  static void ReleaseFarEnds();
  std::unique_ptr<Far> far;
};

}  // namespace miditest
