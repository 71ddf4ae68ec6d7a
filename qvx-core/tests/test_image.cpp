// The image record: plane layout per pixel format, buffer sizes, ownership, and the pixel
// converters (NV12 checked against the BT.601 integer formulas pixel by pixel).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <memory>
#include <vector>

#include "image/qvx_image.h"
#include "log_capture.h"

namespace {

// Plane data lives unaligned in the packed record: read it by value, never bind it.
uint8_t* data_of(const QVX_PXL_PLANE& p) { return p.data; }

uint32_t cc(const char* s) { return QVX_FOURCC(s[0], s[1], s[2], s[3]); }

std::string cc_text(uint32_t c) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char(c >> (8 * i) & 0xFF);
  return s;
}

struct PlaneWant {
  const char* id;
  int w, h, sx, sy;
  int64_t offset;
};

struct LayoutCase {
  const char* code;
  const char* stored;
  uint32_t size;     // QVX_IMAGE_Init's answer
  int64_t get_size;  // GetImageBufferSize's answer, -1 when it does not know the code
  std::vector<PlaneWant> planes;
};

// 8 x 4 pixels throughout: w h = 32.
const std::vector<LayoutCase>& layout_cases() {
  static const std::vector<LayoutCase> cases = {
      {"GRAY", "GREY", 32, 32, {{"Y   ", 8, 4, 1, 8, 0}}},
      {"GREY", "GREY", 32, -1, {{"Y   ", 8, 4, 1, 8, 0}}},
      {"Y8  ", "GREY", 32, 32, {{"Y   ", 8, 4, 1, 8, 0}}},
      {"Y08 ", "GREY", 32, -1, {{"Y   ", 8, 4, 1, 8, 0}}},
      {"YA  ", "YA  ", 64, 64, {{"YA  ", 8, 4, 2, 16, 0}}},
      {"YUYV", "YUYV", 64, 64, {{"Yuv ", 8, 4, 2, 16, 0}}},
      {"YUY2", "YUYV", 64, 64, {{"Yuv ", 8, 4, 2, 16, 0}}},
      {"UYVY", "UYVY", 64, 64, {{"uvY ", 8, 4, 2, 16, 0}}},
      {"RGB3", "RGB3", 96, 96, {{"RGB ", 8, 4, 3, 24, 0}}},
      {"RGB8", "RGB3", 96, 96, {{"RGB ", 8, 4, 3, 24, 0}}},
      {"RGB ", "RGB3", 96, 96, {{"RGB ", 8, 4, 3, 24, 0}}},
      {"BGR3", "BGR3", 96, 96, {{"BGR ", 8, 4, 3, 24, 0}}},
      {"BGR8", "BGR3", 96, 96, {{"BGR ", 8, 4, 3, 24, 0}}},
      {"BGR ", "BGR3", 96, 96, {{"BGR ", 8, 4, 3, 24, 0}}},
      {"RGB4", "RGB4", 128, 128, {{"RGB-", 8, 4, 4, 32, 0}}},
      {"BGR4", "BGR4", 128, 128, {{"BGR-", 8, 4, 4, 32, 0}}},
      {"RGBA", "RGBA", 128, 128, {{"RGBA", 8, 4, 4, 32, 0}}},
      {"AB24", "RGBA", 128, 128, {{"RGBA", 8, 4, 4, 32, 0}}},
      {"BGRA", "BGRA", 128, 128, {{"BGRA", 8, 4, 4, 32, 0}}},
      {"AR24", "BGRA", 128, 128, {{"BGRA", 8, 4, 4, 32, 0}}},
      {"ARGB", "ARGB", 128, -1, {{"ARGB", 8, 4, 4, 32, 0}}},
      {"BA24", "ARGB", 128, -1, {{"ARGB", 8, 4, 4, 32, 0}}},
      {"ABGR", "ABGR", 128, -1, {{"ABGR", 8, 4, 4, 32, 0}}},
      {"RA24", "ABGR", 128, -1, {{"ABGR", 8, 4, 4, 32, 0}}},
      {"NV12", "NV12", 48, 48, {{"Y   ", 8, 4, 1, 8, 0}, {"UV  ", 4, 2, 2, 8, 32}}},
      {"NM12", "NM12", 48, 48, {{"Y   ", 8, 4, 1, 8, 0}, {"UV  ", 4, 2, 2, 8, 32}}},
      {"NV21", "NV21", 48, 48, {{"Y   ", 8, 4, 1, 8, 0}, {"VU  ", 4, 2, 2, 8, 32}}},
      {"NM21", "NM21", 48, 48, {{"Y   ", 8, 4, 1, 8, 0}, {"VU  ", 4, 2, 2, 8, 32}}},
      {"NV16", "NV16", 64, 64, {{"Y   ", 8, 4, 1, 8, 0}, {"UV  ", 4, 4, 2, 8, 32}}},
      {"NM16", "NM16", 64, 64, {{"Y   ", 8, 4, 1, 8, 0}, {"UV  ", 4, 4, 2, 8, 32}}},
      {"NV61", "NV61", 64, 64, {{"Y   ", 8, 4, 1, 8, 0}, {"VU  ", 4, 4, 2, 8, 32}}},
      {"NM61", "NM61", 64, 64, {{"Y   ", 8, 4, 1, 8, 0}, {"VU  ", 4, 4, 2, 8, 32}}},
      {"I420", "YU12", 48, 48, {{"Y   ", 8, 4, 1, 8, 0}, {"U   ", 4, 2, 1, 4, 32}, {"V   ", 4, 2, 1, 4, 40}}},
      {"YU12", "YU12", 48, 48, {{"Y   ", 8, 4, 1, 8, 0}, {"U   ", 4, 2, 1, 4, 32}, {"V   ", 4, 2, 1, 4, 40}}},
      {"YV12", "YV12", 48, 48, {{"Y   ", 8, 4, 1, 8, 0}, {"V   ", 4, 2, 1, 4, 32}, {"U   ", 4, 2, 1, 4, 40}}},
      {"I422", "I422", 64, 64, {{"Y   ", 8, 4, 1, 8, 0}, {"U   ", 4, 4, 1, 4, 32}, {"V   ", 4, 4, 1, 4, 48}}},
      {"Y422", "I422", 64, 64, {{"Y   ", 8, 4, 1, 8, 0}, {"U   ", 4, 4, 1, 4, 32}, {"V   ", 4, 4, 1, 4, 48}}},
  };
  return cases;
}

