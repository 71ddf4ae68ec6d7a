// The label images: what each shipped label shows (its element's purpose, not its table name),
// and the painting: captions inside their rectangle, nothing written outside it or the picture.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "render/qvsvm_label_images.h"

namespace {

using qvsvm_labels::Look;

// The rows of the UI style's shipped label table; a table that does not parse fails the test.
void ReadShippedRows(int style, std::vector<UiLabelRow>* rows) {
  const std::string bytes =
      qvsvm_test::ReadFile(std::string(QVSVM_UI_TABLE_DIR) + "/labels_f" + std::to_string(style) + ".tbl");
  std::string why;
  ASSERT_TRUE(
      ParseUiLabelTable(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), style, rows, &why))
      << style << ": " << why;
}

TEST(LabelImages, EachLabelShowsWhatItsElementDoes) {
  struct Case {
    int style;
    const char* label;
    int index;
    Look look;
    const char* caption;
    uint16_t build = kUiLabelSecondBuild;
  } cases[] = {
      {1, "setting window button 1", 0, Look::kButton, "Settings"},
      {2, "setting window button 4", 0, Look::kButton, "Software version"},
      {0, "setting window button 3", 0, Look::kButton, "Recordings"},
      // the first build's tabs lead to its own pages
      {0, "setting window button 2", 0, Look::kButton, "Vehicle colour", kUiLabelFirstBuild},
      {0, "setting window button 3", 1, Look::kButton, "Software", kUiLabelFirstBuild},
      {1, "setting window button 2", 0, Look::kButton, "Software", kUiLabelFirstBuild},
      {2, "setting window button 0", 0, Look::kButton, "Close", kUiLabelFirstBuild},
      // the recordings list writes its dates and page counter on grounds without words
      {2, "list_item_4", 0, Look::kButton, "Video"},
      {2, "list_item_4", 1, Look::kPanel, ""},
      {1, "list_item_0", 1, Look::kPanel, ""},
      {2, "page text", 0, Look::kPanel, ""},
      {0, "checkbox 2", 0, Look::kButton, "Guide lines on"},
      {1, "checkbox 9", 0, Look::kSwatch, "Grey"},
      {2, "checkbox 3", 0, Look::kButton, "On"},
      {1, "select mode menu 1", 3, Look::kButton, "Top view: right"},
      {2, "select mode menu 4", 17, Look::kButton, "Language: Korean"},
      {2, "arror ui 7", 0, Look::kFrame, "Vehicle colour"},
      {1, "title 4", 0, Look::kButton, "Language"},
      {1, "select system menu 2", 0, Look::kButton, "Format storage"},
      {2, "select system menu 0", 1, Look::kButton, "Drive recording: on"},
      {1, "update start button", 0, Look::kButton, "Update software"},
      {2, "update error image", 0, Look::kButton, "No update file on the USB stick"},
      {1, "FORMAT Ok", 1, Look::kButton, "OK"},
      {1, "default Button3", 0, Look::kButton, "Guide lines"},
      // the first build's UI style 0 bar: its 2D pairs name the member shown, 3D sets their own
      {0, "default Button2", 0, Look::kButton, "Front / rear"},
      {0, "default Button2", 2, Look::kButton, "Rear"},
      {0, "default Button3", 4, Look::kButton, "Clock view on"},
      {0, "default Button9", 3, Look::kButton, "Settings"},
      {1, "pop up back ground1", 0, Look::kDimmer, ""},
      {1, "setting window line 0", 0, Look::kPanel, ""},
      {0, "setting window line 2", 0, Look::kPanel, ""},
      {1, "setting window line 2", 0, Look::kLine, ""},
      {1, "Time setting button 7", 0, Look::kArrowDown, ""},
      {2, "Format Loading", 5, Look::kSpinner, ""},
      // a label the table does not know: a short name of its place
      {1, "parking sensor btn", 0, Look::kButton, "Parking sensor"},
  };
  for (const Case& c : cases) {
    const qvsvm_labels::LabelPicture p = qvsvm_labels::PictureOfLabel(c.style, c.label, c.index, c.build);
    EXPECT_EQ(p.look, c.look) << c.label << " #" << c.index;
    EXPECT_EQ(p.caption, c.caption) << c.label << " #" << c.index;
  }
}

// Every image of the shipped tables: a captioned one says something other than its label's
// table name, in words (no widget kinds, no underscores).
TEST(LabelImages, NoShippedLabelShowsItsTableName) {
  for (int style = 0; style <= 2; ++style) {
    std::vector<UiLabelRow> rows;
    ASSERT_NO_FATAL_FAILURE(ReadShippedRows(style, &rows));
    for (const UiLabelRow& row : rows)
      for (int i = 0; i < row.count; ++i) {
        const uint16_t build = row.flags & kUiLabelFirstBuild ? kUiLabelFirstBuild : kUiLabelSecondBuild;
        const qvsvm_labels::LabelPicture p = qvsvm_labels::PictureOfLabel(style, row.name, i, build);
        if (p.look != Look::kButton && p.look != Look::kSwatch) continue;
        EXPECT_FALSE(p.caption.empty()) << style << " " << row.name;
        EXPECT_NE(p.caption, row.name) << style;
        for (const char* word : {"btn", "button", "Button", " UI", "_"})
          EXPECT_EQ(p.caption.find(word), std::string::npos) << style << " " << row.name << ": " << p.caption;
      }
  }
}

