#pragma once
// What the window tests share: qvsvm-host on a sample under an X server of the test's own,
// waited on at its draws and its files, driven by xdotool and read back from screenshots of the root
// window. Include it last: the X headers define macros (None, Bool, Status) that other headers
// use as names.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

namespace qvsvm_window {

// A safety net for a hang, not a measure of speed: software GL draws a full-HD frame in a
// fraction of a second alone, and in seconds beside the sanitizer builds' tests.
constexpr int kPatienceSeconds = 120;
using Clock = std::chrono::steady_clock;

inline std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

inline uint32_t LittleEndian(const std::string& bytes, size_t at, int size) {
  uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | (uint8_t)bytes[at + size_t(i)];
  return v;
}

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// A label's screen rectangle (image `index`) from the sample's label and layout tables, in
// display pixels at the UI scale; all zero when the tables lack it.
inline Rect LabelRect(const std::string& ui_dir, int style, const std::string& label, int index,
                      float scale) {
  const std::string labels = ReadText(ui_dir + "/labels_f" + std::to_string(style) + ".tbl");
  const std::string layout = ReadText(ui_dir + "/screen_layout_f" + std::to_string(style) + ".tbl");
  constexpr size_t kHeader = 16, kRow = 64;
  if (labels.size() < kHeader || layout.size() < kHeader + 5016) return {};
  for (size_t r = 0; r < LittleEndian(labels, 8, 4) && kHeader + (r + 1) * kRow <= labels.size(); ++r) {
    const size_t at = kHeader + r * kRow;
    if (std::string(labels.c_str() + at) != label) continue;
    const uint32_t own_screens = LittleEndian(labels, at + 56, 2) & 1;
    const size_t screen = LittleEndian(labels, at + 48, 2) + (own_screens ? size_t(index) : 0);
    const size_t e = kHeader + screen * 16;
    const auto value = [&](int k) {
      return int(float(int32_t(LittleEndian(layout, e + size_t(k) * 4, 4))) * scale);
    };
    return {value(0), value(1), value(2), value(3)};
  }
  return {};
}

// The display of a UI style's run, the parameter of the tests that walk each UI style.
struct Style {
  int ui_style;
  int width, height;
};

// Test names hold the printed parameter: its fields, not the bytes of the struct.
inline void PrintTo(const Style& s, std::ostream* os) {
  *os << "UI style " << s.ui_style << ", " << s.width << "x" << s.height;
}

// Each UI style on the display the device gives it, for INSTANTIATE_TEST_SUITE_P with
// ::testing::ValuesIn, and the tests' names by style.
inline constexpr Style kUiStyles[] = {{0, 1280, 720}, {1, 1280, 720}, {2, 1920, 1080}, {3, 1280, 720}};
inline std::string UiStyleName(const ::testing::TestParamInfo<Style>& i) {
  return "UiStyle" + std::to_string(i.param.ui_style);
}

inline bool OnPath(const char* program) {
  return std::system((std::string("command -v ") + program + " > /dev/null 2>&1").c_str()) == 0;
}

// The display's top-left w x h pixels, three bytes a pixel (red first); empty when the display
// cannot be read.
inline std::vector<uint8_t> GrabRgb(const std::string& display, int w, int h) {
  std::vector<uint8_t> rgb;
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return rgb;
  if (XImage* image =
          XGetImage(d, DefaultRootWindow(d), 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap)) {
    rgb.resize(size_t(w) * h * 3);
    // Xvfb's 24-bit screen: four bytes a pixel, blue first, read in place; any other layout
    // pixel by pixel through Xlib
    const bool bgrx = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                      image->red_mask == 0xff0000 && image->green_mask == 0xff00 && image->blue_mask == 0xff;
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = reinterpret_cast<const uint8_t*>(image->data) + size_t(y) * image->bytes_per_line;
      for (int x = 0; x < w; ++x) {
        uint8_t* o = &rgb[(size_t(y) * w + x) * 3];
        if (bgrx) {
          o[0] = row[x * 4 + 2], o[1] = row[x * 4 + 1], o[2] = row[x * 4];
        } else {
          const unsigned long p = XGetPixel(image, x, y);
          o[0] = uint8_t(p >> 16), o[1] = uint8_t(p >> 8), o[2] = uint8_t(p);
        }
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(d);
  return rgb;
}

// Draws on the screen, as the X server's DAMAGE extension reports them: each report is re-armed
// when it is taken, so a frame the host puts on the screen counts at least once (and a frame
// put in pieces may count more than once).
class DrawWatch {
 public:
  DrawWatch() = default;
  DrawWatch(const DrawWatch&) = delete;
  DrawWatch& operator=(const DrawWatch&) = delete;
  ~DrawWatch() { Stop(); }

  bool Start(const std::string& display) {
    Stop();
    d_ = XOpenDisplay(display.c_str());
    int error = 0;
    if (!d_ || !XDamageQueryExtension(d_, &event_, &error)) return false;
    damage_ = XDamageCreate(d_, DefaultRootWindow(d_), XDamageReportNonEmpty);
    XFlush(d_);
    return damage_ != 0;
  }
  void Stop() {
    if (!d_) return;
    if (damage_) XDamageDestroy(d_, damage_);
    XCloseDisplay(d_);
    d_ = nullptr, damage_ = 0;
  }
  // The draws reported since the last call.
  int Taken() {
    const int n = held_ + Read();
    held_ = 0;
    return n;
  }
  // Returns at the next draw reported, or when the time has passed without one; the draws it
  // sees are kept for Taken().
  void AwaitDraw(std::chrono::milliseconds limit) {
    if (!d_) {
      std::this_thread::sleep_for(limit);
      return;
    }
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const int n = Read();
      held_ += n;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (n > 0 || left.count() <= 0) return;
      pollfd connection{ConnectionNumber(d_), POLLIN, 0};
      poll(&connection, 1, int(left.count()));
    }
  }

 private:
  // Takes the reports that have arrived and re-arms the report when there were any.
  int Read() {
    if (!d_) return 0;
    int n = 0;
    while (XPending(d_)) {
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type == event_ + XDamageNotify) ++n;
    }
    if (n) {
      XDamageSubtract(d_, damage_, 0, 0);
      XFlush(d_);
    }
    return n;
  }

  Display* d_ = nullptr;
  Damage damage_ = 0;
  int event_ = 0;
  int held_ = 0;  // draws AwaitDraw saw that Taken() has not answered yet
};

// The host and its X server, for a fixture to start and end.
class HostWindow {
 public:
  void StartXServer() {
    xvfb_ = qvx_test::StartXvfb("1920x1080x24");
    ASSERT_FALSE(xvfb_.display.empty()) << "Xvfb did not start";
    display_ = xvfb_.display;
    ASSERT_TRUE(draws_.Start(display_)) << "the X server's DAMAGE extension on " << display_;
  }

