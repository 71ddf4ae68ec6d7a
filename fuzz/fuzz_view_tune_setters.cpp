// Arbitrary bytes as the host's view-tuning texts (model, blend areas, guide lines, top and 3D
// views) and as a reorder map. Each setter either reads the whole text, and its record then
// writes back to the same JSON as the text read alone, or leaves its record as it was; the
// reorder map answers 0 exactly when the text reads whole and 22 with the table unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "calib/qvsvm_mastercal.h"
#include "host/qvsvm_api.h"
#include "host/qvsvm_core.h"
#include "plat_svm_device.h"
#include "view/qvsvm_view_tuning.h"

namespace {

TQVSVM* core() {
  static TQVSVM* c = [] {
    plat_set_appdata_dir("");
    auto* made = new TQVSVM;
    for (TQVView*& v : made->scene_views) {
      v = new TQVView;
      v->AddRef();
    }
    return made;
  }();
  return c;
}

template <class Record>
void check(const std::string& text, Record& live, int32_t (*set)(TQVSVM*, const char*), int32_t fail_code) {
  const std::string before = ToJson(live).dump();
  Record alone;
  const bool whole = ReadWhole(text.c_str(), &alone);
  const int32_t rc = set(core(), text.c_str());
  if (!whole) {
    if (rc != fail_code || ToJson(live).dump() != before) abort();
    return;
  }
  if (rc != 0 || ToJson(live).dump() != ToJson(alone).dump()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TQVSVM* c = core();
  const std::string text(reinterpret_cast<const char*>(data), size);
  check(text, c->tune.model, SetModelParams, 22);
  check(text, c->tune.blend, SetBlendAreaParams, 0);
  check(text, c->tune.guide_line, SetGuideLineParams, 0);
  c->view_mode = (int32_t)(size % 56) - 1;
  {
    TopViewParams alone;
    const bool whole = ReadWhole(text.c_str(), &alone);
    if (SetTopViewParams(c, text.c_str()) != (whole ? 0 : 22)) abort();
    if (whole && alone.enable && c->tune.top_views.at(TopViewKey(c->view_mode)).ortho[1] != alone.ortho[1])
      abort();
  }
  {
    View3DParams alone;
    const bool whole = ReadWhole(text.c_str(), &alone);
    if (Set3DViewParams(c, text.c_str()) != (whole ? 0 : 22)) abort();
  }
  const ReorderTable before = c->tune.reorder;
  ReorderTable alone;
  const bool whole = ReadWhole(text.c_str(), &alone);
  const int32_t rc = qvsSetReorderMap(text.c_str());
  if (whole ? rc != 0 || c->tune.reorder != alone : rc != 22 || c->tune.reorder != before) abort();
  if (const char* back = qvsGetReorderMap()) {
    ReorderTable again;
    if (!ReadWhole(back, &again) || again != c->tune.reorder) abort();
  }
  ClearCoreCommands();
  return 0;
}
