/*
 * Runs a Windows-style message pump on top of Xlib. plat_x11_peek_message takes from one FIFO
 * queue and, only when that is empty, reads a single X event, which is offered first to the
 * clipboard code and then to translate_event. The translators turn an event into zero or more
 * queued messages, and plat_x11_dispatch_message hands a message to the procedure its window was
 * created with. All of this shares the one State object, whose connection opens on first use. A
 * class must be registered before a window of it is created, and the pump has to keep running for
 * window events and clipboard requests to be answered.
 */
#include "plat_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "plat_winmsg.h"

namespace {

// Record of one window made by this layer. The procedure is copied from the class at creation, and
// the rectangle is what translate_configure compares against to tell a real move or resize from no
// change.
struct WindowState {
  plat_x11_wndproc proc;
  int x, y, width, height;  // last known client rectangle (root coordinates)
  // Contexts of the properties set on the window, remembered so that forget_window can delete each
  // entry from Xlib's context table.
  std::vector<XContext> props;
};

struct Atoms {
  Atom wm_protocols, wm_delete, net_wm_name, utf8_string, clipboard, targets, text;
};

struct State {
  Display* display = nullptr;
  // Set before the first attempt to open the display, so a failed open is not repeated and later
  // calls return null at once.
  bool tried = false;
  Atoms atoms{};
  Cursor arrow = 0;
  std::map<std::string, plat_x11_wndproc> classes;
  // A std::map keeps its nodes in place, so a pointer from find_window stays valid while other
  // windows come and go, until its own entry is erased.
  std::map<Window, WindowState> windows;
  std::deque<plat_x11_msg> queued;
  // clipboard
  Window clip_owner = 0;
  // Held while at least one of the two selections is owned, and emptied once both are lost.
  std::string clip_text;
  bool owns_clipboard = false, owns_primary = false;
};

State& state() {
  static State s;
  return s;
}

// X errors (a window destroyed by another client, a refused property) must not end the program,
// which is what Xlib's default handler does.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Opens the display once and fills in the atoms and the cursor. Code that uses those must run
// after a successful call, because until then they are 0.
Display* connection() {
  State& s = state();
  if (s.display || s.tried) return s.display;
  s.tried = true;
  s.display = XOpenDisplay(nullptr);
  if (!s.display) return nullptr;
  // Xlib has one error handler per process, so errors on any other connection of the program end
  // up here too.
  XSetErrorHandler(ignore_x_error);
  Display* d = s.display;
  s.atoms.wm_protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  s.atoms.wm_delete = XInternAtom(d, "WM_DELETE_WINDOW", False);
  s.atoms.net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
  s.atoms.utf8_string = XInternAtom(d, "UTF8_STRING", False);
  s.atoms.clipboard = XInternAtom(d, "CLIPBOARD", False);
  s.atoms.targets = XInternAtom(d, "TARGETS", False);
  s.atoms.text = XInternAtom(d, "TEXT", False);
  s.arrow = XCreateFontCursor(d, XC_left_ptr);
  return d;
}

// Window rectangles travel as 16-bit values: anything else would be cut or refused by the server
// only after the window id was handed out.
bool fits_protocol(int x, int y, int width, int height) {
  // X refuses a zero width or height, hence the lower bounds. For example x = -32768 passes, while
  // x = 40000 or width = 0 fails.
  return x >= INT16_MIN && x <= INT16_MAX && y >= INT16_MIN && y <= INT16_MAX && width > 0 &&
         width <= INT16_MAX && height > 0 && height <= INT16_MAX;
}

WindowState* find_window(uintptr_t window) {
  auto it = state().windows.find(Window(window));
  return it == state().windows.end() ? nullptr : &it->second;
}

// Appends at the tail without checking the window: a message whose window is gone by dispatch time
// finds no record and answers 0.
void queue(uintptr_t window, uint32_t message, uint64_t wparam, int64_t lparam) {
  state().queued.push_back(plat_x11_msg{window, message, wparam, lparam});
}

// --- keys ---

struct KeyMap {
  KeySym sym;
  int vk;
};

// Symbols that share a key share a code: semicolon and colon both give kOem1, and left and right
// Shift both give kShift. Listing both lets the lookup work whichever symbol a layout has
// unshifted.
constexpr KeyMap kSpecialKeys[] = {
    {XK_BackSpace, plat_vk::kBack},
    {XK_Tab, plat_vk::kTab},
    {XK_ISO_Left_Tab, plat_vk::kTab},
    {XK_Return, plat_vk::kReturn},
    {XK_KP_Enter, plat_vk::kReturn},
    {XK_Shift_L, plat_vk::kShift},
    {XK_Shift_R, plat_vk::kShift},
    {XK_Control_L, plat_vk::kControl},
    {XK_Control_R, plat_vk::kControl},
    {XK_Alt_L, plat_vk::kMenu},
    {XK_Alt_R, plat_vk::kMenu},
    {XK_Pause, plat_vk::kPause},
    {XK_Caps_Lock, plat_vk::kCapital},
    {XK_Escape, plat_vk::kEscape},
    {XK_space, plat_vk::kSpace},
    {XK_Prior, plat_vk::kPrior},
    {XK_Next, plat_vk::kNext},
    {XK_End, plat_vk::kEnd},
    {XK_Home, plat_vk::kHome},
    {XK_Left, plat_vk::kLeft},
    {XK_Up, plat_vk::kUp},
    {XK_Right, plat_vk::kRight},
    {XK_Down, plat_vk::kDown},
    {XK_Insert, plat_vk::kInsert},
    {XK_Delete, plat_vk::kDelete},
    {XK_Super_L, plat_vk::kLWin},
    {XK_Super_R, plat_vk::kRWin},
    {XK_KP_Multiply, plat_vk::kMultiply},
    {XK_KP_Add, plat_vk::kAdd},
    {XK_KP_Subtract, plat_vk::kSubtract},
    {XK_KP_Decimal, plat_vk::kDecimal},
    {XK_KP_Divide, plat_vk::kDivide},
    {XK_Num_Lock, plat_vk::kNumLock},
    {XK_Scroll_Lock, plat_vk::kScroll},
    {XK_semicolon, plat_vk::kOem1},
    {XK_colon, plat_vk::kOem1},
    {XK_equal, plat_vk::kOemPlus},
    {XK_plus, plat_vk::kOemPlus},
    {XK_comma, plat_vk::kOemComma},
    {XK_less, plat_vk::kOemComma},
    {XK_minus, plat_vk::kOemMinus},
    {XK_underscore, plat_vk::kOemMinus},
    {XK_period, plat_vk::kOemPeriod},
    {XK_greater, plat_vk::kOemPeriod},
    {XK_slash, plat_vk::kOem2},
    {XK_question, plat_vk::kOem2},
    {XK_grave, plat_vk::kOem3},
    {XK_asciitilde, plat_vk::kOem3},
    {XK_bracketleft, plat_vk::kOem4},
    {XK_braceleft, plat_vk::kOem4},
    {XK_backslash, plat_vk::kOem5},
    {XK_bar, plat_vk::kOem5},
    {XK_bracketright, plat_vk::kOem6},
    {XK_braceright, plat_vk::kOem6},
    {XK_apostrophe, plat_vk::kOem7},
    {XK_quotedbl, plat_vk::kOem7},
};

// The desktop's virtual-key code of a key symbol; 0 for keys it has no code for.
int virtual_key(KeySym sym) {
  // Letters and digits use their ASCII capitals and digits as codes, so XK_c and XK_C both give
  // 'A' + 2 = 'C'.
  if (sym >= XK_a && sym <= XK_z) return int('A' + (sym - XK_a));
  if (sym >= XK_A && sym <= XK_Z) return int('A' + (sym - XK_A));
  if (sym >= XK_0 && sym <= XK_9) return int('0' + (sym - XK_0));
  // The function key symbols are consecutive, so XK_F5 gives kF1 + 4.
  if (sym >= XK_F1 && sym <= XK_F24) return plat_vk::kF1 + int(sym - XK_F1);
  if (sym >= XK_KP_0 && sym <= XK_KP_9) return plat_vk::kNumpad0 + int(sym - XK_KP_0);
  for (const KeyMap& k : kSpecialKeys)
    if (k.sym == sym) return k.vk;
  return 0;
}

// The character a key symbol types (what the desktop's translation step would post), 0 for none.
uint32_t key_char(KeySym sym, unsigned int state) {
  if (sym == XK_BackSpace) return 8;
  if (sym == XK_Tab) return 9;
  if (sym == XK_Return || sym == XK_KP_Enter) return 13;
  if (sym == XK_Escape) return 27;
  if (sym >= XK_KP_0 && sym <= XK_KP_9) return uint32_t('0' + (sym - XK_KP_0));
  // Unicode key symbols carry the code point in their low 24 bits: 0x010020AC gives U+20AC. A
  // symbol in none of these ranges leaves c at 0 and types nothing.
  uint32_t c = 0;
  if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF))
    c = uint32_t(sym);  // Latin-1 key symbols are their code points
  else if ((sym & 0xFF000000u) == 0x01000000u)
    c = uint32_t(sym & 0x00FFFFFFu);
  // Control with a letter types a control character, the same for both cases: 'c' is 0x63 and 'C'
  // is 0x43, and both give 3.
  if ((state & ControlMask) && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return c & 0x1F;
  return c;
}