// The planes of a record stay inside the buffer that its size announces.
void expect_planes_inside(const QVX_IMAGE& img, const uint8_t* buf, const std::string& what) {
  for (int p = 0; p < img.plane_count; ++p) {
    const QVX_PXL_PLANE& pl = img.planes[p];
    int64_t last = (pl.data - buf) + int64_t(pl.size.height - 1) * pl.stride.y +
                   int64_t(pl.size.width - 1) * pl.stride.x;
    EXPECT_LT(last, int64_t(img.buffer_size)) << what << " plane " << p;
  }
}

}  // namespace

TEST(ImageLayout, EveryFormatAsOneTable) {
  for (const auto& c : layout_cases()) {
    SCOPED_TRACE(c.code);
    std::vector<uint8_t> buf(256);
    QVX_IMAGE img;
    memset(&img, 0xAB, sizeof img);  // everything not laid out must be cleared
    EXPECT_EQ(QVX_IMAGE_Init(&img, 8, 4, cc(c.code), buf.data()), c.size);
    EXPECT_EQ(cc_text(img.pixel_format), c.stored);
    EXPECT_EQ(img.buffer_size, c.size);
    EXPECT_EQ(img.flags, 0);
    EXPECT_EQ(cc_text(img.codec), "RAW ");
    ASSERT_EQ(img.plane_count, c.planes.size());
    for (size_t p = 0; p < 4; ++p) {
      const QVX_PXL_PLANE& pl = img.planes[p];
      if (p >= c.planes.size()) {
        const QVX_PXL_PLANE zero{};
        EXPECT_EQ(memcmp(&pl, &zero, sizeof zero), 0) << "unused plane " << p;
        continue;
      }
      const PlaneWant& w = c.planes[p];
      EXPECT_EQ(cc_text(pl.id), w.id);
      EXPECT_EQ(pl.size.width, w.w);
      EXPECT_EQ(pl.size.height, w.h);
      EXPECT_EQ(pl.stride.x, w.sx);
      EXPECT_EQ(pl.stride.y, w.sy);
      EXPECT_EQ(pl.data - buf.data(), w.offset);
      for (uint8_t r : pl.reserved) EXPECT_EQ(r, 0);
    }
    expect_planes_inside(img, buf.data(), c.code);

    qvx_test::LogCapture log;
    if (c.get_size < 0) {
      EXPECT_EQ(GetImageBufferSize(8, 4, cc(c.code)), 32u);
      EXPECT_TRUE(log.contains('X', std::string("Unknown format ") + c.code)) << log.dump();
    } else {
      EXPECT_EQ(GetImageBufferSize(8, 4, cc(c.code)), uint32_t(c.get_size));
      EXPECT_EQ(log.size(), 0u) << log.dump();
    }
  }
}

