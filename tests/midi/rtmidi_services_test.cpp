// The RtMidi service layer over real ports. The JACK tests run over a private
// dummy server (tests/midi/with-jack.sh); a "unit" made of RtMidi virtual
// ports plays the far end (client names carry the process id, see Client):
//   unit<pid>-rx:in   where our output sends (listed as an output device)
//   unit<pid>-tx:out  what our input listens to (listed as an input device)
//   unit<pid>-mon     a second listener on the unit's output, so a test can
//                     tell that the server has delivered everything sent so far
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "midi/RtMidiRelease.h"
#include "midi/RtMidiServices.h"

namespace {

using namespace midi;
using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

constexpr auto kDeadline = 10s;

// The unit's client names, of this process only: libjack names a client's
// notification socket after the client, whatever the server, so two test
// programs running at once must not share client names.
std::string Client(const std::string& role) {
  return "unit" + std::to_string(getpid()) + "-" + role;
}

// Waits on `cv` until `pred` holds or the deadline passes.
template <class Pred>
bool WaitFor(std::mutex& m, std::condition_variable& cv, Pred pred, std::chrono::seconds limit = kDeadline) {
  std::unique_lock<std::mutex> lock(m);
  return cv.wait_for(lock, limit, pred);
}

// Everything the process writes to its standard output and error meanwhile.
class OutputCapture {
 public:
  OutputCapture() {
    Flush();
    m_file = std::tmpfile();
    m_out = dup(1);
    m_err = dup(2);
    dup2(fileno(m_file), 1);
    dup2(fileno(m_file), 2);
  }
  ~OutputCapture() { Stop(); }
  std::string Stop() {
    if (!m_file) return m_text;
    Flush();
    dup2(m_out, 1);
    dup2(m_err, 2);
    close(m_out);
    close(m_err);
    std::rewind(m_file);
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, m_file)) > 0) m_text.append(buf, n);
    std::fclose(m_file);
    m_file = nullptr;
    return m_text;
  }

 private:
  static void Flush() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
  }
  std::FILE* m_file = nullptr;
  int m_out = -1;
  int m_err = -1;
  std::string m_text;
};

bool JackAnswers() {
  jack_status_t status{};
  jack_client_t* client = jack_client_open(Client("probe").c_str(), JackNoStartServer, &status);
  if (!client) return false;
  jack_client_close(client);
  return true;
}

template <class Rt>
unsigned PortIndex(Rt& rt, const std::string& name) {
  for (unsigned i = 0; i < rt.getPortCount(); ++i)
    if (rt.getPortName(i) == name) return i;
  ADD_FAILURE() << "no port " << name;
  return 0;
}

std::vector<std::string> OutNames(IMidiServices& s) {
  std::vector<std::string> names;
  for (UINT i = 0; i < s.midiOutGetNumDevs(); ++i) {
    MIDIOUTCAPS caps;
    EXPECT_EQ(s.midiOutGetDevCaps(i, &caps, kMidiOutCapsSize), MMSYSERR_NOERROR);
    names.push_back(caps.szPname);
  }
  return names;
}

std::vector<std::string> InNames(IMidiServices& s) {
  std::vector<std::string> names;
  for (UINT i = 0; i < s.midiInGetNumDevs(); ++i) {
    MIDIINCAPS caps;
    EXPECT_EQ(s.midiInGetDevCaps(i, &caps, kMidiInCapsSize), MMSYSERR_NOERROR);
    names.push_back(caps.szPname);
  }
  return names;
}