// The character as UTF-16 units, one character message each.
void queue_char(uintptr_t window, uint32_t c) {
  // Code points above 0xFFFF need a surrogate pair, high unit first. U+1F600 leaves 0xF600 after
  // the subtraction, which gives 0xD83D and then 0xDE00.
  if (c >= 0x10000 && c <= 0x10FFFF) {
    c -= 0x10000;
    queue(window, plat_wm::kChar, 0xD800 + (c >> 10), 1);
    queue(window, plat_wm::kChar, 0xDC00 + (c & 0x3FF), 1);
  } else if (c != 0 && c < 0x10000) {
    // Zero means the key types nothing, so no message is queued for it.
    queue(window, plat_wm::kChar, c, 1);
  }
}

// Queues the key message first and then, on a press, the characters it types. The virtual key
// comes from the unshifted symbol and the character from the shifted one, so on a US layout
// Shift+1 gives key '1' but character '!'.
void translate_key(const XKeyEvent& e, bool press) {
  // The Xlib lookup functions take a non-const event, so they work on a copy.
  XKeyEvent copy = e;
  const KeySym sym = XLookupKeysym(&copy, 0);
  KeySym shifted = NoSymbol;
  char ignored[8];
  XLookupString(&copy, ignored, sizeof ignored, &shifted, nullptr);
  const int vk = virtual_key(sym);
  // The modifier state is the one before this event, so pressing Alt itself does not show in it
  // yet and has to be recognised by its key code.
  const bool alt = (e.state & Mod1Mask) || vk == plat_vk::kMenu;
  // The X keycode takes the scan code's place in bits 16 to 23, and the low word holds a repeat
  // count of 1.
  const int64_t scan = int64_t(e.keycode & 0xFF) << 16;
  if (press) {
    queue(e.window, alt ? plat_wm::kSysKeyDown : plat_wm::kKeyDown, uint64_t(vk), 1 | scan);
    queue_char(e.window, key_char(shifted != NoSymbol ? shifted : sym, e.state));
  } else {
    // Bits 30 and 31 mark a key that was down before and is now being released.
    queue(e.window, alt ? plat_wm::kSysKeyUp : plat_wm::kKeyUp, uint64_t(vk), 1 | scan | (3ll << 30));
  }
}