TEST(ImageLayout, SizingWithoutRecordAndLargerFrames) {
  // 1280 x 720 NV12: sizing only, then the full layout
  EXPECT_EQ(QVX_IMAGE_Init(nullptr, 1280, 720, cc("NV12"), nullptr), 1280u * 720 * 3 / 2);
  std::vector<uint8_t> buf(1280 * 720 * 3 / 2);
  QVX_IMAGE img;
  EXPECT_EQ(QVX_IMAGE_Init(&img, 1280, 720, cc("NV12"), buf.data()), buf.size());
  EXPECT_EQ(data_of(img.planes[1]), buf.data() + 1280 * 720);
  EXPECT_EQ(img.planes[1].size.width, 640);
  EXPECT_EQ(img.planes[1].size.height, 360);
  EXPECT_EQ(img.planes[1].stride.x, 2);
  EXPECT_EQ(img.planes[1].stride.y, 1280);
  // small cases of the format descriptions
  QVX_IMAGE yuyv;
  uint8_t b16[16];
  EXPECT_EQ(QVX_IMAGE_Init(&yuyv, 4, 2, cc("YUYV"), b16), 16u);
  EXPECT_EQ(yuyv.planes[0].stride.x, 2);
  EXPECT_EQ(yuyv.planes[0].stride.y, 8);
  QVX_IMAGE i422;
  EXPECT_EQ(QVX_IMAGE_Init(&i422, 4, 2, cc("I422"), b16), 16u);
  EXPECT_EQ(i422.planes[1].data - b16, 8);
  EXPECT_EQ(i422.planes[2].data - b16, 12);
}

TEST(ImageLayout, UnknownAndUndescribableSizes) {
  qvx_test::LogCapture log;
  QVX_IMAGE img;
  memset(&img, 0x5A, sizeof img);
  uint8_t buf[64];
  EXPECT_EQ(QVX_IMAGE_Init(&img, 5, 3, cc("ZZZZ"), buf), 15u);
  EXPECT_TRUE(log.contains('X', "Unknown format ZZZZ")) << log.dump();
  EXPECT_EQ(img.plane_count, 0);
  EXPECT_EQ(img.flags, 0);
  EXPECT_EQ(img.codec, QVX_CODEC_RAW);
  // A row of more than 32767 bytes cannot be told by the 16-bit steps: no planes are laid out
  // (a wrapped negative step would send readers before the buffer).
  log.clear();
  EXPECT_EQ(QVX_IMAGE_Init(&img, 8192, 2, cc("BGRA"), buf), 8192u * 2 * 4);
  EXPECT_EQ(img.plane_count, 0);
  EXPECT_EQ(log.size(), 1u) << log.dump();
  EXPECT_EQ(QVX_IMAGE_Init(&img, 8191, 2, cc("BGRA"), buf), 8191u * 2 * 4);
  EXPECT_EQ(img.plane_count, 1);
  EXPECT_EQ(img.planes[0].stride.y, 32764);
  EXPECT_EQ(QVX_IMAGE_Init(&img, 40000, 2, cc("NV12"), buf), 40000u * 2 * 3 / 2);
  EXPECT_EQ(img.plane_count, 0);
}

