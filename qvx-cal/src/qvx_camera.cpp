/*
 * Projects world points through a fisheye lens polynomial onto the pixels of a camera's area, and
 * converts between texture, device-image and camera-image coordinates. The projection takes the
 * pose from world_to_cam alone, so QVX_CAMERA_Update has to run after position or angles change.
 * Image size, area and lens centre are instead looked up anew in the calls that need them, so a
 * change there counts without an update. Points pass in blocks through reading, matrix product,
 * lens polynomial, scaling and mirroring. The JSON text and the resolution guess stand apart from
 * this path.
 */
#include "qvx_camera.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "math/fisheye_lens.h"
#include "math/mat4_product.h"
#include "math/mat4.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Width and height of the attached image's first plane.
inline void image_wh(const QVX_CAMERA* cam, float* w, float* h) {
  if (!cam->image) {  // a missing image gives an empty area rather than a crash
    *w = *h = 0.0f;
    return;
  }
  const tag_size2_i16 s = cam->image->planes[0].size;
  *w = (float)s.width;
  *h = (float)s.height;
}

struct Derived {
  float w, h;    // device image size
  float W, H;    // area size in pixels
  float cx, cy;  // lens centre in pixels
};

inline Derived derive(const QVX_CAMERA* cam) {
  Derived d;
  image_wh(cam, &d.w, &d.h);
  // A mirrored area has its edges swapped, so the absolute value keeps the size positive.
  d.W = std::fabs(cam->area.right - cam->area.left) * d.w;
  d.H = std::fabs(cam->area.top - cam->area.bottom) * d.h;
  const float px = cam->center.x, py = cam->center.y;
  // Both coordinates must lie within -1 to 1 to count as fractions. On a 1280 x 720 area (0.5,
  // 0.5) becomes (640, 360), while (0.5, 360) stays as pixels. A NaN fails the test and passes
  // through as it is.
  if (px >= -1.0f && px <= 1.0f && py >= -1.0f && py <= 1.0f) {
    d.cx = px * d.W;
    d.cy = py * d.H;
  } else {
    d.cx = px;
    d.cy = py;
  }
  return d;
}

inline float fmin2(float a, float b) { return a < b ? a : b; }

// Column-major product a * b.
tag_mat4_t mat4_product(const tag_mat4_t& a, const tag_mat4_t& b) { return qvx_mat4::Product(a, b); }

inline void mirror_point(const QVX_CAMERA* cam, const Derived& d, float* x, float* y) {
  if (cam->area.left > cam->area.right) *x = d.W - *x;
  if (cam->area.top > cam->area.bottom) *y = d.H - *y;
}

// Points per projection block: the homogeneous scratch lives on the stack.
constexpr size_t kBlock = 256;

// The lens scale and offset that map a lens radius in pixels onto the target rectangle; the
// CPU projection and the shader constants both take them from here.
void lens_scale_offset(const QVX_CAMERA* cam, const Derived& d, const rect_f32& t, tag_vec2_f32* scale,
                       tag_vec2_f32* offset) {
  // A mirrored target has right below left, which makes the scale negative. For an area of 0.5 to
  // 1 on a 2560 pixel wide image W is 1280, so a centre of 640 gives the offset 0.5 / 1280 * 640 +
  // 0.5 = 0.75.
  scale->x = (t.right - t.left) / d.W * cam->f.x;
  scale->y = (t.bottom - t.top) / d.H * cam->f.y;
  offset->x = (t.right - t.left) / d.W * d.cx + t.left;
  offset->y = (t.bottom - t.top) / d.H * d.cy + t.top;
}

// Reads count points into homogeneous form, (x, y, 0, 1) or (x, y, z, 1) or as they stand.
void read_points(const float* in, int in_stride, int components, size_t first, size_t count,
                 tag_vec4_f32* q) {
  // The index is widened before the multiplication, so a long array does not overflow int.
  const auto* src = reinterpret_cast<const unsigned char*>(in) + (ptrdiff_t)first * in_stride;
  // one fixed-size copy per component count, so that each is a plain load
  const auto read = [&](auto size) {
    for (size_t i = 0; i < count; ++i, src += in_stride) {
      // Components that the copy below does not reach keep these values, so two floats become a
      // point at z 0 with w 1. Copying by bytes also allows strides that are not a multiple of a
      // float's size.
      float v[4] = {0.0f, 0.0f, 0.0f, 1.0f};
      memcpy(v, src, decltype(size)::value);
      q[i] = {v[0], v[1], v[2], v[3]};
    }
  };
  if (components == 2)
    read(std::integral_constant<size_t, 2 * sizeof(float)>());
  else if (components == 3)
    read(std::integral_constant<size_t, 3 * sizeof(float)>());
  else
    read(std::integral_constant<size_t, 4 * sizeof(float)>());
}

