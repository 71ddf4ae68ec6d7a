// qvsvm-host: a small host program for the calibration core. It loads the core, runs
// qvsMainProcessLoop on a thread of its own with a host record, prints every reply, and sends
// text commands once the first frame has been announced (reply 3).
//
//   qvsvm-host [--core <library>] [--base <dir>] [--offscreen] [--send <text>]...
//              [--exit-after <frames>] [--probe] [--retrieve <count>:<camera>:<prefix>]
//              [--frames <dir>] [--every <K>] [--size <width>x<height>] [--resident <frame>]...
//              [--call <export> [--arg <text> | --null]... [--wait <reply code>]...]...
//              [--] <core arguments>...
//
// --base becomes the core's argv[0] (its base directory; empty by default); --probe first
// calls qvsSendCommand before any core exists and prints the answer. --retrieve, once the
// first frame is announced and before the commands are sent, copies the camera's frame count
// times while the core renders (choosing capture entry i % 2 before copy i) and writes copy i
// to <prefix><i>.raw.
//
// --call calls one of the core's calibration exports by name once the first frame is announced,
// in the order given and before the commands are sent; its --arg texts are its arguments in
// order (numbers as decimal text, --null a null text) and --wait makes the host wait (up to
// 60 s) for a reply of that code before it goes on. The host prints "call <export>: " and the
// answer, or "text " and the returned text ("null" for none). With calls and neither a window
// nor --exit-after, the run ends once the calls are done.
//
// --resident prints "frame <n>: resident <kB> kB" once frame n has ended: the process's resident
// memory (VmRSS of /proc/self/status), for watching it over long runs.
//
// --frames writes display 0 of every K-th frame (--every, 30 by default) as
// <dir>/frame_<counter>.png. At the end the host prints the frame count and the mean frame time
// (PNG writing left out), with the files written and the files that failed. The exit status is
// 0 only when the core started and ran; after a failed start-up the host exits 1 with the
// core's reason as its last line. Headless by default; when DISPLAY names a display server and
// --offscreen is not given, the host opens a window of --size (1280x720 by default), hands it to
// the core and forwards its events; closing the window sends "exit".
#include <stb/stb_image_write.h>  // the system's libstb

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <exception>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plat_desktop.h"
#include "stream.h"
#include "tool_main.h"
#include "plat_svm_window.h"
#include "plat_winmsg.h"
#include "qvs_host.h"

namespace {

typedef int32_t (*main_loop_fn)(void*, int32_t, char**);
typedef int32_t (*send_command_fn)(const char*);
typedef int32_t (*set_capture_fn)(int32_t);
typedef int32_t (*retrieve_frame_fn)(uint32_t, void*, int32_t, int32_t*, int32_t*, uint32_t*);
typedef int32_t (*handle_message_fn)(void*, uint32_t, uintptr_t, intptr_t);
using Clock = std::chrono::steady_clock;

// Frame times between frame callbacks, less the time the host itself spent on PNG files.
struct FrameClock {
  int frames = 0;
  Clock::time_point first, last;
  double host_seconds = 0;

