// The first build's device link without a device: the older factory test mode and the T7
// command packets, the MCU's packets through their handlers, the CAN frames into the vehicle
// status, the trigger inputs on a fake clock, and the view requests, with recorders in place of
// the view switch.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "mcu_test_support.h"
#include "frame/qvsvm_frame.h"
#include "host/qvsvm_api.h"
#include "qvsvm_view_modes.h"
#include "qvsvm_view_selection.h"
#include "startup/qvsvm_startup.h"

using namespace mcu_test;

namespace {

// --- factory test mode ---

struct FactoryModeQ50r : ::testing::Test {
  void SetUp() override {
    for (int p = 0; p < 5; ++p) SerialPort(p).close_port();
    // The capture is open for Start alone, so console holds what Start itself prints and nothing
    // from the rest of the test.
    testing::internal::CaptureStdout();
    mode.Start();
    console = testing::internal::GetCapturedStdout();
  }
  void TearDown() override { SerialPort(kPortT7).close_port(); }
  ::FactoryModeQ50r mode;
  std::string console;
};

// The order of the results matters as well as their states: the other tests read the jog, trigger
// and DIP items as Results()[3], [4] and [5]. Results and ItemState must also agree for each item.
TEST_F(FactoryModeQ50r, AfterStartOnlyTheClockAndTheStickHavePassed) {
  const std::vector<std::tuple<int32_t, std::string, int32_t>> expected = {
      {kFactoryRtc, "RTC", 2}, {kFactoryUsb, "USB", 2},         {kFactoryTouchHdmi, "Touch HDMI", 0},
      {kFactoryJog, "JOG", 0}, {kFactoryTrigger, "Trigger", 0}, {kFactoryDip, "DIP Switch", 0}};
  const auto results = mode.Results();
  // This has to stop the test on a mismatch, because the loop below indexes expected by the
  // position in results.
  ASSERT_EQ(results.size(), expected.size());
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].id, std::get<0>(expected[i]));
    EXPECT_EQ(results[i].name, std::get<1>(expected[i]));
    EXPECT_EQ(results[i].state, std::get<2>(expected[i])) << results[i].name;
    EXPECT_EQ(mode.ItemState(results[i].id), std::get<2>(expected[i])) << results[i].name;
  }
  EXPECT_EQ(results[4].subs.size(), 3u);
  EXPECT_EQ(results[5].subs.size(), 4u);
  EXPECT_FALSE(mode.AllPassed());
  EXPECT_NE(console.find("start check rtc"), std::string::npos) << console;
  EXPECT_NE(console.find("start check DIP"), std::string::npos) << console;
}

// Type 0 passes the touch item and type 3 the jog item. The other types tried, including the
// out-of-range -1 and 99, must leave both at 0.
TEST_F(FactoryModeQ50r, KeyEventsPassTouchAndJogOnly) {
  for (int32_t type : {1, 2, 4, -1, 99}) mode.KeyEvent(type);
  EXPECT_EQ(mode.ItemState(kFactoryTouchHdmi), 0);
  EXPECT_EQ(mode.ItemState(kFactoryJog), 0);
  mode.KeyEvent(0);
  EXPECT_EQ(mode.ItemState(kFactoryTouchHdmi), 2);
  EXPECT_EQ(mode.ItemState(kFactoryJog), 0);
  mode.KeyEvent(3);
  EXPECT_EQ(mode.ItemState(kFactoryJog), 2);
  EXPECT_EQ(mode.Results()[3].state, 2);
}

// The item stands at 0 until a valid input arrives, at 1 while some of its three inputs have been
// seen, and at 2 once all three have.
TEST_F(FactoryModeQ50r, TriggerInputsMoveTheItemToTestThenPass) {
  mode.SubKeyEvent(-1);
  mode.SubKeyEvent(3);  // outside the group: nothing
  EXPECT_EQ(mode.ItemState(kFactoryTrigger), 0);
  mode.SubKeyEvent(1);
  EXPECT_EQ(mode.ItemState(kFactoryTrigger), 1);
  // A repeated input counts once: after 1, 1, 0 there have been three events but only two
  // different inputs, so the item stays at 1 and input 2 is still at 0.
  mode.SubKeyEvent(1);
  mode.SubKeyEvent(0);
  EXPECT_EQ(mode.ItemState(kFactoryTrigger), 1);
  const auto mid = mode.Results()[4];
  EXPECT_EQ(mid.state, 1);
  EXPECT_EQ(mid.subs[0].second, 2);
  EXPECT_EQ(mid.subs[1].second, 2);
  EXPECT_EQ(mid.subs[2].second, 0);
  mode.SubKeyEvent(2);
  EXPECT_EQ(mode.ItemState(kFactoryTrigger), 2);
  EXPECT_EQ(mode.Results()[4].state, 2);
}

TEST_F(FactoryModeQ50r, OnceEverythingPassedTheHooksIgnoreEvents) {
  // A value report for the DIP item must not change how many sub-entries the item has.
  mode.item_value(kFactoryDip, 7);
  EXPECT_EQ(mode.Results()[5].subs.size(), 4u);
  // the first build never passes the DIP item itself; a report does
  mode.KeyEvent(3);
  // With the clock and the stick passed by Start, the jog by key type 3 and the trigger by its
  // three inputs, only DIP and touch are left open.
  for (int32_t i = 0; i < 3; ++i) mode.SubKeyEvent(i);
  EXPECT_FALSE(mode.AllPassed());
  mode.item_result(kFactoryDip, 2);
  EXPECT_FALSE(mode.AllPassed());  // touch is still open
  mode.item_result(kFactoryTouchHdmi, 2);
  EXPECT_TRUE(mode.AllPassed());
  // A report can still put a single item back to 0, but AllPassed is latched and does not follow
  // it down.
  mode.item_result(kFactoryTouchHdmi, 0);
  EXPECT_TRUE(mode.AllPassed());  // the flag stays
  // Type 0 would normally pass the touch item. That it stays at 0 shows the hook returns early
  // once the latch is set.
  mode.KeyEvent(0);
  EXPECT_EQ(mode.ItemState(kFactoryTouchHdmi), 0);  // the item itself never saw the event
}

