/*
 * Runs a fixed set of hardware checks and gathers their outcomes under one mutex. The USB check
 * decides within the starting call, while the clock, trigger, DIP switch and keypad items each
 * watch their hardware from a thread of their own, in rounds 300 ms apart. Those with several
 * inputs report each input to the mode, which passes the item once its whole group has passed;
 * that second report updates the item's record and the all-passed flag. Readers get copies through
 * the snapshot. Pollers must be joined before the mode's members are destroyed.
 */
#include "qvsvm_factory_mode.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <system_error>

#include "host/qvsvm_core.h"
#include "plat_adc_keypad.h"
#include "plat_gpio.h"
#include "plat_rtc.h"
#include "plat_trigger.h"
#include "plat_usb_stick.h"
#include "system/qvx_system.h"

namespace {

// The places the console lines name.
enum : int { kLineRtc = 1, kLineDip = 2, kLineDipPass1 = 3, kLineDipPass2 = 4 };

int32_t state_of(bool passed) { return passed ? kFactoryPassed : kFactoryFailed; }

}  // namespace

// A message longer than 255 characters is cut by vsnprintf to fit the buffer.
void PrintFactoryLine(int place, const char* format, ...) {
  char message[256];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  // one call a line: lines of the poller and the loop thread never interleave
  printf("%11s[%4d]: \x1b[35m%s\n\x1b[0m", "FactoryItem", place, message);
  fflush(stdout);
}

// --- items ---

void FactoryItem::ReportPassed() {
  // exchange returns the former state, so when several threads pass the item at once only one of
  // them notifies. A failed item can still turn to passed here; ReportFailed offers no such change
  // back.
  if (state.exchange(kFactoryPassed) != kFactoryPassed && observer) observer->update_item_result(id, true);
}

void FactoryItem::ReportFailed() {
  uint8_t open = kFactoryNotRun;
  // Only "not run" may become "failed", so a late failure cannot overwrite a pass that another
  // thread has just stored.
  if (state.compare_exchange_strong(open, kFactoryFailed) && observer)
    observer->update_item_result(id, false);
}

bool FactoryPolledItem::start_poller(const char* what) {
  Stop();  // the poller of an earlier check, which would share the item's fields
  {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    // Cleared only after Stop has joined the earlier poller, which would otherwise miss its
    // request to end.
    stop_ = false;
  }
  try {
    poller_ = std::thread(&FactoryPolledItem::poll, this);
  } catch (const std::system_error& e) {
    QVX_LOG('!', "%s poller not started (%s): the %s test does not run", what, e.what(), what);
    return false;
  }
  return true;
}

void FactoryPolledItem::Stop() {
  {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    // Set under the mutex so the change cannot fall between the waiter's test of the flag and its
    // sleep, where the notification would be lost.
    stop_ = true;
  }
  stop_signal_.notify_all();
  // Blocks until the poller's current round is over, so Stop must not be called from the poller
  // itself. A repeated call finds nothing to join.
  if (poller_.joinable()) poller_.join();
}

bool FactoryPolledItem::wait_period() {
  std::unique_lock<std::mutex> lock(stop_mutex_);
  // The predicate is also tested before sleeping, so a stop requested during a round ends the
  // poller without another full period.
  return stop_signal_.wait_for(lock, std::chrono::milliseconds(kPollMs), [this] { return stop_; });
}

bool FactoryItemRtc::Check() {
  PrintFactoryLine(kLineRtc, "start check rtc");
  if (!plat_rtc_read_ms(&first_ms)) {
    QVX_LOG('!', "the real-time clock cannot be read");
    ReportFailed();
    return false;
  }
  return start_poller("RTC");
}

void FactoryItemRtc::poll() {
  int32_t waited_ms = 0;
  while (state.load() == kFactoryNotRun) {
    if (wait_period()) return;
    // Time is counted in periods, not measured: at 300 ms a round, the 30000 ms limit is reached
    // in round 100.
    waited_ms += kPollMs;
    int64_t ms = 0;
    const bool readable = plat_rtc_read_ms(&ms);
    if (take_round(readable, ms, waited_ms)) return;
  }
}

bool FactoryItemRtc::take_round(bool readable, int64_t ms, int32_t waited_ms) {
  if (state.load() != kFactoryNotRun) return true;
  // Tested before the time-out, so a clock that has moved by the last round still passes. An equal
  // or earlier time just keeps the poller waiting.
  if (readable && ms > first_ms) {
    ReportPassed();
    return true;
  }
  if (!readable || waited_ms >= timeout_ms) {
    QVX_LOG('!', "the real-time clock %s", readable ? "does not move" : "cannot be read");
    ReportFailed();
    return true;
  }
  return false;
}

bool FactoryItemUsb::Check() {
  std::string why;
  if (plat_usb_stick_writable(&why)) {
    ReportPassed();
    return true;
  }
  QVX_LOG('!', "USB stick: %s", why.c_str());
  ReportFailed();
  return false;
}

