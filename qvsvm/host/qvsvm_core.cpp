// Construction and destruction of the core object, and its lookups.
#include "host/qvsvm_core.h"

#include <cstdlib>
#include <cstring>

#include "calib/qvsvm_master_camera.h"
#include "capture/qvsvm_capture.h"
#include "frame/qvsvm_ui.h"
#include "host/qvsvm_records.h"
#include "host/qvsvm_script.h"
#include "host/qvsvm_variant.h"
#include "model/qvsvm_model.h"
#include "plat_svm_device.h"
#include "platform/mevra/mevra.h"
#include "qvsvm_dpgl_set.h"
#include "qvsvm_qv_gui.h"
#include "qvsvm_view_modes.h"
#include "qvx_gles2.h"
#include "render/qvsvm_disp.h"
#include "render/qvsvm_frame_render.h"
#include "render/qvsvm_render_resources.h"
#include "scene/qvsvm_camera.h"
#include "system/qvx_system.h"

std::atomic<TQVSVM*> g_core{nullptr};

namespace {

// The vehicle input the demo, the host and the serial links write.
QV_VEHICLE_INPUT g_vehicle_input{};

template <class T>
void delete_entries(qv::rcm_named_entry** list) {
  for (int32_t i = qv::rcm_length(*list) - 1; i >= 0; --i) {
    delete static_cast<T*>((*list)[i].data);
    (*list)[i].data = nullptr;
  }
  qv::rcm_named_free(list);
}

}  // namespace

void SetDefaultClipRect(QV_VEHICLE_SPEC* s) {
  s->cliprect = {-(s->width / 2 + 30), s->length + 250, s->width / 2 + 30, -330};
}

void SetDefaultVehicleSpec(QV_VEHICLE_SPEC* s) {
  *s = QV_VEHICLE_SPEC{};
  s->length = 4975;
  s->width = 1890;
  s->height = 1480;
  s->wheelbase = 3100;
  s->rear_overhang = 1100;
  s->front_wheel_track = 1619;
  s->rear_wheel_track = 1635;
  s->steering_wheel_cw = 540;
  s->steering_wheel_ccw = -540;
  s->frontwheel_inner_angle = 39.98f;
  s->frontwheel_outer_angle = 0;
  s->tire_width = 220;
}

TQVSVM::TQVSVM() {
  previous_input.steering = 10000;
  previous_input.gear = ' ';
  previous_input.second = 10000;
  srand(tick_now());
  script = CreateScriptHeap();
  TQVSVM* none = nullptr;
  g_core.compare_exchange_strong(none, this);
  vehicle = new QV_VEHICLE_SPEC;
  SetDefaultVehicleSpec(vehicle);
  pdc_layout = new QV_PDC_LAYOUT{};
  for (vec3_f32& scale : pdc_layout->scale_pdc) scale = {5, 10, 10};
  input = &g_vehicle_input;
  vehicle_model = new TQVVehicle(vehicle, input, pdc_layout);
  vehicle_model->master_calibration = &master_cal_panel;
  vehicle_model->pdc_3d = &switches.pdc_3d;
  vehicle_model->BuildVehicleOutline();
  SetDefaultClipRect(vehicle);
  std::string dir = plat_appdata_dir();
  if (!dir.empty()) {
    qv::rcm_strdup(&cache_dir, dir.c_str());
    QVX_LOG('!', "set cacche path : %s", dir.c_str());
  } else {
    cache_dir = static_cast<char*>(qv::rcm_ref(base_dir));
    QVX_LOG('!', "Could not find the path for cache creation, replacing it with the base path.(%s)",
            base_dir ? base_dir : "");
  }
  ResetViewTuneData(this);
}

TQVSVM::~TQVSVM() {
  // the factory mode's poller runs beside the loop
  FreeBuildFactoryMode(this);
  FreeLoadingTicker();
  if (mevra) qvx_cal_smart_close(static_cast<mevra_context*>(mevra));
  // The custom images' textures go while the displays are still there.
  custom_vehicle.reset();
  for (auto& entry : tune.custom_top_views) entry.second.image.reset();
  // The renderer's process-wide resources, the bumper-eraser curve and the two vehicle
  // renderers hold this core's GL objects and model: a later core in the same process gives
  // them its own.
  ReleaseRenderResources();
  ReleaseBezierCurve();
  ResetFrameRender();
  ForgetProgram();
  ShutdownUi(this);
  DestroySceneViews();
  CloseCaptureDevices();
  DestroyScriptHeap(script);
  script = nullptr;
  delete vehicle_model;
  delete vehicle;
  delete pdc_layout;
  vehicle_model = nullptr;
  vehicle = nullptr;
  pdc_layout = nullptr;
  // The options are a member of the root and go with it.
  options = qv::QV_UNDEFINED;
  demo_mode = show_fps = nullptr;
  qv::var_release(&root);
  for (char** text : {&script_text, &dump_path, &shader_header, &shader_header_ref, &vehicle_model_name,
                      &model_file, &db_model_text, &camera_type_script})
    qv::rcm_free(text);
  // the master-calibration records are bound to this core's cameras (the loop has already
  // cleared the core pointer when it destroys its core)
  if (GetMasterCalStore()->records_core == this) GetMasterCalStore()->Reset();
  DestroyNamedLists();
  for (char** text : {&camera_config, &cache_dir, &base_dir, &package_path}) qv::rcm_free(text);
  ReleaseChildren();
  TQVSVM* self = this;
  g_core.compare_exchange_strong(self, nullptr);
}

void TQVSVM::DestroyNamedLists() {
  delete_entries<TGLProgram>(&programs);
  delete_entries<TGLShader>(&shaders);
  delete_entries<TQVCamera>(&cameras);
  delete_entries<TQVVideoCaptureDevice>(&capture_devices);
  delete_entries<TQVVideoCaptureDriver>(&capture_drivers);
  for (int32_t i = qv::rcm_length(image_formats) - 1; i >= 0; --i) free(image_formats[i].data);
  qv::rcm_named_free(&image_formats);
  qv::rcm_named_free(&displays);
}

QV_DISPLAY* TQVSVM::Display0() const {
  return qv::rcm_length(displays) > 0 ? static_cast<QV_DISPLAY*>(displays[0].data) : nullptr;
}

bool TQVSVM::RequestQuit() {
  QV_DISPLAY* d0 = Display0();
  if (!d0) return false;
  d0->flags.fetch_or(QV_DISPLAY_QUIT);
  return true;
}

namespace {

void* find_named(qv::rcm_named_entry* list, const char* name) {
  if (!name) return nullptr;
  qv::rcm_named_entry* e = qv::rcm_named_find(list, name);
  return e ? e->data : nullptr;
}

}  // namespace

TQVCamera* TQVSVM::FindCamera(char* name) {
  TQVCamera* c = static_cast<TQVCamera*>(find_named(cameras, name));
  qv::rcm_free(&name);
  return c;
}

bool TQVSVM::FindCaptureDriver(const char* name, TQVVideoCaptureDriver** out) {
  *out = static_cast<TQVVideoCaptureDriver*>(find_named(capture_drivers, name));
  return *out != nullptr;
}

bool TQVSVM::FindCaptureDevice(const char* name, TQVVideoCaptureDevice** out) {
  *out = static_cast<TQVVideoCaptureDevice*>(find_named(capture_devices, name));
  return *out != nullptr;
}

bool TQVSVM::FindImageFormat(const char* name, void** out) {
  *out = find_named(image_formats, name);
  return *out != nullptr;
}