// The command holds its code, a zero, the payload count and the payload; the second argument
// repeats the count. The frame puts FA 01 in front and a sum and FE behind. The sum runs from the
// command code on and leaves out the leading 01: 43 + 00 + 01 + 01 gives 45.
TEST_F(FactoryModeQ50r, CommandPacketsInTheT7Framing) {
  SerialPort(kPortT7).close_port();
  const uint8_t start[3] = {'H', 0, 0};
  send_command_packet(start, 0);
  EXPECT_EQ(TakeQueued(kPortT7), (Bytes{0xFA, 0x01, 0x48, 0x00, 0x00, 0x48, 0xFE}));
  const uint8_t one[4] = {0x43, 0x00, 0x01, 0x01};
  send_command_packet(one, 1);
  EXPECT_EQ(TakeQueued(kPortT7), (Bytes{0xFA, 0x01, 0x43, 0x00, 0x01, 0x01, 0x45, 0xFE}));
  // past the 185 bytes a fixed 192-byte frame would hold
  for (int n : {15, 185, 186, 255}) {
    SCOPED_TRACE(n);
    Bytes payload(n);
    // 37 is odd, so i * 37 + 11 does not repeat within 256 steps. Each payload byte is therefore
    // different, and a shifted, lost or doubled byte shows up in the comparison.
    for (int i = 0; i < n; ++i) payload[i] = (uint8_t)(i * 37 + 11);
    Bytes command = {0x51, 0x00, (uint8_t)n};
    command.insert(command.end(), payload.begin(), payload.end());
    // 255 is the largest count that fits the one-byte length argument, so the loop ends at the
    // longest payload this call can describe.
    send_command_packet(command.data(), (uint8_t)n);
    EXPECT_EQ(TakeQueued(kPortT7), T7(0x51, payload));
  }
}

TEST_F(FactoryModeQ50r, ResultWords) {
  EXPECT_STREQ(FactoryResultWord(0), "NONE");
  EXPECT_STREQ(FactoryResultWord(1), "TEST");
  EXPECT_STREQ(FactoryResultWord(2), "PASS");
}

// The first build also runs the factory mode while the USB stick holds "factory/".
TEST_F(FactoryModeQ50r, AFactoryFolderOnTheStickMeansFactoryMode) {
  // A fresh root holds no stick folders, so the first check must fail and only the mkdir below can
  // change the answer.
  const std::string root = qvsvm_test::FreshDir();
  plat_set_device_root(root.c_str());
  ASSERT_NE(UiStyle(), 3);
  EXPECT_FALSE(IsFactoryMode());
  ASSERT_EQ(qvsvm_test::Shell("mkdir -p '" + root + "/run/media/sda1/factory'"), 0);
  EXPECT_TRUE(IsFactoryMode());
  plat_set_device_root(nullptr);
}

// --- packets ---

using McuPackets = McuLinkCore;

// The bytes are printed without leading zeros: 0x0A gives "a" and 0x00 gives "0", while 0x10 keeps
// both digits.
TEST_F(McuPackets, VersionTextInLowerCaseHexadecimal) {
  EXPECT_STREQ(Mcu().version, "DIDNT CALL VERSION file");
  HandleMcuPacket(Record('H', {0x01, 0x02, 0x0A}));
  EXPECT_STREQ(Mcu().version, "1.2.a");
  HandleMcuPacket(Record('H', {0xFF, 0x00, 0x10}));
  EXPECT_STREQ(Mcu().version, "ff.0.10");
}

// The printed status is one more than the byte received, kept to eight bits: 0x41 prints 0x42 and
// 0xFF wraps to 0x0. An empty status record prints nothing.
TEST_F(McuPackets, CanStatusAndFilterEcho) {
  const std::vector<std::pair<McuMessage, std::string>> cases = {
      {Record('Q', {0xFF}), "CAN status : 0x0.\n"},
      {Record('Q', {0x41}), "CAN status : 0x42.\n"},
      {Record('Q', {}), ""},
      // the reference is never filled: only a zero-length echo compares
      {Record('S', {}), "compare: 0\n"},
      {Record('S', {0x01}), ""},
  };
  for (const auto& [m, line] : cases) {
    testing::internal::CaptureStdout();
    HandleMcuPacket(m);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
  }
}

TEST_F(McuPackets, RecordsShorterThanTheirCommandOrPastFifteenBytesChangeNothing) {
  // The CAN module must be on here. With it off the CAN records would be ignored anyway, and the
  // test would say nothing about their lengths.
  core->switches.can_module = 1;
  const float steering = core->input->steering;
  McuMessage too_long = Record('H', {1, 2, 3});
  // Bytes 3 and 4 are the record's length, high byte first. Setting them to 16 goes one past the
  // limit of fifteen, while the three version bytes stay as they were.
  too_long.bytes[3] = 0, too_long.bytes[4] = 16;
  McuMessage can_short = Record('8', CanPayload(0x2B0, {0x2C, 0x01}));
  can_short.bytes[10] = 11;  // data length past the record's ten bytes
  McuMessage can_cut = Record('8', CanPayload(0x2B0, {0x2C, 0x01}));
  can_cut.bytes[10] = 3;  // one byte more than the payload holds
  // The short records each stop before a field their command needs: two of three version bytes, a
  // CAN record without data, a trigger record without its byte, and a key record with only the
  // high half of the code. 'Z' is a command without a handler.
  for (const McuMessage& m : {Record('H', {1, 2}), too_long, Record('8', {0, 0, 2, 0xB0, 0}), can_short,
                              can_cut, Record('7', {}), Record('I', {0, 0, 0x01}), Record('Z', {1, 2, 3})})
    HandleMcuPacket(m);
  EXPECT_STREQ(Mcu().version, "DIDNT CALL VERSION file");
  EXPECT_EQ(core->input->steering, steering);
  EXPECT_EQ(Trigger().armed, 0);
  // The same CAN frame with its length left alone gets through, which shows that the altered
  // lengths were what stopped the two copies above.
  HandleMcuPacket(can_short = Record('8', CanPayload(0x2B0, {0x2C, 0x01})));
  EXPECT_FLOAT_EQ(core->input->steering, -30.0f);
}

TEST_F(McuPackets, CanFramesReachTheDecoderOnlyWithTheCanModuleOn) {
  const McuMessage m = Record('8', CanPayload(0x2B0, {0x2C, 0x01}));
  // 5 is a marker that the frame would overwrite with -30, so an ignored frame can be told from a
  // decoded one.
  core->input->steering = 5;
  HandleMcuPacket(m);
  EXPECT_EQ(core->input->steering, 5);
  core->switches.can_module = 1;
  HandleMcuPacket(m);
  EXPECT_FLOAT_EQ(core->input->steering, -30.0f);
}

