// An in-memory MIDI service layer for tests: the test sets the devices, their
// names and the results of calls; every call is recorded with its arguments;
// the unit's messages can be delivered to the input callback from any thread,
// as a driver would, and a device can be made to vanish.
//
// It keeps the real layer's rules (the contract suite in tests/midi runs
// against both): the device lists are read at each count, MIM_OPEN and
// MIM_CLOSE arrive, a reset hands the buffers back through the callback, a
// short message needs its status byte, the callback kinds are checked, a
// close from inside the port's own callback is refused.
// Deliberately different: a message reaches the callback on the thread that
// delivers it, at once (no driver between), with time stamp 0; and the
// injected results of FailNext/FailAlways exist only here.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "midi/MidiServices.h"

namespace brenlow::test {

class FakeMidiServices : public midi::IMidiServices {
 public:
  struct Device {
    std::string name;
    midi::MMRESULT capsResult = midi::MMSYSERR_NOERROR;  // result of the caps query
  };

  // Devices by device number, as the next count will find them (a count
  // takes a copy; the numbers it gives name the copy's devices).
  std::vector<Device> outDevices;
  std::vector<Device> inDevices;
  // What MidiSystemStatus answers.
  midi::MidiSystems systems{{"fake"}, {}};

  // The device named `name` goes away, as an unplugged unit does: it leaves
  // both lists, an open input on it stops and gets MIM_CLOSE once (on this
  // thread, as if it were the driver's), and an open output answers
  // MMSYSERR_NODRIVER from then on. Safe from any thread.
  void Vanish(const std::string& name);

  // The next call of `call` (e.g. "midiInPrepareHeader") returns `result` and
  // does nothing else; queued results are used in order, and a queued
  // MMSYSERR_NOERROR lets that one call run normally.
  void FailNext(const std::string& call, midi::MMRESULT result);
  // Every call of `call` returns `result` until cleared with NOERROR.
  void FailAlways(const std::string& call, midi::MMRESULT result);

  // Every call made, in order, as "name(arg,arg...)": handles print as out1,
  // in1..., devices as numbers, headers as "hdr" and sizes as numbers.
  std::vector<std::string> Calls() const;
  // Calls whose name begins with `prefix`.
  std::vector<std::string> CallsStartingWith(const std::string& prefix) const;
  void ClearCalls();

  // Short messages midiOutShortMsg accepted, in order.
  std::vector<midi::DWORD> Sent() const;
  // Values of the controller-8 messages on channel 1 among them.
  std::string SentHostData() const;
  // Called (on the caller's thread, outside the fake's lock) after each accepted
  // short message: a test's unit can answer from here.
  std::function<void(midi::DWORD)> onShortMsg;
  // The same, with the device it went to ("name#occurrence").
  std::function<void(const std::string&, midi::DWORD)> onShortMsgTo;

  // The unit sends a short message: reaches the callback of every started input
  // port as MIM_DATA; dropped when no input port is started. Safe from any thread.
  void Deliver(midi::DWORD packed);
  // The same from one device only: reaches the started input ports opened on
  // the device named `name`, as a unit's messages reach only its own port.
  void DeliverFrom(const std::string& name, midi::DWORD packed);
  // The output device ("name#occurrence") each accepted short message went to,
  // in the order of Sent().
  std::vector<std::string> SentTo() const;
  // The input port whose callback this thread runs now (0: none), as the
  // number its handle carries.
  static std::uintptr_t CallbackPort();
  // System-exclusive data: fills the first queued buffer once and returns it
  // (MIM_LONGDATA); dropped when no buffer is queued.
  void DeliverSysEx(const std::vector<std::uint8_t>& bytes);

  bool OutputOpen() const;
  bool InputOpen() const;
  bool InputStarted() const;
  int OpenInputPorts() const;
  // Device number of the latest successful open.
  int LastOutDevice() const;
  int LastInDevice() const;

