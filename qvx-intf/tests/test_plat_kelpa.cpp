// The window platform driver, loaded as a plug-in and driven under an X server (xvfb-run). A
// second X connection plays the desktop and the user: it reads window geometry and titles and
// sends synthetic input.
#include <gtest/gtest.h>
// (before Xlib, whose macros clash with its names)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gl_headless.h"
#include "intf/qvx_app.h"
#include "intf/qvx_module.h"
#include "intf/qvx_window.h"
#include "json.h"
#include "log_capture.h"
#include "plat_winmsg.h"
#include "plat_x11.h"
#include "qvx_gl.h"
#include "svec.h"
#include "varconv.h"
#include "test_dir.h"

namespace {

using qvx_test::LogCapture;

// --- the application object handed over as the driver's user value ---
std::vector<std::vector<unsigned char>> g_app_messages;
// The receiver owns the message, so it keeps a copy of the bytes and frees the original.
void app_receive(QVX_WINDOW*, QVX_MSG msg) {
  g_app_messages.emplace_back(msg, msg + QVX_MSG_GetSize(msg));
  QVX_MSG_Free(&msg);
}
// Its address is the driver's user value. Slot 1 holds the function that gets input as messages
// when a window has no on_input; null there drops the events.
void* g_app[2] = {nullptr, nullptr};

// The driver opens once per process, the way the tool opens it.
QVX_PLATFORM_DRIVER& kelpa() {
  // Static, because the driver refuses a second open and cannot be closed: one record serves all
  // tests of the process.
  static QVX_PLATFORM_DRIVER drv;
  static bool opened = [] {
    QVX_PLATFORM_DRIVER_Init(&drv, reinterpret_cast<uint64_t>(g_app));
    return QVX_PLATFORM_DRIVER_Open(&drv, QVX_PLAT_KELPA, "qvx_plat_entry", 0) == 0;
  }();
  // Checked at each call, so every test that needs a driver which failed to open reports it, not
  // just the first one.
  EXPECT_TRUE(opened);
  return drv;
}

struct InputRecord {
  std::vector<QVX_INPUT_EVENT> events;
  // One entry for each call of on_input, so a test can tell single events from batches.
  std::vector<int> counts;
  std::vector<plat_x11_msg> raw;
  int closes = 0, created = 0;
};
// The callbacks are plain functions and reach the running test's record through this pointer. It
// is set in SetUp and cleared in TearDown, so callbacks may run only between the two.
InputRecord* g_rec = nullptr;

void on_input(QVX_WINDOW*, const QVX_INPUT_EVENT* e, int count) {
  g_rec->counts.push_back(count);
  for (int i = 0; i < count; ++i) g_rec->events.push_back(e[i]);
}
void on_close(QVX_WINDOW*) { ++g_rec->closes; }
void on_created(QVX_WINDOW*) { ++g_rec->created; }
void raw_hook(void* native, uint32_t message, uint64_t wparam, uint64_t lparam) {
  g_rec->raw.push_back(plat_x11_msg{uintptr_t(native), message, wparam, int64_t(lparam)});
}

struct Geometry {
  int x = -1, y = -1;
  unsigned w = 0, h = 0;
  bool ok = false;
};

// Gives each test a fresh window record, a second X connection and a log capture around the one
// shared driver. The driver handles events only while a test pumps it, so a test sends something
// from the second connection, pumps until the effect shows and then checks it.
class Kelpa : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY") || !*getenv("DISPLAY"))
      GTEST_SKIP() << "no X server (DISPLAY unset); run under xvfb-run";
    user = XOpenDisplay(nullptr);
    ASSERT_NE(user, nullptr);
    drv = &kelpa();
    ASSERT_NE(drv->open_window, nullptr);
    g_rec = &rec;
    // The array outlives the test, so a function left there by an earlier one must go.
    g_app[1] = nullptr;
    g_app_messages.clear();
    // Only prepares the record. Each test opens the window itself, after it has set the callbacks
    // it wants.
    QVX_WINDOW_Init(&win, qvx_fourcc("TWIN"), 0, nullptr);
  }
  void TearDown() override {
    if (!drv) return;  // skipped
    // A test that has closed its window sets native to null itself, or it would be closed again
    // here. The pump takes in what closing has posted, so that it does not turn up in the next
    // test.
    if (win.native) {
      drv->close_window(&win);
      pump_for(20);
    }
    QVX_WINDOW_Free(&win);
    if (user) XCloseDisplay(user);
    // Cleared after the window is closed, because closing calls on_close, which writes to the
    // record.
    g_rec = nullptr;
  }

  // The pointer-sized handle carries the X window id, so it is converted and never dereferenced.
  Window native() const { return Window(reinterpret_cast<uintptr_t>(win.native)); }

  // Runs the driver's pump until done() holds or two seconds pass.
  bool pump_until(const std::function<bool()>& done) {
    // Waits until the server has processed the requests of the second connection, so that their
    // events are on the way before the pump starts.
    XSync(user, False);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
      // The condition is asked after each call that handled something, so pumping stops at the
      // first event that fulfils it and later ones stay queued.
      while (drv->process_events())
        if (done()) return true;
      if (done()) return true;
      usleep(1000);
    }
    return done();
  }
  // Serves where there is no condition to wait for, such as an event that must not arrive. It runs
  // for the full time.
  void pump_for(int ms) {
    XSync(user, False);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end)
      if (!drv->process_events()) usleep(1000);
  }

  Geometry geometry(Window w) {
    Geometry g;
    Window root;
    unsigned border, depth;
    // A request that fails, as for a destroyed window, answers 0 and leaves ok false.
    g.ok = XGetGeometry(user, w, &root, &g.x, &g.y, &g.w, &g.h, &border, &depth) != 0;
    return g;
  }

  std::string title(Window w) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    // The length of 4096 below counts units of four bytes, so up to 16384 bytes of the title are
    // read.
    const Atom name = XInternAtom(user, "_NET_WM_NAME", False);
    std::string out;
    if (XGetWindowProperty(user, w, name, 0, 4096, False, AnyPropertyType, &type, &format, &n, &after,
                           &data) == Success &&
        data)
      out.assign(reinterpret_cast<char*>(data), n);
    if (data) XFree(data);
    return out;
  }

  // Opens the fixture's window and returns the driver's answer, 1 or 0. Without a text the driver
  // gets a null pointer instead of empty options. With one, the options are turned back into JSON
  // after the call, because the driver adds to them.
  int open(const char* options_json) {
    var_t options = options_json ? var_json_(options_json, USTR_ZTERM, false) : VAR_NULL;
    const int r = drv->open_window(&win, ":test", options_json ? &options : nullptr);
    if (options_json) {
      ustr text = var_to_json(&options, 0);
      options_after = text ? text : "";
      svec_free(&text);
    }
    // The options stay the caller's after opening, unlike the argument of a command, which the
    // driver releases.
    var_free(&options);
    return r;
  }

  // --- synthetic input from the second connection ---
  void send(XEvent e, long mask = NoEventMask) {
    e.xany.display = user;
    e.xany.window = native();
    // With an empty mask the server hands the event to the client that created the window, which
    // is the driver, whatever it has selected.
    XSendEvent(user, native(), False, mask, &e);
    XFlush(user);
  }
  void key(KeySym sym, bool press, unsigned state = 0) {
    XEvent e{};
    e.xkey.type = press ? KeyPress : KeyRelease;
    e.xkey.root = DefaultRootWindow(user);
    // Key events carry a keycode, so the symbol is mapped back through the server's keyboard
    // layout.
    e.xkey.keycode = XKeysymToKeycode(user, sym);
    e.xkey.state = state;
    e.xkey.same_screen = True;
    send(e);
  }
  // The state holds what was down before the event, as X reports it: a release of button 1 carries
  // Button1Mask, its press does not. Root coordinates are given apart because the driver reports
  // wheel turns in them and other buttons in window coordinates.
  void button(unsigned b, bool press, int x, int y, unsigned state = 0, int root_x = 0, int root_y = 0) {
    XEvent e{};
    e.xbutton.type = press ? ButtonPress : ButtonRelease;
    e.xbutton.root = DefaultRootWindow(user);
    e.xbutton.button = b;
    e.xbutton.x = x, e.xbutton.y = y;
    e.xbutton.x_root = root_x, e.xbutton.y_root = root_y;
    e.xbutton.state = state;
    e.xbutton.same_screen = True;
    send(e);
  }
  void motion(int x, int y, unsigned state) {
    XEvent e{};
    e.xmotion.type = MotionNotify;
    e.xmotion.root = DefaultRootWindow(user);
    e.xmotion.x = x, e.xmotion.y = y;
    e.xmotion.state = state;
    e.xmotion.same_screen = True;
    send(e);
  }
  // Sends what a window manager sends when the user clicks the close button; the window is only
  // asked to close, not destroyed.
  void delete_window() {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.message_type = XInternAtom(user, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(user, "WM_DELETE_WINDOW", False));
    send(e);
  }

  Display* user = nullptr;
  QVX_PLATFORM_DRIVER* drv = nullptr;
  QVX_WINDOW win{};
  InputRecord rec;
  std::string options_after;
  LogCapture log;
};

