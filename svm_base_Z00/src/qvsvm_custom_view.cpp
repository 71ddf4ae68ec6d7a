/*
 * Draws the buttons that nudge the selected slot's offsets and carries the whole table between
 * memory and a JSON file. A press changes the entry in ViewOffsets() directly, while Save, Load
 * and Reset act on the table as a whole. Loading runs from ValidateCustomViewTune through
 * LoadViewModes to the read_ helpers, which report a format error by throwing; LoadViewModes turns
 * that into a message and false. A new table is built completely before it replaces the old one.
 */
#include "qvsvm_custom_view.h"

#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "host/qvsvm_core.h"
#include "host/qvsvm_file_bounds.h"
#include "plat_svm_device.h"
#include "qvsvm_single_cam_setup.h"
#include "startup/qvsvm_sealed_file.h"
#include "stream.h"
#include "stream_io.h"

namespace {

using json = nlohmann::json;

// An offset file holds four entries of a few numbers each.
constexpr uint64_t kMaxCustomViewBytes = kMiB;
constexpr float kStep = 0.005f;

// The size test comes first: with a text shorter than the ending the subtraction would wrap around
// to a huge position.
bool ends_with(const std::string& text, const char* ending) {
  const std::string e = ending;
  return text.size() >= e.size() && text.compare(text.size() - e.size(), e.size(), e) == 0;
}

// The whole file, decrypted with the package key when asked: false when it does not open,
// is above the bound or does not read.
bool read_file_text(const std::string& path, bool encrypted, std::string* text) {
  if (encrypted) return ReadSealedFile(path.c_str(), kMaxCustomViewBytes, text);
  QVX_STREAM* in = new_file_stream(path.c_str(), "rb");
  if (!in) return false;
  // A negative size stands for a failure and skips the read; the stream is deleted either way.
  const int64_t size = stream_size_within(in, kMaxCustomViewBytes, path.c_str(), "custom view file");
  bool ok = size >= 0;
  if (ok) {
    text->resize((size_t)size);
    // A short read counts as a failure. The text has been resized by then, so a caller must not
    // use it after false.
    ok = qvx_io::read_full(in, text->data(), text->size()) == text->size();
  }
  delete_stream(in);
  return ok;
}

// --- the JSON form ---

void read_pair(const json& j, const char* key, float out[2]) {
  const json& v = j.at(key);
  if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number())
    throw std::runtime_error(std::string("\"") + key + "\" is not an array of two numbers");
  for (int i = 0; i < 2; ++i) {
    const double d = v[i].get<double>();
    // Written as a negated comparison so that a NaN would fail too. It has to precede the cast,
    // because converting a double outside the float range is undefined.
    if (!(std::fabs(d) <= std::numeric_limits<float>::max()))
      throw std::runtime_error(std::string("\"") + key + "\" holds a number beyond the float range");
    out[i] = (float)d;
  }
}

int32_t read_int(const json& v, const char* what) {
  // The extra unsigned test catches values above the int64 range: 18446744073709551615 read as
  // int64_t becomes -1, which would pass the first two comparisons.
  if (!v.is_number_integer() || v.get<int64_t>() < INT32_MIN || v.get<int64_t>() > INT32_MAX ||
      (v.is_number_unsigned() && v.get<uint64_t>() > (uint64_t)INT32_MAX))
    throw std::runtime_error(std::string(what) + " is not a 32-bit integer");
  return (int32_t)v.get<int64_t>();
}

// at() throws on a missing key, so the four keys are mandatory; further keys in the object are
// ignored.
ViewOffsetEntry read_entry(const json& j) {
  if (!j.is_object()) throw std::runtime_error("an entry is not an object");
  ViewOffsetEntry e;
  e.id = read_int(j.at("id"), "\"id\"");
  read_pair(j, "vp_origin", e.vp_origin);
  read_pair(j, "scale", e.scale);
  read_pair(j, "direction", e.direction);
  return e;
}

// The table of "view modes"; throws on any format error. A slot given twice keeps its first.
ViewOffsetTable read_table(const json& modes) {
  if (!modes.is_array()) throw std::runtime_error("\"view modes\" is not an array");
  ViewOffsetTable table;
  for (const json& pair : modes) {
    if (!pair.is_array() || pair.size() != 2)
      throw std::runtime_error("a view mode is not a [slot, entry] pair");
    const int32_t slot = read_int(pair[0], "a slot");
    // The entry is read before the slot is looked up, so a malformed duplicate still fails the
    // whole load.
    const ViewOffsetEntry e = read_entry(pair[1]);
    table.emplace(slot, e);
  }
  return table;
}

// Widening a float to double is exact, so a saved value comes back from read_pair as the same
// float.
json pair_json(const float v[2]) { return json::array({(double)v[0], (double)v[1]}); }

// --- the window's controls ---

// Four arrow buttons in a cross, each a square of the frame height; answers true when one was
// pressed, after applying its step.
bool arrow_cross(const char* const ids[4], float* up, float* left, float* right, float* down, float up_sign,
                 float down_sign) {
  const float h = ImGui::GetFrameHeight();
  bool pressed = false;
  ImGui::Dummy(ImVec2(h, h));
  ImGui::SameLine();
  // Up and down may point to the same float, with the signs giving the direction: the position
  // cross passes -1 and 1, so Up lowers y by 0.005, while the scale cross passes 1 and -1, so Up
  // raises it.
  if (ImGui::ArrowButton(ids[0], ImGuiDir_Up)) *up += up_sign * kStep, pressed = true;
  if (ImGui::ArrowButton(ids[1], ImGuiDir_Left)) *left -= kStep, pressed = true;
  ImGui::SameLine();
  ImGui::Dummy(ImVec2(h, h));
  ImGui::SameLine();
  if (ImGui::ArrowButton(ids[2], ImGuiDir_Right)) *right += kStep, pressed = true;
  ImGui::Dummy(ImVec2(h, h));
  ImGui::SameLine();
  if (ImGui::ArrowButton(ids[3], ImGuiDir_Down)) *down += down_sign * kStep, pressed = true;
  return pressed;
}

}  // namespace

