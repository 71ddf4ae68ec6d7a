// The calibration core's top view (view 0 with its four projection surfaces over four
// 1280 x 800 camera frames, then glFinish) on a headless context, beside OpenCV remapping the
// same four frames into the same output with the same blend weights. The peer's maps come from
// the view's own projection (its matrix as it draws, inverted on the floor) and the lens
// programs' camera model, per output pixel; its weights are read back from the core's own
// surfaces. Both rows first check that the two pictures agree (the counter "vs_gl", their
// mean level difference where the surfaces cover, below kAgreeLevels) and refuse to time
// otherwise. The rows' arguments are the output's size: 0 x 0 is view 0's viewport on the
// sample display (4x multisampled), the others a framebuffer of that size filled by the view
// (one sample a pixel; 471 x 593 is the display viewport's size).
// Both sides fill the viewport only: the GL draw clears it under a scissor, as the peer fills
// its output. Both use the same number of threads: llvmpipe's LP_NUM_THREADS when it is set (0
// draws on the calling thread alone, counted as one), else both their defaults. After the
// benchmarks, the mean frame time of a headless host run on the same sample.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <utility>
#include <vector>

#include "capture/qvsvm_capture.h"
#include "cpu_path.h"
#include "host/qvsvm_core.h"
#include "plat_svm_device.h"
#include "qvs_host.h"
#include "qvsvm_operator_settings.h"
#include "render/qvsvm_frame_render.h"
#include "scene/qvsvm_classes.h"