  // IMidiServices
  midi::UINT midiOutGetNumDevs() override;
  midi::MMRESULT midiOutGetDevCaps(midi::UINT id, midi::MIDIOUTCAPS* caps, midi::UINT cb) override;
  midi::MMRESULT midiOutOpen(midi::HMIDIOUT* phmo, midi::UINT id, midi::DWORD_PTR cb,
                             midi::DWORD_PTR inst, midi::DWORD flags) override;
  midi::MMRESULT midiOutClose(midi::HMIDIOUT hmo) override;
  midi::MMRESULT midiOutShortMsg(midi::HMIDIOUT hmo, midi::DWORD msg) override;
  midi::UINT midiInGetNumDevs() override;
  midi::MMRESULT midiInGetDevCaps(midi::UINT id, midi::MIDIINCAPS* caps, midi::UINT cb) override;
  midi::MMRESULT midiInOpen(midi::HMIDIIN* phmi, midi::UINT id, midi::DWORD_PTR cb,
                            midi::DWORD_PTR inst, midi::DWORD flags) override;
  midi::MMRESULT midiInClose(midi::HMIDIIN hmi) override;
  midi::MMRESULT midiInPrepareHeader(midi::HMIDIIN hmi, midi::MIDIHDR* hdr, midi::UINT cb) override;
  midi::MMRESULT midiInUnprepareHeader(midi::HMIDIIN hmi, midi::MIDIHDR* hdr,
                                       midi::UINT cb) override;
  midi::MMRESULT midiInAddBuffer(midi::HMIDIIN hmi, midi::MIDIHDR* hdr, midi::UINT cb) override;
  midi::MMRESULT midiInStart(midi::HMIDIIN hmi) override;
  midi::MMRESULT midiInStop(midi::HMIDIIN hmi) override;
  midi::MMRESULT midiInReset(midi::HMIDIIN hmi) override;
  midi::MidiSystems MidiSystemStatus() override;

 private:
  struct OutPort {
    int device;
    std::string identity;
    bool gone = false;
  };
  struct InPort {
    int device = -1;
    std::string identity;
    midi::MidiInProc callback = nullptr;
    midi::DWORD_PTR instance = 0;
    bool started = false;
    bool vanished = false;
    bool closeSent = false;
    std::vector<midi::MIDIHDR*> queue;
  };

  void Record(const std::string& call);
  bool Injected(const std::string& call, midi::MMRESULT* result);
  InPort* FindIn(midi::HMIDIIN hmi);
  // Waits until no callback runs on the given port, other than the one this
  // thread may be inside (lock held on entry).
  void WaitIdle(std::unique_lock<std::mutex>& lock, midi::HMIDIIN hmi);
  // Calls the port's callback with the lock released (held on entry and on
  // return), counted as running for WaitIdle.
  void Invoke(std::unique_lock<std::mutex>& lock, std::uintptr_t key, midi::UINT msg,
              midi::DWORD_PTR p1, midi::DWORD_PTR p2);
  // The list of the latest count (the devices as they are, before any).
  const std::vector<Device>& OutList();
  const std::vector<Device>& InList();

  mutable std::mutex m_mutex;
  std::condition_variable m_idle;
  std::vector<std::string> m_calls;
  std::map<std::string, std::vector<midi::MMRESULT>> m_failNext;
  std::map<std::string, midi::MMRESULT> m_failAlways;
  std::vector<midi::DWORD> m_sent;
  std::vector<std::string> m_sentTo;
  std::optional<std::vector<Device>> m_outList;
  std::optional<std::vector<Device>> m_inList;
  std::map<std::uintptr_t, OutPort> m_out;
  std::map<std::uintptr_t, InPort> m_in;
  std::map<std::uintptr_t, int> m_busy;  // callbacks running, by input handle
  std::uintptr_t m_nextOut = 1;
  std::uintptr_t m_nextIn = 1;
  int m_lastOutDevice = -1;
  int m_lastInDevice = -1;
};

}  // namespace brenlow::test
