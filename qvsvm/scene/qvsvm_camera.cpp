// The camera record and the camera model on the CPU, the lens uniforms for the GPU, the
// camera's JSON text and its reflection descriptor.
#include "scene/qvsvm_camera.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "capture/qvsvm_capture.h"
#include "host/qvsvm_core.h"
#include "math/fisheye_lens.h"
#include "math/mat4_product.h"
#include "qvx_gles2.h"

namespace {

// Turns a camera's pose, area and lens into derived values and projects points with them. Update
// builds the view matrix and the pixel sizes; MapPhyToStdCoord projects on the CPU,
// SetLensCalibParams hands the same model to a shader, and ToJson reads the area sizes to mirror
// marker positions. These readers refresh nothing, so Update has to follow a change of pose, area
// or device size. The tables in the second half describe the records by byte offset, so that a
// generic filler can write configuration values into them.
constexpr double kPi = 3.14159265358979323846;

float radians(float degrees) { return (float)((double)degrees * kPi / 180.0); }

// Camera x = vehicle x, camera y = vehicle -z, optical axis = vehicle +y (columns).
constexpr mat4_t kCameraAxes = {{1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1}};

qv::mat4_t* as_qv(mat4_t* m) { return reinterpret_cast<qv::mat4_t*>(m); }

// Edge fraction times the image size plus 0.5, truncated; held inside int16 (NaN gives 0).
int16_t pixel_edge(float fraction, int16_t size) {
  // An edge of 0.333 in a 1280 wide image gives 426.24 + 0.5 = 426.74 and so 426. Below zero the
  // cut goes toward zero as well: -10.0 + 0.5 = -9.5 becomes -9.
  const double t = std::trunc((double)fraction * size + 0.5);
  // Written as a negated comparison so that NaN enters this branch too; converting NaN or an
  // out-of-range value to int16_t would be undefined.
  if (!(t >= -32768.0)) return t != t ? 0 : -32768;
  return t > 32767.0 ? 32767 : (int16_t)t;
}

}  // namespace

mat4_t Mat4Product(const mat4_t& a, const mat4_t& b) { return qvx_mat4::Product(a, b); }

rect_f32 MARKER_INFO::GetRect() const { return {pos_phy.x, pos_phy.y, pos_phy.z, pos_img.x}; }

void MARKER_INFO::SetRect(const rect_f32& r) {
  pos_phy = {r.left, r.top, r.right};
  pos_img.x = r.bottom;
}

// The base is value-initialised, so the pointers the destructor frees start as null. The derived
// sizes stay 0 until the area is filled and Update has run; LensMapConstants divides by them and
// must not be called before that.
TQVCamera::TQVCamera() : QV_CAMERA_RECORD{} {
  lens.center = {640, 480};
  lens.fov = 195;
  lens.axis = {0, 0, 1, 0};
  lens.crv = {-1, 0, 0, 0};
  scale = {1, 1};
  cal_th = 30;
  options = qv::QV_UNDEFINED;
  memset(&view, 0, sizeof view);
  view.m[0] = view.m[5] = view.m[10] = view.m[15] = 1;
  area_size[0] = area_size[1] = 0;
  inv_area[0] = inv_area[1] = 0;
  memset(pixel_rect, 0, sizeof pixel_rect);
  image_size[0] = image_size[1] = 0;
}

// The options are a member of the configuration root, which releases them.
TQVCamera::~TQVCamera() {
  // The record is released through the function stored beside it, so whoever sets cal_record has
  // to set cal_record_destroy as well.
  if (cal_record && cal_record_destroy) cal_record_destroy(cal_record);
  qv::rcm_free(&cal_info);
  qv::rcm_free(&smart_points);
  qv::rcm_free(&smart_image_points);
  qv::rcm_free(&cam_config);
  options = qv::QV_UNDEFINED;
}