// --- pointer ---

// The desktop's button-state word of an X modifier and button mask.
uint64_t button_state(unsigned int mask) {
  uint64_t w = 0;
  if (mask & Button1Mask) w |= plat_wm::kMkLButton;
  if (mask & Button2Mask) w |= plat_wm::kMkMButton;
  if (mask & Button3Mask) w |= plat_wm::kMkRButton;
  if (mask & ShiftMask) w |= plat_wm::kMkShift;
  if (mask & ControlMask) w |= plat_wm::kMkControl;
  return w;
}

// Buttons 1 to 3 become down and up messages. Buttons 4 to 7 are how X reports wheel steps, and
// become wheel messages.
void translate_button(const XButtonEvent& e, bool press) {
  const uint64_t held = button_state(e.state);  // as it was before this event
  const int64_t at = plat_wm::MakeParam(e.x, e.y);
  struct Button {
    uint32_t down, up;
    uint64_t bit;
  };
  // Ordered by X button number: 1 is left, 2 is middle, 3 is right.
  static const Button kButtons[] = {{plat_wm::kLButtonDown, plat_wm::kLButtonUp, plat_wm::kMkLButton},
                                    {plat_wm::kMButtonDown, plat_wm::kMButtonUp, plat_wm::kMkMButton},
                                    {plat_wm::kRButtonDown, plat_wm::kRButtonUp, plat_wm::kMkRButton}};
  if (e.button >= 1 && e.button <= 3) {
    const Button& b = kButtons[e.button - 1];
    // Since the event's state predates the change, the button's own bit is added on a press and
    // removed on a release, so the message shows the state afterwards.
    queue(e.window, press ? b.down : b.up, press ? (held | b.bit) : (held & ~b.bit), at);
    return;
  }
  // X sends a press and a release for each notch, and counting both would scroll twice as far.
  if (!press || e.button < 4 || e.button > 7) return;
  // Wheel notches: the delta in the upper half of wparam, the position in screen coordinates.
  const int delta = (e.button == 4 || e.button == 7) ? plat_wm::kWheelDelta : -plat_wm::kWheelDelta;
  const uint32_t message = e.button <= 5 ? plat_wm::kMouseWheel : plat_wm::kMouseHWheel;
  // The delta is narrowed to 16 bits before the shift so that a negative value does not spill sign
  // bits above its half: -120 becomes 0xFF88.
  queue(e.window, message, (uint64_t(uint16_t(int16_t(delta))) << 16) | held,
        plat_wm::MakeParam(e.x_root, e.y_root));
}

