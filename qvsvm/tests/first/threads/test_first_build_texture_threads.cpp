// The first build's background image work from real threads, built also with ThreadSanitizer:
// texture preloads started, replaced, finished and dropped on the loop thread while their tasks
// decode, and the vehicle picture's writers running beside one another and beside the start-up
// decode of the same file, while the pixels' other owners let go of them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codec.h"
#include "core_test_support.h"
#include "gl_headless.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_variant.h"
#include "image/qvi.h"
#include "plat_svm_device.h"
#include "qvx_gles2.h"
#include "render/qvsvm_textures_first.h"
#include "startup/qvsvm_startup.h"
#include "stream.h"

namespace {

// A picture of w x h RGBA pixels, rows top first, different for every seed.
std::vector<uint8_t> pattern(int w, int h, int seed) {
  std::vector<uint8_t> px((size_t)w * (size_t)h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    const size_t p = i / 4;
    px[i] = (uint8_t)(p * 3 + (size_t)seed * 41), px[i + 1] = (uint8_t)(p / (size_t)w + (size_t)seed);
    px[i + 2] = (uint8_t)seed, px[i + 3] = 255;
  }
  return px;
}

bool write_qvi(const std::vector<uint8_t>& rgba, int w, int h, const std::string& path) {
  QVX_IMAGE image{};
  QVX_IMAGE_Init(&image, (uint32_t)w, (uint32_t)h, QVX_FOURCC('R', 'G', 'B', 'A'),
                 const_cast<uint8_t*>(rgba.data()));
  image.codec = QVX_CODEC_LZ4;
  QVX_STREAM* out = new_file_stream(path.c_str(), "wb");
  if (!out) return false;
  const bool ok = QVX_IMAGE_SaveToStream(&image, out, nullptr, nullptr, 0) > 0;
  return delete_stream(out) == 0 && ok;
}

struct TextureThreads : ::testing::Test {
  void SetUp() override {
    dir = qvsvm_test::FreshDir();
    gl_pin_driver();
  }
  void TearDown() override { plat_set_device_root(nullptr); }
  std::string dir;
};

TEST_F(TextureThreads, PreloadsAreReplacedFinishedAndDroppedWhileTheyDecode) {
  GlHeadless gl;
  ASSERT_TRUE(gl.Open(16, 16)) << gl.error;
  constexpr int kFiles = 4, kTextures = 6, kRounds = 12, W = 32, H = 16;
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<std::string> paths;
  for (int f = 0; f < kFiles; ++f) {
    pictures.push_back(pattern(W, H, f + 1));
    paths.push_back(dir + "/atlas" + std::to_string(f) + ".qvi");
    ASSERT_TRUE(write_qvi(pictures.back(), W, H, paths.back()));
  }
  std::vector<std::unique_ptr<TGLTexture2D>> textures;
  for (int t = 0; t < kTextures; ++t) textures.push_back(std::make_unique<TGLTexture2D>());
  for (int r = 0; r < kRounds; ++r) {
    std::vector<int> last(kTextures);
    for (int t = 0; t < kTextures; ++t) {
      last[t] = (r + t) % kFiles;
      ASSERT_EQ(textures[t]->PreLoadFromFile(paths[last[t]].c_str()), 1);
    }
    // every other one replaced while its first load may still run
    for (int t = 1; t < kTextures; t += 2) {
      last[t] = (last[t] + 1) % kFiles;
      textures[t]->PreLoadFromFile(paths[last[t]].c_str());
    }
    // one destroyed with its load pending, in its place a new one
    textures[0]->PreLoadFromFile(paths[(r + 2) % kFiles].c_str());
    textures[0] = std::make_unique<TGLTexture2D>();
    textures[0]->PreLoadFromFile(paths[last[0]].c_str());
    for (int t = 0; t < kTextures; ++t) {
      SCOPED_TRACE("round " + std::to_string(r) + ", texture " + std::to_string(t));
      ASSERT_EQ(FinishTexturePreload(textures[t].get()), 1);
      EXPECT_EQ(gl_texture_rgba(GL_TEXTURE_2D, textures[t]->GetHandle(), W, H), pictures[last[t]]);
    }
  }
}

TEST_F(TextureThreads, VehiclePictureWritersRunBesideOneAnotherAndTheStartUpDecode) {
  ASSERT_EQ(qvsvm_test::Shell("mkdir -p '" + dir + "/home/root'"), 0);
  plat_set_device_root(dir.c_str());
  const std::string file = dir + "/home/root/veh.png";
  constexpr int kStarters = 3, kPerStarter = 4;
  const int W = VehiclePictureWidth(UiStyle()), H = 6;
  std::vector<std::vector<uint8_t>> pictures;
  for (int p = 0; p < kStarters * kPerStarter + 1; ++p) pictures.push_back(pattern(W, H, p + 10));
  // a picture of the style's width for the start-up decode
  const uint32_t before = WaitVehiclePngWriters();
  KeepBuildVehiclePicture(std::make_shared<const std::vector<uint8_t>>(pictures.back()), W, H);
  ASSERT_EQ(WaitVehiclePngWriters(), before + 1);

  TQVSVM* core = new TQVSVM;
  PreloadTexture(core);  // decodes veh.png on a task while the writers below replace it
  std::vector<std::thread> starters;
  for (int s = 0; s < kStarters; ++s)
    starters.emplace_back([&, s] {
      for (int i = 0; i < kPerStarter; ++i) {
        auto px = std::make_shared<const std::vector<uint8_t>>(pictures[(size_t)(s * kPerStarter + i)]);
        KeepBuildVehiclePicture(px, W, H);
        px.reset();  // the writer keeps the pixels alive
      }
    });
  std::vector<uint8_t> taken;
  const bool took = TakeBuildVehiclePicture(W, H, &taken);
  for (std::thread& t : starters) t.join();
  EXPECT_EQ(WaitVehiclePngWriters(), before + 1 + kStarters * kPerStarter);
  delete core;

  auto one_of_them = [&](const std::vector<uint8_t>& px) {
    for (const std::vector<uint8_t>& p : pictures)
      if (p == px) return true;
    return false;
  };
  ASSERT_TRUE(took) << "the decode gave a picture of the read-back's size";
  EXPECT_TRUE(one_of_them(taken)) << "a whole picture";
  EXPECT_FALSE(TakeBuildVehiclePicture(W, H, &taken)) << "taken once";
  int w = 0, h = 0;
  const std::vector<uint8_t> written = png_read_rgba(file, &w, &h);
  EXPECT_EQ(w, W);
  EXPECT_EQ(h, H);
  EXPECT_TRUE(one_of_them(written)) << "each write is whole";
}

}  // namespace