  void tick() {
    last = Clock::now();
    if (frames++ == 0) first = last;
  }
  double mean_ms() const {
    if (frames < 2) return 0;
    double seconds = std::chrono::duration<double>(last - first).count() - host_seconds;
    return seconds * 1000.0 / (frames - 1);
  }
};

struct Host {
  std::mutex mutex;
  std::condition_variable first_frame;  // also every reply
  bool got_first_frame = false;
  std::vector<uint32_t> replies;  // the codes, in the order they came
  bool loop_ended = false;
  int exit_after = 0;
  std::vector<int> resident_at;  // frames after which the resident memory is printed
  send_command_fn send = nullptr;
  handle_message_fn forward = nullptr;
  std::string frames_dir;
  FrameClock clock;
  int frames_written = 0;
  int frames_failed = 0;
  bool window_closed = false;
  bool started = false;
  std::string start_failure = "the core ended before its start-up did";
};

void on_started(void* user, int32_t started, const char* reason) {
  Host* h = static_cast<Host*>(user);
  h->started = started != 0;
  if (!h->started) h->start_failure = reason && *reason ? reason : "start-up failed";
}

void on_reply(void* user, uint32_t code, const void* data, uint32_t length) {
  Host* h = static_cast<Host*>(user);
  printf("reply %u length %u", code, length);
  if (data && length) printf(" data %.*s", (int)length, static_cast<const char*>(data));
  printf("\n");
  fflush(stdout);
  std::lock_guard<std::mutex> lock(h->mutex);
  h->replies.push_back(code);
  if (code == 3) h->got_first_frame = true;
  h->first_frame.notify_all();
}

// VmRSS of this process in kB, -1 when /proc does not tell.
long resident_kb() {
  long kb = -1;
  if (FILE* f = fopen("/proc/self/status", "r")) {
    char line[256];
    while (fgets(line, sizeof line, f))
      if (sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
    fclose(f);
  }
  return kb;
}

void on_frame(void* user, int32_t frame) {
  Host* h = static_cast<Host*>(user);
  h->clock.tick();
  for (int at : h->resident_at)
    if (frame == at) {
      printf("frame %d: resident %ld kB\n", frame, resident_kb());
      fflush(stdout);
    }
  if (h->exit_after > 0 && frame == h->exit_after) {
    printf("frame %d: exit\n", frame);
    fflush(stdout);
    h->send("exit");
  }
}

void append_bytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// Writes bottom-up RGBA rows as a top-down PNG. Encoded in memory and saved committed, so
// that every write and the close are answered for: a full disk leaves no cut file counted as
// written.
bool write_png(const std::string& path, int width, int height, const uint8_t* rgba) {
  const size_t stride = (size_t)width * 4;
  std::vector<uint8_t> png;
  if (!stbi_write_png_to_func(append_bytes, &png, width, height, 4, rgba + stride * (size_t)(height - 1),
                              -(int)stride))
    return false;
  return file_save_bytes(path.c_str(), png.data(), png.size());
}

void on_pixels(void* user, int32_t frame, int32_t width, int32_t height, const void* rgba) {
  Host* h = static_cast<Host*>(user);
  const Clock::time_point start = Clock::now();
  char name[32];
  snprintf(name, sizeof name, "/frame_%06d.png", frame);
  if (write_png(h->frames_dir + name, width, height, static_cast<const uint8_t*>(rgba))) {
    ++h->frames_written;
  } else {
    ++h->frames_failed;
    fprintf(stderr, "qvsvm-host: cannot write %s%s\n", h->frames_dir.c_str(), name);
  }
  h->clock.host_seconds += std::chrono::duration<double>(Clock::now() - start).count();
}

// The host window's procedure: events go to the core, whose UI runs on the loop thread;
// closing the window ends the run.
intptr_t host_window_proc(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  Host* h = static_cast<Host*>(plat_window_user(window));
  if (!h) return 0;
  if (message == plat_wm::kClose) {
    h->window_closed = true;
    printf("window closed: exit %d\n", h->send("exit"));
    fflush(stdout);
    return 0;
  }
  if (h->forward) h->forward(reinterpret_cast<void*>(window), message, wparam, lparam);
  return 0;
}

// --- calls of the calibration exports ---

// The exports' argument and result types: I an i32, F an f32, T a text, O a text the caller
// frees (malloc'd); the result first.
enum class Signature { I_T, I_TT, I_I, I_IT, I_TI, I_V, T_FF, T_I, T_V, O_V };

struct Export {
  const char* name;
  Signature signature;
};

const Export kExports[] = {
    {"qvsLoadMasterFile", Signature::I_TT},
    {"qvsIsValidJsonFile", Signature::I_T},
    {"qvsSaveMasterFile", Signature::I_T},
    {"qvsSetMasterName", Signature::I_T},
    {"qvsExportMasterFile", Signature::I_TT},
    {"qvsGetCalibrationParams", Signature::T_FF},
    {"qvsSetCalibrationParams", Signature::I_T},
    {"qvsManualCalibration", Signature::I_IT},
    {"qvsAutoTune", Signature::I_T},
    {"qvsResetCal", Signature::I_I},
    {"qvsSaveCalibrationState", Signature::I_V},
    {"qvsRestoreCalibrationState", Signature::I_V},
    {"qvsGetTopViewParams", Signature::T_I},
    {"qvsSetTopViewParams", Signature::I_T},
    {"qvsGetModelParams", Signature::T_V},
    {"qvsSetModelParams", Signature::I_T},
    {"qvsGet2DViewParams", Signature::T_V},
    {"qvsSet2DViewParams", Signature::I_T},
    {"qvsGetBlendAreaParams", Signature::T_V},
    {"qvsSetBlendAreaParams", Signature::I_T},
    {"qvsGetLoadMasterState", Signature::I_V},
    {"qvsSetCustomVehicleLayer", Signature::I_I},
    {"qvsGetCustomVehicleLayer", Signature::I_V},
    {"qvsCopyTopViewToClipboard", Signature::I_V},
    {"qvsSetCustomTopviewLayer", Signature::I_I},
    {"qvsGetCustomTopviewLayer", Signature::I_V},
    {"qvsAddTuneFileToStorage", Signature::I_TI},
    {"qvsGetCustomVehicleFile", Signature::O_V},
    {"qvsGetCustomTopviewFile", Signature::O_V},
    {"qvsSetConsumer", Signature::I_T},
    {"qvsGetReorderMap", Signature::T_V},
    {"qvsSetReorderMap", Signature::I_T},
    // the first build's (qvsvm_core)
    {"qvsAutoCalibration", Signature::I_T},
    {"qvsGetTuningInfo", Signature::T_V},
};

// The kinds of a signature's arguments in order: 'i' i32, 'f' f32, 't' text.
const char* argument_kinds(Signature s) {
  switch (s) {
    case Signature::I_T:
      return "t";
    case Signature::I_TT:
      return "tt";
    case Signature::I_I:
    case Signature::T_I:
      return "i";
    case Signature::I_IT:
      return "it";
    case Signature::I_TI:
      return "ti";
    case Signature::T_FF:
      return "ff";
    case Signature::I_V:
    case Signature::T_V:
    case Signature::O_V:
      break;
  }
  return "";
}

const Export* find_export(const std::string& name) {
  for (const Export& e : kExports)
    if (name == e.name) return &e;
  return nullptr;
}

struct Call {
  const Export* target = nullptr;
  std::vector<std::optional<std::string>> args;  // none: a null text
  std::vector<uint32_t> waits;                   // reply codes to wait for after the call
};

// A whole decimal number of the kind; false for anything else.
bool read_number(const std::string& text, char kind, int32_t* i, float* f) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  if (kind == 'i') {
    const long v = strtol(text.c_str(), &end, 10);
    if (errno || v < INT32_MIN || v > INT32_MAX) return false;
    *i = (int32_t)v;
  } else {
    *f = strtof(text.c_str(), &end);
  }
  return *end == 0;
}

// The call's arguments fit its export: their count, numbers where numbers go, null only for texts.
bool check_call(const Call& c) {
  const std::string kinds = argument_kinds(c.target->signature);
  if (c.args.size() != kinds.size()) {
    fprintf(stderr, "qvsvm-host: %s takes %zu arguments, %zu given\n", c.target->name, kinds.size(),
            c.args.size());
    return false;
  }
  for (size_t k = 0; k < kinds.size(); ++k) {
    if (kinds[k] == 't') continue;
    int32_t i = 0;
    float f = 0;
    if (!c.args[k] || !read_number(*c.args[k], kinds[k], &i, &f)) {
      fprintf(stderr, "qvsvm-host: argument %zu of %s is no %s\n", k + 1, c.target->name,
              kinds[k] == 'i' ? "integer" : "number");
      return false;
    }
  }
  return true;
}

struct Options {
  std::string core = "qvsvm_core_Q70.so";
  std::string base;
  bool offscreen = false;
  bool probe = false;
  int exit_after = 0;
  std::vector<int> resident_at;
  std::vector<std::string> commands;
  std::vector<Call> calls;
  std::vector<std::string> core_args;
  int retrieve_count = 0;
  uint32_t retrieve_camera = 0;
  std::string retrieve_prefix;
  std::string frames_dir;
  int every = 30;
  int width = 1280, height = 720;
};

// "<count>:<camera>:<prefix>"
bool parse_retrieve(const std::string& text, Options* o) {
  const size_t a = text.find(':'), b = a == std::string::npos ? a : text.find(':', a + 1);
  if (b == std::string::npos) return false;
  o->retrieve_count = atoi(text.substr(0, a).c_str());
  o->retrieve_camera = (uint32_t)atoi(text.substr(a + 1, b - a - 1).c_str());
  o->retrieve_prefix = text.substr(b + 1);
  return o->retrieve_count > 0 && !o->retrieve_prefix.empty();
}

// Copies of a camera's frame taken from this thread while the loop thread renders; the files
// that could not be written are counted in *failed.
void retrieve_frames(void* lib, const Options& o, int* failed) {
  auto set = reinterpret_cast<set_capture_fn>(plat_library_symbol(lib, "qvsSetCaptureRawData"));
  auto retrieve = reinterpret_cast<retrieve_frame_fn>(plat_library_symbol(lib, "qvsRetrieveFrame"));
  if (!set || !retrieve) {
    printf("retrieve: the core lacks the capture exports\n");
    return;
  }
  std::vector<uint8_t> buffer(64u << 20);
  for (int i = 0; i < o.retrieve_count; ++i) {
    set(i % 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    int32_t w = 0, h = 0;
    uint32_t format = 0;
    const int32_t rc = retrieve(o.retrieve_camera, buffer.data(), (int32_t)buffer.size(), &w, &h, &format);
    printf("retrieve %d: %d %dx%d %.4s\n", i, rc, w, h,
           rc == 0 ? reinterpret_cast<const char*>(&format) : "----");
    if (rc != 0) continue;
    const std::string path = o.retrieve_prefix + std::to_string(i) + ".raw";
    if (!file_save_bytes(path.c_str(), buffer.data(), (size_t)w * (size_t)h * 4)) {
      ++*failed;
      fprintf(stderr, "qvsvm-host: cannot write %s\n", path.c_str());
    }
  }
  fflush(stdout);
}

bool parse(int argc, char** argv, Options* o) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    bool has_value = i + 1 < argc;
    if (a == "--") {
      ++i;
      break;
    } else if (a == "--core" && has_value) {
      o->core = argv[++i];
    } else if (a == "--base" && has_value) {
      o->base = argv[++i];
    } else if (a == "--send" && has_value) {
      o->commands.push_back(argv[++i]);
    } else if (a == "--call" && has_value) {
      Call c;
      c.target = find_export(argv[++i]);
      if (!c.target) {
        fprintf(stderr, "qvsvm-host: %s is no calibration export\n", argv[i]);
        return false;
      }
      o->calls.push_back(c);
    } else if ((a == "--arg" && has_value) || a == "--null" || (a == "--wait" && has_value)) {
      if (o->calls.empty()) {
        fprintf(stderr, "qvsvm-host: %s belongs to a --call before it\n", a.c_str());
        return false;
      }
      Call& c = o->calls.back();
      if (a == "--null") {
        c.args.emplace_back();
      } else if (a == "--arg") {
        c.args.emplace_back(argv[++i]);
      } else {
        int32_t code = 0;
        float unused = 0;
        if (!read_number(argv[++i], 'i', &code, &unused) || code < 0) {
          fprintf(stderr, "qvsvm-host: --wait takes a reply code\n");
          return false;
        }
        c.waits.push_back((uint32_t)code);
      }
    } else if (a == "--retrieve" && has_value) {
      if (!parse_retrieve(argv[++i], o)) {
        fprintf(stderr, "qvsvm-host: --retrieve takes <count>:<camera>:<prefix>\n");
        return false;
      }
    } else if (a == "--frames" && has_value) {
      o->frames_dir = argv[++i];
    } else if (a == "--every" && has_value) {
      o->every = atoi(argv[++i]);
      if (o->every < 1) {
        fprintf(stderr, "qvsvm-host: --every takes a count of at least 1\n");
        return false;
      }
    } else if (a == "--size" && has_value) {
      if (sscanf(argv[++i], "%dx%d", &o->width, &o->height) != 2 || o->width < 1 || o->height < 1) {
        fprintf(stderr, "qvsvm-host: --size takes <width>x<height>\n");
        return false;
      }
    } else if (a == "--exit-after" && has_value) {
      o->exit_after = atoi(argv[++i]);
    } else if (a == "--resident" && has_value) {
      int32_t frame = 0;
      float unused = 0;
      if (!read_number(argv[++i], 'i', &frame, &unused) || frame < 1) {
        fprintf(stderr, "qvsvm-host: --resident takes a frame number of at least 1\n");
        return false;
      }
      o->resident_at.push_back(frame);
    } else if (a == "--offscreen") {
      o->offscreen = true;
    } else if (a == "--probe") {
      o->probe = true;
    } else if (a.rfind("--", 0) == 0) {
      fprintf(stderr, "qvsvm-host: unknown option %s\n", a.c_str());
      return false;
    } else {
      break;
    }
  }
  for (; i < argc; ++i) o->core_args.push_back(argv[i]);
  for (const Call& c : o->calls)
    if (!check_call(c)) return false;
  return true;
}