// --- structure ---

void translate_configure(const XConfigureEvent& e) {
  // Windows without a record are ignored, including those this layer has already forgotten.
  WindowState* w = find_window(e.window);
  if (!w) return;
  int x = e.x, y = e.y;
  if (!e.send_event) {
    // A real event is relative to the parent (a window manager's frame): ask for the root position.
    Window child;
    XTranslateCoordinates(state().display, e.window, DefaultRootWindow(state().display), 0, 0, &x, &y,
                          &child);
  }
  // Only a difference from the stored rectangle is reported, so repeated events with the same
  // geometry queue nothing, and one event can queue a move, a size or both.
  if (x != w->x || y != w->y) queue(e.window, plat_wm::kMove, 0, plat_wm::MakeParam(x, y));
  if (e.width != w->width || e.height != w->height)
    queue(e.window, plat_wm::kSize, 0, plat_wm::MakeParam(e.width, e.height));
  w->x = x;
  w->y = y;
  w->width = e.width;
  w->height = e.height;
}

// Drops the window's properties and then its record, whose list names them. A second call for the
// same window finds nothing and returns.
void forget_window(Window window) {
  State& s = state();
  auto it = s.windows.find(window);
  if (it == s.windows.end()) return;
  for (XContext ctx : it->second.props) XDeleteContext(s.display, window, ctx);
  s.windows.erase(it);
}

// --- clipboard ---

bool offer_clipboard(const XSelectionRequestEvent& r, Atom property) {
  State& s = state();
  Display* d = s.display;
  // A request for TARGETS asks which formats are available, and is answered with the list of atoms
  // instead of the text.
  if (r.target == s.atoms.targets) {
    const Atom offered[] = {s.atoms.targets, s.atoms.utf8_string, XA_STRING, s.atoms.text};
    // Format 32 makes Xlib read an array of longs, which is what Atom is, even where a long has 64
    // bits.
    XChangeProperty(d, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(offered), 4);
    return true;
  }
  if (r.target != s.atoms.utf8_string && r.target != XA_STRING && r.target != s.atoms.text) return false;
  // No incremental transfer: text beyond one request is refused rather than cut.
  const size_t limit =
      size_t(XExtendedMaxRequestSize(d) ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d)) * 4;
  // The size limits count 4-byte units, and 1024 bytes are kept free for the rest of the request.
  // A limit of 65535 units is 262140 bytes, which admits texts of up to 261116 bytes.
  if (s.clip_text.size() + 1024 > limit) return false;
  // TEXT leaves the encoding to the owner, so the reply names the one really used, UTF8_STRING.
  const Atom type = r.target == s.atoms.text ? s.atoms.utf8_string : r.target;
  XChangeProperty(d, r.requestor, property, type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(s.clip_text.data()), int(s.clip_text.size()));
  return true;
}