TEST_F(McuPackets, TheT7PortFeedsTheSourceWithCheckedPacketsOnly) {
  korvana_port port(kFramingT7, 921600);
  AttachMcuSource(&port);
  Bytes bad = T7('H', {1, 2, 3});
  // Index 8 is the checksum of a frame with three payload bytes: FA, 01, the command, two length
  // bytes and the payload fill indexes 0 to 7.
  bad[8] ^= 1;
  const Bytes good = T7('H', {0x01, 0x02, 0x0A});
  // This frame has a correct checksum but sixteen payload bytes, one more than a record may carry.
  // It passes the port and has to be refused by the source.
  const Bytes too_long = T7('H', Bytes(16, 1));
  Bytes stream = bad;
  stream.insert(stream.end(), too_long.begin(), too_long.end());
  // Only the first four bytes of the good frame go in now. The rest follows in a second call, so
  // the port has to keep a partial frame between calls.
  stream.insert(stream.end(), good.begin(), good.begin() + 4);
  port.receive(stream.data(), (int)stream.size());
  EXPECT_EQ(McuSourcePending(), 0u);
  // The frame with the bad checksum is not counted here, since the port never hands it on. The
  // counter covers only what the source itself turned away.
  EXPECT_EQ(McuSourceDropped(), 1u);  // the long one
  port.receive(good.data() + 4, (int)good.size() - 4);
  ASSERT_EQ(McuSourcePending(), 1u);
  PollMcuMessage();
  EXPECT_STREQ(Mcu().version, "1.2.a");
  EXPECT_EQ(McuSourcePending(), 0u);
}

TEST_F(McuPackets, TheQueueKeepsTheNewestAndThePollTakesOneAFrame) {
  // Three packets more than the queue holds, numbered from 0 in their first version byte. Packets
  // 0, 1 and 2 are pushed out, so the oldest one left is 3 and the first poll must give "3.0.0".
  for (int i = 0; i < (int)kMcuQueueLimit + 3; ++i) {
    const Bytes p = T7('H', {(uint8_t)i, 0, 0});
    McuSourcePutPacket(p.data(), (int)p.size());
  }
  EXPECT_EQ(McuSourcePending(), kMcuQueueLimit);
  EXPECT_EQ(McuSourceDropped(), 3u);
  PollMcuMessage();
  EXPECT_STREQ(Mcu().version, "3.0.0");
  EXPECT_EQ(McuSourcePending(), kMcuQueueLimit - 1);
}

TEST_F(McuPackets, InputMessagesGoToTheDispatcherButTurnSignalsNotWhileTheMcuOwnsThem) {
  const Bytes turn = {0x00, 58, 1}, view = {0x00, 52, 3};
  McuSourcePutInput(turn.data(), turn.size());
  PollMcuMessage();
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0][1], 58);
  // The dispatcher receives a message of fixed size, 18 bytes, although only three were put in.
  EXPECT_EQ(inputs[0].size(), 18u);
  // a single turn signal from the MCU makes it the owner
  HandleMcuPacket(Record('7', {0x02}));
  EXPECT_EQ(Mcu().trigger_owner, 1);
  McuSourcePutInput(turn.data(), turn.size());
  McuSourcePutInput(view.data(), view.size());
  // Two polls for two messages, as each poll takes one. Only the view request comes through, so
  // the list grows from one entry to two and the new one carries code 52.
  PollMcuMessage();
  PollMcuMessage();
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[1][1], 52);
}

// One state change is sent on four ports in three framings, each with its own checksum.
TEST_F(McuPackets, ViewActiveStateOnEveryLink) {
  for (uint8_t on : {1, 0}) {
    SCOPED_TRACE((int)on);
    SendViewActiveState(on);
    EXPECT_EQ(TakeQueued(kPortT7), T7('C', {on}));
    // The sum leaves out the first two bytes: for on = 1 it is 0x12 + 0x25 + 1 = 0x38.
    const Bytes krvn = {0x94, 0x05, 0x12, 0x25, on, 0x00, (uint8_t)(0x12 + 0x25 + on)};
    EXPECT_EQ(TakeQueued(kPortKrvn1), krvn);
    EXPECT_EQ(TakeQueued(kPortKrvn2), krvn);
    // The sum starts after the leading 0x2E and is then inverted: for on = 1, 0x83 + 1 + 1 = 0x85,
    // which is sent as 0x7A.
    EXPECT_EQ(TakeQueued(kPortPm), (Bytes{0x2E, 0x83, 0x01, on, (uint8_t)((0x83 + 0x01 + on) ^ 0xFF)}));
  }
}

// Key codes in each UI style (one style a process).
struct McuKeyCodes : McuLinkCore, ::testing::WithParamInterface<int> {};

// Each code goes in as a key record, and the resulting keys are collected per style. Style 1 keys
// must land in keys1 alone, style 2 keys in keys2 alone, and style 0 must reach neither list.
TEST_P(McuKeyCodes, ReachTheStylesKeyHandlingAndTheFactoryMode) {
  SetUiStyle((uint32_t)GetParam(), true);
  ASSERT_EQ(UiStyle(), GetParam());
  auto* mode = new ::FactoryModeQ50r();
  core->factory_mode = static_cast<FactoryModeBase*>(mode);
  // Several codes share one key, as 0x20DE and 0x817E both give 3. A key of -1 marks a code that
  // must produce no key event.
  const std::vector<std::pair<uint16_t, int32_t>> table = {
      {0x01FE, 1}, {0x31CE, 2},   {0x20DE, 3},   {0x817E, 3},  {0x609E, 4}, {0xB14E, 4},
      {0xA15E, 0}, {0x21DE, 161}, {0xA05E, 161}, {0x1234, -1}, {0x40BE, -1}};
  std::vector<int32_t> expected;
  for (const auto& [code, key] : table) {
    // The code sits in payload bytes 2 and 3, high byte first: 0x31CE is sent as 0x31, 0xCE.
    HandleMcuPacket(Record('I', {0, 0, (uint8_t)(code >> 8), (uint8_t)code}));
    if (key >= 0) expected.push_back(key);
  }
  EXPECT_EQ(keys1, GetParam() == 1 ? expected : std::vector<int32_t>{});
  EXPECT_EQ(keys2, GetParam() == 2 ? expected : std::vector<int32_t>{});
  // every key event passes the jog wheel; 0x40BE announces no surround view
  EXPECT_EQ(mode->ItemState(kFactoryJog), 2);
  // The queue holds a single packet although the whole table was sent, so none of the other codes
  // may announce a view state.
  EXPECT_EQ(TakeQueued(kPortT7), T7('C', {0}));
}

INSTANTIATE_TEST_SUITE_P(McuPackets, McuKeyCodes, ::testing::Values(0, 1, 2));