// Device number by name, the last equal name winning, as the dialog finds it.
UINT DeviceOf(const std::vector<std::string>& names, const std::string& name) {
  auto it = std::find(names.rbegin(), names.rend(), name);
  EXPECT_NE(it, names.rend()) << "no device " << name << " among "
                              << ::testing::PrintToString(names);
  return static_cast<UINT>(names.rend() - it - 1);
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The far end, on JACK, through RtMidi.
class Unit {
 public:
  Unit() {
    m_rx = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, Client("rx"));
    m_rx->setCallback(&Unit::OnRx, this);
    m_rx->ignoreTypes(false, true, true);
    m_rx->openVirtualPort("in");
    m_tx = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, Client("tx"));
    m_tx->openVirtualPort("out");
    m_mon = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, Client("mon"));
    m_mon->setCallback(&Unit::OnMon, this);
    m_mon->ignoreTypes(false, true, true);
    m_mon->openPort(PortIndex(*m_mon, Client("tx") + ":out"), "in");
  }
  ~Unit() {
    StopFlood();
    ReleaseRtMidi(std::move(m_mon));
    ReleaseRtMidi(std::move(m_tx));
    ReleaseRtMidi(std::move(m_rx));
  }

  void Send(const Bytes& bytes) {
    std::lock_guard<std::mutex> lock(m_txMutex);
    m_tx->sendMessage(&bytes);
    std::lock_guard<std::mutex> seen(m_mutex);
    ++m_sent;
  }

  // Returns once every client has processed everything sent before: a marker
  // sent now is seen by the monitor, then a second one (the dummy server runs
  // synchronously: a cycle starts only when every client has finished the one
  // before, so the first marker's cycle is over everywhere; the second marker
  // itself may still be on its way to other listeners).
  void Settle() {
    for (int i = 0; i < 2; ++i) {
      Send({0xBF, 0x0F, 0x00});
      std::unique_lock<std::mutex> lock(m_mutex);
      const long target = m_sent;
      ASSERT_TRUE(m_cv.wait_for(lock, kDeadline, [&] { return m_monitored >= target; }))
          << "the server stopped delivering";
    }
  }

  // Messages the unit received from us.
  std::vector<Bytes> Received() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
  }
  std::size_t ReceivedCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received.size();
  }
  void ClearReceived() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.clear();
  }
  // Waits until `bytes` has been received `times` times, from the `from`th
  // message on.
  bool WaitReceivedTimes(const Bytes& bytes, std::size_t times, std::size_t from) {
    return WaitFor(m_mutex, m_cv, [&] {
      return m_received.size() > from &&
             static_cast<std::size_t>(std::count(
                 m_received.begin() + static_cast<std::ptrdiff_t>(from), m_received.end(), bytes)) >=
                 times;
    });
  }
  // Waits until `bytes` is among the messages received, from the `from`th on.
  bool WaitReceived(const Bytes& bytes, std::size_t from = 0) {
    return WaitFor(m_mutex, m_cv, [&] {
      return m_received.size() > from &&
             std::find(m_received.begin() + static_cast<std::ptrdiff_t>(from), m_received.end(),
                       bytes) != m_received.end();
    });
  }

  // Sends `bytes` over and over from a thread of its own, a few per server
  // cycle, until StopFlood.
  void StartFlood(Bytes bytes) {
    m_flooding = true;
    m_flood = std::thread([this, bytes] {
      while (m_flooding) {
        for (int i = 0; i < 4; ++i) Send(bytes);
        std::unique_lock<std::mutex> lock(m_mutex);
        const long target = m_sent;
        m_cv.wait_for(lock, 1s, [&] { return m_monitored >= target || !m_flooding; });
      }
    });
  }
  void StopFlood() {
    if (!m_flood.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_flooding = false;
    }
    m_cv.notify_all();
    m_flood.join();
  }

 private:
  static void OnRx(double, Bytes* message, void* self) {
    auto* unit = static_cast<Unit*>(self);
    std::lock_guard<std::mutex> lock(unit->m_mutex);
    unit->m_received.push_back(*message);
    unit->m_cv.notify_all();
  }
  static void OnMon(double, Bytes*, void* self) {
    auto* unit = static_cast<Unit*>(self);
    std::lock_guard<std::mutex> lock(unit->m_mutex);
    ++unit->m_monitored;
    unit->m_cv.notify_all();
  }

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

// What an input port's callback was given.
struct Recorder {
  struct Event {
    UINT msg;
    DWORD_PTR param1;
    DWORD_PTR param2;
    HMIDIIN handle;
    std::thread::id thread;
  };
  std::mutex m;
  std::condition_variable cv;
  std::vector<Event> events;
  std::atomic<bool> inside{false};
  // Work done in each MIM_DATA callback, to hold it in flight a while.
  std::chrono::microseconds busy{0};

