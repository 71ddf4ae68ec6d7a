// The vrel program under the X server the tests run beside (skipped without one): started from
// a folder of its own holding the drivers and a stand-in UI plug-in that draws the image viewer
// and a button, looked at with xprop, clicked with xdotool, photographed, and closed as a window
// manager closes a window. Without one of its modules it ends with -1.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qvsvm_texmap.h"
#include "test_dir.h"
#include "tool_test_support.h"
#include "vrel_app.h"
#include "vrel_core.h"
#include "vrel_png.h"
#include "vrel_sample.h"
#include "xvfb.h"

namespace fs = std::filesystem;

namespace {

// A safety net for a program that hangs, not a measure of speed: software GL on a busy machine
// draws a full-HD frame in a fraction of a second, and the frame log needs 601 of them.
constexpr int kPatienceSeconds = 600;

using vrel_test::ReadFile;
using vrel_test::Shell;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Each test on an X server of its own, of the tool's window size: the clicks, pointer moves and
// pictures meet no window of a test running beside it, and its windows meet no such test.
class ToolProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = qvx_test::StartXvfb("1920x1080x24");
    ASSERT_FALSE(xvfb_.display.empty()) << "Xvfb did not start";
    if (const char* d = getenv("DISPLAY")) outer_display_ = d;
    setenv("DISPLAY", xvfb_.display.c_str(), 1);
    dir_ = qvx_test::test_path("bin");
    fs::create_directories(dir_);
    log_ = qvx_test::test_path("vrel.log");
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    qvx_test::StopXvfb(&xvfb_);
    if (outer_display_.empty())
      unsetenv("DISPLAY");
    else
      setenv("DISPLAY", outer_display_.c_str(), 1);
  }
  // The program and the modules named, copied into the program's folder; ui_module is the
  // stand-in plug-in unless told otherwise.
  void Install(bool plat_kelpa, bool ui, bool gui = true, const char* ui_module = VREL_TEST_UI) {
    const auto copy = [&](const char* from) {
      fs::copy_file(from, dir_ + "/" + fs::path(from).filename().string(),
                    fs::copy_options::overwrite_existing);
    };
    copy(VREL_PROGRAM);
    if (gui) copy(VREL_QVX_GUI);
    if (plat_kelpa) copy(VREL_PLAT_KELPA);
    if (ui) copy(ui_module);
  }
  // A 64 x 32 texture map of colour bands with a mesh.
  std::string MakeMap() {
    png_register_format();
    std::vector<uint32_t> px(64 * 32);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 64; ++x)
        px[size_t(y * 64 + x)] =
            0xFF000000u | uint32_t(x * 4) | uint32_t(y * 8) << 8 | ((x / 8 + y / 8) % 2 ? 0xC00000u : 0);
    QVX_IMAGE img{};
    QVX_IMAGE_Init(&img, 64, 32, QVX_FOURCC('R', 'G', 'B', 'A'), px.data());
    var_t mesh = VAR_EMPTY_OBJ;
    const std::vector<uint8_t> bytes = VREL_WriteTextureMap(&img, &mesh);
    const std::string path = dir_ + "/car.png";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  void Start(const std::string& open, int frames) {
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(90);
      unsetenv("EGL_PLATFORM");  // the tests' headless platform; the program draws in its X window
      // Mesa's X11 driver keeps allocations (its shader compiler's among them) that the leak
      // check sees without frames to match a suppression; the parts of the program are checked
      // for leaks by their own tests
      if (const char* asan = getenv("ASAN_OPTIONS"))
        setenv("ASAN_OPTIONS", (std::string(asan) + ":detect_leaks=0").c_str(), 1);
      if (!open.empty()) setenv("VREL_TEST_OPEN", open.c_str(), 1);
      if (frames > 0) setenv("VREL_TEST_FRAMES", std::to_string(frames).c_str(), 1);
      FILE* out = fopen(log_.c_str(), "wb");
      dup2(fileno(out), 1);
      dup2(fileno(out), 2);
      execl((dir_ + "/vrel").c_str(), "vrel", nullptr);
      _exit(91);
    }
  }
  // Waits for the text in the program's output; false when the program ended or time ran out.
  bool WaitFor(const std::string& text, size_t count = 1) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kPatienceSeconds);
    while (std::chrono::steady_clock::now() < end) {
      if (Count(ReadFile(log_), text) >= count) return true;
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return Count(ReadFile(log_), text) >= count;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  int WaitForExit() {
    if (pid_ > 0) {
      int status;
      waitpid(pid_, &status, 0);
      pid_ = -1;
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return exit_status_;
  }

  std::string dir_, log_;
  pid_t pid_ = -1;
  int exit_status_ = -2;
  qvx_test::Xvfb xvfb_;
  std::string outer_display_;
};

// What the window manager does on the close button: WM_DELETE_WINDOW through WM_PROTOCOLS.
void SendDeleteWindow(Window window) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &e);
  XSync(d, False);
  XCloseDisplay(d);
}