const char* text_arg(const Call& c, size_t k) { return c.args[k] ? c.args[k]->c_str() : nullptr; }

int32_t int_arg(const Call& c, size_t k) {
  int32_t i = 0;
  float f = 0;
  read_number(*c.args[k], 'i', &i, &f);
  return i;
}

float float_arg(const Call& c, size_t k) {
  int32_t i = 0;
  float f = 0;
  read_number(*c.args[k], 'f', &i, &f);
  return f;
}

// Calls the export with the call's arguments and prints its answer or returned text.
void make_call(void* lib, const Call& c) {
  void* fn = plat_library_symbol(lib, c.target->name);
  if (!fn) {
    printf("call %s: the core lacks it\n", c.target->name);
    fflush(stdout);
    return;
  }
  std::optional<int32_t> answer;
  const char* text = nullptr;
  char* owned = nullptr;  // freed after printing
  switch (c.target->signature) {
    case Signature::I_T:
      answer = reinterpret_cast<int32_t (*)(const char*)>(fn)(text_arg(c, 0));
      break;
    case Signature::I_TT:
      answer = reinterpret_cast<int32_t (*)(const char*, const char*)>(fn)(text_arg(c, 0), text_arg(c, 1));
      break;
    case Signature::I_I:
      answer = reinterpret_cast<int32_t (*)(int32_t)>(fn)(int_arg(c, 0));
      break;
    case Signature::I_IT:
      answer = reinterpret_cast<int32_t (*)(int32_t, const char*)>(fn)(int_arg(c, 0), text_arg(c, 1));
      break;
    case Signature::I_TI:
      answer = reinterpret_cast<int32_t (*)(const char*, int32_t)>(fn)(text_arg(c, 0), int_arg(c, 1));
      break;
    case Signature::I_V:
      answer = reinterpret_cast<int32_t (*)()>(fn)();
      break;
    case Signature::T_FF:
      text = reinterpret_cast<const char* (*)(float, float)>(fn)(float_arg(c, 0), float_arg(c, 1));
      break;
    case Signature::T_I:
      text = reinterpret_cast<const char* (*)(int32_t)>(fn)(int_arg(c, 0));
      break;
    case Signature::T_V:
      text = reinterpret_cast<const char* (*)()>(fn)();
      break;
    case Signature::O_V:
      text = owned = reinterpret_cast<char* (*)()>(fn)();
      break;
  }
  if (answer)
    printf("call %s: %d\n", c.target->name, *answer);
  else if (text)
    printf("call %s: text %s\n", c.target->name, text);
  else
    printf("call %s: null\n", c.target->name);
  fflush(stdout);
  free(owned);
}