// --- the entry ---

// the entry type of the module interface, which every entry takes
typedef var_t (*plat_entry_t)(void*, int, uint64_t);

int32_t call(plat_entry_t entry, QVX_PLATFORM_DRIVER* drv, int op) {
  // The entry answers with a variant, so the test first makes sure that it holds a number.
  var_t v = entry(drv, op, 0);
  int32_t i = 0;
  EXPECT_TRUE(var_to_i32p(&v, &i));
  return i;
}

TEST_F(Kelpa, EntryChecksTheRecordInOrder) {
  // RTLD_NOLOAD finds a module only if it is loaded already, so this is the very copy that the
  // shared driver came from.
  void* module = dlopen(QVX_PLAT_KELPA, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr);
  auto entry = reinterpret_cast<plat_entry_t>(dlsym(module, "qvx_plat_entry"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(drv->head.entry), reinterpret_cast<void*>(entry));
  // Gives back just the reference taken above; the open driver keeps the module loaded, so the
  // entry can still be called below.
  dlclose(module);

  // A separate record, which hides the fixture's input record of the same name, so the refused
  // calls do not touch the shared driver.
  QVX_PLATFORM_DRIVER rec;
  struct Case {
    const char* what;
    uint32_t id, version;
    int op;
    int32_t answer;
    const char* message;  // the 'X' line, or null for none
  };
  // In the messages a version is split into its two top bytes and its low 16 bits: 0x02030004
  // reads as 0.2.3 build 4, and the driver's 0x01010000 as 0.1.1 build 0.
  const Case cases[] = {
      {"wrong id", qvx_fourcc("UIDR"), 0x01010000, 0, -303, "Invalid interface id UIDR"},
      {"wrong version", qvx_fourcc("PLDR"), 0x02030004, 0, -305,
       "Version mismatch: The required interface version is 0.2.3 build 4, but the driver version is 0.1.1 "
       "build 0."},
      {"closing", qvx_fourcc("PLDR"), 0x01010000, 1, -304, nullptr},
      {"twice", qvx_fourcc("PLDR"), 0x01010000, 0, -304, "Cannot init platform driver twice!"},
  };
  log.clear();
  EXPECT_EQ(call(entry, nullptr, 0), -303);
  EXPECT_TRUE(log.contains('X', "drv cannot be NULL")) << log.dump();
  for (const Case& c : cases) {
    log.clear();
    // Init goes first, so that the id and version of the case are what the entry finds.
    QVX_PLATFORM_DRIVER_Init(&rec, 0);
    rec.head.id = c.id;
    rec.head.version = c.version;
    EXPECT_EQ(call(entry, &rec, c.op), c.answer) << c.what;
    if (c.message)
      EXPECT_TRUE(log.contains('X', c.message)) << c.what << "\n" << log.dump();
    else
      EXPECT_EQ(log.size(), 0u) << c.what << "\n" << log.dump();
    // A refused record gets no functions, so a caller can tell from the empty slot that it must
    // not be used.
    EXPECT_EQ(rec.open_window, nullptr) << c.what;
  }
  // a second open through the interface library answers the refusal as a number
  QVX_PLATFORM_DRIVER_Init(&rec, 0);
  EXPECT_EQ(QVX_PLATFORM_DRIVER_Open(&rec, QVX_PLAT_KELPA, "qvx_plat_entry", 0), -304);
  // closing is not supported and leaves the driver open
  EXPECT_EQ(QVX_PLATFORM_DRIVER_Close(drv, 0), -304);
  EXPECT_NE(drv->process_events, nullptr);
}

TEST_F(Kelpa, IdentityAndSlotsAreFilled) {
  EXPECT_STREQ(drv->head.name, "Kelpa Platform Driver");
  EXPECT_STREQ(drv->head.description, "Platform driver for OpenGL ES + Windows system");
  EXPECT_EQ(drv->head.module_version, 0x011D0009u);
  EXPECT_NE(drv->head.handle, nullptr);
  EXPECT_NE(drv->close_window, nullptr);
  EXPECT_NE(drv->command, nullptr);
  EXPECT_EQ(drv->spare, nullptr);
}

// --- windows ---

struct WindowCase {
  const char* name;
  float area_w, area_h;  // set before opening
  const char* options;   // JSON, or null for no options
  int x, y;              // expected native geometry
  unsigned w, h;
  // Keys left out of the input come back as null, in the order area, desc, size, and inside an
  // object too: an area with only x gains y, width and height.
  const char* options_after;  // the options as JSON afterwards, or null not to check
};

TEST_F(Kelpa, WindowsTakeTheirGeometryFromRecordAndOptions) {
  // An empty area opens at 640 by 480 without options, but at 1280 by 720 when options give no
  // extent. The extent in area wins over size, so 300 by 200 beats 800 by 600. Size fills what
  // area lacks: 320 is taken as the width, and the missing height falls back to 720.
  const WindowCase cases[] = {
      {"defaults", 1280, 720, nullptr, 0, 0, 1280, 720, nullptr},
      {"empty area", 0, 0, nullptr, 0, 0, 640, 480, nullptr},
      {"size array", 0, 0, R"({"size": [800, 600]})", 0, 0, 800, 600,
       R"({"size":[800,600],"area":null,"desc":null})"},
      {"area and size arrays", 0, 0, R"({"area": [10, 20, 300, 200], "size": [800, 600]})", 10, 20, 300, 200,
       nullptr},
      {"area object without size", 0, 0, R"({"area": {"x": 5, "y": 6, "width": 0, "height": 0}})", 5, 6, 1280,
       720, R"({"area":{"x":5,"y":6,"width":0,"height":0},"desc":null,"size":null})"},
      {"objects with missing keys", 0, 0, R"({"area": {"x": 7}, "size": {"width": 320}})", 7, 0, 320, 720,
       R"({"area":{"x":7,"y":null,"width":null,"height":null},"size":{"width":320,"height":null},"desc":null})"},
      {"area of another type", 0, 0, R"({"area": "big"})", 0, 0, 1280, 720, nullptr},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    QVX_WINDOW_Init(&win, qvx_fourcc("TWIN"), 0, nullptr);
    win.on_created = on_created;
    win.area.width = c.area_w;
    win.area.height = c.area_h;
    rec.created = 0;
    ASSERT_EQ(open(c.options), 1) << log.dump();
    EXPECT_EQ(rec.created, 1);
    ASSERT_NE(win.native, nullptr);
    const Geometry g = geometry(native());
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.x, c.x);
    EXPECT_EQ(g.y, c.y);
    EXPECT_EQ(g.w, c.w);
    EXPECT_EQ(g.h, c.h);
    // The record takes over the extent really used, fallbacks included.
    EXPECT_EQ(win.area.width, float(c.w));
    EXPECT_EQ(win.area.height, float(c.h));
    EXPECT_STREQ(win.display, ":test");
    EXPECT_EQ(title(native()), "No desc");
    if (c.options_after) {
      EXPECT_EQ(options_after, c.options_after);
    }
    XClassHint hint{};
    ASSERT_TRUE(XGetClassHint(user, native(), &hint));
    EXPECT_STREQ(hint.res_class, "QVAppVirtualDisplay");
    XFree(hint.res_name);
    XFree(hint.res_class);
    drv->close_window(&win);
    // The quit has to be pumped before the next case opens its window, or its log line would fall
    // into that case.
    EXPECT_TRUE(pump_until([&] { return log.contains(' ', "WM_QUIT"); }));
    log.clear();
    QVX_WINDOW_Free(&win);
  }
  // The last record is closed and freed already; null keeps TearDown from closing it again.
  win.native = nullptr;
  EXPECT_FALSE(log.contains_text('X', "")) << log.dump();
}