// Answers every request, also a refused one, since the asking program waits for a SelectionNotify.
void serve_selection_request(const XSelectionRequestEvent& r) {
  State& s = state();
  const bool ours =
      (r.selection == s.atoms.clipboard && s.owns_clipboard) || (r.selection == XA_PRIMARY && s.owns_primary);
  const Atom property = r.property != None ? r.property : r.target;  // obsolete clients name none
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = s.display;
  reply.requestor = r.requestor;
  reply.selection = r.selection;
  reply.target = r.target;
  reply.time = r.time;
  // The data must be in the requestor's property before the notification goes out. A property of
  // None tells the requestor that the conversion was refused.
  reply.property = (ours && offer_clipboard(r, property)) ? property : None;
  XSendEvent(s.display, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(s.display);
}

// Clipboard events of the layer's own selection window; true when the event was one.
bool serve_clipboard(const XEvent& e) {
  State& s = state();
  // The owner window is 0 until text is first placed, and the extra test keeps an event carrying 0
  // from matching then.
  if (e.type == SelectionRequest && e.xselectionrequest.owner == s.clip_owner && s.clip_owner) {
    serve_selection_request(e.xselectionrequest);
    return true;
  }
  if (e.type == SelectionClear && e.xselectionclear.window == s.clip_owner && s.clip_owner) {
    if (e.xselectionclear.selection == s.atoms.clipboard) s.owns_clipboard = false;
    if (e.xselectionclear.selection == XA_PRIMARY) s.owns_primary = false;
    // The two selections can be lost separately, so the text stays while either one can still be
    // asked for.
    if (!s.owns_clipboard && !s.owns_primary) s.clip_text.clear();
    return true;
  }
  return false;
}

void translate_event(const XEvent& e) {
  const State& s = state();
  switch (e.type) {
    case KeyPress:
    case KeyRelease:
      translate_key(e.xkey, e.type == KeyPress);
      break;
    case ButtonPress:
    case ButtonRelease:
      translate_button(e.xbutton, e.type == ButtonPress);
      break;
    case MotionNotify:
      queue(e.xmotion.window, plat_wm::kMouseMove, button_state(e.xmotion.state),
            plat_wm::MakeParam(e.xmotion.x, e.xmotion.y));
      break;
    case ConfigureNotify:
      translate_configure(e.xconfigure);
      break;
    case ClientMessage:
      // The window manager only asks for the close. The window stays until its procedure reacts to
      // kClose, by default through plat_x11_def_window_proc.
      if (Atom(e.xclient.message_type) == s.atoms.wm_protocols &&
          Atom(e.xclient.data.l[0]) == s.atoms.wm_delete)
        queue(e.xclient.window, plat_wm::kClose, 0, 0);
      break;
    case FocusIn:
      queue(e.xfocus.window, plat_wm::kSetFocus, 0, 0);
      break;
    case FocusOut:
      queue(e.xfocus.window, plat_wm::kKillFocus, 0, 0);
      break;
    case LeaveNotify:
      queue(e.xcrossing.window, plat_wm::kMouseLeave, 0, 0);
      break;
    case DestroyNotify:
      // destroyed by someone else: the procedure still hears of it once
      if (find_window(e.xdestroywindow.window)) {
        // Sent directly and not queued, because the record is erased next and a queued message
        // would no longer find the procedure.
        plat_x11_send_message(e.xdestroywindow.window, plat_wm::kDestroy, 0, 0);
        forget_window(e.xdestroywindow.window);
      }
      break;
    default:
      break;
  }
}

// Writes the title to both _NET_WM_NAME and the older WM_NAME, for window managers that read only
// one of them. A null title becomes an empty one.
void set_utf8_title(Display* d, Window w, const char* title) {
  const State& s = state();
  const std::string t = title ? title : "";
  const auto* bytes = reinterpret_cast<const unsigned char*>(t.data());
  XChangeProperty(d, w, s.atoms.net_wm_name, s.atoms.utf8_string, 8, PropModeReplace, bytes, int(t.size()));
  XChangeProperty(d, w, XA_WM_NAME, s.atoms.utf8_string, 8, PropModeReplace, bytes, int(t.size()));
}

}  // namespace

