#pragma once
// The head unit's factory test mode: a fixed list of hardware checks run once, each with a
// result record (0 not run, 1 passed, 2 failed) and, for checks with several inputs, one result
// per input. The loop thread builds, starts and reads the mode (through snapshots); the items'
// pollers and any other reporter call the observer operations from their own threads.
//
// The results mutex guards the result records and the all-passed flag and is never held while
// an observer operation or the change notifier runs. Item states are atomics: the checks write
// them without the mutex and each poller reads its own between rounds.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TQVSVM;

constexpr int32_t kFactoryNotRun = 0, kFactoryPassed = 1, kFactoryFailed = 2;

enum : int32_t {
  kFactoryItemRtc = 0,
  kFactoryItemUsb = 1,
  kFactoryItemTrigger = 6,
  kFactoryItemDip = 7,
  kFactoryItemAdcKeypad = 8
};

// A factory console line on standard output: "%11s[%4d]: " with the tag "FactoryItem" and the
// place of the message, then the message in magenta, a line feed and the colour reset.
void PrintFactoryLine(int place, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Begins the factory screen's window over the core's top view (borderless, translucent, text at
// 1.5); answers whether to draw into it. ImGui::End follows either way.
bool BeginFactoryScreenWindow(const TQVSVM* core);

class FactoryObserver {
 public:
  virtual void update_item_result(int32_t id, bool passed) = 0;
  virtual void update_sub_item_result(int32_t id, int32_t index, bool passed) = 0;
  virtual ~FactoryObserver() = default;
};

class FactoryItem {
 public:
  FactoryItem(int32_t item_id, std::string item_name, FactoryObserver* o)
      : id(item_id), name(std::move(item_name)), observer(o) {}
  virtual ~FactoryItem() = default;
  FactoryItem(const FactoryItem&) = delete;
  FactoryItem& operator=(const FactoryItem&) = delete;

  // The check; the mode ignores its answer.
  virtual bool Check() = 0;
  // Ends what the check left running (a poller); the mode calls it before it frees its
  // items, while the observer still stands.
  virtual void Stop() {}
  // Passes the item and reports it, unless it has passed already.
  void ReportPassed();
  // Fails the item and reports it, unless it has been decided already.
  void ReportFailed();

  const int32_t id;
  const std::string name;
  std::atomic<uint8_t> state{kFactoryNotRun};
  FactoryObserver* const observer;  // not owned; may be null
};

// An item whose check starts a poller on a thread of the item's own, which runs poll() until it
// returns or Stop asks it to end; Stop and the destructors of the final classes join it.
class FactoryPolledItem : public FactoryItem {
 public:
  static constexpr int kPollMs = 300;

  using FactoryItem::FactoryItem;
  void Stop() override;

 protected:
  // Starts the poller; false (with a warning naming the check, the item left not run) when no
  // thread starts.
  bool start_poller(const char* what);
  // The poller's body.
  virtual void poll() = 0;
  // Waits one poll period; true when Stop asked the poller to end.
  bool wait_period();

 private:
  std::thread poller_;
  std::mutex stop_mutex_;
  std::condition_variable stop_signal_;
  bool stop_ = false;
};

// The real-time clock (plat_rtc.h) passes once a read after the check's gives a later time:
// unreadable at any read, or not moved on within the time-out, it fails.
class FactoryItemRtc : public FactoryPolledItem {
 public:
  explicit FactoryItemRtc(FactoryObserver* o) : FactoryPolledItem(kFactoryItemRtc, "RTC", o) {}
  ~FactoryItemRtc() override { Stop(); }
  // Reads the clock and starts the poller that watches it move.
  bool Check() override;
  // One later read, waited_ms after the first: true once the item is decided (then or before).
  bool take_round(bool readable, int64_t ms, int32_t waited_ms);

  const int32_t timeout_ms = 30000;
  int64_t first_ms = 0;  // the check's read

 protected:
  void poll() override;
};

// The USB stick's folder under the device root (plat_usb_stick.h) passes when it takes a file.
class FactoryItemUsb : public FactoryItem {
 public:
  explicit FactoryItemUsb(FactoryObserver* o) : FactoryItem(kFactoryItemUsb, "USB", o) {}
  bool Check() override;
};

// An item passed by reports of its inputs: its poller reads the inputs every period and reports
// each input as passed the first time it reads active. It ends when the item is decided or every
// input has passed.
class FactoryInputItem : public FactoryPolledItem {
 public:
  FactoryInputItem(int32_t item_id, std::string item_name, FactoryObserver* o, int inputs)
      : FactoryPolledItem(item_id, std::move(item_name), o), inputs_(inputs) {}
  // Starts the poller; true when it runs.
  bool Check() override;
  // One round over the active inputs, bit i for input i: true once every input has passed.
  bool take_round(uint32_t active);
  // The inputs active now, bit i for input i.
  virtual uint32_t read_inputs() const = 0;

  uint32_t seen = 0;  // the inputs passed, written by the poller alone once it runs

 protected:
  void poll() override;

 private:
  const int inputs_;
};

// The rear, left and right trigger inputs (plat_trigger.h).
class FactoryItemTrigger : public FactoryInputItem {
 public:
  explicit FactoryItemTrigger(FactoryObserver* o) : FactoryInputItem(kFactoryItemTrigger, "Trigger", o, 3) {}
  ~FactoryItemTrigger() override { Stop(); }
  uint32_t read_inputs() const override;
};

// The keypad's keys "1" to "4" and OK on ADC channel 0 (plat_adc_keypad.h); one key down at a
// time.
class FactoryItemADCKey : public FactoryInputItem {
 public:
  explicit FactoryItemADCKey(FactoryObserver* o)
      : FactoryInputItem(kFactoryItemAdcKeypad, "ADC Keypad", o, 5) {}
  ~FactoryItemADCKey() override { Stop(); }
  uint32_t read_inputs() const override;
};

// The four DIP switches on pins 61 to 64: a switch passes once it has moved away from its first
// position and back. The poller ends when the item's state is set, when every switch has
// passed, or when Stop asks it to.
class FactoryItemDIPSwitch : public FactoryPolledItem {
 public:
  static constexpr int kFirstPin = 61, kSwitches = 4;

  explicit FactoryItemDIPSwitch(FactoryObserver* o) : FactoryPolledItem(kFactoryItemDip, "DIP Switch", o) {}
  ~FactoryItemDIPSwitch() override { Stop(); }
  // Starts the poller; false (with a warning, the item left not run) when no thread starts.
  bool Check() override;

  // The poller's body.
  void poll_dip_switches();
  // The four switches' levels, bit i for switch i.
  static uint8_t read_dip_levels();
  // The first read: the reference levels.
  void take_reference(uint8_t levels);
  // One round over the current levels; true once every switch has passed.
  bool take_round(uint8_t levels);

  // 4-bit sets, written by the poller alone once it runs.
  uint8_t reference = 0, first_toggle = 0, second_toggle = 0;

 protected:
  void poll() override { poll_dip_switches(); }
};

class FactoryModeQ31r : public FactoryObserver {
 public:
  struct ResultItem {
    virtual ~ResultItem() = default;
    virtual std::unique_ptr<ResultItem> Clone() const { return std::make_unique<ResultItem>(*this); }
    bool is_group = false;
    int32_t state = kFactoryNotRun;
  };
  struct ResultItemGroup : ResultItem {
    struct SubResult {
      std::string name;
      int32_t state = kFactoryNotRun;
    };
    ResultItemGroup() { is_group = true; }
    std::unique_ptr<ResultItem> Clone() const override { return std::make_unique<ResultItemGroup>(*this); }
    std::vector<SubResult> sub_results;
  };
  using ResultMap = std::map<int32_t, std::unique_ptr<ResultItem>>;

  // The five items with this mode as their observer; the notifier may be empty.
  explicit FactoryModeQ31r(std::function<void()> notifier = {});
  // Stops what the checks left running, then frees the items.
  ~FactoryModeQ31r() override;
  FactoryModeQ31r(const FactoryModeQ31r&) = delete;
  FactoryModeQ31r& operator=(const FactoryModeQ31r&) = delete;

  // Runs every check once, in id order.
  void start_factory_checks();
  // From any thread. Reports for unknown ids change nothing (the notifier still runs).
  void update_item_result(int32_t id, bool passed) override;
  // From any thread. Changes nothing for an unknown id, an item already decided, a record that
  // is no group or an index outside the group.
  void update_sub_item_result(int32_t id, int32_t index, bool passed) override;
  // Copies every result record into *out (ids it holds already keep theirs); answers the
  // all-passed flag.
  bool snapshot_factory_results(ResultMap* out);

  // Each inserts its item with a fresh result record; an id present already keeps its pair.
  void add_rtc_item();
  void add_usb_item();
  void add_trigger_item();
  void add_dip_switch_item();
  void add_adc_keypad_item();
  static std::unique_ptr<ResultItemGroup> make_result_group(const std::vector<std::string>& names);

  // The item under the id, null for none. The map is fixed once the mode is built.
  FactoryItem* item(int32_t id) const;

 private:
  struct Entry {
    std::unique_ptr<FactoryItem> item;
    std::unique_ptr<ResultItem> result;
  };
  void add_item(std::unique_ptr<FactoryItem> item, std::unique_ptr<ResultItem> result);

  std::map<int32_t, Entry> items_;
  std::function<void()> notifier_;
  std::mutex results_mutex_;
  bool all_passed_ = false;
};

// The core's factory mode (null before the first factory-style UI pass).
FactoryModeQ31r* CoreFactoryModeQ31r(TQVSVM* core);
// Creates the core's mode with an empty notifier and starts its checks, unless the core has one:
// a failure is logged, and no exception leaves for the frame loop.
void StartCoreFactoryMode(TQVSVM* core);
// Stops and frees the core's mode.
void FreeCoreFactoryMode(TQVSVM* core);

// The device's named GPIO pins keyed by pin number, and its ADC channels keyed by channel (the
// raw value's file). The factory test reads only the DIP pins.
struct DevicePin {
  const char* name;
  int32_t pin;
  uint16_t mode;
};
const std::map<int32_t, DevicePin>& DevicePinTable();
const std::map<int32_t, std::string>& DeviceAdcTable();
