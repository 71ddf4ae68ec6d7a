/*
 * Draws the system page and its popups anew each frame from the shared UI state and the SystemMenu
 * state. A pressed entry records its number in both menu-item fields, and the page picks the popup
 * from style1_menu_item while popup_open is set. The memory-format popup is a state machine that
 * goes from confirm to formatting to done and back; during formatting a second thread steps the
 * loading indicator, whose counters the drawing code polls. StartUiTicker and StopUiTicker keep
 * this to one thread at a time.
 */
#include "qvsvm_system_menu.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "qvsvm_qv_config.h"
#include "qvsvm_qv_gui.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_ui_widgets.h"
#include "qvx/ui/qvx_imgui.h"
#include "startup/qvsvm_startup.h"
#include "system/qvx_system.h"

namespace {

constexpr int kEntries = 3;
constexpr int kDriveRecordEntry = 0, kTimeSettingEntry = 1, kMemoryFormatEntry = 2;
// Both values lie outside the entry numbers (0 to 2 in the first field, 5 to 7 in the second), so
// they mean that no entry is open.
constexpr uint8_t kNoEntry = 5, kNoStyle2Entry = 10;
constexpr int kFormatConfirm = 0, kFormatting = 1, kFormatDone = 2;
const ImVec4 kGreyed(0.7f, 0.7f, 0.7f, 1.0f);

// Text places in layout pixels (times the UI scale in UI styles 1 and 2, as the images).
constexpr float kDatePos[2] = {340, 520}, kTimePos[2] = {700, 520};
constexpr float kTimeFieldPos[5][2] = {{360, 290}, {560, 290}, {700, 290}, {840, 290}, {980, 290}};
constexpr int32_t kTimeFieldValues[5] = {11, 12, 13, 14, 15};

const uint8_t* layout() { return UiState().layout.data(); }

const char* numbered(std::string* text, const char* format, int n) {
  char buffer[64];
  snprintf(buffer, sizeof buffer, format, n);
  *text = buffer;
  // The pointer belongs to *text and lasts only until the next call with the same string, so a
  // caller must be done with one label before it builds another.
  return text->c_str();
}

float text_scale() { return UiStyle() == 1 || UiStyle() == 2 ? UiState().ui_scale : 1.0f; }
ImVec2 text_pos(const float (&pos)[2], float offset = 0) {
  const float k = text_scale();
  return ImVec2(pos[0] * k + offset, pos[1] * k + offset);
}

void close_popup() {
  QvUiState& ui = UiState();
  ui.style1_menu_item = kNoEntry;
  ui.style2_menu_item = kNoStyle2Entry;
}

// The "format info" image back at the rectangles the layout gives it.
void restore_format_info() {
  QvUiState& ui = UiState();
  UiLabelRects r;
  if (FindUiLabel(layout(), "format info", 0, false, &r)) {
    ui.format_info_rect = r.screen;
    ui.format_info_atlas = r.atlas;
  }
}

struct ShownTime {
  int32_t date[3] = {11, 11, 11};
  int32_t time[3] = {11, 11, 11};
};

// An entry was pressed: its popup opens; the time-setting entry moves the placeholder clock
// for this frame's texts, the drive-recording entry shows the stored choice.
void open_entry(int entry, ShownTime* shown) {
  QvUiState& ui = UiState();
  SystemMenuState& menu = SystemMenu();
  ui.style1_menu_item = (uint8_t)entry;
  menu.last_entry = (uint8_t)entry;
  ui.style2_menu_item = (uint8_t)(entry + 5);
  if (entry == kTimeSettingEntry) {
    // The counter starts at 1, so the first press gives c = 2 and the texts 0013.14.15 and
    // 16:17:18. The next frame begins with a new ShownTime and shows 11 in each place again.
    const int32_t c = ++menu.clock_counter;
    *shown = {{c + 11, c + 12, c + 13}, {c + 14, c + 15, c + 16}};
  }
  if (entry == kDriveRecordEntry) menu.pending_drv_rec = ui.settings.drv_rec;
}

void draw_entries(ShownTime* shown) {
  QvUiState& ui = UiState();
  std::string label;
  for (int i = 0; i < kEntries; ++i) {
    UiLabelRects r;
    if (!ResolveUiLabel(layout(), numbered(&label, "system arror ui %d", i), 0, false, &r)) continue;
    if (ImageButtonScaledAtRect(label.c_str(), ui.popup_open, r.screen, AtlasRect{}, 1, 1))
      open_entry(i, shown);
    const bool hover = PointerInRect(r.screen);
    const int look = i == kDriveRecordEntry && ui.settings.drv_rec == 1 ? 1 : 0;  // entry 0's "on" pair
    LabelImage(layout(), numbered(&label, "select system menu %d", i), look, hover);
  }
}

void draw_clock_texts(const ShownTime& shown) {
  char date[32], time[32];
  snprintf(date, sizeof date, "%04d.%02d.%02d", shown.date[0], shown.date[1], shown.date[2]);
  snprintf(time, sizeof time, "%02d:%02d:%02d", shown.time[0], shown.time[1], shown.time[2]);
  const float size = 40 * UiState().ui_scale;
  qv::DrawTextSized(text_pos(kDatePos), size, IM_COL32(0, 0, 0, 255), date, 1.0f);
  qv::DrawTextSized(text_pos(kTimePos), size, IM_COL32(0, 0, 0, 255), time, 1.0f);
}

// "FORMAT Ok" in the confirm state: the loading animation starts on the ticker thread; a
// thread that cannot start leaves the popup confirming.
void start_formatting() {
  LoadingTicker* ticker = Ticker();
  if (!ticker) {
    QVX_LOG('!', "memory format: no loading ticker to animate");
    return;
  }
  // Cleared before the thread starts; otherwise the steps of the last run would end the new one at
  // its first check.
  LoadingIndicator().steps.store(0);
  if (StartUiTicker(ticker, FormatTickerIntervalMs())) SystemMenu().format_state = kFormatting;
}

// No storage is formatted: the formatting ends once the loading indicator has made its steps
// (one turn), and the popup then offers its single OK.
void end_formatting_after_one_turn() {
  qv_gui::QvGuiLoading& loading = LoadingIndicator();
  // Polled once per drawn frame. With the defaults, 8 steps at 150 ms each take about 1.2 seconds.
  if (loading.steps.load() < FormatStepsToFinish()) return;
  // Joining the thread first makes sure that no late step moves the frame after it is set back to
  // 0.
  StopUiTicker();
  loading.frame.store(0);
  SystemMenu().format_state = kFormatDone;
  QVX_LOG('#', "memory format: done");
}

// Answers 1 when a button closed the popup in this frame, be it Cancel or the final OK, and 0
// otherwise, even when OK has just started the formatting.
int32_t draw_format_buttons() {
  SystemMenuState& menu = SystemMenu();
  switch (menu.format_state) {
    case kFormatConfirm: {
      if (LabelButton(layout(), "FORMAT Ok")) start_formatting();
      const bool cancel = LabelButton(layout(), "FORMAT Cancel");
      if (cancel) {
        close_popup();
        menu.format_state = kFormatConfirm;
        restore_format_info();
      }
      return cancel ? 1 : 0;
    }
    case kFormatting:
      // This may already switch the state to done, but the case still draws the loading look; the
      // single OK appears with the next frame.
      end_formatting_after_one_turn();
      LabelImage(layout(), "Format Loading", LoadingIndicator().frame.load());
      LabelImage(layout(), "FORMAT Ok", 0, false, kGreyed);
      LabelImage(layout(), "FORMAT Cancel", 0, false, kGreyed);
      return 0;
    case kFormatDone:
    case 3: {
      const bool ok = LabelButton(layout(), "FORMAT Ok", 1);
      if (ok) {
        close_popup();
        AcknowledgeFormatDone();
      }
      return ok ? 1 : 0;
    }
    default:
      return 0;
  }
}

// --- the ticker thread ---

struct TickerThread {
  std::mutex mutex;
  std::condition_variable wake;
  std::thread thread;
  LoadingTicker* ticker = nullptr;
  // Must not run on the ticker thread, since a thread cannot join itself. A body that has already
  // ended on the flag is still joinable and is collected here.
  void stop() {
    if (!thread.joinable()) return;
    {
      // Setting the flag under the mutex closes the gap between the waiter's check and its sleep,
      // in which a notify would be lost. The lock is released before the join, because the ticker
      // thread needs the mutex to leave its wait.
      std::lock_guard<std::mutex> lock(mutex);
      ticker->stop.store(true);
    }
    wake.notify_all();
    thread.join();
    ticker = nullptr;
  }
  // a thread still running at exit is stopped, not left to end the process
  ~TickerThread() { stop(); }
};
TickerThread& ticker_thread() {
  static TickerThread t;
  return t;
}

}  // namespace

