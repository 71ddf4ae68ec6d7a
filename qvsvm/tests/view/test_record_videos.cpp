// The recorded-video list, its popups, the video player and the recording indicator on the
// sample core in UI style 1. The settings window's list of eleven entries is driven through the
// host's touch events with whole frames; lists of other lengths and the player's texts at
// chosen times are drawn in a UI frame of the test's own (no GL) and read from the draw list.
// The list and the player are written as PNG (frames/).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "qvsvm_record_videos.h"
#include "qvx/ui/qvx_imgui.h"
#include "settings_pages_support.h"
#include "view/draw_list_text_support.h"

namespace {

using qvsvm_test::SettingsPagesBase;
using qvsvm_test::Shell;

constexpr float kRowPitch = 90;

bool Has(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

std::vector<RecordListEntry> Entries(int n) {
  std::vector<RecordListEntry> list;
  for (int i = 1; i <= n; ++i) list.push_back({i, "entry " + std::to_string(i)});
  return list;
}

struct RecordedVideosUi : SettingsPagesBase {
  void BeforeInit() override {
    ASSERT_EQ(Shell("cp '" QVX_ROBOTO_FONT "' '" + dir + "/" + qv::kImGuiFontFile + "'"), 0);
  }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start(1));
    g_core.store(&core);  // the list reads the process's core
  }
  void TearDown() override {
    g_core.store(nullptr);
    SettingsPagesBase::TearDown();
  }
  void ShowList() {
    UiState().settings_tab = 3;
    UiState().record_list_open = true;
  }
  // One UI frame of the test's own: `draw` inside the UI window, nothing rendered.
  void UiFrame(const std::function<void()>& draw) {
    ImGui::NewFrame();
    if (qv::BeginFullscreenWindow("kovi SVM UI")) draw();
    ImGui::End();
    ImGui::EndFrame();
  }
  std::vector<std::string> Texts() { return qvsvm_test::WindowTexts("kovi SVM UI"); }
  // The pen line of a text in the UI window (-1 when it is not drawn).
  float TextLine(const std::string& text) {
    ImGuiWindow* w = ImGui::FindWindowByName("kovi SVM UI");
    const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    const auto lines = qvsvm_test::ReadText(qvsvm_test::GlyphQuads(w->DrawList, font),
                                            font->FindGlyph(' ')->AdvanceX * 1.5f);
    for (const auto& line : lines)
      for (const auto& run : line)
        if (run.text == text) return run.box.Min.y;
    return -1;
  }
  // Whether the UI window drew the record popup's grey fill.
  bool GreyFillDrawn() {
    ImGuiWindow* w = ImGui::FindWindowByName("kovi SVM UI");
    for (const ImDrawVert& v : w->DrawList->VtxBuffer)
      if (v.col == IM_COL32(125, 125, 125, 125)) return true;
    return false;
  }
  // The display centre of list row r (0 to 4): the row's rectangle one pitch lower per row.
  ImVec2 RowCentre(int r) {
    const ImVec2 base = Centre("list_item_0");
    return ImVec2(base.x + 100, base.y + (float)(r + 1) * kRowPitch * UiState().ui_scale);
  }
};

// Pages by length: the page text only past five entries, the page clamped to the pages.
TEST_F(RecordedVideosUi, PagesPageTextAndRowsByListLength) {
  Frame();
  struct Case {
    int n, page;
    const char* page_text;  // null: none drawn
    int first, last;        // entry numbers on the page
    int page_after;
  };
  const std::vector<Case> cases = {
      {11, 1, "(1/3)", 1, 5, 1}, {11, 3, "(3/3)", 11, 11, 3}, {11, 7, "(3/3)", 11, 11, 3},
      {6, 2, "(2/2)", 6, 6, 2},  {5, 1, nullptr, 1, 5, 1},    {5, 4, nullptr, 1, 5, 1},
      {1, 1, nullptr, 1, 1, 1},  {0, 2, nullptr, 0, -1, 2},  // no pages: the page is kept
  };
  for (const Case& c : cases) {
    RecordVideos().current_page[0] = c.page;
    const auto entries = Entries(c.n);
    UiFrame([&] { DrawRecordVideoList(entries); });
    const std::vector<std::string> texts = Texts();
    const std::string where = std::to_string(c.n) + " entries, page " + std::to_string(c.page);
    EXPECT_EQ(RecordVideos().current_page[0], c.page_after) << where;
    const bool paged =
        std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return t[0] == '('; });
    EXPECT_EQ(paged, c.page_text != nullptr) << where << testing::PrintToString(texts);
    if (c.page_text) {
      EXPECT_TRUE(Has(texts, c.page_text)) << where << testing::PrintToString(texts);
    }
    EXPECT_EQ(Drawn("record video window up btn") || Drawn("record video window up btn", 0, true), c.n > 5)
        << where;
    EXPECT_EQ(Drawn("record video window down btn") || Drawn("record video window down btn", 0, true),
              c.n > 5)
        << where;
    for (int e = 1; e <= c.n; ++e)
      EXPECT_EQ(Has(texts, "entry " + std::to_string(e)),
                e >= std::min(c.first, c.last) && e <= std::max(c.first, c.last))
          << where << ", entry " << e;
  }
  // page 3 of eleven holds the eleventh entry (index 10) alone, in row 1 (one pitch below
  // the rows' rectangle); page 2's fifth entry lies in row 5
  const auto eleven = Entries(11);
  const float k = UiState().ui_scale, base = (float)Rects("list_item_0", 1).screen.y * k;
  RecordVideos().current_page[0] = 2;
  UiFrame([&] { DrawRecordVideoList(eleven); });
  const float row5 = TextLine("entry 10");
  RecordVideos().current_page[0] = 3;
  UiFrame([&] { DrawRecordVideoList(eleven); });
  const float row1 = TextLine("entry 11");
  ASSERT_GE(row1, 0);
  EXPECT_NEAR(row5 - row1, 4 * kRowPitch * k, 1.5f);
  EXPECT_GT(row1, base + kRowPitch * k);
  EXPECT_LT(row1, base + 2 * kRowPitch * k);
  // the paging buttons' looks: up enabled on page 3, down disabled
  EXPECT_TRUE(Drawn("record video window up btn"));
  EXPECT_TRUE(Drawn("record video window down btn", 0, true));
}