TEST_F(Kelpa, OptionsLogTheirJsonAndSetTheTitle) {
  ASSERT_EQ(open(R"({"desc": "Kamera vorne – Übersicht"})"), 1);
  EXPECT_TRUE(log.contains(' ', "Opening Window"));
  EXPECT_TRUE(log.contains_text(' ', "opt = {")) << log.dump();
  EXPECT_STREQ(win.desc, "Kamera vorne – Übersicht");
  EXPECT_EQ(title(native()), "Kamera vorne – Übersicht");
}

TEST_F(Kelpa, LongTitlesAreCutAtTheTitleBuffer) {
  const std::string long_desc(300, 'x');
  const std::string json = R"({"desc": ")" + long_desc + R"("})";
  ASSERT_EQ(open(json.c_str()), 1);
  // 255 of the 300 characters reach the native title, and the open still succeeds.
  EXPECT_EQ(title(native()), std::string(255, 'x'));
}

TEST_F(Kelpa, AreasWithoutPixelsAreRefused) {
  struct Case {
    const char* options;
    const char* message;  // null: refused by the window system without a message of the driver
  };
  // A width of exactly 0 would take the fallback size, but these values are not 0 and must fail.
  // The driver's own check catches 1e-30, while 0.5 passes it and is refused by the window system.
  const Case cases[] = {
      {R"({"area": [1, 2, 1e-30, 1e-30]})", "Invalid .area information [1,2,0,0]"},
      {R"({"area": [0, 0, 0.5, 0.5]})", nullptr},
      {R"({"area": [0, 0, -100, -100]})", nullptr},
      {R"({"area": [0, 0, 1e30, 100]})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    log.clear();
    QVX_WINDOW_Init(&win, qvx_fourcc("TWIN"), 0, nullptr);
    EXPECT_EQ(open(c.options), 0);
    // A failed open leaves no handle behind, so the record can be freed without closing.
    EXPECT_EQ(win.native, nullptr);
    if (c.message) {
      EXPECT_TRUE(log.contains('X', c.message)) << log.dump();
    }
    QVX_WINDOW_Free(&win);
  }
  // A null record is answered with 0 as well.
  EXPECT_EQ(drv->open_window(nullptr, nullptr, nullptr), 0);
}

TEST_F(Kelpa, SetTitleCommand) {
  ASSERT_EQ(open(nullptr), 1);
  // The driver takes over the argument, so the test does not free it. The command name is matched
  // without regard to case, as the second call shows.
  EXPECT_EQ(drv->command(&win, "SetTitle", var_str_("Neuer Titel: Rückfahrkamera", 1)), VAR_NULL);
  EXPECT_TRUE(pump_until([&] { return title(native()) == "Neuer Titel: Rückfahrkamera"; }));
  EXPECT_EQ(drv->command(&win, "SETTITLE", var_str_("Zweiter", 1)), VAR_NULL);
  EXPECT_TRUE(pump_until([&] { return title(native()) == "Zweiter"; }));
  // other names and arguments without text only release the argument
  EXPECT_EQ(drv->command(&win, "SetIcon", var_str_("ignored and released", 1)), VAR_NULL);
  EXPECT_EQ(drv->command(&win, "SetTitle", var_i32_(5)), VAR_NULL);
  EXPECT_EQ(drv->command(nullptr, "SetTitle", var_str_("no window, released", 1)), VAR_NULL);
  // Gives an unwanted title change time to arrive before the title is checked.
  pump_for(20);
  EXPECT_EQ(title(native()), "Zweiter");
}

// --- input ---

TEST_F(Kelpa, InputBecomesEventsOfTheWindow) {
  win.on_input = on_input;
  win.raw_hook = raw_hook;
  ASSERT_EQ(open(R"({"area": [0, 0, 320, 240]})"), 1);
  // Lets the events caused by opening pass, so that the records cleared next hold only the input
  // sent below.
  pump_for(20);
  rec.events.clear();
  rec.raw.clear();

  key(XK_a, true);
  key(XK_a, false);
  key(XK_F5, true);
  // Alt turns the raw message into a system key press, while the event of the window keeps the
  // code of a plain one.
  key(XK_Escape, true, Mod1Mask);
  button(1, true, 10, 20);
  button(1, false, 11, 21, Button1Mask);
  button(3, true, 12, 22, ShiftMask);
  motion(30, 40, Button1Mask | ControlMask);
  button(4, true, 5, 6, 0, 100, 200);
  button(5, true, 5, 6, Button3Mask, 101, 201);

  struct Expect {
    // The key code for keys. Pointer events hold buttons and modifiers in the low 16 bits and the
    // wheel travel in the high 16.
    uint32_t key;
    int16_t x, y;
    uint16_t code;
  };
  // Pointer events tell what is down after the event: the left press counts its own button
  // although the X state lacks it, and the release gives 0 although the state still has it. The
  // wheel travels 120 up or -120 down, which is 0xFF88 in 16 bits, and is placed at the root
  // position 100, 200 rather than at 5, 6.
  const Expect expect[] = {
      {0x41, 0, 0, 0x2101},
      {0x41, 0, 0, 0x2103},
      {0x74, 0, 0, 0x2101},
      {0x1B, 0, 0, 0x2101},
      {plat_wm::kMkLButton, 10, 20, 0x2D01},
      {0, 11, 21, 0x2D01},
      {plat_wm::kMkRButton | plat_wm::kMkShift, 12, 22, 0x2D01},
      {plat_wm::kMkLButton | plat_wm::kMkControl, 30, 40, 0x2D01},
      {120u << 16, 100, 200, 0x2D01},
      {0xFF88u << 16 | plat_wm::kMkRButton, 101, 201, 0x2D01},
  };
  const size_t n = sizeof expect / sizeof expect[0];
  ASSERT_TRUE(pump_until([&] { return rec.events.size() >= n; })) << rec.events.size();
  // Pumps on after the last expected event, so that a surplus one is caught by the exact count
  // below.
  pump_for(20);
  ASSERT_EQ(rec.events.size(), n);
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rec.events[i].key, expect[i].key);
    EXPECT_EQ(rec.events[i].x, expect[i].x);
    EXPECT_EQ(rec.events[i].y, expect[i].y);
    EXPECT_EQ(rec.events[i].code, expect[i].code);
    EXPECT_EQ(rec.events[i].reserved0, 0u);
    EXPECT_EQ(rec.events[i].reserved1, 0u);
    EXPECT_EQ(rec.counts[i], 1);
  }

  // the raw hook saw the desktop's messages, the typed character included
  std::vector<uint32_t> messages;
  for (const plat_x11_msg& m : rec.raw) {
    EXPECT_EQ(m.window, uintptr_t(native()));
    messages.push_back(m.message);
  }
  // Twelve raw messages stand against ten events, because typed characters show up only here: 'a'
  // gives one between its down and up, Escape gives one even with Alt, and F5 gives none.
  const std::vector<uint32_t> expect_messages = {
      plat_wm::kKeyDown,     plat_wm::kChar,      plat_wm::kKeyUp,       plat_wm::kKeyDown,
      plat_wm::kSysKeyDown,  plat_wm::kChar,      plat_wm::kLButtonDown, plat_wm::kLButtonUp,
      plat_wm::kRButtonDown, plat_wm::kMouseMove, plat_wm::kMouseWheel,  plat_wm::kMouseWheel};
  EXPECT_EQ(messages, expect_messages);
  ASSERT_EQ(rec.raw.size(), expect_messages.size());
  EXPECT_EQ(rec.raw[1].wparam, uint64_t('a'));
  EXPECT_EQ(rec.raw[5].wparam, 27u);
  EXPECT_EQ(rec.raw[6].lparam, plat_wm::MakeParam(10, 20));
}