namespace {

constexpr mat4_t kIdentity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

struct Sample {
  std::string dir;
  TQVSVM* core = nullptr;
  bool ok = false;
};

Sample& TheSample() {
  static Sample s;
  if (s.core || !s.dir.empty()) return s;
  char tmpl[] = "/tmp/qvsvm-topview-bench-XXXXXX";
  s.dir = mkdtemp(tmpl) ? tmpl : "";
  const std::string make = std::string("'" QVSVM_MAKE_SAMPLE_PATH "' '") + s.dir + "' > /dev/null";
  if (s.dir.empty() || std::system(make.c_str()) != 0 || chdir(s.dir.c_str()) != 0) return s;
  plat_set_appdata_dir((s.dir + "/app").c_str());
  plat_set_device_root((s.dir + "/root").c_str());
  s.core = new TQVSVM;
  char* base = nullptr;
  char* config = nullptr;
  qv::rcm_strdup(&base, (s.dir + "/").c_str());
  qv::rcm_strdup(&config, (s.dir + "/svm.cfg").c_str());
  QVS_HOST host{nullptr, nullptr, 0, nullptr, QVS_HOST_OFFSCREEN};
  s.ok = s.core->Init(base, config, &host) && s.core->CaptureCameras() && s.core->scene_views[0];
  if (s.ok) Render(s.core, 0);  // the first frame lays the views out
  return s;
}

// Largest mean level difference (of 255) between the two pictures that counts as the same one.
constexpr double kAgreeLevels = 2;

// The top view's draw as the frame renderer issues it, into its viewport cleared first.
void DrawTopView(TQVSVM* core) {
  const rect_i16& v = core->scene_views[0]->viewport;
  glEnable(GL_SCISSOR_TEST);
  glScissor(v.left, GetActiveDisplayHeight() - v.bottom, v.right - v.left, v.bottom - v.top);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  core->scene_views[0]->Draw(const_cast<mat4_t*>(&kIdentity));
  glFinish();
}

// llvmpipe's thread count as the environment sets it, -1 when it does not.
int LlvmpipeThreads() {
  const char* t = std::getenv("LP_NUM_THREADS");
  return t && *t ? std::max(1, std::atoi(t)) : -1;
}

// The output the rows draw into: view 0's viewport on the display for 0 x 0, else a
// framebuffer of that size with view 0 filling it. Created once per size and kept bound
// until another is selected.
struct Output {
  GLuint fbo = 0, colour = 0, depth = 0;
  rect_i16 viewport{};
};

bool SelectOutput(Sample& s, int width, int height) {
  static rect_i16 display_viewport = s.core->scene_views[0]->viewport;
  static std::map<std::pair<int, int>, Output> outputs;
  TQVView* view = s.core->scene_views[0];
  if (width == 0 || height == 0) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    view->viewport = display_viewport;
    return true;
  }
  Output& o = outputs[{width, height}];
  if (!o.fbo) {
    glGenTextures(1, &o.colour);
    glBindTexture(GL_TEXTURE_2D, o.colour);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenRenderbuffers(1, &o.depth);
    glBindRenderbuffer(GL_RENDERBUFFER, o.depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, width, height);
    glGenFramebuffers(1, &o.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, o.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, o.colour, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, o.depth);
    // a bound framebuffer is the view's display: its top-left viewport is the whole of it
    o.viewport = {0, 0, (int16_t)width, (int16_t)height};
  }
  glBindFramebuffer(GL_FRAMEBUFFER, o.fbo);
  glBindRenderbuffer(GL_RENDERBUFFER, o.depth);  // the core reads a foreign framebuffer's size there
  view->viewport = o.viewport;
  return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// --- OpenCV: the same composition by remap and per-pixel blend --------------------------------

struct RemapSet {
  std::vector<cv::Mat> images;                     // BGRA camera frames
  std::vector<cv::Mat> map_x, map_y, alpha, rest;  // rest = 1 - alpha
  int width = 0, height = 0;
  double difference = -1;  // mean level difference to the GL picture where the surfaces cover it
  double covered = 0;      // the share of the output the surfaces cover fully
  bool ok = false;
};

// The composition: each camera remapped and blended over the ones before by its weights.
void compose(const RemapSet& r, cv::Mat* out, cv::Mat* warped, cv::Mat* blended) {
  out->create(r.height, r.width, CV_8UC4);
  out->setTo(cv::Scalar(18, 18, 18, 255));
  for (size_t c = 0; c < r.images.size(); ++c) {
    cv::remap(r.images[c], *warped, r.map_x[c], r.map_y[c], cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    cv::blendLinear(*warped, *out, r.alpha[c], r.rest[c], *blended);
    std::swap(*out, *blended);
  }
}

// Mean absolute difference (0..255 per colour channel) between the composition and the GL draw
// of view 0's current viewport, over the pixels the surfaces cover fully.
double difference_to_gl(TQVSVM* core, RemapSet* set) {
  const RemapSet& r = *set;
  DrawTopView(core);
  const rect_i16& v = core->scene_views[0]->viewport;
  cv::Mat gl(r.height, r.width, CV_8UC4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(v.left, GetActiveDisplayHeight() - v.bottom, r.width, r.height, GL_RGBA, GL_UNSIGNED_BYTE,
               gl.data);
  cv::flip(gl, gl, 0);
  cv::cvtColor(gl, gl, cv::COLOR_RGBA2BGRA);
  cv::Mat out, warped, blended, diff;
  compose(r, &out, &warped, &blended);
  cv::Mat cover = cv::Mat::zeros(r.height, r.width, CV_32F);
  for (const cv::Mat& a : r.alpha) cover += a;
  const cv::Mat mask = cover > 0.99f;
  set->covered = (double)cv::countNonZero(mask) / ((double)r.width * r.height);
  cv::absdiff(gl, out, diff);
  const cv::Scalar mean = cv::mean(diff, mask);
  return (mean[0] + mean[1] + mean[2]) / 3;
}

// The floor (z = 0) under the view's projection as it draws (its local matrix after the draw's
// refresh): restricted to the floor the projection is a plane homography from floor millimetres
// to clip x, y, w, inverted here so that a viewport pixel centre gives the floor point it shows.
struct FloorUnder {
  double m[16];   // the projection, column-major
  double inv[9];  // (nx, ny, 1) in normalised device coordinates -> homogeneous floor point
  bool ok = false;
};

FloorUnder floor_under_of(const TQVView* view) {
  FloorUnder f;
  const mat4_t* local = view->local;
  if (!local) return f;
  for (int i = 0; i < 16; ++i) f.m[i] = local->m[i];
  // rows x, y, w of the projection, columns x, y, w of a floor point (z = 0)
  const int rows[3] = {0, 1, 3}, cols[3] = {0, 1, 3};
  double h[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) h[r][c] = f.m[4 * cols[c] + rows[r]];
  const double det = h[0][0] * (h[1][1] * h[2][2] - h[1][2] * h[2][1]) -
                     h[0][1] * (h[1][0] * h[2][2] - h[1][2] * h[2][0]) +
                     h[0][2] * (h[1][0] * h[2][1] - h[1][1] * h[2][0]);
  if (!(std::fabs(det) > 0)) return f;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // the cofactor of h[c][r] over the determinant
      const int r0 = (c + 1) % 3, r1 = (c + 2) % 3, c0 = (r + 1) % 3, c1 = (r + 2) % 3;
      f.inv[3 * r + c] = (h[r0][c0] * h[r1][c1] - h[r0][c1] * h[r1][c0]) / det;
    }
  f.ok = true;
  return f;
}

// The floor point a viewport pixel centre (px, py from the top-left) shows; false where the
// pixel shows no floor in front of the eye and inside the depth range.
bool floor_at(const FloorUnder& f, double w, double h, double px, double py, double* x, double* y) {
  const double nx = 2 * px / w - 1, ny = 1 - 2 * py / h;
  const double p[3] = {f.inv[0] * nx + f.inv[1] * ny + f.inv[2], f.inv[3] * nx + f.inv[4] * ny + f.inv[5],
                       f.inv[6] * nx + f.inv[7] * ny + f.inv[8]};
  if (!(std::fabs(p[2]) > 0)) return false;
  *x = p[0] / p[2], *y = p[1] / p[2];
  const double cz = f.m[2] * *x + f.m[6] * *y + f.m[14], cw = f.m[3] * *x + f.m[7] * *y + f.m[15];
  return cw > 0 && std::fabs(cz) <= cw;
}

// The texel position (pixel indices of the camera's bound frame, as cv::remap takes them) of a
// floor point: the lens programs' formula (lens.glsl) with the constants SetLensCalibParams
// hands them, in double precision.
void texel_of(const TQVCamera* camera, int frame_w, int frame_h, double x, double y, float* u, float* v) {
  const mat4_t& m = camera->view;
  double q[4];
  for (int r = 0; r < 4; ++r) q[r] = m.m[r] * x + m.m[4 + r] * y + m.m[12 + r];
  const vec4_f32& a = camera->lens.axis;
  const double an = std::sqrt((double)a.x * a.x + (double)a.y * a.y + (double)a.z * a.z + (double)a.w * a.w);
  const double axis[4] = {a.x / an, a.y / an, a.z / an, a.w / an};
  const double along = axis[0] * q[0] + axis[1] * q[1] + axis[2] * q[2] + axis[3] * q[3];
  double off = 0;
  for (int i = 0; i < 4; ++i) off += (q[i] - along * axis[i]) * (q[i] - along * axis[i]);
  const double t = std::atan2(std::sqrt(off), along);
  const double rho = std::hypot(q[0], q[1]);
  const vec4_f32& k = camera->lens.crv;
  const double r = ((((double)k.w * t + k.z) * t + k.y) * t + k.x) * t;
  vec2_f32 map_a, map_b;
  LensMapConstants(camera, camera->area, &map_a, &map_b);
  const double dx = rho > 0 ? q[0] / rho : 0, dy = rho > 0 ? q[1] / rho : 0;
  *u = (float)((map_b.x + map_a.x * r * dx) * frame_w - 0.5);
  *v = (float)((map_b.y + map_a.y * r * dy) * frame_h - 0.5);
}

// Each surface's weight per pixel: the surface alone over a white texture, read back.
cv::Mat surface_alpha(TQVSVM* core, int index, GLuint white) {
  TQVView* view = core->scene_views[0];
  std::vector<uint8_t> keep;
  for (int32_t i = 0; i < view->ChildCount(); ++i) keep.push_back(view->ChildAt(i)->visible);
  auto* s = dynamic_cast<TQVProjSurface*>(view->ChildAt(index));
  for (int32_t i = 0; i < view->ChildCount(); ++i) view->ChildAt(i)->visible = i == index;
  const uint32_t texture = s->texture;
  s->texture = white;
  glClearColor(0, 0, 0, 0);
  DrawTopView(core);
  s->texture = texture;
  for (int32_t i = 0; i < view->ChildCount(); ++i) view->ChildAt(i)->visible = keep[i];
  const rect_i16& v = view->viewport;
  const int w = v.right - v.left, h = v.bottom - v.top;
  const int H = GetActiveDisplayHeight();
  cv::Mat rgba(h, w, CV_8UC4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(v.left, H - v.bottom, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data);
  cv::flip(rgba, rgba, 0);
  cv::Mat alpha;
  cv::extractChannel(rgba, alpha, 0);
  alpha.convertTo(alpha, CV_32F, 1.0 / 255);
  return alpha;
}

// The frame a surface's camera binds, as its capture driver describes it (BGRA, the texture's
// size), copied; empty when the device holds no frame.
cv::Mat camera_frame(const TQVCamera* camera) {
  const TQVVideoCaptureDevice* d = camera ? camera->device : nullptr;
  if (!d || !d->frame) return {};
  const QV_PXL_PLANE& p = d->image.planes[0];
  if (!p.data || p.size.width <= 0 || p.size.height <= 0) return {};
  return cv::Mat(p.size.height, p.size.width, CV_8UC4, p.data, (size_t)p.bytes_per_line).clone();
}

// The remap maps of one camera into view 0's current viewport; -1 where no floor shows.
void camera_maps(const TQVView* view, const TQVCamera* camera, const cv::Mat& frame, cv::Mat* mx,
                 cv::Mat* my) {
  const int w = view->viewport.right - view->viewport.left, h = view->viewport.bottom - view->viewport.top;
  const FloorUnder f = floor_under_of(view);
  mx->create(h, w, CV_32F);
  my->create(h, w, CV_32F);
  mx->setTo(-1);
  my->setTo(-1);
  for (int y = 0; y < h && f.ok; ++y)
    for (int x = 0; x < w; ++x) {
      double fx = 0, fy = 0;
      if (floor_at(f, w, h, x + 0.5, y + 0.5, &fx, &fy))
        texel_of(camera, frame.cols, frame.rows, fx, fy, &mx->at<float>(y, x), &my->at<float>(y, x));
    }
}

// The four cameras' maps and weights into view 0's current viewport.
void build_remap_set(Sample& s, RemapSet* out) {
  RemapSet& r = *out;
  TQVView* view = s.core->scene_views[0];
  r.width = view->viewport.right - view->viewport.left;
  r.height = view->viewport.bottom - view->viewport.top;
  DrawTopView(s.core);  // the projection as this viewport draws it
  GLuint white = 0;
  const uint8_t px[4] = {255, 255, 255, 255};
  glGenTextures(1, &white);
  glBindTexture(GL_TEXTURE_2D, white);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
  glEnable(GL_BLEND);
  for (int32_t c = 0; c < view->ChildCount() && c < 4; ++c) {
    auto* surface = dynamic_cast<TQVProjSurface*>(view->ChildAt(c));
    const cv::Mat frame = camera_frame(surface ? surface->camera : nullptr);
    if (frame.empty()) break;
    r.images.push_back(frame);
    r.map_x.emplace_back();
    r.map_y.emplace_back();
    camera_maps(view, surface->camera, frame, &r.map_x.back(), &r.map_y.back());
    r.alpha.push_back(surface_alpha(s.core, c, white));
    r.rest.push_back(1.0f - r.alpha.back());
  }
  glDeleteTextures(1, &white);
  r.ok = r.images.size() == 4;
}

// The remap set of one output size (0 x 0: the display's viewport), built once.
RemapSet& TheRemapSet(int width, int height) {
  static std::map<std::pair<int, int>, RemapSet> sets;
  RemapSet& r = sets[{width, height}];
  if (r.ok || !r.images.empty()) return r;
  Sample& s = TheSample();
  if (!s.ok || !SelectOutput(s, width, height)) return r;
  build_remap_set(s, &r);
  if (r.ok) r.difference = difference_to_gl(s.core, &r);
  SelectOutput(s, 0, 0);
  return r;
}

// The remap set of the row's output size when its picture agrees with the GL draw's; else
// null, the row skipped with the reason.
const RemapSet* AgreeingRemapSet(benchmark::State& state) {
  const RemapSet& r = TheRemapSet((int)state.range(0), (int)state.range(1));
  if (!r.ok) {
    state.SkipWithError("the sample core did not start or gave no remap set");
    return nullptr;
  }
  state.counters["vs_gl"] = r.difference;
  state.counters["covered"] = r.covered;
  if (!(r.difference >= 0 && r.difference < kAgreeLevels) || r.covered < 0.5) {
    state.SkipWithError("the OpenCV composition and the GL draw show different pictures");
    return nullptr;
  }
  return &r;
}

void BM_TopViewGl(benchmark::State& state) {
  Sample& s = TheSample();
  if (!AgreeingRemapSet(state)) return;
  if (!SelectOutput(s, (int)state.range(0), (int)state.range(1))) {
    state.SkipWithError("no output of that size");
    return;
  }
  glEnable(GL_BLEND);
  for (auto _ : state) DrawTopView(s.core);
  const rect_i16& v = s.core->scene_views[0]->viewport;
  state.counters["pixels"] = (double)(v.right - v.left) * (v.bottom - v.top);
  state.counters["threads"] = LlvmpipeThreads();
  SelectOutput(s, 0, 0);
}
BENCHMARK(BM_TopViewGl)
    ->Args({0, 0})
    ->Args({471, 593})
    ->Args({1280, 800})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond);

void BM_TopViewOpenCvRemap(benchmark::State& state) {
  const RemapSet* agreeing = AgreeingRemapSet(state);
  if (!agreeing) return;
  const RemapSet& r = *agreeing;
  const int threads = LlvmpipeThreads();
  const int keep = cv::getNumThreads();
  if (threads > 0) cv::setNumThreads(threads);
  cv::Mat out, warped, blended;
  for (auto _ : state) {
    compose(r, &out, &warped, &blended);
    benchmark::DoNotOptimize(out.data);
  }
  state.counters["pixels"] = (double)r.width * r.height;
  state.counters["threads"] = cv::getNumThreads();
  cv::setNumThreads(keep);
}
BENCHMARK(BM_TopViewOpenCvRemap)
    ->Args({0, 0})
    ->Args({471, 593})
    ->Args({1280, 800})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond);

// The mean frame time the host prints after a headless run of 300 frames on the sample.
void PrintHostFrameTime() {
  Sample& s = TheSample();
  if (!s.ok) return;
  const std::string cmd =
      "cd '" + s.dir + "' && mkdir -p frames && env -u DISPLAY QVSVM_DEVICE_ROOT='" + s.dir +
      "/root' QVSVM_APPDATA='" + s.dir +
      "/app' '" QVSVM_HOST_PATH "' --core '" QVSVM_CORE_PATH
      "' --frames frames --every 300 --exit-after 300 -- svm.cfg 2>/dev/null | grep 'mean frame time'";
  printf("headless host on the sample: ");
  fflush(stdout);
  if (std::system(cmd.c_str()) != 0) printf("did not run\n");
}

}  // namespace

int main(int argc, char** argv) {
  // the framework kernels' processor paths (QVX_CPU_PATH caps them); llvmpipe picks its own
  benchmark::AddCustomContext("processor paths", CpuPathDescription());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintHostFrameTime();
  if (TheSample().core) delete TheSample().core;
  const std::string clean = "rm -rf '" + TheSample().dir + "'";
  if (!TheSample().dir.empty()) return std::system(clean.c_str()) == 0 ? 0 : 1;
  return 0;
}
