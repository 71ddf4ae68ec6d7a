// The calibration panel and the evaluation window over the sample's camera pictures, and the
// evaluation window over the evaluation floor's, in a desktop window (under Xvfb), written as
// PNGs to look at. Skipped without an X server.
#include <backends/imgui_impl_opengl3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "calib/qvsvm_cal_ui.h"
#include "calib/qvsvm_evaluation.h"
#include "gl_headless.h"
#include "host/qvsvm_core.h"
#include "imgui_impl_qvx.h"
#include "plat_egl_x11.h"
#include "qvsvm_operator_settings.h"
#include "qvx/gl/qvx_gl.h"
#include "qvx/ui/qvx_imgui.h"
#include "sample.h"
#include "sample_test_support.h"
#include "scene_test_support.h"
#include "test_dir.h"

#include <stb/stb_image.h>

namespace {

// One size serves the native window, the ImGui display, the viewport and the read-back, so the PNG
// has the window's exact extent. The hard-coded layouts below fit into it: "Camera Information"
// ends at 190 + 800 = 990 of 1000 rows, "Calibration Evaluation" at 680 + 590 = 1270 of 1280
// columns.
constexpr int kW = 1280, kH = 1000;

// The same pixels in two byte orders: rgba goes to GL as a texture, bgra is what the camera
// device's image points at.
struct Picture {
  std::vector<uint8_t> rgba, bgra;
  int w = 0, h = 0;
};

// A file that cannot be read is recorded as a test failure, and an empty picture is returned so
// that the caller goes on.
Picture load_picture(const std::string& path) {
  Picture p;
  int n = 0;
  // The 4 makes stb convert to four channels whatever the file holds, so the buffer is w * h * 4
  // bytes; n only reports the file's own channel count.
  uint8_t* data = stbi_load(path.c_str(), &p.w, &p.h, &n, 4);
  EXPECT_NE(data, nullptr) << path;
  if (!data) return p;
  p.rgba.assign(data, data + (size_t)p.w * p.h * 4);
  stbi_image_free(data);
  p.bgra = p.rgba;
  // Swaps the first and third byte of each pixel: 10, 20, 30, 255 becomes 30, 20, 10, 255.
  for (size_t i = 0; i < p.bgra.size(); i += 4) std::swap(p.bgra[i], p.bgra[i + 2]);
  return p;
}

// Needs a current GL context. The caller owns the returned name; for the desktop's cameras
// ~Desktop deletes it.
GLuint texture_of(const Picture& p) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, p.w, p.h, 0, GL_RGBA, GL_UNSIGNED_BYTE, p.rgba.data());
  // Only level 0 is uploaded. GL's default minifying filter expects mipmaps and would leave the
  // texture incomplete, so a filter without them is set.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  return t;
}

// A desktop window with its GL context and Dear ImGui, and the sample's four cameras in a core
// over the pictures of a sample folder.
struct Desktop {
  void* xdpy = nullptr;
  uintptr_t window = 0;
  QVX_RENDER_CONTEXT rc;
  // How far the constructor got: context means GL calls are possible, ok means ImGui is up too.
  // The destructor takes down just the stages that were reached.
  bool context = false, ok = false;
  TQVSVM core;
  qvsvm_test::SizedDevice devs[4] = {{1280, 800}, {1280, 800}, {1280, 800}, {1280, 800}};
  // Owns the bytes that the device images point into, so it has to live as long as a detector may
  // read a frame.
  Picture pictures[4];
  // Copied by the member initialisers, before a test can change the global settings, and written
  // back by the destructor.
  const OperatorSettings saved_operator = Operator();
  const EvaluationState saved_evaluation = Evaluation();

