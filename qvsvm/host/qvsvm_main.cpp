// The host entry: qvsMainProcessLoop runs the core's whole life on the host's thread;
// qvsSendCommand and qvsHandleWinProcMsg come from the host's other threads.
#include "host/qvsvm_main.h"

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <locale>
#include <thread>

#include "calib/qvsvm_cal_search.h"
#include "calib/qvsvm_mastercal.h"
#include "driver/korvana.h"
#include "frame/qvsvm_ui.h"
#include "host/qvsvm_api.h"
#include "host/qvsvm_boundary.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_host_input.h"
#include "host/qvsvm_mutex.h"
#include "host/qvsvm_records.h"
#include "host/qvsvm_variant.h"
#include "plat_desktop.h"
#include "plat_svm_console.h"
#include "plat_svm_device.h"
#include "plat_svm_window.h"
#include "plat_winmsg.h"
#include "qvs_host.h"
#include "qvsvm_view_mode_state.h"
#include "qvsvm_view_modes.h"
#include "startup/qvsvm_startup.h"
#include "system/qvx_system.h"

QvsProcessState& ProcessState() {
  static QvsProcessState state;
  return state;
}

namespace {

// Window messages the host forwards from its own threads, handed to the UI on the loop thread.
struct ForwardedMessage {
  uintptr_t window;
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
};
std::mutex g_forward_mutex;
std::deque<ForwardedMessage> g_forwarded;
std::atomic<std::thread::id> g_loop_thread{};
// Host calls under way: the loop deletes the core object only once none is (HostCall).
std::atomic<int> g_host_calls{0};
std::mutex g_coreless_mutex;

void ApplyArguments(TQVSVM* core, const ParsedArguments& args) {
  if (args.has_framebuffer) {
    printf("-------- Set FB Number %d\n", args.framebuffer);
    fflush(stdout);
    core->framebuffer_no = args.framebuffer;
  }
  for (const ArgumentAction& a : args.actions) {
    if (a.kind == ArgumentAction::kUiStyle)
      SetUiStyle((uint32_t)a.value, true);
    else
      core->flags |= QVSVM_REBUILD_CACHES;
  }
}

void OpenSerialPorts(TQVSVM* core) {
  korvana_port* ports[3] = {&SerialPort(kPortExpm), &SerialPort(kPortPm), &SerialPort(kPortT7)};
  const char* names[3] = {"ttyAMA3", "ttyAMA2", "ttyAMA1"};
  bool t7_open = false;
  AttachVariantSerialLinks();
  for (int i = 0; i < 3; ++i) {
    if (ports[i]->open(names[i]) > 0) {
      core->poll_callback = PollSerialPorts;
      if (i == 2) t7_open = true;
    }
  }
  if (t7_open) SerialPort(kPortT7).queue_send(kT7StartFrame, sizeof kT7StartFrame);
}

// A message of the host's window, on the loop thread. The host's window has no CoreWndProc, so
// the tab key's release, the way into engineering mode, is noted here as that procedure notes it.
// The mouse and keys are the head unit's touch screen and front-panel keys where the UI's own
// windows leave them.
bool TakeHostWindowMessage(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if ((message == plat_wm::kKeyUp || message == plat_wm::kSysKeyUp) && wparam == (uintptr_t)plat_vk::kTab) {
    if (TQVSVM* core = g_core.load())
      if (QV_DISPLAY* d0 = core->Display0()) d0->flags.fetch_or(QV_DISPLAY_TAB_RELEASED);
  }
  if (TakeHostWindowInput(message, wparam, lparam)) return true;
  return UiHandleWin32Message(window, message, wparam, lparam);
}

void DispatchForwardedMessages() {
  for (;;) {
    ForwardedMessage m;
    {
      std::lock_guard<std::mutex> lock(g_forward_mutex);
      if (g_forwarded.empty()) return;
      m = g_forwarded.front();
      g_forwarded.pop_front();
    }
    TakeHostWindowMessage(m.window, m.message, m.wparam, m.lparam);
  }
}

void PumpMessages() {
  while (plat_window_pump_one()) {
  }
  plat_window_take_quit(nullptr);
  DispatchForwardedMessages();
}

void RunFrameLoop(TQVSVM* core) {
  QVS_HOST* host = core->host;
  for (;;) {
    QV_DISPLAY* d0 = core->Display0();
    if (!d0 || (d0->flags.load() & QV_DISPLAY_QUIT)) break;
    if (CoreLoopPaused()) continue;
    if (ProcessState().inline_calibration.exchange(false)) cal_inline_calibrate_all();
    PumpMessages();
    core->CheckSingleFrame();
    if (host && host->frame) host->frame(host->user, core->frame_counter.load());
  }
}

void RunStartedCore(TQVSVM* core) {
  if (const char* dev = qv::var_as_cstr(qv::var_find_dotted(core->options, "mouse_dev", -1)))
    ProcessState().mouse_device = dev;
  plat_console* console = plat_console_open(0);
  std::thread console_thread([core, console] { trc_func(core, console); });
  OpenSerialPorts(core);
  RunFrameLoop(core);
  printf("Closing SVM\n");
  fflush(stdout);
  plat_console_cancel(console);
  console_thread.join();
  plat_console_close(console);
  CloseSerialPorts();
}

// Takes the core object from the host calls: a call that comes later finds no core, and one that
// found it has ended when this returns. Both the call's count and the pointer are sequentially
// consistent, so a call either sees the null or is counted here. The loop holds no core mutex
// now, so the calls under way, which may wait for it, end.
void RetireCoreObject() {
  g_core.store(nullptr);
  while (g_host_calls.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Start-up under its own boundary, so that the core object is destroyed after any failure; the
// host is told how it ended.
bool StartCore(TQVSVM* core, char* base_dir, char* config_path, QVS_HOST* host) {
  ResetLoggedFailure();
  const bool started = AtHostBoundary("Init", false, [&] { return core->Init(base_dir, config_path, host); });
  if (host && host->started)
    host->started(host->user, started ? 1 : 0, started ? "" : LastLoggedFailure().c_str());
  return started;
}

int32_t MainProcessLoop(void* host_window, int32_t argc, char** argv) {
  char* base_dir = nullptr;
  if (argv && argc > 0 && argv[0]) qv::rcm_strdup(&base_dir, argv[0]);
  ProcessState().start_tick = tick_now();
  change_log_handler(WriteLogLine);
  TQVSVM* core = new TQVSVM();
  g_core.store(core);
  g_loop_thread.store(std::this_thread::get_id());
  tick_set_resolution(1000);
  ParsedArguments args = ParseArguments(argc, argv);
  ApplyArguments(core, args);
  QVS_HOST* host = static_cast<QVS_HOST*>(host_window);
  core->host = host;
  char* config_path = nullptr;
  if (args.has_config_path) qv::rcm_strdup(&config_path, args.config_path.c_str());
  if (StartCore(core, base_dir, config_path, host)) RunStartedCore(core);
  printf("Destroying SVM ...\n");
  fflush(stdout);
  EndCoreVariant(core);
  RetireCoreObject();
  delete core;
  ClearCoreCommands();  // requests of this core's life are not the next core's
  printf("Destroying SVM ... done\n");
  fflush(stdout);
  g_loop_thread.store(std::thread::id());
  ProcessState().mouse_present.store(false);
  return 0;
}

}  // namespace

QVS_API int32_t qvsMainProcessLoop(void* host_window, int32_t argc, char** argv) {
  return AtHostBoundary("qvsMainProcessLoop", 0, [&] { return MainProcessLoop(host_window, argc, argv); });
}

int32_t ApplyHostCommand(TQVSVM* core, const char* text) {
  if (!core) return 1;
  if (!text) return 0;
  if (strcmp(text, "exit") == 0) {
    core->RequestQuit();
  } else if (strcmp(text, "show_user_cal_ui") == 0) {
    core->user_cal_open.store(true);
  } else if (strcmp(text, "guideline_on") == 0) {
    // the per-frame switch sync hands the engine's change on to the on-device copy; the frame
    // reads the switch and the gear under the core mutex
    std::lock_guard<CoreMutex> lock(core->mutex);
    core->switches.dynamic = 1;
    core->input->gear = 'R';
  } else if (strcmp(text, "guideline_off") == 0) {
    std::lock_guard<CoreMutex> lock(core->mutex);
    core->switches.dynamic = 0;
    core->input->gear = 'D';
  }
  return 0;
}

HostCall::HostCall() { g_host_calls.fetch_add(1); }
HostCall::~HostCall() { g_host_calls.fetch_sub(1); }

HostCall LockHostCall() { return HostCall(); }

std::unique_lock<std::mutex> LockCorelessCall() { return std::unique_lock<std::mutex>(g_coreless_mutex); }

int32_t HostFrameNow() {
  auto call = LockHostCall();
  const TQVSVM* core = g_core.load();
  return core ? core->frame_counter.load() : -1;
}

void WaitForNextFrame() {
  const int32_t seen = HostFrameNow();
  for (int i = 0; i < 100 && seen >= 0; ++i) {
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
    if (HostFrameNow() != seen) return;
  }
}

QVS_API int32_t qvsSendCommand(const char* text) {
  return AtHostBoundary("qvsSendCommand", 1, [&] {
    auto call = LockHostCall();
    return ApplyHostCommand(g_core.load(), text);
  });
}

namespace {

int32_t HandleWinProcMsg(void* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (!window) return 22;
  // The UI lives on the loop thread: a message from the loop thread goes to it at once, one
  // from another thread waits for the loop's next pump and so is not taken now.
  if (g_loop_thread.load() == std::this_thread::get_id())
    return TakeHostWindowMessage((uintptr_t)window, message, wparam, lparam) ? 0 : 22;
  std::lock_guard<std::mutex> lock(g_forward_mutex);
  if (g_forwarded.size() < 4096) g_forwarded.push_back({(uintptr_t)window, message, wparam, lparam});
  return 22;
}

}  // namespace

QVS_API int32_t qvsHandleWinProcMsg(void* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  return AtHostBoundary("qvsHandleWinProcMsg", 22,
                        [&] { return HandleWinProcMsg(window, message, wparam, lparam); });
}

// --- console thread ---

void EnterEngineeringMode(TQVSVM* core) {
  if (core->engineering_mode.load()) return;
  core->engineering_mode.store(true);
  log_line('#', __FILE__, "EnterEngineeringMode", __LINE__, "Enter Engineering Mode");
}

void LeaveEngineeringMode(TQVSVM* core) {
  if (!core->engineering_mode.load()) return;
  core->engineering_mode.store(false);
  log_line('#', __FILE__, "LeaveEngineeringMode", __LINE__, "Leave Engineering Mode");
}

void ApplyConsoleAction(TQVSVM* core, const ConsoleAction& a) {
  if (a.quit) {
    QVX_LOG('#', "Quit!");
    core->RequestQuit();
  }
  switch (a.kind) {
    case ConsoleAction::kNone:
      break;
    case ConsoleAction::kLeaveEngineering:
      LeaveEngineeringMode(core);
      break;
    case ConsoleAction::kMousePosition:
      core->ui_input.mouse_x = (float)a.x;
      core->ui_input.mouse_y = (float)a.y;
      break;
    case ConsoleAction::kMouseWheel:
      core->ui_input.wheel += a.wheel;
      break;
    case ConsoleAction::kMouseButton:
      core->ui_input.buttons[a.button] = a.pressed;
      break;
    case ConsoleAction::kInlineCalibration:
      ProcessState().inline_calibration.store(true);
      break;
    case ConsoleAction::kUserCalibration:
      core->user_cal_open.store(OpenUserCalibration(core, true));
      break;
    case ConsoleAction::kCaptureSave:
      ProcessState().capture_save.store(true);
      break;
    case ConsoleAction::kEnterEngineering:
      EnterEngineeringMode(core);
      break;
  }
}

void trc_func(TQVSVM* core, plat_console* console) {
  setlocale(LC_ALL, "C");
  std::cout.imbue(std::locale::classic());
  EnterEngineeringMode(core);
  LeaveEngineeringMode(core);
  char line[10];
  while (g_core.load() == core) {
    QV_DISPLAY* d0 = core->Display0();
    if (d0 && (d0->flags.load() & QV_DISPLAY_QUIT)) break;
    int n = plat_console_read_line(console, line, sizeof line);
    if (n <= 0) break;
    bool interactive = core->engineering_mode.load() || core->master_cal_panel.load();
    ApplyConsoleAction(core, ClassifyConsoleLine(line, (size_t)n, interactive));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// --- per frame ---

void PollSerialPorts(TQVSVM* core) {
  static const int kOrder[5] = {kPortKrvn1, kPortKrvn2, kPortPm, kPortExpm, kPortT7};
  for (int p : kOrder) SerialPort(p).process();
  if (core->frame_counter.load() % 150 != 0 || core->user_cal_open.load()) return;
  QvsProcessState& ps = ProcessState();
  bool open_now = false;
  if (ps.mouse_present.load()) {
    open_now = !core->user_cal_closed.load();
  } else if (plat_path_exists(plat_device_path(ps.mouse_device.c_str()).c_str())) {
    ps.mouse_present.store(true);
    open_now = true;
  }
  if (open_now) core->user_cal_open.store(OpenUserCalibration(core, true));
}

// --- own window ---

intptr_t CoreWndProc(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  QV_DISPLAY* d = static_cast<QV_DISPLAY*>(plat_window_user(window));
  if (!d) return plat_window_default_proc(window, message, wparam, lparam);
  switch (message) {
    case plat_wm::kSize:
      d->width = (uint16_t)(lparam & 0xFFFF);
      d->height = (uint16_t)((lparam >> 16) & 0xFFFF);
      return 0;
    case plat_wm::kClose:
      d->flags.fetch_or(QV_DISPLAY_QUIT);
      plat_window_destroy(window);
      d->own_window = 0;
      plat_window_post_quit(0);
      return 0;
    case plat_wm::kKeyUp:
    case plat_wm::kSysKeyUp:
      if (wparam == (uintptr_t)plat_vk::kTab && !(d->flags.load() & QV_DISPLAY_TAB_RELEASED))
        d->flags.fetch_or(QV_DISPLAY_TAB_RELEASED);
      break;
    default:
      break;
  }
  if (d->extra_wndproc) d->extra_wndproc(window, message, wparam, lparam);
  return plat_window_default_proc(window, message, wparam, lparam);
}