void project_block(const QVX_CAMERA* cam, const Derived& d, tag_vec4_f32* q, float* dxdy, size_t count,
                   float* out, int out_stride, const float* in, int in_stride, int components, size_t first) {
  read_points(in, in_stride, components, first, count, q);
  // The product lands in q itself, which the lens step then reads as camera-frame vectors.
  mat4_mul_vec4_n(&cam->world_to_cam, q, (int)count, nullptr);
  const float k[4] = {cam->k[0], cam->k[1], cam->k[2], cam->k[3]};
  qvx_lens::LensOffsets(reinterpret_cast<const float*>(q), count, k, dxdy);

  const rect_f32& a = cam->area;
  tag_vec2_f32 scale, offset;
  lens_scale_offset(cam, d, a, &scale, &offset);
  const float sx = scale.x, sy = scale.y, ox = offset.x, oy = offset.y;
  const float minx = fmin2(a.left, a.right), miny = fmin2(a.top, a.bottom);
  auto* dst = reinterpret_cast<unsigned char*>(out) + (ptrdiff_t)first * out_stride;
  for (size_t i = 0; i < count; ++i, dst += out_stride) {  // on the optical axis: the lens centre
    const float u = dxdy[2 * i] * sx + ox, v = dxdy[2 * i + 1] * sy + oy;
    float xy[2] = {(u - minx) * d.w, (v - miny) * d.h};
    // Turns a mirrored result back. With area left 1 and right 0, width 1280, centre 640 and a
    // lens offset of 100, u is 0.5 - 100 / 1280 = 0.421875, which is pixel 540, and 1280 - 540 =
    // 740 is the same pixel as in the unmirrored area.
    mirror_point(cam, d, &xy[0], &xy[1]);
    memcpy(dst, xy, sizeof xy);
  }
}

}  // namespace

uint32_t qvx_cal_version() { return QVX_CAL_VERSION; }

int QVX_CAMERA_Init(QVX_CAMERA* cam) {
  // Clears the image pointer and both matrices too, so an image must be attached and
  // QVX_CAMERA_Update called before the camera can project.
  memset(cam, 0, sizeof *cam);
  cam->center = {0.5f, 0.5f};
  cam->axis = {0.0f, 0.0f, 1.0f};
  cam->k[0] = -1.0f;
  cam->f = {1.0f, 1.0f};
  cam->area = {0.0f, 0.0f, 1.0f, 1.0f};
  return 0;
}

tag_mat4_t* GetCameraCoordSystem(tag_mat4_t* out) {
  // Stored by columns: the camera's x axis is (0, -1, 0), its y axis (0, 0, -1) and its optical
  // axis (1, 0, 0) in the world.
  static const float c[16] = {0, -1, 0, 0, 0, 0, -1, 0, 1, 0, 0, 0, 0, 0, 0, 1};
  memcpy(out->m, c, sizeof c);
  return out;
}

tag_mat4_t* GetPositionMatrix(tag_mat4_t* out, float x, float y, float z, float yaw, float pitch,
                              float roll) {
  tag_mat4_t t = {};
  t.m[0] = t.m[5] = t.m[10] = t.m[15] = 1.0f;
  t.m[12] = x;
  t.m[13] = y;
  t.m[14] = z;
  const auto rad = [](float deg) { return (float)((double)deg * kPi / 180.0); };
  // The matrix is turned in place and each turn multiplies from the right, so this order of calls
  // yields T * Rz * Ry * Rx. Swapping two calls changes the pose as soon as both angles are
  // nonzero.
  mat4_rotate(&t, rad(yaw), tag_vec4_f32{0, 0, 1, 0}, nullptr);
  mat4_rotate(&t, rad(pitch), tag_vec4_f32{0, 1, 0, 0}, nullptr);
  mat4_rotate(&t, rad(roll), tag_vec4_f32{1, 0, 0, 0}, nullptr);
  *out = t;
  return out;
}