  // Waits for the host to put `frames` more frames on the screen: the screen a step's outcome
  // is drawn on, whatever a frame takes. A frame put in pieces may count twice, so callers ask
  // for one more than they need.
  void WaitFrames(int frames) {
    draws_.Taken();
    int seen = 0;
    EXPECT_TRUE(WaitUntil([&] { return (seen += draws_.Taken()) >= frames; }))
        << "the host drew " << seen << " of " << frames << " frames";
  }

  // The host as make run starts it, in the sample's folder dir_, on this test's display, its
  // output and errors to the files named. The tests' headless EGL platform is left out: the
  // core draws in the host's X window. Mesa's driver, unloaded when the core ends its display,
  // leaves leak reports nothing can symbolise.
  void StartHost(const std::string& size, const std::string& out, const std::string& err) {
    host_ = fork();
    if (host_ == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(90);
      unsetenv("EGL_PLATFORM");
      setenv("DISPLAY", display_.c_str(), 1);
      setenv("LP_NUM_THREADS", "0", 1);
      setenv("QVSVM_DEVICE_ROOT", (dir_ + "/root").c_str(), 1);
      setenv("QVSVM_APPDATA", (dir_ + "/app").c_str(), 1);
      if (const char* asan = getenv("ASAN_OPTIONS"))
        setenv("ASAN_OPTIONS", (std::string(asan) + ":detect_leaks=0").c_str(), 1);
      if (!freopen(out.c_str(), "wb", stdout) || !freopen(err.c_str(), "wb", stderr)) _exit(91);
      execl(QVSVM_HOST_PATH, "qvsvm-host", "--core", core_.c_str(), "--size", size.c_str(), "--", "svm.cfg",
            nullptr);
      _exit(93);
    }
  }

  // Kills the host, then ends the X server.
  void StopAll() {
    if (host_ > 0) {
      kill(host_, SIGKILL);
      waitpid(host_, nullptr, 0);
    }
    draws_.Stop();
    qvx_test::StopXvfb(&xvfb_);
  }

  std::string LogPath() const { return dir_ + "/app/qvsvm_log.txt"; }
  std::string Log() const { return ReadText(LogPath()); }

  bool HostRunning() {
    if (host_ <= 0) return false;
    int status = 0;
    if (waitpid(host_, &status, WNOHANG) != host_) return true;
    host_ = -1;
    host_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }

  // Checks the condition until it holds: after each draw the host puts on the screen, which is
  // when a step's outcome can show, and every poll_ms_ at the least (a log line or an exit may
  // come without one); only every poll_ms_ when checks_at_draws_ is off. False when the host
  // ended or time ran out.
  bool WaitUntil(const std::function<bool()>& holds) {
    const auto end = Clock::now() + std::chrono::seconds(kPatienceSeconds);
    while (Clock::now() < end) {
      if (holds()) return true;
      if (!HostRunning()) return holds();
      if (checks_at_draws_)
        draws_.AwaitDraw(std::chrono::milliseconds(poll_ms_));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms_));
    }
    return false;
  }

  void Xdo(const std::string& actions) {
    const std::string command = "DISPLAY=" + display_ + " xdotool " + actions;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }

  // A click with no hold: xdotool sends the press and the release back to back.
  void ClickAt(int x, int y) { Xdo("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1"); }

  std::string display_, dir_;
  std::string core_ = QVSVM_CORE_PATH;  // the core library the host loads
  qvx_test::Xvfb xvfb_;
  DrawWatch draws_;
  pid_t host_ = -1;
  int host_status_ = -2;
  int poll_ms_ = 100;
  bool checks_at_draws_ = true;
  Clock::time_point started_;
};

}  // namespace qvsvm_window