// --- CAN frames ---

using CanDecode = McuLinkCore;

TEST_F(CanDecode, SteeringAndSpeed) {
  // The angle is a signed 16-bit value, low byte first, in tenths and with its sign turned: 2C 01
  // is 300 and gives -30.0, D4 FE is -300 and gives 30.0.
  const std::vector<std::tuple<Bytes, float>> steering = {
      {{0x2C, 0x01}, -30.0f}, {{0xD4, 0xFE}, 30.0f}, {{0x00, 0x00}, 0.0f}, {{0xFF, 0x7F}, -3276.7f}};
  for (const auto& [data, angle] : steering) {
    DecodeCanFrame(Can(0x2B0, data));
    EXPECT_FLOAT_EQ(core->input->steering, angle);
  }
  // only the low 11 bits name the message
  DecodeCanFrame(Can(0xFFFFF800 | 0x2B0, {0x2C, 0x01}));
  EXPECT_FLOAT_EQ(core->input->steering, -30.0f);
  DecodeCanFrame(Can(0x4F1, {0xFF, 0x10, 0xFF}));  // bits 8 to 16: 0x110 and bit 16
  // Nine bits in steps of 0.5: 0x10 from the second byte plus 256 for bit 16 is 272, or 136.0. The
  // first byte and the upper bits of the third are all ones to show that they are masked off.
  EXPECT_FLOAT_EQ(core->input->second, 0.5f * (0x10 + 256));
  DecodeCanFrame(Can(0x4F1, {0x00, 0x02, 0x00}));
  EXPECT_FLOAT_EQ(core->input->second, 1.0f);
}

// Each frame carries four eight-bit counters. The difference from the last frame feeds a smoothed
// rate, (8 * counts + 4 * old rate) / 5 limited to 81.9, and in D or R the rate sets how far the
// wheel angle is animated.
TEST_F(CanDecode, WheelPulsesTurnTheWheelsByRateInDriveAndReverse) {
  core->input->gear = 'D';
  DecodeCanFrame(Can(0x387, {250, 250, 250, 250}));
  const float rate0 = Mcu().wheel_rate[0];
  // The first frame counts from zero: 8 * 250 / 5 is 400, so the limit of 81.9 applies.
  EXPECT_FLOAT_EQ(rate0, std::min(8.0f * 250 / 5, 81.9f));
  StepTweens();
  // The wheel animation lasts 300 ms. Stepping once at its start and once after this jump brings
  // the angle to its end value.
  FakeNow() += 300;
  StepTweens();
  const float angle = core->input->wheel_angles[2] - 360;  // brought back into range first
  // 5 * 81.9 is 409.5, which is 49.5 after one full turn is taken off. The next animation has to
  // start from there.
  EXPECT_FLOAT_EQ(angle, 5 * rate0 - 360);
  // 250 to 4 counts 10; wheel 1 stands still, wheel 2 counts back
  DecodeCanFrame(Can(0x387, {4, 250, 251, 249}));
  // The counter wraps at 256, so 250 to 4 is 10 counts: (80 + 4 * 81.9) / 5 = 81.52, just under
  // the limit.
  EXPECT_FLOAT_EQ(Mcu().wheel_rate[0], (8.0f * 10 + 4 * rate0) / 5);
  EXPECT_FLOAT_EQ(Mcu().wheel_rate[1], rate0 * 4 / 5);
  // Going from 250 to 249 is taken in eight bits as 255 counts, not as one step back, and runs
  // into the limit.
  EXPECT_FLOAT_EQ(Mcu().wheel_rate[3], std::min((8.0f * 255 + 4 * rate0) / 5, 81.9f));
  const ValueTween* t = FindTween(&core->input->wheel_angles[2]);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->end_time - t->start_time, 300u);
  // Angle 2 is driven by the rate of counter 0: 49.5 + 5 * 81.52 = 457.1.
  EXPECT_FLOAT_EQ(t->end_value, angle + 5 * Mcu().wheel_rate[0]);
  EXPECT_EQ(FindTween(&core->input->wheel_angles[3]), nullptr);
  core->input->gear = 'R';
  DecodeCanFrame(Can(0x4B1, {14, 250, 251, 249}));
  t = FindTween(&core->input->wheel_angles[2]);
  ASSERT_NE(t, nullptr);
  EXPECT_LT(t->end_value, t->start_value);
  // This identifier divides by 7 instead of 5. Counter 0 moves from 4 to 14, again 10 counts, so
  // the rate is (80 + 4 * 81.52) / 7, about 58.
  EXPECT_FLOAT_EQ(Mcu().wheel_rate[0], std::min((8.0f * 10 + 4 * ((8.0f * 10 + 4 * rate0) / 5)) / 7, 81.9f));
  // parked: the rate follows, the wheels stay
  ClearTweens();
  core->input->gear = 'P';
  DecodeCanFrame(Can(0x387, {30, 250, 251, 249}));
  EXPECT_EQ(TweenCount(), 0);
}

TEST_F(CanDecode, GearOnTheFifthArrivalInARow) {
  struct Case {
    uint32_t id;
    Bytes data;
    char gear;
  };
  // 0x52A: code in bits 9 to 12; 0x59B: bits 8 to 11
  const std::vector<Case> cases = {
      {0x52A, {0, 2 << 1}, 'R'}, {0x52A, {0, 8 << 1}, 'D'}, {0x52A, {0, 4 << 1}, 'N'},
      {0x52A, {0, 1 << 1}, 'P'}, {0x59B, {0, 7}, 'R'},      {0x59B, {0, 5}, 'D'},
      {0x59B, {0, 6}, 'N'},      {0x59B, {0, 8}, 'D'},      {0x59B, {0, 0}, 'P'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id << " " << (int)c.data[1]);
    core->input->gear = '?';
    // For 0x52A this byte reads as code 15 and for 0x59B as 14, neither of which is in the table.
    // It breaks any run left by the previous case, so the count starts with the next frame.
    DecodeCanFrame(Can(c.id, {0, 0x1E}));  // another code first
    for (int arrival = 1; arrival <= 4; ++arrival) {
      DecodeCanFrame(Can(c.id, c.data));
      EXPECT_EQ(core->input->gear, '?') << arrival;
    }
    DecodeCanFrame(Can(c.id, c.data));
    EXPECT_EQ(core->input->gear, c.gear);
    // The low nibble of the flags holds one bit for the current gear, so an index of 1 gives 2.
    EXPECT_EQ(Mcu().signal_flags & 0x0F, 1 << Mcu().gear_index);
  }
  // an interruption starts the count again; a code outside the table does nothing
  core->input->gear = '?';
  for (int i = 0; i < 4; ++i) DecodeCanFrame(Can(0x52A, {0, 2 << 1}));
  // One other code between two runs of four: eight frames for R have arrived, but never five in a
  // row, so the gear must still be unset until one more comes.
  DecodeCanFrame(Can(0x52A, {0, 8 << 1}));
  for (int i = 0; i < 4; ++i) DecodeCanFrame(Can(0x52A, {0, 2 << 1}));
  EXPECT_EQ(core->input->gear, '?');
  DecodeCanFrame(Can(0x52A, {0, 2 << 1}));
  EXPECT_EQ(core->input->gear, 'R');
  for (int i = 0; i < 12; ++i) DecodeCanFrame(Can(0x52A, {0, 3 << 1}));
  EXPECT_EQ(core->input->gear, 'R');
  // The repeat counter stops at 10 rather than following all twelve frames.
  EXPECT_EQ(Mcu().gear_repeat, 10);
}

