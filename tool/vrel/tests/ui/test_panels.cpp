// The tool window's controls, the menus and the theme, clicked and typed as a user does, with
// the results read from the car document and the panel's state.
#include <cmath>
#include <cstring>

#include <imgui_internal.h>

#include "log_capture.h"
#include "test_dir.h"
#include "ui_driver.h"

namespace vrel_ui_test {
namespace {

// Works the tool window, the View menu and the theme with simulated clicks and typing, then checks
// the car data's JSON, the panel's state, ImGui's style or the pixels of the frame. Tests that
// need a texture call Open first with a mesh written for the case, and those about one grid select
// it in the list before they use its controls, since these act on the selected grid. The meshes
// are small enough for the expected lines to be worked out by hand. A few checks call the tool's
// functions directly instead of going through a control.
class ToolPanels : public UiDriver {
 protected:
  // Writes to the same map.png each time, so a second call within a test replaces the document of
  // the first. The frames after loading let the windows show the new grids before a test looks for
  // their controls.
  void Open(int w, int h, const char* mesh) {
    OpenMap(qvx_test::test_path("map.png"), w, h, mesh);
    Frame();
    Frame();
  }
  // Looked up afresh on each call, because an edit or applied JSON can replace the tree an older
  // pointer led into. The 5 is the length of the key.
  var_t* Grids() { return var_find_rawkey(GetCarData(), "grids", 5); }
  int64_t GridCount() { return var_get_count(Grids()); }
  // Aims at the middle of a row, computed from the text height: index 1 lies 1.5 rows below the
  // list's top padding. This holds only while the list is not scrolled.
  void SelectInList(int index) {
    const ItemRect list = At("##Grids");
    const ImGuiStyle& style = ImGui::GetStyle();
    const float row = ImGui::GetTextLineHeightWithSpacing();
    ClickAt(ImVec2(list.min.x + 20, list.min.y + style.FramePadding.y + row * (float(index) + 0.5f)));
  }
};

// The x ranges do not overlap, so a grid's lines still identify it after a rename or a deletion.
const char* kThreeGrids =
    "{\"grids\": {\"a\": {\"x\": [0, 10], \"y\": [0, 10]}, \"b\": {\"x\": [20, 30], \"y\": [0, 10]},"
    " \"c\": {\"x\": [40, 50], \"y\": [0, 10]}}}";

TEST_F(ToolPanels, ThreeAddsNameAndPlaceTheGridsAndMoveTheStart) {
  Open(1000, 500, "{}");
  for (int i = 0; i < 3; ++i) Click("Add##Grid");
  ASSERT_EQ(GridCount(), 3);
  EXPECT_STREQ(grid_name_at(Grids(), 0), "NewGrid");
  EXPECT_STREQ(grid_name_at(Grids(), 1), "NewGrid1");
  EXPECT_STREQ(grid_name_at(Grids(), 2), "NewGrid2");
  // A new grid here is 200 by 100, a fifth of the texture each way, in three segments: 200 / 3 =
  // 66.7 and 133.3 round to 67 and 133.
  EXPECT_EQ(GridMember("NewGrid", "x"), "[0,67,133,200]");
  EXPECT_EQ(GridMember("NewGrid", "y"), "[0,33,67,100]");
  // The start has moved by 80 and 40, and the lines are rounded after the start is added: 80 +
  // 66.7 = 146.7 gives 147.
  EXPECT_EQ(GridMember("NewGrid1", "x"), "[80,147,213,280]");
  EXPECT_EQ(GridMember("NewGrid1", "y"), "[40,73,107,140]");
  EXPECT_EQ(GridMember("NewGrid2", "x"), "[160,227,293,360]");
  EXPECT_EQ(GridMember("NewGrid2", "y"), "[80,113,147,180]");
  EXPECT_EQ(panel().grid.selected_grid, 2) << "the new grid is selected";
  EXPECT_STREQ(panel().name, "NewGrid2");
  EXPECT_EQ(panel().segments[0], 3);
  EXPECT_EQ(panel().segments[1], 3);
}

// A texture too small for 80 % of it to span a pixel: new grids keep starting at 0 (no
// remainder by zero).
TEST_F(ToolPanels, OnATinyTextureNewGridsStartAtZero) {
  Open(1, 1, "{}");
  Click("Add##Grid");
  Click("Add##Grid");
  // A fifth of one pixel is 0.2, so all four lines round to 0.
  EXPECT_EQ(GridMember("NewGrid1", "x"), "[0,0,0,0]");
  EXPECT_EQ(panel().start_x, 0);
  EXPECT_EQ(panel().start_y, 0);
}

TEST_F(ToolPanels, DeletingMovesTheSelectionBackAndStaysWithinTheGrids) {
  // The selection steps back by one but not below 0 while grids remain: 2 becomes 1 and 0 stays 0.
  // Without grids it is -1, which means none.
  const struct {
    const char* name;
    const char* mesh;
    int select;
    int selected_after;
    int64_t count_after;
  } cases[] = {
      {"the only grid", "{\"grids\": {\"a\": {\"x\": [0, 10], \"y\": [0, 10]}}}", 0, -1, 0},
      {"grid 0 of three", kThreeGrids, 0, 0, 2},
      {"grid 2 of three", kThreeGrids, 2, 1, 2},
  };
  for (const auto& c : cases) {
    Open(100, 100, c.mesh);
    SelectInList(c.select);
    ASSERT_EQ(panel().grid.selected_grid, c.select) << c.name;
    Click("Delete##Selected Grid");
    Frame();
    EXPECT_EQ(panel().grid.selected_grid, c.selected_after) << c.name;
    EXPECT_EQ(GridCount(), c.count_after) << c.name;
    // The button belongs to the selected grid's controls, so it goes away with the last grid.
    EXPECT_EQ(Has("Delete##Selected Grid"), c.count_after > 0) << c.name;
  }
  // grid 0 of three went: "b" and "c" stay, "b" selected and loaded
  EXPECT_STREQ(grid_name_at(Grids(), 0), "a");
}

TEST_F(ToolPanels, RenamingRefusesANameAnotherGridHas) {
  Open(100, 100, kThreeGrids);
  SelectInList(1);
  ASSERT_STREQ(panel().name, "b");
  Click("Name##OfGrid");
  // Selecting all makes the typed "a" replace "b"; the name is then compared as it stands after
  // that keystroke.
  Key('A', true);
  Type("a");
  EXPECT_STREQ(grid_name_at(Grids(), 1), "b") << "\"a\" is taken";
  EXPECT_STREQ(panel().name, "a") << "the field keeps the typed text";
  // The letter is added to the refused text still in the field, giving "ax", which no other grid
  // has, so the rename goes through.
  Type("x");
  EXPECT_STREQ(grid_name_at(Grids(), 1), "ax");
  EXPECT_EQ(GridMember("ax", "x"), "[20,30]") << "the grid kept its lines under its new name";
}

TEST_F(ToolPanels, SegmentsFromThreeToSixResampleTheLinesAndResizeTheTags) {
  Open(1000, 500,
       "{\"grids\": {\"g\": {\"x\": [100, 110, 160, 400], \"y\": [0, 50, 100, 200],"
       " \"x_tag\": [\"a\", \"b\", \"c\", \"d\"]}}}");
  SelectInList(0);
  ASSERT_EQ(panel().segments[0], 3);
  // One item covers both number fields, so the click is placed 10 pixels from its left edge to
  // reach the first.
  const ItemRect drag = At("Segments##OfGrid");
  // the first of the two fields: the vertical lines
  TypeIntoDrag(ImVec2(drag.min.x + 10, drag.centre().y), "6");
  // Twice the segments puts a new line halfway between each old pair: 100 and 110 give 105, 110
  // and 160 give 135, 160 and 400 give 280. The uneven spacing of the old lines is thus kept
  // rather than evened out.
  EXPECT_EQ(panel().segments[0], 6);
  // the old spacing (0, 1/30, 1/5, 1) over 300 pixels, at 7 lines
  EXPECT_EQ(GridMember("g", "x"), "[100,105,110,135,160,280,400]");
  // Tags stay at their index and the added lines get null at the end; they do not follow the old
  // positions.
  EXPECT_EQ(GridMember("g", "x_tag"), "[\"a\",\"b\",\"c\",\"d\",null,null,null]");
  EXPECT_EQ(GridMember("g", "y"), "[0,50,100,200]") << "the horizontal count stayed";
}

TEST_F(ToolPanels, SegmentsTypedOutOfRangeAreClamped) {
  Open(1000, 500, "{\"grids\": {\"g\": {\"x\": [0, 100], \"y\": [0, 100]}}}");
  SelectInList(0);
  const ItemRect drag = At("Segments##OfGrid");
  TypeIntoDrag(ImVec2(drag.min.x + 10, drag.centre().y), "1000");
  EXPECT_EQ(panel().segments[0], 100);
  // 100 segments need 101 lines, one more than the segments.
  EXPECT_EQ(var_get_count(var_find_rawkey(var_find_rawkey(Grids(), "g", 1), "x", 1)), 101);
  TypeIntoDrag(ImVec2(drag.min.x + 10, drag.centre().y), "-5");
  EXPECT_EQ(panel().segments[0], 1);
  // The outer lines survive both changes, so one segment leaves just the two ends.
  EXPECT_EQ(GridMember("g", "x"), "[0,100]");
}

TEST_F(ToolPanels, DimensionsAxisAndFlipsWriteTheGrid) {
  // The mesh has no "axis" and gives three vertical lines only two tags, so the test also covers
  // members that are missing or too short.
  Open(1000, 500,
       "{\"grids\": {\"g\": {\"x\": [10, 20, 50], \"y\": [5, 6], \"x_tag\": [\"p\", \"q\"],"
       " \"y_tag\": [\"u\", \"v\"], \"dims\": [3, 4]}}}");
  SelectInList(0);
  EXPECT_EQ(panel().dims[0], 3);
  EXPECT_EQ(panel().dims[1], 4);
  EXPECT_FALSE(panel().axis);
  EXPECT_EQ(GridMember("g", "axis"), "null") << "a missing flag is created as null";
  const ItemRect dims = At("Physical Dimensions");
  TypeIntoDrag(ImVec2(dims.min.x + 10, dims.centre().y), "1200");
  EXPECT_EQ(GridMember("g", "dims"), "[1200,4]");
  Click("Rotate Physical Axis##Grid");
  EXPECT_EQ(GridMember("g", "axis"), "true");
  Click("Flip grid x coords");
  // A flip reverses the order of the lines and leaves their positions as they are.
  EXPECT_EQ(GridMember("g", "x"), "[50,20,10]");
  EXPECT_EQ(GridMember("g", "x_tag"), "[null,\"q\",\"p\"]") << "resized to the lines, then reversed";
  Click("Flip grid y coords");
  EXPECT_EQ(GridMember("g", "y"), "[6,5]");
  EXPECT_EQ(GridMember("g", "y_tag"), "[\"v\",\"u\"]");
}

TEST_F(ToolPanels, TagModeChoosesALineAndTagsIt) {
  Open(1000, 500, "{\"grids\": {\"g\": {\"x\": [10, 20, 30], \"y\": [5, 6, 7, 8]}}}");
  SelectInList(0);
  // Tag mode is set directly here instead of by holding the mouse button; the frame that follows
  // draws its controls.
  panel().grid.tag_mode = true;
  panel().grid.selected_y_line = 3;
  Frame();
  ASSERT_TRUE(Has("Tag##OfLine"));
  Click("Tag##OfLine");
  Type("LONGTAG99");
  EXPECT_EQ(GridMember("g", "y_tag"), "[null,null,null,\"LONGTAG\"]") << "seven characters at most";
  // to the vertical lines: the index is capped by their count
  Click("Line direction");
  EXPECT_EQ(panel().grid.selected_x_line, 2);
  EXPECT_EQ(panel().grid.selected_y_line, -1);
  Click("Tag##OfLine");
  // Replaces whatever text the field still shows from the other direction.
  Key('A', true);
  Type("R");
  EXPECT_EQ(GridMember("g", "x_tag"), "[null,null,\"R\"]");
  Click("Line direction");
  // Index 2 also exists among the four horizontal lines, so it is carried over; the earlier 3 is
  // not restored.
  EXPECT_EQ(panel().grid.selected_y_line, 2);
  EXPECT_EQ(panel().grid.selected_x_line, -1);
}

// With no line selected the field would address line -1, the last from the end: nothing is
// written.
TEST_F(ToolPanels, ATagTypedWithoutASelectedLineChangesNothing) {
  Open(1000, 500, "{\"grids\": {\"g\": {\"x\": [10, 20], \"y\": [5, 6], \"y_tag\": [\"a\", \"b\"]}}}");
  SelectInList(0);
  panel().grid.tag_mode = true;
  Frame();
  // Taken after the grid has been selected and drawn, since that may itself add missing members to
  // the document.
  const std::string before = JsonOf(GetCarData());
  Click("Tag##OfLine");
  Type("zz");
  EXPECT_EQ(JsonOf(GetCarData()), before);
}

TEST_F(ToolPanels, ShowJsonIsCompactAtZeroAndCutAt4095Bytes) {
  Open(100, 100, kThreeGrids);
  Click("Show JSON");
  EXPECT_EQ(std::string(panel().json), JsonOf(GetCarData()));
  EXPECT_EQ(strchr(panel().json, '\n'), nullptr);
  const ItemRect indent = At("##JsonIndentation");
  TypeIntoDrag(indent.centre(), "2");
  Click("Show JSON");
  EXPECT_NE(strchr(panel().json, '\n'), nullptr);

  std::string big = "{\"grids\": {}, \"notes\": \"";
  // The text is longer than 4095 bytes, and the cut falls inside the run of n, so the shown JSON
  // ends in an open string.
  big += std::string(5000, 'n') + "\"}";
  Open(100, 100, big.c_str());
  // The indentation of 2 set above outlives the new document, so it is put back to 0 for the
  // comparison with compact JSON.
  TypeIntoDrag(At("##JsonIndentation").centre(), "0");
  ASSERT_EQ(panel().json_indent, 0);
  Click("Show JSON");
  EXPECT_EQ(strlen(panel().json), 4095u);
  EXPECT_EQ(std::string(panel().json), JsonOf(GetCarData()).substr(0, 4095));
  // the cut text applied would close the string and the object after the cut: refused
  const std::string before = JsonOf(GetCarData());
  Click("Apply Changes");
  Frame();
  EXPECT_EQ(JsonOf(GetCarData()), before);
}

TEST_F(ToolPanels, AppliedJsonReplacesTheDocumentOnlyWhenItIsAnObject) {
  Open(100, 100, kThreeGrids);
  const std::string before = JsonOf(GetCarData());
  // Objects cut short, an unclosed string or comment, mismatched brackets, and complete values
  // that are not objects: each must leave the document as it was.
  const char* refused[] = {"{\"grids\": {",  "{\"grids\": {\"a\": {\"x\": [1",
                           "{\"a\": \"open", "{} /* open",
                           "{\"a\": ]}",     "{\"a\": }}",
                           "[1, 2]",         "5",
                           "\"text\"",       ""};
  for (const char* text : refused) {
    // A new capture for each text, so a message logged for an earlier one cannot satisfy the
    // check.
    qvx_test::LogCapture log;
    Click("##JsonInput");
    Key('A', true);
    Key(plat_vk::kDelete);
    Type(text);
    Click("Apply Changes");
    Frame();
    EXPECT_EQ(JsonOf(GetCarData()), before) << text;
    // The request to apply is used up even when the text is refused, so it is not tried again in
    // each frame.
    EXPECT_FALSE(panel().apply);
    EXPECT_TRUE(log.contains_text('!', "is not applied")) << text;
  }
  Click("##JsonInput");
  Key('A', true);
  Type("{\"grids\": {\"z\": {\"x\": [1, 2], \"y\": [3, 4]}}}");
  Click("Apply Changes");
  Frame();
  // The new object takes the place of the whole document; the grids a, b and c are gone, not
  // merged.
  EXPECT_EQ(JsonOf(GetCarData()), "{\"grids\":{\"z\":{\"x\":[1,2],\"y\":[3,4]}}}");
}

TEST_F(ToolPanels, ThemeMenuMarksTheChosenTheme) {
  Open(100, 100, "{}");
  // ImGui opens a submenu when the pointer rests on its entry, so Theme is hovered and not
  // clicked.
  const auto open_theme_menu = [&] {
    OpenMenu("View", "Theme");
    MoveTo(At("Theme").centre());
    MoveTo(At("Theme").centre());
  };
  open_theme_menu();
  Click("Dark");
  EXPECT_EQ(panel().theme, 3);
  // Choosing a theme closed the menu, so it is opened again to see the mark.
  open_theme_menu();
  ASSERT_TRUE(Has("Dark") && Has("Spectrum"));
  // the check mark in the text's colour right of the labels (1.86 draws it so)
  const ImU32 mark = ImGui::GetColorU32(ImGuiCol_Text);
  // Counting starts right of the width of "Spectrum" plus two spacings, so the letters of a label,
  // which have the same colour as the mark, are left out.
  const float right_of_labels = ImGui::CalcTextSize("Spectrum").x + 2 * ImGui::GetStyle().ItemSpacing.x;
  // Counts the pixels close to the text colour in the entry's row. The tolerance of 40 takes in
  // smoothed edges, and the alpha is forced to opaque to match the frame read back.
  const auto marks = [&](const std::string& label) {
    const ItemRect r = At(label);
    int n = 0;
    for (int y = int(r.min.y); y < int(r.max.y); ++y)
      for (int x = int(r.min.x + right_of_labels); x < int(r.max.x); ++x)
        n += rgba_distance(Pixel(x, y), mark | 0xff000000u) < 40;
    return n;
  };
  gl_dump_png(qvx_test::test_path("theme-menu.png"), kW, kH);
  EXPECT_GT(marks("Dark"), 10);
  EXPECT_EQ(marks("Spectrum"), 0);
}

TEST_F(ToolPanels, EachScaleStepCompoundsOnTheStyle) {
  Open(100, 100, "{}");
  // ImGui floors each scaled size; the scrollbar starts at 14, 16 after the first call's 1.2
  EXPECT_FLOAT_EQ(ImGui::GetStyle().ScrollbarSize, 16.0f);
  // The scale grows by a tenth each time, and the whole new scale is applied to sizes already
  // scaled: 16 * 1.32 = 21.1 gives 21, 21 * 1.452 = 30.5 gives 30, 30 * 1.5972 = 47.9 gives 47.
  const struct {
    float scale;
    float scrollbar;
  } steps[] = {{1.32f, 21.0f}, {1.452f, 30.0f}, {1.5972f, 47.0f}};
  for (const auto& s : steps) {
    OpenMenu("View", "Increase UI Scale");
    Click("Increase UI Scale");
    EXPECT_NEAR(panel().scale, s.scale, 1e-4) << s.scale;
    EXPECT_FLOAT_EQ(ImGui::GetStyle().ScrollbarSize, s.scrollbar) << s.scale;
  }
  OpenMenu("View", "Decrease UI Scale");
  Click("Decrease UI Scale");
  // A decrease multiplies by 0.9, so it does not undo an increase: 1.5972 becomes about 1.4375,
  // not 1.452.
  EXPECT_NEAR(panel().scale, 1.5972f * 0.9f, 1e-4);
}

TEST_F(ToolPanels, ACollapsedEditorEmptiesTheToolWindow) {
  Open(100, 100, kThreeGrids);
  ASSERT_TRUE(Has("Add##Grid"));
  const ImGuiWindow* editor = ImGui::FindWindowByName("Texture Mapping Editor");
  ASSERT_NE(editor, nullptr);
  // Half a frame height below the window's top is the middle of its title bar, where ImGui takes a
  // double click as collapse.
  DoubleClickAt(ImVec2(editor->Pos.x + editor->Size.x / 2, editor->Pos.y + ImGui::GetFrameHeight() / 2));
  Frame();
  EXPECT_TRUE(editor->Collapsed);
  EXPECT_FALSE(Has("Add##Grid"));
  EXPECT_FALSE(Has("##JsonInput"));
  // The tool window itself remains; only its controls depend on the editor being open.
  EXPECT_NE(ImGui::FindWindowByName("Texture Mapping Tool"), nullptr);
}

TEST_F(ToolPanels, WithoutATextureBothWindowsStayEmpty) {
  // No map is opened here, so the panel has no image; the menus must still be there, as a file is
  // opened through them.
  Frame();
  Frame();
  EXPECT_FALSE(Has("Add##Grid"));
  EXPECT_EQ(panel().image, nullptr);
  EXPECT_TRUE(Has("File"));
}

TEST_F(ToolPanels, TheWindowsStartSideBySideUnderTheMenuBar) {
  Open(100, 100, "{}");
  const ImGuiWindow* editor = ImGui::FindWindowByName("Texture Mapping Editor");
  const ImGuiWindow* tool = ImGui::FindWindowByName("Texture Mapping Tool");
  ASSERT_TRUE(editor && tool);
  // The main menu bar is one frame height tall, so both windows start at that height and the
  // editor fills the rest.
  const float bar = ImGui::GetFrameHeight();
  EXPECT_FLOAT_EQ(editor->Pos.y, bar);
  EXPECT_FLOAT_EQ(tool->Pos.y, bar);
  EXPECT_FLOAT_EQ(editor->Pos.x, 0);
  EXPECT_FLOAT_EQ(tool->Pos.x, editor->Size.x);
  EXPECT_NEAR(editor->Size.x + tool->Size.x, float(kW), 1.0f) << "whole pixels each";
  EXPECT_FLOAT_EQ(editor->Size.y, float(kH) - bar);
}

// One table: every colour the theme sets, the others as the GUI's theme left them.
TEST_F(ToolPanels, SpectrumThemeColours) {
  // The hexadecimal values are in ImGui's packed order, alpha first, then blue, green and red:
  // 0xffeb8026 is opaque with red 0x26, green 0x80 and blue 0xeb.
  const struct {
    ImGuiCol colour;
    ImU32 value;
  } kColours[] = {
      {ImGuiCol_Text, 0xff4b4b4b},
      {ImGuiCol_TextDisabled, 0xffb3b3b3},
      {ImGuiCol_WindowBg, 0xfff5f5f5},
      {ImGuiCol_ChildBg, 0x00000000},
      {ImGuiCol_PopupBg, 0xffffffff},
      {ImGuiCol_Border, 0xffe1e1e1},
      {ImGuiCol_BorderShadow, 0x00000000},
      {ImGuiCol_FrameBg, 0xfffafafa},
      {ImGuiCol_FrameBgHovered, 0xffffffff},
      {ImGuiCol_FrameBgActive, 0xffeaeaea},
      {ImGuiCol_TitleBg, 0xffe1e1e1},
      {ImGuiCol_TitleBgActive, 0xffeaeaea},
      {ImGuiCol_TitleBgCollapsed, 0xffcacaca},
      {ImGuiCol_MenuBarBg, 0xfff5f5f5},
      {ImGuiCol_ScrollbarBg, 0xfff5f5f5},
      {ImGuiCol_ScrollbarGrab, 0xffcacaca},
      {ImGuiCol_ScrollbarGrabHovered, 0xff8e8e8e},
      {ImGuiCol_ScrollbarGrabActive, 0xff707070},
      {ImGuiCol_CheckMark, 0xffe67314},
      {ImGuiCol_SliderGrab, 0xff707070},
      {ImGuiCol_SliderGrabActive, 0xff4b4b4b},
      {ImGuiCol_Button, 0xfffafafa},
      {ImGuiCol_ButtonHovered, 0xffffffff},
      {ImGuiCol_ButtonActive, 0xffeaeaea},
      {ImGuiCol_Header, 0xffeb8026},
      {ImGuiCol_HeaderHovered, 0xffe67314},
      {ImGuiCol_HeaderActive, 0xffd0660d},
      {ImGuiCol_Separator, 0xffcacaca},
      {ImGuiCol_SeparatorHovered, 0xff8e8e8e},
      {ImGuiCol_SeparatorActive, 0xff707070},
      {ImGuiCol_ResizeGrip, 0xffcacaca},
      {ImGuiCol_ResizeGripHovered, 0xff8e8e8e},
      {ImGuiCol_ResizeGripActive, 0xff707070},
      {ImGuiCol_PlotLines, 0xffeb8026},
      {ImGuiCol_PlotLinesHovered, 0xffd0660d},
      {ImGuiCol_PlotHistogram, 0xffeb8026},
      {ImGuiCol_PlotHistogramHovered, 0xffd0660d},
      {ImGuiCol_TextSelectedBg, 0x33eb8026},
      {ImGuiCol_DragDropTarget, IM_COL32(255, 255, 0, 230)},
      {ImGuiCol_NavHighlight, 0x0a2c2c2c},
      {ImGuiCol_NavWindowingHighlight, IM_COL32(255, 255, 255, 179)},
      {ImGuiCol_NavWindowingDimBg, IM_COL32(204, 204, 204, 51)},
      {ImGuiCol_ModalWindowDimBg, IM_COL32(51, 51, 51, 89)},
  };
  Frame();
  const ImGuiStyle& style = ImGui::GetStyle();
  for (const auto& c : kColours)
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[c.colour]), c.value)
        << ImGui::GetStyleColorName(c.colour);
  EXPECT_FLOAT_EQ(style.GrabRounding, 4.0f);
  // The dark theme gives the tab colour, which the table leaves out, a known value that applying
  // the theme must not touch. It is kept as a copy because GetStyle() refers to the live style.
  ImGui::StyleColorsDark();
  const ImVec4 dark_tab = ImGui::GetStyle().Colors[ImGuiCol_Tab];
  vrel_ui_panel() = VrelPanel();
  apply_spectrum_theme();
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_Tab]),
            ImGui::ColorConvertFloat4ToU32(dark_tab))
      << "a colour the theme does not list stays";
}

