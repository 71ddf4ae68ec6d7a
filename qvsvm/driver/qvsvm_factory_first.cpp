/*
 * Runs a factory test as a map of items, each paired with a result record, and draws the results
 * on a screen. An item's state moves through Item::Report, which stores it and calls item_result
 * on the mode; that copies it into the record under the mutex and works out whether all have
 * passed. Events enter through KeyEvent and SubKeyEvent, and the screen reads copies made by
 * Results. The last function builds command packets for the T7 port and shares no state with the
 * test.
 */
#include "driver/qvsvm_factory_first.h"

#include <imgui.h>

#include <cstdio>

#include "driver/korvana.h"
#include "host/qvsvm_core.h"
#include "qvsvm_factory_mode.h"

using namespace first_factory;

namespace {

// Passes as soon as it is checked, without reading a clock. The observer sees both steps, so a
// repeated check takes a passed item back through 1 before 2.
class ItemRtc : public Item {
 public:
  using Item::Item;
  bool Check() override {
    PrintFactoryLine(1, "start check rtc");
    Report(kInProgress);
    Report(kPassed);
    return true;
  }
};

// Passed by the start (USB) or by a key event (touch over HDMI): the check itself finds nothing.
class ItemPassedElsewhere : public Item {
 public:
  using Item::Item;
  bool Check() override { return false; }
};

// Trigger and jog wheel: passed by their events.
class ItemPassedByEvents : public Item {
 public:
  using Item::Item;
  bool Check() override { return state.load() == kPassed; }
};

// The first build reads no DIP switch: its thread has nothing to do and the item stays not run.
// The thread is joined with the item, so the mode never ends under it.
class ItemDipSwitch : public Item {
 public:
  using Item::Item;
  ~ItemDipSwitch() override {
    // Destroying a std::thread that is still joinable terminates the program.
    if (thread_.joinable()) thread_.join();
  }
  bool Check() override {
    PrintFactoryLine(2, "start check DIP");
    switch_pass_bits = 0;
    // Assigning to a joinable std::thread terminates the program as well, so a second Check first
    // joins the thread of the one before.
    if (thread_.joinable()) thread_.join();
    thread_ = std::thread([] {});
    return true;
  }
  uint8_t switch_pass_bits = 0;

 private:
  std::thread thread_;
};

}  // namespace

void Item::Report(int32_t value) {
  if (state.load() == value) return;
  state.store(value);
  if (observer) observer->item_result(id, value);
}

ResultItemGroup::ResultItemGroup(const std::vector<const char*>& names) {
  // Results and sub_item_result cast to ResultItemGroup on the strength of this flag alone, so no
  // other kind of record may set it.
  is_group = true;
  for (const char* n : names) subs.push_back({n, kNotRun});
}

void FactoryModeBase::Add(std::unique_ptr<Item> item, std::unique_ptr<ResultItem> result) {
  // The id is read before item is moved from. When the id is taken, both arguments are destroyed
  // on return and the first entry stays.
  const int32_t id = item->id;
  if (items_.count(id)) return;
  items_[id] = Entry{std::move(item), std::move(result)};
}

// The map keeps ownership of the item. No lock is taken here, so the set of entries must not
// change while others look items up.
Item* FactoryModeBase::FindItem(int32_t id) {
  const auto it = items_.find(id);
  return it == items_.end() ? nullptr : it->second.item.get();
}

std::vector<ResultView> FactoryModeBase::Results() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ResultView> out;
  for (const auto& [id, e] : items_) {
    ResultView v{id, e.item->name, e.result->state, {}};
    if (e.result->is_group)
      for (const auto& s : static_cast<const ResultItemGroup&>(*e.result).subs)
        v.subs.push_back({s.name, s.value});
    out.push_back(std::move(v));
  }
  return out;
}

bool FactoryModeBase::AllPassed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return all_passed_;
}

