// Host text commands from arbitrary bytes, through the exported qvsSendCommand: with a core
// object every text answers 0, and only the four command texts change what the core holds;
// without one every text answers 1.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/qvsvm_api.h"
#include "host/qvsvm_core.h"
#include "plat_svm_device.h"

namespace {

struct Snapshot {
  int dynamic;
  char gear;
  bool user_cal_open;
  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(TQVSVM* core) {
  return {core->switches.dynamic, core->input->gear, core->user_cal_open.load()};
}

bool is_command(const std::string& t) {
  return t == "exit" || t == "show_user_cal_ui" || t == "guideline_on" || t == "guideline_off";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data),
                         strnlen(reinterpret_cast<const char*>(data), size));
  static TQVSVM* core = [] {
    plat_set_appdata_dir("");
    return new TQVSVM();  // becomes the process's core object
  }();
  g_core.store(nullptr);
  if (qvsSendCommand(text.c_str()) != 1) abort();
  g_core.store(core);
  const Snapshot before = snapshot(core);
  g_core.store(core);
  if (qvsSendCommand(text.c_str()) != 0) abort();
  if (!is_command(text) && !(snapshot(core) == before)) abort();
  return 0;
}
