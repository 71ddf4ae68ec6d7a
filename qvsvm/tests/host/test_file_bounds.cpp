// Every reader of a whole file against a sparse file well past its bound: the file is refused
// with a line naming it and its size, the process's peak memory grows by less than twice the
// bound (getrusage, after the peak is reset to the present through /proc/self/clear_refs), and
// nothing aborts. The sparse files cost no disk.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "calib/qvsvm_camera_types.h"
#include "calib/qvsvm_mastercal.h"
#include "core_test_support.h"
#include "gl_headless.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_file_bounds.h"
#include "log_capture.h"
#include "model/qvsvm_model.h"
#include "plat_svm_device.h"
#include "qvs_host.h"
#include "qvx/qvx_var.h"
#include "stream.h"

using qvsvm_test::Shell;

namespace {

// Peak growth allowed besides twice the bound: allocator and stack noise of the process.
constexpr uint64_t kNoiseBytes = 8 * kMiB;

// The process's peak resident size so far, in bytes.
uint64_t peak_bytes(int who = RUSAGE_SELF) {
  rusage u{};
  getrusage(who, &u);
  return uint64_t(u.ru_maxrss) * 1024;
}

// Resets the peak to the present resident size; false where the kernel does not allow it.
bool reset_peak() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  f.close();
  return bool(f);
}

// A file of that size that holds no blocks.
void sparse_file(const std::string& path, uint64_t size) {
  ASSERT_EQ(Shell("mkdir -p \"$(dirname '" + path + "')\" && truncate -s " + std::to_string(size) + " '" +
                  path + "'"),
            0);
}

// Far enough past the bound that a reader that ignores it would pass twice the bound.
uint64_t past(uint64_t bound) { return std::max<uint64_t>(3 * bound, 3 * kNoiseBytes); }

struct Reader {
  const char* name;
  uint64_t bound;
  std::string file;            // below the test folder
  std::function<bool()> read;  // true when the reader refused the file
  std::string line;            // part of the refusing line (the file's size is added)
  bool on_stderr;              // the line goes to standard error instead of the log
};

struct FileBounds : ::testing::Test {
  void SetUp() override {
    dir = qvsvm_test::FreshDir();
    root = dir + "/root";
    ASSERT_EQ(Shell("mkdir -p '" + root + "/home/root' '" + dir + "/base'"), 0);
    plat_set_device_root(root.c_str());
    core = new TQVSVM;
    qv::rcm_strdup(&core->base_dir, (dir + "/base/").c_str());
  }
  void TearDown() override {
    delete core;
    plat_set_device_root(nullptr);
  }
  std::string dir, root;
  TQVSVM* core = nullptr;
};

