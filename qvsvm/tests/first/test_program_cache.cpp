// The first build's program-binary cache: the record reader's bounds, the second base
// directory's joins, and three starts of the sample core on Mesa: the first compiles and writes
// the cache, the second compiles no shader and draws the same frame, "-r" compiles again and a
// cache that does not fit is rebuilt.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gl_headless.h"
#include "startup/qvsvm_first.h"
#include "startup/qvsvm_program_cache.h"
#include "startup/qvsvm_sealed_file.h"
#include "view/view_mode_test_support.h"

namespace {

using qvsvm_test::FileExists;
using qvsvm_test::ReadFile;

// Keeps one core at a time on a private copy of the sample, so that successive starts within a
// test meet the cache file the previous one left. EnterSample has to run before start, because it
// fills dir and cwd; the tests of the record parser and of the path join need neither. After a
// start, the shader and program counts in core tell whether it compiled its programs or loaded
// them from binaries.
struct ProgramBinaryCache : ::testing::Test {
  // Into a copy of the sample, for the tests that start cores.
  void EnterSample() {
    // A fatal assertion returns only from this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_NO_FATAL_FAILURE(qvsvm_test::EnterSampleCopy(
        qvsvm_test::StyledSample(0, qvsvm_sample::kDisplayWidth, qvsvm_sample::kDisplayHeight), &dir, cwd));
  }
  void TearDown() override {
    // An empty dir means that EnterSample never ran, so there is no core to delete and no working
    // directory to restore.
    if (dir.empty()) return;
    delete core;
    qvsvm_test::LeaveSampleCopy(cwd);
  }
  // A new core on the sample copy; answers its first frame's pixels.
  std::vector<uint8_t> start(bool rebuild) {
    // Frees the core of the previous start, or nothing on the first call. Anything a test still
    // needs from the old core must be copied out before it calls start again.
    delete core;
    ResetFrameRender();
    qvsvm_test::SampleCoreBase::ResetViewModeGlobals();
    core = new TQVSVM;
    // The flag has to be set before InitCoreOffscreen brings the core up.
    if (rebuild) core->flags |= QVSVM_REBUILD_CACHES;
    EXPECT_TRUE(qvsvm_test::InitCoreOffscreen(core, dir));
    // With the previous input equal to the current one, the first frame sees no input change.
    core->previous_input = *core->input;
    core->CaptureCameras();
    Render(core, 0);
    core->ReleaseCaptureFrames();
    return gl_read_rgba(0, 0, qvsvm_sample::kDisplayWidth, qvsvm_sample::kDisplayHeight);
  }
  std::string cache() const { return dir + "/app/qvsvm_cache.qvs"; }

  std::string dir;
  char cwd[PATH_MAX] = {};
  TQVSVM* core = nullptr;
};

// Records have no common header, so single records joined as strings read as one longer cache.
std::string record(uint32_t format, const std::string& bytes) { return ProgramCacheBytes({{format, bytes}}); }

TEST_F(ProgramBinaryCache, RecordsAreBoundedByTheBytesLeft) {
  // A record is a 4-byte format, a 4-byte length and then the bytes, so this is 8 + 3 + 8 + 0 = 19
  // bytes. The number of records is not stored; the caller passes it, and a count that is one too
  // low or too high is refused.
  const std::string two = record(7, "abc") + record(9, "");
  const struct {
    std::string plain;
    size_t count;
    bool ok;
  } kCases[] = {
      {two, 2, true},
      {two + std::string(15, ' '), 2, true},  // the blanks of the last block
      {two + std::string(16, ' '), 2, false},
      {two + "x", 2, false},
      {two, 1, false},
      {two, 3, false},
      {two.substr(0, two.size() - 1), 2, false},
      {record(7, "abc").substr(0, 10), 1, false},
      {std::string("\x01\x00\x00\x00\xff\xff\xff\x7f", 8) + "abc", 1, false},  // a length past the end
      {"", 0, true},
      {"", 1, false},
  };
  for (const auto& c : kCases) {
    std::vector<ProgramBinaryRecord> out;
    EXPECT_EQ(ParseProgramCache(c.plain, c.count, &out), c.ok) << c.plain.size() << " bytes, " << c.count;
    // The size is checked on success only; what a refused parse leaves in out is not fixed here.
    if (c.ok) {
      EXPECT_EQ(out.size(), c.count);
    }
  }
  std::vector<ProgramBinaryRecord> out;
  ASSERT_TRUE(ParseProgramCache(two, 2, &out));
  EXPECT_EQ(out[0].format, 7u);
  EXPECT_EQ(out[0].bytes, "abc");
  EXPECT_TRUE(out[1].bytes.empty());
}