// Waits for a reply of the code among the replies after the first `after`; false when none
// came within 60 s or the loop ended first.
bool wait_for_reply(Host& h, uint32_t code, size_t after) {
  std::unique_lock<std::mutex> lock(h.mutex);
  const auto arrived = [&] {
    for (size_t i = after; i < h.replies.size(); ++i)
      if (h.replies[i] == code) return true;
    return false;
  };
  h.first_frame.wait_for(lock, std::chrono::seconds(60), [&] { return arrived() || h.loop_ended; });
  return arrived();
}

void make_calls(void* lib, Host& h, const Options& o) {
  for (const Call& c : o.calls) {
    size_t before = 0;
    {
      std::lock_guard<std::mutex> lock(h.mutex);
      before = h.replies.size();
    }
    make_call(lib, c);
    for (uint32_t code : c.waits)
      if (!wait_for_reply(h, code, before)) {
        printf("wait reply %u: none came\n", code);
        fflush(stdout);
      }
  }
}

bool loop_is_running(Host& h) {
  std::lock_guard<std::mutex> lock(h.mutex);
  return h.got_first_frame && !h.loop_ended;
}

bool loop_has_ended(Host& h) {
  std::lock_guard<std::mutex> lock(h.mutex);
  return h.loop_ended;
}

