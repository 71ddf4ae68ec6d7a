#pragma once
// The first build's factory test mode: six items (RTC, USB, touch over HDMI, jog wheel,
// trigger inputs, DIP switches) whose results are 0 not run, 1 in progress, 2 passed. Key,
// touch and trigger events reach it through two hooks; the factory screen polls the results
// (there is no change notifier). Hooks run on the loop thread; the observer operations take the
// mode's mutex and report to it after leaving the mutex.
//
// Also the builder of the first build's command packets in the T7 framing.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TQVSVM;

namespace first_factory {

constexpr int32_t kNotRun = 0, kInProgress = 1, kPassed = 2;

class Observer {
 public:
  virtual ~Observer() = default;
  virtual void item_result(int32_t id, int32_t value) = 0;
  virtual void item_value(int32_t id, int32_t value) = 0;
  virtual void sub_item_result(int32_t id, int32_t index, int32_t value) = 0;
};

class Item {
 public:
  Item(int32_t item_id, const char* item_name, Observer* o) : id(item_id), name(item_name), observer(o) {}
  virtual ~Item() = default;
  virtual bool Check() = 0;
  // Moves the state on and reports it, unless it already is that value.
  void Report(int32_t value);

  const int32_t id;
  const std::string name;
  std::atomic<int32_t> state{kNotRun};
  Observer* const observer;
};

struct ResultItem {
  virtual ~ResultItem() = default;
  bool is_group = false;
  int32_t state = kNotRun;
  int32_t value = 0;
};

struct ResultItemGroup : ResultItem {
  struct Sub {
    std::string name;
    int32_t value = kNotRun;
  };
  explicit ResultItemGroup(const std::vector<const char*>& names);
  std::vector<Sub> subs;
};

// One result as the screen shows it.
struct ResultView {
  int32_t id = 0;
  std::string name;
  int32_t state = kNotRun;
  std::vector<std::pair<std::string, int32_t>> subs;  // name, value
};

}  // namespace first_factory

class FactoryModeBase {
 public:
  FactoryModeBase() = default;
  virtual ~FactoryModeBase() = default;
  FactoryModeBase(const FactoryModeBase&) = delete;
  FactoryModeBase& operator=(const FactoryModeBase&) = delete;

  virtual void Start() = 0;
  virtual void KeyEvent(int32_t /*type*/) {}
  virtual void SubKeyEvent(int32_t /*index*/) {}

  // The results in ascending id order, copied under the mutex.
  std::vector<first_factory::ResultView> Results();
  bool AllPassed();
  int32_t ItemState(int32_t id);

 protected:
  struct Entry {
    std::unique_ptr<first_factory::Item> item;
    std::unique_ptr<first_factory::ResultItem> result;
  };
  // Inserts unless the id is taken.
  void Add(std::unique_ptr<first_factory::Item> item, std::unique_ptr<first_factory::ResultItem> result);
  first_factory::Item* FindItem(int32_t id);

  std::mutex mutex_;
  std::map<int32_t, Entry> items_;
  bool all_passed_ = false;
};

class FactoryModeQ50r : public FactoryModeBase, public first_factory::Observer {
 public:
  FactoryModeQ50r();
  ~FactoryModeQ50r() override;

  void Start() override;
  // 0 touch over HDMI, 3 jog wheel; 1, 2 and others name no item.
  void KeyEvent(int32_t type) override;
  // 0 rear, 1 left, 2 right trigger input.
  void SubKeyEvent(int32_t index) override;

  void item_result(int32_t id, int32_t value) override;
  void item_value(int32_t id, int32_t value) override;
  void sub_item_result(int32_t id, int32_t index, int32_t value) override;
};

// The item ids of the first build.
enum : int32_t {
  kFactoryRtc = 0,
  kFactoryUsb = 1,
  kFactoryTouchHdmi = 4,
  kFactoryJog = 7,
  kFactoryTrigger = 8,
  kFactoryDip = 9
};

// The mode the core holds (null before the first factory-style frame).
FactoryModeBase* CoreFactoryMode(TQVSVM* core);
// Ends the core's mode (its DIP thread joined) and clears the pointer.
void DestroyCoreFactoryMode(TQVSVM* core);
// UI style 3: creates and starts the core's mode once, then draws the factory screen.
void RunFactoryScreenV1(TQVSVM* core);
// The screen's result word: 0 "NONE", 1 "TEST", 2 "PASS".
const char* FactoryResultWord(int32_t value);
// The MCU-reported touch state the "TOUCH" button passes on (1 to 3 give key types 0 to 2);
// nothing reports it yet, so it stays 0.
int32_t& McuTouchState();

// The first build's command packet on the T7 link's send queue: 0xFA 0x01, the command code,
// the two length bytes and the n payload bytes as given, the checksum of those n + 3 bytes and
// 0xFE (n + 7 bytes).
void send_command_packet(const uint8_t* command, uint8_t n);
