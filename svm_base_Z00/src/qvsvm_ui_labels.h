#pragma once
// The labels of the on-device screens: each label text (numbered labels formatted with "%d")
// names a row of the UI style's label table, which points into the style's screen layout table:
// a screen rectangle of its first block and atlas rectangles of its second. A label has `count`
// images in its normal set and, optionally, as many in an alternate set (the selected, hover or
// "on" look); with `kUiLabelOwnScreens` image i also has screen rectangle screen + i.
//
// Layout table (14520 bytes): bytes 0 to 5015 hold screen rectangles {x, y, width, height}
// (int32, layout pixels), 313 of them; bytes 5016 to 13111 hold atlas rectangles {x0, y0, x1, y1}
// (float, atlas pixels), 506 of them; the rest is not read here. Atlas rectangle 0 is kept empty
// (the invisible buttons' image).
//
// Label file "ui/labels_f<style>.tbl" (little-endian): "QVLB", 16-bit version 1, 16-bit UI
// style, 32-bit row count, 32-bit row size (64), then the rows and nothing after them. A row:
// the label text in 48 bytes (1 to 47 bytes of text, zero-filled), then 16-bit screen index,
// atlas index, alternate atlas index (0xFFFF none), count (1 or more), flags, and six zero bytes.
// A row flagged for one build is read by that build only (the two builds give some shared labels
// images of their own, e.g. the setting window's tabs, which lead to other pages); a label may
// appear once for each build. A file whose header, sizes, indices or flags are wrong, or that
// names a label twice for one build, is refused whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qvsvm_screen_tables.h"

class TQVSVM;

constexpr size_t kLayoutScreenBytes = 5016, kLayoutAtlasBytes = 8096;
constexpr int kLayoutScreenRects = (int)(kLayoutScreenBytes / sizeof(ScreenRect));  // 313
constexpr int kLayoutAtlasRects = (int)(kLayoutAtlasBytes / 16);                    // 506
constexpr size_t kLabelNameBytes = 48, kLabelRowBytes = 64;
constexpr uint32_t kMaxLabelRows = 4096;
constexpr uint16_t kNoAtlas = 0xFFFF;
constexpr uint16_t kUiLabelOwnScreens = 1;  // each image has a screen rectangle of its own
// The build a row belongs to (neither: both builds read it).
constexpr uint16_t kUiLabelFirstBuild = 0x100, kUiLabelSecondBuild = 0x200;

struct AtlasRect {
  float x0, y0, x1, y1;  // atlas pixels
};

struct UiLabelRow {
  std::string name;
  uint16_t screen = 0;            // first screen rectangle
  uint16_t atlas = 0;             // first atlas rectangle of the normal set
  uint16_t alt_atlas = kNoAtlas;  // first of the alternate set, or none
  uint16_t count = 1;             // images per set
  uint16_t flags = 0;             // kUiLabelOwnScreens, a build's flag
};

// Whether a build (kUiLabelFirstBuild or kUiLabelSecondBuild) reads the row.
inline bool UiLabelRowOfBuild(const UiLabelRow& row, uint16_t build) {
  return (row.flags & (kUiLabelFirstBuild | kUiLabelSecondBuild)) == 0 || (row.flags & build) != 0;
}

// The rows of one label file's bytes; false with the reason in *why (nothing stored) when the
// bytes do not form a label table of the style.
bool ParseUiLabelTable(const uint8_t* data, size_t size, int32_t style, std::vector<UiLabelRow>* out,
                       std::string* why);
std::vector<uint8_t> EncodeUiLabelTable(int32_t style, const std::vector<UiLabelRow>& rows);
// "ui/labels_f<style>.tbl" below the core's base directory.
std::string UiLabelFileName(int32_t style);

// Every style's label file through the core's base directory, the rows the build reads; a
// refused file logs '!' and leaves that style without labels.
void LoadUiLabels(TQVSVM* core, uint16_t build = kUiLabelSecondBuild);
// Drops every loaded label and forgets which were reported.
void ClearUiLabels();
// The loaded rows of a style's label table, by name; empty for a style without one.
std::vector<UiLabelRow> UiLabelRows(int32_t style);

// The rectangles of image `index` of a label in the given layout table, from the normal or the
// alternate set.
struct UiLabelRects {
  ScreenRect screen;
  AtlasRect atlas;
};
// Found only: false for a label the current style's table lacks or whose image lies outside it.
bool FindUiLabel(const uint8_t* layout, const char* label, int32_t index, bool alternate, UiLabelRects* out);
// As FindUiLabel, and a label not found is logged ('!') the first time it is asked for.
bool ResolveUiLabel(const uint8_t* layout, const char* label, int32_t index, bool alternate,
                    UiLabelRects* out);
// The labels (with their image) reported so far.
std::vector<std::string> UnresolvedUiLabels();

// A screen or atlas rectangle of a layout table by index (zero outside it).
ScreenRect LayoutScreenRect(const uint8_t* layout, int32_t index);
AtlasRect LayoutAtlasRect(const uint8_t* layout, int32_t index);
