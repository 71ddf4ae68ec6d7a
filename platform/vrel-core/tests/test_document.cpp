// The tool's document: texture maps opened and saved (against the rendering library's own
// reader and writer), bad files that leave the document as it was, saves that leave the old
// file whole, file requests, the folder listing, the console fallback, and the textures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gl_headless.h"
#include "json.h"
#include "log_capture.h"
#include "qvsvm_texmap.h"
#include "qvx_gui.h"
#include "stream.h"
#include "svec.h"
#include "test_dir.h"
#include "vrel_core.h"
#include "vrel_png.h"

namespace fs = std::filesystem;

namespace {

constexpr int kW = 8, kH = 4;

// The length comes from the svec header and the text is freed here, so callers compare plain
// strings. Null text gives an empty string.
std::string json_of(const var_t* v) {
  ustr text = var_to_json(v, 0);
  std::string out = text ? std::string(text, svec_length(text)) : std::string();
  svec_free(&text);
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Each pixel's bytes follow from its index. Pixel 19 (x 3, y 2) is 19 * 7 = 133, 255 - 95 = 160, 1
// * 100 = 100 and, being odd, alpha 255. The shift changes red alone, which is enough to tell two
// pictures apart.
std::vector<uint8_t> pattern(int shift = 0) {
  std::vector<uint8_t> px(size_t(kW) * kH * 4);
  for (int i = 0; i < kW * kH; ++i) {
    px[size_t(i) * 4 + 0] = uint8_t(i * 7 + shift);
    px[size_t(i) * 4 + 1] = uint8_t(255 - i * 5);
    px[size_t(i) * 4 + 2] = uint8_t(i % 3 * 100);
    px[size_t(i) * 4 + 3] = uint8_t(i % 2 ? 255 : 128);
  }
  return px;
}

// The document's pixels as a vector (rows packed).
std::vector<uint8_t> pixels_of(const QVX_IMAGE& image) {
  // Rows are taken at the plane's stride but only width * 4 bytes long, so padding between rows
  // cannot upset a comparison with pattern().
  const QVX_PXL_PLANE p = image.planes[0];
  std::vector<uint8_t> out;
  for (int y = 0; y < p.size.height; ++y)
    out.insert(out.end(), p.data + y * p.stride.y, p.data + y * p.stride.y + p.size.width * 4);
  return out;
}

std::vector<std::string> g_commands;
// Owns the value it is handed: the text is copied into g_commands before var_free releases it.
var_t record_command(const char* command, var_t value) {
  const char* text = var_get_str(&value);
  g_commands.push_back(std::string(command) + "=" + (text ? text : ""));
  var_free(&value);
  return VAR_NULL;
}

// The process's one document, emptied before every test; a texture-map file written by the
// format handler with the pattern and a mesh.
class ToolDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    png_register_format();
    Reset();
    g_commands.clear();
  }
  // The document is process-wide, so a test's picture, command hook and fake window must not
  // outlive it.
  void TearDown() override { Reset(); }
  // The old JSON root and image are freed before their fields are overwritten. The texture handles
  // are only forgotten; no GL call is made, as there may be no context.
  static void Reset() {
    VREL_DATA& d = GetVRELData();
    var_free(&d.car_data);
    d.car_data = VAR_EMPTY_OBJ;
    QVX_IMAGE_Free(&d.car_image);
    d.car_image = QVX_IMAGE{};
    d.file_name.clear();
    d.request = VREL_REQUEST_NONE;
    d.native_window = nullptr;
    d.command = nullptr;
    d.car_texture = 0;
    d.check_texture = 0;
  }
  // A texture map of the pattern with this mesh JSON (written by the document's own writer).
  static std::string MakeMap(const std::string& name, const char* mesh_json, int shift = 0) {
    // The file is built in memory and stored with write_file, so a test gets a map without going
    // through the document's own Open or Save.
    std::vector<uint8_t> px = pattern(shift);
    QVX_IMAGE img{};
    QVX_IMAGE_Init(&img, kW, kH, QVX_FOURCC('R', 'G', 'B', 'A'), px.data());
    var_t mesh = var_json_(mesh_json, uint64_t(-1), false);
    const std::vector<uint8_t> bytes = VREL_WriteTextureMap(&img, &mesh);
    var_free(&mesh);
    const std::string path = qvx_test::test_path(name);
    write_file(path, std::string(bytes.begin(), bytes.end()));
    return path;
  }
  // PNG bytes of the pattern with one chunk of any content, written by the format handler.
  static std::string WithChunk(const char* type, const std::string& data) {
    std::vector<uint8_t> px = pattern();
    QVX_IMAGE img{};
    QVX_IMAGE_Init(&img, kW, kH, QVX_FOURCC('R', 'G', 'B', 'A'), px.data());
    uint32_t fourcc;
    // Takes the four letters in memory order, so the type must have at least four characters.
    memcpy(&fourcc, type, 4);
    const QVX_IMAGE_CHUNK chunk{fourcc, uint32_t(data.size()), data.data()};
    void* bytes = nullptr;
    // The stream fills an svec that outlives it: the bytes are read after delete_stream and freed
    // here.
    QVX_STREAM* s = new_memory_stream(&bytes);
    png_encode_image(&img, s, "png", &chunk, 1);
    delete_stream(s);
    std::string out(static_cast<const char*>(bytes), svec_length(bytes));
    svec_free(&bytes);
    return out;
  }
  // Runs the operation with standard input holding the text; standard output is captured.
  bool WithInput(const std::string& text, bool (VREL_DATA::*op)(), std::string* out) {
    const std::string in_path = qvx_test::test_path("stdin.txt"),
                      out_path = qvx_test::test_path("stdout.txt");
    write_file(in_path, text);
    // Text still buffered would otherwise be written after the switch and end up in the captured
    // output.
    fflush(stdout);
    // Copies of the real descriptors are kept, because dup2 closes what 0 and 1 referred to. They
    // are put back before the result is returned.
    const int saved_in = dup(0), saved_out = dup(1);
    FILE* in = fopen(in_path.c_str(), "rb");
    FILE* o = fopen(out_path.c_str(), "wb");
    dup2(fileno(in), 0);
    dup2(fileno(o), 1);
    // An earlier run may have left the end-of-file mark on stdin, which could make this read fail
    // at once.
    clearerr(stdin);
    const bool r = (doc.*op)();
    // The prompt has to leave the buffer while descriptor 1 is still the file.
    fflush(stdout);
    dup2(saved_in, 0);
    dup2(saved_out, 1);
    close(saved_in);
    close(saved_out);
    fclose(in);
    fclose(o);
    clearerr(stdin);
    *out = read_file(out_path);
    return r;
  }
  VREL_DATA& doc = GetVRELData();
};

