#pragma once
// The on-device widgets on a bare core object with a 1280 x 720 display 0 record: a UI frame
// without a renderer (a built font atlas, one full-screen window whose draw list the widgets
// fill), a UI atlas of a known size, the UI state and the label tables fresh around each test.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "key_navigation_support.h"
#include "qvsvm_ui_labels.h"
#include "qvsvm_ui_widgets.h"
#include "startup/qvsvm_startup.h"

namespace qvsvm_test {

struct WidgetFixture : KeyTablesFixture {
  void SetUp() override {
    KeyTablesFixture::SetUp();
    // the core frees its displays' records with delete
    auto* display = new QV_DISPLAY{};
    display->width = 1280, display->height = 720;
    qv::rcm_named_add(&core->displays, "main", display);
    CurrentUiAtlas() = UiAtlas{7, 2048, 8192};
    context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280, 720);
    io.IniFilename = nullptr;
    unsigned char* pixels;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ClearUiLabels();
  }
  void TearDown() override {
    EndFrame();
    ImGui::DestroyContext(context);
    CurrentUiAtlas() = UiAtlas{};
    ClearUiLabels();
    SetUiStyle(0, true);
    KeyTablesFixture::TearDown();
  }
  // A UI frame with one full-screen window; the widgets draw into its list.
  void BeginFrame() {
    EndFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1280, 720));
    ImGui::Begin(
        "widgets", nullptr,
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings);
    list = ImGui::GetWindowDrawList();
    in_frame = true;
  }
  void EndFrame() {
    if (!in_frame) return;
    ImGui::End();
    ImGui::EndFrame();
    in_frame = false;
  }
  // The last quad drawn: its corners and its colour.
  struct Quad {
    ImVec2 min, max;
    ImU32 colour = 0;
  };
  bool LastQuad(Quad* q) const {
    if (!list || list->VtxBuffer.Size < 4) return false;
    const ImDrawVert* v = &list->VtxBuffer[list->VtxBuffer.Size - 4];
    q->min = v[0].pos, q->max = v[2].pos, q->colour = v[0].col;
    return true;
  }
  int VertexCount() const { return list ? list->VtxBuffer.Size : 0; }

  void WriteLabels(int style, const std::vector<UiLabelRow>& rows) {
    const std::vector<uint8_t> bytes = EncodeUiLabelTable(style, rows);
    WriteFile(dir + "/" + UiLabelFileName(style), std::string(bytes.begin(), bytes.end()));
  }
  // The shipped layout and label tables of the core's data, loaded.
  void LoadShippedTables() {
    for (const char* name : {"screen_layout_f0.tbl", "screen_layout_f1.tbl", "screen_layout_f2.tbl",
                             "screen_items_f1.tbl", "screen_items_f2.tbl", "screen_nav_f1.tbl",
                             "screen_nav_f2.tbl", "labels_f0.tbl", "labels_f1.tbl", "labels_f2.tbl"})
      WriteFile(dir + "/ui/" + name, ReadFile(std::string(QVSVM_UI_TABLE_DIR) + "/" + name));
    LoadScreenTables(core);
    LoadUiLabels(core);
  }

  ImGuiContext* context = nullptr;
  ImDrawList* list = nullptr;
  bool in_frame = false;
};

}  // namespace qvsvm_test