void AcknowledgeFormatDone() {
  SystemMenuState& menu = SystemMenu();
  if (menu.format_state != kFormatDone && menu.format_state != 3) return;
  menu.format_state = kFormatConfirm;
  restore_format_info();
}

SystemMenuState& SystemMenu() {
  static SystemMenuState state;
  return state;
}

void DrawSystemMenuPage() {
  std::string label;
  for (int i = 0; i < 3; ++i) LabelImage(layout(), numbered(&label, "setting window line %d", i));
  LabelImage(layout(), "setting window line 3");
  ShownTime shown;
  // Comes before the clock texts because a press on the time-setting entry changes shown.
  draw_entries(&shown);
  draw_clock_texts(shown);
  if (!UiState().popup_open) return;
  LabelImage(layout(), "pop up back ground1");
  LabelImage(layout(), "pop up back ground ");
  switch (UiState().style1_menu_item) {
    case kDriveRecordEntry:
      DrawDriveRecordPopup();
      break;
    case kTimeSettingEntry:
      DrawTimeSettingPopup();
      break;
    case kMemoryFormatEntry:
      DrawMemoryFormatPopup();
      break;
    default:
      break;
  }
}

void DrawDriveRecordPopup() {
  QvUiState& ui = UiState();
  SystemMenuState& menu = SystemMenu();
  const int titles = UiStyle() == 2 ? 5 : 2;  // the title and its parts
  for (int i = 0; i < titles; ++i) LabelImage(layout(), "title", i);
  if (LabelButton(layout(), "DRVREC Ok")) {
    // The choice reaches the settings only here and only if it differs, so an unchanged OK does
    // not apply the config again. Cancel needs no undo: open_entry reloads the pending choice at
    // the next press.
    if (menu.pending_drv_rec != ui.settings.drv_rec) {
      ui.settings.drv_rec = menu.pending_drv_rec;
      ui.settings.changed = 1;
      CompareQvConfigWithFile();
      ApplyQvConfigAndView(&ui.settings);
    }
    close_popup();
  }
  if (LabelButton(layout(), "DRVREC Cancel")) close_popup();
  for (uint8_t choice = 0; choice < 2; ++choice)
    if (LabelButton(layout(), "DRVREC checkbox", choice, choice == menu.pending_drv_rec))
      menu.pending_drv_rec = choice;
}