TEST(ImageRecord, FreeAndDataToOffset) {
  QVX_IMAGE img;
  uint8_t* buf = static_cast<uint8_t*>(malloc(48));
  QVX_IMAGE_Init(&img, 8, 4, cc("YV12"), buf);
  // without ownership nothing is freed
  QVX_IMAGE_Free(&img);
  EXPECT_EQ(data_of(img.planes[0]), buf);
  img.flags = QVX_IMAGE_OWNS_BUFFER;
  QVX_IMAGE copy = img;
  QVX_IMAGE_Free(&img);  // frees buf (ASan would report a leak or double free otherwise)
  EXPECT_EQ(img.flags, 0);
  EXPECT_EQ(data_of(img.planes[0]), nullptr);
  QVX_IMAGE_Free(&img);  // a second call is harmless

  // offsets from plane 0; an owned buffer is released on the way
  copy.planes[0].data = static_cast<uint8_t*>(malloc(48));
  copy.planes[1].data = copy.planes[0].data + 32;
  copy.planes[2].data = copy.planes[0].data + 40;
  QVX_IMAGE_DataToOffset(&copy);
  EXPECT_EQ(uintptr_t(copy.planes[0].data), 0u);
  EXPECT_EQ(uintptr_t(copy.planes[1].data), 32u);
  EXPECT_EQ(uintptr_t(copy.planes[2].data), 40u);
  EXPECT_EQ(copy.flags, 0);
}

namespace {

uint8_t clamp_ref(int v) { return uint8_t(std::min(255, std::max(0, v))); }

// B, G, R, A of one pixel by the BT.601 integer formulas.
std::array<uint8_t, 4> bt601(int y, int u, int v) {
  int c = y - 16, d = u - 128, e = v - 128;
  return {clamp_ref((298 * c + 516 * d + 128) >> 8), clamp_ref((298 * c - 100 * d - 208 * e + 128) >> 8),
          clamp_ref((298 * c + 409 * e + 128) >> 8), 255};
}

std::vector<uint8_t> make_nv12(int w, int h, std::mt19937& rng) {
  std::vector<uint8_t> f(size_t(w) * h * 3 / 2);
  for (auto& b : f) b = uint8_t(rng());
  return f;
}

// Every pixel of a converted frame against the formulas; the chroma pair of (x, y) is at
// row y / 2, even column x & ~1.
void expect_frame(const std::vector<uint8_t>& nv12, int w, int h, const uint8_t* out, int64_t px,
                  int64_t row) {
  int bad = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* uv = &nv12[size_t(w) * h + size_t(y / 2) * w + size_t(x & ~1)];
      auto want = bt601(nv12[size_t(y) * w + x], uv[0], uv[1]);
      const uint8_t* got = out + y * row + x * px;
      if (memcmp(got, want.data(), 4) != 0 && bad++ < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << " got " << int(got[0]) << "," << int(got[1]) << ","
                      << int(got[2]) << "," << int(got[3]) << " want " << int(want[0]) << "," << int(want[1])
                      << "," << int(want[2]);
    }
  EXPECT_EQ(bad, 0);
}

}  // namespace

