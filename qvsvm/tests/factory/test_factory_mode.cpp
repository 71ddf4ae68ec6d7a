// The factory test mode without a core: its items and result records once the start has been
// decided on a machine without GPIO, trigger or keypad files (a clock that moves and a USB stick
// folder given), the sub-result reports and the all-passed latch, the DIP rounds taken one by
// one (no poller), pollers that cannot start, and the GPIO layer's value files: the text that
// counts as high, the path pattern and where the pins are read.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core_test_support.h"
#include "factory/factory_test_support.h"
#include "log_capture.h"
#include "plat_gpio.h"
#include "plat_rtc.h"
#include "plat_svm_device.h"
#include "qvsvm_factory_mode.h"

namespace {

using qvsvm_test::FreshDir;
using qvsvm_test::Shell;
using qvsvm_test::WriteFile;

// The console line as the mode prints it.
std::string Line(int place, const std::string& message) {
  // The head takes 19 characters for places of up to four digits: 11 for the name, 6 for the
  // bracketed number, and the colon and space. Place 1 gives "FactoryItem[   1]: ".
  char head[32];
  snprintf(head, sizeof head, "%11s[%4d]: ", "FactoryItem", place);
  // The colour is reset after the newline, not before it, so when lines are joined the reset
  // stands at the front of the next one.
  return head + std::string("\x1b[35m") + message + "\n\x1b[0m";
}

// The states of one record: its own, then its sub-results (none for a plain record).
std::vector<int32_t> States(const FactoryModeQ31r::ResultItem& r) {
  std::vector<int32_t> out{r.state};
  // The flag alone decides the cast, so a plain record must never carry it.
  if (r.is_group)
    for (const auto& s : static_cast<const FactoryModeQ31r::ResultItemGroup&>(r).sub_results)
      out.push_back(s.state);
  return out;
}

// The device root is a folder without GPIO files: every pin reads "0", as on a desktop. It holds
// the USB stick's folder, and the clock moves a second at every read.
struct FactoryTestMode : ::testing::Test {
  void SetUp() override {
    root = FreshDir();
    plat_set_device_root(root.c_str());
    // A fatal failure in SetUp makes the test framework skip the test's body, so no test runs
    // without the stick's folder.
    ASSERT_EQ(Shell("mkdir -p '" + root + "/run/media/sda1'"), 0);
    qvsvm_test::SteppingRtc::Install(1000);
  }
  // Undoes the process-wide clock source and device root, which would otherwise reach into the
  // next test.
  void TearDown() override {
    plat_rtc_set_source(nullptr);
    plat_set_device_root(nullptr);
  }
  // The new map matters: a snapshot does not overwrite entries the caller already has. An id
  // without a record gives an empty vector instead of a null pointer being read.
  std::vector<int32_t> Record(FactoryModeQ31r& mode, int32_t id) {
    FactoryModeQ31r::ResultMap results;
    mode.snapshot_factory_results(&results);
    return results.count(id) ? States(*results[id]) : std::vector<int32_t>{};
  }
  std::string root;
};

TEST_F(FactoryTestMode, DesktopSnapshotAfterTheStart) {
  FactoryModeQ31r mode;
  // The capture stays open until the clock is decided, so it also shows that the clock's poller
  // prints nothing of its own up to then.
  testing::internal::CaptureStdout();
  mode.start_factory_checks();
  // the clock is decided by its poller's first round
  ASSERT_TRUE(qvsvm_test::WaitForItemState(mode, kFactoryItemRtc));
  const std::string console = testing::internal::GetCapturedStdout();
  FactoryModeQ31r::ResultMap results;
  EXPECT_FALSE(mode.snapshot_factory_results(&results));
  // Listed by ascending id, the order in which the result map is walked. The ids are not
  // consecutive, so the position in the list says nothing about the id.
  const std::vector<std::tuple<int32_t, std::string, std::vector<std::string>, std::vector<int32_t>>>
      expected = {{0, "RTC", {}, {1}},
                  {1, "USB", {}, {1}},
                  {6, "Trigger", {"Rear", "Left", "Right"}, {0, 0, 0, 0}},
                  {7, "DIP Switch", {"1", "2", "3", "4"}, {0, 0, 0, 0, 0}},
                  {8, "ADC Keypad", {"1", "2", "3", "4", "OK"}, {0, 0, 0, 0, 0, 0}}};
  // Fatal, because the loop moves an iterator along with the expected list and would run past the
  // end of a shorter map.
  ASSERT_EQ(results.size(), expected.size());
  auto it = results.begin();
  for (const auto& [id, name, subs, states] : expected) {
    SCOPED_TRACE(name);
    ASSERT_EQ(it->first, id);
    ASSERT_NE(mode.item(id), nullptr);
    EXPECT_EQ(mode.item(id)->name, name);
    EXPECT_EQ(mode.item(id)->state.load(), states[0]);
    EXPECT_EQ(it->second->is_group, !subs.empty());
    EXPECT_EQ(States(*it->second), states);
    if (it->second->is_group) {
      std::vector<std::string> names;
      for (const auto& s : static_cast<const FactoryModeQ31r::ResultItemGroup&>(*it->second).sub_results)
        names.push_back(s.name);
      EXPECT_EQ(names, subs);
    }
    ++it;
  }
  // An exact comparison: the USB, trigger and keypad items start without a console line.
  EXPECT_EQ(console, Line(1, "start check rtc") + Line(2, "start check DIP"));
  const std::vector<int> pins = plat_gpio_registered_pins();
  // the poller registers its pins on its own thread: they may not all be in yet
  for (int pin : pins) EXPECT_TRUE(pin >= 61 && pin <= 64) << pin;
}

// Reports in order, then the Trigger record (its own state first) and the Trigger item's state.
struct SubReportCase {
  const char* name;
  std::vector<std::tuple<int32_t, int32_t, bool>> reports;  // id, index, passed
  // The record's own state comes first, then Rear, Left and Right.
  std::vector<int32_t> trigger;
  int32_t item_state;
};

// A failed sub-result is stored as 2 but leaves the record's own state at 0, so {6, 1, false}
// followed by two passes gives {0, 1, 2, 1}. A later pass replaces the 2 and completes the group.
// Once the group has passed, a failure no longer changes it. Indices outside the group and reports
// for other ids leave the Trigger record alone.
TEST_F(FactoryTestMode, SubResultReports) {
  const std::vector<SubReportCase> cases = {
      {"all three passed", {{6, 0, true}, {6, 1, true}, {6, 2, true}}, {1, 1, 1, 1}, 1},
      {"one failed first", {{6, 1, false}, {6, 0, true}, {6, 2, true}}, {0, 1, 2, 1}, 0},
      {"failed, then passed", {{6, 1, false}, {6, 0, true}, {6, 2, true}, {6, 1, true}}, {1, 1, 1, 1}, 1},
      {"after the pass nothing changes",
       {{6, 0, true}, {6, 1, true}, {6, 2, true}, {6, 0, false}},
       {1, 1, 1, 1},
       1},
      {"indices outside the group",
       {{6, 3, true}, {6, -1, false}, {6, INT_MAX, true}, {6, INT_MIN, true}},
       {0, 0, 0, 0},
       0},
      {"other ids",
       {{5, 0, true}, {42, 1, true}, {-1, 0, true}, {0, 0, true}, {8, 0, true}},
       {0, 0, 0, 0},
       0},
  };
  for (const SubReportCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The checks are not started, so no poller can report in between and the result comes from the
    // listed reports alone.
    FactoryModeQ31r mode;
    for (const auto& [id, index, passed] : c.reports) mode.update_sub_item_result(id, index, passed);
    EXPECT_EQ(Record(mode, kFactoryItemTrigger), c.trigger);
    EXPECT_EQ(mode.item(kFactoryItemTrigger)->state.load(), c.item_state);
    EXPECT_EQ(Record(mode, kFactoryItemRtc), std::vector<int32_t>{0}) << "a plain record takes no sub-result";
  }
}

TEST_F(FactoryTestMode, AllPassedLatchesAfterTheLastRecord) {
  int notified = 0;
  // The notifier counts item results, not sub-results: a group adds one when its last sub-result
  // passes.
  FactoryModeQ31r mode([&] { ++notified; });
  testing::internal::CaptureStdout();
  mode.start_factory_checks();
  ASSERT_TRUE(qvsvm_test::WaitForItemState(mode, kFactoryItemRtc));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(notified, 2);  // RTC and USB
  FactoryModeQ31r::ResultMap unused;
  // Three triggers and four DIP switches complete two groups, taking the count from 2 to 4. Four
  // of the keypad's five keys add nothing yet.
  for (int32_t i = 0; i < 3; ++i) mode.update_sub_item_result(kFactoryItemTrigger, i, true);
  for (int32_t i = 0; i < 4; ++i) mode.update_sub_item_result(kFactoryItemDip, i, true);
  for (int32_t i = 0; i < 4; ++i) mode.update_sub_item_result(kFactoryItemAdcKeypad, i, true);
  EXPECT_FALSE(mode.snapshot_factory_results(&unused)) << "the keypad's OK is still open";
  EXPECT_EQ(notified, 4);
  // Completes the last open record, so this one report both notifies and makes the snapshot return
  // true.
  mode.update_sub_item_result(kFactoryItemAdcKeypad, 4, true);
  EXPECT_EQ(notified, 5);
  EXPECT_TRUE(mode.snapshot_factory_results(&unused));
  // a later failure shows in its record, and the flag stays
  mode.update_item_result(kFactoryItemTrigger, false);
  // A result for the whole item sets the record's own state to 2 and leaves the sub-results as
  // they were. This differs from a failed sub-result, which is ignored after the pass.
  EXPECT_EQ(Record(mode, kFactoryItemTrigger), (std::vector<int32_t>{2, 1, 1, 1}));
  EXPECT_TRUE(mode.snapshot_factory_results(nullptr));
  // an unknown id changes nothing, but the notifier still runs
  mode.update_item_result(42, true);
  // Two more than before: one for the Trigger failure and one for the unknown id.
  EXPECT_EQ(notified, 7);
  EXPECT_EQ(Record(mode, 42), std::vector<int32_t>{});
}

TEST_F(FactoryTestMode, SnapshotsAreCopiesAndKeepTheCallersEntries) {
  FactoryModeQ31r mode;
  mode.update_sub_item_result(kFactoryItemTrigger, 0, true);
  FactoryModeQ31r::ResultMap results;
  auto mine = std::make_unique<FactoryModeQ31r::ResultItem>();
  // The mode's own clock record is still 0 here, so a 2 after the snapshot can only be the
  // caller's entry.
  mine->state = 2;
  results[kFactoryItemRtc] = std::move(mine);
  mode.snapshot_factory_results(&results);
  EXPECT_EQ(States(*results[kFactoryItemRtc]), std::vector<int32_t>{2});
  mode.update_sub_item_result(kFactoryItemTrigger, 1, true);
  // The second trigger passed after the snapshot was taken. The copy still shows one pass, while
  // the mode's record has two.
  EXPECT_EQ(States(*results[kFactoryItemTrigger]), (std::vector<int32_t>{0, 1, 0, 0}));
  // adding an item whose id is taken keeps the pair in place
  mode.add_trigger_item();
  mode.add_rtc_item();
  // A replaced record would have lost its two passes and read {0, 0, 0, 0}.
  EXPECT_EQ(Record(mode, kFactoryItemTrigger), (std::vector<int32_t>{0, 1, 1, 0}));
  const auto group = FactoryModeQ31r::make_result_group({"a", "b"});
  EXPECT_TRUE(group->is_group);
  EXPECT_EQ(States(*group), (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(group->sub_results[1].name, "b");
  // Cloning must copy the whole group. A copy cut down to the plain record would lose the
  // sub-results that States reads.
  EXPECT_EQ(States(*group->Clone()), States(*group));
  EXPECT_TRUE(group->Clone()->is_group);
}

// The reports the DIP item makes, by sub-result index.
struct Reports : FactoryObserver {
  // Empty because the DIP item is judged here by its sub-results.
  void update_item_result(int32_t, bool) override {}
  void update_sub_item_result(int32_t id, int32_t index, bool passed) override {
    EXPECT_EQ(id, kFactoryItemDip);
    EXPECT_TRUE(passed);
    passed_indices.push_back(index);
  }
  std::vector<int32_t> passed_indices;
};

struct DipCase {
  const char* name;
  // Levels at the start, with bit 0 for DIP1 up to bit 3 for DIP4. The rounds use the same layout.
  uint8_t reference;
  std::vector<uint8_t> rounds;
  // Sub-result indices in the order of their reports, one less than the number in the console
  // text.
  std::vector<int32_t> passed;
  std::string console;
  bool done;
};

// A switch passes in two steps: Pass1 when its level differs from the reference, Pass2 with the
// report when it is back. From 0b0101, the round 0b1010 moves all four away and 0b0101 brings them
// back. A level that stays away prints Pass1 once, a passed switch is not looked at again, and
// bits 4 to 7 are ignored.
TEST_F(FactoryTestMode, DipRoundsPassASwitchMovedAwayAndBack) {
  const std::vector<DipCase> cases = {
      {"high first: low, then high",
       0b0001,
       {0b0000, 0b0000, 0b0001},
       {0},
       Line(3, "DIP1 Pass1") + Line(4, "DIP1 Pass2"),
       false},
      {"low first: high, then low",
       0b0000,
       {0b0100, 0b0000},
       {2},
       Line(3, "DIP3 Pass1") + Line(4, "DIP3 Pass2"),
       false},
      {"moved once only", 0b0000, {0b1000, 0b1000, 0b1000}, {}, Line(3, "DIP4 Pass1"), false},
      {"a passed switch moving again is ignored",
       0b0000,
       {0b0010, 0b0000, 0b0010, 0b0000},
       {1},
       Line(3, "DIP2 Pass1") + Line(4, "DIP2 Pass2"),
       false},
      {"all four together",
       0b0101,
       {0b1010, 0b0101},
       {0, 1, 2, 3},
       Line(3, "DIP1 Pass1") + Line(3, "DIP2 Pass1") + Line(3, "DIP3 Pass1") + Line(3, "DIP4 Pass1") +
           Line(4, "DIP1 Pass2") + Line(4, "DIP2 Pass2") + Line(4, "DIP3 Pass2") + Line(4, "DIP4 Pass2"),
       true},
      {"bits above the four switches", 0b0000, {0b11110000}, {}, "", false},
  };
  for (const DipCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reports reports;
    FactoryItemDIPSwitch dip(&reports);
    // Has to come before the first round, which is compared with these levels.
    dip.take_reference(c.reference);
    bool done = false;
    testing::internal::CaptureStdout();
    for (uint8_t levels : c.rounds) done = dip.take_round(levels);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
    EXPECT_EQ(reports.passed_indices, c.passed);
    EXPECT_EQ(done, c.done);
  }
}

// A thread that cannot start (no stack can be mapped for it) leaves the items that poll not run,
// each with a warning; the start of the checks goes on.
TEST_F(FactoryTestMode, APollerThatCannotStartLeavesTheItemNotRun) {
  // Holds the process's default thread attributes, so that they can be put back once the start has
  // been tried.
  pthread_attr_t saved, huge;
  ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
  ASSERT_EQ(pthread_attr_init(&huge), 0);
  // 2^46 bytes is 64 TiB of stack, which is meant to be more than the system will map, so creating
  // the thread fails.
  ASSERT_EQ(pthread_attr_setstacksize(&huge, (size_t)1 << 46), 0);
  ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
  FactoryModeQ31r mode;
  qvx_test::LogCapture log;
  testing::internal::CaptureStdout();
  mode.start_factory_checks();
  testing::internal::GetCapturedStdout();
  // Restored directly after the start, before anything else can need a thread. The check is not
  // fatal, so the two attribute objects are still released if it fails.
  EXPECT_EQ(pthread_setattr_default_np(&saved), 0);
  pthread_attr_destroy(&huge);
  pthread_attr_destroy(&saved);
  for (const char* what : {"RTC", "Trigger", "DIP switch", "ADC Keypad"})
    EXPECT_TRUE(log.contains_text('!', std::string(what) + " poller not started")) << what << log.dump();
  for (int32_t id : {kFactoryItemRtc, kFactoryItemTrigger, kFactoryItemDip, kFactoryItemAdcKeypad})
    EXPECT_EQ(mode.item(id)->state.load(), 0) << id;
  // The USB item is decided during the start itself, without a thread, and so still passes.
  EXPECT_EQ(Record(mode, kFactoryItemUsb), std::vector<int32_t>{1});
}

TEST_F(FactoryTestMode, DevicePinAndAdcTables) {
  const std::vector<std::tuple<int32_t, std::string, uint16_t>> pins = {
      {31, "CPU_BOOT_OK", 2}, {61, "DIP_1", 0},     {62, "DIP_2", 0},        {63, "DIP_3", 0},
      {64, "DIP_4", 0},       {227, "PWR_HOLD", 3}, {233, "AP_ACC_DET", 512}};
  const auto& table = DevicePinTable();
  // Guards the walk below, which moves through the table in step with this list in ascending pin
  // order.
  ASSERT_EQ(table.size(), pins.size());
  auto it = table.begin();
  for (const auto& [pin, name, mode] : pins) {
    EXPECT_EQ(it->first, pin);
    EXPECT_EQ(it->second.pin, pin);
    EXPECT_EQ(it->second.name, name);
    EXPECT_EQ(it->second.mode, mode);
    ++it;
  }
  // The DIP item counts its switches up from this pin, so it must be DIP_1, with DIP_2 to DIP_4 on
  // the three pins after it.
  EXPECT_EQ(table.at(FactoryItemDIPSwitch::kFirstPin).name, std::string("DIP_1"));
  ASSERT_EQ(DeviceAdcTable().size(), 1u);
  EXPECT_EQ(DeviceAdcTable().at(0), "/sys/devices/platform/1b700000.adc/iio:device0/in_voltage0_raw");
}

// --- GPIO value files ---

TEST_F(FactoryTestMode, OnlyTheTextOneIsHigh) {
  // The text ends at the first newline and nothing else is trimmed: "1\r\n" leaves "1\r", which is
  // not high, and "\n1" leaves nothing. The case with a NUL is built with an explicit length, as
  // the literal alone would end before it.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"1", "1", true},       {"1\n", "1", true},
      {"0\n", "0", false},    {"", "", false},
      {"1 \n", "1 ", false},  {"11\n", "11", false},
      {" 1", " 1", false},    {"1\r\n", "1\r", false},
      {"\n1", "", false},     {std::string("1\0", 2), std::string("1\0", 2), false},
      {"high", "high", false}};
  for (const auto& [file, text, high] : cases) {
    EXPECT_EQ(plat_gpio_level_text(file.data(), file.size()), text) << file;
    EXPECT_EQ(plat_gpio_text_is_high(plat_gpio_level_text(file.data(), file.size())), high) << file;
  }
  EXPECT_EQ(plat_gpio_level_text(nullptr, 4), "");
}

TEST_F(FactoryTestMode, APatternTakesExactlyOneIntegerConversion) {
  const std::string fallback = "/sys/class/gpio/gpio61/value";
  // A valid pattern has one plain %d, and %% may stand for a percent sign. In "%%d" the percent
  // signs form a pair and the d is ordinary text, so there is no conversion. Widths, length
  // modifiers and other types are refused, since the pattern is filled with a single int. A
  // refused pattern gives the default path for the same pin.
  const std::vector<std::tuple<const char*, bool, std::string>> cases = {
      {"/sys/class/gpio/gpio%d/value", true, fallback},
      {"/dev/pins/%d", true, "/dev/pins/61"},
      {"/a%%b/p%d", true, "/a%b/p61"},
      {"%d", true, "61"},
      {"/no/conversion", false, fallback},
      {"/two/%d/%d", false, fallback},
      {"/text/%s", false, fallback},
      {"/width/%5d", false, fallback},
      {"/long/%ld", false, fallback},
      {"/hex/%x", false, fallback},
      {"/count/%n%d", false, fallback},
      {"/dangling/%", false, fallback},
      {"/percent/%%d", false, fallback},
      {"", false, fallback},
      {nullptr, false, fallback},
  };
  for (const auto& [pattern, valid, path] : cases) {
    // The null pattern is one of the cases, and streaming a null char pointer is undefined, hence
    // the word in its place.
    EXPECT_EQ(plat_gpio_pattern_valid(pattern), valid) << (pattern ? pattern : "null");
    EXPECT_EQ(plat_gpio_value_path(pattern, 61), path) << (pattern ? pattern : "null");
  }
  EXPECT_EQ(plat_gpio_value_path("/p%d", -7), "/p-7");
  EXPECT_STREQ(plat_gpio_value_pattern(), kGpioValuePatternDefault);
}

TEST_F(FactoryTestMode, PinsAreReadUnderTheDeviceRoot) {
  ASSERT_EQ(Shell("mkdir -p '" + root + "/sys/class/gpio/gpio61' '" + root + "/sys/class/gpio/gpio63' '" +
                  root + "/sys/class/gpio/gpio64/value'"),
            0);
  WriteFile(root + "/sys/class/gpio/gpio61/value", "1\n");
  WriteFile(root + "/sys/class/gpio/gpio63/value", "high\n");
  EXPECT_EQ(plat_gpio_read(61), "1");
  EXPECT_TRUE(plat_gpio_is_high(61));
  EXPECT_EQ(plat_gpio_read(62), "0") << "no file";
  EXPECT_FALSE(plat_gpio_is_high(63));
  EXPECT_EQ(plat_gpio_read(64), "0") << "a folder in place of the file";
  // Pin 61 is bit 0. Pins 62 to 64 have no file, the text "high" and a folder, and each of them
  // counts as low.
  EXPECT_EQ(FactoryItemDIPSwitch::read_dip_levels(), 0b0001);
  plat_gpio_register(61);
  plat_gpio_register(61);
  const std::vector<int> pins = plat_gpio_registered_pins();
  // Counts pin 61 alone instead of comparing the whole list, which may hold pins that other tests
  // in the same process registered.
  EXPECT_EQ(std::count(pins.begin(), pins.end(), 61), 1);
}

}  // namespace