void* plat_x11_display() { return connection(); }

// Needs no display. Registering a name again replaces the procedure for windows created later,
// while existing ones keep the one they copied.
bool plat_x11_register_class(const char* class_name, plat_x11_wndproc proc) {
  if (!class_name || !proc) return false;
  state().classes[class_name] = proc;
  return true;
}

uintptr_t plat_x11_create_window(const char* class_name, const char* title, int x, int y, int width,
                                 int height) {
  Display* d = connection();
  State& s = state();
  auto cls = class_name ? s.classes.find(class_name) : s.classes.end();
  // Geometry is checked beforehand because XCreateWindow returns an id without waiting for the
  // server, so a refusal would go unnoticed here.
  if (!d || cls == s.classes.end() || !fits_protocol(x, y, width, height)) return 0;
  XSetWindowAttributes a{};
  a.background_pixmap = None;  // the program draws every pixel
  a.cursor = s.arrow;
  // The events the translators rely on; StructureNotifyMask brings both ConfigureNotify and
  // DestroyNotify.
  a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                 StructureNotifyMask | FocusChangeMask | LeaveWindowMask | ExposureMask;
  const Window w =
      XCreateWindow(d, DefaultRootWindow(d), x, y, unsigned(width), unsigned(height), 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWBackPixmap | CWCursor | CWEventMask, &a);
  if (!w) return 0;
  XSetWMProtocols(d, w, &s.atoms.wm_delete, 1);
  std::string res_name = "qvx", res_class = cls->first;
  XClassHint hint{res_name.data(), res_class.data()};
  XSetClassHint(d, w, &hint);
  XSizeHints size{};
  // Marks position and size as chosen by the user, which asks the window manager to keep them
  // instead of placing the window itself.
  size.flags = USPosition | USSize;
  size.x = x, size.y = y, size.width = width, size.height = height;
  XSetWMNormalHints(d, w, &size);
  set_utf8_title(d, w, title);
  // Recorded before the pump can read any event of this window. If it appears exactly as
  // requested, no move or size message follows.
  s.windows[w] = WindowState{cls->second, x, y, width, height, {}};
  XFlush(d);
  return uintptr_t(w);
}

void plat_x11_outer_rect(int*, int*, int*, int*) {}

bool plat_x11_move_window(uintptr_t window, int x, int y, int width, int height) {
  if (!find_window(window) || !fits_protocol(x, y, width, height)) return false;
  // The stored rectangle is left alone on purpose of order: the ConfigureNotify that follows must
  // still differ from it to produce kMove and kSize.
  XMoveResizeWindow(state().display, Window(window), x, y, unsigned(width), unsigned(height));
  XFlush(state().display);
  return true;
}

bool plat_x11_show_window(uintptr_t window) {
  if (!find_window(window)) return false;
  XMapWindow(state().display, Window(window));
  // Passing False keeps events that arrive during the wait, so the pump still delivers them.
  XSync(state().display, False);
  return true;
}

bool plat_x11_set_title(uintptr_t window, const char* title) {
  if (!find_window(window)) return false;
  set_utf8_title(state().display, Window(window), title);
  XFlush(state().display);
  return true;
}

bool plat_x11_destroy_window(uintptr_t window) {
  if (!find_window(window)) return false;
  // Sent while the record and the properties still exist, so the procedure can read its properties
  // during kDestroy.
  plat_x11_send_message(window, plat_wm::kDestroy, 0, 0);
  Display* d = state().display;
  // Forgetting the window before destroying it makes the DestroyNotify that comes back find no
  // record, so kDestroy is not sent a second time.
  forget_window(Window(window));
  XDestroyWindow(d, Window(window));
  XSync(d, False);  // gone for every client once this returns
  return true;
}

bool plat_x11_set_prop(uintptr_t window, const char* name, void* value) {
  WindowState* w = find_window(window);
  if (!w || !name) return false;
  // The same name always yields the same quark, so it serves as the context, and setting a name
  // again replaces the value.
  const XContext ctx = XrmStringToQuark(name);
  w->props.push_back(ctx);
  return XSaveContext(state().display, Window(window), ctx, reinterpret_cast<XPointer>(value)) == 0;
}

