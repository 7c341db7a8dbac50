// The cases of the MIDI layer's contract (Contract.h), run by each test
// program against the layers it has.
#include <iostream>
#include <thread>
#include <vector>

#include "Contract.h"

namespace miditest {

// --- messages --------------------------------------------------------------------

TEST_P(Contract, ShortMessagesTravelBothWaysPackedStatusLowest) {
  IMidiServices& s = far->Services();
  const UINT outDev = far->Out(), inDev = far->In();
  HMIDIOUT out = nullptr;
  ASSERT_EQ(s.midiOutOpen(&out, outDev, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  Recorder rec;
  InputPort in(s, inDev, rec);
  // Opened here: MIM_OPEN came on this thread, before midiInOpen returned.
  ASSERT_EQ(rec.Of(MIM_OPEN).size(), 1u);
  EXPECT_EQ(rec.Of(MIM_OPEN)[0].thread, std::this_thread::get_id());
  EXPECT_EQ(rec.Of(MIM_OPEN)[0].handle, in.h);

  struct Case {
    Bytes bytes;
    DWORD packed;
  };
  const std::vector<Case> cases = {
      {{0xB0, 0x0B, 0x7F}, 0x007F0BB0},  // controller 11 value 127, channel 1
      {{0xB0, 0x08, 0x3A}, 0x003A08B0},  // controller 8 value ':'
      {{0xBF, 0x0B, 0x5A}, 0x005A0BBF},  // channel 16
      {{0x90, 0x3C, 0x40}, 0x00403C90},  // note on
      {{0xC0, 0x05}, 0x000005C0},        // program change: two bytes
      {{0xF6}, 0x000000F6},              // tune request: one byte
  };
  std::vector<DWORD> heard;  // what the unit sent that its system passes on
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    ASSERT_EQ(s.midiOutShortMsg(out, c.packed), MMSYSERR_NOERROR);
    EXPECT_TRUE(far->WaitReceived(c.bytes));
    far->Send(c.bytes);
    if (const std::string why = far->DropsFromUnit(c.bytes); !why.empty()) {
      std::cout << "not heard, as expected: " << ::testing::PrintToString(c.bytes) << ": " << why
                << "\n";
      continue;
    }
    EXPECT_TRUE(rec.WaitData(c.packed));
    heard.push_back(c.packed);
  }
  // A file byte with bit 7 set goes out as it is; where the system cannot
  // carry it the send is refused, and nothing (no changed byte) goes out.
  if (far->CarriesAnyByte()) {
    ASSERT_EQ(s.midiOutShortMsg(out, PackShortMsg(0xB0, 0x08, 0xE9)), MMSYSERR_NOERROR);
    EXPECT_TRUE(far->WaitReceived({0xB0, 0x08, 0xE9}));
  } else {
    const std::size_t ahead = far->ReceivedCount();
    EXPECT_NE(s.midiOutShortMsg(out, PackShortMsg(0xB0, 0x08, 0xE9)), MMSYSERR_NOERROR);
    ASSERT_EQ(s.midiOutShortMsg(out, PackShortMsg(0xB0, 0x08, 0x21)), MMSYSERR_NOERROR);
    EXPECT_TRUE(far->WaitReceived({0xB0, 0x08, 0x21}, ahead));
    EXPECT_EQ(far->ReceivedCount(), ahead + 1);
  }
  // No status byte, or the system-exclusive framing: no short message.
  const std::size_t before = far->ReceivedCount();
  for (DWORD bad : {0x00000B41u, 0x000000F0u, 0x000000F7u})
    EXPECT_EQ(s.midiOutShortMsg(out, bad), MMSYSERR_INVALPARAM) << std::hex << bad;
  EXPECT_EQ(far->ReceivedCount(), before);

  // Delivered on the driver's thread, with the port's handle, in order.
  const auto data = rec.Of(MIM_DATA);
  ASSERT_EQ(data.size(), heard.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    EXPECT_EQ(data[i].param1, heard[i]);
    EXPECT_EQ(data[i].handle, in.h);
    EXPECT_NE(data[i].thread, std::this_thread::get_id());
    if (i > 0) {
      EXPECT_GE(data[i].param2, data[i - 1].param2);  // milliseconds since start
    }
  }

  const HMIDIIN handle = in.h;
  in.Close();
  ASSERT_EQ(rec.Of(MIM_CLOSE).size(), 1u);
  EXPECT_EQ(rec.Of(MIM_CLOSE)[0].handle, handle);
  EXPECT_EQ(rec.Of(MIM_CLOSE)[0].thread, std::this_thread::get_id());
  // Everything sent so far has arrived.
  const std::size_t atClose = far->ReceivedCount();
  EXPECT_EQ(s.midiOutClose(out), MMSYSERR_NOERROR);
  EXPECT_EQ(s.midiOutShortMsg(out, 0x007F0BB0), MMSYSERR_INVALHANDLE);

  // The close put nothing on the wire (a driver's reset can send a controller
  // message per channel): what the same device sends next, opened again, is
  // the next thing the unit hears.
  HMIDIOUT again = nullptr;
  ASSERT_EQ(s.midiOutOpen(&again, outDev, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  ASSERT_EQ(s.midiOutShortMsg(again, PackShortMsg(0xB0, 0x08, 0x2E)), MMSYSERR_NOERROR);
  EXPECT_TRUE(far->WaitReceived({0xB0, 0x08, 0x2E}, atClose));
  EXPECT_EQ(far->ReceivedCount(), atClose + 1);
  EXPECT_EQ(s.midiOutClose(again), MMSYSERR_NOERROR);
}

TEST_P(Contract, NothingArrivesBeforeStartOrAfterStop) {
  if (!far->Settles()) GTEST_SKIP() << "no way to tell that everything sent has arrived";
  IMidiServices& s = far->Services();
  Recorder rec;
  HMIDIIN h = nullptr;
  ASSERT_EQ(s.midiInOpen(&h, far->In(), rec.Callback(), rec.Instance(), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  far->Send({0xB0, 0x0B, 0x55});
  far->Settle();
  ASSERT_EQ(s.midiInStart(h), MMSYSERR_NOERROR);
  far->Send({0xB0, 0x0B, 0x66});
  EXPECT_TRUE(rec.WaitData(0x00660BB0));
  ASSERT_EQ(s.midiInStop(h), MMSYSERR_NOERROR);
  far->Send({0xB0, 0x0B, 0x77});
  far->Settle();
  for (const auto& e : rec.Of(MIM_DATA)) {
    EXPECT_NE(e.param1, 0x00550BB0u);
    EXPECT_NE(e.param1, 0x00770BB0u);
  }
  EXPECT_EQ(s.midiInClose(h), MMSYSERR_NOERROR);
}

// --- system exclusive and the buffer ------------------------------------------------

TEST_P(Contract, SystemExclusiveFillsTheQueuedBufferOnceAndItIsNotQueuedAgain) {
  IMidiServices& s = far->Services();
  Recorder rec;
  InputPort in(s, far->In(), rec);

  const Bytes first = {0xF0, 0x7D, 0x01, 0x02, 0x03, 0xF7};
  far->Send(first);
  ASSERT_TRUE(rec.WaitCount(MIM_LONGDATA, 1));
  EXPECT_EQ(rec.Of(MIM_LONGDATA)[0].param1, reinterpret_cast<DWORD_PTR>(&in.hdr));
  EXPECT_EQ(in.hdr.dwBytesRecorded, first.size());
  EXPECT_EQ(Bytes(in.buffer, in.buffer + first.size()), first);
  EXPECT_EQ(in.hdr.dwFlags, MHDR_PREPARED | MHDR_DONE);

  // The next one finds no buffer: dropped, the first one's bytes stay.
  far->Send({0xF0, 0x7D, 0x09, 0xF7});
  far->Send({0xB0, 0x0B, 0x7F});
  ASSERT_TRUE(rec.WaitData(0x007F0BB0));
  EXPECT_EQ(rec.Of(MIM_LONGDATA).size(), 1u);
  EXPECT_EQ(Bytes(in.buffer, in.buffer + first.size()), first);

  // A message longer than the buffer fills it and no more.
  char small[4] = {};
  MIDIHDR hdr2;
  hdr2.lpData = small;
  hdr2.dwBufferLength = sizeof small;
  ASSERT_EQ(s.midiInPrepareHeader(in.h, &hdr2, kMidiHdrSize), MMSYSERR_NOERROR);
  ASSERT_EQ(s.midiInAddBuffer(in.h, &hdr2, kMidiHdrSize), MMSYSERR_NOERROR);
  far->Send({0xF0, 0x7D, 0x11, 0x12, 0x13, 0x14, 0xF7});
  ASSERT_TRUE(rec.WaitCount(MIM_LONGDATA, 2));
  EXPECT_EQ(hdr2.dwBytesRecorded, 4u);
  EXPECT_EQ(Bytes(small, small + 4), (Bytes{0xF0, 0x7D, 0x11, 0x12}));
  EXPECT_EQ(s.midiInUnprepareHeader(in.h, &hdr2, kMidiHdrSize), MMSYSERR_NOERROR);
}

TEST_P(Contract, ResetHandsTheQueuedBufferBackThroughTheCallback) {
  IMidiServices& s = far->Services();
  Recorder rec;
  InputPort in(s, far->In(), rec);

  EXPECT_EQ(s.midiInClose(in.h), MIDIERR_STILLPLAYING);
  EXPECT_EQ(s.midiInUnprepareHeader(in.h, &in.hdr, kMidiHdrSize), MIDIERR_STILLPLAYING);
  EXPECT_EQ(s.midiInAddBuffer(in.h, &in.hdr, kMidiHdrSize), MIDIERR_STILLPLAYING);
  // Still open and started.
  far->Send({0xB0, 0x0B, 0x3F});
  EXPECT_TRUE(rec.WaitData(0x003F0BB0));

  // Back, empty and done, on this thread, before the reset returns.
  ASSERT_EQ(s.midiInReset(in.h), MMSYSERR_NOERROR);
  const auto returned = rec.Of(MIM_LONGDATA);
  ASSERT_EQ(returned.size(), 1u);
  EXPECT_EQ(returned[0].param1, reinterpret_cast<DWORD_PTR>(&in.hdr));
  EXPECT_EQ(returned[0].thread, std::this_thread::get_id());
  EXPECT_EQ(in.hdr.dwFlags, MHDR_PREPARED | MHDR_DONE);
  EXPECT_EQ(in.hdr.dwBytesRecorded, 0u);

  EXPECT_EQ(s.midiInUnprepareHeader(in.h, &in.hdr, kMidiHdrSize), MMSYSERR_NOERROR);
  EXPECT_EQ(in.hdr.dwFlags, MHDR_DONE);
  EXPECT_EQ(s.midiInAddBuffer(in.h, &in.hdr, kMidiHdrSize), MIDIERR_UNPREPARED);
  EXPECT_EQ(s.midiInClose(in.h), MMSYSERR_NOERROR);
  in.h = nullptr;
}

// --- refusals ---------------------------------------------------------------------

TEST_P(Contract, RefusesBadHandlesSizesFlagsAndSecondOpens) {
  IMidiServices& s = far->Services();
  const UINT outDev = far->Out(), inDev = far->In();
  Recorder rec;
  HMIDIIN in = nullptr;
  HMIDIOUT out = nullptr;
  ASSERT_EQ(s.midiInOpen(&in, inDev, rec.Callback(), rec.Instance(), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  ASSERT_EQ(s.midiOutOpen(&out, outDev, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);

  char buf[16];
  MIDIHDR hdr;
  hdr.lpData = buf;
  hdr.dwBufferLength = sizeof buf;
  for (UINT size : {kMidiHdrSize - 1, kMidiHdrSize + 1, 0u}) {
    EXPECT_EQ(s.midiInPrepareHeader(in, &hdr, size), MMSYSERR_INVALPARAM) << size;
    EXPECT_EQ(s.midiInAddBuffer(in, &hdr, size), MMSYSERR_INVALPARAM) << size;
    EXPECT_EQ(s.midiInUnprepareHeader(in, &hdr, size), MMSYSERR_INVALPARAM) << size;
  }
  EXPECT_EQ(s.midiInPrepareHeader(in, nullptr, kMidiHdrSize), MMSYSERR_INVALPARAM);
  MIDIHDR noData;
  EXPECT_EQ(s.midiInPrepareHeader(in, &noData, kMidiHdrSize), MMSYSERR_INVALPARAM);
  MIDIHDR empty;
  empty.lpData = buf;
  EXPECT_EQ(s.midiInPrepareHeader(in, &empty, kMidiHdrSize), MMSYSERR_INVALPARAM);
  MIDIOUTCAPS ocaps;
  MIDIINCAPS icaps;
  EXPECT_EQ(s.midiOutGetDevCaps(0, &ocaps, kMidiOutCapsSize - 1), MMSYSERR_INVALPARAM);
  EXPECT_EQ(s.midiInGetDevCaps(0, &icaps, kMidiInCapsSize + 1), MMSYSERR_INVALPARAM);
  EXPECT_EQ(s.midiOutGetDevCaps(0, nullptr, kMidiOutCapsSize), MMSYSERR_INVALPARAM);
  EXPECT_EQ(s.midiInGetDevCaps(s.midiInGetNumDevs(), &icaps, kMidiInCapsSize),
            MMSYSERR_BADDEVICEID);

  // A device already open, an unknown device, callback kinds not offered.
  HMIDIIN in2 = nullptr;
  HMIDIOUT out2 = nullptr;
  EXPECT_EQ(s.midiInOpen(&in2, inDev, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
  EXPECT_EQ(s.midiOutOpen(&out2, outDev, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
  EXPECT_EQ(s.midiInOpen(&in2, s.midiInGetNumDevs(), 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(s.midiOutOpen(&out2, s.midiOutGetNumDevs(), 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(s.midiOutOpen(&out2, 0, rec.Callback(), 0, CALLBACK_FUNCTION), MMSYSERR_INVALFLAG);
  EXPECT_EQ(s.midiInOpen(&in2, 0, 0, 0, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM);
  EXPECT_EQ(s.midiInOpen(&in2, 0, 0, 0, 0x00050000 /* an event */), MMSYSERR_INVALFLAG);
  EXPECT_EQ(s.midiInOpen(nullptr, 0, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
  EXPECT_EQ(s.midiOutOpen(nullptr, 0, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
  EXPECT_EQ(in2, nullptr);
  EXPECT_EQ(out2, nullptr);

  ASSERT_EQ(s.midiInClose(in), MMSYSERR_NOERROR);
  ASSERT_EQ(s.midiOutClose(out), MMSYSERR_NOERROR);

  // Closed handles, and handles that never were.
  for (HMIDIIN bad : {in, static_cast<HMIDIIN>(nullptr), reinterpret_cast<HMIDIIN>(&hdr)}) {
    EXPECT_EQ(s.midiInPrepareHeader(bad, &hdr, kMidiHdrSize), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(s.midiInAddBuffer(bad, &hdr, kMidiHdrSize), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(s.midiInUnprepareHeader(bad, &hdr, kMidiHdrSize), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(s.midiInStart(bad), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(s.midiInStop(bad), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(s.midiInReset(bad), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(s.midiInClose(bad), MMSYSERR_INVALHANDLE);
  }
  for (HMIDIOUT bad : {out, static_cast<HMIDIOUT>(nullptr), reinterpret_cast<HMIDIOUT>(&hdr)}) {
    EXPECT_EQ(s.midiOutShortMsg(bad, 0x007F0BB0), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(s.midiOutClose(bad), MMSYSERR_INVALHANDLE);
  }
  // Both devices can be opened again.
  ASSERT_EQ(s.midiInOpen(&in, inDev, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  ASSERT_EQ(s.midiOutOpen(&out, outDev, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  EXPECT_EQ(s.midiInClose(in), MMSYSERR_NOERROR);
  EXPECT_EQ(s.midiOutClose(out), MMSYSERR_NOERROR);
}

// --- the callback and its port ---------------------------------------------------------

// From inside its own callback a port may be stopped and reset, not closed;
// and the callback may answer on an output port.
TEST_P(Contract, TheCallbackMayStopResetAndSendButNotCloseItsPort) {
  IMidiServices& s = far->Services();
  HMIDIOUT out = nullptr;
  ASSERT_EQ(s.midiOutOpen(&out, far->Out(), 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  Recorder rec;
  std::vector<MMRESULT> results;  // the driver's thread only, until waited for
  rec.onData = [&](HMIDIIN h) {
    if (!results.empty()) return;
    results = {s.midiOutShortMsg(out, PackShortMsg(0xB0, 0x08, 0x21)), s.midiInClose(h),
               s.midiInStop(h), s.midiInReset(h)};
  };
  InputPort in(s, far->In(), rec);
  far->Send({0xB0, 0x0B, 0x7F});
  ASSERT_TRUE(rec.WaitCount(MIM_DATA, 1));
  EXPECT_EQ(results, (std::vector<MMRESULT>{MMSYSERR_NOERROR, MMSYSERR_ERROR, MMSYSERR_NOERROR,
                                            MMSYSERR_NOERROR}));
  EXPECT_TRUE(far->WaitReceived({0xB0, 0x08, 0x21}));
  // The reset inside handed the buffer back; the port still closes normally.
  EXPECT_EQ(rec.Of(MIM_LONGDATA).size(), 1u);
  in.Close();
  EXPECT_EQ(rec.Of(MIM_CLOSE).size(), 1u);
  EXPECT_EQ(s.midiOutClose(out), MMSYSERR_NOERROR);
}

// Each way of stopping input, while the unit keeps sending and every callback
// takes a while: when the call returns, no callback runs, and none comes later.
TEST_P(Contract, ResetStopAndCloseLeaveNoCallbackRunningOrToCome) {
  if (!far->Settles()) GTEST_SKIP() << "no way to tell that everything sent has arrived";
  IMidiServices& s = far->Services();
  const UINT inDev = far->In();
  far->StartFlood({0xB0, 0x0B, 0x7F});
  for (const std::string way : {"reset", "stop", "close"}) {
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE(way + " round " + std::to_string(round));
      Recorder rec;
      rec.busy = 300us;
      InputPort in(s, inDev, rec);
      ASSERT_TRUE(rec.WaitCount(MIM_DATA, 3));

      if (way == "reset") {
        ASSERT_EQ(s.midiInReset(in.h), MMSYSERR_NOERROR);
      }
      if (way == "stop") {
        ASSERT_EQ(s.midiInStop(in.h), MMSYSERR_NOERROR);
      }
      if (way == "close") {
        ASSERT_EQ(s.midiInReset(in.h), MMSYSERR_NOERROR);
        const std::size_t afterReset = rec.Of(MIM_DATA).size();
        ASSERT_EQ(s.midiInUnprepareHeader(in.h, &in.hdr, kMidiHdrSize), MMSYSERR_NOERROR);
        // Start again, so the close itself must stop a flowing input.
        ASSERT_EQ(s.midiInStart(in.h), MMSYSERR_NOERROR);
        ASSERT_TRUE(rec.WaitCount(MIM_DATA, afterReset + 2));
        ASSERT_EQ(s.midiInClose(in.h), MMSYSERR_NOERROR);
        in.h = nullptr;
      }
      EXPECT_FALSE(rec.inside.load());
      const std::size_t atReturn = rec.Of(MIM_DATA).size();
      far->Settle();
      EXPECT_EQ(rec.Of(MIM_DATA).size(), atReturn);

      if (way == "stop") {
        // Stopped, not closed: a new start delivers again.
        ASSERT_EQ(s.midiInStart(in.h), MMSYSERR_NOERROR);
        EXPECT_TRUE(rec.WaitCount(MIM_DATA, atReturn + 1));
      }
    }
  }
  far->StopFlood();
}

// --- devices that come and go ------------------------------------------------------------

// The unit unplugged: the input hears it once, on the driver's thread; the
// output refuses; the usual close sequence still works; the lists lose it.
TEST_P(Contract, AVanishedDeviceIsToldOnceAndRefusedAfter) {
  if (!far->NoDeviceChanges().empty()) GTEST_SKIP() << far->NoDeviceChanges();
  IMidiServices& s = far->Services();
  const std::string outName = far->OutDevice(), inName = far->InDevice();
  HMIDIOUT out = nullptr;
  ASSERT_EQ(s.midiOutOpen(&out, far->Out(), 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  Recorder rec;
  InputPort in(s, far->In(), rec);
  const UINT staleOut = far->Out();  // a count from before

  far->Vanish();
  ASSERT_TRUE(rec.WaitCount(MIM_CLOSE, 1));
  EXPECT_NE(rec.Of(MIM_CLOSE)[0].thread, std::this_thread::get_id());
  EXPECT_EQ(rec.Of(MIM_CLOSE)[0].handle, in.h);
  MMRESULT sent = MMSYSERR_NOERROR;
  EXPECT_TRUE(PollFor([&] {
    sent = s.midiOutShortMsg(out, PackShortMsg(0xB0, 0x08, 0x41));
    return sent != MMSYSERR_NOERROR;
  }));
  EXPECT_EQ(sent, MMSYSERR_NODRIVER);
  EXPECT_EQ(s.midiInStart(in.h), MMSYSERR_NODRIVER);

  in.Close();  // reset, unprepare, close: each succeeds
  EXPECT_EQ(rec.Of(MIM_CLOSE).size(), 1u);
  EXPECT_EQ(rec.Of(MIM_LONGDATA).size(), 1u);  // the buffer came back
  EXPECT_EQ(s.midiOutClose(out), MMSYSERR_NOERROR);

  HMIDIOUT again = nullptr;
  EXPECT_EQ(s.midiOutOpen(&again, staleOut, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
  EXPECT_FALSE(Contains(OutNames(s), outName));
  EXPECT_FALSE(Contains(InNames(s), inName));
}

// Lists are read at each count; the numbers of a count stay with it; a port
// open under one number is still the same port under the next count's.
TEST_P(Contract, ListsFollowDevicesThatComeAndGo) {
  if (!far->NoDeviceChanges().empty()) GTEST_SKIP() << far->NoDeviceChanges();
  IMidiServices& s = far->Services();
  const MidiSystems systems = s.MidiSystemStatus();
  EXPECT_TRUE(Contains(systems.answered, far->System()));

  const auto before = OutNames(s);
  HMIDIOUT out = nullptr;
  ASSERT_EQ(s.midiOutOpen(&out, DeviceOf(before, far->OutDevice()), 0, 0, CALLBACK_NULL),
            MMSYSERR_NOERROR);
  const std::string late = far->Plug();
  EXPECT_FALSE(Contains(before, late));
  // Without a new count the old numbers and names stand.
  MIDIOUTCAPS caps;
  ASSERT_EQ(s.midiOutGetDevCaps(0, &caps, kMidiOutCapsSize), MMSYSERR_NOERROR);
  EXPECT_EQ(caps.szPname, before[0]);

  const auto after = OutNames(s);
  ASSERT_TRUE(Contains(after, late));
  HMIDIOUT twice = nullptr;
  EXPECT_EQ(s.midiOutOpen(&twice, DeviceOf(after, far->OutDevice()), 0, 0, CALLBACK_NULL),
            MMSYSERR_ALLOCATED);
  HMIDIOUT lateOut = nullptr;
  ASSERT_EQ(s.midiOutOpen(&lateOut, DeviceOf(after, late), 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  EXPECT_EQ(s.midiOutClose(lateOut), MMSYSERR_NOERROR);

  far->Unplug();
  EXPECT_TRUE(PollFor([&] { return !Contains(OutNames(s), late); }));
  EXPECT_EQ(s.midiOutClose(out), MMSYSERR_NOERROR);
}

}  // namespace miditest