const char* const kMesh = R"({"grids":{"door":{"x":[0,4,8],"y":[0,4],"x_tag":["","b",""]}},"name":"car"})";

TEST_F(ToolDocument, SaveThenOpenKeepsPixelsAndCarData) {
  const std::string src = MakeMap("src.png", kMesh);
  ASSERT_TRUE(doc.OpenPath(src.c_str()));
  // The serialised form after loading is the reference, not kMesh itself, so the comparison does
  // not depend on how the source text was spaced.
  const std::string mesh_before = json_of(GetCarData());
  ASSERT_EQ(pixels_of(doc.car_image), pattern());
  const std::string dst = qvx_test::test_path("dst.png");
  ASSERT_TRUE(doc.SavePath(dst.c_str()));
  EXPECT_EQ(doc.file_name, dst);
  // Empties the document, so that what is compared next can only have come from the file.
  Reset();
  ASSERT_TRUE(doc.OpenPath(dst.c_str()));
  EXPECT_EQ(json_of(GetCarData()), mesh_before);
  EXPECT_EQ(pixels_of(doc.car_image), pattern());
  EXPECT_EQ(GetCarTextureFormat()->planes[0].size.width, kW);
}

// A replaced root is what the next save writes.
TEST_F(ToolDocument, AReplacedCarDataRootIsKept) {
  ASSERT_TRUE(doc.OpenPath(MakeMap("a.png", kMesh).c_str()));
  // This points at the live root: the old value is freed and a new one assigned in place, with no
  // document call in between.
  var_t* root = GetCarData();
  var_free(root);
  *root = var_json_(R"({"grids":{},"replaced":true})", uint64_t(-1), false);
  ASSERT_TRUE(doc.Save());
  const std::string path = doc.file_name;
  Reset();
  ASSERT_TRUE(doc.OpenPath(path.c_str()));
  EXPECT_EQ(json_of(GetCarData()), R"({"grids":{},"replaced":true})");
}