TEST_F(FileBounds, EachReaderRefusesAFileWellPastItsBound) {
  if (!reset_peak()) GTEST_SKIP() << "the peak resident size cannot be reset here";
  const Reader readers[] = {
      {"configuration", kMaxPackageBytes, "svm.cfg",
       [&] {
         QVX_STREAM* in = new_file_stream((dir + "/svm.cfg").c_str(), "rb");
         const bool refused = in && !core->Init(in, nullptr);
         delete_stream(in);
         return refused;
       },
       "The configuration is ", false},
      {"model file", kMaxModelFileBytes, "car.qvs",
       [&] {
         const bool refused = LoadVehicleModelFile((dir + "/car.qvs").c_str(), false) == 0;
         return refused;
       },
       dir + "/car.qvs is ", false},
      {"model part", kMaxModelFileBytes, "body.ply",
       [&] {
         QVX_POLY_MODEL m{};
         const bool refused = !LoadPlyModel(&m, (dir + "/body.ply").c_str());
         ReleasePolyModel(&m);
         return refused;
       },
       "RPly: " + dir + "/body.ply: ", true},
      {"calibration file", 4 * 52 + 76, "base/qvsvm.cal",
       [&] { return !core->ReadCalibrationFileFrom("qvsvm.cal"); }, dir + "/base/qvsvm.cal holds ", false},
      {"camera type", uint64_t(kCamConfigMaxBytes), "base/t.camconfig",
       [&] {
         qv::rcm_strdup(&core->camera_config, "t");
         return !LoadCamTypeInfo();
       },
       dir + "/base/t.camconfig is no camera type: ", false},
      {"calibration tool file", 16 * kMiB, "tools.json",
       [&] {
         std::string text;
         return ReadSmallFile(dir + "/tools.json", 16 * kMiB, &text) < 0 && text.empty();
       },
       dir + "/tools.json is ", false},
      {"capture picture", kMaxCaptureFileBytes, "frame.png",
       [&] {
         uint64_t size = 0;
         uint8_t* bytes =
             file_read_bounded((dir + "/frame.png").c_str(), kMaxCaptureFileBytes, "capture picture", &size);
         free(bytes);
         return bytes == nullptr && size == 0;
       },
       dir + "/frame.png is ", false},
  };
  for (const Reader& r : readers) {
    SCOPED_TRACE(r.name);
    const uint64_t size = past(r.bound);
    sparse_file(dir + "/" + r.file, size);
    qvx_test::LogCapture log;
    if (r.on_stderr) testing::internal::CaptureStderr();
    ASSERT_TRUE(reset_peak());
    const uint64_t before = peak_bytes();
    const bool refused = r.read();
    const uint64_t grown = peak_bytes() - before;
    const std::string err = r.on_stderr ? testing::internal::GetCapturedStderr() : "";
    EXPECT_TRUE(refused);
    EXPECT_LT(grown, 2 * r.bound + kNoiseBytes) << "peak grew by " << grown << " bytes";
    const std::string line = r.line + std::to_string(size) + " bytes";
    if (r.on_stderr)
      EXPECT_NE(err.find(line), std::string::npos) << err;
    else
      EXPECT_TRUE(log.contains_text('X', line) || log.contains_text('!', line)) << line << "\n" << log.dump();
    std::remove((dir + "/" + r.file).c_str());
  }
}

// Start-up reads the shader sources and both model caches whole: each past its bound is
// refused with its line while the core still starts. The peak is held against the growth of
// the same start-up with small files, which is GL's and the UI's own.
TEST_F(FileBounds, StartUpRefusesShadersAndCachesPastTheirBounds) {
  if (!reset_peak()) GTEST_SKIP() << "the peak resident size cannot be reset here";
  gl_pin_driver();
  const std::string config =
      "{ options: { ui_style: 0 }, display: { d: { size: { width: 16, height: 16 } } },"
      "  renderer: { gles2_0: { shader: { s: { type: 'f', src_file: 'x.frag', alias: 'big_shader.qvs' } } } "
      "} }";
  QVS_HOST host{nullptr, nullptr, 0, nullptr, QVS_HOST_OFFSCREEN};
  const std::string shader = dir + "/base/big_shader.qvs", model_cache = root + "/home/root/qvsvm0110.qvs",
                    pdc_cache = root + "/home/root/qvsvm0120.qvs";
  auto start = [&](uint64_t* grown) {
    delete core;
    core = new TQVSVM;
    qv::rcm_strdup(&core->base_dir, (dir + "/base/").c_str());
    ASSERT_TRUE(reset_peak());
    const uint64_t before = peak_bytes();
    EXPECT_TRUE(qvsvm_test::InitFromText(core, config, &host));
    *grown = peak_bytes() - before;
  };
  uint64_t control = 0, grown = 0;
  {
    qvx_test::LogCapture warm_up;  // Mesa's first load is no part of either start-up
    start(&control);
    for (const std::string& f : {shader, model_cache, pdc_cache}) qvsvm_test::WriteFile(f, "small");
    start(&control);
  }
  const uint64_t size = past(kMaxModelFileBytes);
  sparse_file(shader, size);
  sparse_file(model_cache, size);
  sparse_file(pdc_cache, size);
  qvx_test::LogCapture log;
  start(&grown);
  EXPECT_LT(grown, control + 2 * kMaxModelFileBytes + kNoiseBytes)
      << "peak grew by " << grown << " bytes, " << control << " with small files";
  const std::string tail = " is " + std::to_string(size) + " bytes";
  for (const std::string& f : {shader, model_cache, pdc_cache})
    EXPECT_TRUE(log.contains_text('X', f + tail)) << f << "\n" << log.dump();
  EXPECT_TRUE(log.contains_text('!', "Cannot open shader source file")) << log.dump();
  EXPECT_EQ(qv::rcm_length(core->shaders), 0);
}