TEST(Nv12ToBgra, ReferenceColoursBlackWhiteAndBars) {
  // (Y, U, V) of studio-swing colours and their B, G, R
  struct Case {
    const char* name;
    uint8_t y, u, v;
    uint8_t b, g, r;
  } cases[] = {
      {"black", 16, 128, 128, 0, 0, 0},      {"white", 235, 128, 128, 255, 255, 255},
      {"below black", 0, 128, 128, 0, 0, 0}, {"above white", 255, 128, 128, 255, 255, 255},
      {"red", 81, 90, 240, 0, 0, 255},       {"green", 145, 54, 34, 1, 255, 0},
      {"blue", 41, 240, 110, 255, 0, 0},     {"mid grey", 126, 128, 128, 128, 128, 128},
  };
  for (const auto& c : cases) {
    // 32 x 2 frame of one colour: the vector path and the scalar tail both see it
    const int w = 34, h = 2;
    std::vector<uint8_t> f(size_t(w) * h * 3 / 2);
    memset(f.data(), c.y, size_t(w) * h);
    for (size_t i = size_t(w) * h; i < f.size(); i += 2) f[i] = c.u, f[i + 1] = c.v;
    std::vector<uint8_t> out(size_t(w) * h * 4);
    EXPECT_EQ(nv12_to_bgra(out.data(), f.data(), h << 16 | w, 0), 1);
    for (int i = 0; i < w * h; ++i) {
      EXPECT_EQ(out[size_t(4 * i)], c.b) << c.name;
      EXPECT_EQ(out[size_t(4 * i + 1)], c.g) << c.name;
      EXPECT_EQ(out[size_t(4 * i + 2)], c.r) << c.name;
      EXPECT_EQ(out[size_t(4 * i + 3)], 255) << c.name;
      if (HasFailure()) break;
    }
  }
}