// The screen's top-left corner (where the window is) as a PNG; its pixel at (x, y).
struct Screenshot {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
  uint32_t At(int x, int y) const {
    const uint8_t* p = &rgba[size_t(y * w + x) * 4];
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
  }
};

Screenshot TakeScreenshot(const std::string& path) {
  Screenshot s;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return s;
  const Window root = DefaultRootWindow(d);
  XWindowAttributes a;
  XGetWindowAttributes(d, root, &a);
  s.w = a.width < 1280 ? a.width : 1280;
  s.h = a.height < 800 ? a.height : 800;
  XImage* image = XGetImage(d, root, 0, 0, unsigned(s.w), unsigned(s.h), AllPlanes, ZPixmap);
  if (image) {
    s.rgba.resize(size_t(s.w) * s.h * 4);
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        uint8_t* o = &s.rgba[size_t(y * s.w + x) * 4];
        o[0] = uint8_t(p >> 16);
        o[1] = uint8_t(p >> 8);
        o[2] = uint8_t(p);
        o[3] = 255;
      }
    XDestroyImage(image);
    stbi_write_png(path.c_str(), s.w, s.h, 4, s.rgba.data(), s.w * 4);
  }
  XCloseDisplay(d);
  return s;
}

// One run: the title, a click that reaches the plug-in, a screenshot, the frame log on frames 0
// and 600, then the close request and the shutdown in its order.
TEST_F(ToolProgram, RunsClicksAndClosesInOrder) {
  Install(true, true);
  Start(MakeMap(), 0);
  ASSERT_TRUE(WaitFor("test plug-in: ready")) << ReadFile(log_);

  const std::string ids = Shell("xdotool search --name '^vrel - car.png$'");
  const Window window = Window(strtoul(ids.c_str(), nullptr, 10));
  ASSERT_NE(window, 0u) << ids;
  const std::string title = Shell("xprop -id " + std::to_string(window) + " _NET_WM_NAME WM_CLASS");
  EXPECT_NE(title.find("_NET_WM_NAME(UTF8_STRING) = \"vrel - car.png\""), std::string::npos) << title;

  Shell("xdotool mousemove --window " + std::to_string(window) + " 100 30 click 1");
  EXPECT_TRUE(WaitFor("test plug-in: button clicked")) << ReadFile(log_);
  // over the viewer: the readout follows the pointer
  Shell("xdotool mousemove --window " + std::to_string(window) + " 150 150");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const Screenshot shot = TakeScreenshot(qvx_test::test_path("vrel.png"));
  ASSERT_GT(shot.w, 0);
  // the viewer starts below the button, at zoom 4; texel (40, 28) of the map, below the readout
  const int x = 8 + 40 * 4 + 2, y = 8 + 60 + 4 + 28 * 4 + 2;
  const uint32_t texel = 0xFF000000u | (40 * 4) | (28 * 8) << 8 | ((40 / 8 + 28 / 8) % 2 ? 0xC00000u : 0);
  EXPECT_EQ(shot.At(x, y), texel) << std::hex << shot.At(x, y);

  ASSERT_TRUE(WaitFor("RC_SwapBuffer", 2)) << "frames 0 and 600\n" << ReadFile(log_);
  SendDeleteWindow(window);
  EXPECT_EQ(WaitForExit(), 0) << ReadFile(log_);
  const std::string out = ReadFile(log_);
  EXPECT_EQ(Count(out, "RC_SwapBuffer"), 2u) << "logged on frames 0 and 600 only";
  const size_t destroyed = out.find("GUI context destroyed"), closing = out.find("Closing display"),
               shut = out.find("GUI driver shut down");
  ASSERT_NE(destroyed, std::string::npos) << out;
  ASSERT_NE(closing, std::string::npos) << out;
  ASSERT_NE(shut, std::string::npos) << out;
  EXPECT_LT(destroyed, closing);
  EXPECT_LT(closing, shut);
}

