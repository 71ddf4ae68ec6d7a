// Init on a stream: the start-up sequence of the core, one step after another. Each step is a
// member of its own; steps that wait for their part of the engine say so and leave the core
// as it is.
#include <EGL/egl.h>
#include <duktape.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "frame/qvsvm_ui.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_file_bounds.h"
#include "host/qvsvm_main.h"
#include "host/qvsvm_records.h"
#include "host/qvsvm_script.h"
#include "host/qvsvm_variant.h"
#include "plat_egl_x11.h"
#include "plat_svm_device.h"
#include "plat_svm_window.h"
#include "qvs_host.h"
#include "qvsvm_qv_gui.h"
#include "qvsvm_screen_tables.h"
#include "qvsvm_ui_labels.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_single_cam_setup.h"
#include "qvsvm_view_modes.h"
#include "qvsvm_view_selection.h"
#include "render/qvsvm_disp.h"
#include "render/qvsvm_render_resources.h"
#include "render/qvsvm_vehicle_renderer.h"
#include "scene/qvsvm_camera.h"
#include "startup/qvsvm_car_colours.h"
#include "startup/qvsvm_startup.h"
#include "stream.h"
#include "system/qvx_system.h"

namespace {

// First four characters as a four-character code, padded with blanks.
int fourcc_conv(void* field, const char* text, int length) {
  size_t n = length < 0 ? strlen(text) : (size_t)length;
  uint32_t code = 0;
  for (int i = 0; i < 4; ++i) code |= (uint32_t)(uint8_t)((size_t)i < n ? text[i] : ' ') << (8 * i);
  memcpy(field, &code, sizeof code);
  return 1;
}

struct DisplaySize {
  int16_t width, height;
};

const qv::qv_field_t kSizeFields[] = {
    {"width", 13, 2, offsetof(DisplaySize, width), 1, {}, nullptr},
    {"height", 13, 2, offsetof(DisplaySize, height), 1, {}, nullptr},
};
const qv::qv_typeinfo_t kSizeInfo = {"size2_i16", sizeof(DisplaySize), 2, kSizeFields, nullptr, nullptr};

const qv::qv_field_t kDisplayFields[] = {
    {"desc", 3, 8, offsetof(QV_DISPLAY, desc), 1, {}, nullptr},
    {"pixel_format", 10, 4, offsetof(QV_DISPLAY, pixel_format), 1, {.convert = fourcc_conv}, nullptr},
    {"size", 4, sizeof(DisplaySize), offsetof(QV_DISPLAY, width), 1, {.nested = &kSizeInfo}, nullptr},
    {"renderer", 3, 8, offsetof(QV_DISPLAY, renderer), 1, {}, nullptr},
    {"no", 14, 4, offsetof(QV_DISPLAY, no), 1, {}, nullptr},
};
const qv::qv_typeinfo_t kDisplayInfo = {"QV_DISPLAY", sizeof(QV_DISPLAY), 5, kDisplayFields, nullptr,
                                        nullptr};

// The whole stream from its position as text, appended; false (after a line) when it holds
// more than a configuration may.
bool read_all(QVX_STREAM* stream, std::string* text) {
  char buf[65536];
  uint64_t got;
  const size_t start = text->size();
  while ((got = stream->ops->read(stream->ctx, buf, sizeof buf)) > 0) {
    if (got > sizeof buf || text->size() - start + got > kMaxPackageBytes) {
      QVX_LOG('X', "The configuration has more than %llu bytes; not read",
              (unsigned long long)kMaxPackageBytes);
      return false;
    }
    text->append(buf, (size_t)got);
  }
  return true;
}

// The member with that key (the last of several), added with a default when there is none.
qv::qv_var_t* member_or_default(qv::qv_var_t* obj, const char* key, qv::qv_var_t def) {
  if (qv::qv_var_t* v = qv::var_obj_find_key(obj, key, -1)) return v;
  qv::var_obj_add(obj, key, def);
  return qv::var_obj_find_key(obj, key, -1);
}

bool window_system_wanted(const QVS_HOST* host) { return !(host && (host->flags & QVS_HOST_OFFSCREEN)); }

// What a configuration value is, in the words of a refusal.
const char* value_kind(qv::qv_var_t v) {
  if (v == qv::QV_NULL) return "null";
  switch (qv::var_get_type(v)) {
    case qv::QV_TYPE_UNDEF:
      return "nothing";
    case qv::QV_TYPE_BOOL:
      return "true or false";
    case qv::QV_TYPE_TEXT:
    case qv::QV_TYPE_STR:
      return "a text";
    case qv::QV_TYPE_OBJ:
      return "an object";
    case qv::QV_TYPE_ARR:
      return "an array";
    default:
      return "a number";
  }
}

}  // namespace