// Reads the item's atomic, not the record, and so needs no mutex. An unknown id gives -1, which is
// no state.
int32_t FactoryModeBase::ItemState(int32_t id) {
  Item* item = FindItem(id);
  return item ? item->state.load() : -1;
}

FactoryModeQ50r::FactoryModeQ50r() {
  Observer* o = this;
  auto plain = [] { return std::make_unique<ResultItem>(); };
  Add(std::make_unique<ItemPassedElsewhere>(kFactoryUsb, "USB", o), plain());
  Add(std::make_unique<ItemRtc>(kFactoryRtc, "RTC", o), plain());
  Add(std::make_unique<ItemPassedElsewhere>(kFactoryTouchHdmi, "Touch HDMI", o), plain());
  Add(std::make_unique<ItemPassedByEvents>(kFactoryTrigger, "Trigger", o),
      std::make_unique<ResultItemGroup>(std::vector<const char*>{"Rear", "Left", "Right"}));
  Add(std::make_unique<ItemPassedByEvents>(kFactoryJog, "JOG", o), plain());
  Add(std::make_unique<ItemDipSwitch>(kFactoryDip, "DIP Switch", o),
      std::make_unique<ResultItemGroup>(std::vector<const char*>{"1", "2", "3", "4"}));
}

// The items (and with them the DIP thread) go before the observer they report to.
FactoryModeQ50r::~FactoryModeQ50r() { items_.clear(); }

void FactoryModeQ50r::Start() {
  {
    // The lock ends before the checks run, because a check may report and item_result takes the
    // same non-recursive mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    all_passed_ = false;
  }
  for (auto& [id, e] : items_) e.item->Check();
  if (Item* usb = FindItem(kFactoryUsb); usb && usb->state.load() != kPassed) usb->Report(kPassed);
}

void FactoryModeQ50r::KeyEvent(int32_t type) {
  if (AllPassed()) return;
  // Ids 5, 6 and 11 have no entry in this mode, so FindItem gives null and the event is dropped.
  // Type 3 gives id 7 and passes the jog wheel; type 1 gives 5 and changes nothing.
  static const int32_t kIdOfType[4] = {kFactoryTouchHdmi, 5, 6, kFactoryJog};
  const int32_t id = type >= 0 && type < 4 ? kIdOfType[type] : 11;
  if (Item* item = FindItem(id); item && item->state.load() != kPassed) item->Report(kPassed);
}

void FactoryModeQ50r::SubKeyEvent(int32_t index) {
  if (!AllPassed()) sub_item_result(kFactoryTrigger, index, kPassed);
}

void FactoryModeQ50r::item_result(int32_t id, int32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = items_.find(id);
  if (it != items_.end()) it->second.result->state = value;
  // An empty map does not count as passed. Once all_passed_ is set, it stays set until Start
  // clears it, even if an item reports a lower state.
  bool all = !items_.empty();
  for (const auto& [k, e] : items_) all = all && e.result->state == kPassed;
  if (all) all_passed_ = true;
}

void FactoryModeQ50r::item_value(int32_t id, int32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = items_.find(id);
  if (it != items_.end()) it->second.result->value = value;
}

void FactoryModeQ50r::sub_item_result(int32_t id, int32_t index, int32_t value) {
  Item* item = nullptr;
  // States start at 0, so -1 stands for nothing to report.
  int32_t report = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = items_.find(id);
    if (it == items_.end() || it->second.item->state.load() == kPassed || !it->second.result->is_group)
      return;
    auto& subs = static_cast<ResultItemGroup&>(*it->second.result).subs;
    // an index outside the group names no input
    if (index < 0 || (size_t)index >= subs.size()) return;
    subs[(size_t)index].value = value;
    // With the trigger's inputs at 0, 0, 0, passing index 1 gives 0, 2, 0: not all, but one has
    // moved, so 1 is reported. Index 2 then reports nothing new, and index 0 completes the group
    // and reports 2.
    bool all = true, any = false;
    for (const auto& s : subs) all = all && s.value == kPassed, any = any || s.value != kNotRun;
    item = it->second.item.get();
    if (all)
      report = kPassed;
    else if (any && item->state.load() != kInProgress)
      report = kInProgress;
  }
  // Called after the lock is gone, since Report comes back through item_result, which would
  // otherwise deadlock on the mutex.
  if (report >= 0) item->Report(report);
}

