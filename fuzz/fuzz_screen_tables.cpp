// Arbitrary bytes as each screen-table file (items, navigation, layout) of each UI style. A
// table is taken only when its header's counts fit the style and the bytes hold its rows
// exactly; then writing the rows back gives the same bytes. A refused file stores nothing.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "qvsvm_screen_tables.h"

namespace {

void check(const uint8_t* data, size_t size, ScreenTableKind kind, int32_t style) {
  ScreenTableRows rows;
  std::string why;
  if (!ParseScreenTable(data, size, kind, style, &rows, &why)) {
    if (why.empty() || !rows.rects.empty() || !rows.nav.empty() || !rows.layout.empty()) abort();
    return;
  }
  const int32_t stride = ScreenItemStride(style);
  std::vector<uint8_t> back;
  switch (kind) {
    case ScreenTableKind::kItems:
      if (stride == 0 || rows.rects.size() < kScreenSharedRects ||
          (rows.rects.size() - kScreenSharedRects) % stride != 0 ||
          (rows.rects.size() - kScreenSharedRects) / stride > (size_t)kMaxScreens)
        abort();
      back =
          EncodeScreenTable(kind, style, rows.rects.data(), (uint32_t)rows.rects.size(), sizeof(ScreenRect));
      break;
    case ScreenTableKind::kNavigation:
      if (stride == 0 || rows.nav.size() % stride != 0 || rows.nav.size() / stride > (size_t)kMaxScreens)
        abort();
      back = EncodeScreenTable(kind, style, rows.nav.data(), (uint32_t)rows.nav.size(), sizeof(NavRow));
      break;
    case ScreenTableKind::kLayout:
      if (rows.layout.size() != kScreenLayoutBytes) abort();
      back = EncodeScreenTable(kind, style, rows.layout.data(), 1, (uint32_t)kScreenLayoutBytes);
      break;
  }
  if (back.size() != size || !std::equal(back.begin(), back.end(), data)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (ScreenTableKind kind :
       {ScreenTableKind::kItems, ScreenTableKind::kNavigation, ScreenTableKind::kLayout})
    for (int32_t style = 0; style <= 3; ++style) check(data, size, kind, style);
  return 0;
}