TEST_F(ToolPanels, PixelReaderAndGridNameGetter) {
  // Pixels run row by row, so in an image 3 wide, (1, 1) is element 1 * 3 + 1 = 4 and reads 5.
  uint32_t px[6] = {1, 2, 3, 4, 5, 6};
  QVX_IMAGE image{};
  QVX_IMAGE_Init(&image, 3, 2, QVX_FOURCC('R', 'G', 'B', 'A'), px);
  const struct {
    // Coordinates outside the image read as 0. The column is checked on its own: (3, 0) would
    // otherwise run on into the next row and read 4.
    int x, y;
    uint32_t value;
  } reads[] = {{0, 0, 1}, {2, 0, 3}, {1, 1, 5}, {2, 1, 6}, {-1, 0, 0}, {3, 0, 0}, {0, 2, 0}, {0, -1, 0}};
  for (const auto& r : reads) EXPECT_EQ(vrel_read_pixel(r.x, r.y, &image), r.value) << r.x << "," << r.y;
  QVX_IMAGE empty{};
  EXPECT_EQ(vrel_read_pixel(0, 0, &empty), 0u);
  EXPECT_EQ(vrel_read_pixel(0, 0, nullptr), 0u);

  // The second member is a number, to show that a name is found by position whatever its value is.
  // An index out of range, a value that is not an object and a null pointer give an empty name.
  var_t grids = var_json_("{\"first\": {}, \"second\": 3}", USTR_ZTERM, false);
  var_t array = var_json_("[1, 2]", USTR_ZTERM, false);
  EXPECT_STREQ(grid_name_at(&grids, 0), "first");
  EXPECT_STREQ(grid_name_at(&grids, 1), "second");
  EXPECT_STREQ(grid_name_at(&grids, 2), "");
  EXPECT_STREQ(grid_name_at(&grids, -1), "");
  EXPECT_STREQ(grid_name_at(&array, 0), "");
  EXPECT_STREQ(grid_name_at(nullptr, 0), "");
  var_free(&grids);
  var_free(&array);
}

TEST_F(ToolPanels, TheEntryAnswersZero) { EXPECT_EQ(vrel_ui_entry(), 0); }

}  // namespace
}  // namespace vrel_ui_test