// The rendering library reads what the document writes, and the document what it writes.
TEST_F(ToolDocument, TheRenderingLibraryReadsAndWritesTheSameFiles) {
  GlHeadless gl;
  ASSERT_TRUE(gl.Open(16, 16)) << gl.error;
  ASSERT_TRUE(doc.OpenPath(MakeMap("a.png", kMesh).c_str()));
  const std::string ours = qvx_test::test_path("ours.png");
  ASSERT_TRUE(doc.SavePath(ours.c_str()));
  // Declared after gl, so it is destroyed first, while the context still exists.
  TGLTexture2D tex;
  var_t mesh = VAR_NULL;
  ASSERT_GT(LoadTextureMap(&tex, &mesh, ours.c_str()), 0);
  EXPECT_EQ(json_of(&mesh), json_of(GetCarData()));
  EXPECT_EQ(pixels_of(tex.image), pattern());

  // A different mesh goes out this time, so the reopened file must show what SaveTextureMap wrote
  // and not the earlier data.
  var_free(&mesh);
  mesh = var_json_(R"({"grids":{"hood":{"x":[1,2],"y":[3,4]}}})", uint64_t(-1), false);
  const std::string theirs = qvx_test::test_path("theirs.png");
  ASSERT_GT(SaveTextureMap(&tex, &mesh, theirs.c_str()), 0);
  Reset();
  ASSERT_TRUE(doc.OpenPath(theirs.c_str()));
  EXPECT_EQ(json_of(GetCarData()), json_of(&mesh));
  EXPECT_EQ(pixels_of(doc.car_image), pattern());
  var_free(&mesh);
}

// A file that does not open leaves the document as it was, with a '!' line; so a later save
// writes the document's own data and cannot drop the unread file's mesh.
TEST_F(ToolDocument, ABadFileLeavesTheDocumentAsItWas) {
  const std::string good = MakeMap("good.png", kMesh);
  const std::string map = read_file(MakeMap("other.png", R"({"grids":{}})"));
  std::string bad_crc = map, cut = map.substr(0, map.size() / 2);
  // Skips the four letters of the chunk type and changes the fourth character of the text. In
  // {"grids":{}} that turns the r into an s, which still parses, so only the CRC can give it away.
  bad_crc[map.find("mesh") + 4 + 3] ^= 1;  // the text changes under its CRC
  // The explicit length keeps the trailing zero in the string: 12 characters of text and the zero
  // make 13. The bracket that opens does not match the brace that closes.
  const std::string bad_json = WithChunk("mesh", std::string("[\"grids\":{}}\0", 13));
  // Valid JSON fills the first 12 bytes, then come the zero and a space, 14 in all. Text that
  // would parse up to the zero must still be refused.
  const std::string no_zero = WithChunk("mesh", std::string("{\"grids\":{}}\0 ", 14));
  const struct {
    const char* name;
    std::string bytes;
    const char* why;
  } cases[] = {
      {"empty", "", nullptr},
      {"text", "not a picture", "not a picture"},
      {"cut in half", cut, "not a picture"},
      {"mesh text that does not parse", bad_json, "does not parse"},
      {"mesh chunk whose CRC fails", bad_crc, "damaged"},
      {"mesh text with a zero byte inside", no_zero, "does not parse"},
  };
  // A good document is open first, and each case below is checked against its name, mesh and
  // pixels.
  ASSERT_TRUE(doc.OpenPath(good.c_str()));
  const std::string mesh = json_of(GetCarData());
  for (const auto& c : cases) {
    const std::string path = qvx_test::test_path("bad.png");
    write_file(path, c.bytes);
    // A fresh capture for each case, so a line logged by the previous one cannot satisfy this
    // check.
    qvx_test::LogCapture log;
    EXPECT_FALSE(doc.OpenPath(path.c_str())) << c.name;
    // The empty file has no expected text: only the refusal and the unchanged document are
    // checked.
    if (c.why) {
      EXPECT_TRUE(log.contains_text('!', c.why)) << c.name << "\n" << log.dump();
    }
    EXPECT_EQ(doc.file_name, good) << c.name;
    EXPECT_EQ(json_of(GetCarData()), mesh) << c.name;
    EXPECT_EQ(pixels_of(doc.car_image), pattern()) << c.name;
  }
  qvx_test::LogCapture log;
  EXPECT_FALSE(doc.OpenPath(qvx_test::test_path("missing.png").c_str()));
  EXPECT_FALSE(log.records().empty());
  // The file name still points at the good map, so this save rewrites that file and the reopened
  // mesh must match.
  ASSERT_TRUE(doc.Save());
  Reset();
  ASSERT_TRUE(doc.OpenPath(good.c_str()));
  EXPECT_EQ(json_of(GetCarData()), mesh);
}