// Kinds 2 and 6 show the frame without buttons; a file popup of type 0 draws its background and
// message and answers 0; the popup flag disables the rows, the back button and the paging.
TEST_F(RecordedVideosUi, RecordPopupKindsAndTheFlagThatDisablesTheList) {
  ShowList();
  RecordVideos().current_page[0] = 2;
  RecordVideos().record_popup = true;
  for (int kind : {2, 6}) {
    RecordVideos().record_popup_kind = kind;
    Frame();
    EXPECT_TRUE(GreyFillDrawn()) << kind;
    for (const char* button : {"File Popup Ok", "File Popup Cancel", "File Popup Message Result"})
      EXPECT_FALSE(Drawn(button)) << kind << button;
  }
  EXPECT_TRUE(Drawn("record video window up btn", 0, true)) << "disabled under the popup";
  EXPECT_TRUE(Drawn("record video window down btn", 0, true));
  TapAt(RowCentre(0));
  Tap("record video window back btn");
  EXPECT_FALSE(RecordVideos().player_open);
  EXPECT_TRUE(UiState().menu_mode);
  EXPECT_EQ(UiState().settings_tab, 3);
  EXPECT_EQ(RecordVideos().current_page[0], 2);

  int32_t answer = -1;
  UiFrame([&] { answer = DrawFilePopup(0, GetRecordPopupMessage(3)); });
  EXPECT_EQ(answer, 0);
  EXPECT_TRUE(Drawn("Video Player PopUp"));
  EXPECT_TRUE(Drawn("Rec Popup Message", 3));
  EXPECT_FALSE(Drawn("File Popup save state icon"));
  // the message table: 8 and 10 share 0's and 6's records, others are all zero
  const auto same = [](const RecordPopupMessage& a, const RecordPopupMessage& b) {
    return a.rect.x == b.rect.x && a.rect.y == b.rect.y && a.atlas.x0 == b.atlas.x0 &&
           a.atlas.y0 == b.atlas.y0;
  };
  EXPECT_TRUE(same(GetRecordPopupMessage(8), GetRecordPopupMessage(0)));
  EXPECT_TRUE(same(GetRecordPopupMessage(10), GetRecordPopupMessage(6)));
  EXPECT_FALSE(same(GetRecordPopupMessage(1), GetRecordPopupMessage(0)));
  for (int kind : {-1, 11, 1000}) {
    const RecordPopupMessage m = GetRecordPopupMessage(kind);
    EXPECT_TRUE(m.rect.width == 0 && m.rect.height == 0 && m.atlas.x1 == 0) << kind;
  }

  // kind 1: OK ends the popup; kind 3: the result button acknowledges it
  RecordVideos().record_popup_kind = 1;
  Frame();
  EXPECT_TRUE(Drawn("File Popup save state icon"));
  Tap("File Popup Ok");
  EXPECT_FALSE(RecordVideos().record_popup);
  EXPECT_EQ(RecordVideos().record_popup_kind, 1);
  RecordVideos().record_popup = true;
  RecordVideos().record_popup_kind = 3;
  Tap("File Popup Message Result");
  EXPECT_FALSE(RecordVideos().record_popup);
  EXPECT_EQ(RecordVideos().record_popup_kind, 11);
  EXPECT_EQ(UiState().settings_tab, 3);
}