TEST_F(CanDecode, ParkingSensorLevels) {
  core->switches.pdc_3d = 1;
  // 0x436: segment 0 bits 0-1, 3 bits 3-4, 4 bits 16-17, 7 bits 19-20, 1 and 2 bits 8-9, 5 and 6 bits 11-12
  DecodeCanFrame(Can(0x436, {0x00, 0x03 | 0x03 << 3, 0x03 << 3}));
  const uint16_t* d = core->input->pdc_distance;
  EXPECT_EQ(d[0], 1920);  // bits 0: at once
  for (int i : {1, 2, 5, 6, 7, 11}) {
    SCOPED_TRACE(i);
    const ValueTween* t = FindTween(&d[i]);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->type, QV_TWEEN_I16);
    // Levels under 192 are approached over 200 ms, unlike segment 0 above, which jumps to 1920
    // directly.
    EXPECT_EQ(t->end_time - t->start_time, 200u);
    EXPECT_EQ(t->end_value, 240.0f);
  }
  // Entry 11 mirrors segment 7, which is why it is in the list of animated distances although the
  // frame has no bits of its own for it.
  EXPECT_EQ(Mcu().pdc_level[11], Mcu().pdc_level[7]);
  EXPECT_EQ(Mcu().pdc_level[8], 192);
  // unchanged lower levels start nothing; 192 is set every time
  ClearTweens();
  d = core->input->pdc_distance;
  // 7 is a marker. The level of segment 0 has not changed, so finding 1920 again shows that this
  // level is written on each frame.
  core->input->pdc_distance[0] = 7;
  DecodeCanFrame(Can(0x436, {0x00, 0x03 | 0x03 << 3, 0x03 << 3}));
  EXPECT_EQ(TweenCount(), 0);
  EXPECT_EQ(d[0], 1920);
  // 0x510: segment 0 bits 48-49 (level 96 = bits 1)
  DecodeCanFrame(Can(0x510, {0, 0, 0, 0, 0, 0, 0x01}));
  ASSERT_NE(FindTween(&d[0]), nullptr);
  EXPECT_EQ(FindTween(&d[0])->end_value, 960.0f);
  // with the 3D display off the zone levels take the level over 16
  core->switches.pdc_3d = 0;
  DecodeCanFrame(Can(0x436, {0x02, 0x03, 0x00}));
  // The division is in whole numbers, so level 48 gives zone 3, level 24 gives 1 and level 192
  // gives 12.
  EXPECT_EQ(Mcu().pdc_zone[0], 48 / 16);
  EXPECT_EQ(Mcu().pdc_zone[1], 24 / 16);
  EXPECT_EQ(Mcu().pdc_zone[4], 192 / 16);
}

TEST_F(CanDecode, TurnSignals) {
  struct Case {
    uint32_t id;
    Bytes data;
    uint8_t active, nibble;
  };
  const Bytes none(8, 0);
  // Builds an eight-byte frame with one bit set, counted from the low bit of byte 0: bit 34 is
  // mask 0x04 in byte 4.
  auto bit = [&](int b) {
    Bytes d = none;
    d[b / 8] |= (uint8_t)(1 << (b % 8));
    return d;
  };
  Bytes hazard_and_left = bit(33);
  // Adds bit 19 to the hazard bit 33. The hazard has to win, so the expected result is the same as
  // for no single signal.
  hazard_and_left[2] |= 1 << 3;
  const std::vector<Case> cases = {{0x541, bit(34), 0, 0x10}, {0x541, hazard_and_left, 0, 0x10},
                                   {0x541, bit(20), 1, 0x20}, {0x541, bit(63), 1, 0x40},
                                   {0x541, none, 0, 0x10},    {0x690, bit(49), 0, 0x10},
                                   {0x690, bit(24), 1, 0x20}, {0x690, bit(25), 1, 0x40},
                                   {0x690, none, 0, 0x10}};
  for (const Case& c : cases) {
    // The high nibble holds the turn state and the low one the gear. The gear bit preset here must
    // survive each frame.
    Mcu().signal_flags = 0x02;
    // 7 is a value that no case expects, so a decoder that leaves the field alone is caught even
    // where 0 is expected.
    Mcu().turn_active = 7;
    DecodeCanFrame(Can(c.id, c.data));
    EXPECT_EQ(Mcu().turn_active, c.active);
    EXPECT_EQ(Mcu().signal_flags, c.nibble | 0x02);
  }
}

// --- triggers ---

using TriggerViews = McuLinkCore;

TEST_F(TriggerViews, RearViewOnceThenLeftASecondAfterTheInputDrops) {
  UiState().current_view_mode = 13;
  UiState().settings.view_mode = 1;
  view3d()->visible = 1;
  EXPECT_EQ(HandleTriggerByte(0x04), 0);
  // The input stays high for a second byte, and the view must be switched only on the first.
  EXPECT_EQ(HandleTriggerByte(0x04), 0);
  EXPECT_EQ(switched, (std::vector<int32_t>{16}));
  EXPECT_EQ(default_states, (std::vector<int32_t>{1, 1}));  // the trigger's own, then the type's
  EXPECT_EQ(Trigger().state, 1);
  EXPECT_EQ(core->input->gear, 'R');
  EXPECT_EQ(Mcu().signal_flags & 0x0F, 2);
  EXPECT_EQ(TakeQueued(kPortT7), T7('C', {1}));
  Forget();
  // Moves the camera while the trigger view is up. Leaving the view has to bring back the saved
  // position, not this one.
  view3d()->eye = {9, 9, 9, 1};
  EXPECT_EQ(HandleTriggerByte(0x00), 0);
  // The wait must be exceeded, not just reached: nothing happens at 1000 ms and the view is left
  // at 1001 ms.
  Advance(1000);
  EXPECT_TRUE(switched.empty());
  Advance(1);
  EXPECT_EQ(switched, (std::vector<int32_t>{13}));
  EXPECT_EQ(default_states, (std::vector<int32_t>{0}));
  EXPECT_EQ(clock_angles, (std::vector<int32_t>{13}));
  EXPECT_EQ(Trigger().state, 4);
  EXPECT_EQ(core->input->gear, 'P');
  EXPECT_EQ(view3d()->eye.x, 1);  // the camera from before the view came back
  EXPECT_EQ(TakeQueued(kPortT7), T7('C', {0}));
  Advance(5000);
  EXPECT_EQ(switched.size(), 1u);
}