// One atlas serves both builds (UI style 0's has one file name for both): each build reads
// setting window tabs of its own, whose images no row the other build reads uses.
TEST(LabelImages, EachBuildReadsTabsOfItsOwnInTheShippedTables) {
  for (int style = 0; style <= 2; ++style) {
    std::vector<UiLabelRow> rows;
    ASSERT_NO_FATAL_FAILURE(ReadShippedRows(style, &rows));
    std::map<uint16_t, std::set<int>> images;  // the atlas images each build reads
    std::map<uint16_t, std::vector<const UiLabelRow*>> tabs;
    for (uint16_t build : {kUiLabelFirstBuild, kUiLabelSecondBuild})
      for (const UiLabelRow& row : rows) {
        if (!UiLabelRowOfBuild(row, build)) continue;
        for (int i = 0; i < row.count; ++i) {
          images[build].insert(row.atlas + i);
          if (row.alt_atlas != kNoAtlas) images[build].insert(row.alt_atlas + i);
        }
        if (row.name.rfind("setting window button ", 0) == 0) tabs[build].push_back(&row);
      }
    EXPECT_EQ(tabs[kUiLabelFirstBuild].size(), style == 0 ? 4u : 3u) << style;
    EXPECT_EQ(tabs[kUiLabelSecondBuild].size(), 5u) << style;
    for (uint16_t build : {kUiLabelFirstBuild, kUiLabelSecondBuild}) {
      const uint16_t other = build == kUiLabelFirstBuild ? kUiLabelSecondBuild : kUiLabelFirstBuild;
      for (const UiLabelRow* tab : tabs[build]) {
        EXPECT_TRUE(tab->flags & build) << style << " " << tab->name << ": a row of its build";
        for (int i = 0; i < tab->count; ++i)
          EXPECT_EQ(images[other].count(tab->atlas + i) + images[other].count(tab->alt_atlas + i), 0u)
              << style << " " << tab->name << ": an image the other build reads";
      }
    }
  }
}

// A label appears at most once for each build: a row flagged for one build, a row for both.
TEST(LabelImages, ALabelAppearsOnceForEachBuild) {
  const uint16_t first = kUiLabelFirstBuild, second = kUiLabelSecondBuild;
  struct Case {
    std::vector<uint16_t> flags;  // of the rows named alike
    bool read;
  } cases[] = {
      {{first, second}, true}, {{second, first | kUiLabelOwnScreens}, true},
      {{0, first}, false},     {{second, second}, false},
      {{0, 0}, false},         {{first | second}, false},
  };
  for (const Case& c : cases) {
    std::vector<UiLabelRow> rows;
    for (uint16_t f : c.flags) rows.push_back({"tab", 40, 1, kNoAtlas, 1, f});
    const std::vector<uint8_t> bytes = EncodeUiLabelTable(1, rows);
    std::string why;
    EXPECT_EQ(ParseUiLabelTable(bytes.data(), bytes.size(), 1, &rows, &why), c.read)
        << c.flags.size() << " rows, flags " << c.flags[0] << ": " << why;
  }
}

TEST(LabelImages, PaintingStaysInsideTheRectangleAndThePicture) {
  qvsvm_labels::CaptionFont font;
  ASSERT_TRUE(font.Load(qvsvm_labels::CaptionFontPaths(""))) << "no caption font installed";
  constexpr int kW = 200, kH = 100;
  std::vector<uint8_t> rgba(kW * kH * 4 + 16, 0);
  qvsvm_labels::Canvas c{kW, kH, rgba.data()};
  // a button in the middle: its caption's white pixels lie inside, nothing outside it
  qvsvm_labels::PaintLabel(c, font, {40, 20, 160, 80}, {Look::kButton, "OK", 0}, false);
  int white = 0, outside = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint8_t* p = &rgba[(size_t)(y * kW + x) * 4];
      const bool in = x >= 40 && x < 160 && y >= 20 && y < 80;
      if (!in) outside += p[3] != 0;
      white += in && x > 50 && x < 150 && y > 30 && y < 70 && p[0] > 240 && p[1] > 240 && p[2] > 240;
    }
  EXPECT_GT(white, 40) << "the caption";
  EXPECT_EQ(outside, 0);
  // rectangles past the picture's edges, inverted or not numbers: clipped or left out
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const AtlasRect odd[] = {{-50, -50, 30, 30}, {180, 90, 5000, 4000}, {120, 50, 60, 10}, {nan, 0, 50, 50}};
  for (const AtlasRect& a : odd) qvsvm_labels::PaintLabel(c, font, a, {Look::kButton, "Cancel", 0}, true);
  for (size_t i = kW * kH * 4; i < rgba.size(); ++i) EXPECT_EQ(rgba[i], 0) << "a write past the picture";
  EXPECT_NE(rgba[(size_t)(5 * kW + 5) * 4 + 3], 0) << "the clipped corner is painted";
}

}  // namespace
