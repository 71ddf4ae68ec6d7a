// A test inside a private copy of a sample, as a core started on it expects it: the copy is the
// working directory and holds the device's app-data and root folders, the GL driver is pinned
// and the renderer starts from its reset state.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "core_test_support.h"
#include "gl_headless.h"
#include "host/qvsvm_core.h"
#include "qvs_host.h"
#include "plat_svm_device.h"
#include "render/qvsvm_frame_render.h"

namespace qvsvm_test {

// Copies sample into a fresh folder (its path in *dir) and enters it; cwd gets the directory to
// return to. Call through ASSERT_NO_FATAL_FAILURE.
template <size_t N>
void EnterSampleCopy(const std::string& sample, std::string* dir, char (&cwd)[N]) {
  *dir = FreshDir();
  ASSERT_EQ(Shell("cp -r '" + sample + "/.' '" + *dir + "/'"), 0);
  gl_pin_driver();
  ASSERT_NE(getcwd(cwd, N), nullptr);
  ASSERT_EQ(chdir(dir->c_str()), 0);
  plat_set_appdata_dir((*dir + "/app").c_str());
  plat_set_device_root((*dir + "/root").c_str());
  ResetFrameRender();
}

// Back out of a copy entered with EnterSampleCopy (cwd empty: none was entered): the renderer
// and the device folders reset, the working directory restored.
inline void LeaveSampleCopy(const char* cwd) {
  ResetFrameRender();
  plat_set_device_root(nullptr);
  plat_set_appdata_dir(nullptr);
  if (cwd[0]) {
    EXPECT_EQ(chdir(cwd), 0);
  }
}

// Starts core on the sample folder dir ("svm.cfg", base directory dir/), drawing offscreen.
inline bool InitCoreOffscreen(TQVSVM* core, const std::string& dir) {
  char* base = nullptr;
  char* config = nullptr;
  qv::rcm_strdup(&base, (dir + "/").c_str());
  qv::rcm_strdup(&config, (dir + "/svm.cfg").c_str());
  QVS_HOST host{nullptr, nullptr, 0, nullptr, QVS_HOST_OFFSCREEN};
  return core->Init(base, config, &host);
}

}  // namespace qvsvm_test