// The tool reads its input as the core does: a package or a plain file past the bound is
// refused by its size before any of it is read. Its own peak comes from wait4 in a small
// process of its own (python3): a child's peak counts the memory of the process it was forked
// from, which for this test executable is above the bound.
TEST_F(FileBounds, PackToolRefusesAnInputPastTheBound) {
  const uint64_t size = past(kMaxPackageBytes);
  const std::string input = dir + "/big.qvs", output = dir + "/out", err = dir + "/err.txt";
  sparse_file(input, size);
  for (const char* mode : {"encrypt", "decrypt"}) {
    SCOPED_TRACE(mode);
    const std::string measured = dir + "/measured.txt";
    const std::string cmd =
        "python3 -c 'import os, sys\n"
        "pid = os.spawnv(os.P_NOWAIT, sys.argv[1], sys.argv[1:])\n"
        "_, status, use = os.wait4(pid, 0)\n"
        "print(os.waitstatus_to_exitcode(status), use.ru_maxrss)' " QVSVM_PACK_PATH " " +
        std::string(mode) + " '" + input + "' '" + output + "' > '" + measured + "' 2> '" + err + "'";
    ASSERT_EQ(Shell(cmd), 0) << cmd;
    int code = -1;
    long long peak_kib = -1;
    ASSERT_EQ(sscanf(qvsvm_test::ReadFile(measured).c_str(), "%d %lld", &code, &peak_kib), 2);
    EXPECT_EQ(code, 1) << "refused, no abort";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // a sanitizer's own shadow and allocator pages are no part of the tool's reading
    EXPECT_LT(uint64_t(peak_kib) * 1024, 2 * kMaxPackageBytes);
#endif
    const std::string text = qvsvm_test::ReadFile(err);
    EXPECT_NE(text.find("qvsvm-pack: " + input + " has more than the 16777216 bytes of a package"),
              std::string::npos)
        << text;
    EXPECT_FALSE(qvsvm_test::FileExists(output)) << "nothing written";
  }
}

// No exception leaves a tool's main: the contact sheet's picture (227 MB, within its own
// bound) under a 150 MB address-space limit is an out-of-memory failure answered with 1 and a
// line, not an abort. Sanitizers reserve more address space than the limit allows.
TEST_F(FileBounds, AToolOutOfMemoryAnswersOne) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "an address-space limit cannot hold a sanitizer build";
#endif
  qvsvm_test::WritePng(dir + "/frame.png", 16, 12);
  std::string frames;
  for (int i = 0; i < 6; ++i) frames += " '" + dir + "/frame.png'";
  const std::string err = dir + "/err.txt";
  const int rc = Shell("ulimit -v 150000 && " QVSVM_CONTACT_SHEET_PATH " --width 4096 '" + dir +
                       "/sheet.png'" + frames + " > /dev/null 2> '" + err + "'");
  EXPECT_EQ(rc, 1) << qvsvm_test::ReadFile(err);
  EXPECT_NE(qvsvm_test::ReadFile(err).find("qvsvm-contact-sheet: std::bad_alloc"), std::string::npos)
      << qvsvm_test::ReadFile(err);
  EXPECT_FALSE(qvsvm_test::FileExists(dir + "/sheet.png"));
}

}  // namespace
