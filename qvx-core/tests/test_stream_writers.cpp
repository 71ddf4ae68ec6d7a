// Every stream writer of the framework against the failures real saves meet: a stream whose
// writes stop at byte k (every k), a full device, and a file size limit. Each answers failure,
// never its byte count, and a save that did not take leaves the file it would replace whole.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "codec.h"
#include "image/qvi.h"
#include "image/qvx_image.h"
#include "json.h"
#include "log_capture.h"
#include "mem_stream.h"
#include "stream.h"
#include "svec.h"
#include "test_dir.h"
#include "test_stream.h"

namespace {

using qvx_test::Bytes;
using qvx_test::MemStream;

constexpr const char* kKey = "key text of the configuration";

Bytes pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    // runs of equal bytes, so that LZ4 has something to shrink
    b[i] = uint8_t((i / 16) % 7 == 0 ? 0x55 : x >> 24);
  }
  return b;
}

// The sources the writers read from live as long as the table: each writer call opens its own
// memory stream over them.
struct Sources {
  Bytes image_pixels = pattern(24 * 10 * 4, 3);
  QVX_IMAGE image{};
  void* words = nullptr;
  var_t tree = 0;
  Bytes plain = pattern(40000, 5);  // crosses the cipher's 32 KiB chunk
  Bytes cipher;
  Bytes copied = pattern(70000, 9);  // crosses the copy's 64 KiB chunk
  std::string text = std::string(3000, 'q') + "-tail";

  Sources() {
    QVX_IMAGE_Init(&image, 24, 10, QVX_FOURCC('R', 'G', 'B', 'A'), image_pixels.data());
    std::vector<uint32_t> w(900);
    for (size_t i = 0; i < w.size(); ++i) w[i] = uint32_t(i / 8) * 0x01000193u;
    words = svec_from_array(w.data(), w.size(), 4);
    const char json[] =
        "{\"name\": \"front camera\", \"size\": [1280, 800], \"k\": [0.25, -0.125, 1e-7, 3.5],"
        " \"notes\": [\"a\", \"b\", {\"deep\": [1, 2, [3, 4, {\"x\": null}]]}], \"valid\": true}";
    tree = var_json_(json, USTR_ZTERM, false);
    MemStream src(plain), dst;
    aes_encrypt(&dst.s, kKey, &src.s);
    cipher = dst.bytes();
  }
  ~Sources() {
    svec_free(&words);
    var_free(&tree);
  }
};

Sources& sources() {
  static Sources s;
  return s;
}

struct WriterCase {
  const char* name;
  // runs the writer into the stream; true when its answer reads as success
  std::function<bool(QVX_STREAM*)> write;
};

bool copy_from(const Bytes& bytes, QVX_STREAM* dst, uint64_t (*op)(QVX_STREAM*, const char*, QVX_STREAM*)) {
  MemStream src(bytes);
  return op(dst, kKey, &src.s) != 0;
}

std::vector<WriterCase> writers() {
  Sources& s = sources();
  auto image_as = [&s](uint32_t codec, const char* format) {
    return [&s, codec, format](QVX_STREAM* out) {
      QVX_IMAGE img = s.image;
      img.codec = codec;
      return QVX_IMAGE_SaveToStream(&img, out, format, nullptr, 0) > 0;
    };
  };
  return {
      {"svec record raw", [&s](QVX_STREAM* out) { return svec_save_to_stream(s.words, out, false) > 0; }},
      {"svec record LZ4", [&s](QVX_STREAM* out) { return svec_save_to_stream(s.words, out, true) > 0; }},
      {"JSON compact", [&s](QVX_STREAM* out) { return var_write_json(out, &s.tree, 0) == 1; }},
      {"JSON indented", [&s](QVX_STREAM* out) { return var_write_json(out, &s.tree, 2) == 1; }},
      {"QVi raw, JSON header", image_as(QVX_CODEC_RAW, nullptr)},
      {"QVi raw, binary header", image_as(QVX_CODEC_RAW, "qvi-v2")},
      {"QVi LZ4", image_as(QVX_CODEC_LZ4, nullptr)},
      {"QVi record as trailer", [&s](QVX_STREAM* out) { return QVX_IMAGE_Attach(&s.image, out) > 0; }},
      {"formatted text",
       [&s](QVX_STREAM* out) {
         return stream_printf(out, "%s=%d", s.text.c_str(), 42) == int(s.text.size()) + 3;
       }},
      {"stream copy",
       [&s](QVX_STREAM* out) {
         MemStream src(s.copied);
         return stream_copy(&src.s, out) == s.copied.size();
       }},
      {"AES encryption", [&s](QVX_STREAM* out) { return copy_from(s.plain, out, aes_encrypt); }},
      {"AES decryption", [&s](QVX_STREAM* out) { return copy_from(s.cipher, out, aes_decrypt); }},
  };
}

// What the writer puts into a stream that takes everything.
Bytes full_output(const WriterCase& w) {
  MemStream m;
  EXPECT_TRUE(w.write(&m.s)) << "the writer succeeds on a sound stream";
  return m.bytes();
}

