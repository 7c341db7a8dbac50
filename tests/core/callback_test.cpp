// The input callback: what it posts for each message, and that messages from
// the driver's thread reach the owning thread in their order.
#include <gtest/gtest.h>

#include <thread>

#include "Rig.h"
#include "core/Protocol.h"
#include "support/FakeUnit.h"

namespace brenlow::test {
namespace {

using midi::PackShortMsg;

// A packed short message holds the status in its low byte, then the two data bytes: 0x005A0BB0 is
// status B0, controller 0x0B (11), value 0x5A. The whole word has to match, so 0x017F0BB0, which
// differs from the next-byte message only in its top byte, counts as WM_DEVICE_OTHER.
TEST(Callback, PostsTheWindowMessageForTheExactPackedMessage) {
  struct Case {
    midi::DWORD_PTR packed;
    unsigned int posted;
  } cases[] = {
      {0x005A0BB0, WM_DEVICE_CONFIRMED},
      {0x007F0BB0, WM_DEVICE_NEXT_BYTE},
      {0x003F0BB0, WM_DEVICE_WRITING},
      {0x00550BB0, WM_DEVICE_DONE},
      {0x00660BB0, WM_DEVICE_FAILED},
      {0x00090EB0, WM_DEVICE_NOTICE},
      {0x007F0BB1, WM_DEVICE_OTHER},  // controller 11 on channel 2
      {0x00010BB0, WM_DEVICE_OTHER},  // another value
      {0x000A0EB0, WM_DEVICE_OTHER},  // controller 14, another value
      {0x00643C90, WM_DEVICE_OTHER},  // a note
      {0x7F0BB0, WM_DEVICE_NEXT_BYTE},
      {0x017F0BB0, WM_DEVICE_OTHER},  // something in the top byte
      {0x7F0B, WM_DEVICE_OTHER},
  };
  for (const auto& c : cases) {
    // A new pump for each case leaves one message in Pending(), so the comparison checks both the
    // kind and that nothing else was posted.
    EventPump pump;
    MidiInCallback(nullptr, midi::MIM_DATA, 0, c.packed, 0);
    EXPECT_EQ(pump.Pending(), std::deque<unsigned int>{c.posted}) << std::hex << c.packed;
  }
}

TEST(Callback, IgnoresEverythingButDataAndCloseAndDropsWithoutAMainWindow) {
  EventPump pump;
  // The data is the next-byte message, which would be posted under MIM_DATA; a count of 0 shows
  // that the message type alone rules it out.
  for (midi::UINT msg : {midi::MIM_OPEN, midi::MIM_LONGDATA, midi::MIM_ERROR, midi::MIM_LONGERROR})
    MidiInCallback(nullptr, msg, 0, 0x007F0BB0, 0);
  EXPECT_EQ(pump.Posted(), 0u);
  MidiInCallback(nullptr, midi::MIM_CLOSE, 0, 0, 0);
  EXPECT_EQ(pump.Pending(), std::deque<unsigned int>{WM_DEVICE_GONE});
  SetMainWindow(nullptr);
  MidiInCallback(nullptr, midi::MIM_DATA, 0, 0x007F0BB0, 0);  // must not crash
  MidiInCallback(nullptr, midi::MIM_CLOSE, 0, 0, 0);
  // Still the 1 from the MIM_CLOSE above: neither call without a main window added to it.
  EXPECT_EQ(pump.Posted(), 1u);
}

TEST(Callback, TheNoticeHasNoHandlerAndOtherDoesNothing) {
  Rig rig;
  rig.SelectPorts();
  // Copied after the ports are selected, so what that selection displayed is not taken for an
  // effect of the two dispatches.
  const auto events = rig.display.events;
  EXPECT_FALSE(rig.core->DispatchDeviceMessage(WM_DEVICE_NOTICE, rig.core->InputTag()));
  EXPECT_TRUE(rig.core->DispatchDeviceMessage(WM_DEVICE_OTHER, rig.core->InputTag()));
  EXPECT_EQ(rig.display.events, events);
  EXPECT_TRUE(rig.mm.Sent().empty());
}

TEST(Callback, MessagesFromTheDriverThreadArriveInOrder) {
  Rig rig;
  rig.SelectPorts();
  const midi::DWORD sequence[] = {FakeUnit::kWriting, FakeUnit::kNext, PackShortMsg(0xB0, 14, 9),
                                  PackShortMsg(0x90, 1, 2)};
  const unsigned int expected[] = {WM_DEVICE_WRITING, WM_DEVICE_NEXT_BYTE, WM_DEVICE_NOTICE,
                                   WM_DEVICE_OTHER};
  std::thread driver([&] {
    for (int i = 0; i < 2000; ++i) rig.mm.Deliver(sequence[i % 4]);
  });
  // Joined before Pending() is read, so all 2000 posts are in. Nothing drains the pump meanwhile,
  // and entry i must match expected[i % 4]: entry 5 is a WM_DEVICE_NEXT_BYTE.
  driver.join();
  const auto pending = rig.pump.Pending();
  ASSERT_EQ(pending.size(), 2000u);
  for (std::size_t i = 0; i < pending.size(); ++i) ASSERT_EQ(pending[i], expected[i % 4]) << i;
}

TEST(Callback, SystemExclusiveFillsTheQueuedBufferOnceAndPostsNothing) {
  Rig rig;
  rig.SelectPorts();
  rig.mm.DeliverSysEx({0xF0, 0x7D, 0x11, 0xF7});
  rig.mm.DeliverSysEx({0xF0, 0x7D, 0x22, 0xF7});
  // The third byte is still 0x11 from the first delivery; the second, with 0x22, found no queued
  // buffer to fill.
  EXPECT_EQ(static_cast<unsigned char>(rig.core->Ports().m_inBuffer[2]), 0x11);
  EXPECT_EQ(rig.core->Ports().m_midiHdr.dwBytesRecorded, 4u);
  EXPECT_TRUE(rig.core->Ports().m_midiHdr.dwFlags & midi::MHDR_DONE);
  EXPECT_EQ(rig.pump.Posted(), 0u);
  // Short messages still arrive after it.
  rig.mm.Deliver(FakeUnit::kWriting);
  EXPECT_EQ(rig.pump.Posted(), 1u);
}

}  // namespace
}  // namespace brenlow::test