TEST_F(ProgramBinaryCache, SecondBasePathJoins) {
  plat_set_appdata_dir("/data/app");
  const struct {
    const char* path;
    const char* joined;  // null: no text
  } kCases[] = {{"C:/x", "C:/x"},     {"./x", "./x"},           {"/x", "/x"}, {"\\x", "\\x"},
                {"x", "/data/app/x"}, {"a/b", "/data/app/a/b"}, {"", nullptr}};
  for (const auto& c : kCases) {
    char* in = nullptr;
    qv::rcm_strdup(&in, c.path);
    // A drive, "./", "/" or a backslash at the start keeps the path as it is, while "x" gets the
    // base and a separator. Only out is freed afterwards, so in counts as handed over to the join.
    char* out = JoinSecondBasePath(nullptr, in);
    if (c.joined) {
      ASSERT_NE(out, nullptr) << c.path;
      EXPECT_STREQ(out, c.joined) << c.path;
    } else {
      EXPECT_EQ(out, nullptr) << c.path;
    }
    qv::rcm_free(&out);
  }
  plat_set_appdata_dir("/data/app/");
  char* in = nullptr;
  qv::rcm_strdup(&in, "x");
  char* out = JoinSecondBasePath(nullptr, in);
  EXPECT_STREQ(out, "/data/app/x") << "no second separator";
  qv::rcm_free(&out);
  // The directory is set outside the fixture, so it is cleared here to keep it from later tests.
  plat_set_appdata_dir(nullptr);
}

TEST_F(ProgramBinaryCache, TheSecondStartCompilesNoShader) {
  ASSERT_NO_FATAL_FAILURE(EnterSample());
  ASSERT_FALSE(FileExists(cache()));
  start(false);
  ASSERT_TRUE(FileExists(cache()));
  // Copied as a number, since the next start deletes this core.
  const int32_t programs = qv::rcm_length(core->programs);
  EXPECT_GT(programs, 0);
  EXPECT_GT(qv::rcm_length(core->shaders), 0);
  const std::string written = ReadFile(cache());
  // The sealed file is made of whole 16-byte blocks, which is why the parser accepts up to 15
  // trailing blanks.
  EXPECT_EQ(written.size() % 16, 0u);

  const std::vector<uint8_t> cached = start(false);
  EXPECT_EQ(qv::rcm_length(core->shaders), 0) << "no shader compiled";
  EXPECT_EQ(qv::rcm_length(core->programs), programs);
  EXPECT_EQ(ReadFile(cache()), written) << "a cache that was read is not written";
  const int w = qvsvm_sample::kDisplayWidth, h = qvsvm_sample::kDisplayHeight;
  png_write_rgba_bottom_up(dir + "/cached_frame.png", w, h, cached.data());

  // "-r" compiles whatever the cache holds, and writes it again; the frame is the same
  ASSERT_TRUE(WriteSealedFile(cache().c_str(), "stale", 5));
  const std::vector<uint8_t> compiled = start(true);
  EXPECT_GT(qv::rcm_length(core->shaders), 0);
  // Only the size is compared, so the rebuilt file may hold other bytes than the first one.
  EXPECT_EQ(ReadFile(cache()).size(), written.size());
  png_write_rgba_bottom_up(dir + "/compiled_frame.png", w, h, compiled.data());
  ASSERT_EQ(cached.size(), compiled.size());
  size_t differ = 0;
  // Each unequal byte adds 1, so a single colour channel off by one already fails the test.
  for (size_t i = 0; i < cached.size(); ++i) differ += cached[i] != compiled[i];
  EXPECT_EQ(differ, 0u) << "bytes that differ between the cached and the compiled programs' frames";
}

TEST_F(ProgramBinaryCache, ACacheThatDoesNotFitIsRebuilt) {
  ASSERT_NO_FATAL_FAILURE(EnterSample());
  start(false);
  const std::string written = ReadFile(cache());
  std::string plain;
  ASSERT_TRUE(ReadSealedFile(cache().c_str(), 64u << 20, &plain));
  // one record less, and a binary the driver refuses
  std::vector<ProgramBinaryRecord> records;
  const int32_t count = qv::rcm_length(core->programs);
  ASSERT_TRUE(ParseProgramCache(plain, (size_t)count, &records) || count == 0);
  // The shorter set runs out of bytes before the expected count is reached, so the parser refuses
  // it. The other set keeps its count, and its halved binaries are written with matching lengths,
  // so it still parses and can fail only when the binaries are loaded.
  std::vector<ProgramBinaryRecord> fewer(records.begin(), records.end() - 1), spoiled = records;
  for (auto& r : spoiled)
    if (!r.bytes.empty()) r.bytes[r.bytes.size() / 2] ^= 0x5a, r.bytes.resize(r.bytes.size() / 2);
  for (const auto& bad : {fewer, spoiled}) {
    const std::string bytes = ProgramCacheBytes(bad);
    ASSERT_TRUE(WriteSealedFile(cache().c_str(), bytes.data(), bytes.size()));
    // Started without the rebuild flag, so any shader counted below comes from the cache being
    // rejected.
    start(false);
    EXPECT_GT(qv::rcm_length(core->shaders), 0) << "compiled from the sources";
    EXPECT_EQ(qv::rcm_length(core->programs), count);
    EXPECT_EQ(ReadFile(cache()).size(), written.size()) << "and the cache rewritten";
  }
}

}  // namespace
