#pragma once
// TQVSVM: the single core object of the calibration core. It owns what start-up builds from
// the configuration (displays, capture objects, cameras, shaders, programs), the script heap
// that evaluates the configuration, the vehicle description and model and the switches the
// operator windows toggle. One process-wide pointer reaches it (g_core).
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "host/qvsvm_mutex.h"
#include "host/qvsvm_records.h"
#include "qvsvm_view_modes.h"
#include "qvx/qvx_var.h"
#include "render/qvsvm_dpgl.h"
#include "render/qvsvm_util_topview.h"
#include "scene/qvsvm_classes.h"
#include "view/qvsvm_view_tune.h"

struct duk_hthread;
class TQVVehicle;
class TQVVideoCaptureDriver;
class TQVVideoCaptureDevice;
struct QVS_HOST;

// Bits of TQVSVM::flags.
constexpr uint32_t QVSVM_STARTED = 1u << 0;
constexpr uint32_t QVSVM_REBUILD_CACHES = 1u << 1;
constexpr uint32_t QVSVM_CAPTURE_READY = 1u << 2;

// Display switches of the engineering window, in their order.
struct QV_DISPLAY_SWITCHES {
  uint8_t car_3d = 1;   // "3DView Car"
  uint8_t dynamic = 1;  // "Dynamic" guide lines
  uint8_t switch_2 = 0;
  uint8_t static_lines = 0;  // "Static"
  uint8_t switch_4 = 1;
  uint8_t switch_5 = 0;
  uint8_t sweep = 0;    // "Sweep"
  uint8_t car_top = 1;  // "TopView Car"
  uint8_t switch_8 = 1;
  uint8_t pdc_3d = 0;             // "3D PDC"
  uint8_t can_module = 0;         // "CAN Module"
  uint8_t colour_correction = 0;  // "Color Correctionn"
  uint8_t list_mode = 0;
  uint8_t cull_face = 1;  // "Cull Face"
};

// A touch on the 3D view as the host posts it: kind 1 press, 2 move, 3 release; pixels from
// the middle of the 3D view's viewport.
struct QV_TOUCH_EVENT {
  int32_t kind, x, y;
};

// Frame-time ring of 150 samples.
struct QV_FRAME_TIMES {
  static constexpr int kSamples = 150;
  uint32_t samples[kSamples] = {};
  uint32_t sum = 0;
  int next = 0;
  uint32_t last_tick = 0;
  float average_ms = 0;
};

class TQVSVM : public TQVContainer {
 public:
  TQVSVM();
  ~TQVSVM() override;

  // --- start-up ---
  bool Init(char* base_dir, char* config_path, QVS_HOST* host);  // rcm texts, released
  bool Init(struct QVX_STREAM* stream, QVS_HOST* host);
  char* JoinBasePath(char* path);  // rcm text in, rcm text out

  // --- frames ---
  int32_t CheckSingleFrame();
  int32_t RunSingleFrame();

  // --- capture (the devices, their frames and their release) ---
  bool InitVideoCaptureDevices();
  bool CaptureCameras();
  void ReleaseCaptureFrames();
  void CloseCaptureDevices();
  // Appends each current frame to the pattern formatted with its device index, raw or, for an
  // image of codec "LZ4 ", as its LZ4 record (CaptureRecordLz4); answers the number of devices
  // considered (at most 4). A file that cannot be written ends the loop.
  int32_t DumpCaptureFrames(const char* pattern);

  // --- calibration file "qvsvm.cal" (true: the vehicle description was read / written) ---
  bool ReadCalibrationFile(bool update_cameras);  // "/home/root" first, then the base directory
  bool ReadCalibrationFileFrom(const char* path);
  bool WriteCalibrationFile(const char* path);
  bool WriteCalibrationFileToHome(bool with_description, const char* name);
  // --- calibration-tool file set: 1 when every file of the set was written, else 0 ---
  int32_t SaveCalibrationToolFiles(const char* directory, bool copy_package);

  // --- scene views: both surround meshes rebuilt, every camera surface given its sector's
  // index range (render thread, context current) ---
  void RebuildProjSurfaces();

  // Hands the vehicle model to both vehicle renderers (start-up, the model-file loaders).
  void GiveModelToRenderers();

  // --- lookups ---
  TQVCamera* FindCamera(char* name);  // rcm text, released
  bool FindCaptureDriver(const char* name, TQVVideoCaptureDriver** out);
  bool FindCaptureDevice(const char* name, TQVVideoCaptureDevice** out);
  bool FindImageFormat(const char* name, void** out);
  QV_DISPLAY* Display0() const;
  // Sets the quit flag of display 0; false when there is no display yet.
  bool RequestQuit();

