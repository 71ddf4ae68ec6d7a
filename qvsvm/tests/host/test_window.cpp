// The core's own window under an X server: its class and size, the Tab key's release bit and
// the window manager's delete request ending the loop. Runs the process loop in this process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core_test_support.h"
#include "host/qvsvm_api.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_records.h"
#include "plat_svm_device.h"
#include "qvs_host.h"

// Last: the X headers define macros (None, Bool, Status) that other headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

struct WindowProbe {
  Display* dpy = nullptr;
  Window window = 0;
  std::string res_class;
  int width = 0, height = 0;
  bool tab_bit = false;
  bool engineering = false;
  int frames = 0;
};

void send_key_release(Display* dpy, Window w, KeySym sym) {
  XEvent ev{};
  ev.xkey.type = KeyRelease;
  ev.xkey.display = dpy;
  ev.xkey.window = w;
  ev.xkey.root = DefaultRootWindow(dpy);
  ev.xkey.keycode = XKeysymToKeycode(dpy, sym);
  ev.xkey.same_screen = True;
  XSendEvent(dpy, w, True, KeyReleaseMask, &ev);
  XFlush(dpy);
}

void send_delete_request(Display* dpy, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = (long)XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, w, False, NoEventMask, &ev);
  XFlush(dpy);
}

// Per frame on the loop thread: looks at the window, releases Tab, then asks to close it.
void on_frame(void* user, int32_t frame) {
  auto* p = static_cast<WindowProbe*>(user);
  p->frames = frame;
  TQVSVM* core = g_core.load();
  QV_DISPLAY* d0 = core ? core->Display0() : nullptr;
  if (!d0) return;
  if (frame == 2) {
    p->window = (Window)d0->own_window;
    XClassHint hint{};
    if (XGetClassHint(p->dpy, p->window, &hint)) {
      p->res_class = hint.res_class ? hint.res_class : "";
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    XWindowAttributes a{};
    XGetWindowAttributes(p->dpy, p->window, &a);
    p->width = a.width;
    p->height = a.height;
    send_key_release(p->dpy, p->window, XK_Tab);
  }
  if (d0->flags.load() & QV_DISPLAY_TAB_RELEASED) p->tab_bit = true;
  if (core->engineering_mode.load()) p->engineering = true;
  if (p->tab_bit && p->engineering && frame > 2 && p->window) {
    send_delete_request(p->dpy, p->window);
    p->window = 0;
  }
  if (frame > 2000) qvsSendCommand("exit");  // a safety net: the test then fails below
}

TEST(OwnWindow, ClassSizeTabAndDeleteRequest) {
  if (!getenv("DISPLAY") || !*getenv("DISPLAY"))
    GTEST_SKIP() << "no X server (DISPLAY unset); run under xvfb-run";
  std::string dir = qvsvm_test::FreshDir();
  plat_set_appdata_dir(dir.c_str());
  plat_set_device_root(dir.c_str());
  qvsvm_test::WriteFile(dir + "/svm.cfg",
                        "{ display: { main: { desc: 'own window', size: { width: 200, height: 150 } } } }");
  WindowProbe probe;
  probe.dpy = XOpenDisplay(nullptr);
  ASSERT_NE(probe.dpy, nullptr);
  QVS_HOST host{nullptr, &probe, 0, on_frame, 0};
  std::string base, cfg = dir + "/svm.cfg";
  char* argv[] = {base.data(), cfg.data(), nullptr};
  EXPECT_EQ(qvsMainProcessLoop(&host, 2, argv), 0);
  XCloseDisplay(probe.dpy);
  plat_set_device_root(nullptr);
  plat_set_appdata_dir(nullptr);
  EXPECT_EQ(probe.res_class, "DORudiveRadadozu");
  EXPECT_EQ(probe.width, 200);
  EXPECT_EQ(probe.height, 150);
  EXPECT_TRUE(probe.tab_bit);
  EXPECT_TRUE(probe.engineering);
  EXPECT_LT(probe.frames, 2000) << "the delete request did not end the loop";
  EXPECT_EQ(g_core.load(), nullptr);
}

}  // namespace