void* plat_x11_get_prop(uintptr_t window, const char* name) {
  if (!find_window(window) || !name) return nullptr;
  XPointer value = nullptr;
  if (XFindContext(state().display, Window(window), XrmStringToQuark(name), &value) != 0) return nullptr;
  return value;
}

namespace {
// Kept apart from the window records, so a hook needs no window here and stays until it is removed
// with a null hook.
std::map<uintptr_t, plat_x11_msg_hook>& msg_hooks() {
  static std::map<uintptr_t, plat_x11_msg_hook> hooks;
  return hooks;
}
}  // namespace

void plat_x11_set_msg_hook(uintptr_t window, plat_x11_msg_hook hook) {
  if (hook)
    msg_hooks()[window] = hook;
  else
    msg_hooks().erase(window);
}

plat_x11_msg_hook plat_x11_msg_hook_of(uintptr_t window) {
  const auto it = msg_hooks().find(window);
  return it == msg_hooks().end() ? nullptr : it->second;
}

intptr_t plat_x11_send_message(uintptr_t window, uint32_t message, uint64_t wparam, int64_t lparam) {
  // The procedure may destroy its own window and with it this record, so w must not be used after
  // the call.
  WindowState* w = find_window(window);
  return w ? w->proc(window, message, wparam, lparam) : 0;
}

intptr_t plat_x11_def_window_proc(uintptr_t window, uint32_t message, uint64_t, int64_t) {
  // This calls the window's procedure again, with kDestroy, before the close message has returned.
  if (message == plat_wm::kClose) plat_x11_destroy_window(window);
  return 0;
}

// Goes behind messages already queued, which are therefore delivered first. A negative code is
// sign-extended, so -1 fills all 64 bits.
void plat_x11_post_quit(int exit_code) { queue(0, plat_wm::kQuit, uint64_t(int64_t(exit_code)), 0); }

bool plat_x11_peek_message(plat_x11_msg* out) {
  State& s = state();
  // Reading X only when the queue is empty keeps the order: all messages of one event come out
  // before the next event is looked at.
  if (s.queued.empty()) {
    Display* d = connection();
    // XPending does not wait, and a nonzero count means that XNextEvent below returns at once.
    if (!d || XPending(d) == 0) return false;
    XEvent e;
    XNextEvent(d, &e);
    if (!serve_clipboard(e)) translate_event(e);
    if (s.queued.empty()) {
      // an event without a message of its own (exposure, mapping, a served clipboard request)
      if (out) *out = plat_x11_msg{0, plat_wm::kNull, 0, 0};
      // True although nothing was queued, so that a loop running until false goes on to the events
      // behind this one.
      return true;
    }
  }
  // With a null out the message is still removed, and so lost.
  if (out) *out = s.queued.front();
  s.queued.pop_front();
  return true;
}

intptr_t plat_x11_dispatch_message(const plat_x11_msg* msg) {
  if (!msg || !msg->window) return 0;
  return plat_x11_send_message(msg->window, msg->message, msg->wparam, msg->lparam);
}

bool plat_x11_clipboard_set_text(const char* text, size_t length) {
  Display* d = connection();
  if (!d || !text) return false;
  State& s = state();
  if (!s.clip_owner) {
    // A 1 x 1 window that is never mapped and has no record in windows. It is made once and then
    // reused as the owner of both selections.
    s.clip_owner = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    if (!s.clip_owner) return false;
  }
  s.clip_text.assign(text, length);
  XSetSelectionOwner(d, s.atoms.clipboard, s.clip_owner, CurrentTime);
  XSetSelectionOwner(d, XA_PRIMARY, s.clip_owner, CurrentTime);
  // XSetSelectionOwner reports no result, so the server is asked who owns each selection now.
  s.owns_clipboard = XGetSelectionOwner(d, s.atoms.clipboard) == s.clip_owner;
  s.owns_primary = XGetSelectionOwner(d, XA_PRIMARY) == s.clip_owner;
  if (!s.owns_clipboard && !s.owns_primary) s.clip_text.clear();
  // Holding only PRIMARY counts as failure for the caller, though the text is then kept and served
  // for it.
  return s.owns_clipboard;
}