bool FactoryInputItem::Check() { return start_poller(name.c_str()); }

void FactoryInputItem::poll() {
  while (state.load() == kFactoryNotRun) {
    if (take_round(read_inputs())) return;
    if (wait_period()) return;
  }
}

bool FactoryInputItem::take_round(uint32_t active) {
  // One bit per input: 3 inputs give (1 << 3) - 1 = 0b111.
  const uint32_t all = (1u << inputs_) - 1;
  for (int i = 0; i < inputs_; ++i) {
    const uint32_t bit = 1u << i;
    if (!(active & bit) || (seen & bit)) continue;
    // Remembering the input makes a held one report once and lets inputs arrive separately: 0b101
    // in one round and 0b010 in a later one complete a set of three.
    seen |= bit;
    if (observer) observer->update_sub_item_result(id, i, true);
  }
  return (seen & all) == all;
}

uint32_t FactoryItemTrigger::read_inputs() const { return plat_trigger_levels(); }

uint32_t FactoryItemADCKey::read_inputs() const {
  const int key = plat_adc_keypad_read(DeviceAdcTable().at(0));
  return key == kAdcKeyNone ? 0 : 1u << key;
}

bool FactoryItemDIPSwitch::Check() {
  PrintFactoryLine(kLineDip, "start check DIP");
  Stop();  // before the sets are cleared: an earlier poller writes them
  reference = first_toggle = second_toggle = 0;
  return start_poller("DIP switch");
}

void FactoryItemDIPSwitch::poll_dip_switches() {
  for (int i = 0; i < kSwitches; ++i) plat_gpio_register(kFirstPin + i);
  // Must precede the first round: against a reference of 0, a switch resting high would count as
  // already moved.
  take_reference(read_dip_levels());
  while (state.load() == kFactoryNotRun) {
    if (take_round(read_dip_levels())) return;
    if (wait_period()) return;
  }
}

uint8_t FactoryItemDIPSwitch::read_dip_levels() {
  uint8_t levels = 0;
  for (int i = 0; i < kSwitches; ++i)
    if (plat_gpio_is_high(kFirstPin + i)) levels |= (uint8_t)(1u << i);
  return levels;
}

void FactoryItemDIPSwitch::take_reference(uint8_t levels) { reference = levels & 0xF; }

bool FactoryItemDIPSwitch::take_round(uint8_t levels) {
  // Example for a switch resting at 0: reading 1 differs from the reference, sets its first toggle
  // and flips its reference to 1; reading 0 later differs again and sets the second. After that
  // the bit is in both sets, so further moves do nothing.
  const uint8_t changed = (levels ^ reference) & 0xF;
  for (int i = 0; i < kSwitches; ++i) {
    const uint8_t bit = (uint8_t)(1u << i);
    if (!(changed & bit)) continue;
    if (!(first_toggle & bit)) {
      first_toggle |= bit;
      reference ^= bit;  // moving the switch back is the next change
      PrintFactoryLine(kLineDipPass1, "DIP%d Pass1", i + 1);
    } else if (!(second_toggle & bit)) {
      second_toggle |= bit;
      if (observer) observer->update_sub_item_result(id, i, true);
      PrintFactoryLine(kLineDipPass2, "DIP%d Pass2", i + 1);
    }
  }
  return second_toggle == 0xF;
}

// --- the mode ---

FactoryModeQ31r::FactoryModeQ31r(std::function<void()> notifier) : notifier_(std::move(notifier)) {
  add_rtc_item();
  add_usb_item();
  add_trigger_item();
  add_dip_switch_item();
  add_adc_keypad_item();
}

// The mutex and the notifier are declared after the items and so are destroyed before them;
// leaving the join to the items' own destructors would let a poller report into dead members.
FactoryModeQ31r::~FactoryModeQ31r() {
  // the poller reports to this mode: it ends before any item or record goes
  for (auto& [id, entry] : items_) entry.item->Stop();
}

void FactoryModeQ31r::add_item(std::unique_ptr<FactoryItem> item, std::unique_ptr<ResultItem> result) {
  // Read before the move below empties the pointer.
  const int32_t id = item->id;
  items_.try_emplace(id, Entry{std::move(item), std::move(result)});
}

void FactoryModeQ31r::add_rtc_item() {
  add_item(std::make_unique<FactoryItemRtc>(this), std::make_unique<ResultItem>());
}

void FactoryModeQ31r::add_usb_item() {
  add_item(std::make_unique<FactoryItemUsb>(this), std::make_unique<ResultItem>());
}

// The names follow the bit order of the item's inputs, and their number must match the input
// count, since the item passes only when every record in the group has.
void FactoryModeQ31r::add_trigger_item() {
  add_item(std::make_unique<FactoryItemTrigger>(this), make_result_group({"Rear", "Left", "Right"}));
}

void FactoryModeQ31r::add_dip_switch_item() {
  add_item(std::make_unique<FactoryItemDIPSwitch>(this), make_result_group({"1", "2", "3", "4"}));
}