  // Returns at the first stage that fails and leaves ok false; the tests assert ok before they
  // load anything.
  explicit Desktop(const char* title) {
    gl_pin_driver();
    xdpy = plat_desktop_display_get();
    if (!xdpy) return;
    window = plat_x11_window_create(xdpy, kW, kH, title);
    if (!window) return;
    QVX_RENDER_CONTEXT_Init(&rc, (EGLNativeWindowType)window);
    if (RC_Init(&rc, rc.native_window, (EGLNativeDisplayType)xdpy) != 1) return;
    context = true;
    if (!qv::InitImGui(nullptr, kW, kH)) return;
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().FontGlobalScale = 1.0f;  // the default font: the 0.3 scale belongs to the 57 px one
    ok = true;
  }
  // Undoes the constructor in reverse: the textures and ImGui's GL objects go while the context
  // still exists, then the context, then the window it draws to, and the display connection last.
  ~Desktop() {
    if (context)
      for (auto& d : devs) glDeleteTextures(1, &d.device.texture);
    if (ok) qv::ShutdownImGui();
    Operator() = saved_operator;
    Evaluation() = saved_evaluation;
    if (context) RC_Free(&rc);
    if (window) plat_x11_window_destroy(xdpy, window);
    if (xdpy) plat_desktop_display_release(xdpy);
  }
  // Run this after a successful constructor, since it creates textures. File cam<i>.png belongs to
  // kCameras[i], and cameras are added in that order, which is why the first test can take entry 0
  // as the front camera.
  void load_cameras(const std::string& sample) {
    for (int i = 0; i < 4; ++i) {
      pictures[i] = load_picture(sample + "/cam" + std::to_string(i) + ".png");
      QV_IMAGE& frame = devs[i].device.image;
      // The four characters are packed with B in the lowest byte, matching the order of the bytes
      // in bgra.
      frame.pixel_format = 'B' | 'G' << 8 | 'R' << 16 | (uint32_t)'A' << 24;
      frame.plane_count = 1;
      // Extent and row stride (1280 * 4 = 5120 bytes) are fixed here and not taken from the file,
      // so the sample pictures have to be 1280 x 800.
      frame.planes[0] = {{1280, 800}, 1280 * 4, pictures[i].bgra.data()};
      devs[i].device.texture = texture_of(pictures[i]);
      auto* c = new TQVCamera;
      qvsvm_sample::PoseCamera(c, i, &devs[i].device);
      qv::rcm_named_add(&core.cameras, qvsvm_sample::kCameras[i].name, c);
    }
  }
  // Four frames of draw(), the last one written to file.
  template <typename Draw>
  void frames(const std::string& file, Draw draw) {
    // More than one frame is needed because the camera header is opened at the end of frame 0 and
    // shows from frame 1 on; the later frames let the layout settle before the picture is taken.
    for (int frame = 0; frame < 4; ++frame) {
      ImGui_ImplOpenGL3_NewFrame();
      ImGui_ImplQvx_NewFrame();
      ImGui::NewFrame();
      draw(frame);
      ImGui::Render();
      glViewport(0, 0, kW, kH);
      glClearColor(0.1f, 0.1f, 0.12f, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      // The read comes before the swap, because the back buffer's content is undefined after
      // eglSwapBuffers.
      if (frame == 3) {
        const std::vector<uint8_t> rgba = gl_read_rgba(0, 0, kW, kH);
        EXPECT_TRUE(png_write_rgba_bottom_up(qvx_test::test_path(file), kW, kH, rgba.data()));
      }
      eglSwapBuffers(rc.display, rc.surface);
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  }
};

TEST(CalibrationPanelScreen, OverTheSamplePictures) {
  // An empty DISPLAY counts as none, the same as an unset one.
  if (!getenv("DISPLAY") || !*getenv("DISPLAY"))
    GTEST_SKIP() << "no X server (DISPLAY unset); run under xvfb-run";
  Desktop desktop("calibration panel");
  ASSERT_TRUE(desktop.ok);
  desktop.load_cameras(qvsvm_test::SharedSample());
  TQVSVM& core = desktop.core;
  // the panel: the front camera's picture at 50 %, its clusters of a green FAST run, markers on
  CalPanelView& view = *CalPanelViewOf(0);
  view.zoom = 50;
  view.show_markers = true;
  TQVCamera* front = static_cast<TQVCamera*>(core.cameras[0].data);
  // The detector works on the device's image, so the pictures have to be loaded by now.
  CalRunDetectorTest(front, 0, CalDetectorTest::kGreen);
  CalAddMarker(front);
  // A marker just added is the selected one, so this places the marker from the line above.
  front->selected_marker->pos_img = {640, 380};
  // the evaluation: its markers found and compared
  Evaluation().open = true;
  EvaluationProjectGuesses(&core);
  EvaluationDetect(&core);
  EvaluationCompare(&core);

  bool open = true;
  desktop.frames("calibration_windows.png", [&](int frame) {
    ImGui::SetWindowPos("Optimization Options", ImVec2(10, 10));
    ImGui::SetWindowSize("Optimization Options", ImVec2(420, 170));
    ImGui::SetWindowPos("Camera Information", ImVec2(10, 190));
    ImGui::SetWindowSize("Camera Information", ImVec2(660, 800));
    ImGui::SetWindowPos("Calibration Evaluation", ImVec2(680, 10));
    ImGui::SetWindowSize("Calibration Evaluation", ImVec2(590, 520));
    process_calib_ui(&core, &open);
    DrawCalibrationEvaluation(&core);
    // The window exists only after process_calib_ui has drawn it once. The header's open state
    // sits in the window's storage under the ID of its label, so the text must equal the header's
    // label exactly.
    if (frame == 0)
      if (ImGuiWindow* w = ImGui::FindWindowByName("Camera Information"))
        w->StateStorage.SetInt(w->GetID("Camera 0: front"), 1);
  });
  *CalPanelViewOf(0) = CalPanelView();
}

// The evaluation window alone over the evaluation floor's pictures, its guesses on the
// markers' centres, after "Detect" and "Compare".
TEST(CalibrationPanelScreen, EvaluationOverItsFloor) {
  if (!getenv("DISPLAY") || !*getenv("DISPLAY"))
    GTEST_SKIP() << "no X server (DISPLAY unset); run under xvfb-run";
  const std::string sample = qvsvm_test::SharedSample(true);
  Desktop desktop("calibration evaluation");
  ASSERT_TRUE(desktop.ok);
  desktop.load_cameras(sample);
  // Replaces the guesses by the mean of the four corners of each quad: corners at x = 0, 200, 200,
  // 0 give 100. This has to precede EvaluationProjectGuesses, which works from the guesses.
  // ~Desktop puts the old ones back.
  for (int k = 0; k < 4; ++k) {
    const qvx_scene::FilledQuad& q = qvsvm_sample::kEvaluationQuads[k];
    Evaluation().guesses[k] = {(float)(q.x[0] + q.x[1] + q.x[2] + q.x[3]) / 4,
                               (float)(q.y[0] + q.y[1] + q.y[2] + q.y[3]) / 4};
  }
  Evaluation().open = true;
  EvaluationProjectGuesses(&desktop.core);
  EvaluationDetect(&desktop.core);
  EvaluationCompare(&desktop.core);
  desktop.frames("evaluation_window.png", [&](int) {
    ImGui::SetWindowPos("Calibration Evaluation", ImVec2(0, 0));
    // The window covers the whole framebuffer, so the PNG shows nothing else.
    ImGui::SetWindowSize("Calibration Evaluation", ImVec2((float)kW, (float)kH));
    DrawCalibrationEvaluation(&desktop.core);
  });
}

}  // namespace