TEST_F(TriggerViews, HazardStartsNoViewAndMasksSingleSignalsForASecond) {
  // Both turn bits together mean hazard. No side is chosen, and the time is kept so that a single
  // bit seen shortly afterwards is not taken for a turn signal.
  EXPECT_EQ(HandleTriggerByte(0x03), 0);
  EXPECT_EQ(Trigger().turn_side, 0);
  EXPECT_NE(Trigger().hazard_time, 0u);
  FakeNow() += 500;
  EXPECT_EQ(HandleTriggerByte(0x02), 0);  // masked
  EXPECT_EQ(Trigger().turn_start_time, 0u);
  Advance(600);  // the activity timer of the masked byte has not run out
  EXPECT_TRUE(switched.empty());
  EXPECT_EQ(signal_views, 0);
  // By now 500 + 600 + 500 = 1600 ms have passed since the hazard byte, so the mask of one second
  // no longer holds and the single signal counts.
  FakeNow() += 500;
  EXPECT_EQ(HandleTriggerByte(0x02), 1);  // the hazard is past
  EXPECT_EQ(Trigger().hazard_time, 0u);
  EXPECT_EQ(Trigger().turn_side, 1);
}

TEST_F(TriggerViews, NothingBeforeTheFirstRearOrTurnBit) {
  // None of these bytes has any of bits 0 to 2 set, so none may arm the trigger or start a timer.
  for (uint8_t t : {0x08, 0x80, 0x88, 0x00, 0xF0}) EXPECT_EQ(HandleTriggerByte(t), 0);
  EXPECT_EQ(Trigger().armed, 0);
  EXPECT_EQ(Trigger().activity_time, 0u);
  EXPECT_EQ(Mcu().signal_flags, 0);
  // the arming byte counts by its low nibble; once armed, 0x80 and above do nothing
  EXPECT_EQ(HandleTriggerByte(0x84), 0);
  EXPECT_EQ(Trigger().armed, 1);
  EXPECT_EQ(Trigger().state, 1);
  Forget();
  EXPECT_EQ(HandleTriggerByte(0x80), 0);
  EXPECT_EQ(Trigger().previous_nibble, 4);
  EXPECT_EQ(Trigger().activity_time, 0u);
}

TEST_F(TriggerViews, InReverseFromCanOnlyTimesAreRecorded) {
  Mcu().gear_index = 1;
  EXPECT_EQ(HandleTriggerByte(0x04), 0);
  EXPECT_EQ(Trigger().activity_time, FakeNow());
  // Cleared so that a write by the next byte would show. In reverse a single turn bit must leave
  // the time alone, while the rear bit and the hazard pair record it.
  Trigger().activity_time = 0;
  EXPECT_EQ(HandleTriggerByte(0x02), 0);
  EXPECT_EQ(Trigger().activity_time, 0u);
  EXPECT_EQ(HandleTriggerByte(0x03), 0);
  EXPECT_EQ(Trigger().activity_time, FakeNow());
  EXPECT_TRUE(switched.empty());
  EXPECT_EQ(Trigger().turn_started, 0);
  EXPECT_EQ(Trigger().previous_nibble, 0);
  // leaving a trigger view in reverse keeps everything
  Mcu().turn_active = 1;
  // In reverse, leaving clears the turn signal but switches no view, since the rear view has to
  // stay.
  EXPECT_EQ(LeaveTriggerViewV1(), 0);
  EXPECT_EQ(Mcu().turn_active, 0);
  EXPECT_TRUE(switched.empty());
}

TEST_F(TriggerViews, ATurnSignalsViewComesAfter150ms) {
  EXPECT_EQ(HandleTriggerByte(0x01), 1);
  EXPECT_EQ(Trigger().turn_side, 2);
  // As with the one-second wait, 150 ms must be exceeded: nothing at 150, the view at 151.
  Advance(150);
  EXPECT_EQ(signal_views, 0);
  Advance(1);
  EXPECT_EQ(signal_views, 1);
  EXPECT_EQ(TakeQueued(kPortT7), T7('C', {1}));
  Advance(1000);
  EXPECT_EQ(signal_views, 1);
  EXPECT_EQ(Trigger().turn_started, 1);  // never cleared
}

TEST_F(TriggerViews, TimesAreComparedAcrossTheTickWrap) {
  // This is 16 ms before the 32-bit tick wraps. After 100 ms the clock reads 84, and only an
  // unsigned difference still gives 100; comparing the two readings directly would see time
  // running backwards.
  FakeNow() = 0xFFFFFFF0u;
  EXPECT_EQ(HandleTriggerByte(0x02), 1);
  Advance(100);  // past zero
  EXPECT_EQ(signal_views, 0);
  Advance(51);
  EXPECT_EQ(signal_views, 1);
  HandleTriggerByte(0x00);
  Advance(999);
  EXPECT_TRUE(switched.empty());
  Advance(2);
  EXPECT_EQ(switched.size(), 1u);
}

TEST_F(TriggerViews, TriggerInputsReachTheFactoryMode) {
  auto* mode = new ::FactoryModeQ50r();
  core->factory_mode = static_cast<FactoryModeBase*>(mode);
  HandleTriggerByte(0x80);  // ignored by the view path, still a report of nothing
  // Bits 0x04, 0x02 and 0x01 are the three inputs of the factory item. The first moves it to 1,
  // and it passes only after the other two have come as well.
  HandleTriggerByte(0x04);
  EXPECT_EQ(mode->ItemState(kFactoryTrigger), 1);
  HandleTriggerByte(0x02);
  HandleTriggerByte(0x01);
  EXPECT_EQ(mode->ItemState(kFactoryTrigger), 2);
}