// Every (Y, U, V) triple once: one frame per U, each row pair one V and all 256 luma values.
TEST(Nv12ToBgra, EveryColourMatchesTheFormulas) {
  const int w = 256, h = 512;
  std::vector<uint8_t> f(size_t(w) * h * 3 / 2), out(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f[size_t(y) * w + x] = uint8_t(x);
  int bad = 0;
  for (int u = 0; u < 256 && bad == 0; ++u) {
    for (int v = 0; v < 256; ++v)
      for (int p = 0; p < w / 2; ++p) {
        f[size_t(w) * h + size_t(v) * w + 2 * p] = uint8_t(u);
        f[size_t(w) * h + size_t(v) * w + 2 * p + 1] = uint8_t(v);
      }
    nv12_to_bgra(out.data(), f.data(), h << 16 | w, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        auto want = bt601(x, u, y / 2);
        if (memcmp(&out[(size_t(y) * w + x) * 4], want.data(), 4) != 0 && bad++ < 5)
          ADD_FAILURE() << "Y " << x << " U " << u << " V " << y / 2;
      }
  }
  EXPECT_EQ(bad, 0);
}

// Frames too large for the cache are written around it (64-byte aligned rows only); those
// stores must give the same bytes as the formulas, pixel for pixel.
TEST(Nv12ToBgra, LargeAlignedFramesMatchTheFormulas) {
  const int w = 1280, h = 800;
  std::mt19937 rng(11);
  const std::vector<uint8_t> f = make_nv12(w, h, rng);
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> out(static_cast<uint8_t*>(std::aligned_alloc(64, size_t(w) * h * 4)));
  ASSERT_TRUE(out);
  std::memset(out.get(), 0x11, size_t(w) * h * 4);
  ASSERT_EQ(nv12_to_bgra(out.get(), f.data(), h << 16 | w, 0), 1);
  expect_frame(f, w, h, out.get(), 4, int64_t(w) * 4);
}

TEST(Nv12ToBgra, RampsAndRandomFramesMatchTheFormulas) {
  // all luma values against a sweep of chroma pairs
  {
    const int w = 256, h = 16;
    std::vector<uint8_t> f(size_t(w) * h * 3 / 2);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) f[size_t(y) * w + x] = uint8_t(x);
    for (int cy = 0; cy < h / 2; ++cy)
      for (int p = 0; p < w / 2; ++p) {
        f[size_t(w) * h + size_t(cy) * w + 2 * p] = uint8_t(p * 2 + cy * 37);
        f[size_t(w) * h + size_t(cy) * w + 2 * p + 1] = uint8_t(255 - p * 2 + cy * 11);
      }
    std::vector<uint8_t> out(size_t(w) * h * 4);
    nv12_to_bgra(out.data(), f.data(), h << 16 | w, 0);
    expect_frame(f, w, h, out.data(), 4, int64_t(w) * 4);
  }
  // widths around the 16-pixel vector step, odd sizes included
  std::mt19937 rng(5);
  for (auto [w, h] :
       std::vector<std::pair<int, int>>{{16, 2}, {17, 3}, {31, 4}, {48, 6}, {1280, 8}, {3, 1}, {1, 1}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    auto f = make_nv12(w, h, rng);
    // odd frames: the chroma that exists is used, missing pairs read as neutral, nothing
    // past the buffer is touched (ASan watches the exact-size vector)
    std::vector<uint8_t> out(size_t(w) * h * 4);
    nv12_to_bgra(out.data(), f.data(), h << 16 | w, 0);
    if (w % 2 == 0 && h % 2 == 0) expect_frame(f, w, h, out.data(), 4, int64_t(w) * 4);
    for (size_t i = 3; i < out.size(); i += 4) ASSERT_EQ(out[i], 255);
  }
}

// Source and destination off every alignment, widths around the 16- and 32-pixel steps: each
// vector path (the run's QVX_CPU_PATH picks it) gives the formulas' bytes, its tail included,
// and writes nothing past the frame.
TEST(Nv12ToBgra, UnalignedRowsAndWidthsOffTheVectorStepMatchTheFormulas) {
  std::mt19937 rng(21);
  for (int w : {2, 14, 16, 18, 30, 32, 34, 46, 48, 62, 64, 66, 94, 96, 130, 1282})
    for (int h : {2, 6})
      for (int offset : {0, 1, 3, 7, 13}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " offset " + std::to_string(offset));
        const std::vector<uint8_t> f = make_nv12(w, h, rng);
        std::vector<uint8_t> src(f.size() + size_t(offset));
        std::copy(f.begin(), f.end(), src.begin() + offset);
        const size_t bytes = size_t(w) * h * 4;
        std::vector<uint8_t> out(bytes + size_t(offset) + 64, 0xEE);
        ASSERT_EQ(nv12_to_bgra(out.data() + offset, src.data() + offset, h << 16 | w, 0), 1);
        expect_frame(f, w, h, out.data() + offset, 4, int64_t(w) * 4);
        for (size_t i = 0; i < size_t(offset); ++i) ASSERT_EQ(out[i], 0xEE);
        for (size_t i = size_t(offset) + bytes; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
        if (HasFailure()) return;
      }
}

TEST(Nv12ToBgra, OutputStrides) {
  std::mt19937 rng(9);
  const int w = 40, h = 4;
  auto f = make_nv12(w, h, rng);
  struct Case {
    int px, row;        // as passed
    int64_t epx, erow;  // effective
  } cases[] = {{0, 0, 4, 160}, {4, 0, 4, 160}, {8, 0, 8, 320}, {4, 200, 4, 200}, {6, 250, 6, 250}};
  for (const auto& c : cases) {
    std::vector<uint8_t> out(size_t(c.erow) * h + 64, 0xEE);
    nv12_to_bgra(out.data(), f.data(), h << 16 | w, c.row << 16 | c.px);
    expect_frame(f, w, h, out.data(), c.epx, c.erow);
    // the gaps between pixels and after each row stay untouched
    for (int y = 0; y < h; ++y)
      for (int64_t b = 0; b < c.erow; ++b) {
        bool pixel_byte = b < c.epx * w && b % c.epx < 4;
        if (!pixel_byte) {
          ASSERT_EQ(out[size_t(y * c.erow + b)], 0xEE) << c.px << "/" << c.row;
        }
      }
  }
  // a negative row step writes the rows bottom up from the given start
  std::vector<uint8_t> out(size_t(w) * h * 4);
  nv12_to_bgra(out.data() + size_t(w) * 4 * (h - 1), f.data(), h << 16 | w,
               int32_t(uint32_t(uint16_t(-w * 4)) << 16 | 4));
  expect_frame(f, w, h, out.data() + size_t(w) * 4 * (h - 1), 4, -int64_t(w) * 4);
}

TEST(Nv12ToBgra, FramesSideBySide) {
  std::mt19937 rng(3);
  const int w = 24, h = 4, n = 3;
  std::vector<uint8_t> frames;
  std::vector<std::vector<uint8_t>> each;
  for (int i = 0; i < n; ++i) {
    each.push_back(make_nv12(w, h, rng));
    frames.insert(frames.end(), each.back().begin(), each.back().end());
  }
  std::vector<uint8_t> out(size_t(w) * h * 4 * n);
  EXPECT_EQ(v_nv12_to_h_bgra(out.data(), frames.data(), h << 16 | w, 0, n), 1);
  for (int i = 0; i < n; ++i)
    expect_frame(each[size_t(i)], w, h, out.data() + i * w * 4, 4, int64_t(w) * 4 * n);
  // a mosaic row of more than 65535 bytes is placed at its full width
  const int bw = 4096, bh = 2, bn = 5;
  std::vector<uint8_t> big(size_t(bw) * bh * 3 / 2 * bn);
  for (auto& b : big) b = uint8_t(rng());
  std::vector<uint8_t> bout(size_t(bw) * bh * 4 * bn);
  v_nv12_to_h_bgra(bout.data(), big.data(), bh << 16 | bw, 4, bn);
  std::vector<uint8_t> last(big.end() - bw * bh * 3 / 2, big.end());
  expect_frame(last, bw, bh, bout.data() + (bn - 1) * bw * 4, 4, int64_t(bw) * 4 * bn);
}

TEST(PixelConvert, SwapRedBlueInPairs) {
  uint32_t px[3] = {0x44332211u, 0x88776655u, 0xCCBBAA99u};
  uint32_t out[3] = {0, 0, 0xDEADBEEFu};
  EXPECT_EQ(bgra_to_rgba(out, px, 3), 2);
  EXPECT_EQ(out[0], 0x44112233u);
  EXPECT_EQ(out[1], 0x88556677u);
  EXPECT_EQ(out[2], 0xDEADBEEFu);         // the odd last pixel is not written
  EXPECT_EQ(bgra_to_rgba(px, px, 3), 2);  // in place, and both directions agree
  EXPECT_EQ(bgra_to_rgba(px, px, 2), 2);
  EXPECT_EQ(px[0], 0x44332211u);
  EXPECT_EQ(px[1], 0x88776655u);
  EXPECT_EQ(bgra_to_rgba(out, px, 1), 0);
  EXPECT_EQ(bgra_to_rgba(out, px, 0), 0);
  EXPECT_EQ(bgra_to_rgba(out, px, -4), 0);
}

TEST(PixelConvert, MosaicToStackAndBack) {
  // three 2 x 2 images of 3-byte pixels, side by side: a mosaic row holds one row of each
  const int w = 2, h = 2, bpp = 3, n = 3;
  std::vector<uint8_t> mosaic(size_t(w * h * bpp * n));
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < n; ++i)
      for (int b = 0; b < w * bpp; ++b)
        mosaic[size_t(y * n * w * bpp + i * w * bpp + b)] = uint8_t(100 * i + 10 * y + b);
  std::vector<uint8_t> stack(mosaic.size()), back(mosaic.size());
  EXPECT_EQ(h_to_v(stack.data(), mosaic.data(), h << 16 | w, bpp, n), 1);
  for (int i = 0; i < n; ++i)
    for (int y = 0; y < h; ++y)
      for (int b = 0; b < w * bpp; ++b)
        EXPECT_EQ(stack[size_t((i * h + y) * w * bpp + b)], uint8_t(100 * i + 10 * y + b));
  EXPECT_EQ(v_to_h(back.data(), stack.data(), h << 16 | w, bpp, n), 1);
  EXPECT_EQ(back, mosaic);
}
