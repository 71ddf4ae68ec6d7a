// The factory test's checks of what this machine has and the stand-ins of what it has not: the
// real-time clock read through the clock layer (a clock of the test's own that moves, stands
// still or cannot be read) and its poller's rounds, the USB stick's folder under the device
// root, and the trigger inputs and the ADC keypad read from the level files their stand-ins
// take, driven by the test through whole runs of the items' pollers.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <tuple>
#include <vector>

#include "core_test_support.h"
#include "factory/factory_test_support.h"
#include "log_capture.h"
#include "plat_adc_keypad.h"
#include "plat_rtc.h"
#include "plat_svm_device.h"
#include "plat_trigger.h"
#include "plat_usb_stick.h"
#include "qvsvm_factory_mode.h"

namespace {

using qvsvm_test::FreshDir;
using qvsvm_test::Shell;
using qvsvm_test::SteppingRtc;
using qvsvm_test::WaitFor;
using qvsvm_test::WriteFile;

// Flattens one record into a vector that can be compared in a single check: the record's own state
// first, then its sub-results in index order, so a trigger record with just the left input passed
// reads {0, 0, 1, 0}. The downcast relies on is_group being set on nothing but a ResultItemGroup.
std::vector<int32_t> States(const FactoryModeQ31r::ResultItem& r) {
  std::vector<int32_t> out{r.state};
  if (r.is_group)
    for (const auto& s : static_cast<const FactoryModeQ31r::ResultItemGroup&>(r).sub_results)
      out.push_back(s.state);
  return out;
}

// Every report an item makes, in order.
struct Recorder : FactoryObserver {
  void update_item_result(int32_t id, bool passed) override { items.push_back({id, passed}); }
  // The input items are expected to report passes alone, so a false here fails the test at once
  // and the flag is not stored.
  void update_sub_item_result(int32_t id, int32_t index, bool passed) override {
    EXPECT_TRUE(passed);
    subs.push_back({id, index});
  }
  std::vector<std::pair<int32_t, bool>> items;
  std::vector<std::pair<int32_t, int32_t>> subs;
};

// A device root of the test's own without a stick, trigger or keypad files; the clock moves a
// second at every read unless a test installs another.
struct FactoryChecks : ::testing::Test {
  // The root and the clock have to be in place before a test creates its mode, because the start
  // of the checks already reads both.
  void SetUp() override {
    root = FreshDir();
    plat_set_device_root(root.c_str());
    SteppingRtc::Install(1000);
  }
  // The clock source and the device root are process-wide settings. Both go back to their defaults
  // here, or the next test would inherit a folder and a clock that are not its own.
  void TearDown() override {
    plat_rtc_set_source(nullptr);
    plat_set_device_root(nullptr);
  }
  // Takes a new map for each call, as a snapshot leaves entries already in the caller's map
  // untouched and a reused one would show old states. The count test comes before the index
  // operator, which would insert a null pointer for an unknown id; such an id gives an empty
  // vector.
  std::vector<int32_t> Record(FactoryModeQ31r& mode, int32_t id) {
    FactoryModeQ31r::ResultMap results;
    mode.snapshot_factory_results(&results);
    return results.count(id) ? States(*results[id]) : std::vector<int32_t>{};
  }
  // Stdout is captured just around the start, so the console member holds what was printed up to
  // its return. Lines the pollers print later are not in it.
  void Start(FactoryModeQ31r& mode) {
    testing::internal::CaptureStdout();
    mode.start_factory_checks();
    console = testing::internal::GetCapturedStdout();
  }
  // Writes a level file under the test's root, creating its folders first. The assertion is fatal
  // to this helper alone: on a failure it returns without writing, and the calling test carries
  // on.
  void Level(const std::string& fixed_path, const std::string& text) {
    const std::string path = root + fixed_path;
    ASSERT_EQ(Shell("mkdir -p \"$(dirname '" + path + "')\""), 0);
    WriteFile(path, text);
  }
  std::string root, console;
};

// --- the real-time clock ---

struct RtcRound {
  // One round as a poller would hand it over: whether the clock could be read, the reading, the
  // total time waited so far, and whether take_round should report that the item is decided.
  bool readable;
  int64_t ms;
  int32_t waited_ms;
  bool done;
};

// A reading above first_ms passes; an equal or lower one keeps the item open until 30000 ms have
// been waited. At 29700 ms a clock still at 5000 is undecided, at 30000 it fails, yet 5001 at
// 30000 passes, so movement is judged before the time-out. An unreadable round fails whatever its
// reading says, as the 9000 shows.
TEST_F(FactoryChecks, RtcRoundsPassAClockThatMovesOn) {
  const int64_t first = 5000;
  const std::vector<std::tuple<const char*, std::vector<RtcRound>, int32_t>> cases = {
      {"moved at the first round", {{true, 5300, 300, true}}, kFactoryPassed},
      {"the same reading, then a later one",
       {{true, 5000, 300, false}, {true, 5000, 600, false}, {true, 5001, 900, true}},
       kFactoryPassed},
      {"standing still up to the time-out",
       {{true, 5000, 29700, false}, {true, 5000, 30000, true}},
       kFactoryFailed},
      {"moved at the time-out", {{true, 5001, 30000, true}}, kFactoryPassed},
      {"going back, then standing", {{true, 4000, 300, false}, {true, 4999, 30000, true}}, kFactoryFailed},
      {"unreadable at a later read", {{true, 5000, 300, false}, {false, 9000, 600, true}}, kFactoryFailed},
  };
  for (const auto& [name, rounds, state] : cases) {
    SCOPED_TRACE(name);
    Recorder reports;
    FactoryItemRtc rtc(&reports);
    // The reading that later rounds must exceed is set by hand, so the rounds run on this thread
    // with exact values and waits.
    rtc.first_ms = first;
    for (const RtcRound& r : rounds)
      EXPECT_EQ(rtc.take_round(r.readable, r.ms, r.waited_ms), r.done) << r.waited_ms;
    EXPECT_EQ(rtc.state.load(), state);
    // However many rounds a case takes, there is one report, made when the item is decided.
    ASSERT_EQ(reports.items.size(), 1u);
    EXPECT_EQ(reports.items[0], std::make_pair((int32_t)kFactoryItemRtc, state == kFactoryPassed));
    // a decided clock stays decided
    rtc.take_round(state != kFactoryPassed, first + 1, 300);
    // The extra round carries the opposite outcome. A passed clock is given an unreadable round, a
    // failed one the reading 5001 that would have passed it; neither the state nor the number of
    // reports may change.
    EXPECT_EQ(rtc.state.load(), state);
    EXPECT_EQ(reports.items.size(), 1u);
  }
}

// The check reads the clock once; its poller reads it again until it has moved on.
TEST_F(FactoryChecks, RtcCheckThroughTheClockLayer) {
  struct Case {
    const char* name;
    int64_t step;
    bool readable;
    // Number of reads that succeed before the clock becomes unreadable. With 1, the read at the
    // start works and the poller's first read is the one that fails.
    int readable_reads;
    int32_t state;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"moving", 1000, true, -1, kFactoryPassed, ""},
      {"unreadable from the start", 1000, false, -1, kFactoryFailed, "cannot be read"},
      {"unreadable after the first read", 1000, true, 1, kFactoryFailed, "cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Install also sets the read counter back to 0, which the readable_reads limit and the check
    // of Reads at the end of the loop depend on.
    SteppingRtc::Install(c.step, c.readable, c.readable_reads);
    // Declared before the mode and so destroyed after it: the capture is still there while the
    // mode is being torn down.
    qvx_test::LogCapture log;
    FactoryModeQ31r mode;
    Start(mode);
    // This case may be checked without waiting. In the other two the decision falls on the
    // poller's thread at a moment the test does not know.
    if (!c.readable)
      EXPECT_EQ(mode.item(kFactoryItemRtc)->state.load(), c.state) << "decided by the check itself";
    ASSERT_TRUE(qvsvm_test::WaitForItemState(mode, kFactoryItemRtc));
    EXPECT_EQ(Record(mode, kFactoryItemRtc), std::vector<int32_t>{c.state});
    // Searching backwards from position 0 makes this a prefix test: the clock's line must come
    // first, and what the other items print after it does not matter.
    EXPECT_EQ(console.rfind("FactoryItem[   1]: \x1b[35mstart check rtc\n", 0), 0u) << console;
    if (!c.warning.empty()) EXPECT_TRUE(log.contains_text('!', c.warning)) << log.dump();
    // A clock readable at the start needs at least two reads, one for the first reading and one to
    // compare with it. An unreadable one is decided by a single read.
    EXPECT_GE(SteppingRtc::Reads().load(), c.readable ? 2 : 1);
  }
  // with no source of a test's own the layer reads this machine's wall clock
  plat_rtc_set_source(nullptr);
  int64_t ms = 0;
  ASSERT_TRUE(plat_rtc_read_ms(&ms));
  // The two clocks are read one after the other and time() drops the fraction of a second, so a
  // difference of up to two seconds is accepted.
  EXPECT_NEAR((double)ms / 1000, (double)time(nullptr), 2.0);
  EXPECT_FALSE(plat_rtc_read_ms(nullptr));
}

// --- the USB stick ---

TEST_F(FactoryChecks, UsbStickFolderPresentAndWritable) {
  const std::string stick = root + "/run/media/sda1";
  std::vector<std::tuple<const char*, std::string, int32_t, std::string>> cases = {
      {"a folder", "mkdir -p '" + stick + "'", kFactoryPassed, ""},
      {"no folder", "true", kFactoryFailed, "No such file"},
      {"a file in its place", "mkdir -p '" + root + "/run/media' && echo x > '" + stick + "'", kFactoryFailed,
       "Not a directory"},
      {"a link to nowhere", "mkdir -p '" + root + "/run/media' && ln -s '" + root + "/gone' '" + stick + "'",
       kFactoryFailed, "No such file"},
  };
  // the owner's write bit means nothing to root
  if (geteuid() != 0)
    cases.emplace_back("a folder without write permission",
                       "mkdir -p '" + stick + "' && chmod 0555 '" + stick + "'", kFactoryFailed,
                       "Permission denied");
  for (const auto& [name, setup, state, reason] : cases) {
    SCOPED_TRACE(name);
    // The write permission comes back first, since the case without it would otherwise hinder the
    // removal. The semicolon lets a failing chmod pass, while the && makes a failed removal or
    // setup stop the test.
    ASSERT_EQ(Shell("chmod -R u+w '" + root + "' 2>/dev/null; rm -rf '" + root + "/run' && " + setup), 0);
    qvx_test::LogCapture log;
    FactoryModeQ31r mode;
    Start(mode);
    EXPECT_EQ(Record(mode, kFactoryItemUsb), std::vector<int32_t>{state}) << "decided by the check itself";
    std::string why;
    // The stick is probed a second time directly, to compare its answer with the item's state and
    // to get the reason text, which stays empty on success.
    EXPECT_EQ(plat_usb_stick_writable(&why), state == kFactoryPassed);
    if (reason.empty()) {
      EXPECT_EQ(why, "");
      // the probe is gone again
      EXPECT_EQ(Shell("test -z \"$(ls -A '" + stick + "')\""), 0);
    } else {
      EXPECT_NE(why.find(reason), std::string::npos) << why;
      EXPECT_TRUE(log.contains_text('!', "USB stick: ")) << log.dump();
    }
  }
  // The last case can leave a folder without write permission, which would get in the way of
  // deleting the test's tree.
  ASSERT_EQ(Shell("chmod -R u+w '" + root + "'"), 0);
}

// --- the trigger inputs and the ADC keypad ---

TEST_F(FactoryChecks, InputRoundsReportEachInputOnce) {
  // Bit n of a round stands for input n. In the first case 0b001 is seen twice but index 0 is
  // reported once, and the item is done at 0b010, when the third input has been seen. Bits 3 and 4
  // mean nothing to the trigger item, while bit 4 is the keypad's OK. The fifth case stays open
  // because index 3 is never active.
  const std::vector<std::tuple<const char*, int32_t, std::vector<uint32_t>, std::vector<int32_t>, bool>>
      cases = {
          {"triggers one by one", kFactoryItemTrigger, {0b001, 0b001, 0b100, 0b010}, {0, 2, 1}, true},
          {"triggers together", kFactoryItemTrigger, {0b111}, {0, 1, 2}, true},
          {"no trigger", kFactoryItemTrigger, {0, 0}, {}, false},
          {"bits past the triggers", kFactoryItemTrigger, {0b11000, 0b011}, {0, 1}, false},
          {"keys and OK", kFactoryItemAdcKeypad, {1 << 4, 1 << 0, 1 << 1, 1 << 2}, {4, 0, 1, 2}, false},
          {"every key", kFactoryItemAdcKeypad, {1, 2, 4, 8, 16}, {0, 1, 2, 3, 4}, true},
      };
  for (const auto& [name, id, rounds, reported, done] : cases) {
    SCOPED_TRACE(name);
    Recorder reports;
    FactoryItemTrigger trigger(&reports);
    FactoryItemADCKey keypad(&reports);
    // Both branches need the cast, as two different derived classes have no common type for the
    // conditional operator.
    FactoryInputItem& item = id == kFactoryItemTrigger ? static_cast<FactoryInputItem&>(trigger)
                                                       : static_cast<FactoryInputItem&>(keypad);
    // Keeps the answer of the final round, the one the expected value describes.
    bool last = false;
    for (uint32_t active : rounds) last = item.take_round(active);
    std::vector<int32_t> indices;
    for (const auto& [sub_id, index] : reports.subs) {
      EXPECT_EQ(sub_id, id);
      indices.push_back(index);
    }
    EXPECT_EQ(indices, reported);
    EXPECT_EQ(last, done);
  }
}

// An input is active when its file holds exactly "1", with or without a newline at the end. Rear
// is bit 0, left bit 1 and right bit 2, so "0", "1", "1" gives 0b110. "high", "11" and " 1" count
// as inactive, and indices outside the inputs give a null path or an inactive level.
TEST_F(FactoryChecks, TriggerStandInReadsItsLevelFiles) {
  EXPECT_EQ(plat_trigger_levels(), 0) << "no files: every input inactive";
  EXPECT_STREQ(plat_trigger_path(kTriggerRear), "/run/qvsvm/trigger/rear");
  EXPECT_EQ(plat_trigger_path(kTriggerInputs), nullptr);
  EXPECT_EQ(plat_trigger_path(-1), nullptr);
  EXPECT_FALSE(plat_trigger_active(7));
  const std::vector<std::tuple<std::string, std::string, std::string, uint8_t>> cases = {
      {"1\n", "0\n", "0\n", 0b001},
      {"0\n", "1", "1\n", 0b110},
      {"high\n", "11\n", " 1\n", 0},
      {"1", "1", "1", 0b111}};
  for (const auto& [rear, left, right, levels] : cases) {
    Level(plat_trigger_path(kTriggerRear), rear);
    Level(plat_trigger_path(kTriggerLeft), left);
    Level(plat_trigger_path(kTriggerRight), right);
    EXPECT_EQ(plat_trigger_levels(), levels) << rear << left << right;
  }
}

// Raw text is decimal digits from 0 to 4095 with at most one newline at the end; signs, spaces, a
// hex prefix, a carriage return or a NUL make it invalid. The bands have gaps between them that
// belong to no key: 200 is still key 0, 201 is none, and key 1 starts at 600.
TEST_F(FactoryChecks, AdcRawTextAndKeyBands) {
  const std::vector<std::tuple<std::string, bool, int>> texts = {{"0", true, 0},
                                                                 {"1610\n", true, 1610},
                                                                 {"4095\n", true, 4095},
                                                                 {"4096", false, 0},
                                                                 {"99999999999", false, 0},
                                                                 {"", false, 0},
                                                                 {"\n12", false, 0},
                                                                 {"-1", false, 0},
                                                                 {" 12", false, 0},
                                                                 {"12 \n", false, 0},
                                                                 {"0x10", false, 0},
                                                                 {"12\r\n", false, 0},
                                                                 {std::string("1\0", 2), false, 0}};
  for (const auto& [text, ok, raw] : texts) {
    // A value no valid text can produce, so a write to the output on a failed parse would show.
    int value = -7;
    EXPECT_EQ(plat_adc_parse_raw(text.data(), text.size(), &value), ok) << text;
    if (ok) EXPECT_EQ(value, raw) << text;
    if (!ok) EXPECT_EQ(value, -7) << "left as it was: " << text;
  }
  EXPECT_FALSE(plat_adc_parse_raw(nullptr, 3, nullptr));
  const std::vector<std::pair<int, int>> bands = {
      {0, 0},    {200, 0},          {201, kAdcKeyNone},  {599, kAdcKeyNone},  {600, 1},
      {800, 1},  {1000, 1},         {1001, kAdcKeyNone}, {1600, 2},           {2400, 3},
      {2600, 3}, {3000, kAdcKeyOk}, {3400, kAdcKeyOk},   {3401, kAdcKeyNone}, {4095, kAdcKeyNone}};
  for (const auto& [raw, key] : bands) EXPECT_EQ(plat_adc_key_of_raw(raw), key) << raw;
  const std::string channel = DeviceAdcTable().at(0);
  // Has to come before the loop, whose first step creates the channel's file.
  EXPECT_EQ(plat_adc_keypad_read(channel), kAdcKeyNone) << "no file";
  // A reading passes through both steps, text to number and number to band: "2410" falls to key 3.
  // Text that does not parse gives the same answer as a reading that belongs to no key.
  for (const auto& [text, key] : std::vector<std::pair<std::string, int>>{
           {"2410\n", 3}, {"4095\n", kAdcKeyNone}, {"volts\n", kAdcKeyNone}, {"3199", kAdcKeyOk}}) {
    Level(channel, text);
    EXPECT_EQ(plat_adc_keypad_read(channel), key) << text;
  }
}

// The test moves the triggers and presses the keys; the items' pollers see them on their own
// threads, input by input, until each item passes, and then stop.
TEST_F(FactoryChecks, StandInsPassTheTriggerAndKeypadItems) {
  FactoryModeQ31r mode;
  Start(mode);
  // Polls the record until it matches, as the items' threads pick up a changed file in their own
  // time.
  auto record_is = [&](int32_t id, std::vector<int32_t> want) {
    return WaitFor([&] { return Record(mode, id) == want; });
  };
  ASSERT_TRUE(record_is(kFactoryItemTrigger, {0, 0, 0, 0}));
  Level(plat_trigger_path(kTriggerLeft), "1\n");
  ASSERT_TRUE(record_is(kFactoryItemTrigger, {0, 0, 1, 0}));
  Level(plat_trigger_path(kTriggerLeft), "0\n");  // released: the input stays passed
  Level(plat_trigger_path(kTriggerRear), "1\n");
  ASSERT_TRUE(record_is(kFactoryItemTrigger, {0, 1, 1, 0}));
  Level(plat_trigger_path(kTriggerRight), "1\n");
  // The third input completes the group, so the record's own state, the first number, turns to 1
  // together with it.
  ASSERT_TRUE(record_is(kFactoryItemTrigger, {1, 1, 1, 1}));
  EXPECT_EQ(mode.item(kFactoryItemTrigger)->state.load(), kFactoryPassed);

  const std::string channel = DeviceAdcTable().at(0);
  // The keypad has one channel, so the keys are pressed one after another. 3205 is OK, the last
  // sub-result; 4095 is no key and leaves the record as it was; 10, 790, 1590 and 2400 are keys 0
  // to 3, and the last of them also passes the item.
  const std::vector<std::pair<const char*, std::vector<int32_t>>> presses = {
      {"3205\n", {0, 0, 0, 0, 0, 1}}, {"4095\n", {0, 0, 0, 0, 0, 1}}, {"10\n", {0, 1, 0, 0, 0, 1}},
      {"790\n", {0, 1, 1, 0, 0, 1}},  {"1590\n", {0, 1, 1, 1, 0, 1}}, {"2400\n", {1, 1, 1, 1, 1, 1}}};
  for (const auto& [raw, want] : presses) {
    Level(channel, raw);
    ASSERT_TRUE(record_is(kFactoryItemAdcKeypad, want)) << raw;
  }
  EXPECT_EQ(mode.item(kFactoryItemAdcKeypad)->state.load(), kFactoryPassed);
  // A null map is allowed when just the all-passed answer is wanted.
  EXPECT_FALSE(mode.snapshot_factory_results(nullptr)) << "the DIP switches are still open";
}

}  // namespace