// Saves that cannot take leave the old file whole and answer false.
TEST_F(ToolDocument, AFailedSaveLeavesTheOldFileWhole) {
  const std::string path = MakeMap("kept.png", kMesh);
  const std::string before = read_file(path);
  // The open document has another mesh and a red shift of 9, so a save that did reach kept.png
  // would change its bytes.
  ASSERT_TRUE(doc.OpenPath(MakeMap("other.png", R"({"grids":{"new":{}}})", 9).c_str()));
  fs::create_directory(qvx_test::test_path("folder.png"));

  qvx_test::LogCapture log;
  EXPECT_FALSE(doc.SavePath(qvx_test::test_path("folder.png").c_str())) << "a folder is no file";
  // On Linux this device opens normally and fails writes with "no space left", which exercises the
  // failure after a successful open.
  EXPECT_FALSE(doc.SavePath("/dev/full")) << "a device that takes nothing";
  const uint8_t* pixels = doc.car_image.planes[0].data;
  doc.car_image.planes[0].size.width = 0;  // a picture the encoder refuses
  EXPECT_FALSE(doc.SavePath(path.c_str()));
  // The width is put back before the image is freed and the last case runs.
  doc.car_image.planes[0].size.width = kW;
  EXPECT_EQ(read_file(path), before);
  EXPECT_TRUE(log.contains_text('X', "is not saved")) << log.dump();

  QVX_IMAGE_Free(&doc.car_image);
  doc.car_image = QVX_IMAGE{};
  EXPECT_FALSE(doc.SavePath(path.c_str())) << "no texture";
  EXPECT_EQ(read_file(path), before);
  (void)pixels;
}

TEST_F(ToolDocument, TheWindowTitleNamesTheFile) {
  doc.command = record_command;
  // Called by hand while no file is open, which gives the "untitled" entry. The second entry comes
  // from OpenPath itself and shows the name without its folder.
  doc.RefreshWindowTitle();
  ASSERT_TRUE(doc.OpenPath(MakeMap("car_body.png", kMesh).c_str()));
  EXPECT_EQ(g_commands,
            (std::vector<std::string>{"settitle=vrel - untitled", "settitle=vrel - car_body.png"}));
}

