#include "vrel_app.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>

#include "chars.h"
#include "json.h"
#include "qvx_gl.h"
#include "system/qvx_system.h"
#include "ustr.h"
#include "varconv.h"
#include "vrel_console_log.h"
#include "vrel_core.h"
#include "vrel_png.h"

namespace {

constexpr int kFrameLogPeriod = 600;
constexpr int kDefaultFontSize = 26;
constexpr int kFixedFontSize = 20;
constexpr int kGuiWidth = 1280, kGuiHeight = 720;
// The left, right and middle buttons of the pointer's button-state word.
constexpr uint32_t kPointerButtons = 0x0013;
// A bound on the messages one frame takes, so that a flood of them cannot stall the frames.
constexpr int kMaxMessagesPerFrame = 256;

struct Program {
  QVX_PLATFORM_DRIVER platform{};
  QVX_WINDOW window{};
  QVX_RENDER_CONTEXT* rc = nullptr;
  QVX_GUI_DRIVER gui{};
  int32_t ui_load_state = 1;
  uint32_t frame_tick = 0;
  void* ui_library = nullptr;
  vrel_process_ui_fn process_ui = nullptr;
  uint32_t pointer_buttons = 0;  // the buttons held as of the last pointer message
  bool input_edge = false;       // a button or key went down or up since the frame began
};
Program g;

// --- start-up ---

bool open_window() {
  char name[20], display[20];
  snprintf(name, sizeof name, "win%d", 0);
  snprintf(display, sizeof display, "/dev/fb%d", 0);
  QVX_WINDOW_Init(&g.window, fourcc_strn_(name, uint64_t(-1)), 0, nullptr);
  g.window.area = QVX_WINDOW_AREA{0, 0, 1920, 1080};
  const int opened = g.platform.open_window ? g.platform.open_window(&g.window, display, nullptr) : 0;
  g.window.on_close = [](QVX_WINDOW* w) { on_window_close(w); };
  g.window.on_input = [](QVX_WINDOW* w, const QVX_INPUT_EVENT* e, int n) { on_window_input(w, e, n); };
  if (!opened || !g.window.native) {
    QVX_LOG('X', "Cannot open the tool's window");
    return false;
  }
  return true;
}

// The native window handed to RC_Init is the X11 window itself.
bool create_render_context() {
  g.rc = static_cast<QVX_RENDER_CONTEXT*>(calloc(1, sizeof(QVX_RENDER_CONTEXT)));
  g.window.user_ptr = g.rc;
  if (!g.rc) return false;
  const auto native = EGLNativeWindowType(reinterpret_cast<uintptr_t>(g.window.native));
  QVX_RENDER_CONTEXT_Init(g.rc, native);
  if (!RC_Init(g.rc, native, nullptr)) return false;
  QVX_LOG('i', "eglSwapInterval(0x%016llx, 1)", (unsigned long long)(uintptr_t)g.rc->display);
  eglSwapInterval(g.rc->display, 1);
  return true;
}

bool start_up() {
  tick_set_start();
  change_log_handler(console_log_handler);
  png_register_format();
  VREL_DATA& doc = GetVRELData();
  doc.command = document_command_bridge;
  QVX_PLATFORM_DRIVER_Init(&g.platform, 0);
  if (QVX_PLATFORM_DRIVER_Open(&g.platform, "plat-kelpa", "qvx_plat_entry", 0) != 0) return false;
  if (!open_window() || !create_render_context()) return false;
  doc.native_window = g.window.native;
  doc.RefreshWindowTitle();
  QVX_GUI_DRIVER_Init(&g.gui, 0);
  return true;
}

// --- one frame ---

// The messages waiting for the frame: all of them, but none after the first that presses or
// releases a button or key. The GUI reads the buttons' and keys' state once a frame, so a press
// and its release need frames of their own; everything else is taken at once, so that input
// never lags behind a queue that frames would otherwise drain one message at a time (a long
// press held for its time must reach the UI as held for its time, however slow the frames).
void dispatch_messages() {
  if (!g.platform.process_events) return;
  g.input_edge = false;
  for (int n = 0; n < kMaxMessagesPerFrame && !g.input_edge && g.platform.process_events(); ++n) {
  }
}

// Dispatches, draws the UI and swaps; false when the UI could not be loaded.
bool run_frame(int frame) {
  const uint32_t elapsed = tick_update(&g.frame_tick);
  if (g.ui_load_state == 1 && !(g.ui_library = load_ui_module(&g.gui, &g.process_ui))) return false;
  dispatch_messages();
  if (eglGetCurrentContext() != g.rc->context)
    eglMakeCurrent(g.rc->display, g.rc->surface, g.rc->surface, g.rc->context);
  const QVX_WINDOW_AREA a = g.window.area;
  if (g.gui.new_frame)
    g.gui.new_frame(g.window.gui, rect_i16{int16_t(a.x), int16_t(a.y), int16_t(a.width), int16_t(a.height)},
                    elapsed, 0);
  if (g.process_ui) g.process_ui(g.window.gui, 0);
  glClearColor(0, 0, 0, 0);
  glClear(0x4100);
  VREL_DATA& doc = GetVRELData();
  doc.area[0] = a.x;
  doc.area[1] = a.y;
  doc.area[2] = a.width;
  doc.area[3] = a.height;
  if (g.gui.render) g.gui.render(g.window.gui, 0);
  if (frame % kFrameLogPeriod == 0)
    QVX_LOG('i', "RC_SwapBuffer(rc.display=0x%016llx), disp_size=%gx%g",
            (unsigned long long)(uintptr_t)g.rc->display, double(a.width), double(a.height));
  eglSwapBuffers(g.rc->display, g.rc->surface);
  sched_yield();
  return true;
}

// --- shutdown, the reverse of start-up ---

void shut_down() {
  var_t closed = QVX_MODULE_INTERFACE_Close(&g.gui.head, 0);
  var_free(&closed);
  if (g.gui.destroy_context) g.gui.destroy_context(g.window.gui, 0);
  g.window.gui = nullptr;
  QVX_RENDER_CONTEXT* rc = g.rc;
  g.window.user_ptr = nullptr;
  g.rc = nullptr;
  if (g.platform.close_window) g.platform.close_window(&g.window);
  QVX_WINDOW_Free(&g.window);
  RC_Free(rc);
  free(rc);
  if (g.ui_library) close_library(g.ui_library);
  g.ui_library = nullptr;
  g.process_ui = nullptr;
  if (g.gui.shutdown) g.gui.shutdown(0);
  QVX_PLATFORM_DRIVER_Close(&g.platform, 0);
}

}  // namespace