// Builds the pose from a translation, the three rotations and the change of axes, then inverts it,
// since the pose takes camera to vehicle coordinates and the view matrix goes the other way.
// Another order of the rotations would change the meaning of stored angles.
void TQVCamera::Update() {
  mat4_t pose = {};
  pose.m[0] = pose.m[5] = pose.m[10] = pose.m[15] = 1;
  pose.m[12] = pos.coord.x;
  pose.m[13] = pos.coord.y;
  pose.m[14] = pos.coord.z;
  static const float kZ[4] = {0, 0, 1, 0}, kX[4] = {1, 0, 0, 0}, kY[4] = {0, 1, 0, 0};
  qv::mat4_rotate_axis_angle(as_qv(&pose), radians(pos.yaw), kZ);
  qv::mat4_rotate_axis_angle(as_qv(&pose), radians(pos.pitch), kX);
  qv::mat4_rotate_axis_angle(as_qv(&pose), radians(pos.roll), kY);
  pose = Mat4Product(pose, kCameraAxes);
  qv::mat4_inverse_simd(as_qv(&pose), as_qv(&view));

  const size2_i16 size = CaptureDeviceImageSize(device);
  image_size[0] = size.width;
  image_size[1] = size.height;
  const float w = size.width, h = size.height;
  area_size[0] = w * std::fabs(area.right - area.left);
  area_size[1] = h * std::fabs(area.bottom - area.top);
  // An area from 0.5 to 1 of a 1280 wide image gives a width of 640 and an inverse of 1280 / 640 =
  // 2. The area needs a width and height other than zero for these quotients to be finite.
  inv_area[0] = w / area_size[0];
  inv_area[1] = h / area_size[1];
  pixel_rect[0] = pixel_edge(area.left, size.width);
  pixel_rect[1] = pixel_edge(area.bottom, size.height);
  pixel_rect[2] = pixel_edge(area.right, size.width);
  pixel_rect[3] = pixel_edge(area.top, size.height);
}

void TQVCamera::MapPhyToStdCoord(float* out, int out_stride, const float* in, int in_stride, int count,
                                 int type) const {
  if (count <= 0 || type < 2 || type > 4) return;
  const auto* src = reinterpret_cast<const unsigned char*>(in);
  auto* dst = reinterpret_cast<unsigned char*>(out);
  const float k[4] = {lens.crv.x, lens.crv.y, lens.crv.z, lens.crv.w};
  for (int i = 0; i < count; ++i) {
    // Components the input lacks keep these values: a point of type 2 lies in the plane z = 0, and
    // types 2 and 3 get w = 1, which makes the translation of the view matrix apply.
    float p[4] = {0, 0, 0, 1};
    memcpy(p, src + (ptrdiff_t)i * in_stride, sizeof(float) * (size_t)type);
    float q[4];
    for (int r = 0; r < 4; ++r)
      q[r] = view.m[r] * p[0] + view.m[4 + r] * p[1] + view.m[8 + r] * p[2] + view.m[12 + r] * p[3];
    float dx, dy;
    qvx_lens::LensOffset(q, k, &dx, &dy);
    const float xy[2] = {lens.center.x + scale.x * dx, lens.center.y + scale.y * dy};
    memcpy(dst + (ptrdiff_t)i * out_stride, xy, sizeof xy);
  }
}

char* TQVCamera::ToJson() const {
  char* s = nullptr;
  qv::rcm_printf(
      &s,
      "\t\"area\": {\"left\": %.3f, \"top\": %.3f, \"right\": %.3f, \"bottom\": %.3f},\n"
      "\t\"pos\": {\n\t\t\"coord\": [%.3f, %.3f, %.3f],\n\t\t\"yaw\": %.3f,\n\t\t\"pitch\": %.3f,\n"
      "\t\t\"roll\": %.3f\n\t},\n"
      "\t\"lens\": {\n\t\t\"center\": [%.3f, %.3f],\n\t\t\"fov\": %.3f,\n"
      "\t\t\"crv\": [%.10f, %.10f, %.10f, %.10f]\n\t},\n"
      "\t\"scale\": [%.3f, %.3f],\n\t\"cal_info\": [\n",
      area.left, area.top, area.right, area.bottom, pos.coord.x, pos.coord.y, pos.coord.z, pos.yaw, pos.pitch,
      pos.roll, lens.center.x, lens.center.y, lens.fov, lens.crv.x, lens.crv.y, lens.crv.z, lens.crv.w,
      scale.x, scale.y);
  const int32_t n = qv::rcm_length(cal_info);
  for (int32_t i = 0; i < n; ++i) {
    const MARKER_INFO& m = cal_info[i];
    // Markers are held in the unmirrored frame and written in the mirrored one: in a mirrored area
    // 640 wide, x = 100 is written as 540.
    const float x = MirroredX() ? area_size[0] - m.pos_img.x : m.pos_img.x;
    const float y = MirroredY() ? area_size[1] - m.pos_img.y : m.pos_img.y;
    qv::rcm_cat_printf(&s, "\t\t{\"pos_img\": [%.3f, %.3f], \"pos_phy\": [%.1f, %.1f]}%s", x, y, m.pos_phy.x,
                       m.pos_phy.y, i + 1 < n ? ",\n" : "\n");
  }
  qv::rcm_cat_printf(&s, "\t]\n");
  return s;
}

