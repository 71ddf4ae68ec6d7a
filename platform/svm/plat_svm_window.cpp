/*
 * Maps X11 windows onto window classes, procedures and messages. Creating a window looks up its
 * class, opens the shared connection if needed and stores the procedure with the window. Each pump
 * call then takes X events until one translates into a message, and hands that to the procedure.
 * One mutex guards the tables and the connection, while the quit state is kept per thread and
 * needs no lock.
 */
#include "plat_svm_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "plat_winmsg.h"

namespace {

struct WindowClass {
  std::string name;
  plat_wndproc_t proc;
};

// The procedure is copied from the class at creation. Width and height hold the last size known,
// against which a ConfigureNotify is compared.
struct NativeWindow {
  Display* display;
  Window window;
  plat_wndproc_t proc;
  void* user;
  int width, height;
};

// Windows live on the thread that pumps them; the tables are guarded for the host threads
// that look up user data.
std::mutex g_mutex;
std::vector<WindowClass> g_classes;
std::vector<NativeWindow> g_windows;
Display* g_display = nullptr;  // one connection for every window of the process
Atom g_wm_delete = None;
Atom g_wm_protocols = None;

thread_local bool t_quit_posted = false;
thread_local int t_quit_code = 0;
thread_local bool t_quit_taken = false;

// Requests on a window that the user closed meanwhile (the render surface's last swap, say) are
// answered with errors; they must not end the process as Xlib's default handler would.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Callers hold g_mutex. A failed open is not remembered, so the next window creation tries again.
Display* shared_display() {
  if (!g_display) {
    XSetErrorHandler(ignore_x_error);
    g_display = XOpenDisplay(nullptr);
    if (g_display) {
      g_wm_delete = XInternAtom(g_display, "WM_DELETE_WINDOW", False);
      g_wm_protocols = XInternAtom(g_display, "WM_PROTOCOLS", False);
    }
  }
  return g_display;
}

// Callers hold g_mutex and drop the pointer before releasing it, because adding or erasing a
// window can move the vector's elements.
NativeWindow* find_window_locked(uintptr_t handle) {
  for (NativeWindow& w : g_windows)
    if ((uintptr_t)w.window == handle) return &w;
  return nullptr;
}

// Relies on the keysyms of letters, digits and function keys being consecutive: XK_q and XK_Q both
// give 'Q', and XK_F5 gives kF1 + 4. The answer 0 means no equivalent, and the caller then drops
// the event.
int virtual_key_of(KeySym sym) {
  if (sym >= XK_a && sym <= XK_z) return (int)(sym - XK_a) + 'A';
  if (sym >= XK_A && sym <= XK_Z) return (int)(sym - XK_A) + 'A';
  if (sym >= XK_0 && sym <= XK_9) return (int)(sym - XK_0) + '0';
  if (sym >= XK_F1 && sym <= XK_F24) return plat_vk::kF1 + (int)(sym - XK_F1);
  switch (sym) {
    case XK_Tab:
    case XK_ISO_Left_Tab:
      return plat_vk::kTab;
    case XK_Return:
      return plat_vk::kReturn;
    case XK_BackSpace:
      return plat_vk::kBack;
    case XK_Escape:
      return plat_vk::kEscape;
    case XK_space:
      return plat_vk::kSpace;
    case XK_Left:
      return plat_vk::kLeft;
    case XK_Up:
      return plat_vk::kUp;
    case XK_Right:
      return plat_vk::kRight;
    case XK_Down:
      return plat_vk::kDown;
    case XK_Prior:
      return plat_vk::kPrior;
    case XK_Next:
      return plat_vk::kNext;
    case XK_Home:
      return plat_vk::kHome;
    case XK_End:
      return plat_vk::kEnd;
    case XK_Insert:
      return plat_vk::kInsert;
    case XK_Delete:
      return plat_vk::kDelete;
    case XK_Shift_L:
    case XK_Shift_R:
      return plat_vk::kShift;
    case XK_Control_L:
    case XK_Control_R:
      return plat_vk::kControl;
    case XK_Alt_L:
    case XK_Alt_R:
      return plat_vk::kMenu;
    default:
      return 0;
  }
}

// X numbers the middle button 2 and the right button 3, hence the crossed order.
uintptr_t button_state(unsigned state) {
  uintptr_t w = 0;
  if (state & Button1Mask) w |= plat_wm::kMkLButton;
  if (state & Button3Mask) w |= plat_wm::kMkRButton;
  if (state & Button2Mask) w |= plat_wm::kMkMButton;
  if (state & ShiftMask) w |= plat_wm::kMkShift;
  if (state & ControlMask) w |= plat_wm::kMkControl;
  return w;
}

struct Message {
  uint32_t message = 0;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
};

// The desktop message of one X event; false for events that carry none.
bool translate_event(const XEvent& ev, NativeWindow* w, Message* m) {
  switch (ev.type) {
    case ConfigureNotify:
      // Moving a window raises this event as well, so only a changed size becomes a message.
      // Storing the new size keeps a repeat from being reported again.
      if (ev.xconfigure.width == w->width && ev.xconfigure.height == w->height) return false;
      w->width = ev.xconfigure.width;
      w->height = ev.xconfigure.height;
      *m = {plat_wm::kSize, 0, plat_wm::MakeParam(w->width, w->height)};
      return true;
    case ClientMessage:
      // The message only passes the request on. The window stays until its procedure destroys it,
      // as plat_window_default_proc does nothing.
      if ((Atom)ev.xclient.data.l[0] != g_wm_delete) return false;
      *m = {plat_wm::kClose, 0, 0};
      return true;
    case KeyPress:
    case KeyRelease: {
      // Index 0 takes the unshifted symbol, so on a US layout Shift+1 gives '1' and not '!'.
      KeySym sym = XLookupKeysym(const_cast<XKeyEvent*>(&ev.xkey), 0);
      int vk = virtual_key_of(sym);
      if (!vk) return false;
      // X reports the modifiers as they were just before the event. Where Mod1 is Alt, pressing
      // Alt alone is therefore a plain key down, and releasing it a system key up.
      bool alt = (ev.xkey.state & Mod1Mask) != 0;
      uint32_t msg = ev.type == KeyPress ? (alt ? plat_wm::kSysKeyDown : plat_wm::kKeyDown)
                                         : (alt ? plat_wm::kSysKeyUp : plat_wm::kKeyUp);
      *m = {msg, (uintptr_t)vk, ev.type == KeyPress ? 1 : (intptr_t)0xC0000001u};
      return true;
    }
    case MotionNotify:
      *m = {plat_wm::kMouseMove, button_state(ev.xmotion.state),
            plat_wm::MakeParam(ev.xmotion.x, ev.xmotion.y)};
      return true;
    case ButtonPress:
    case ButtonRelease: {
      bool down = ev.type == ButtonPress;
      intptr_t pos = plat_wm::MakeParam(ev.xbutton.x, ev.xbutton.y);
      switch (ev.xbutton.button) {
        case Button1:
          *m = {down ? plat_wm::kLButtonDown : plat_wm::kLButtonUp, 0, pos};
          return true;
        case Button2:
          *m = {down ? plat_wm::kMButtonDown : plat_wm::kMButtonUp, 0, pos};
          return true;
        case Button3:
          *m = {down ? plat_wm::kRButtonDown : plat_wm::kRButtonUp, 0, pos};
          return true;
        case Button4:
        case Button5: {
          // X sends a press and a release for one wheel notch; counting both would scroll twice.
          if (!down) return false;
          // Button 4 is the wheel turned up. The later cast through uint32_t keeps a negative
          // delta from spreading its sign into the upper half of a 64-bit wparam.
          int delta = ev.xbutton.button == Button4 ? plat_wm::kWheelDelta : -plat_wm::kWheelDelta;
          *m = {plat_wm::kMouseWheel, (uintptr_t)(uint32_t)plat_wm::MakeParam(0, delta), pos};
          return true;
        }
        default:
          return false;
      }
    }
    default:
      return false;
  }
}

}  // namespace