int on_window_close(QVX_WINDOW*) {
  GetVRELData().quit = 1;
  return 0;
}

bool is_input_edge(const QVX_INPUT_EVENT& event, uint32_t* buttons) {
  if (event.code == QVX_INPUT_KEY_DOWN || event.code == QVX_INPUT_KEY_UP) return true;
  if (event.code != QVX_INPUT_POINTER) return false;
  const uint32_t held = event.key & kPointerButtons;
  const bool changed = held != *buttons;
  *buttons = held;
  return changed;
}

int on_window_input(QVX_WINDOW*, const QVX_INPUT_EVENT* events, int count) {
  for (int i = 0; events && i < count; ++i)
    if (is_input_edge(events[i], &g.pointer_buttons)) g.input_edge = true;
  return 0;
}

var_t document_command_bridge(const char* command, var_t value) {
  if (g.platform.command) return g.platform.command(&g.window, command, value);
  var_free(&value);
  return var_i32_(0);
}

void* load_ui_module(QVX_GUI_DRIVER* gui, vrel_process_ui_fn* process) {
  var_t opened = QVX_MODULE_INTERFACE_Open(&gui->head, "qvx-gui", "qvx_gui_entry", 0);
  const bool failed = var_tag_of(opened) != VAR_TAG_I32 || int32_t(var_payload32(opened)) != 0;
  var_free(&opened);
  if (failed) {
    QVX_LOG('X', "Cannot load GUI driver");
    g.ui_load_state = 0;
    return nullptr;
  }
  if (!gui->init) return nullptr;
  ustr text = ustr_from_fmt(
      "{'fonts':{'default':{'file':'malgun.ttf','size':%d},'fixed':{'file':'consola.ttf','size':%d}}}",
      kDefaultFontSize, kFixedFontSize);
  var_t config = var_json_(text, svec_length(text), false);
  var_t result = gui->init(&config);
  const bool refused = var_tag_of(result) == VAR_TAG_ERR;
  if (refused) {
    const char* why = var_get_error_message(&result);
    QVX_LOG('X', "%s", why ? why : "");
  }
  svec_free(&text);
  var_free(&config);
  var_free(&result);
  if (refused) return nullptr;
  if (gui->create_context) {
    var_t options = VAR_EMPTY_OBJ;
    var_obj_addu(&options, ustr_from_strn("theme", USTR_ZTERM), var_str_("Dark", 1));
    var_t area = VAR_EMPTY_OBJ;
    var_obj_addu(&area, ustr_from_strn("width", USTR_ZTERM), var_i32_(kGuiWidth));
    var_obj_addu(&area, ustr_from_strn("height", USTR_ZTERM), var_i32_(kGuiHeight));
    var_obj_addu(&options, ustr_from_strn("area", USTR_ZTERM), area);
    ustr ini = ustr_from_fmt("win%d.ini", 0);
    var_obj_addu(&options, ustr_from_strn("ini_file", USTR_ZTERM), var_str_(ini, 1));
    svec_free(&ini);
    g.window.gui = gui->create_context(g.window.native, &options);
    var_free(&options);
  }
  void* handle = nullptr;
  *process = reinterpret_cast<vrel_process_ui_fn>(open_module(&handle, "vrel-ui", "vrel_process_ui"));
  g.ui_load_state = 2;
  return *process ? handle : nullptr;
}

int vrel_main() {
  if (!start_up()) return -1;
  for (int frame = 0; !GetVRELData().quit; ++frame)
    if (!run_frame(frame)) return -1;  // the process ends without the shutdown
  shut_down();
  return 0;
}