// Area pixels become texture coordinates through a signed factor. For an area 640 wide shown at
// texture 0.5 to 1, rx is 0.5 / 640 and a centre at 160 maps to 0.125 + 0.5 = 0.625; for a
// mirrored rectangle from 1 to 0.5, rx is negative and the same centre maps to 0.875.
void LensMapConstants(const TQVCamera* camera, const rect_f32& texture, vec2_f32* map_a, vec2_f32* map_b) {
  const float rx = (texture.right - texture.left) / camera->area_size[0];
  const float ry = (texture.bottom - texture.top) / camera->area_size[1];
  *map_a = {rx * camera->scale.x, ry * camera->scale.y};
  *map_b = {rx * camera->lens.center.x + texture.left, ry * camera->lens.center.y + texture.top};
}

void SetLensCalibParams(TGLProgram* program, const TQVCamera* camera, const rect_f32* texture) {
  if (!program || !camera) return;
  program->Uniform("uCameraPosition", 1, reinterpret_cast<const tag_mat4_t*>(&camera->view));
  vec2_f32 map_a, map_b;
  LensMapConstants(camera, texture ? *texture : camera->area, &map_a, &map_b);
  // A program without uCrv receives nothing of k1 to k3, so it matches the CPU model just for
  // cameras whose LinearLens() holds; TQVProjSurface::ProgramIndex makes that choice.
  if (program->GetUniformLocation("uCrv") == -1) {
    map_a.x *= camera->lens.crv.x;
    map_a.y *= camera->lens.crv.x;
  } else {
    const tag_vec4_f32 crv = {camera->lens.crv.x, camera->lens.crv.y, camera->lens.crv.z, camera->lens.crv.w};
    program->Uniform("uCrv", 1, &crv);
  }
  const tag_vec2_f32 a = {map_a.x, map_a.y}, b = {map_b.x, map_b.y};
  program->Uniform("uMapA", 1, &a);
  program->Uniform("uMapB", 1, &b);
  const vec4_f32& ax = camera->lens.axis;
  // The program gets a unit vector whatever the stored length, which requires an axis that is not
  // all zero.
  const float len = std::sqrt(ax.x * ax.x + ax.y * ax.y + ax.z * ax.z + ax.w * ax.w);
  const tag_vec4_f32 axis = {ax.x / len, ax.y / len, ax.z / len, ax.w / len};
  program->Uniform("uAxis", 1, &axis);
}

// --- reflection descriptors ------------------------------------------------------------------

