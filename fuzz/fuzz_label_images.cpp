// Arbitrary bytes as a layout table's atlas rectangles under the label images: the first part
// fills the layout, the rest names label rows; every image is painted onto a small canvas,
// whatever its rectangle (negative, huge, not a number, inverted), without writing outside it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qvsvm_screen_tables.h"
#include "qvsvm_ui_labels.h"
#include "render/qvsvm_label_images.h"

namespace {

const qvsvm_labels::CaptionFont& Font() {
  static const qvsvm_labels::CaptionFont font = [] {
    qvsvm_labels::CaptionFont f;
    f.Load(qvsvm_labels::CaptionFontPaths(""));
    return f;
  }();
  return font;
}

constexpr int kSide = 96;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> layout(kScreenLayoutBytes, 0);
  const size_t taken = size < 1024 ? size : 1024;
  // the bytes land on the atlas rectangles (scaled into the canvas's range by their own values)
  memcpy(layout.data() + kLayoutScreenBytes, data, taken);
  std::vector<UiLabelRow> rows;
  std::string why;
  const int32_t style = size > 0 ? data[0] % 3 : 0;
  if (!ParseUiLabelTable(data + taken, size - taken, style, &rows, &why)) {
    // the labels every kind of picture comes from, over the first images
    const char* names[] = {
        "setting window button 1", "pop up back ground1",   "Format Loading",    "checkbox 7", "arror ui 5",
        "Time setting button 6",   "setting window line 2", "select mode menu 0"};
    uint16_t atlas = 1;
    for (const char* n : names) {
      UiLabelRow row;
      row.name = n, row.atlas = atlas, row.alt_atlas = (uint16_t)(atlas + 1), row.count = 1;
      rows.push_back(row);
      atlas = (uint16_t)(atlas + 2);
    }
  }
  std::vector<uint8_t> rgba((size_t)kSide * kSide * 4 + 64, 0xA5);
  qvsvm_labels::Canvas canvas{kSide, kSide, rgba.data()};
  qvsvm_labels::PaintUiLabels(canvas, Font(), style, layout.data(), rows);
  for (size_t i = (size_t)kSide * kSide * 4; i < rgba.size(); ++i)
    if (rgba[i] != 0xA5) abort();  // a write past the canvas
  return 0;
}