void QVX_CAMERA_Update(QVX_CAMERA* cam) {
  tag_mat4_t p, c;
  GetPositionMatrix(&p, cam->pos.x, cam->pos.y, cam->pos.z, cam->yaw, cam->pitch, cam->roll);
  GetCameraCoordSystem(&c);
  // A point passes the fixed axis change first and the pose second; the inverse is taken from this
  // product so that the two matrices stay a pair.
  cam->cam_to_world = mat4_product(p, c);
  mat4_inverse(&cam->cam_to_world, &cam->world_to_cam);
}

void QVX_CAMERA_MapPhyToStdCoord(const QVX_CAMERA* cam, float* out, int out_stride, const float* in,
                                 int in_stride, size_t count, int components) {
  if (count == 0 || components < 2 || components > 4) return;
  const Derived d = derive(cam);
  tag_vec4_f32 block[kBlock];
  float dxdy[2 * kBlock];
  // Works through the array in runs of at most 256 points, so the stack buffers keep their size
  // whatever the count: 300 points go as 256 and 44.
  for (size_t first = 0; first < count; first += kBlock) {
    const size_t n = count - first < kBlock ? count - first : kBlock;
    project_block(cam, d, block, dxdy, n, out, out_stride, in, in_stride, components, first);
  }
}

void QVX_CAMERA_CalcLensCalibConstants(const QVX_CAMERA* cam, tag_vec2_f32* scale, tag_vec2_f32* offset,
                                       const rect_f32* target) {
  lens_scale_offset(cam, derive(cam), target ? *target : cam->area, scale, offset);
}

tag_size2_f32 QVX_CAMERA_GetDims(const QVX_CAMERA* cam) {
  const Derived d = derive(cam);
  return {d.W, d.H};
}

tag_rect_i16 QVX_CAMERA_GetClipRect(const QVX_CAMERA* cam) {
  float w, h;
  image_wh(cam, &w, &h);
  // truncation toward zero after adding 0.5; saturated so that no value is out of range
  const auto edge = [](float v) -> int16_t {
    const double t = std::trunc((double)v + 0.5);
    // The negated test catches NaN as well as values that are too small; NaN gives 0 and the
    // others the lowest int16_t.
    if (!(t >= -32768.0)) return t != t ? 0 : -32768;
    if (t > 32767.0) return 32767;
    return (int16_t)t;
  };
  tag_rect_i16 r;
  r.left = edge(w * cam->area.left);
  r.top = edge(h * cam->area.bottom);
  r.right = edge(w * cam->area.right);
  r.bottom = edge(h * cam->area.top);
  return r;
}

tag_vec2_f32 QVX_CAMERA_TexCoordToDevImageCoord(const QVX_CAMERA* cam, tag_vec2_f32 t) {
  float w, h;
  image_wh(cam, &w, &h);
  return {t.x * w, t.y * h};
}

tag_vec2_f32 QVX_CAMERA_TexCoordToCamImageCoord(const QVX_CAMERA* cam, tag_vec2_f32 t) {
  float w, h;
  image_wh(cam, &w, &h);
  // Measures from the smaller edge, so in an area of 0.5 to 1 on a 1280 pixel wide image the
  // texture x 0.75 becomes 320. No mirroring happens here.
  return {(t.x - fmin2(cam->area.left, cam->area.right)) * w,
          (t.y - fmin2(cam->area.top, cam->area.bottom)) * h};
}

void QVX_CAMERA_ConvertImageCoord(const QVX_CAMERA* cam, tag_vec2_f32* points, int count) {
  if (count <= 0) return;
  const Derived d = derive(cam);
  for (int i = 0; i < count; ++i) mirror_point(cam, d, &points[i].x, &points[i].y);
}

void flip_f32(float* values, int count, float limit, int stride) {
  if (count <= 0 || stride <= 0) return;
  auto* p = reinterpret_cast<unsigned char*>(values);
  for (int i = 0; i < count; ++i) {
    float v;
    // Copied by bytes because the stride may place a float at any address.
    memcpy(&v, p + (size_t)i * (size_t)stride, sizeof v);
    v = limit - v;
    memcpy(p + (size_t)i * (size_t)stride, &v, sizeof v);
  }
}