namespace {

using qv::qv_field_t;
using qv::qv_typeinfo_t;

// Field type codes of the record filler.
// kNamed stores nothing by itself: only its converter writes, and only for a text.
enum : uint8_t { kRaw = 0, kNamed = 2, kText = 3, kNested = 4, kF32 = 6, kI8 = 12, kI16 = 13, kI32 = 14 };

#define QV_F32_FIELD(rec, member) \
  { #member, kF32, 4, (int16_t)offsetof(rec, member), 1, {}, nullptr }
#define QV_I16_FIELD(rec, member) \
  { #member, kI16, 2, (int16_t)offsetof(rec, member), 1, {}, nullptr }
#define QV_NESTED_FIELD(rec, member, info) \
  { #member, kNested, sizeof(rec::member), (int16_t)offsetof(rec, member), 1, {.nested = &info }, nullptr }

const qv_field_t kVec2Fields[] = {QV_F32_FIELD(vec2_f32, x), QV_F32_FIELD(vec2_f32, y)};
// The third value is the number of fields, written by hand here and in the descriptors below: a
// field added to a table needs its count raised with it.
const qv_typeinfo_t kVec2Info = {"vec2_f32", sizeof(vec2_f32), 2, kVec2Fields, nullptr, nullptr};
const qv_field_t kVec3Fields[] = {QV_F32_FIELD(vec3_f32, x), QV_F32_FIELD(vec3_f32, y),
                                  QV_F32_FIELD(vec3_f32, z)};
const qv_typeinfo_t kVec3Info = {"vec3_f32", sizeof(vec3_f32), 3, kVec3Fields, nullptr, nullptr};
const qv_field_t kVec4Fields[] = {QV_F32_FIELD(vec4_f32, x), QV_F32_FIELD(vec4_f32, y),
                                  QV_F32_FIELD(vec4_f32, z), QV_F32_FIELD(vec4_f32, w)};
const qv_typeinfo_t kVec4Info = {"vec4_f32", sizeof(vec4_f32), 4, kVec4Fields, nullptr, nullptr};
const qv_field_t kRectFields[] = {QV_F32_FIELD(rect_f32, left), QV_F32_FIELD(rect_f32, top),
                                  QV_F32_FIELD(rect_f32, right), QV_F32_FIELD(rect_f32, bottom)};
const qv_typeinfo_t kRectInfo = {"rect_f32", sizeof(rect_f32), 4, kRectFields, nullptr, nullptr};
const qv_field_t kRectI16Fields[] = {QV_I16_FIELD(rect_i16, left), QV_I16_FIELD(rect_i16, top),
                                     QV_I16_FIELD(rect_i16, right), QV_I16_FIELD(rect_i16, bottom)};
const qv_typeinfo_t kRectI16Info = {"rect_i16", sizeof(rect_i16), 4, kRectI16Fields, nullptr, nullptr};
const qv_field_t kVec2I16Fields[] = {QV_I16_FIELD(vec2_i16, x), QV_I16_FIELD(vec2_i16, y)};
const qv_typeinfo_t kVec2I16Info = {"vec2_i16", sizeof(vec2_i16), 2, kVec2I16Fields, nullptr, nullptr};

const qv_field_t kCamPosFields[] = {QV_NESTED_FIELD(CAM_POS, coord, kVec3Info), QV_F32_FIELD(CAM_POS, yaw),
                                    QV_F32_FIELD(CAM_POS, pitch), QV_F32_FIELD(CAM_POS, roll)};
const qv_typeinfo_t kCamPosInfo = {"CAM_POS", sizeof(CAM_POS), 4, kCamPosFields, nullptr, nullptr};
const qv_field_t kLensFields[] = {QV_NESTED_FIELD(LENS_PARAM, center, kVec2Info),
                                  QV_F32_FIELD(LENS_PARAM, fov), QV_NESTED_FIELD(LENS_PARAM, axis, kVec4Info),
                                  QV_NESTED_FIELD(LENS_PARAM, crv, kVec4Info)};
const qv_typeinfo_t kLensInfo = {"LENS_PARAM", sizeof(LENS_PARAM), 4, kLensFields, nullptr, nullptr};

}  // namespace

const qv_field_t kCamModelFields[] = {
    QV_NESTED_FIELD(CAM_MODEL, area, kRectInfo),      QV_NESTED_FIELD(CAM_MODEL, pos, kCamPosInfo),
    QV_NESTED_FIELD(CAM_MODEL, lens, kLensInfo),      QV_NESTED_FIELD(CAM_MODEL, scale, kVec2Info),
    QV_NESTED_FIELD(CAM_MODEL, pos_std, kCamPosInfo), QV_NESTED_FIELD(CAM_MODEL, lens_std, kLensInfo),
    QV_NESTED_FIELD(CAM_MODEL, scale_std, kVec2Info),
};
const qv_typeinfo_t kCamModelTypeInfo = {"CAM_MODEL",     sizeof(CAM_MODEL), 7,
                                         kCamModelFields, nullptr,           nullptr};

// rect has no storage of its own: its 16 bytes start at pos_phy and also cover pos_img.x, so an
// entry giving rect together with pos_phy or pos_img writes some of the same floats twice.
const qv_field_t kMarkerFields[] = {
    {"h", kI32, 4, (int16_t)offsetof(MARKER_INFO, h), 1, {}, nullptr},
    QV_NESTED_FIELD(MARKER_INFO, pos_img, kVec2Info),
    QV_NESTED_FIELD(MARKER_INFO, pos_phy, kVec3Info),
    QV_I16_FIELD(MARKER_INFO, corner_threshold),
    QV_I16_FIELD(MARKER_INFO, cluster_distance),
    QV_NESTED_FIELD(MARKER_INFO, search_area, kRectI16Info),
    QV_NESTED_FIELD(MARKER_INFO, subpix, kVec2I16Info),
    {"rect",
     kNested,
     sizeof(rect_f32),
     (int16_t)offsetof(MARKER_INFO, pos_phy),
     1,
     {.nested = &kRectInfo},
     nullptr},
    QV_NESTED_FIELD(MARKER_INFO, blks, kVec2I16Info),
    {"anchor", kI8, 1, (int16_t)offsetof(MARKER_INFO, anchor), 1, {}, nullptr},
};
const qv_typeinfo_t kMarkerInfoTypeInfo = {"MARKER_INFO", sizeof(MARKER_INFO), 10, kMarkerFields, nullptr,
                                           nullptr};

namespace {

// "device": the capture device of that name in the core's list; an unknown name leaves null.
int device_by_name(void* field, const char* text, int) {
  // Without a core the pointer stays null too. The field is written in either case, so a name that
  // is not found clears an earlier device, and the answer is 1 regardless.
  TQVVideoCaptureDevice* device = nullptr;
  if (TQVSVM* core = g_core.load()) core->FindCaptureDevice(text, &device);
  memcpy(field, &device, sizeof device);
  return 1;
}

// "cal_info": as many records as the array holds, each zeroed with the search defaults.
int marker_slots(void* record, int n, void** field) {
  auto* cam = static_cast<QV_CAMERA_RECORD*>(record);
  auto* markers = static_cast<MARKER_INFO*>(qv::rcm_resize(&cam->cal_info, n, sizeof(MARKER_INFO)));
  for (int i = 0; i < n && markers; ++i) {
    // Each slot is reset, including slots that held markers before, so nothing of an earlier
    // configuration survives in members an entry omits.
    markers[i] = MARKER_INFO{};
    markers[i].corner_threshold = 30;
    markers[i].cluster_distance = 10;
  }
  *field = markers;
  return markers ? n : 0;
}

}  // namespace

// lens_saved has no row, so a fill does not set it. Offsets count from QV_CAMERA_RECORD, not from
// TQVCamera.
const qv_field_t kCameraFields[] = {
    {"device",
     kNamed,
     8,
     (int16_t)offsetof(QV_CAMERA_RECORD, device),
     1,
     {.convert = device_by_name},
     nullptr},
    QV_NESTED_FIELD(QV_CAMERA_RECORD, area, kRectInfo),
    QV_NESTED_FIELD(QV_CAMERA_RECORD, pos, kCamPosInfo),
    QV_NESTED_FIELD(QV_CAMERA_RECORD, lens, kLensInfo),
    QV_NESTED_FIELD(QV_CAMERA_RECORD, scale, kVec2Info),
    {"cam_config", kText, 8, (int16_t)offsetof(QV_CAMERA_RECORD, cam_config), 1, {}, nullptr},
    {"cal_info",
     kNested,
     sizeof(MARKER_INFO),
     (int16_t)offsetof(QV_CAMERA_RECORD, cal_info),
     0,
     {.nested = &kMarkerInfoTypeInfo},
     marker_slots},
    {"cal_th", kI32, 4, (int16_t)offsetof(QV_CAMERA_RECORD, cal_th), 1, {}, nullptr},
    {"options", kRaw, 8, (int16_t)offsetof(QV_CAMERA_RECORD, options), 1, {}, nullptr},
};
const qv_typeinfo_t kCameraTypeInfo = {"TQVCamera", sizeof(QV_CAMERA_RECORD), 9, kCameraFields, nullptr,
                                       nullptr};

// The derived values are not refreshed here; the caller has to run Update before projecting with
// the new configuration.
int FillCameraFromVar(TQVCamera* camera, qv::qv_var_t entry) {
  // A text member replaces the camera's own copy; the filler does not free the old one.
  if (qv::var_obj_find_key(&entry, "cam_config", -1)) qv::rcm_free(&camera->cam_config);
  // The cast is needed: TQVCamera has virtual functions and its base has none, so the record
  // usually begins after the vtable pointer, and the table's offsets would miss their members if
  // counted from the object's start.
  return qv::var_fill_struct(static_cast<QV_CAMERA_RECORD*>(camera), entry, &kCameraTypeInfo);
}