TEST_F(Kelpa, WithoutOnInputEventsGoToTheApplicationAsMessages) {
  ASSERT_EQ(open(R"({"area": [0, 0, 320, 240]})"), 1);
  pump_for(20);
  // Set after the window is open: the driver looks at the slot when it delivers an event, so a
  // change takes effect at once.
  g_app[1] = reinterpret_cast<void*>(&app_receive);
  key(XK_Return, true);
  button(2, true, 7, 8);
  ASSERT_TRUE(pump_until([&] { return g_app_messages.size() >= 2; }));
  QVX_INPUT_MSG m0, m1;
  // Each event travels in a message of its own. Its bytes are copied into a struct before the
  // fields are read.
  ASSERT_EQ(g_app_messages[0].size(), 28u);
  ASSERT_EQ(g_app_messages[1].size(), 28u);
  std::memcpy(&m0, g_app_messages[0].data(), 28);
  std::memcpy(&m1, g_app_messages[1].data(), 28);
  EXPECT_EQ(m0.header.source, qvx_fourcc("TWIN"));
  EXPECT_EQ(m0.header.type, qvx_fourcc("HMI "));
  EXPECT_EQ(m0.count, 1);
  EXPECT_EQ(m0.event.key, 0x0Du);
  EXPECT_EQ(m0.event.code, QVX_INPUT_KEY_DOWN);
  EXPECT_EQ(m1.event.key, plat_wm::kMkMButton);
  EXPECT_EQ(m1.event.x, 7);
  EXPECT_EQ(m1.event.y, 8);
  EXPECT_EQ(m1.event.code, QVX_INPUT_POINTER);

  // without an application message function the events are dropped
  g_app[1] = nullptr;
  key(XK_b, true);
  // A dropped event leaves nothing to wait for, so the test pumps for a fixed time.
  pump_for(50);
  EXPECT_EQ(g_app_messages.size(), 2u);
}

