#pragma once
// Test helpers of the calibration core: fresh folders, files, and running the test host as a
// separate process.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/qvsvm_core.h"
#include "stream.h"
#include "svec.h"
#include "test_dir.h"

namespace qvsvm_test {

// A new empty folder in the running test's own folder.
inline std::string FreshDir(const std::string& tag = "") {
  std::string dir = qvx_test::test_path("files" + tag);
  std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return dir;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

inline bool FileExists(const std::string& path) { return std::ifstream(path).good(); }

// The names in a folder, without "." and "..", in no particular order; none for a missing one.
inline std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

#ifdef QVX_PNG_WRITER
// Writes an RGBA PNG through the standard-library writer (pixel (x, y) is (x, y, 128, 255), each
// taken modulo 256): OUT W H followed by its chunk options.
inline void WritePng(const std::string& path, int w, int h, const std::string& chunks = "") {
  const std::string cmd = std::string("python3 '") + QVX_PNG_WRITER + "' '" + path + "' " +
                          std::to_string(w) + " " + std::to_string(h) + " " + chunks;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}
#endif

// The environment every test-host process gets. The host's core unloads Mesa's driver when it
// terminates its display; leak reports from the unloaded driver can be neither symbolised nor
// suppressed, so the host runs without the leak check (the core's code is leak-checked in the
// test process itself).
constexpr const char* kHostSanitizerEnv =
    "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1:detect_odr_violation=1";

// The hang guard of a host process a test starts, as a command prefix: the runs end by their
// own frame count or command, and a loaded machine (sanitizers, tests side by side) can take
// minutes over what takes seconds alone. A guard, not a timing.
#define QVSVM_HOST_HANG_GUARD "timeout 600 "

// Runs a shell command line; answers its exit status.
inline int Shell(const std::string& command) {
  int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Starts the core object on a memory stream holding the configuration text. The memory stream
// writes a framework byte array (svec), so svec_free releases it.
inline bool InitFromText(TQVSVM* core, const std::string& config, QVS_HOST* host) {
  void* bytes = nullptr;
  QVX_STREAM* s = new_memory_stream(&bytes);
  s->ops->write(s->ctx, config.data(), config.size());
  s->ops->seek(s->ctx, 0, 0);
  const bool ok = core->Init(s, host);
  delete_stream(s);
  svec_free(&bytes);
  return ok;
}

}  // namespace qvsvm_test