bool TQVSVM::Init(QVX_STREAM* stream, QVS_HOST* host_record) {
  if (!stream || !stream->ctx) return false;
  // a configuration above its bound is refused before any of it is read
  if (stream_size_within(stream, kMaxPackageBytes, "The configuration", "configuration") < 0) return false;
  const bool evaluated = EvaluateConfiguration(stream);
  ReadOptions();
  if (!CreateDisplays(evaluated)) return false;
  if (!OpenDisplay0(host_record)) return false;
  MakeDisplay0Current();
  SetDisplayArea();
  CreateCaptureObjects();
  ReadCameraConfigName();
  CreateCameras();
  ReadCalibrationFile();
  LoadViewTuneFile();
  LoadScreenTables(this);
  LoadUiLabels(this, BuildUiLabelRows());
  UpdateCameras();
  InitVideoCaptureDevices();
  SetShaderHeader();
  CreateBuildPrograms(this);
  InitUserInterface();
  ReadVehicleDescription();
  LoadVehicleModelCache();
  LoadParkingSensorCache();
  GiveModelToRenderers();
  SetVehicleColours();
  CreateSceneViews();
  PrintViewOrigins();
  StartBuildPreloads(this);
  flags |= QVSVM_STARTED;
  return true;
}

// "svm=" + the text, evaluated; the global "svm" is the root. A script error is logged with
// the script's own text and start-up goes on with what the root holds.
bool TQVSVM::EvaluateConfiguration(QVX_STREAM* stream) {
  std::string text = "svm=";
  if (!read_all(stream, &text)) text = "svm={}";
  qv::rcm_free(&script_text);
  script_text = qv::rcm_strndup(text.data(), text.size());
  bool ok = EvaluateScript(script, text.data(), text.size());
  qv::var_release(&root);
  root = qv::QV_UNDEFINED;
  if (script) {
    duk_get_global_string(script, "svm");
    root = ConfigValueFromDuk(script, -1);
    duk_pop(script);
  }
  if (qv::var_get_type(root) != qv::QV_TYPE_OBJ) {
    qv::var_release(&root);
    root = qv::QV_EMPTY_OBJ;
  }
  return ok;
}

void TQVSVM::ReadOptions() {
  qv::qv_var_t* opts = qv::var_obj_find_key(&root, "options", -1);
  if (!opts) opts = qv::var_obj_find_key(&root, "properties", -1);
  if (!opts || qv::var_get_type(*opts) != qv::QV_TYPE_OBJ)
    opts = member_or_default(&root, "options", qv::QV_EMPTY_OBJ);
  if (!opts || qv::var_get_type(*opts) != qv::QV_TYPE_OBJ) return;
  member_or_default(opts, "demo_mode", qv::QV_FALSE);
  member_or_default(opts, "show_fps", qv::QV_FALSE);
  // No member is added to the options after this point, so the references stay valid.
  demo_mode = qv::var_obj_find_key(opts, "demo_mode", -1);
  show_fps = qv::var_obj_find_key(opts, "show_fps", -1);
  options = *opts;
  if (qv::qv_var_t* style = qv::var_obj_find_key(opts, "ui_style", -1)) {
    int ok = 0;
    int64_t v = qv::var_as_i64(*style, &ok);
    if (ok) SetUiStyle(v < 0 || v > 255 ? 255u : (uint32_t)v, false);
  }
  if (const char* role = qv::var_as_cstr(qv::var_find_dotted(options, "vehicle_role", -1)))
    StoreBuildVehicleRole(role);
}

bool TQVSVM::CreateDisplays(bool evaluated) {
  char key[32];
  snprintf(key, sizeof key, "display%d", UiStyle());
  qv::qv_var_t* list = qv::var_obj_find_key(&root, key, -1);
  if (!list) {
    list = qv::var_obj_find_key(&root, "display", -1);
    snprintf(key, sizeof key, "display");
  }
  if (!list) {
    // after a script error its line is the reason: the root it left is empty
    if (evaluated)
      log_line('!', __FILE__, "Init", __LINE__, "display: missing; the configuration names no display");
    return false;
  }
  if (qv::var_get_type(*list) != qv::QV_TYPE_OBJ) {
    log_line('!', __FILE__, "Init", __LINE__, "%s: %s where an object is expected", key, value_kind(*list));
    return false;
  }
  qv::qv_member* m = qv::var_get_obj(*list);
  for (int32_t i = 0; i < qv::rcm_length(m); ++i) {
    QV_DISPLAY* d = new QV_DISPLAY{};
    qv::rcm_named_add(&displays, m[i].key ? m[i].key : "", d);
    qv::var_fill_struct(d, m[i].value, &kDisplayInfo);
  }
  if (Display0()) return true;
  log_line('!', __FILE__, "Init", __LINE__, "%s: an object without a display in it", key);
  return false;
}

// Display 0 in the host's window, in a window of the core's own, or off-screen when there is
// no display server or the host asks for it; then its render context.
bool TQVSVM::OpenDisplay0(QVS_HOST* host_record) {
  QV_DISPLAY* d = Display0();
  d->configured_width = d->width;
  d->configured_height = d->height;
  uintptr_t window = host_record ? host_record->native_window : 0;
  void* native_display = nullptr;
  if (framebuffer_no != -1) {
    printf("------- init display FB Number %d\n", framebuffer_no);
    fflush(stdout);
    d->no = framebuffer_no;
  }
  if (!window && window_system_wanted(host_record)) {
    static const bool registered = plat_window_class_register(kCoreWindowClass, CoreWndProc);
    (void)registered;
    d->own_window = plat_window_create(kCoreWindowClass, d->desc ? d->desc : "", d->width, d->height, d);
    window = d->own_window;
    native_display = plat_window_native_display(window);
  }
  if (!window) {
    d->offscreen_window = plat_offscreen_window_create(d->width, d->height);
    window = d->offscreen_window;
  }
  if (!RC_Init(&d->rc, (EGLNativeWindowType)window, (EGLNativeDisplayType)native_display)) {
    log_line('!', __FILE__, "Init", __LINE__, "QV_DISPLAY_Ready failed");
    return false;
  }
  return true;
}