// With a window, Open and SaveAs raise a request that the UI completes or cancels.
TEST_F(ToolDocument, FileRequestsOpenAndSaveTheChosenPath) {
  // No real window stands behind this value; being non-null is what makes Open and SaveAs raise a
  // request instead of asking on standard input.
  doc.native_window = reinterpret_cast<void*>(uintptr_t(1));
  const std::string a = MakeMap("a.png", kMesh);
  EXPECT_TRUE(doc.Open());
  EXPECT_EQ(doc.request, VREL_REQUEST_OPEN);
  EXPECT_EQ(doc.request_folder, ".");
  doc.CancelRequest();
  EXPECT_EQ(doc.request, VREL_REQUEST_NONE);
  EXPECT_TRUE(doc.file_name.empty()) << "a cancelled request changes nothing";
  // The cancel has ended the request, so even a valid path must not be opened now.
  EXPECT_FALSE(doc.CompleteRequest(a.c_str())) << "nothing pending";
  EXPECT_TRUE(doc.file_name.empty());

  ASSERT_TRUE(doc.Open());
  EXPECT_TRUE(doc.CompleteRequest(a.c_str()));
  EXPECT_EQ(doc.file_name, a);
  EXPECT_EQ(doc.request, VREL_REQUEST_NONE);

  const std::string b = qvx_test::test_path("b.png");
  ASSERT_TRUE(doc.SaveAs());
  EXPECT_EQ(doc.request, VREL_REQUEST_SAVE_AS);
  // With a file open the request starts in that file's folder, whereas the first one, without a
  // file, started in ".".
  EXPECT_EQ(doc.request_folder, qvx_test::test_dir());
  EXPECT_TRUE(doc.CompleteRequest(b.c_str()));
  EXPECT_EQ(doc.file_name, b);
  EXPECT_TRUE(fs::exists(b));

  // Save without a file name is Save As
  doc.file_name.clear();
  // True here means that the request was raised; nothing has been written yet.
  EXPECT_TRUE(doc.Save());
  EXPECT_EQ(doc.request, VREL_REQUEST_SAVE_AS);
  EXPECT_FALSE(doc.CompleteRequest("")) << "an empty answer ends the request";
  EXPECT_EQ(doc.request, VREL_REQUEST_NONE);
}

TEST_F(ToolDocument, ListingFoldersThenPngFilesByName) {
  const std::string dir = qvx_test::test_path("list");
  for (const char* d : {"b", "a", ".hidden"}) fs::create_directories(dir + "/" + d);
  // Only A.PNG and z.png qualify: the extension counts in either case and must come last, which
  // rules out m.png.txt, and names with a leading dot are left out, as is the folder .hidden.
  for (const char* f : {"z.png", "A.PNG", "m.png.txt", ".dot.png", "notes.txt"})
    write_file(dir + "/" + f, "x");
  std::vector<std::string> names;
  for (const VREL_FILE_ENTRY& e : VREL_ListFolder(dir.c_str()))
    names.push_back(e.name + (e.folder ? "/" : ""));
  EXPECT_EQ(names, (std::vector<std::string>{"../", "a/", "b/", "A.PNG", "z.png"}));
  qvx_test::LogCapture log;
  // A folder that cannot be listed gives an empty list, without even the "../" entry. A plain file
  // counts as such a folder.
  EXPECT_TRUE(VREL_ListFolder((dir + "/none").c_str()).empty());
  EXPECT_TRUE(VREL_ListFolder((dir + "/z.png").c_str()).empty());
  EXPECT_TRUE(log.contains_text('!', "Cannot list the folder"));
}