// Offsets to cut at: every one for short outputs, a spread with both edges for long ones.
std::vector<uint64_t> cut_points(uint64_t size) {
  std::vector<uint64_t> at;
  const uint64_t step = size <= 4096 ? 1 : size / 1500;
  for (uint64_t k = 0; k < size; k += step) at.push_back(k);
  for (uint64_t k = size > 40 ? size - 40 : 0; k < size; ++k) at.push_back(k);
  return at;
}

TEST(StreamWriters, AWriteThatStopsAtAnyByteIsAFailure) {
  qvx_test::LogCapture log;
  for (const WriterCase& w : writers()) {
    SCOPED_TRACE(w.name);
    const Bytes whole = full_output(w);
    ASSERT_GT(whole.size(), 16u);
    {
      qvx_test::TestStream s;
      EXPECT_TRUE(w.write(s.get())) << "the test stream itself takes the whole output";
      EXPECT_EQ(s.bytes(), whole);
    }
    for (uint64_t k : cut_points(whole.size())) {
      qvx_test::TestStream s({}, {.fail_at = k});
      ASSERT_FALSE(w.write(s.get())) << "writes stop at byte " << k << " of " << whole.size();
    }
  }
}

// --- files ---------------------------------------------------------------------------------

std::string fresh_dir(const std::string& name) {
  std::string dir = testing::TempDir() + "qvx_writers_" + std::to_string(::getpid()) + "_" + name;
  std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return dir;
}

Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

TEST(StreamWriters, AFullDeviceIsAFailureAndTheCloseSaysSo) {
  qvx_test::LogCapture log;
  ASSERT_EQ(access("/dev/full", W_OK), 0);
  for (const WriterCase& w : writers()) {
    SCOPED_TRACE(w.name);
    QVX_STREAM* s = new_file_stream("/dev/full", "wb");
    ASSERT_TRUE(s) << "a device is written directly";
    EXPECT_FALSE(w.write(s)) << "outputs that fit the file buffer fail at the flush";
    EXPECT_EQ(delete_stream(s), -1);
  }
}

TEST(StreamWriters, ASaveBeyondTheFileSizeLimitLeavesTheOldFileWhole) {
  qvx_test::LogCapture log;
  const Bytes old_file = pattern(9000, 77);
  int n = 0;
  for (const WriterCase& w : writers()) {
    SCOPED_TRACE(w.name);
    const Bytes whole = full_output(w);
    const std::string dir = fresh_dir(std::to_string(++n));
    const std::string target = dir + "/saved.bin";
    for (uint64_t limit :
         {uint64_t(0), uint64_t(1), uint64_t(whole.size() / 2), uint64_t(whole.size() - 1)}) {
      SCOPED_TRACE(testing::Message() << "file size limit " << limit << " of " << whole.size());
      write_file(target, old_file);
      bool answer, closed;
      {
        qvx_test::FileSizeLimit lim(limit);
        ASSERT_TRUE(lim.ok());
        QVX_STREAM* s = new_file_stream(target.c_str(), "wb");
        ASSERT_TRUE(s);
        answer = w.write(s);
        closed = delete_stream(s) == 0;
      }
      EXPECT_FALSE(answer);
      EXPECT_FALSE(closed) << "the save was not committed";
      EXPECT_EQ(read_file(target), old_file);
      EXPECT_EQ(entries(dir), std::vector<std::string>{"saved.bin"}) << "no temporary file is left";
    }
    // without the limit the same save replaces the file
    QVX_STREAM* s = new_file_stream(target.c_str(), "wb");
    ASSERT_TRUE(s);
    EXPECT_TRUE(w.write(s));
    EXPECT_EQ(delete_stream(s), 0);
    EXPECT_EQ(read_file(target), whole);
    EXPECT_EQ(entries(dir), std::vector<std::string>{"saved.bin"});
    std::system(("rm -rf '" + dir + "'").c_str());
  }
}

// A save through a symbolic link replaces the file it names and keeps the link; a failed one
// changes neither.
TEST(StreamWriters, SavesThroughALinkReplaceTheFileItNames) {
  qvx_test::LogCapture log;
  const std::string dir = fresh_dir("link");
  const std::string real = dir + "/real.json", link = dir + "/link.json";
  write_file(real, Bytes{'o', 'l', 'd'});
  ASSERT_EQ(symlink("real.json", link.c_str()), 0);
  const WriterCase w = writers()[2];  // compact JSON
  {
    qvx_test::FileSizeLimit lim(4);
    QVX_STREAM* s = new_file_stream(link.c_str(), "w");
    ASSERT_TRUE(s);
    EXPECT_FALSE(w.write(s));
    EXPECT_EQ(delete_stream(s), -1);
  }
  EXPECT_EQ(read_file(real), (Bytes{'o', 'l', 'd'}));
  QVX_STREAM* s = new_file_stream(link.c_str(), "w");
  ASSERT_TRUE(s);
  EXPECT_TRUE(w.write(s));
  EXPECT_EQ(delete_stream(s), 0);
  EXPECT_EQ(read_file(real), full_output(w));
  char name[64] = {};
  EXPECT_GT(readlink(link.c_str(), name, sizeof name - 1), 0) << "still a link";
  EXPECT_STREQ(name, "real.json");
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
