// qvsvm-host: a small host program for the calibration core. It loads the core, runs
// qvsMainProcessLoop on a thread of its own with a host record, prints every reply, and sends
// text commands once the first frame has been announced (reply 3).
//
//   qvsvm-host [--core <library>] [--base <dir>] [--offscreen] [--send <text>]...
//              [--exit-after <frames>] [--probe] [--retrieve <count>:<camera>:<prefix>]
//              [--] <core arguments>...
//
// --base becomes the core's argv[0] (its base directory; empty by default); --probe first
// calls qvsSendCommand before any core exists and prints the answer. --retrieve, once the
// first frame is announced and before the commands are sent, copies the camera's frame count
// times while the core renders (choosing capture entry i % 2 before copy i) and writes copy i
// to <prefix><i>.raw.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plat_desktop.h"
#include "qvs_host.h"

namespace {

typedef int32_t (*main_loop_fn)(void*, int32_t, char**);
typedef int32_t (*send_command_fn)(const char*);
typedef int32_t (*set_capture_fn)(int32_t);
typedef int32_t (*retrieve_frame_fn)(uint32_t, void*, int32_t, int32_t*, int32_t*, uint32_t*);

struct Host {
  std::mutex mutex;
  std::condition_variable first_frame;
  bool got_first_frame = false;
  bool loop_ended = false;
  int exit_after = 0;
  send_command_fn send = nullptr;
};

void on_reply(void* user, uint32_t code, const void* data, uint32_t length) {
  Host* h = static_cast<Host*>(user);
  printf("reply %u length %u", code, length);
  if (data && length) printf(" data %.*s", (int)length, static_cast<const char*>(data));
  printf("\n");
  fflush(stdout);
  if (code == 3) {
    std::lock_guard<std::mutex> lock(h->mutex);
    h->got_first_frame = true;
    h->first_frame.notify_all();
  }
}

void on_frame(void* user, int32_t frame) {
  Host* h = static_cast<Host*>(user);
  if (h->exit_after > 0 && frame == h->exit_after) {
    printf("frame %d: exit\n", frame);
    fflush(stdout);
    h->send("exit");
  }
}

struct Options {
  std::string core = "qvsvm_core_Q70.so";
  std::string base;
  bool offscreen = false;
  bool probe = false;
  int exit_after = 0;
  std::vector<std::string> commands;
  std::vector<std::string> core_args;
  int retrieve_count = 0;
  uint32_t retrieve_camera = 0;
  std::string retrieve_prefix;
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

// Copies of a camera's frame taken from this thread while the loop thread renders.
void retrieve_frames(void* lib, const Options& o) {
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
    if (FILE* f = fopen(path.c_str(), "wb")) {
      fwrite(buffer.data(), 4, (size_t)w * (size_t)h, f);
      fclose(f);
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
    } else if (a == "--retrieve" && has_value) {
      if (!parse_retrieve(argv[++i], o)) {
        fprintf(stderr, "qvsvm-host: --retrieve takes <count>:<camera>:<prefix>\n");
        return false;
      }
    } else if (a == "--exit-after" && has_value) {
      o->exit_after = atoi(argv[++i]);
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
  return true;
}

bool loop_is_running(Host& h) {
  std::lock_guard<std::mutex> lock(h.mutex);
  return h.got_first_frame && !h.loop_ended;
}

}  // namespace

int main(int argc, char** argv) {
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
  QVS_HOST record{on_reply, &h, 0, on_frame, o.offscreen ? QVS_HOST_OFFSCREEN : 0u};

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
  if (o.retrieve_count > 0 && loop_is_running(h)) retrieve_frames(lib, o);
  for (const std::string& c : o.commands) {
    int32_t answer = send(c.c_str());
    printf("sent %s: %d\n", c.c_str(), answer);
    fflush(stdout);
  }
  loop_thread.join();
  printf("qvsMainProcessLoop returned %d\n", result);
  if (o.probe) printf("qvsSendCommand after end: %d\n", send("exit"));
  fflush(stdout);
  plat_library_close(lib);
  return 0;
}