void TQVSVM::MakeDisplay0Current() {
  QV_DISPLAY* d = Display0();
  eglMakeCurrent(d->rc.display, d->rc.surface, d->rc.surface, d->rc.context);
}

void TQVSVM::SetDisplayArea() {
  QV_DISPLAY* d = Display0();
  display_rect[0] = 0;
  display_rect[1] = 0;
  display_rect[2] = (int16_t)d->width;
  display_rect[3] = (int16_t)d->height;
  UiState().ui_scale = d->width == 1920 && d->height == 1080 ? 1.5f : 1.0f;
  SetDisplayScale(DisplayScale((int)d->width, (int)d->height));
  border_thickness = UiStyle() == 0 ? 5.0f : 0.0f;
}

void TQVSVM::ReadCameraConfigName() {
  qv::rcm_free(&camera_config);
  if (const char* name = qv::var_as_cstr(qv::var_find_dotted(root, "camera_config", -1)))
    qv::rcm_strdup(&camera_config, name);
}

// One camera per member of "camera", under its key, from the defaults and the member; a
// camera without markers prints "null".
void TQVSVM::CreateCameras() {
  qv::qv_var_t* list = qv::var_obj_find_key(&root, "camera", -1);
  if (!list || qv::var_get_type(*list) != qv::QV_TYPE_OBJ) return;
  qv::qv_member* m = qv::var_get_obj(*list);
  for (int32_t i = 0; i < qv::rcm_length(m); ++i) {
    TQVCamera* camera = new TQVCamera;
    qv::rcm_named_add(&cameras, m[i].key ? m[i].key : "", camera);
    FillCameraFromVar(camera, m[i].value);
    if (qv::rcm_length(camera->cal_info) == 0) {
      printf("null\n");
      fflush(stdout);
    }
  }
}

// Reads the calibration file without updating the cameras (the next step does).
void TQVSVM::ReadCalibrationFile() { vehicle_from_calibration = ReadCalibrationFile(false); }

void TQVSVM::LoadViewTuneFile() { LoadBuildViewTune(this, plat_device_path("/home/root").c_str()); }

// Every camera updated; the preset image positions of its single-point markers mirrored into
// the area's own orientation.
void TQVSVM::UpdateCameras() {
  for (int32_t j = 0; j < qv::rcm_length(cameras); ++j) {
    TQVCamera* camera = static_cast<TQVCamera*>(cameras[j].data);
    camera->Update();
    for (int32_t k = 0; k < qv::rcm_length(camera->cal_info); ++k) {
      MARKER_INFO& marker = camera->cal_info[k];
      if (marker.blks.x != 0 || marker.blks.y != 0) continue;
      if (camera->MirroredX()) marker.pos_img.x = camera->area_size[0] - marker.pos_img.x;
      if (camera->MirroredY()) marker.pos_img.y = camera->area_size[1] - marker.pos_img.y;
    }
  }
}

void TQVSVM::SetShaderHeader() {
  qv::rcm_free(&shader_header);
  qv::rcm_free(&shader_header_ref);
  qv::rcm_printf(&shader_header, "#define CAMMODEL %d\n#define QVP highp\n", 1);
  shader_header_ref = static_cast<char*>(qv::rcm_ref(shader_header));
}

// Shaders and programs: qvsvm_config_shaders.cpp.

void TQVSVM::InitUserInterface() {
  InitUi(this);
  InitRenderer();
  CreateLoadingTicker();
  UpdateWindow();
}

// The vehicle description and the model with its caches: qvsvm_config_vehicle.cpp.

void TQVSVM::GiveModelToRenderers() {
  VehicleRenderer().SetModel(vehicle_model);
  PdcRenderer2D().SetModel(vehicle_model);
}

// The shell in the palette's colour with the stored vehicle transparency as alpha (1 when the
// file is missing or unreadable), the windshields in the glass colour.
void TQVSVM::SetVehicleColours() {
  TQVVehicleRenderer& renderer = VehicleRenderer();
  renderer.shell.color = kCarColours[g_car_colour_index];
  float alpha = 1.0f;
  if (!qv::read_float_file(plat_device_path("/home/root/.vehicle_transparency").c_str(), &alpha))
    alpha = 1.0f;
  renderer.shell.color.w = alpha;
  renderer.windshields.color = kGlassColour;
}

// Scene views and projection surfaces: qvsvm_scene_views.cpp.

void TQVSVM::PrintViewOrigins() { PrintViewOriginTable(); }
