// The library as the core loads it: the two modes of MEVRA_MODE, and the entry points found by
// name in the shared library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "mevra.h"

namespace {

// Sets MEVRA_MODE for one scope and restores what was there.
class ModeScope {
 public:
  explicit ModeScope(const char* value) {
    if (const char* old = std::getenv("MEVRA_MODE")) had_ = true, old_ = old;
    if (value)
      setenv("MEVRA_MODE", value, 1);
    else
      unsetenv("MEVRA_MODE");
  }
  ~ModeScope() {
    if (had_)
      setenv("MEVRA_MODE", old_.c_str(), 1);
    else
      unsetenv("MEVRA_MODE");
  }

 private:
  bool had_ = false;
  std::string old_;
};

// The shared library opened by path, as the core's loader would.
class SharedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(MEVRA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    open_ = reinterpret_cast<decltype(open_)>(dlsym(handle_, "qvx_cal_smart_open"));
    close_ = reinterpret_cast<decltype(close_)>(dlsym(handle_, "qvx_cal_smart_close"));
    ASSERT_NE(open_, nullptr);
    ASSERT_NE(close_, nullptr);
  }
  void TearDown() override {
    if (handle_) dlclose(handle_);
  }
  void* handle_ = nullptr;
  mevra_context* (*open_)() = nullptr;
  void (*close_)(mevra_context*) = nullptr;
};

TEST_F(SharedLibrary, ModeSettingDecidesWhetherOpenAnswersAHandle) {
  struct Case {
    const char* mode;
    bool available;
  };
  for (const Case& c : {Case{nullptr, true}, Case{"detect", true}, Case{"absent", false}}) {
    ModeScope scope(c.mode);
    mevra_context* h = open_();
    EXPECT_EQ(h != nullptr, c.available) << (c.mode ? c.mode : "(unset)");
    close_(h);
  }
}

TEST_F(SharedLibrary, InternalNamesStayInside) {
  // the framework's detectors are embedded privately: none of their names resolve
  for (const char* name :
       {"_ZN2qv16FindCornerSubPixEPKh10tag_size2_i1610tag_vec2_i16P11tag_vec2_f32iS1_S1_PKNS_13term_"
        "criteriaEPa",
        "_ZN5mevra10feed_truthEP13mevra_contextiRKSt6vectorI10mevra_vec2SaIS3_EES7_", "log_line"})
    EXPECT_EQ(dlsym(handle_, name), nullptr) << name;
}

}  // namespace
