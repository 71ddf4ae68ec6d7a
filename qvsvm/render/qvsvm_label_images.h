#pragma once
// The pictures of the on-device labels: each label image shows what its element does, in a
// TrueType font, as large as it fits its atlas rectangle (backgrounds as plain panels, lines as
// plain bars, the dimmer behind pop-ups as translucent black). The sample's UI atlas and the one
// the core builds when it has no atlas file share them.
#include <cstdint>
#include <string>
#include <vector>

#include <stb_truetype.h>

#include "qvsvm_ui_labels.h"

namespace qvsvm_labels {

enum class Look {
  kButton,   // a framed button with its caption
  kPanel,    // a background panel, no caption
  kFrame,    // an outline around a row, its caption at the left
  kLine,     // a separator or a bar, one colour
  kDimmer,   // the translucent shade behind a pop-up
  kSpinner,  // one frame of the loading indicator
  kSwatch,   // a vehicle colour with its name
  kArrowUp,
  kArrowDown,
};

struct LabelPicture {
  Look look = Look::kButton;
  std::string caption;
  uint32_t colour = 0;  // kSwatch: the colour (R | G << 8 | B << 16)
};

// What image `index` of the label shows in the UI style and build (kUiLabelFirstBuild or
// kUiLabelSecondBuild: the setting window's tabs lead to other pages in each); a label this
// table does not know shows a short name of its place.
LabelPicture PictureOfLabel(int style, const std::string& label, int index, uint16_t build);

// An RGBA picture, rows top to bottom.
struct Canvas {
  int w = 0, h = 0;
  uint8_t* rgba = nullptr;
};

// A TrueType font read whole from the first readable file of a list; without one captions
// are left out and the pictures keep their shapes.
class CaptionFont {
 public:
  bool Load(const std::vector<std::string>& paths);
  bool Loaded() const { return !bytes_.empty(); }
  // The text in white (or the colour), as large as it fits the box on at most two lines, in
  // its middle (left-aligned with `left`).
  void Draw(Canvas& c, int l, int t, int r, int b, const std::string& text, uint32_t colour,
            bool left = false) const;

 private:
  float Width(const std::string& text, float scale) const;
  void DrawLine(Canvas& c, float x, float baseline, float scale, const std::string& text, uint32_t colour,
                int l, int t, int r, int b) const;
  std::vector<uint8_t> bytes_;
  stbtt_fontinfo info_{};
};

// The fonts tried for captions: the one beside the core or the sample, then Debian's.
std::vector<std::string> CaptionFontPaths(const std::string& beside);

// Paints one label image into its atlas rectangle; `alternate` takes the selected look.
void PaintLabel(Canvas& c, const CaptionFont& font, const AtlasRect& a, const LabelPicture& p,
                bool alternate);

// Every image of the label rows at its atlas rectangle of the layout table (bytes after the
// file header), once each, captioned for the build its row is flagged for (the second build
// when unflagged); atlas rectangle 0 stays empty.
void PaintUiLabels(Canvas& c, const CaptionFont& font, int style, const uint8_t* layout,
                   const std::vector<UiLabelRow>& rows);

}  // namespace qvsvm_labels