  static void Proc(HMIDIIN h, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2) {
    auto* self = reinterpret_cast<Recorder*>(instance);
    self->inside = true;
    if (msg == MIM_DATA && self->busy.count() > 0) {
      const auto until = std::chrono::steady_clock::now() + self->busy;
      while (std::chrono::steady_clock::now() < until) {
      }
    }
    {
      std::lock_guard<std::mutex> lock(self->m);
      self->events.push_back({msg, p1, p2, h, std::this_thread::get_id()});
    }
    self->inside = false;
    self->cv.notify_all();
  }
  DWORD_PTR Instance() { return reinterpret_cast<DWORD_PTR>(this); }
  DWORD_PTR Callback() { return reinterpret_cast<DWORD_PTR>(&Recorder::Proc); }

  std::vector<Event> Of(UINT msg) {
    std::lock_guard<std::mutex> lock(m);
    std::vector<Event> out;
    for (const auto& e : events)
      if (e.msg == msg) out.push_back(e);
    return out;
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(m);
    return events.size();
  }
  bool WaitData(DWORD packed) {
    return WaitFor(m, cv, [&] {
      return std::any_of(events.begin(), events.end(),
                         [&](const Event& e) { return e.msg == MIM_DATA && e.param1 == packed; });
    });
  }
  bool WaitCount(UINT msg, std::size_t n) {
    return WaitFor(m, cv, [&] {
      return static_cast<std::size_t>(std::count_if(
                 events.begin(), events.end(), [&](const Event& e) { return e.msg == msg; })) >= n;
    });
  }
};

// A started input port with one queued buffer, as the dialog opens it.
struct InputPort {
  IMidiServices& s;
  HMIDIIN h = nullptr;
  char buffer[256] = {};
  MIDIHDR hdr;