TEST_F(Kelpa, MovesAndSizesKeepTheAreaCurrent) {
  ASSERT_EQ(open(R"({"area": [0, 0, 320, 240]})"), 1);
  pump_for(20);
  // a window manager's synthetic notice is in root coordinates
  XEvent e{};
  e.xconfigure.type = ConfigureNotify;
  e.xconfigure.event = e.xconfigure.window = native();
  e.xconfigure.x = 100, e.xconfigure.y = 50, e.xconfigure.width = 640, e.xconfigure.height = 480;
  // With this mask the event goes to the clients that have selected structure events on the
  // window.
  send(e, StructureNotifyMask);
  // Waits for a position and an extent together, since the two need not change in the same step.
  ASSERT_TRUE(pump_until([&] { return win.area.x == 100 && win.area.height == 480; }));
  // The test has not resized the window itself, so these numbers can only come from the event.
  EXPECT_EQ(win.area.y, 50.0f);
  EXPECT_EQ(win.area.width, 640.0f);
  // a real move by someone else
  XMoveResizeWindow(user, native(), 30, 40, 500, 400);
  ASSERT_TRUE(pump_until([&] { return win.area.x == 30 && win.area.width == 500; }));
  EXPECT_EQ(win.area.y, 40.0f);
  EXPECT_EQ(win.area.height, 400.0f);
}