int32_t DrawTimeSettingPopup() {
  LabelImage(layout(), "title");
  const float size = std::trunc(60 * UiState().ui_scale);
  std::string label;
  for (int i = 0; i < 5; ++i) {
    char text[16];
    snprintf(text, sizeof text, i == 0 ? "%04d" : "%02d", kTimeFieldValues[i]);
    // The dark copy goes first, as a shadow under the light text; its offset is added after
    // scaling and so stays one pixel.
    qv::DrawTextSized(text_pos(kTimeFieldPos[i], 1), size, IM_COL32(0, 0, 0, 200), text);
    qv::DrawTextSized(text_pos(kTimeFieldPos[i]), size, IM_COL32(227, 235, 241, 255), text);
    LabelImage(layout(), numbered(&label, "Time setting text %d", i));
  }
  // the arrows change nothing: the first five share one glyph, the last five the next (the
  // label table gives each button its glyph)
  for (int i = 0; i < 10; ++i) LabelButton(layout(), numbered(&label, "Time setting button %d", i));
  int32_t answer = 0;
  if (LabelButton(layout(), "Time Ok")) {
    close_popup();
    answer = 2;
  }
  // Tested after OK, so Cancel's answer wins if both report a press in one frame.
  if (LabelButton(layout(), "Time Cancel")) {
    close_popup();
    answer = 1;
  }
  return answer;
}

int32_t DrawMemoryFormatPopup() {
  const QvUiState& ui = UiState();
  LabelImage(layout(), "format title");
  LabelImage(layout(), "format memory");
  ImageAtRect("format info", ui.format_info_rect, ui.format_info_atlas, ImVec4(1, 1, 1, 1));
  return draw_format_buttons();
}

void RunUiTicker(LoadingTicker* ticker, int32_t interval_ms) {
  TickerThread& t = ticker_thread();
  // An interval of 0 or less becomes 1 ms, so that the loop still waits between steps.
  const auto interval = std::chrono::milliseconds(interval_ms > 0 ? interval_ms : 1);
  std::unique_lock<std::mutex> lock(t.mutex);
  while (!ticker->stop.load()) {
    // a stop without a wake (the update screens set the flag alone) is seen after the interval
    if (t.wake.wait_for(lock, interval, [ticker] { return ticker->stop.load(); })) break;
    // Unlocked during the step, so that stop() can set the flag without waiting for a slow Update.
    lock.unlock();
    if (ticker->observer) ticker->observer->Update();
    lock.lock();
  }
}

bool StartUiTicker(LoadingTicker* ticker, int32_t interval_ms) {
  StopUiTicker();  // one ticker thread at a time
  TickerThread& t = ticker_thread();
  // Has to follow StopUiTicker, which sets the running ticker's flag; left true, it would end the
  // new thread before its first step.
  ticker->stop.store(false);
  try {
    t.thread = std::thread(RunUiTicker, ticker, interval_ms);
  } catch (const std::system_error& e) {
    QVX_LOG('!', "loading ticker not started (%s): the memory format stays unconfirmed", e.what());
    return false;
  }
  t.ticker = ticker;
  return true;
}

void StopUiTicker() { ticker_thread().stop(); }

// Read when a formatting starts, so a change counts from the next one, while FormatStepsToFinish
// is read on each frame of a running one.
int32_t& FormatTickerIntervalMs() {
  static int32_t interval = 150;
  return interval;
}

int32_t& FormatStepsToFinish() {
  static int32_t steps = 8;
  return steps;
}