  InputPort(IMidiServices& services, UINT device, Recorder& rec) : s(services) {
    EXPECT_EQ(s.midiInOpen(&h, device, rec.Callback(), rec.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    hdr.lpData = buffer;
    hdr.dwBufferLength = sizeof buffer;
    EXPECT_EQ(s.midiInPrepareHeader(h, &hdr, kMidiHdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(s.midiInAddBuffer(h, &hdr, kMidiHdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(s.midiInStart(h), MMSYSERR_NOERROR);
  }
  // The close sequence: reset, unprepare, close.
  void Close() {
    if (!h) return;
    EXPECT_EQ(s.midiInReset(h), MMSYSERR_NOERROR);
    EXPECT_EQ(s.midiInUnprepareHeader(h, &hdr, kMidiHdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(s.midiInClose(h), MMSYSERR_NOERROR);
    h = nullptr;
  }
  ~InputPort() { Close(); }
};

class JackTest : public ::testing::Test {
 protected:
  // One unit for the whole suite: ending RtMidi's JACK output safely takes
  // up to a second (see RtMidiRelease.h).
  static void SetUpTestSuite() {
    if (JackAnswers()) unit = new Unit;
  }
  static void TearDownTestSuite() {
    delete unit;
    unit = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(unit, nullptr) << "no JACK server: run through tests/midi/with-jack.sh";
    unit->ClearReceived();
  }
  void TearDown() override {
    if (unit) unit->StopFlood();
  }

  // Our services, with the unit's ports found by name.
  struct Side {
    RtMidiServices s;
    UINT out = 0;
    UINT in = 0;
    Side() {
      out = DeviceOf(OutNames(s), Client("rx") + ":in");
      in = DeviceOf(InNames(s), Client("tx") + ":out");
    }
  };

  static Unit* unit;
};

Unit* JackTest::unit = nullptr;

// --- listing -----------------------------------------------------------------

TEST(NoServer, ListsQuietlyAndOpensNothing) {
  OutputCapture capture;
  {
    RtMidiServices s;
    HMIDIOUT out = nullptr;
    HMIDIIN in = nullptr;
    MIDIOUTCAPS caps;
    EXPECT_EQ(s.midiOutGetDevCaps(s.midiOutGetNumDevs(), &caps, kMidiOutCapsSize),
              MMSYSERR_BADDEVICEID);
    EXPECT_EQ(s.midiOutOpen(&out, s.midiOutGetNumDevs(), 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(s.midiInOpen(&in, s.midiInGetNumDevs(), 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    struct stat st;
    if (stat("/dev/snd/seq", &st) != 0) {
      // Without a sequencer and without a JACK server there is nothing to list.
      EXPECT_EQ(s.midiOutGetNumDevs(), 0u);
      EXPECT_EQ(s.midiInGetNumDevs(), 0u);
    }
  }
  EXPECT_EQ(capture.Stop(), "");
}

TEST_F(JackTest, ListsPortsByTheirJackNamesWholeAndNoneOfOurOwn) {
  // A port whose name is longer than the classic record's 31 characters.
  auto longOut = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, Client("long"));
  longOut->openVirtualPort("a-port-name-longer-than-thirty-one-characters");

  // Another services object with both ports open: its ports must not show up.
  Side other;
  Recorder rec;
  HMIDIOUT otherOut = nullptr;
  ASSERT_EQ(other.s.midiOutOpen(&otherOut, other.out, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  InputPort otherIn(other.s, other.in, rec);

  OutputCapture capture;
  std::vector<std::string> outs, ins;
  {
    RtMidiServices s;
    outs = OutNames(s);
    ins = InNames(s);
    MIDIOUTCAPS ocaps;
    MIDIINCAPS icaps;
    EXPECT_EQ(s.midiOutGetDevCaps(0, &ocaps, kMidiOutCapsSize - 1), MMSYSERR_INVALPARAM);
    EXPECT_EQ(s.midiInGetDevCaps(0, &icaps, kMidiInCapsSize + 1), MMSYSERR_INVALPARAM);
    EXPECT_EQ(s.midiOutGetDevCaps(0, nullptr, kMidiOutCapsSize), MMSYSERR_INVALPARAM);
    EXPECT_EQ(s.midiInGetDevCaps(s.midiInGetNumDevs(), &icaps, kMidiInCapsSize), MMSYSERR_BADDEVICEID);
  }
  EXPECT_EQ(capture.Stop(), "");

  EXPECT_TRUE(Contains(outs, Client("rx") + ":in"));
  EXPECT_TRUE(Contains(ins, Client("tx") + ":out"));
  EXPECT_TRUE(Contains(ins, Client("long") + ":a-port-name-longer-than-thirty-one-characters"));
  // Each port only on its own side.
  EXPECT_FALSE(Contains(outs, Client("tx") + ":out"));
  EXPECT_FALSE(Contains(ins, Client("rx") + ":in"));
  for (const auto& name : outs) EXPECT_NE(name.rfind("Brenlow", 0), 0u) << name;
  for (const auto& name : ins) EXPECT_NE(name.rfind("Brenlow", 0), 0u) << name;

  otherIn.Close();
  EXPECT_EQ(other.s.midiOutClose(otherOut), MMSYSERR_NOERROR);
  ReleaseRtMidi(std::move(longOut));
}

TEST_F(JackTest, NumbersStayFixedAndAnOpenFindsItsPortByName) {
  // What the second listener receives (made before its JACK thread is).
  struct Sink {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Bytes> got;
  } sink;
  // Two listeners made before the services; the first goes away afterwards,
  // which moves the second down in RtMidi's own numbering.
  auto gone = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, Client("gone"));
  gone->openVirtualPort("in");
  auto stays = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, Client("stays"));
  stays->setCallback(
      [](double, Bytes* msg, void* p) {
        auto* k = static_cast<Sink*>(p);
        std::lock_guard<std::mutex> lock(k->m);
        k->got.push_back(*msg);
        k->cv.notify_all();
      },
      &sink);
  stays->openVirtualPort("in");

  RtMidiServices s;
  const auto before = OutNames(s);
  const UINT goneDevice = DeviceOf(before, Client("gone") + ":in");
  const UINT staysDevice = DeviceOf(before, Client("stays") + ":in");

  ReleaseRtMidi(std::move(gone));
  auto late = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, Client("late"));
  late->openVirtualPort("in");

  EXPECT_EQ(OutNames(s), before);  // same count, same names, same numbers

  HMIDIOUT h = nullptr;
  ASSERT_EQ(s.midiOutOpen(&h, staysDevice, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  EXPECT_EQ(s.midiOutShortMsg(h, PackShortMsg(0xB0, 0x08, 0x2A)), MMSYSERR_NOERROR);
  EXPECT_TRUE(WaitFor(sink.m, sink.cv, [&] { return !sink.got.empty(); }));
  {
    std::lock_guard<std::mutex> lock(sink.m);
    EXPECT_EQ(sink.got, (std::vector<Bytes>{{0xB0, 0x08, 0x2A}}));
  }
  EXPECT_EQ(s.midiOutClose(h), MMSYSERR_NOERROR);

  HMIDIOUT none = nullptr;
  EXPECT_EQ(s.midiOutOpen(&none, goneDevice, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);

  ReleaseRtMidi(std::move(late));
  ReleaseRtMidi(std::move(stays));
}

// --- short messages ----------------------------------------------------------

TEST_F(JackTest, ShortMessagesTravelBothWaysPackedStatusLowest) {
  Side side;
  HMIDIOUT out = nullptr;
  ASSERT_EQ(side.s.midiOutOpen(&out, side.out, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  Recorder rec;
  InputPort in(side.s, side.in, rec);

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
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    ASSERT_EQ(side.s.midiOutShortMsg(out, c.packed), MMSYSERR_NOERROR);
    EXPECT_TRUE(unit->WaitReceived(c.bytes));
    unit->Send(c.bytes);
    EXPECT_TRUE(rec.WaitData(c.packed));
  }
  // A file byte with bit 7 set goes out as it is.
  ASSERT_EQ(side.s.midiOutShortMsg(out, PackShortMsg(0xB0, 0x08, 0xE9)), MMSYSERR_NOERROR);
  EXPECT_TRUE(unit->WaitReceived({0xB0, 0x08, 0xE9}));
  // No status byte, or the system-exclusive framing: no short message.
  EXPECT_EQ(side.s.midiOutShortMsg(out, 0x00000B41), MMSYSERR_INVALPARAM);
  EXPECT_EQ(side.s.midiOutShortMsg(out, 0x000000F0), MMSYSERR_INVALPARAM);

  // Delivered on the driver's thread, with the port's handle, in order.
  const auto data = rec.Of(MIM_DATA);
  ASSERT_EQ(data.size(), cases.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    EXPECT_EQ(data[i].param1, cases[i].packed);
    EXPECT_EQ(data[i].handle, in.h);
    EXPECT_NE(data[i].thread, std::this_thread::get_id());
    if (i > 0) {
      EXPECT_GE(data[i].param2, data[i - 1].param2);  // milliseconds since start
    }
  }
  // Opened here: MIM_OPEN came on this thread, before any data.
  ASSERT_FALSE(rec.Of(MIM_OPEN).empty());
  EXPECT_EQ(rec.Of(MIM_OPEN).front().thread, std::this_thread::get_id());

  in.Close();
  EXPECT_EQ(rec.Of(MIM_CLOSE).size(), 1u);
  EXPECT_EQ(side.s.midiOutClose(out), MMSYSERR_NOERROR);
  EXPECT_EQ(side.s.midiOutShortMsg(out, 0x007F0BB0), MMSYSERR_INVALHANDLE);
}

TEST_F(JackTest, NothingArrivesBeforeStart) {
  Side side;
  Recorder rec;
  HMIDIIN h = nullptr;
  ASSERT_EQ(side.s.midiInOpen(&h, side.in, rec.Callback(), rec.Instance(), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  unit->Send({0xB0, 0x0B, 0x55});
  unit->Settle();
  EXPECT_TRUE(rec.Of(MIM_DATA).empty());
  ASSERT_EQ(side.s.midiInStart(h), MMSYSERR_NOERROR);
  unit->Send({0xB0, 0x0B, 0x66});
  EXPECT_TRUE(rec.WaitData(0x00660BB0));
  // (Settle's own markers may arrive just after the start; only the message
  // sent before it matters.)
  for (const auto& e : rec.Of(MIM_DATA)) EXPECT_NE(e.param1, 0x00550BB0u);
  EXPECT_EQ(side.s.midiInClose(h), MMSYSERR_NOERROR);
}

// --- system exclusive and the buffer -----------------------------------------

TEST_F(JackTest, SystemExclusiveFillsTheQueuedBufferOnceAndItIsNotQueuedAgain) {
  Side side;
  Recorder rec;
  InputPort in(side.s, side.in, rec);

  const Bytes first = {0xF0, 0x7D, 0x01, 0x02, 0x03, 0xF7};
  unit->Send(first);
  ASSERT_TRUE(rec.WaitCount(MIM_LONGDATA, 1));
  EXPECT_EQ(rec.Of(MIM_LONGDATA)[0].param1, reinterpret_cast<DWORD_PTR>(&in.hdr));
  EXPECT_EQ(in.hdr.dwBytesRecorded, first.size());
  EXPECT_EQ(Bytes(in.buffer, in.buffer + first.size()), first);
  EXPECT_EQ(in.hdr.dwFlags, MHDR_PREPARED | MHDR_DONE);

  // The next one finds no buffer: dropped, the first one's bytes stay.
  unit->Send({0xF0, 0x7D, 0x09, 0xF7});
  unit->Send({0xB0, 0x0B, 0x7F});
  ASSERT_TRUE(rec.WaitData(0x007F0BB0));
  EXPECT_EQ(rec.Of(MIM_LONGDATA).size(), 1u);
  EXPECT_EQ(Bytes(in.buffer, in.buffer + first.size()), first);

  // A message longer than the buffer fills it and no more.
  char small[4] = {};
  MIDIHDR hdr2;
  hdr2.lpData = small;
  hdr2.dwBufferLength = sizeof small;
  ASSERT_EQ(side.s.midiInPrepareHeader(in.h, &hdr2, kMidiHdrSize), MMSYSERR_NOERROR);
  ASSERT_EQ(side.s.midiInAddBuffer(in.h, &hdr2, kMidiHdrSize), MMSYSERR_NOERROR);
  unit->Send({0xF0, 0x7D, 0x11, 0x12, 0x13, 0x14, 0xF7});
  ASSERT_TRUE(rec.WaitCount(MIM_LONGDATA, 2));
  EXPECT_EQ(hdr2.dwBytesRecorded, 4u);
  EXPECT_EQ(Bytes(small, small + 4), (Bytes{0xF0, 0x7D, 0x11, 0x12}));
  EXPECT_EQ(side.s.midiInUnprepareHeader(in.h, &hdr2, kMidiHdrSize), MMSYSERR_NOERROR);
}

TEST_F(JackTest, CloseAndUnprepareAreRefusedWhileTheBufferIsQueued) {
  Side side;
  Recorder rec;
  InputPort in(side.s, side.in, rec);

  EXPECT_EQ(side.s.midiInClose(in.h), MIDIERR_STILLPLAYING);
  EXPECT_EQ(side.s.midiInUnprepareHeader(in.h, &in.hdr, kMidiHdrSize), MIDIERR_STILLPLAYING);
  EXPECT_EQ(side.s.midiInAddBuffer(in.h, &in.hdr, kMidiHdrSize), MIDIERR_STILLPLAYING);
  // Still open and started.
  unit->Send({0xB0, 0x0B, 0x3F});
  EXPECT_TRUE(rec.WaitData(0x003F0BB0));

  // Reset hands the buffer back, empty, before it returns.
  ASSERT_EQ(side.s.midiInReset(in.h), MMSYSERR_NOERROR);
  const auto returned = rec.Of(MIM_LONGDATA);
  ASSERT_EQ(returned.size(), 1u);
  EXPECT_EQ(returned[0].param1, reinterpret_cast<DWORD_PTR>(&in.hdr));
  EXPECT_EQ(in.hdr.dwFlags, MHDR_PREPARED | MHDR_DONE);
  EXPECT_EQ(in.hdr.dwBytesRecorded, 0u);

  EXPECT_EQ(side.s.midiInUnprepareHeader(in.h, &in.hdr, kMidiHdrSize), MMSYSERR_NOERROR);
  EXPECT_EQ(in.hdr.dwFlags, MHDR_DONE);
  EXPECT_EQ(side.s.midiInAddBuffer(in.h, &in.hdr, kMidiHdrSize), MIDIERR_UNPREPARED);
  EXPECT_EQ(side.s.midiInClose(in.h), MMSYSERR_NOERROR);
  in.h = nullptr;
}

TEST_F(JackTest, RefusesBadHandlesSizesFlagsAndSecondOpens) {
  Side side;
  IMidiServices& s = side.s;
  Recorder rec;
  HMIDIIN in = nullptr;
  HMIDIOUT out = nullptr;
  ASSERT_EQ(s.midiInOpen(&in, side.in, rec.Callback(), rec.Instance(), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  ASSERT_EQ(s.midiOutOpen(&out, side.out, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);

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

  // A device already open, an unknown device, unsupported callback kinds.
  HMIDIIN in2 = nullptr;
  HMIDIOUT out2 = nullptr;
  EXPECT_EQ(s.midiInOpen(&in2, side.in, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
  EXPECT_EQ(s.midiOutOpen(&out2, side.out, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
  EXPECT_EQ(s.midiInOpen(&in2, s.midiInGetNumDevs(), 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(s.midiOutOpen(&out2, side.out, rec.Callback(), 0, CALLBACK_FUNCTION), MMSYSERR_INVALFLAG);
  EXPECT_EQ(s.midiInOpen(&in2, side.in, 0, 0, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM);
  EXPECT_EQ(s.midiInOpen(nullptr, side.in, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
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
  ASSERT_EQ(s.midiInOpen(&in, side.in, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  ASSERT_EQ(s.midiOutOpen(&out, side.out, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  EXPECT_EQ(s.midiInClose(in), MMSYSERR_NOERROR);
  EXPECT_EQ(s.midiOutClose(out), MMSYSERR_NOERROR);
}

// --- stopping the callbacks ---------------------------------------------------

// Each way of stopping input, while the unit keeps sending and every callback
// takes a while: when the call returns, no callback runs, and none comes later.
TEST_F(JackTest, ResetStopAndCloseLeaveNoCallbackRunningOrToCome) {
  Side side;
  unit->StartFlood({0xB0, 0x0B, 0x7F});
  for (const std::string way : {"reset", "stop", "close"}) {
    for (int round = 0; round < 15; ++round) {
      SCOPED_TRACE(way + " round " + std::to_string(round));
      Recorder rec;
      rec.busy = 300us;
      InputPort in(side.s, side.in, rec);
      ASSERT_TRUE(rec.WaitCount(MIM_DATA, 3));

      if (way == "reset") {
        ASSERT_EQ(side.s.midiInReset(in.h), MMSYSERR_NOERROR);
      }
      if (way == "stop") {
        ASSERT_EQ(side.s.midiInStop(in.h), MMSYSERR_NOERROR);
      }
      if (way == "close") {
        ASSERT_EQ(side.s.midiInReset(in.h), MMSYSERR_NOERROR);
        const std::size_t afterReset = rec.Count();
        ASSERT_EQ(side.s.midiInUnprepareHeader(in.h, &in.hdr, kMidiHdrSize), MMSYSERR_NOERROR);
        // Start again, so the close itself must stop a flowing input.
        ASSERT_EQ(side.s.midiInStart(in.h), MMSYSERR_NOERROR);
        ASSERT_TRUE(rec.WaitCount(MIM_DATA, afterReset + 2));
        ASSERT_EQ(side.s.midiInClose(in.h), MMSYSERR_NOERROR);
        in.h = nullptr;
      }
      EXPECT_FALSE(rec.inside.load());
      const std::size_t atReturn = rec.Count();
      unit->Settle();
      EXPECT_EQ(rec.Count(), atReturn);

      if (way == "stop") {
        // Stopped, not closed: a new start delivers again.
        ASSERT_EQ(side.s.midiInStart(in.h), MMSYSERR_NOERROR);
        EXPECT_TRUE(rec.WaitCount(MIM_DATA, rec.Of(MIM_DATA).size() + 1));
      }
    }
  }
  unit->StopFlood();
}

// An input callback answering on an output port, as the benchmark's host
// does; closing that output meanwhile neither blocks nor crashes.
TEST_F(JackTest, InputCallbackMaySendOnAnOutputPort) {
  Side side;
  HMIDIOUT out = nullptr;
  ASSERT_EQ(side.s.midiOutOpen(&out, side.out, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  struct Echo {
    IMidiServices* s;
    HMIDIOUT out;
    std::atomic<int> sent{0};
    static void Proc(HMIDIIN, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
      auto* self = reinterpret_cast<Echo*>(instance);
      if (msg != MIM_DATA) return;
      const DWORD value = (static_cast<DWORD>(p1) >> 16) & 0x7F;
      if (self->s->midiOutShortMsg(self->out, PackShortMsg(0xB0, 0x08, value)) == MMSYSERR_NOERROR)
        ++self->sent;
    }
  } echo{&side.s, out};
  HMIDIIN in = nullptr;
  ASSERT_EQ(side.s.midiInOpen(&in, side.in, reinterpret_cast<DWORD_PTR>(&Echo::Proc),
                              reinterpret_cast<DWORD_PTR>(&echo), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  ASSERT_EQ(side.s.midiInStart(in), MMSYSERR_NOERROR);
  for (unsigned char v = 1; v <= 20; ++v) {
    unit->Send({0xB0, 0x0B, v});
    ASSERT_TRUE(unit->WaitReceived({0xB0, 0x08, v}));
  }
  // Closing the output while the callback may be sending on it.
  unit->StartFlood({0xB0, 0x0B, 0x21});
  EXPECT_EQ(side.s.midiOutClose(out), MMSYSERR_NOERROR);
  unit->Settle();
  unit->StopFlood();
  EXPECT_EQ(side.s.midiInReset(in), MMSYSERR_NOERROR);
  EXPECT_EQ(side.s.midiInClose(in), MMSYSERR_NOERROR);
}

// --- closing and reopening while messages flow (the JACK teardown trap) -------
// A suite of its own, so ctest runs it on a server of its own.

class JackStress : public JackTest {};

TEST_F(JackStress, OpenAndCloseBothPorts200TimesWhileMessagesFlow) {
  Side side;
  unit->StartFlood({0xB0, 0x0B, 0x7F});
  for (int cycle = 0; cycle < 200; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    HMIDIOUT out = nullptr;
    ASSERT_EQ(side.s.midiOutOpen(&out, side.out, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    Recorder rec;
    InputPort in(side.s, side.in, rec);
    const std::size_t mark = unit->ReceivedCount();
    const unsigned char value = static_cast<unsigned char>(cycle % 128);
    ASSERT_EQ(side.s.midiOutShortMsg(out, PackShortMsg(0xB0, 0x08, value)), MMSYSERR_NOERROR);
    // Messages going out right up to the close.
    for (int i = 0; i < 20; ++i)
      ASSERT_EQ(side.s.midiOutShortMsg(out, PackShortMsg(0xB0, 0x09, value)), MMSYSERR_NOERROR);
    ASSERT_TRUE(unit->WaitReceived({0xB0, 0x08, value}, mark));
    ASSERT_TRUE(rec.WaitCount(MIM_DATA, 1));
    in.Close();
    ASSERT_EQ(side.s.midiOutClose(out), MMSYSERR_NOERROR);
    // Nothing sent before the close was lost with the port.
    ASSERT_TRUE(unit->WaitReceivedTimes({0xB0, 0x09, value}, 20, mark));
  }
  unit->StopFlood();
}

// The services' own end: every JACK object they made is destroyed, while the
// unit sends and right after our output has sent.
TEST_F(JackStress, ServicesComeAndGo30TimesWhileMessagesFlow) {
  unit->StartFlood({0xB0, 0x0B, 0x7F});
  for (int life = 0; life < 30; ++life) {
    SCOPED_TRACE("life " + std::to_string(life));
    Recorder rec;  // outlives the services, whose end stops its callbacks
    const std::size_t mark = unit->ReceivedCount();
    {
      Side side;
      HMIDIOUT out = nullptr;
      ASSERT_EQ(side.s.midiOutOpen(&out, side.out, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
      HMIDIIN in = nullptr;
      ASSERT_EQ(side.s.midiInOpen(&in, side.in, rec.Callback(), rec.Instance(), CALLBACK_FUNCTION),
                MMSYSERR_NOERROR);
      ASSERT_EQ(side.s.midiInStart(in), MMSYSERR_NOERROR);
      ASSERT_TRUE(rec.WaitCount(MIM_DATA, 1));
      for (int i = 0; i < 50; ++i)
        ASSERT_EQ(side.s.midiOutShortMsg(out, PackShortMsg(0xB0, 0x08, 0x41)), MMSYSERR_NOERROR);
      // Left open: the destructor closes both ports and ends the JACK clients.
    }
    ASSERT_TRUE(unit->WaitReceivedTimes({0xB0, 0x08, 0x41}, 50, mark));
  }
  unit->StopFlood();
}

}  // namespace