// A module missing from the program's folder: -1, after the window opened when only the UI's
// modules are missing (they load on the first frame), before any window without plat-kelpa.
TEST_F(ToolProgram, AMissingModuleEndsItWithMinusOne) {
  const struct {
    const char* name;
    bool plat_kelpa, gui, ui;
    const char* why;
    bool window;
  } cases[] = {
      {"no vrel-ui", true, true, false, "Cannot open module vrel-ui", true},
      {"no qvx-gui", true, false, true, "Cannot load GUI driver", true},
      {"no plat-kelpa", false, true, true, "Cannot open module plat-kelpa", false},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Install(c.plat_kelpa, c.ui, c.gui);
    Start("", 0);
    EXPECT_EQ(WaitForExit(), 255) << c.name;
    const std::string out = ReadFile(log_);
    EXPECT_NE(out.find(c.why), std::string::npos) << c.name << "\n" << out;
    EXPECT_EQ(out.find("eglSwapInterval") != std::string::npos, c.window) << c.name << "\n" << out;
    EXPECT_EQ(out.find("Opening Window") != std::string::npos, c.window) << c.name;
    EXPECT_EQ(out.find("RC_SwapBuffer"), std::string::npos) << c.name << ": no frame was drawn";
  }
}

// The window callbacks and the document's bridge as the program installs them, here with no
// platform driver open: the value is released and int 0 answered.
TEST_F(ToolProgram, CallbacksAndTheBridgeWithoutADriver) {
  VREL_DATA& doc = GetVRELData();
  doc.quit = 0;
  EXPECT_EQ(on_window_input(nullptr, nullptr, 0), 0);
  EXPECT_EQ(doc.quit, 0);
  EXPECT_EQ(on_window_close(nullptr), 0);
  EXPECT_EQ(doc.quit, 1);
  doc.quit = 0;
  EXPECT_EQ(document_command_bridge("settitle", var_str_("an owned title, released", 1)), var_i32_(0));
}

// The frame takes messages up to the first that presses or releases a button or key: the
// pointer's held buttons are followed from message to message, its modifier bits and a wheel's
// delta are no buttons.
TEST_F(ToolProgram, AKeyOrAButtonGoingDownOrUpIsAnInputEdge) {
  const struct {
    const char* name;
    uint32_t key;
    uint16_t code;
    bool edge;
  } sequence[] = {
      {"a move", 0, QVX_INPUT_POINTER, false},
      {"a move with shift held", 0x0004, QVX_INPUT_POINTER, false},
      {"the left button down", 0x0001, QVX_INPUT_POINTER, true},
      {"a move with it held", 0x0001, QVX_INPUT_POINTER, false},
      {"the right button down too", 0x0003, QVX_INPUT_POINTER, true},
      {"the left button up", 0x0002, QVX_INPUT_POINTER, true},
      {"a wheel notch with the right button held", 120u << 16 | 0x0002, QVX_INPUT_POINTER, false},
      {"the middle button for the right one", 0x0010, QVX_INPUT_POINTER, true},
      {"all up", 0, QVX_INPUT_POINTER, true},
      {"a key down", 'O', QVX_INPUT_KEY_DOWN, true},
      {"a key up", 'O', QVX_INPUT_KEY_UP, true},
  };
  uint32_t buttons = 0;
  for (const auto& m : sequence) {
    const QVX_INPUT_EVENT e{m.key, 0, 10, 20, 0, m.code};
    EXPECT_EQ(is_input_edge(e, &buttons), m.edge) << m.name;
  }
  EXPECT_EQ(buttons, 0u);
}

}  // namespace