// --- view requests ---

TEST_F(TriggerViews, ViewRequestsByType) {
  struct Case {
    uint8_t type, view_mode;
    int32_t view;  // -1 none
    bool side, three_d;
    char gear;
  };
  // The stored view mode picks between two views of one type: type 1 gives view 15 with 3D and 7
  // without. Type 5 gives 9 in both and hides the 3D view. Types 0 and 7 switch nothing but still
  // set the menu, side and 3D flags.
  const std::vector<Case> cases = {
      {1, 1, 15, true, true, 'P'},  {1, 0, 7, true, false, 'P'},  {2, 1, 14, true, true, 'P'},
      {2, 0, 6, true, false, 'P'},  {3, 1, 16, false, true, 'R'}, {3, 0, 8, false, false, 'R'},
      {4, 1, 13, false, true, 'P'}, {4, 0, 1, false, false, 'P'}, {5, 1, 9, true, false, 'P'},
      {5, 0, 9, true, false, 'P'},  {0, 1, -1, false, true, 'P'}, {7, 0, -1, false, false, 'P'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (int)c.type << " " << (int)c.view_mode);
    Forget();
    FirstViewState& v = FirstView();
    UiState().settings.view_mode = c.view_mode;
    v.main_menu_visible = false;
    // 99 stands for no view in the table, so a field that was not written can be told from one
    // that was.
    UiState().current_view_mode = UiState().remembered_view_mode = 99;
    v.panel_fade = 1;
    // Starts from the opposite of the expected value, so the request has to write the flag itself.
    v.side_view = !c.side;
    EXPECT_EQ(SetViewModeByTypeV1(c.type), c.type);
    EXPECT_EQ(switched, c.view < 0 ? std::vector<int32_t>{} : std::vector<int32_t>{c.view});
    EXPECT_TRUE(v.main_menu_visible);
    EXPECT_EQ(v.side_view, c.side);
    EXPECT_EQ(view3d()->visible, c.three_d ? 1 : 0);
    EXPECT_EQ(core->input->gear, c.gear);
    EXPECT_EQ(UiState().current_view_mode, c.view < 0 ? 99 : c.view);
    // Type 5 switches the view but is not remembered, so the view to return to stays the one
    // before it.
    EXPECT_EQ(UiState().remembered_view_mode, c.view < 0 || c.type == 5 ? 99 : c.view);
    EXPECT_EQ(v.panel_fade, c.type == 3 ? 0.0f : 1.0f);
    EXPECT_EQ(default_states, c.type == 3 ? std::vector<int32_t>{1} : std::vector<int32_t>{});
  }
  // during the rear trigger view the last view stays
  Trigger().state = 1;
  UiState().remembered_view_mode = 99;
  SetViewModeByTypeV1(4);
  EXPECT_EQ(UiState().remembered_view_mode, 99);
}

