// The far end on a JACK server, through RtMidi (the tests' own use of
// RtMidi's JACK backend; RtMidiRelease.h says how it is ended safely):
//   <name>-rx:in   where our output sends (listed as an output device)
//   <name>-tx:out  what our input listens to (listed as an input device)
//   <name>-mon     a second listener on the unit's output, so a test can tell
//                  that the server has delivered everything sent so far
// Client names carry the process id: libjack names a client's notification
// socket after the client, whatever the server.
// The same unit runs on the ALSA sequencer (in the VM that has one), where a
// port's name ends in its client and port numbers, read once it exists.
#pragma once

#include <rtmidi/RtMidi.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MidiTestSupport.h"

namespace miditest {

// "unit<pid>-<role>".
std::string Client(const std::string& role);

// Whether a JACK server answers (without starting one).
bool JackAnswers();

// The full name of the port `client`:`port` as `api` lists it (on ALSA with
// its numbers after it); empty when there is none.
std::string PortName(RtMidi::Api api, bool output, const std::string& client,
                     const std::string& port);

class JackUnit {
 public:
  // `name` is made unique per process by Client().
  explicit JackUnit(const std::string& name, RtMidi::Api api = RtMidi::UNIX_JACK);
  // The unit on a port that is there already, both ways (a USB MIDI
  // gadget's own card, on the far side of the cable); `outDevice` and
  // `inDevice` are the ports the layer under test uses to reach it. No
  // monitor: Settle cannot tell anything here.
  JackUnit(RtMidi::Api api, const std::string& unitPort, std::string outDevice,
           std::string inDevice);
  ~JackUnit();

  std::string OutDevice() const { return m_outDevice; }
  std::string InDevice() const { return m_inDevice; }

  void Send(const Bytes& bytes);
  // Returns once every client has processed everything sent before.
  void Settle();
  std::size_t ReceivedCount();
  void ClearReceived();
  bool WaitReceived(const Bytes& bytes, std::size_t from = 0);
  bool WaitReceivedTimes(const Bytes& bytes, std::size_t times, std::size_t from);
  // Sends `bytes` over and over from a thread of its own, a few per server
  // cycle, until StopFlood.
  void StartFlood(Bytes bytes);
  void StopFlood();

 private:
  static void OnRx(double, Bytes* message, void* self);
  static void OnMon(double, Bytes*, void* self);

  std::string m_name;
  std::string m_outDevice;
  std::string m_inDevice;
  std::unique_ptr<RtMidiIn> m_rx;
  std::unique_ptr<RtMidiOut> m_tx;
  std::unique_ptr<RtMidiIn> m_mon;
  std::mutex m_txMutex;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<Bytes> m_received;
  long m_sent = 0;
  long m_monitored = 0;
  std::atomic<bool> m_flooding{false};
  std::thread m_flood;
};

}  // namespace miditest