// A second registration leaves the first procedure in force. A null procedure is accepted, and the
// pump then takes messages of such windows without dispatching them.
bool plat_window_class_register(const char* class_name, plat_wndproc_t proc) {
  if (!class_name || !*class_name) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const WindowClass& c : g_classes)
    if (c.name == class_name) return false;
  g_classes.push_back({class_name, proc});
  return true;
}

uintptr_t plat_window_create(const char* class_name, const char* title, int width, int height, void* user) {
  if (!class_name || width <= 0 || height <= 0) return 0;
  // Held until the window is in the table. The pump drops events of windows it does not know, so
  // without the lock it could lose the first ones of this window.
  std::lock_guard<std::mutex> lock(g_mutex);
  plat_wndproc_t proc = nullptr;
  bool known = false;
  for (const WindowClass& c : g_classes)
    if (c.name == class_name) proc = c.proc, known = true;
  if (!known) return 0;
  Display* dpy = shared_display();
  if (!dpy) return 0;
  int screen = DefaultScreen(dpy);
  Window win = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, (unsigned)width, (unsigned)height, 0,
                                   BlackPixel(dpy, screen), BlackPixel(dpy, screen));
  if (!win) return 0;
  XSelectInput(dpy, win,
               StructureNotifyMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                   PointerMotionMask);
  // XClassHint wants writable strings, which the const class name cannot give.
  std::string cls = class_name;
  XClassHint hint;
  hint.res_name = cls.data();
  hint.res_class = cls.data();
  XSetClassHint(dpy, win, &hint);
  // XStoreName sets the older WM_NAME; _NET_WM_NAME carries the same bytes marked as UTF-8, for
  // window managers that read it.
  if (title) {
    XStoreName(dpy, win, title);
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    Atom net_name = XInternAtom(dpy, "_NET_WM_NAME", False);
    XChangeProperty(dpy, win, net_name, utf8, 8, PropModeReplace, (const unsigned char*)title,
                    (int)strlen(title));
  }
  // Asks the window manager to send a message on close. Without it, closing the window would
  // typically cut the whole connection.
  XSetWMProtocols(dpy, win, &g_wm_delete, 1);
  XMapWindow(dpy, win);
  // Waits until the server has handled the requests, so the window exists there before its handle
  // is given out.
  XSync(dpy, False);
  g_windows.push_back({dpy, win, proc, user, width, height});
  return (uintptr_t)win;
}