TEST_F(TriggerViews, TriggeredViewModes) {
  struct Case {
    int32_t v;
    bool top, three_d, two_d;
  };
  // Views 1, 8, 42 and 47 use the 2D layer, 13 and 16 the 3D view, and 44 neither of the two. The
  // top view is shown for each of them.
  const std::vector<Case> cases = {{1, true, false, true},  {8, true, false, true},  {42, true, false, true},
                                   {47, true, false, true}, {13, true, true, false}, {16, true, true, false},
                                   {44, true, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    Forget();
    core->scene_views[0]->visible = 0;
    EXPECT_EQ(OnTriggerViewMode(c.v), 1);
    EXPECT_EQ(switched, std::vector<int32_t>{c.v});
    EXPECT_EQ(core->scene_views[0]->visible, 1);
    EXPECT_EQ(view3d()->visible, c.three_d ? 1 : 0);
    EXPECT_EQ(core->layer_2d, c.two_d);
    EXPECT_EQ(UiState().remembered_view_mode, c.v);
  }
  Forget();
  core->layer_2d = true;
  view3d()->visible = 1;
  // Numbers outside the accepted set also answer 1, so the return value does not tell whether a
  // view was switched. Both layers were turned on above to show that they are left alone.
  for (int32_t v : {2, 0, 12, 48, -1}) EXPECT_EQ(OnTriggerViewMode(v), 1);
  EXPECT_TRUE(switched.empty());
  EXPECT_TRUE(core->layer_2d);
  EXPECT_EQ(view3d()->visible, 1);
}

TEST_F(TriggerViews, HostTriggerRequestsByVariant) {
  struct Case {
    int32_t code, variant, view;
    char gear;  // 0: unchanged
    float up_x;
    bool side;
  };
  // The code is a single bit and the variant picks the view: code 1 gives view 15 in variant 1, 47
  // in variant 2 and 43 in variant 0. Two bits together (3) or an unlisted bit (32) give no view.
  // Only variant 2 tilts the up vector, by 0.002 either way for codes 1 and 2.
  const std::vector<Case> cases = {
      {1, 1, 15, 0, 0, true},       {2, 1, 14, 0, 0, true},    {4, 1, 8, 'R', 0, false},
      {8, 1, 44, 0, 0, false},      {16, 1, 1, 'D', 0, false}, {1, 2, 47, 0, 0.002f, true},
      {2, 2, 46, 0, -0.002f, true}, {8, 2, 45, 0, 0, false},   {4, 2, -1, 0, 0, false},
      {1, 0, 43, 0, 0, true},       {2, 3, 42, 0, 0, true},    {4, 0, 8, 'R', 0, false},
      {8, 0, 44, 0, 0, false},      {16, 0, 1, 'D', 0, false}, {3, 0, -1, 0, 0, false},
      {32, 1, -1, 0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " " << c.variant);
    Forget();
    core->input->gear = '?';
    core->scene_views[0]->up.x = 0;
    FirstView().side_view = false;
    FirstView().main_menu_visible = true;
    // The code is returned even when no view belongs to it, and the variant is stored and the menu
    // hidden in that case too.
    EXPECT_EQ(SetTrigerViewModeV1(core, c.code, c.variant), c.code);
    EXPECT_EQ(UiState().settings.view_mode, c.variant);
    EXPECT_FALSE(FirstView().main_menu_visible);
    EXPECT_EQ(switched, c.view < 0 ? std::vector<int32_t>{} : std::vector<int32_t>{c.view});
    EXPECT_EQ(core->input->gear, c.gear ? c.gear : '?');
    EXPECT_FLOAT_EQ(core->scene_views[0]->up.x, c.up_x);
    EXPECT_EQ(FirstView().side_view, c.side);
  }
  // without the view context or the top view the request answers 1
  EXPECT_EQ(SetTrigerViewModeV1(nullptr, 4, 1), 1);
  FirstView().initialised = false;
  EXPECT_EQ(SetTrigerViewModeV1(core, 4, 1), 1);
  EXPECT_EQ(SetViewModeV1(core, 4, 1), 1);
}

TEST_F(TriggerViews, HostViewRequestHidesThe3dViewFirst) {
  view3d()->visible = 1;
  core->layer_2d = false;
  // Only the low byte of the mode is stored: 0x101 becomes 1. Type 5 then gives view 9 whatever
  // the mode is.
  EXPECT_EQ(SetViewModeV1(core, 5, 0x101), 5);
  EXPECT_EQ(UiState().settings.view_mode, 1);
  EXPECT_TRUE(core->layer_2d);
  EXPECT_EQ(view3d()->visible, 0);
  EXPECT_EQ(switched, std::vector<int32_t>{9});
}

// The host's exports reach this build's requests (the second build's have their own unit).
TEST_F(TriggerViews, HostExportsSelectThisBuildsViews) {
  // The exports work on the process-wide core, so the test swaps its own in and puts the former
  // one back before the checks. The exchange leaves null in between, which the first call uses.
  TQVSVM* const process_core = g_core.exchange(nullptr);
  EXPECT_EQ(qvsSetViewMode(5, 0), 1);  // no core
  g_core.store(core);
  EXPECT_EQ(qvsSetViewMode(5, 0x101), 5);
  EXPECT_EQ(qvsSetTrigerViewMode(4, 1), 4);
  g_core.store(process_core);
  // View 9 comes from view type 5, and view 8 from trigger code 4, which also sets the gear to R.
  EXPECT_EQ(switched, (std::vector<int32_t>{9, 8}));
  EXPECT_EQ(core->input->gear, 'R');
}

TEST_F(TriggerViews, StartUpViewByVehicleRole) {
  struct Case {
    const char* role;
    int32_t view;
    bool two_d;
  };
  // "Tractor2" shows that the whole role text is compared, not just its beginning.
  for (const Case& c : {Case{"Tractor", 45, true}, Case{"Trailer", 44, false}, Case{"Single", -1, false},
                        Case{"Tractor2", -1, false}}) {
    SCOPED_TRACE(c.role);
    Forget();
    core->layer_2d = !c.two_d;
    view3d()->visible = 1;
    SetVehicleRole(c.role);
    // A leftover wheel count that the start-up must clear.
    Mcu().wheel_current[0] = 9;
    InitViewStateV1(core, core->input, core->vehicle, core->scene_views);
    EXPECT_EQ(Mcu().wheel_current[0], 0);
    // The current view mode is 13 for each role, even when another view was switched to. The
    // role's view is found in the remembered mode instead.
    EXPECT_EQ(UiState().current_view_mode, 13);
    EXPECT_EQ(switched, c.view < 0 ? std::vector<int32_t>{} : std::vector<int32_t>{c.view});
    if (c.view < 0) continue;
    EXPECT_EQ(core->layer_2d, c.two_d);
    EXPECT_EQ(view3d()->visible, 0);
    EXPECT_EQ(UiState().remembered_view_mode, c.view);
  }
}

TEST_F(TriggerViews, MenuCursorFollowsTheMenuType) {
  struct Case {
    int32_t t, p, item;
  };
  // The cursor depends on the menu now open and the one open before it: coming to menu 0 from 9
  // puts it on item 3, from 5 on item 1. Menu 3 after 0 shows the fallback to item 0.
  const std::vector<Case> cases = {{0, 9, 3},  {0, 5, 1},  {0, 2, 4},  {2, 0, 1},  {4, 14, 3}, {4, 6, 1},
                                   {4, 3, 0},  {5, 8, 3},  {5, 4, 1},  {5, 1, 11}, {5, 2, 4},  {6, 10, 3},
                                   {6, 4, 1},  {6, 1, 4},  {6, 0, 5},  {7, 1, 4},  {8, 9, 3},  {8, 10, 4},
                                   {8, 11, 5}, {8, 12, 6}, {8, 14, 1}, {8, 13, 0}, {14, 0, 2}, {3, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.t << " after " << c.p);
    FirstViewState& v = FirstView();
    v.menu_type = c.t;
    v.last_menu_type = c.p;
    v.menu_cursor = -1;
    SyncMenuCursorV1();
    EXPECT_EQ(v.menu_cursor, c.item);
    EXPECT_EQ(v.last_menu_type, c.t);
  }
  FirstViewState& v = FirstView();
  v.menu_cursor = -1;
  SyncMenuCursorV1();  // the same type: the cursor stays
  EXPECT_EQ(v.menu_cursor, -1);
  struct State {
    int32_t state;
    float fade;
    bool open, clock;
    int32_t next;
  };
  // State 8 is the closing fade: it stays until the fade reaches 0 and then becomes 0. State 7
  // moves on to 8 only if the menu is open and the clock view is off; otherwise it goes straight
  // to 0.
  for (const State& s :
       {State{8, 0.0f, false, false, 0}, State{8, 0.5f, false, false, 8}, State{7, 0.0f, true, false, 8},
        State{7, 0.0f, false, false, 0}, State{7, 0.0f, true, true, 0}}) {
    v.menu_state = s.state, v.menu_fade = s.fade, v.menu_open = s.open, v.clock_view_mode = s.clock;
    SyncMenuCursorV1();
    EXPECT_EQ(v.menu_state, s.next) << s.state << " " << s.fade << " " << s.open << " " << s.clock;
  }
}

// The characters are packed with the first in the lowest byte, and missing ones are blanks: "AB"
// gives 0x20204241. Text past four characters is cut off, and a null text gives the same four
// blanks as an empty one.
TEST(PixelFormatFromText, FourBlanksUnderUpToFourCharacters) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"NV12", "NV12"}, {"", "    "}, {"AB", "AB  "}, {"ABCDEF", "ABCD"}, {nullptr, "    "}};
  for (const auto& [text, four] : cases) {
    uint32_t fourcc = 0;
    EXPECT_EQ(pixel_format_from_text(&fourcc, text), 1);
    // The cast to uint8_t comes first so that a char with its top bit set would not be
    // sign-extended over the other bytes.
    EXPECT_EQ(fourcc, (uint32_t)(uint8_t)four[0] | (uint32_t)(uint8_t)four[1] << 8 |
                          (uint32_t)(uint8_t)four[2] << 16 | (uint32_t)(uint8_t)four[3] << 24);
  }
}

}  // namespace