namespace {

// Where things are in the tool's window at its fonts (26 px, the style's sizes scaled by 1.2 and
// floored): the menu bar and each title bar 32 px tall, window padding 9 px, so the editor's
// texture starts at (9, 73) at zoom 1; the picker (half the window's width, 60 % of its
// height, centred) lists its first entry 345 px down, one every 30 px, and has its OK button at
// its lower left corner.
constexpr int kTexX = 9, kTexY = 73;
constexpr int kPickerX = 600, kPickerFirstRowY = 345, kPickerRowStep = 30;
constexpr int kPickerOkX = 549, kPickerOkY = 838;
// A chosen entry's row, away from its text, and its colour in the "Spectrum" theme.
constexpr int kPickerRowFreeX = 1200;
constexpr uint32_t kHeader = 0xffeb8026;
// The picker's title bar, and its colour in the "Spectrum" theme.
constexpr int kPickerTitleX = 700, kPickerTitleY = 230;
constexpr uint32_t kTitleActive = 0xffeaeaea;
// Vertical lines' tag squares in tag mode: 9 px below the grid for each line index, 1-based.
constexpr uint32_t kVerticalTagSquare = 0xff00ffff;

// The "mesh" chunk's grid, read by python3's standard library: the chunk's CRC checked, its
// text (less the zero byte) parsed, the lines of each grid named printed as JSON, a line each.
const char* kMeshReader = R"(import json, struct, sys, zlib
d = open(sys.argv[1], 'rb').read()
assert d[:8] == b'\x89PNG\r\n\x1a\n'
at = 8
while at + 8 <= len(d):
    n, t = struct.unpack('>I4s', d[at:at + 8])
    body = d[at + 8:at + 8 + n]
    crc = struct.unpack('>I', d[at + 8 + n:at + 12 + n])[0]
    if t == b'mesh':
        assert zlib.crc32(t + body) & 0xffffffff == crc, 'bad crc'
        grids = json.loads(body.rstrip(b'\0').decode())['grids']
        for name in sys.argv[2:]:
            print(name, json.dumps(grids[name]['x']), json.dumps(grids[name]['y']))
    at += 12 + n
)";

uint32_t ScreenPixel(int x, int y) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 0;
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  uint32_t v = 0;
  if (image) {
    const unsigned long p = XGetPixel(image, 0, 0);
    v = 0xff000000u | uint32_t(p >> 16 & 0xff) | uint32_t(p >> 8 & 0xff) << 8 | uint32_t(p & 0xff) << 16;
    XDestroyImage(image);
  }
  XCloseDisplay(d);
  return v;
}

// The whole tool driven as a user drives it, on the server of its own.
class ToolEndToEnd : public ToolProgram {
 protected:
  // Waits until the screen shows the colour there; false when the program ended or time ran out.
  bool WaitForPixel(int x, int y, uint32_t colour) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kPatienceSeconds);
    while (std::chrono::steady_clock::now() < end) {
      if (ScreenPixel(x, y) == colour) return true;
      if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  void Xdo(const std::string& window, const std::string& actions) {
    Shell("xdotool windowraise " + window + " " + actions);
  }
};