// --- the core's mode and its screen ---

FactoryModeBase* CoreFactoryMode(TQVSVM* core) {
  return core ? static_cast<FactoryModeBase*>(core->factory_mode) : nullptr;
}

void DestroyCoreFactoryMode(TQVSVM* core) {
  if (!core) return;
  // The virtual destructor ends the concrete mode. With the pointer cleared, RunFactoryScreenV1
  // can create a new one later.
  delete static_cast<FactoryModeBase*>(core->factory_mode);
  core->factory_mode = nullptr;
}

const char* FactoryResultWord(int32_t value) {
  return value == kPassed ? "PASS" : value == kInProgress ? "TEST" : "NONE";
}

int32_t& McuTouchState() {
  static int32_t state = 0;
  return state;
}

namespace {

ImVec4 colour_of(int32_t value) {
  if (value == kPassed) return ImVec4(0, 1, 0, 1);
  if (value == kInProgress) return ImVec4(1, 1, 0, 1);
  return ImVec4(1, 1, 1, 1);
}

void draw_results(FactoryModeBase* mode) {
  // Rows are numbered by position, not by id: touch over HDMI has id 4 but is row 3.
  int line = 1;
  for (const ResultView& r : mode->Results()) {
    const ImVec4 c = colour_of(r.state);
    ImGui::TextColored(c, "%d. %s", line++, r.name.c_str());
    ImGui::SameLine(350);
    ImGui::TextColored(c, "%s", FactoryResultWord(r.state));
    if (r.subs.empty()) continue;
    ImGui::SetCursorPosX(40);
    for (size_t i = 0; i < r.subs.size(); ++i) {
      if (i) ImGui::SameLine();
      ImGui::TextColored(colour_of(r.subs[i].second), "%s", r.subs[i].first.c_str());
    }
  }
}

// The touch test: the MCU's touch state 1 to 3 passes the key types 0 to 2.
void draw_touch_button(FactoryModeBase* mode) {
  if (!ImGui::Button("TOUCH", ImVec2(160, 60))) return;
  const int32_t touch = McuTouchState();
  if (touch >= 1 && touch <= 3) mode->KeyEvent(touch - 1);
}

}  // namespace

void RunFactoryScreenV1(TQVSVM* core) {
  if (!core) return;
  if (!core->factory_mode) {
    auto* mode = new FactoryModeQ50r();
    // Stored as FactoryModeBase*, the type CoreFactoryMode and DestroyCoreFactoryMode cast back
    // to. The mode has a second base class, so the store and the reads must agree on one type.
    core->factory_mode = static_cast<FactoryModeBase*>(mode);
    mode->Start();
  }
  FactoryModeBase* mode = CoreFactoryMode(core);
  if (BeginFactoryScreenWindow(core)) {
    draw_results(mode);
    draw_touch_button(mode);
  }
  // ImGui needs an End for each Begin, even one that returned false.
  ImGui::End();
}

// The command must hold n + 3 readable bytes, and its length bytes go out as they stand, so the
// caller makes them match n. For n = 1 the frame has 8 bytes: two header bytes, four copied ones,
// the checksum at index 6 and 0xFE at index 7.
void send_command_packet(const uint8_t* command, uint8_t n) {
  if (!command) return;
  // n + 7 bytes at most 262: a one-byte length always fits
  uint8_t frame[262];
  frame[0] = 0xFA;
  frame[1] = 0x01;
  for (int i = 0; i < n + 3; ++i) frame[2 + i] = command[i];
  frame[n + 5] = packet_checksum(frame + 2, n + 3, kFramingT7);
  frame[n + 6] = 0xFE;
  SerialPort(kPortT7).queue_send(frame, (size_t)n + 7);
}