TEST_F(Kelpa, ClosingByTheUserSetsTheFlagThenQuits) {
  win.on_close = on_close;
  ASSERT_EQ(open(nullptr), 1);
  // Keeps the id, to ask the server for the window once it is gone.
  const Window w = native();
  delete_window();
  ASSERT_TRUE(pump_until([&] { return log.contains(' ', "WM_QUIT"); })) << log.dump();
  EXPECT_EQ(win.flags & QVX_WINDOW_CLOSE_REQUESTED, QVX_WINDOW_CLOSE_REQUESTED);
  EXPECT_EQ(rec.closes, 1);
  XSync(user, False);
  EXPECT_FALSE(geometry(w).ok);  // the native window is gone
  // closing again reaches no window and changes nothing
  EXPECT_EQ(drv->close_window(&win), 1);
  EXPECT_EQ(rec.closes, 1);
  EXPECT_EQ(drv->close_window(nullptr), 1);
  // Tells TearDown that there is nothing left to close.
  win.native = nullptr;
}

TEST_F(Kelpa, CloseWindowSlot) {
  win.on_close = on_close;
  ASSERT_EQ(open(nullptr), 1);
  // The flag and the callback are done when the call returns; only the quit waits for the pump.
  EXPECT_EQ(drv->close_window(&win), 1);
  EXPECT_EQ(win.flags & QVX_WINDOW_CLOSE_REQUESTED, QVX_WINDOW_CLOSE_REQUESTED);
  EXPECT_EQ(rec.closes, 1);
  EXPECT_FALSE(log.contains(' ', "WM_QUIT"));  // posted, seen by the next pump
  ASSERT_TRUE(pump_until([&] { return log.contains(' ', "WM_QUIT"); }));
  win.native = nullptr;
}

