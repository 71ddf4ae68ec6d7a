// Display 0's pixels for the host: which frames the swap reads and in what row order, then the
// test host writing them as PNG files, timing the frames and running in a window of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core_test_support.h"
#include "gl_headless.h"
#include "plat_svm_swap.h"
#include "qvs_host.h"

#include <stb/stb_image.h>

// Xlib's macros (None, Bool) clash with GoogleTest's names: after every other header.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using qvsvm_test::Count;
using qvsvm_test::ReadFile;
using qvsvm_test::Shell;
using qvsvm_test::WriteFile;

namespace {

struct Handed {
  std::vector<int32_t> frames;
  int32_t width = 0, height = 0;
  uint32_t bottom_left = 0, top_left = 0;
};

void on_pixels(void* user, int32_t frame, int32_t width, int32_t height, const void* rgba) {
  Handed* h = static_cast<Handed*>(user);
  h->frames.push_back(frame);
  h->width = width, h->height = height;
  const uint8_t* p = static_cast<const uint8_t*>(rgba);
  memcpy(&h->bottom_left, p, 4);
  memcpy(&h->top_left, p + (size_t)(height - 1) * (size_t)width * 4, 4);
}

// The lower half red, the upper half blue.
void draw_halves(int w, int h) {
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, w, h / 2);
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glScissor(0, h / 2, w, h - h / 2);
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
}

TEST(HostPixels, EveryKthFrameBottomRowFirst) {
  struct Case {
    uint32_t every;
    bool with_callback;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {1, true, {1, 2, 3, 4, 5, 6}},
      {3, true, {3, 6}},
      {0, true, {}},  // 0 asks for none
      {2, false, {}},
  };
  GlHeadless gl;
  ASSERT_TRUE(gl.Open(32, 16)) << gl.error;
  for (const Case& c : cases) {
    Handed handed;
    QVS_HOST host{};
    host.user = &handed;
    host.pixels = c.with_callback ? on_pixels : nullptr;
    host.pixels_every = c.every;
    for (int32_t frame = 1; frame <= 6; ++frame) {
      draw_halves(32, 16);
      plat_svm_swap(&host, frame, gl.display, gl.surface, 32, 16);
    }
    EXPECT_EQ(handed.frames, c.expected) << "every " << c.every;
    if (c.expected.empty()) continue;
    EXPECT_EQ(handed.width, 32);
    EXPECT_EQ(handed.height, 16);
    EXPECT_EQ(handed.bottom_left, rgba_word(255, 0, 0, 255));
    EXPECT_EQ(handed.top_left, rgba_word(0, 0, 255, 255));
  }
  // No host record: the swap alone.
  plat_svm_swap(nullptr, 1, gl.display, gl.surface, 32, 16);
}

const char* kConfig =
    "{ display: { main: { desc: 'qvsvm', size: { width: 160, height: 120 }, pixel_format: 'RGBA' } } }\n";

struct HostFrames : ::testing::Test {
  void SetUp() override {
    dir = qvsvm_test::FreshDir();
    ASSERT_EQ(Shell("mkdir -p '" + dir + "/root/usr/bin/config' '" + dir + "/app' '" + dir + "/frames'"), 0);
    WriteFile(dir + "/svm.cfg", kConfig);
  }
  // env: prefix of the host's environment ("env -u DISPLAY" for a headless run).
  int Host(const std::string& env, const std::string& host_options) {
    std::string cmd = "cd '" + dir + "' && " + env + " " + qvsvm_test::kHostSanitizerEnv +
                      " QVSVM_DEVICE_ROOT='" + dir + "/root' QVSVM_APPDATA='" + dir +
                      "/app' " QVSVM_HOST_HANG_GUARD QVSVM_HOST_PATH " --core " QVSVM_CORE_PATH " " +
                      host_options + " -- svm.cfg < /dev/null > out.txt 2> err.txt";
    int rc = Shell(cmd);
    out = ReadFile(dir + "/out.txt");
    return rc;
  }
  std::string dir, out;
};

TEST_F(HostFrames, WritesEveryKthFrameAsPngAndTimesTheFrames) {
  ASSERT_EQ(Host("env -u DISPLAY", "--frames frames --every 10 --exit-after 35"), 0)
      << ReadFile(dir + "/err.txt");
  EXPECT_NE(out.find("frames 35, mean frame time "), std::string::npos) << out;
  EXPECT_NE(out.find(", 3 PNG files in frames"), std::string::npos) << out;
  EXPECT_EQ(Shell("test ! -e '" + dir + "/frames/frame_000005.png'"), 0);
  for (const char* name : {"frame_000010.png", "frame_000020.png", "frame_000030.png"}) {
    int w = 0, h = 0, n = 0;
    uint8_t* px = stbi_load((dir + "/frames/" + name).c_str(), &w, &h, &n, 4);
    ASSERT_NE(px, nullptr) << name;
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 120);
    // The core's clear colour, 0.0706 of full scale.
    EXPECT_NEAR(px[(60 * 160 + 80) * 4], 18, 1) << name;
    EXPECT_EQ(px[(60 * 160 + 80) * 4 + 3], 255) << name;
    stbi_image_free(px);
  }
  const size_t at = out.find("mean frame time ");
  ASSERT_NE(at, std::string::npos);
  const double ms = atof(out.c_str() + at + strlen("mean frame time "));
  EXPECT_GT(ms, 0.0) << out;
}

TEST_F(HostFrames, RejectsAZeroFrameStep) {
  EXPECT_NE(Host("env -u DISPLAY", "--frames frames --every 0 --exit-after 3"), 0);
  EXPECT_NE(ReadFile(dir + "/err.txt").find("--every takes a count of at least 1"), std::string::npos);
}

// The top-level window whose WM_CLASS is the host's, 0 when there is none yet.
Window find_host_window(Display* dpy) {
  Window root_return, parent, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root_return, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    XClassHint hint{};
    if (!XGetClassHint(dpy, children[i], &hint)) continue;
    if (hint.res_class && strcmp(hint.res_class, "qvsvm-host") == 0) found = children[i];
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  XFree(children);
  return found;
}

void send_close(Display* dpy, Window window) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = (long)XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  XSendEvent(dpy, window, False, NoEventMask, &ev);
  XFlush(dpy);
}

// With a display server the host renders into a window of its own; closing it ends the run.
TEST_F(HostFrames, ClosingTheHostWindowEndsTheRun) {
  Display* dpy = getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr;
  if (!dpy) GTEST_SKIP() << "no display server (run under xvfb-run)";
  int rc = -1;
  std::thread host([&] { rc = Host("env", "--size 160x120 --frames frames --every 5"); });
  Window window = 0;
  for (int i = 0; i < 400 && !window; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    window = find_host_window(dpy);
  }
  // Let a few frames reach the window before it closes (start-up takes a while).
  const std::string fifth = dir + "/frames/frame_000005.png";
  for (int i = 0; i < 400 && window && Shell("test -e '" + fifth + "'") != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  if (window) send_close(dpy, window);
  host.join();
  XCloseDisplay(dpy);
  ASSERT_NE(window, 0u) << out;
  EXPECT_EQ(rc, 0) << ReadFile(dir + "/err.txt");
  EXPECT_NE(out.find("window closed: exit 0"), std::string::npos) << out;
  EXPECT_EQ(Count(out, "qvsMainProcessLoop returned 0"), 1u) << out;
  EXPECT_EQ(Shell("test -e '" + fifth + "'"), 0) << out;
}

}  // namespace
