#pragma once
// The host entry of the core: the process loop, its command line, the console commands, the
// host's text commands, the log sink and the window procedure of the core's own window.
// The pure parts (arguments, console lines, log-line layout) stand apart from the effects so
// that they can be checked on their own.
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class TQVSVM;
struct plat_console;

// --- command line ---
struct ArgumentAction {
  enum Kind { kUiStyle, kRebuild } kind;
  int32_t value;  // the style of kUiStyle
};

struct ParsedArguments {
  bool has_framebuffer = false;
  int32_t framebuffer = -1;
  std::vector<ArgumentAction> actions;  // in argument order
  bool has_config_path = false;
  std::string config_path;
};

ParsedArguments ParseArguments(int32_t argc, char** argv);
// Decimal value of the leading digits (an optional sign first); 0 when there are none;
// clamped to the i32 range.
int32_t ParseDecimal(const char* text);

// --- console lines ---
struct ConsoleAction {
  enum Kind {
    kNone,
    kLeaveEngineering,
    kMousePosition,
    kMouseWheel,
    kMouseButton,
    kInlineCalibration,
    kUserCalibration,
    kCaptureSave,
    kEnterEngineering,
  };
  bool quit = false;  // handled before the kind
  Kind kind = kNone;
  int32_t x = 0, y = 0;  // mouse position
  float wheel = 0;       // wheel change
  int button = 0;
  bool pressed = false;
};

// One line as read (with its newline); interactive: engineering mode or the master panel.
ConsoleAction ClassifyConsoleLine(const char* line, size_t length, bool interactive);
// One group of four standard Base64 characters to three bytes; false for other characters.
bool DecodeBase64Group(const char* four, uint8_t out[3]);
void ApplyConsoleAction(TQVSVM* core, const ConsoleAction& action);
void EnterEngineeringMode(TQVSVM* core);
void LeaveEngineeringMode(TQVSVM* core);

// The console thread's body: reads lines until quit, end of input or cancellation.
void trc_func(TQVSVM* core, plat_console* console);

// --- host commands ---
int32_t ApplyHostCommand(TQVSVM* core, const char* text);
// A host call holds one of these while it uses the core object: the loop does not delete the
// object while any is held. Holding one keeps no other host call out (they share it): host calls
// keep each other apart by the core mutex alone, so a call that waits there for the loop's frame
// holds no one else up. Taken before the core mutex, never while waiting for a frame.
class HostCall {
 public:
  HostCall();
  ~HostCall();
  HostCall(const HostCall&) = delete;
  HostCall& operator=(const HostCall&) = delete;
};
HostCall LockHostCall();
// Where there is no core, and so no core mutex, a host call that changes process-wide records
// takes this instead.
std::unique_lock<std::mutex> LockCorelessCall();
// The core's frame counter, -1 without a core.
int32_t HostFrameNow();
// A host getter's wait for the next frame: the counter polled every 1 ms of a steady clock, at
// most 100 times; at once without a core. Called with no lock held.
void WaitForNextFrame();

// --- per frame ---
void PollSerialPorts(TQVSVM* core);

// --- own window ---
intptr_t CoreWndProc(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam);
constexpr const char* kCoreWindowClass = "DORudiveRadadozu";

// --- log sink ---
constexpr int kLogLineMax = 1023;
constexpr int32_t kLogFileMaxLines = 1000000;
// "%6d %c %-80s [%s %s:%d]\n" cut to 1023 characters (a cut line still ends in a newline);
// the file name is the part of the source path after the last '/' or '\'. Answers the length.
int FormatLogLine(char* out, size_t size, uint32_t elapsed_ms, char level, const char* message,
                  const char* function, const char* source_path, int line);

// The log file: the first line of a process deletes the old file; the file's lines are counted
// once, on the first append, and every appended line adds one, so a file of a million lines
// or more gets no further lines without being read again for each line.
class LogFileSink {
 public:
  explicit LogFileSink(bool reset_pending = true) : reset_pending_(reset_pending) {}
  void Append(const std::string& path, const char* line, size_t length);
  int32_t line_count() const { return line_count_; }

 private:
  std::mutex mutex_;
  bool reset_pending_;
  bool counted_ = false;
  int32_t line_count_ = 0;
};

void WriteLogLine(char level, const char* file, const char* function, int line, const char* format,
                  va_list args);

// --- process-wide state of the loop ---
struct QvsProcessState {
  uint32_t start_tick = 0;
  std::atomic<bool> inline_calibration{false};
  std::atomic<bool> capture_save{false};
  std::string mouse_device = "/dev/input/mouse0";
  std::atomic<bool> mouse_present{false};
};
QvsProcessState& ProcessState();