// Events still queued for the window find no table entry afterwards, and the pump skips them.
void plat_window_destroy(uintptr_t window) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (size_t i = 0; i < g_windows.size(); ++i)
    if ((uintptr_t)g_windows[i].window == window) {
      XDestroyWindow(g_windows[i].display, g_windows[i].window);
      XSync(g_windows[i].display, False);
      g_windows.erase(g_windows.begin() + (ptrdiff_t)i);
      return;
    }
}

void* plat_window_user(uintptr_t window) {
  std::lock_guard<std::mutex> lock(g_mutex);
  NativeWindow* w = find_window_locked(window);
  return w ? w->user : nullptr;
}

void* plat_window_native_display(uintptr_t window) {
  std::lock_guard<std::mutex> lock(g_mutex);
  NativeWindow* w = find_window_locked(window);
  return w ? w->display : nullptr;
}

intptr_t plat_window_default_proc(uintptr_t, uint32_t, uintptr_t, intptr_t) { return 0; }

bool plat_window_pump_one() {
  // A posted quit goes ahead of waiting X events and needs neither a window nor a connection. It
  // moves from posted to taken here, and plat_window_take_quit then reports it once.
  if (t_quit_posted) {
    t_quit_posted = false;
    t_quit_taken = true;
    return true;
  }
  plat_wndproc_t proc = nullptr;
  uintptr_t handle = 0;
  Message m;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_display || g_windows.empty()) return false;
    // Goes on past events that carry no message, so that false means the queue is drained and a
    // caller looping until false leaves nothing behind.
    while (XPending(g_display) > 0) {
      XEvent ev;
      XNextEvent(g_display, &ev);
      NativeWindow* w = find_window_locked((uintptr_t)ev.xany.window);
      if (!w || !translate_event(ev, w, &m)) continue;
      proc = w->proc;
      handle = (uintptr_t)w->window;
      break;
    }
  }
  // The handle marks a find, not the procedure, which may be null for a known window.
  if (!handle) return false;
  // The procedure runs unlocked: it may destroy its window or create others.
  if (proc) proc(handle, m.message, m.wparam, m.lparam);
  return true;
}

// Posting again before the pump runs leaves a single quit, with the latest code.
void plat_window_post_quit(int exit_code) {
  t_quit_posted = true;
  t_quit_code = exit_code;
}

bool plat_window_take_quit(int* exit_code) {
  if (!t_quit_taken) return false;
  t_quit_taken = false;
  if (exit_code) *exit_code = t_quit_code;
  return true;
}