// Without a window the path comes from one line of standard input; an empty line or the end of
// input cancels. The prompts go to standard output.
TEST_F(ToolDocument, PathsFromStandardInputWithoutAWindow) {
  const std::string a = MakeMap("a.png", kMesh);
  std::string out;
  EXPECT_TRUE(WithInput(a + "\n", &VREL_DATA::Open, &out));
  EXPECT_EQ(out, "Open texture map: ");
  EXPECT_EQ(doc.file_name, a);

  const std::string b = qvx_test::test_path("b.png");
  // The carriage return has to go along with the newline, or it would become part of the file name
  // compared below.
  EXPECT_TRUE(WithInput(b + "\r\n", &VREL_DATA::SaveAs, &out));
  EXPECT_EQ(out, "Save texture map as: ");
  EXPECT_EQ(doc.file_name, b);

  // An empty line, the end of input and a line of just "\r\n" each cancel, and b stays the current
  // file.
  for (const char* cancel : {"\n", "", "\r\n"}) {
    EXPECT_FALSE(WithInput(cancel, &VREL_DATA::Open, &out)) << "[" << cancel << "]";
    EXPECT_EQ(doc.file_name, b);
  }
  qvx_test::LogCapture log;
  // An overlong line is refused with a message instead of being cut to a shorter path.
  EXPECT_FALSE(WithInput(std::string(5000, 'x') + "\n", &VREL_DATA::Open, &out));
  EXPECT_TRUE(log.contains_text('!', "longer than")) << log.dump();
  // A path that is read properly but does not open also answers false and keeps the current name.
  EXPECT_FALSE(WithInput(qvx_test::test_path("missing.png") + "\n", &VREL_DATA::Open, &out));
  EXPECT_EQ(doc.file_name, b);
}

// The textures in a headless GL context, read back through a frame buffer.
TEST_F(ToolDocument, TexturesAndTheirFilter) {
  EXPECT_EQ(GetCarTexture(), 0u) << "no context, no texture";
  GlHeadless gl;
  ASSERT_TRUE(gl.Open(16, 16)) << gl.error;
  EXPECT_EQ(GetCarTexture(), 0u) << "no picture";
  ASSERT_TRUE(doc.OpenPath(MakeMap("a.png", kMesh).c_str()));
  const GLuint car = GLuint(GetCarTexture()), check = GLuint(GetCheckTexture());
  ASSERT_NE(car, 0u);
  ASSERT_NE(check, 0u);
  // A second call hands back the same texture instead of making another.
  EXPECT_EQ(GetCheckTexture(), check);
  GLuint fb = 0;
  glGenFramebuffers(1, &fb);
  glBindFramebuffer(GL_FRAMEBUFFER, fb);
  // OpenGL ES cannot read a texture back directly, so it is attached to a frame buffer and read
  // from there.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, car, 0);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  const std::vector<uint8_t> px = pattern();
  // Pixel (3, 2) is index 2 * 8 + 3 = 19, bytes 76 to 79 of the pattern. It matches without a
  // flip, so the picture's first row is row 0 of the texture.
  EXPECT_EQ(gl_read_pixel(3, 2), rgba_word(px[(2 * kW + 3) * 4], px[(2 * kW + 3) * 4 + 1],
                                           px[(2 * kW + 3) * 4 + 2], px[(2 * kW + 3) * 4 + 3]));
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, check, 0);
  EXPECT_EQ(gl_read_pixel(0, 0), 0xFF666666u);
  // Four pixels across the grey changes, and four down from there it changes back, so the squares
  // alternate in both directions.
  EXPECT_EQ(gl_read_pixel(4, 0), 0xFF999999u);
  EXPECT_EQ(gl_read_pixel(4, 4), 0xFF666666u);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fb);

  ImageViewerState state{};  // the filter reads the zoom and the texture alone
  state.texture = car;
  ImDrawCmd cmd;
  cmd.UserCallbackData = &state;
  // Enlarged pixels stay sharp with GL_NEAREST; at a zoom of 1 and below the filter is linear. The
  // state object is reused, so each pass must replace the filter set before it.
  for (const auto& [zoom, filter] : {std::pair{4.0f, GL_NEAREST}, {1.0f, GL_LINEAR}, {0.25f, GL_LINEAR}}) {
    state.zoom = zoom;
    TextureFilterCallback(nullptr, &cmd);
    GLint mag = 0, min = 0;
    glBindTexture(GL_TEXTURE_2D, car);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
    EXPECT_EQ(mag, filter) << zoom;
    EXPECT_EQ(min, filter) << zoom;
  }
  // The context ends with this test, so its texture handles are dropped before they go stale.
  doc.car_texture = 0;
  doc.check_texture = 0;
}

}  // namespace