// A row plays: the menu closes and the player opens playing; its exit returns to the list; the
// times and the progress read as the timeline says; the back button leaves the list.
TEST_F(RecordedVideosUi, ARowPlaysAndTheExitReturnsToTheList) {
  ShowList();
  Frame("record_list");
  EXPECT_TRUE(Has(Texts(), "(1/3)")) << testing::PrintToString(Texts());
  TapAt(RowCentre(1));
  EXPECT_FALSE(UiState().menu_mode);
  EXPECT_TRUE(RecordVideos().player_open);
  EXPECT_TRUE(RecordVideos().player_playing);
  EXPECT_EQ(UiState().settings_tab, 1);
  EXPECT_EQ(RecordVideos().player_elapsed_ms, 0) << "from -30, advanced before it is first drawn";
  EXPECT_TRUE(Has(Texts(), "00:00"));
  EXPECT_TRUE(Has(Texts(), "00:05"));
  RecordVideos().player_elapsed_ms = 4960;
  Frame("video_player");
  EXPECT_EQ(RecordVideos().progress_rect.width, 499);
  EXPECT_FLOAT_EQ(RecordVideos().progress_atlas.x1 - RecordVideos().progress_atlas.x0, 499);
  EXPECT_TRUE(Has(Texts(), "00:04"));
  Frame();  // 5020 ms
  EXPECT_EQ(RecordVideos().progress_rect.width, 500);
  Frame();
  EXPECT_EQ(RecordVideos().player_elapsed_ms, 0) << "the timeline starts over";
  Tap("Video Player play icon");
  EXPECT_FALSE(RecordVideos().player_playing);
  Frame();
  EXPECT_TRUE(Drawn("Video Player play icon", 1)) << "the paused look";
  // a minute and 1.5 s, drawn by the test's frame (the UI pass keeps the timeline in 5 s)
  RecordVideos().player_elapsed_ms = 61500;
  UiFrame([] { DrawVideoPlayer(); });
  EXPECT_TRUE(Has(Texts(), "01:01")) << testing::PrintToString(Texts());
  EXPECT_EQ(RecordVideos().progress_rect.width, 500);

  Tap("Video Player exit button");
  EXPECT_FALSE(RecordVideos().player_open);
  EXPECT_TRUE(UiState().menu_mode);
  EXPECT_EQ(UiState().settings_tab, 3);
  EXPECT_EQ(RecordVideos().progress_rect.width, Rects("Video Player Progress Bar").screen.width);
  Frame();
  EXPECT_TRUE(Has(Texts(), "(1/3)")) << "the list again";

  RecordVideos().current_page[0] = 3;
  RecordVideos().selected[1] = 4;
  UiState().orbit_active = true;
  Tap("record video window back btn");
  EXPECT_EQ(UiState().settings_tab, 1);
  EXPECT_FALSE(UiState().record_list_open);
  EXPECT_EQ(RecordVideos().current_page[0], 1);
  EXPECT_EQ(RecordVideos().selected[1], -1);
  const int32_t front = view(1)->visible ? 13 : 1;
  EXPECT_EQ(UiState().current_view_mode, front);
  EXPECT_EQ(UiState().remembered_view_mode, front);
  EXPECT_EQ(UiState().previous_view_id, front);
  EXPECT_FALSE(UiState().orbit_active);
  for (const std::string& missing : UnresolvedUiLabels())
    for (const char* mine :
         {"list", "record video", "Video Player", "File Popup", "Rec Popup", "Record State"})
      EXPECT_NE(missing.rfind(mine, 0), 0u) << missing;
}

TEST_F(RecordedVideosUi, RecordingIndicatorByItsFlags) {
  UiState().menu_mode = false;
  Frame();
  EXPECT_FALSE(Drawn("Record State UI"));
  EXPECT_FALSE(Drawn("Record State Event UI"));
  RecordVideos().continuous_recording = true;
  RecordVideos().indicator_frame = 1;
  Frame();
  EXPECT_TRUE(Drawn("Record State UI", 1));
  RecordVideos().event_recording = true;  // events win
  Frame();
  EXPECT_FALSE(Drawn("Record State UI", 1));
  EXPECT_TRUE(Drawn("Record State Event UI", 1));
}

}  // namespace

// UI style 2 on its 1920 x 1080 display: the two invisible buttons choose the record video type,
// whose page the list keeps apart from the other type's.
struct RecordedVideosUiHd : RecordedVideosUi {
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start(2));
    g_core.store(&core);
  }
};

TEST_F(RecordedVideosUiHd, TypeButtonsChooseTheRecordingsListed) {
  ShowList();
  RecordVideos().current_page[1] = 2;
  Tap("record video type event btn");
  EXPECT_EQ(core.record_video_type, 1);
  EXPECT_TRUE(Has(Texts(), "(2/3)")) << testing::PrintToString(Texts());
  EXPECT_TRUE(Drawn("split btn line "));
  EXPECT_TRUE(Drawn("page text"));
  Tap("record video type always btn");
  EXPECT_EQ(core.record_video_type, 0);
  EXPECT_TRUE(Has(Texts(), "(1/3)"));
  EXPECT_EQ(RecordVideos().current_page[1], 2);
}