// The tool on its sample: Ctrl+O and the picker by clicks, a grid selected, a long press into
// tag mode, a line dragged by its tag square with XTest input, Ctrl+S; the saved file read by
// python3 and its grid by the rendering library's glyph reader.
TEST_F(ToolEndToEnd, OpensDragsALineAndSavesTheSample) {
  Install(true, true, true, VREL_UI);
  ASSERT_EQ(vrel_sample::WriteSample(dir_ + "/car.png"), "");
  Start("", 0);
  ASSERT_TRUE(WaitFor("RC_SwapBuffer")) << ReadFile(log_);
  const std::string ids = Shell("xdotool search --name '^vrel - untitled$'");
  const std::string w = std::to_string(strtoul(ids.c_str(), nullptr, 10));
  ASSERT_NE(w, "0") << ids;

  Xdo(w, "mousemove 600 600 key ctrl+o");
  ASSERT_TRUE(WaitForPixel(kPickerTitleX, kPickerTitleY, kTitleActive)) << ReadFile(log_);
  // "..", then car.png: a click chooses it, OK opens it (clicks, not a double click, whose time
  // a slow frame rate could stretch past ImGui's limit)
  const int row = kPickerFirstRowY + kPickerRowStep;
  Xdo(w,
      "mousemove " + std::to_string(kPickerX) + " " + std::to_string(row) + " click 1 mousemove 1500 1000");
  ASSERT_TRUE(WaitForPixel(kPickerRowFreeX, row, kHeader)) << "car.png chosen\n" << ReadFile(log_);
  Xdo(w, "mousemove " + std::to_string(kPickerOkX) + " " + std::to_string(kPickerOkY) + " click 1");
  ASSERT_TRUE(WaitFor("Opened car.png")) << ReadFile(log_);
  // the viewer on screen: a press in the frame it first appears in finds no window under it
  const int body_x = 500, body_y = 238;  // a texel of the car's body inside a cell of Roof
  const uint32_t body = vrel_sample::CarPixels()[size_t(body_y) * vrel_sample::kWidth + body_x];
  ASSERT_TRUE(WaitForPixel(kTexX + body_x, kTexY + body_y, body)) << "the car shown\n" << ReadFile(log_);

  // Hood's vertical line 1 (x 760) between its horizontal lines 210 and 300
  const int lx = kTexX + 760, ly = kTexY + 250;
  const std::string at = std::to_string(lx) + " " + std::to_string(ly);
  Xdo(w, "mousemove " + at + " click 1");  // selects the grid
  ASSERT_TRUE(WaitFor("SetPressed!", 1)) << ReadFile(log_);
  // held until the tag squares show, then released: a long press at whatever frame rate
  Xdo(w, "mousemove " + at + " sleep 0.5 mousedown 1");
  const int square_y = kTexY + 382 + 9 + 9 * 1;
  ASSERT_TRUE(WaitForPixel(lx, square_y, kVerticalTagSquare)) << "tag mode\n" << ReadFile(log_);
  Xdo(w, "mouseup 1");
  std::string drag = "mousemove " + std::to_string(lx) + " " + std::to_string(square_y) + " mousedown 1";
  for (int dx = 10; dx <= 40; dx += 10)
    drag += " sleep 0.2 mousemove " + std::to_string(lx + dx) + " " + std::to_string(square_y);
  Xdo(w, drag + " sleep 0.3 mouseup 1");
  ASSERT_TRUE(WaitFor("Drop!")) << ReadFile(log_);
  ASSERT_TRUE(WaitForPixel(lx + 40, square_y, kVerticalTagSquare)) << "the square moved with its line";
  Shell("xdotool mousemove 1000 700");  // off the grids, for the picture
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const Screenshot shot = TakeScreenshot(qvx_test::test_path("vrel-tag-mode.png"));
  ASSERT_GT(shot.w, 0);
  Xdo(w, "key ctrl+s");
  ASSERT_TRUE(WaitFor("Saved car.png")) << ReadFile(log_);
  SendDeleteWindow(Window(strtoul(w.c_str(), nullptr, 10)));
  EXPECT_EQ(WaitForExit(), 0) << ReadFile(log_);

  std::ofstream(dir_ + "/read_mesh.py") << kMeshReader;
  EXPECT_EQ(Shell("python3 -S " + dir_ + "/read_mesh.py " + dir_ + "/car.png Hood Roof"),
            "Hood [700, 800, 820, 880] [130, 210, 300, 382]\n"
            "Roof [360, 440, 520, 600] [170, 230, 290, 342]\n");

  // the saved grid as the rendering library reads a glyph description
  QVX_IMAGE image{};
  var_t mesh = VAR_NULL;
  std::string why;
  ASSERT_TRUE(vrel_test::ReadMap(dir_ + "/car.png", &image, &mesh, &why)) << why;
  TGLTexture2D texture;
  texture.image.planes[0].size = image.planes[0].size;  // only the size is read
  TGlyph glyph(&texture);
  var_t* hood = var_find_rawpath(&mesh, "grids.Hood", USTR_ZTERM);
  ASSERT_NE(hood, nullptr);
  EXPECT_TRUE(LoadGlyphFromVariant(&glyph, hood));
  EXPECT_EQ(glyph.box.left, 700);
  EXPECT_EQ(glyph.box.right, 880);
  EXPECT_EQ(glyph.box.top, 130);
  EXPECT_EQ(glyph.box.bottom, 382);
  EXPECT_NE(glyph.border, nullptr);
  var_free(&mesh);
  QVX_IMAGE_Free(&image);
}

}  // namespace
