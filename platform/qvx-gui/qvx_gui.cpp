// The GUI driver's slots: fonts into one atlas shared by every context, a context per native
// window with the GL ES 2 renderer and the window-message platform backend, and the window's
// input taken through its message hook.
#include <backends/imgui_impl_opengl3.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "imgui_impl_qvx.h"
#include "comm/qvx_msg.h"
#include "intf/qvx_module.h"
#include "json.h"
#include "plat_x11.h"
#include "qvx_gui.h"
#include "stream.h"
#include "system/qvx_system.h"
#include "ustr.h"
#include "varconv.h"

namespace {

constexpr uint32_t kModuleVersion = 0x01560001;  // 0.1.86 build 1: the Dear ImGui it carries
constexpr int32_t kInvalidArgument = -303;
constexpr int32_t kNotSupported = -304;
constexpr int32_t kVersionMismatch = -305;
constexpr const char* kGlslVersion = "#version 100";
constexpr uint64_t kMaxFontFileBytes = uint64_t(64) << 20;

constexpr const char* kNanumGothic = "/usr/share/fonts/truetype/nanum/NanumGothic.ttf";
constexpr const char* kDejaVuSansMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

struct GuiContext {
  ImGuiContext* imgui = nullptr;
  uintptr_t native = 0;
  std::string ini_file;  // ImGui keeps the pointer
};

ImFontAtlas* g_atlas = nullptr;
std::map<uintptr_t, GuiContext*> g_contexts;

// --- fonts ---

struct FontRequest {
  std::string name;  // the entry's key
  std::string file;
  float size = 13.0f;
};

// TrueType, OpenType and collection files open with one of these tags; the library asserts on
// data it cannot parse, so anything else is refused before it gets there.
bool looks_like_font(const uint8_t* b, uint64_t n) {
  static const unsigned char kTags[][4] = {
      {0, 1, 0, 0}, {'t', 'r', 'u', 'e'}, {'O', 'T', 'T', 'O'}, {'t', 't', 'c', 'f'}};
  if (n < 12) return false;
  for (const auto& tag : kTags)
    if (memcmp(b, tag, 4) == 0) return true;
  return false;
}

// The file in the font folder when it is there, else the system's stand-in for the two names
// the tool asks for; empty when there is neither.
std::string font_path(const std::string& file, bool* korean) {
  *korean = file == "malgun.ttf";
  if (const char* dir = getenv("QVX_GUI_FONT_DIR"); dir && *dir) {
    const std::string path = std::string(dir) + "/" + file;
    if (file_exists(path.c_str())) return path;
  }
  if (file == "malgun.ttf") return kNanumGothic;
  if (file == "consola.ttf") return kDejaVuSansMono;
  return file_exists(file.c_str()) ? file : std::string();
}

void add_default_font(ImFontAtlas* atlas, const FontRequest& r) {
  ImFontConfig cfg;
  cfg.SizePixels = r.size;
  snprintf(cfg.Name, sizeof cfg.Name, "%s (default), %.0fpx", r.name.c_str(), r.size);
  atlas->AddFontDefault(&cfg);
}

void add_font(ImFontAtlas* atlas, const FontRequest& r) {
  bool korean = false;
  const std::string path = font_path(r.file, &korean);
  uint64_t n = 0;
  uint8_t* bytes =
      path.empty() ? nullptr : file_read_bounded(path.c_str(), kMaxFontFileBytes, "font file", &n);
  if (!bytes || !looks_like_font(bytes, n)) {
    free(bytes);
    QVX_LOG('!', "Cannot read font file %s for the font \"%s\": the default font takes its place",
            r.file.c_str(), r.name.c_str());
    add_default_font(atlas, r);
    return;
  }
  void* data = IM_ALLOC(n);  // the atlas owns and frees what it is given
  memcpy(data, bytes, n);
  free(bytes);
  ImFontConfig cfg;
  snprintf(cfg.Name, sizeof cfg.Name, "%s, %.0fpx", r.file.c_str(), r.size);
  atlas->AddFontFromMemoryTTF(data, int(n), r.size, &cfg, korean ? atlas->GetGlyphRangesKorean() : nullptr);
}

// The configuration's fonts in their order, the "fixed" one moved to the end.
bool read_fonts(var_t* config, std::vector<FontRequest>* out) {
  var_t* fonts = var_find_rawkey(config, "fonts", 5);
  if (!fonts) return true;
  if (var_tag_of(*fonts) != VAR_TAG_OBJ) return false;
  std::vector<FontRequest> fixed;
  const int64_t count = var_get_count(fonts);
  for (int64_t i = 0; i < count; ++i) {
    var_member* m = var_get_key_at_index(fonts, i);
    if (!m || var_tag_of(m->value) != VAR_TAG_OBJ) return false;
    FontRequest r;
    r.name = m->key ? m->key : "";
    const char* file = var_get_str(var_find_rawkey(&m->value, "file", 4));
    if (!file) return false;
    r.file = file;
    r.size = var_prop_as_f32_def(&m->value, "size", 13.0f);
    if (!(r.size >= 4.0f && r.size <= 256.0f)) return false;
    (r.name == "fixed" ? fixed : *out).push_back(r);
  }
  out->insert(out->end(), fixed.begin(), fixed.end());
  return true;
}

ImFontAtlas* build_atlas(const std::vector<FontRequest>& fonts) {
  ImFontAtlas* atlas = IM_NEW(ImFontAtlas)();
  for (const FontRequest& r : fonts) add_font(atlas, r);
  if (fonts.empty()) atlas->AddFontDefault();
  if (atlas->Build()) return atlas;
  // a file with a font's tag that the rasteriser still refuses: every font falls back
  QVX_LOG('!', "The font atlas does not build: the default font takes every font's place");
  atlas->Clear();
  for (const FontRequest& r : fonts) add_default_font(atlas, r);
  if (fonts.empty()) atlas->AddFontDefault();
  atlas->Build();
  return atlas;
}

// --- slots ---

var_t gui_init(var_t* config) {
  if (!config || var_tag_of(*config) == VAR_TAG_ERR) {
    const char* why = config ? var_get_error_message(config) : nullptr;
    ustr text = ustr_from_fmt("Invalid GUI configuration: %s", why ? why : "none given");
    var_t e = var_err_code_msg_func_(kInvalidArgument, text, nullptr);
    svec_free(&text);
    return e;
  }
  if (!g_contexts.empty())
    return var_err_code_msg_func_(kNotSupported, "GUI contexts are still open", nullptr);
  std::vector<FontRequest> fonts;
  if (var_tag_of(*config) != VAR_TAG_OBJ || !read_fonts(config, &fonts))
    return var_err_code_msg_func_(kInvalidArgument, "Invalid GUI configuration: fonts", nullptr);
  if (g_atlas) IM_DELETE(g_atlas);
  g_atlas = build_atlas(fonts);
  return var_i32_(0);
}

void on_window_message(uintptr_t window, uint32_t message, uint64_t wparam, int64_t lparam) {
  const auto it = g_contexts.find(window);
  if (it == g_contexts.end()) return;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(it->second->imgui);
  ImGui_ImplQvx_WndProcHandler(reinterpret_cast<void*>(window), message, uintptr_t(wparam), intptr_t(lparam));
  ImGui::SetCurrentContext(previous);
}

void apply_theme(const char* theme) {
  if (theme && strcmp(theme, "Light") == 0)
    ImGui::StyleColorsLight();
  else if (theme && strcmp(theme, "Classic") == 0)
    ImGui::StyleColorsClassic();
  else
    ImGui::StyleColorsDark();
}

void* gui_create_context(void* native_window, var_t* options) {
  const uintptr_t native = reinterpret_cast<uintptr_t>(native_window);
  if (g_contexts.count(native)) {
    QVX_LOG('X', "The window already has a GUI context");
    return nullptr;
  }
  if (!g_atlas) g_atlas = build_atlas({});
  var_t none = VAR_EMPTY_OBJ;
  var_t* o = options && var_tag_of(*options) == VAR_TAG_OBJ ? options : &none;
  var_t* area = var_find_rawkey(o, "area", 4);
  const int width = area ? var_prop_as_i32_def(area, "width", 1280) : 1280;
  const int height = area ? var_prop_as_i32_def(area, "height", 720) : 720;
  auto* c = new GuiContext;
  c->native = native;
  const char* ini = var_get_str(var_find_rawkey(o, "ini_file", 8));
  c->ini_file = ini ? ini : "";
  ImGuiContext* previous = ImGui::GetCurrentContext();
  c->imgui = ImGui::CreateContext(g_atlas);
  ImGui::SetCurrentContext(c->imgui);
  ImGui::GetIO().IniFilename = c->ini_file.empty() ? nullptr : c->ini_file.c_str();
  apply_theme(var_get_str(var_find_rawkey(o, "theme", 5)));
  const bool ok = ImGui_ImplOpenGL3_Init(kGlslVersion) && ImGui_ImplQvx_Init(native_window, width, height);
  if (!ok) {
    QVX_LOG('X', "The GUI backends do not start");
    ImGui::DestroyContext(c->imgui);
    ImGui::SetCurrentContext(previous);
    delete c;
    return nullptr;
  }
  g_contexts[native] = c;
  plat_x11_set_msg_hook(native, on_window_message);
  return c->imgui;
}

// The record of a context the driver handed out (the ImGui context itself, which the UI plug-in
// is given as it is).
GuiContext* context_of(void* context) {
  for (const auto& [native, c] : g_contexts)
    if (c->imgui == context) return c;
  return nullptr;
}

int gui_destroy_context(void* context, int) {
  GuiContext* c = context_of(context);
  if (!c) return -1;
  plat_x11_set_msg_hook(c->native, nullptr);
  g_contexts.erase(c->native);
  ImGui::SetCurrentContext(c->imgui);
  ImGui_ImplQvx_Shutdown();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui::DestroyContext(c->imgui);  // the shared atlas stays
  delete c;
  QVX_LOG(' ', "GUI context destroyed");
  return 0;
}

// The area travels as x, y, width, height in the record's four fields.
int gui_new_frame(void* context, rect_i16 area, uint32_t elapsed_ms, int) {
  GuiContext* c = context_of(context);
  if (!c) return -1;
  ImGui::SetCurrentContext(c->imgui);
  const int width = area.right, height = area.bottom;
  if (width > 0 && height > 0) ImGui_ImplQvx_SetDisplaySize(width, height);
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplQvx_NewFrame();
  // the tool's own frame time, when it has one, paces the UI
  if (elapsed_ms > 0) ImGui::GetIO().DeltaTime = float(elapsed_ms) / 1000.0f;
  ImGui::NewFrame();
  return 0;
}

int gui_render(void* context, int) {
  GuiContext* c = context_of(context);
  if (!c) return -1;
  ImGui::SetCurrentContext(c->imgui);
  ImGui::Render();
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  return 0;
}

int gui_shutdown(int) {
  while (!g_contexts.empty()) gui_destroy_context(g_contexts.begin()->second->imgui, 0);
  if (g_atlas) IM_DELETE(g_atlas);
  g_atlas = nullptr;
  ImGui::SetCurrentContext(nullptr);
  QVX_LOG(' ', "GUI driver shut down");
  return 0;
}

int32_t check_record(const QVX_GUI_DRIVER* drv) {
  if (!drv) {
    QVX_LOG('X', "drv cannot be NULL");
    return kInvalidArgument;
  }
  if (drv->head.id != qvx_fourcc("UIDR")) {
    QVX_LOG('X', "Invalid interface id for the GUI driver");
    return kInvalidArgument;
  }
  if (drv->head.version != QVX_DRIVER_INTERFACE_VERSION) {
    QVX_LOG('X', "Version mismatch: the GUI driver offers interface version 0.1.1 build 0");
    return kVersionMismatch;
  }
  return 0;
}

}  // namespace

// Takes the record as the module interface's entry type does, which it is called through.
extern "C" var_t qvx_gui_entry(void* record, int op, uint64_t) {
  auto* drv = static_cast<QVX_GUI_DRIVER*>(record);
  const int32_t refused = check_record(drv);
  if (refused) return var_i32_(refused);
  if (op == QVX_MODULE_CLOSE) return var_i32_(0);  // the library stays loaded; contexts go later
  if (op != QVX_MODULE_OPEN) return var_i32_(kNotSupported);
  drv->head.entry = &qvx_gui_entry;
  drv->head.name = "qvx GUI Driver";
  drv->head.description = "Dear ImGui 1.86 on OpenGL ES 2 and the desktop window messages";
  drv->head.module_version = kModuleVersion;
  drv->init = gui_init;
  drv->create_context = gui_create_context;
  drv->destroy_context = gui_destroy_context;
  drv->new_frame = gui_new_frame;
  drv->render = gui_render;
  drv->shutdown = gui_shutdown;
  return var_i32_(0);
}
