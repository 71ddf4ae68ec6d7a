/*
 * Opens native windows through the platform's X11 layer and turns their messages into field
 * updates and callbacks on a QVX_WINDOW record. open_window merges the options into the record,
 * and create_window then builds the native window and attaches the record to it as a property.
 * From there process_events dispatches queued messages to window_proc, which finds the record
 * through that property and passes it to handle. The native window holds only a pointer to the
 * record, so the record must outlive it.
 */
#include "kelpa_window.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "chars.h"
#include "json.h"
#include "plat_winmsg.h"
#include "plat_x11.h"
#include "svec.h"
#include "system/qvx_system.h"
#include "ustr.h"
#include "varconv.h"

namespace kelpa {
namespace {

constexpr const char* kClassName = "QVAppVirtualDisplay";
constexpr const char* kRecordProperty = "QVX_WINDOW";
constexpr size_t kTitleUnits = 256;  // title buffer in UTF-16 units, the terminating zero included

// Untyped and not owned here; deliver reads it as a table of pointers whose slot 1 is the message
// handler.
void* g_application = nullptr;
// Counts attempts, rejected ones included. Exactly one caller sees the old value 0, and that
// caller registers the window class.
std::atomic<int> g_creations{0};

uintptr_t native_of(const QVX_WINDOW* w) { return reinterpret_cast<uintptr_t>(w->native); }

// Whole number of a float as the desktop's integer rectangle takes it: truncated, and saturated
// so that a NaN or a huge value from the options cannot make the conversion undefined.
int whole(float f) {
  if (std::isnan(f)) return 0;
  // float(INT_MAX) rounds up to 2147483648, the first value an int cannot hold, so the test must
  // be >=. In range the fraction is dropped: 640.9 gives 640, -3.7 gives -3.
  if (f >= float(INT_MAX)) return INT_MAX;
  if (f <= float(INT_MIN)) return INT_MIN;
  return int(f);
}

// --- options ---

var_t* member(var_t* object, const char* key) {
  var_member* m = var_member_of_key(object, ustr_from_strn(key, USTR_ZTERM));
  return m ? &m->value : nullptr;
}

// Reads up to n numbers from an array, or from the object's keys (missing keys are added as null).
template <class T, class Convert>
void read_numbers(var_t* v, const char* const* keys, T* const* out, int n, Convert convert) {
  // Arrays are read by position and objects by key name, so keys and out must list the fields in
  // the same order. A null item leaves its field at the earlier value.
  const uint32_t tag = var_tag_of(*v);
  for (int i = 0; i < n; ++i) {
    var_t* item = tag == VAR_TAG_ARR   ? var_of_index(v, i, false)
                  : tag == VAR_TAG_OBJ ? member(v, keys[i])
                                       : nullptr;
    if (item) convert(item, out[i]);
  }
}

void read_area(QVX_WINDOW* w, var_t* options) {
  static const char* const keys[] = {"x", "y", "width", "height"};
  float* const out[] = {&w->area.x, &w->area.y, &w->area.width, &w->area.height};
  read_numbers(member(options, "area"), keys, out, 4, [](var_t* v, float* f) { var_to_f32p(v, f); });
}

void read_size(QVX_WINDOW* w, var_t* options) {
  static const char* const keys[] = {"width", "height"};
  int16_t* const out[] = {&w->width, &w->height};
  read_numbers(member(options, "size"), keys, out, 2, [](var_t* v, int16_t* s) {
    // Left unset here, so it may be copied only when the conversion reports success.
    int32_t i;
    if (var_to_i32p(v, &i)) *s = int16_t(i);
  });
}

void read_options(QVX_WINDOW* w, var_t* options) {
  ustr json = var_to_json(options, 2);
  QVX_LOG(' ', "opt = %s", json ? json : "");
  svec_free(&json);
  // Only an object (or nothing yet) takes the missing keys; another kind stays the caller's.
  const uint32_t tag = var_tag_of(*options);
  if (tag != VAR_TAG_OBJ && tag != VAR_TAG_NULL) return;
  read_area(w, options);
  const char* desc = var_get_str(member(options, "desc"));
  // The old description is dropped even when the options carry none, which makes title_of fall
  // back to its default text.
  svec_free(&w->desc);
  if (desc) w->desc = ustr_from_strn(desc, USTR_ZTERM);
  read_size(w, options);
  // Size only fills in for a missing area: with area width 0 and size width 800 the window gets
  // 800, while an area width of 1024 stays. A dimension still 0 after this gets open_window's
  // default.
  if (w->area.width == 0) w->area.width = w->width;
  if (w->area.height == 0) w->area.height = w->height;
}

// --- native window ---

// The desc as the title the desktop would show: at most 255 UTF-16 units, never half a pair.
ustr title_of(const QVX_WINDOW* w) {
  // The caller owns the returned string on both paths and must free it.
  if (!w->desc || !*w->desc) return ustr_from_strn("No desc", USTR_ZTERM);
  char16_t* units = utf16_from_strn(w->desc, USTR_ZTERM);
  uint64_t n = svec_length(units);
  if (n > kTitleUnits - 1) {
    n = kTitleUnits - 1;
    // The cut may fall between the halves of a surrogate pair. For 300 units n becomes 255; if
    // unit 254 is a high surrogate, its partner was cut off, so only 254 units are kept.
    if (units[n - 1] >= 0xD800 && units[n - 1] < 0xDC00) --n;
  }
  ustr title = ustr_from_utf16n(units, n);
  svec_free(&units);
  return title;
}

intptr_t window_proc(uintptr_t native, uint32_t message, uint64_t wparam, int64_t lparam);

uintptr_t create_window(QVX_WINDOW* w) {
  if (g_creations.fetch_add(1) == 0) plat_x11_register_class(kClassName, window_proc);
  if (!w) {
    QVX_LOG('X', "QVX_WINDOW pointer cannot be NULL");
    return 0;
  }
  const QVX_WINDOW_AREA a = w->area;
  if (a.width * a.height == 0) {
    QVX_LOG('X', "Invalid .area information [%d,%d,%d,%d]", whole(a.x), whole(a.y), whole(a.width),
            whole(a.height));
    return 0;
  }
  // The far edges are summed before truncation, so the size can differ from the truncated width: x
  // 10.6 and width 100.6 give edges 10 and 111, hence 101 rather than 100.
  int left = whole(a.x), top = whole(a.y), right = whole(a.x + a.width), bottom = whole(a.y + a.height);
  plat_x11_outer_rect(&left, &top, &right, &bottom);
  ustr title = title_of(w);
  const uintptr_t native = plat_x11_create_window(kClassName, title, left, top, right - left, bottom - top);
  svec_free(&title);
  if (!native) return 0;
  // The outer rectangle's corner may differ from the area's, so the window is moved to the area's
  // own x and y, keeping the outer size.
  plat_x11_move_window(native, whole(a.x), whole(a.y), right - left, bottom - top);
  // Until this property is set, window_proc finds no record and gives messages default handling
  // only.
  plat_x11_set_prop(native, kRecordProperty, w);
  // Stored before on_created so that the callback can use the native window, which is not yet
  // shown.
  w->native = reinterpret_cast<void*>(native);
  if (w->on_created) w->on_created(w);
  plat_x11_show_window(native);
  return native;
}

// --- input ---

void deliver(QVX_WINDOW* w, uint32_t key, int16_t x, int16_t y, uint16_t code) {
  // Lives on the stack, so on_input may use the pointer only during the call.
  const QVX_INPUT_EVENT event{key, 0, x, y, 0, code};
  if (w->on_input) {
    w->on_input(w, &event, 1);
    return;
  }
  // Without an on_input callback the event goes to the application's handler as an allocated
  // message; with no application, handler or message it is dropped.
  auto* app = static_cast<void**>(g_application);
  auto fn = app ? reinterpret_cast<app_msg_fn>(app[1]) : nullptr;
  if (!fn) return;
  if (QVX_MSG msg = QVX_INPUT_MSG_Alloc(w->id, &event)) fn(w, msg);
}

bool is_pointer_message(uint32_t m) {
  switch (m) {
    case plat_wm::kMouseMove:
    case plat_wm::kLButtonDown:
    case plat_wm::kLButtonUp:
    case plat_wm::kRButtonDown:
    case plat_wm::kRButtonUp:
    case plat_wm::kMButtonDown:
    case plat_wm::kMButtonUp:
    case plat_wm::kMouseWheel:
    case plat_wm::kPointerWheel:
      return true;
    default:
      return false;
  }
}

// Picks one unsigned 16-bit half: for a size of 0x01E00280, shift 0 gives 640 and shift 16 gives
// 480.
float half_word(int64_t lparam, int shift) { return float(uint16_t(uint64_t(lparam) >> shift)); }

void handle(QVX_WINDOW* w, uintptr_t native, uint32_t message, uint64_t wparam, int64_t lparam) {
  switch (message) {
    case plat_wm::kMove:
      w->area.x = half_word(lparam, 0);
      w->area.y = half_word(lparam, 16);
      return;
    case plat_wm::kSize:
      w->area.width = half_word(lparam, 0);
      w->area.height = half_word(lparam, 16);
      return;
    case plat_wm::kClose:
      // The flag and the callback come before the destruction, so on_close still finds the native
      // window in place.
      w->flags |= QVX_WINDOW_CLOSE_REQUESTED;
      if (w->on_close) w->on_close(w);
      plat_x11_destroy_window(native);
      return;
    case plat_wm::kDestroy:
      plat_x11_post_quit(0);
      return;
    case plat_wm::kKeyDown:
    case plat_wm::kSysKeyDown:
      deliver(w, uint32_t(wparam), 0, 0, QVX_INPUT_KEY_DOWN);
      return;
    case plat_wm::kKeyUp:
    case plat_wm::kSysKeyUp:
      deliver(w, uint32_t(wparam), 0, 0, QVX_INPUT_KEY_UP);
      return;
    default:
      if (is_pointer_message(message))
        deliver(w, uint32_t(wparam), int16_t(plat_wm::LowSigned(lparam)),
                int16_t(plat_wm::HighSigned(lparam)), QVX_INPUT_POINTER);
  }
}

intptr_t window_proc(uintptr_t native, uint32_t message, uint64_t wparam, int64_t lparam) {
  // Null for a window without a record; close and destroy still work then, but no callback runs.
  auto* w = static_cast<QVX_WINDOW*>(plat_x11_get_prop(native, kRecordProperty));
  if (!w) {
    if (message == plat_wm::kDestroy) plat_x11_post_quit(0);
    if (message == plat_wm::kClose) plat_x11_destroy_window(native);
    return plat_x11_def_window_proc(native, message, wparam, lparam);
  }
  // a hook set on the window (a GUI driver taking its input) sees the message first, as a
  // subclassing window procedure would
  if (plat_x11_msg_hook hook = plat_x11_msg_hook_of(native)) hook(native, message, wparam, lparam);
  handle(w, native, message, wparam, lparam);
  if (w->raw_hook) w->raw_hook(reinterpret_cast<void*>(native), message, wparam, uint64_t(lparam));
  // The result is the default procedure's; neither the hook nor raw_hook can swallow a message or
  // change the answer.
  return plat_x11_def_window_proc(native, message, wparam, lparam);
}

}  // namespace

void set_application(void* app) { g_application = app; }

int open_window(QVX_WINDOW* window, const char* display, var_t* options) {
  QVX_LOG(' ', "Opening Window");
  if (!window) return 0;
  ustr_assign_strn(&window->display, display, USTR_ZTERM);
  if (options) read_options(window, options);
  if (window->area.width == 0) window->area.width = 640;
  if (window->area.height == 0) window->area.height = 480;
  return create_window(window) ? 1 : 0;
}

int close_window(QVX_WINDOW* window) {
  // Goes through the close message instead of destroying directly, so that the flag and on_close
  // are handled as for a close by the user.
  if (window) plat_x11_send_message(native_of(window), plat_wm::kClose, 0, 0);
  return 1;
}

// Handles at most one message and returns 0 when none is waiting, so a caller can loop until 0.
// The quit message also returns 1 and is only logged.
int process_events() {
  plat_x11_msg msg;
  if (!plat_x11_peek_message(&msg)) return 0;
  plat_x11_dispatch_message(&msg);
  if (msg.message == plat_wm::kQuit) QVX_LOG(' ', "WM_QUIT");
  return 1;
}

// Takes ownership of argument and frees it on every path, even with a null window. Names match in
// any letter case, and settitle leaves the record's desc unchanged.
var_t command(QVX_WINDOW* window, const char* name, var_t argument) {
  if (window && name) {
    std::string lower(name);
    raw_lowercase(lower.data(), lower.size());
    const char* text = var_get_str(&argument);
    if (lower == "settitle" && text) plat_x11_set_title(native_of(window), text);
  }
  // Must follow the title change, because text is read from argument.
  var_free(&argument);
  return VAR_NULL;
}

}  // namespace kelpa
