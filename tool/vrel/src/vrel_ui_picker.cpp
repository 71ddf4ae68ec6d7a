// The file picker of the document's open and save-as requests: a modal window with a path field
// (Enter accepts), the folder's listing (a click puts the entry in the field, a double click
// enters a folder or accepts a file), OK and Cancel (Escape cancels). A choice that does not
// open or save keeps the window, the request and the document, and shows why.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "vrel_ui.h"

namespace {

namespace fs = std::filesystem;

// One window id whatever the title, so that a request changing kind keeps the window.
const char* title_of(VREL_FILE_REQUEST_KIND kind) {
  return kind == VREL_REQUEST_SAVE_AS ? "Save texture map as###VrelFilePicker"
                                      : "Open texture map###VrelFilePicker";
}

// The text as a path: itself when absolute, else inside the listed folder, ".." taken back.
std::string resolve(const std::string& folder, const std::string& text) {
  return (fs::path(folder) / fs::path(text)).lexically_normal().string();
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void enter(VrelFilePicker& p, const std::string& folder) {
  p.folder = folder.empty() ? "." : folder;
  p.entries = VREL_ListFolder(p.folder.c_str());
  p.path[0] = '\0';
  p.error.clear();
}

void close_picker(VrelFilePicker& p) {
  p.shown = VREL_REQUEST_NONE;
  ImGui::CloseCurrentPopup();
}

void cancel(VrelFilePicker& p, VREL_DATA& doc) {
  doc.CancelRequest();
  close_picker(p);
}

// The field's text: a folder is entered, a file opened or saved.
void accept(VrelFilePicker& p, VREL_DATA& doc) {
  if (!p.path[0]) {
    p.error = "Type or choose a file name";
    return;
  }
  const std::string path = resolve(p.folder, p.path);
  if (is_folder(path)) {
    enter(p, path);
    return;
  }
  const VREL_FILE_REQUEST_KIND kind = doc.request;
  if (doc.CompleteRequest(path.c_str())) {
    close_picker(p);
    return;
  }
  doc.request = kind;  // still asking
  p.error = doc.last_error.empty() ? "It did not work" : doc.last_error;
}

enum class EntryAction { kNone, kEnter, kAccept };

EntryAction draw_entries(VrelPanel& panel, float footer) {
  VrelFilePicker& p = panel.picker;
  EntryAction action = EntryAction::kNone;
  size_t chosen = 0;
  ImGui::BeginChild("##Entries", ImVec2(0, -footer), true);
  for (size_t i = 0; i < p.entries.size(); ++i) {
    const VREL_FILE_ENTRY& e = p.entries[i];
    const std::string label = e.folder ? e.name + "/" : e.name;
    ImGui::PushID(int(i));
    const bool clicked =
        ImGui::Selectable(label.c_str(), e.name == p.path, ImGuiSelectableFlags_AllowDoubleClick);
    ImGui::PopID();
    vrel_track(panel, ("entry:" + e.name).c_str());
    if (!clicked) continue;
    snprintf(p.path, sizeof p.path, "%s", e.name.c_str());
    if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
      action = e.folder ? EntryAction::kEnter : EntryAction::kAccept;
      chosen = i;
    }
  }
  ImGui::EndChild();
  if (action == EntryAction::kEnter) enter(p, resolve(p.folder, p.entries[chosen].name));
  return action;
}

void draw_picker_body(VrelPanel& panel, VREL_DATA& doc) {
  VrelFilePicker& p = panel.picker;
  ImGui::Text("Folder: %s", p.folder.c_str());
  ImGui::SetNextItemWidth(-FLT_MIN);
  const bool entered =
      ImGui::InputText("##Path", p.path, sizeof p.path, ImGuiInputTextFlags_EnterReturnsTrue);
  vrel_track(panel, "##Path");
  const ImGuiStyle& style = ImGui::GetStyle();
  const float footer = ImGui::GetFrameHeightWithSpacing() + style.ItemSpacing.y +
                       (p.error.empty() ? 0.0f : ImGui::GetTextLineHeightWithSpacing());
  const EntryAction action = draw_entries(panel, footer);
  if (!p.error.empty()) ImGui::TextColored(ImVec4(0.8f, 0.1f, 0.1f, 1.0f), "%s", p.error.c_str());
  const bool ok = ImGui::Button("OK", ImVec2(120, 0));
  vrel_track(panel, "OK");
  ImGui::SameLine();
  const bool cancelled = ImGui::Button("Cancel", ImVec2(120, 0));
  vrel_track(panel, "Cancel");
  if (cancelled || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
    cancel(p, doc);
  else if (entered || ok || action == EntryAction::kAccept)
    accept(p, doc);
}

}  // namespace

void draw_file_picker(VrelPanel& panel) {
  VREL_DATA& doc = GetVRELData();
  VrelFilePicker& p = panel.picker;
  if (doc.request == VREL_REQUEST_NONE) {
    p.shown = VREL_REQUEST_NONE;
    return;
  }
  const char* title = title_of(doc.request);
  if (p.shown == VREL_REQUEST_NONE) {
    enter(p, doc.request_folder);
    ImGui::OpenPopup(title);
  }
  p.shown = doc.request;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowSize(ImVec2(vp->Size.x * 0.5f, vp->Size.y * 0.6f), ImGuiCond_Appearing);
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                          ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_NoSavedSettings)) {
    // closed other than by its buttons: nothing is chosen
    doc.CancelRequest();
    p.shown = VREL_REQUEST_NONE;
    return;
  }
  draw_picker_body(panel, doc);
  ImGui::EndPopup();
}