// A window of the host's own when a display server answers; 0 for a headless run.
uintptr_t open_host_window(Host* h, const Options& o) {
  const char* display = getenv("DISPLAY");
  if (o.offscreen || !display || !*display) return 0;
  static const char* kClass = "qvsvm-host";
  plat_window_class_register(kClass, host_window_proc);
  return plat_window_create(kClass, "qvsvm", o.width, o.height, h);
}

// Pumps the host window's events on this thread until the loop ends.
void pump_until_loop_ends(Host& h) {
  while (!loop_has_ended(h)) {
    while (plat_window_pump_one()) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The closing lines: the frames and files, then (last) the core's reason when it did not
// start. The exit status: 0 only for a core that started and ran.
int report_end(const Host& h, const Options& o, int32_t result, int retrieve_failed) {
  printf("qvsMainProcessLoop returned %d\n", result);
  printf("frames %d, mean frame time %.2f ms", h.clock.frames, h.clock.mean_ms());
  if (!o.frames_dir.empty())
    printf(", %d PNG files in %s, %d failed", h.frames_written, o.frames_dir.c_str(), h.frames_failed);
  if (o.retrieve_count > 0) printf(", %d raw copies failed", retrieve_failed);
  printf("\n");
  if (!h.started) printf("qvsvm-host: the core did not start: %s\n", h.start_failure.c_str());
  fflush(stdout);
  return h.started ? 0 : 1;
}

int run(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) { return RunToolMain("qvsvm-host", run, argc, argv); }

namespace {

int run(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, &o)) return 2;
  void* lib = plat_library_open(o.core.c_str());
  if (!lib) {
    fprintf(stderr, "qvsvm-host: cannot load %s: %s\n", o.core.c_str(), plat_library_error().c_str());
    return 1;
  }
  auto loop = reinterpret_cast<main_loop_fn>(plat_library_symbol(lib, "qvsMainProcessLoop"));
  auto send = reinterpret_cast<send_command_fn>(plat_library_symbol(lib, "qvsSendCommand"));
  if (!loop || !send) {
    fprintf(stderr, "qvsvm-host: %s lacks the qvs functions\n", o.core.c_str());
    return 1;
  }
  if (o.probe) printf("qvsSendCommand before start: %d\n", send("exit"));
  Host h;
  h.send = send;
  h.exit_after = o.exit_after;
  h.resident_at = o.resident_at;
  h.forward = reinterpret_cast<handle_message_fn>(plat_library_symbol(lib, "qvsHandleWinProcMsg"));
  h.frames_dir = o.frames_dir;
  const uintptr_t window = open_host_window(&h, o);
  QVS_HOST record{on_reply, &h, window, on_frame, o.offscreen || !window ? QVS_HOST_OFFSCREEN : 0u};
  record.started = on_started;
  if (!o.frames_dir.empty()) {
    record.pixels = on_pixels;
    record.pixels_every = (uint32_t)o.every;
  }

  std::vector<std::string> args = {o.base};
  args.insert(args.end(), o.core_args.begin(), o.core_args.end());
  std::vector<char*> core_argv;
  for (std::string& s : args) core_argv.push_back(s.data());
  core_argv.push_back(nullptr);

  int32_t result = -1;
  std::thread loop_thread([&] {
    result = loop(&record, (int32_t)args.size(), core_argv.data());
    std::lock_guard<std::mutex> lock(h.mutex);
    h.loop_ended = true;
    h.first_frame.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(h.mutex);
    h.first_frame.wait(lock, [&] { return h.got_first_frame || h.loop_ended; });
  }
  int retrieve_failed = 0;
  if (o.retrieve_count > 0 && loop_is_running(h)) retrieve_frames(lib, o, &retrieve_failed);
  if (!o.calls.empty() && loop_is_running(h)) make_calls(lib, h, o);
  for (const std::string& c : o.commands) {
    int32_t answer = send(c.c_str());
    printf("sent %s: %d\n", c.c_str(), answer);
    fflush(stdout);
  }
  if (!o.calls.empty() && !window && o.exit_after <= 0) printf("calls done: exit %d\n", send("exit"));
  fflush(stdout);
  if (window) pump_until_loop_ends(h);
  loop_thread.join();
  if (window) plat_window_destroy(window);
  if (o.probe) printf("qvsSendCommand after end: %d\n", send("exit"));
  const int status = report_end(h, o, result, retrieve_failed);
  plat_library_close(lib);
  return status;
}

}  // namespace