int32_t& CustomViewSlot() {
  static int32_t slot = 1;
  return slot;
}

std::string DisplayResolutionText() {
  // Without a core, or at a width other than exactly 1920, the answer is "HD".
  const TQVSVM* core = g_core.load();
  return core && core->display_rect[2] == 1920 ? "WHD" : "HD";
}

bool DrawCustomViewTuning(bool changed) {
  ViewOffsetEntry& e = ViewOffsets()[CustomViewSlot()];
  // ImGui tells buttons apart by these strings, so the two crosses in one window need different
  // ones.
  static const char* const kPosition[4] = {" ##UP ", "##LEFT", "##RIGHT", "##DOWN"};
  static const char* const kScale[4] = {" ##UP_scale ", "##LEFT_scale", "##RIGHT_scale", "##DOWN_scale"};
  ImGui::TextUnformatted("Set Position");
  // The |= evaluates its right side even when changed is already true; a || would skip the call
  // and the cross would vanish from that frame.
  changed |=
      arrow_cross(kPosition, &e.vp_origin[1], &e.vp_origin[0], &e.vp_origin[0], &e.vp_origin[1], -1, 1);
  ImGui::TextUnformatted("Set Scale");
  changed |= arrow_cross(kScale, &e.scale[1], &e.scale[0], &e.scale[0], &e.scale[1], 1, -1);
  const float h = ImGui::GetFrameHeight();
  ImGui::Dummy(ImVec2(h, h));
  const ImVec2 size(122, 40);
  if (ImGui::Button("Save", size))
    SaveCustomViewTune(plat_device_path(kCustomViewFile).c_str(), DisplayResolutionText().c_str());
  ImGui::SameLine();
  if (ImGui::Button("Load", size)) {
    // The load answers nothing, so a change is reported even when the table stayed as it was.
    ValidateCustomViewTune();
    changed = true;
  }
  // Reset touches the table in memory alone; the file keeps its content until Save.
  if (ImGui::Button("Reset", size)) {
    // the table may have been replaced by the load: the slot's entry is looked up again
    ViewOffsets()[CustomViewSlot()] =
        ViewOffsetEntry{ViewOffsetSlotMode(CustomViewSlot()), {0, 0}, {0, 0}, {0, 0}};
    changed = true;
  }
  return changed;
}

void ValidateCustomViewTune() {
  std::string r;
  if (!LoadViewModes(plat_device_path(kCustomViewPlainFile).c_str(), &r) &&
      !LoadViewModes(plat_device_path(kCustomViewFile).c_str(), &r))
    return;
  // A file without "resolution" gives "XX", which equals neither "HD" nor "WHD" and so counts as a
  // mismatch.
  if (r != DisplayResolutionText()) std::remove(plat_device_path(kCustomViewFile).c_str());
}

bool LoadViewModes(const char* path, std::string* resolution) {
  std::string text;
  // The null test must stay first, since ends_with builds a string from the path.
  if (!path || !read_file_text(path, ends_with(path, ".qvs"), &text)) return false;
  try {
    const json doc = json::parse(text);
    if (!doc.is_object()) throw std::runtime_error("the custom view file holds no JSON object");
    const auto r = doc.find("resolution");
    if (r != doc.end() && !r->is_string()) throw std::runtime_error("\"resolution\" is not a text");
    // Set before "view modes" is looked up, so the caller has the resolution even when the answer
    // is false.
    if (resolution) *resolution = r != doc.end() ? r->get<std::string>() : "XX";
    const auto modes = doc.find("view modes");
    if (modes == doc.end()) {
      std::cout << "Error view mode key---------" << std::endl;
      ViewOffsets().clear();
      return false;
    }
    // read_table throws before the assignment takes place, which leaves the old table whole on a
    // format error.
    ViewOffsets() = read_table(*modes);
    return true;
  } catch (const json::parse_error& e) {
    // This handler has to precede the one for std::exception, the base class, or the byte position
    // would be lost.
    std::cerr << "JSON Parsing Error : " << e.what() << std::endl;
    std::cerr << "Error Location: byte " << e.byte << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "exception: " << e.what() << std::endl;
  }
  return false;
}

std::string CustomViewText(const char* resolution) {
  json modes = json::array();
  for (const auto& [slot, e] : ViewOffsets())
    modes.push_back(json::array({slot, json{{"id", e.id},
                                            {"vp_origin", pair_json(e.vp_origin)},
                                            {"scale", pair_json(e.scale)},
                                            {"direction", pair_json(e.direction)}}}));
  // json keeps its keys sorted: the file's alphabetical order
  const json doc = {{"resolution", resolution ? resolution : ""}, {"view modes", modes}};
  // The replace handler substitutes invalid UTF-8, for instance in the caller's resolution text,
  // where the default would throw.
  return doc.dump(4, ' ', false, json::error_handler_t::replace);
}