tag_vec2_f32 StdToClientCoord(tag_vec2_f32 p, tag_vec2_f32 offset, float scale) {
  return {p.x * scale + offset.x, p.y * scale + offset.y};
}

ustr QVX_CAMERA_ToJson(const QVX_CAMERA* cam) {
  // Starts null and is grown by the append calls. Most numbers keep three significant digits, so
  // 3800 is written as 3.8e+03; the lens coefficients keep ten.
  ustr s = nullptr;
  const rect_f32& a = cam->area;
  const float* k = cam->k;
  ustr_cat_printf(&s, "\t\"area\": {\"left\": %.3g, \"top\": %.3g, \"right\": %.3g, \"bottom\": %.3g},\n",
                  a.left, a.top, a.right, a.bottom);
  ustr_cat_printf(&s, "\t\"pos\": {\n");
  ustr_cat_printf(&s, "\t\t\"x\": %.3g, \"y\": %.3g, \"z\": %.3g,\n", cam->pos.x, cam->pos.y, cam->pos.z);
  ustr_cat_printf(&s, "\t\t\"yaw\": %.3g, \"pitch\": %.3g, \"roll\": %.3g\n", cam->yaw, cam->pitch,
                  cam->roll);
  ustr_cat_printf(&s, "\t},\n");
  ustr_cat_printf(&s, "\t\"lens\": {\n");
  ustr_cat_printf(&s, "\t\t\"center\": [%.3g, %.3g],\n", cam->center.x, cam->center.y);
  ustr_cat_printf(&s, "\t\t\"k\": [%.10g, %.10g, %.10g, %.10g, %.10g, %.10g, %.10g, %.10g],\n", k[0], k[1],
                  k[2], k[3], k[4], k[5], k[6], k[7]);
  ustr_cat_printf(&s, "\t\t\"f\": [%.3g, %.3g]\n", cam->f.x, cam->f.y);
  ustr_cat_printf(&s, "\t}\n");
  return s;
}

uint32_t determine_resolution(const void* points, int count, int stride, const uint32_t* sizes,
                              int size_count) {
  static const uint32_t kBuiltin[] = {
      (240u << 16) | 320u,   (480u << 16) | 640u,   (480u << 16) | 720u,   (600u << 16) | 800u,
      (720u << 16) | 960u,   (768u << 16) | 1024u,  (720u << 16) | 1280u,  (800u << 16) | 1280u,
      (960u << 16) | 1280u,  (1080u << 16) | 1440u, (1200u << 16) | 1600u, (1080u << 16) | 1920u,
      (1440u << 16) | 1920u, (1440u << 16) | 2560u, (2160u << 16) | 3840u, (2160u << 16) | 4096u,
  };
  if (!sizes || size_count <= 0) {
    sizes = kBuiltin;
    size_count = (int)(sizeof kBuiltin / sizeof kBuiltin[0]);
  }
  if (stride == 0) stride = 8;
  // Without points every sum is 0, so the first candidate wins.
  if (!points) count = 0;
  const auto* p = static_cast<const unsigned char*>(points);
  // Also the limit for a match: a sum of 1e9 or more, or NaN, never compares below it, and the
  // answer stays 0.
  float best = 1e9f;
  uint32_t result = 0;
  for (int c = 0; c < size_count; ++c) {
    const uint32_t packed = sizes[c];
    const float width = (float)(int16_t)(packed & 0xFFFFu);
    const float height = (float)(int16_t)(packed >> 16);
    const float cx = width * 0.5f, cy = height * 0.5f;
    float sum = 0.0f;
    for (int i = 0; i < count; ++i) {
      float xy[2];
      memcpy(xy, p + (ptrdiff_t)i * stride, sizeof xy);
      const float dx = xy[0] - cx, dy = xy[1] - cy;
      sum += (float)std::sqrt((double)(dx * dx + dy * dy));
    }
    // Strictly less, so the earlier candidate wins a tie and the order of the list matters.
    if (sum < best) {
      best = sum;
      result = packed;
    }
  }
  return result;
}
