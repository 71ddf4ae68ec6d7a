// The calibration core's top view (view 0 with its four projection surfaces over four
// 1280 x 800 camera frames, then glFinish) on a headless context, beside OpenCV remapping the
// same four images into the same output with the same blend weights (maps precomputed from
// MapPhyToStdCoord, the weights read back from the core's own surfaces; the counter "vs_gl" is
// the two pictures' mean level difference where the surfaces cover). The rows' arguments
// are the output's size: 0 x 0 is view 0's viewport on the sample display, the others a
// framebuffer of that size filled by the view. Both sides use the same number of threads:
// llvmpipe's LP_NUM_THREADS when it is set (0 draws on the calling thread alone, counted as
// one), else both their defaults. After the benchmarks, the mean frame time of a headless host
// run on the same sample.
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
#include "host/qvsvm_core.h"
#include "plat_svm_device.h"
#include "qvs_host.h"
#include "qvsvm_operator_settings.h"
#include "render/qvsvm_frame_render.h"
#include "scene/qvsvm_classes.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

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

// The top view's draw as the frame renderer issues it.
void DrawTopView(TQVSVM* core) {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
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

void BM_TopViewGl(benchmark::State& state) {
  Sample& s = TheSample();
  if (!s.ok || !SelectOutput(s, (int)state.range(0), (int)state.range(1))) {
    state.SkipWithError("the sample core did not start");
    return;
  }
  glEnable(GL_BLEND);
  for (auto _ : state) DrawTopView(s.core);
  const rect_i16& v = s.core->scene_views[0]->viewport;
  state.counters["pixels"] = (double)(v.right - v.left) * (v.bottom - v.top);
  state.counters["threads"] = LlvmpipeThreads();
  SelectOutput(s, 0, 0);
}
BENCHMARK(BM_TopViewGl)->Args({0, 0})->Args({1280, 800})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// --- OpenCV: the same composition by remap and per-pixel blend --------------------------------

struct RemapSet {
  std::vector<cv::Mat> images;                     // BGRA camera frames
  std::vector<cv::Mat> map_x, map_y, alpha, rest;  // rest = 1 - alpha
  int width = 0, height = 0;
  double difference = -1;  // mean level difference to the GL picture where the surfaces cover it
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
double difference_to_gl(TQVSVM* core, const RemapSet& r) {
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
  cv::absdiff(gl, out, diff);
  const cv::Scalar mean = cv::mean(diff, mask);
  return (mean[0] + mean[1] + mean[2]) / 3;
}

// Floor point under a viewport pixel centre: the ray from the eye through the pixel to z = 0.
bool floor_under(const TQVView* v, double px, double py, double* x, double* y) {
  const double ex = v->eye.x, ey = v->eye.y, ez = v->eye.z;
  double f[3] = {v->target.x - ex, v->target.y - ey, v->target.z - ez};
  auto norm = [](double* a) {
    const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    for (int i = 0; i < 3; ++i) a[i] /= n;
  };
  norm(f);
  double up[3] = {v->up.x, v->up.y, v->up.z};
  double s[3] = {f[1] * up[2] - f[2] * up[1], f[2] * up[0] - f[0] * up[2], f[0] * up[1] - f[1] * up[0]};
  norm(s);
  const double u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
  const double w = v->viewport.right - v->viewport.left, h = v->viewport.bottom - v->viewport.top;
  const double t = std::tan(v->fov * M_PI / 360);
  const double nx = (2 * px / w - 1) * t * w / h, ny = (1 - 2 * py / h) * t;
  const double d[3] = {f[0] + nx * s[0] + ny * u[0], f[1] + nx * s[1] + ny * u[1],
                       f[2] + nx * s[2] + ny * u[2]};
  if (d[2] >= 0) return false;
  const double k = -ez / d[2];
  *x = ex + k * d[0], *y = ey + k * d[1];
  return true;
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

// The four cameras' maps and weights into view 0's current viewport.
void build_remap_set(Sample& s, RemapSet* out) {
  RemapSet& r = *out;
  TQVView* view = s.core->scene_views[0];
  r.width = view->viewport.right - view->viewport.left;
  r.height = view->viewport.bottom - view->viewport.top;
  GLuint white = 0;
  const uint8_t px[4] = {255, 255, 255, 255};
  glGenTextures(1, &white);
  glBindTexture(GL_TEXTURE_2D, white);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
  glEnable(GL_BLEND);
  for (int32_t c = 0; c < view->ChildCount() && c < 4; ++c) {
    auto* surface = dynamic_cast<TQVProjSurface*>(view->ChildAt(c));
    int w = 0, h = 0, n = 0;
    uint8_t* rgba = stbi_load((s.dir + "/cam" + std::to_string(c) + ".png").c_str(), &w, &h, &n, 4);
    if (!rgba || !surface || !surface->camera) return;
    cv::Mat bgra;
    cv::cvtColor(cv::Mat(h, w, CV_8UC4, rgba), bgra, cv::COLOR_RGBA2BGRA);
    stbi_image_free(rgba);
    r.images.push_back(bgra);
    cv::Mat mx(r.height, r.width, CV_32F, cv::Scalar(-1)), my(r.height, r.width, CV_32F, cv::Scalar(-1));
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) {
        double fx = 0, fy = 0;
        if (!floor_under(view, x + 0.5, y + 0.5, &fx, &fy)) continue;
        const float in[2] = {(float)fx, (float)fy};
        float out[2];
        surface->camera->MapPhyToStdCoord(out, 8, in, 8, 1, 2);
        mx.at<float>(y, x) = out[0] - 0.5f;
        my.at<float>(y, x) = out[1] - 0.5f;
      }
    r.map_x.push_back(mx);
    r.map_y.push_back(my);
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
  if (r.ok) r.difference = difference_to_gl(s.core, r);
  SelectOutput(s, 0, 0);
  return r;
}

void BM_TopViewOpenCvRemap(benchmark::State& state) {
  RemapSet& r = TheRemapSet((int)state.range(0), (int)state.range(1));
  if (!r.ok) {
    state.SkipWithError("no remap set");
    return;
  }
  const int threads = LlvmpipeThreads();
  const int keep = cv::getNumThreads();
  if (threads > 0) cv::setNumThreads(threads);
  cv::Mat out, warped, blended;
  for (auto _ : state) {
    compose(r, &out, &warped, &blended);
    benchmark::DoNotOptimize(out.data);
  }
  state.counters["pixels"] = (double)r.width * r.height;
  state.counters["vs_gl"] = r.difference;
  state.counters["threads"] = cv::getNumThreads();
  cv::setNumThreads(keep);
}
BENCHMARK(BM_TopViewOpenCvRemap)
    ->Args({0, 0})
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
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintHostFrameTime();
  if (TheSample().core) delete TheSample().core;
  const std::string clean = "rm -rf '" + TheSample().dir + "'";
  if (!TheSample().dir.empty()) return std::system(clean.c_str()) == 0 ? 0 : 1;
  return 0;
}