void FactoryModeQ31r::add_adc_keypad_item() {
  add_item(std::make_unique<FactoryItemADCKey>(this), make_result_group({"1", "2", "3", "4", "OK"}));
}

std::unique_ptr<FactoryModeQ31r::ResultItemGroup> FactoryModeQ31r::make_result_group(
    const std::vector<std::string>& names) {
  auto group = std::make_unique<ResultItemGroup>();
  for (const std::string& name : names) group->sub_results.push_back({name, kFactoryNotRun});
  return group;
}

FactoryItem* FactoryModeQ31r::item(int32_t id) const {
  const auto it = items_.find(id);
  return it == items_.end() ? nullptr : it->second.item.get();
}

void FactoryModeQ31r::start_factory_checks() {
  {
    std::lock_guard<std::mutex> lock(results_mutex_);
    all_passed_ = false;
  }
  // Runs without the results mutex, because a check may report from inside this call and the
  // report locks that mutex itself.
  for (auto& [id, entry] : items_) entry.item->Check();
}

void FactoryModeQ31r::update_item_result(int32_t id, bool passed) {
  {
    std::lock_guard<std::mutex> lock(results_mutex_);
    if (const auto it = items_.find(id); it != items_.end()) it->second.result->state = state_of(passed);
    bool all = true;
    for (const auto& [k, entry] : items_) all = all && entry.result->state == kFactoryPassed;
    // Only raised here; a new start of the checks lowers it.
    if (all) all_passed_ = true;
  }
  // Called on the reporting thread with the mutex released, so a notifier may take a snapshot
  // without deadlock.
  if (notifier_) notifier_();
}

void FactoryModeQ31r::update_sub_item_result(int32_t id, int32_t index, bool passed) {
  FactoryItem* decided = nullptr;
  {
    std::lock_guard<std::mutex> lock(results_mutex_);
    const auto it = items_.find(id);
    if (it == items_.end() || it->second.item->state.load() != kFactoryNotRun || !it->second.result->is_group)
      return;
    auto& subs = static_cast<ResultItemGroup&>(*it->second.result).sub_results;
    if (index < 0 || (size_t)index >= subs.size()) return;  // names no input of the group
    subs[(size_t)index].state = state_of(passed);
    // A report that leaves the group incomplete ends here, without running the notifier.
    for (const auto& sub : subs)
      if (sub.state != kFactoryPassed) return;
    // Stays valid after the lock is released because the map no longer changes. Two reporters can
    // both get this far; ReportPassed lets just one notify.
    decided = it->second.item.get();
  }
  // the report takes the results mutex itself
  decided->ReportPassed();
}

bool FactoryModeQ31r::snapshot_factory_results(ResultMap* out) {
  std::lock_guard<std::mutex> lock(results_mutex_);
  // Deep copies let the caller read the records without the lock while pollers go on reporting.
  if (out)
    for (const auto& [id, entry] : items_) out->try_emplace(id, entry.result->Clone());
  return all_passed_;
}

// --- the core's mode ---

FactoryModeQ31r* CoreFactoryModeQ31r(TQVSVM* core) {
  return core ? static_cast<FactoryModeQ31r*>(core->factory_mode) : nullptr;
}

void StartCoreFactoryMode(TQVSVM* core) {
  if (!core || core->factory_mode) return;
  // an exception here would end the host's loop
  try {
    auto* mode = new FactoryModeQ31r();
    // Stored before the checks start, so if one throws, the core still owns the mode and
    // FreeCoreFactoryMode can release it.
    core->factory_mode = mode;
    mode->start_factory_checks();
  } catch (const std::exception& e) {
    QVX_LOG('!', "factory test mode: %s", e.what());
  }
}

void FreeCoreFactoryMode(TQVSVM* core) {
  if (!core) return;
  // The destructor joins the pollers, so this can wait for a round in progress.
  delete CoreFactoryModeQ31r(core);
  core->factory_mode = nullptr;
}

// --- device tables ---

const std::map<int32_t, DevicePin>& DevicePinTable() {
  // Built on first use; C++ makes this initialisation of a local static thread-safe.
  static const std::map<int32_t, DevicePin> table = [] {
    static constexpr DevicePin kPins[] = {
        {"AP_ACC_DET", 233, 512}, {"PWR_HOLD", 227, 3}, {"CPU_BOOT_OK", 31, 2}, {"DIP_1", 61, 0},
        {"DIP_2", 62, 0},         {"DIP_3", 63, 0},     {"DIP_4", 64, 0}};
    std::map<int32_t, DevicePin> pins;
    for (const DevicePin& p : kPins) pins.emplace(p.pin, p);
    return pins;
  }();
  return table;
}

const std::map<int32_t, std::string>& DeviceAdcTable() {
  static const std::map<int32_t, std::string> table = {
      {0, "/sys/devices/platform/1b700000.adc/iio:device0/in_voltage0_raw"}};
  return table;
}
