// The file picker of the document's open and save-as requests, used through the menu and the
// shortcuts with the mouse and the keyboard, in a test folder of texture maps.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <imgui_internal.h>

#include "test_dir.h"
#include "tool_test_support.h"
#include "ui_driver.h"

namespace fs = std::filesystem;

namespace vrel_ui_test {
namespace {

// Writes real texture maps into the working folder, brings up the picker with Ctrl+O or the File
// menu, fills it by clicks or typing, and reads the outcome from the document, the picker's state,
// the window titles and the saved file. The tests start with a.png open, so a choice that must
// change nothing is checked against that name and the JSON of the car data. The three meshes
// differ in grid name and numbers, so the JSON alone tells which file is loaded. An input is
// followed by a frame before its result is checked.
const char* kMeshA = "{\"grids\": {\"a\": {\"x\": [1, 2], \"y\": [3, 4]}}}";
const char* kMeshB = "{\"grids\": {\"b\": {\"x\": [5, 6], \"y\": [7, 8]}}}";
const char* kMeshC = "{\"grids\": {\"c\": {\"x\": [9, 10], \"y\": [11, 12]}}}";

// The test's folder: a.png and b.PNG, the folder "sub" with c.png, a text file, a hidden
// file, a damaged map; the tool runs in it with a.png open.
class ToolFilePicker : public UiDriver {
 protected:
  void SetUp() override {
    UiDriver::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the setup would go on with a driver that is not ready.
    if (HasFatalFailure()) return;
    fs::create_directories("sub");
    // The widths differ, 40 here against 30 for c.png and 50 for a.png, so the width alone
    // identifies a picture.
    WriteMap("b.PNG", 40, 20, kMeshB);
    WriteMap("sub/c.png", 30, 10, kMeshC);
    std::ofstream("notes.txt") << "not listed";
    std::ofstream(".hidden.png") << "not listed";
    // Text under a picture's name: it is listed, because the listing goes by the name, and fails
    // only when it is opened.
    std::ofstream("broken.png") << "not a picture at all";
    OpenMap("a.png", 50, 25, kMeshA);
    Frame();
    Frame();
  }
  bool PickerShown() { return Has("##Path"); }
  // The listed entries from the top.
  std::vector<std::string> Listed() {
    // Each pair holds the top edge first, so sorting gives the order on screen whatever order
    // Items() has; substr(6) then drops "entry:".
    std::vector<std::pair<float, std::string>> rows;
    for (const auto& [label, r] : Items())
      if (label.rfind("entry:", 0) == 0) rows.push_back({r.min.y, label.substr(6)});
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.second);
    return out;
  }
  void OpenPicker() {
    Key('O', true);
    Frame();
    ASSERT_TRUE(PickerShown());
  }
  void TypePath(const std::string& path) {
    Click("##Path");
    // Ctrl+A selects what the field holds, so the typed path replaces it instead of being added to
    // it.
    Key('A', true);
    Type(path);
  }
};

TEST_F(ToolFilePicker, ListsParentFoldersThenTexturePictures) {
  OpenPicker();
  EXPECT_EQ(doc().request, VREL_REQUEST_OPEN);
  EXPECT_EQ(panel().picker.folder, ".");
  EXPECT_EQ(Listed(), (std::vector<std::string>{"..", "sub", "a.png", "b.PNG", "broken.png"}));
  const ImGuiWindow* picker = ImGui::GetTopMostPopupModal();
  ASSERT_NE(picker, nullptr);
  // ImGui takes a window's ID from "###" on, so the open and save-as titles can differ while the
  // window stays the same one.
  EXPECT_STREQ(picker->Name, "Open texture map###VrelFilePicker");
}

TEST_F(ToolFilePicker, AClickFillsTheFieldAndADoubleClickEntersOrOpens) {
  OpenPicker();
  ClickAt(At("entry:b.PNG").centre());
  EXPECT_STREQ(panel().picker.path, "b.PNG");
  EXPECT_EQ(doc().file_name, "a.png") << "one click only chooses";
  DoubleClickAt(At("entry:sub").centre());
  Frame();
  EXPECT_EQ(panel().picker.folder, "sub");
  EXPECT_EQ(Listed(), (std::vector<std::string>{"..", "c.png"}));
  DoubleClickAt(At("entry:..").centre());
  Frame();
  EXPECT_EQ(panel().picker.folder, ".");
  DoubleClickAt(At("entry:sub").centre());
  Frame();
  DoubleClickAt(At("entry:c.png").centre());
  Frame();
  EXPECT_FALSE(PickerShown());
  EXPECT_EQ(doc().request, VREL_REQUEST_NONE);
  EXPECT_EQ(doc().file_name, "sub/c.png");
  EXPECT_EQ(JsonOf(GetCarData()), "{\"grids\":{\"c\":{\"x\":[9,10],\"y\":[11,12]}}}");
  // The title shows the last part of the path only, while file_name keeps the folder.
  EXPECT_EQ(Titles().back(), "vrel - c.png");
}

TEST_F(ToolFilePicker, ATypedPathOpensWithEnter) {
  OpenPicker();
  TypePath("sub/../b.PNG");
  Key(plat_vk::kReturn);
  Frame();
  EXPECT_FALSE(PickerShown());
  // The name is kept in its shortest form: "sub/.." cancels out.
  EXPECT_EQ(doc().file_name, "b.PNG");
  EXPECT_EQ(doc().car_image.planes[0].size.width, 40);
}

TEST_F(ToolFilePicker, CancelAndEscapeChangeNothing) {
  const struct {
    const char* name;
    bool escape;
  } cases[] = {{"Cancel", false}, {"Escape", true}};
  for (const auto& c : cases) {
    const std::string before = JsonOf(GetCarData());
    OpenPicker();
    TypePath("b.PNG");
    if (c.escape)
      Key(plat_vk::kEscape);
    else
      Click("Cancel");
    Frame();
    EXPECT_FALSE(PickerShown()) << c.name;
    EXPECT_EQ(doc().request, VREL_REQUEST_NONE) << c.name;
    EXPECT_EQ(doc().file_name, "a.png") << c.name;
    EXPECT_EQ(JsonOf(GetCarData()), before) << c.name;
  }
}

TEST_F(ToolFilePicker, SaveAsWritesTheNewFileAndTheTitleFollows) {
  OpenMenu("File", "Save As ...");
  Click("Save As ...");
  Frame();
  ASSERT_TRUE(PickerShown());
  EXPECT_STREQ(ImGui::GetTopMostPopupModal()->Name, "Save texture map as###VrelFilePicker");
  TypePath("sub/saved.png");
  Click("OK");
  Frame();
  EXPECT_FALSE(PickerShown());
  EXPECT_EQ(doc().file_name, "sub/saved.png");
  EXPECT_EQ(Titles().back(), "vrel - saved.png");
  QVX_IMAGE image{};
  var_t mesh = VAR_NULL;
  std::string why;
  ASSERT_TRUE(vrel_test::ReadMap("sub/saved.png", &image, &mesh, &why)) << why;
  EXPECT_EQ(JsonOf(&mesh), JsonOf(GetCarData()));
  EXPECT_EQ(image.planes[0].size.width, 50);
  // The map read back belongs to the test, apart from the document, so both parts are released
  // here.
  var_free(&mesh);
  QVX_IMAGE_Free(&image);
  // Ctrl+S now saves to that file without asking
  Key('S', true);
  Frame();
  EXPECT_FALSE(PickerShown());
}

// A file that does not open or save keeps the window, the request and the document, and the
// window says why.
TEST_F(ToolFilePicker, AFailedChoiceKeepsTheDocumentAndShowsWhy) {
  const std::string before = JsonOf(GetCarData());
  const struct {
    const char* name;
    bool save;
    const char* path;
    const char* why;
  } cases[] = {
      {"not a picture", false, "broken.png", "not a picture"},
      {"missing", false, "missing.png", "cannot be read"},
      {"a folder that is not there", true, "nowhere/x.png", "cannot be written"},
  };
  for (const auto& c : cases) {
    if (c.save) {
      OpenMenu("File", "Save As ...");
      Click("Save As ...");
    } else {
      Key('O', true);
    }
    Frame();
    ASSERT_TRUE(PickerShown()) << c.name;
    TypePath(c.path);
    Key(plat_vk::kReturn);
    Frame();
    EXPECT_TRUE(PickerShown()) << c.name;
    EXPECT_EQ(doc().request, c.save ? VREL_REQUEST_SAVE_AS : VREL_REQUEST_OPEN) << c.name;
    EXPECT_NE(panel().picker.error.find(c.why), std::string::npos) << c.name << ": " << panel().picker.error;
    EXPECT_EQ(doc().file_name, "a.png") << c.name;
    EXPECT_EQ(JsonOf(GetCarData()), before) << c.name;
    // The failed choice left the picker open; closing it lets the next case start without a
    // request.
    Click("Cancel");
    Frame();
  }
  // The failed save must not have created the missing folder on its way.
  EXPECT_FALSE(fs::exists("nowhere"));
}

TEST_F(ToolFilePicker, AnEmptyFieldAsksForAName) {
  OpenPicker();
  Click("OK");
  Frame();
  EXPECT_TRUE(PickerShown());
  EXPECT_FALSE(panel().picker.error.empty());
  EXPECT_EQ(doc().request, VREL_REQUEST_OPEN);
}

}  // namespace
}  // namespace vrel_ui_test
