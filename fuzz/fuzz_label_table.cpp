// Arbitrary bytes as the label file of each UI style. A table is taken only when its header
// fits the style, the bytes hold its rows exactly and every row names a label distinct among the
// rows of each build that reads it, whose images lie inside the layout's blocks; then writing the
// rows back gives the same bytes. A refused file stores nothing.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "qvsvm_ui_labels.h"

namespace {

void check(const uint8_t* data, size_t size, int32_t style) {
  std::vector<UiLabelRow> rows;
  std::string why;
  if (!ParseUiLabelTable(data, size, style, &rows, &why)) {
    if (why.empty() || !rows.empty()) abort();
    return;
  }
  std::set<std::string> names[2];  // of the first build's rows, of the second's
  for (const UiLabelRow& r : rows) {
    if (r.name.empty() || r.name.size() >= kLabelNameBytes) abort();
    if ((r.flags & kUiLabelFirstBuild) && (r.flags & kUiLabelSecondBuild)) abort();
    for (int b = 0; b < 2; ++b)
      if (UiLabelRowOfBuild(r, b == 0 ? kUiLabelFirstBuild : kUiLabelSecondBuild) &&
          !names[b].insert(r.name).second)
        abort();
    const int screens = r.flags & kUiLabelOwnScreens ? r.count : 1;
    if (r.count == 0 || r.screen + screens > kLayoutScreenRects || r.atlas + r.count > kLayoutAtlasRects)
      abort();
    if (r.alt_atlas != kNoAtlas && r.alt_atlas + r.count > kLayoutAtlasRects) abort();
  }
  const std::vector<uint8_t> back = EncodeUiLabelTable(style, rows);
  if (back.size() != size || !std::equal(back.begin(), back.end(), data)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int32_t style = 0; style <= 3; ++style) check(data, size, style);
  return 0;
}