// --- rendering and clipboard ---

TEST_F(Kelpa, RenderContextInADriverWindow) {
  gl_pin_driver();
  ASSERT_EQ(open(R"({"area": [0, 0, 96, 64]})"), 1);
  QVX_RENDER_CONTEXT rc;
  QVX_RENDER_CONTEXT_Init(&rc, (EGLNativeWindowType) reinterpret_cast<uintptr_t>(win.native));
  ASSERT_EQ(RC_Init(&rc, rc.native_window, nullptr), 1) << log.dump();
  glViewport(0, 0, 96, 64);
  glClearColor(0.0f, 0.5f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  // The pixel reads as alpha, blue, green, red from the top byte down: green 0.5 becomes 0x80 and
  // blue 1.0 becomes 0xFF. It is read before the swap, which need not keep the drawn content.
  EXPECT_EQ(gl_read_pixel(48, 32), 0xFFFF8000u);
  gl_dump_png(qvx_test::test_path("kelpa_window.png"), 96, 64, 2);
  EXPECT_EQ(eglSwapBuffers(rc.display, rc.surface), EGL_TRUE);
  // Drawing again after the swap shows that the context is still usable; red now fills the lowest
  // byte.
  glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  EXPECT_EQ(gl_read_pixel(1, 1), 0xFF0000FFu);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  // The context goes before the window it draws into, which TearDown closes.
  RC_Free(&rc);
}

// Returns all that the command writes to its standard output, or an empty text if it could not be
// started. The exit status is dropped.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

TEST_F(Kelpa, ClipboardIsServedWhileTheDriverPumps) {
  if (system("command -v xclip > /dev/null") != 0) GTEST_SKIP() << "xclip is not installed";
  const std::string text = "Grüße vom Kalibrierwerkzeug";
  // An X server does not store the text: the owner of the selection has to answer each request
  // while others read it.
  ASSERT_EQ(copy_text_to_clipboard(text.c_str()), 0);
  struct Case {
    const char* args;
    std::string expect;
  };
  const Case cases[] = {
      {"-selection clipboard", text},
      {"-selection primary", text},
      {"-selection clipboard -t STRING", text},
      {"-selection clipboard -t TARGETS", "TARGETS\nUTF8_STRING\nSTRING\nTEXT\n"},
  };
  for (const Case& c : cases) {
    std::atomic<bool> finished{false};
    std::string out;
    // The reader needs its own thread, because xclip waits for an answer that comes only while
    // this thread pumps.
    std::thread reader([&] {
      out = run(std::string("timeout 5 xclip -o ") + c.args + " 2>/dev/null");
      finished = true;
    });
    // The pump gives up after two seconds and timeout ends xclip after five, so the join returns
    // even if no answer came, and the comparison then fails.
    pump_until([&] { return finished.load(); });
    // The reader writes out without a lock, so it may be read only after the join.
    reader.join();
    EXPECT_EQ(out, c.expect) << c.args;
  }
}

}  // namespace