  // --- members, in declaration order ---
  std::atomic<uint32_t> flags{0};
  int32_t framebuffer_no = -1;
  char* package_path = nullptr;  // rcm texts
  char* base_dir = nullptr;
  char* cache_dir = nullptr;
  duk_hthread* script = nullptr;
  uint32_t start_time = 0;
  float clear_colour[4] = {0.0706f, 0.0706f, 0.0706f, 1.0f};
  float target_fps = 30.0f;  // "Target FPS" of the engineering window
  std::atomic<int32_t> frame_counter{0};
  qv::qv_var_t root = qv::QV_UNDEFINED;
  qv::qv_var_t options = qv::QV_UNDEFINED;
  qv::qv_var_t* demo_mode = nullptr;  // live references into the options
  qv::qv_var_t* show_fps = nullptr;
  QV_VEHICLE_INPUT previous_input{};
  QV_VEHICLE_SPEC* vehicle = nullptr;
  QV_VEHICLE_INPUT* input = nullptr;
  QV_PDC_LAYOUT* pdc_layout = nullptr;
  TQVVehicle* vehicle_model = nullptr;
  TQVGrid grid;
  uint32_t dump_request = 0;
  char* dump_path = nullptr;  // rcm text: printf pattern of the screen dumps
  bool dump_append = false;
  qv::rcm_named_entry* displays = nullptr;
  qv::rcm_named_entry* image_formats = nullptr;
  qv::rcm_named_entry* capture_drivers = nullptr;
  qv::rcm_named_entry* capture_devices = nullptr;
  qv::rcm_named_entry* cameras = nullptr;
  qv::rcm_named_entry* shaders = nullptr;
  qv::rcm_named_entry* programs = nullptr;
  char* camera_config = nullptr;               // rcm text: the selected camera type's name
  char* camera_type_script = nullptr;          // rcm text: "svm=" + the camera-type file
  std::vector<std::string> camera_type_names;  // the camera types found, in finding order
  int32_t camera_type_selected = -1;
  std::vector<std::string> marker_config_names;  // the smart method's marker configurations
  int32_t marker_config_selected = -1;
  void* mevra = nullptr;
  // Single-byte flags written whole by the console and host threads.
  std::atomic<bool> ui_window{true};
  std::atomic<bool> engineering_mode{false};
  std::atomic<bool> log_window{true};
  std::atomic<bool> camera_diagnosis{false};
  std::atomic<bool> master_cal_panel{false};
  std::atomic<bool> user_cal_open{false};
  std::atomic<bool> user_cal_closed{false};
  std::atomic<bool> object_detection{false};  // "Object Detection"
  std::atomic<bool> evaluation{false};        // "Evaluation": the evaluation window is drawn
  QV_DISPLAY_SWITCHES switches;
  bool custom_view_window = false;
  bool factory_display = false;
  // Set each frame: the steering angle and the gear letter differ from the previous frame's.
  bool steering_changed = false, gear_changed = false;
  uint32_t vehicle_image_texture = 0;
  void (*poll_callback)(TQVSVM*) = nullptr;
  float border_thickness = 0;
  int16_t display_rect[4] = {0, 0, 0, 0};
  TQVView* scene_views[4] = {};
  // The surround meshes: 0 under the top view, 1 (the bowl) under the 3D view.
  TGLAttribBuffer* surround_vertices[2] = {};
  TGLIndexBuffer* surround_indices[2] = {};
  char* shader_header = nullptr;
  char* shader_header_ref = nullptr;
  char* vehicle_model_name = nullptr;
  // The data base's model file of "vehicle.model" (rcm text), and whether the calibration
  // file gave the vehicle description, which then wins over the data base.
  char* model_file = nullptr;
  bool vehicle_from_calibration = false;
  char* db_model_text = nullptr;
  // The calibration sources the calibration windows list, three lists of equal length: entry 0
  // the configured vehicle, then one per master calibration found (directories end in "/").
  std::vector<std::string> source_models, source_labels, source_dirs;
  CoreMutex mutex;
  std::deque<QV_TOUCH_EVENT> touch_events;  // under the core mutex; drained one gesture step a frame
  std::atomic<int32_t> clipboard_request{0};
  char* script_text = nullptr;
  void* factory_mode = nullptr;
  QV_UI_INPUT ui_input{};
  QV_FRAME_TIMES frame_times;
  QVS_HOST* host = nullptr;
  ViewTuneData tune;                        // the view tuning, under the core mutex
  std::atomic<int32_t> view_mode{-1};       // the current view mode; -1 until one is set
  bool layer_2d = false;                    // the 2D camera layer as the selection last set it
  std::atomic<bool> frame_rendered{false};  // a display render ended since the last master load
  CustomImageHolder custom_vehicle;         // the custom vehicle image, while its layer is drawn
  int32_t record_video_type = 0;            // the recordings listed: 0 continuous, 1 events

  // start-up's model steps: both caches read, or the model built from its parts and cached
  // (public for the fuzz target of the start-up's cache reading)
  void LoadVehicleModelCache();
  void LoadParkingSensorCache();

 private:
  // each build makes its programs in its own way from the two steps below
  friend void CreateBuildPrograms(TQVSVM* core);
  // start-up steps, in their order
  bool EvaluateConfiguration(QVX_STREAM* stream);
  void ReadOptions();
  bool CreateDisplays(bool evaluated);  // evaluated: the configuration script ran without error
  bool OpenDisplay0(QVS_HOST* host);
  void MakeDisplay0Current();
  void SetDisplayArea();
  void CreateCaptureObjects();
  void ReadCameraConfigName();
  void CreateCameras();
  void ReadCalibrationFile();
  void LoadViewTuneFile();
  void UpdateCameras();
  void SetShaderHeader();
  void CreateShaders();
  void CreatePrograms();
  void InitUserInterface();
  void ReadVehicleDescription();
  void SetVehicleColours();
  void CreateSceneViews();
  void CreateProjSurfaces();
  void DestroySceneViews();
  void PrintViewOrigins();

  void DestroyNamedLists();
};

extern std::atomic<TQVSVM*> g_core;

// Keys of the vehicle description in the vehicle data base and the calibration file.
extern const qv::qv_typeinfo_t kVehicleSpecTypeInfo;
