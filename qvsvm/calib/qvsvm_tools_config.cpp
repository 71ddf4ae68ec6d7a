// The calibration-tools file ".calibrationtool.mcs" (one compact JSON line: display,
// configuration, marker distances, view-tune version and the user markers per camera) and the
// host's JSON check.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "calib/qvsvm_master_camera.h"
#include "calib/qvsvm_mastercal.h"
#include "codec.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_variant.h"
#include "startup/qvsvm_startup.h"
#include "stream.h"
#include "svec.h"
#include "system/qvx_system.h"

namespace {

constexpr int32_t kMaxCameras = 4;
// A tools file holds a few hundred numbers; larger files are refused unread.
constexpr long kToolsFileMaxBytes = 16 << 20;

// --- writing ---

// Numbers as the script engine writes them: plain decimals from 1e-6 up to 1e21 (whole values
// without a fraction), exponents outside, always the shortest digits that read back, and
// non-finite values as null.
std::string number_text(double v) {
  // JSON has no spelling for NaN or infinity, so this test comes before to_chars, which would
  // write "nan" or "inf" and make the whole file unparsable.
  if (!std::isfinite(v)) return "null";
  // Negative zero also compares equal to 0 and comes out as "0", not "-0".
  if (v == 0) return "0";
  char buf[64];
  const double a = std::abs(v);
  if (a >= 1e-6 && a < 1e21)
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr);
  std::string text(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr);
  // "1e-07" -> "1e-7", "1e+21" stays
  const size_t e = text.find('e');
  // Skips the "e" and the sign, which to_chars writes for every exponent. The loop keeps at least
  // one digit: "1e-07" loses its 0, "1e-10" stays as it is.
  size_t digits = e + 2;
  while (digits + 1 < text.size() && text[digits] == '0') text.erase(digits, 1);
  return text;
}

// A null pointer becomes the JSON null, which read_tools_object skips because it is no string.
// Bytes that are not valid UTF-8 are replaced instead of making dump throw.
std::string string_text(const char* text) {
  if (!text) return "null";
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Cuts the fraction and clamps, since converting an out-of-range float to int is undefined. The
// negated comparison also catches NaN, which fails both sign tests and becomes 0; 1e10 becomes
// INT32_MAX and -12.7 becomes -12.
int32_t truncated(float v) {
  if (!(std::abs(v) < 2147483647.0f)) return v < 0 ? INT32_MIN : (v > 0 ? INT32_MAX : 0);
  return (int32_t)v;
}

// The spelling "user_marker_vertics" is the key read_cameras looks up, so both places have to
// change together. A record without markers gives an empty array, and reading that back empties
// the list.
std::string camera_text(const MasterCalCamera* record) {
  std::string s = "{\"user_marker_vertics\":[";
  const int32_t n = qv::rcm_length(record->user_markers);
  for (int32_t i = 0; i < n; ++i) {
    const vec2_f32& v = record->user_markers[i];
    // The floats widen to double before formatting, so 0.1f is written as 0.10000000149011612,
    // which narrows back to the same float.
    s += (i ? ",[" : "[") + number_text(v.x) + "," + number_text(v.y) + "]";
  }
  return s + "]}";
}

}  // namespace

// core is dereferenced at once, so the caller has to check it first, as SaveCalibrationToolsConfig
// does. Both distances come from camera 0 alone.
std::string CalibrationToolsText(TQVSVM* core, const char* display, const char* config) {
  MasterCalStore* store = GetMasterCalStore();
  const int32_t cameras = std::min(qv::rcm_length(core->cameras), kMaxCameras);
  const MasterCalCamera* first = cameras > 0 ? GetMasterCalCamera(store, 0) : nullptr;
  // without a camera there is no override: both distances as not set
  const float front = first ? first->front_marker_override : kMarkerDistanceNotSet;
  const float rear = first ? first->rear_marker_override : kMarkerDistanceNotSet;
  std::string s = "{\"display\":" + string_text(display) + ",\"config\":" + string_text(config);
  s += ",\"marker_dist_front\":" + std::to_string(truncated(front));
  s += ",\"marker_dist_rear\":" + std::to_string(truncated(rear));
  // The build members follow a number directly, so whatever text they add must bring its own
  // leading comma.
  s += ToolsConfigBuildMembers() + ",\"camera\":{";
  for (int32_t i = 0; i < cameras; ++i) {
    const MasterCalCamera* record = GetMasterCalCamera(store, i);
    // Stopping at the first missing record keeps the keys running from "0" without gaps.
    if (!record) break;
    s += (i ? ",\"" : "\"") + std::to_string(i) + "\":" + camera_text(record);
  }
  return s + "}}";
}

namespace {

// --- reading ---

bool read_file(const std::string& path, std::string* text) {
  return ReadSmallFile(path, kToolsFileMaxBytes, text) >= 0;
}

// The companion path + ".qvs", decrypted with the package key.
bool read_encrypted(const std::string& path, std::string* text) {
  // The size is checked before decryption, so an oversized file is refused without being expanded
  // in memory. A decryption result of 0 counts as failure.
  QVX_STREAM* in = new_file_stream((path + ".qvs").c_str(), "rb");
  if (!in) return false;
  void* plain = nullptr;
  QVX_STREAM* mem = new_memory_stream(&plain);
  bool ok = mem && stream_get_size(in) >= 0 &&
            stream_size_within(in, kToolsFileMaxBytes, (path + ".qvs").c_str(), "tools file") >= 0 &&
            aes_decrypt(mem, PackageKey(), in) > 0;
  // The bytes are copied out here because the buffer is freed below.
  if (ok) text->assign(static_cast<const char*>(plain), svec_length(plain));
  if (mem) delete_stream(mem);
  svec_free(&plain);
  delete_stream(in);
  return ok;
}

// The leading decimal of a camera key; 0 when it has none.
int32_t camera_index_of(const std::string& key) {
  // Parsing stops at the first non-digit, so "2b" gives 2. The clamp matters where long is wider
  // than 32 bits.
  const long v = strtol(key.c_str(), nullptr, 10);
  return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : (int32_t)v;
}

// Vertices of the elements that are arrays of at least two numbers; the lists whole.
void read_user_markers(MasterCalCamera* record, const nlohmann::json& vertices,
                       std::vector<std::vector<double>>* lists) {
  // The file's list replaces the record's, so an empty array clears the markers.
  qv::rcm_free(&record->user_markers);
  for (const nlohmann::json& element : vertices) {
    if (!element.is_array() || element.size() < 2) continue;
    std::vector<double> list;
    for (const nlohmann::json& n : element) {
      if (!n.is_number()) break;
      list.push_back(n.get<double>());
    }
    // A non-number ended the inner loop early, so the sizes differ and the element is dropped:
    // [10, 20, "a"] adds nothing, while [10, 20, 30] gives the marker (10, 20) and keeps all three
    // values in lists.
    if (list.size() != element.size()) continue;
    const int32_t at = qv::rcm_length(record->user_markers);
    auto* v = static_cast<vec2_f32*>(qv::rcm_insert(&record->user_markers, at, 1, sizeof(vec2_f32)));
    if (v) *v = {(float)list[0], (float)list[1]};
    lists->push_back(std::move(list));
  }
}

void read_cameras(MasterCalStore& store, const nlohmann::json& cameras) {
  for (const auto& [key, value] : cameras.items()) {
    MasterCalCamera* record = GetMasterCalCamera(&store, camera_index_of(key));
    if (!record) continue;
    std::vector<std::vector<double>> lists;
    if (value.is_object()) {
      const auto vertices = value.find("user_marker_vertics");
      if (vertices != value.end() && vertices->is_array()) read_user_markers(record, *vertices, &lists);
    }
    // Stored under the key's text, not its number: "1" and "01" are separate entries here although
    // they address the same record. A camera without a vertices array gets an empty list here,
    // while its record keeps its markers.
    store.user_markers[key] = std::move(lists);
  }
}

// The counterpart of truncated for parsed numbers: 1200.9 becomes 1200 and 3e9 saturates to
// INT32_MAX.
int32_t distance_of(const nlohmann::json& v) {
  const double d = v.get<double>();
  if (!(std::abs(d) < 2147483648.0)) return d < 0 ? INT32_MIN : (d > 0 ? INT32_MAX : 0);
  return (int32_t)d;
}

// Members that are absent or of the wrong type leave the store's value as it was, so a partial
// file changes just what it names.
void read_tools_object(MasterCalStore& store, const nlohmann::json& root) {
  auto member = [&](const char* key) -> const nlohmann::json* {
    const auto it = root.find(key);
    return it == root.end() ? nullptr : &*it;
  };
  if (const nlohmann::json* v = member("display"); v && v->is_string())
    store.tools_display = v->get<std::string>();
  if (const nlohmann::json* v = member("config"); v && v->is_string())
    store.tools_config = v->get<std::string>();
  if (const nlohmann::json* v = member("marker_dist_front"); v && v->is_number())
    store.tools_marker_front = distance_of(*v);
  if (const nlohmann::json* v = member("marker_dist_rear"); v && v->is_number())
    store.tools_marker_rear = distance_of(*v);
  // The version is the exception: it falls back to -1, so that of an earlier file cannot survive.
  const nlohmann::json* version = member("support_view_tune_file_version");
  store.tools_version = version && version->is_number() ? distance_of(*version) : -1;
  if (const nlohmann::json* v = member("camera"); v && v->is_object()) read_cameras(store, *v);
}

// --- comment stripping ---

// Copies a quoted text starting at i (the quote) to out; answers the index past it.
size_t copy_string(const std::string& text, size_t i, std::string* out) {
  const char quote = text[i];
  size_t j = i + 1;
  while (j < text.size() && text[j] != quote) j += text[j] == '\\' ? 2 : 1;
  // A missing closing quote or a final backslash can carry j to the end or past it; the clamp then
  // copies the rest of the text.
  j = std::min(j + 1, text.size());
  out->append(text, i, j - i);
  return j;
}

std::string strip_comments(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      i = copy_string(text, i, &out);
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      // Stops on the newline rather than behind it, so the line break is still copied.
      i = text.find('\n', i);
      if (i == std::string::npos) i = text.size();
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*' &&
               text.find("*/", i + 2) != std::string::npos) {
      i = text.find("*/", i + 2) + 2;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string strip_trailing_commas(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      i = copy_string(text, i, &out);
      continue;
    }
    if (c == ',') {
      size_t j = i + 1;
      while (j < text.size() && is_blank(text[j])) ++j;
      // "[1, 2, ]" becomes "[1, 2]". One comma goes at most: "[1,,]" becomes "[1,]", which the
      // parser still rejects.
      if (j < text.size() && (text[j] == ']' || text[j] == '}')) {
        i = j;  // the comma and the blanks after it go
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace

bool SaveCalibrationToolsConfig(TQVSVM* core, const char* directory, const char* display_name,
                                const char* config_name) {
  if (!core) return false;
  // No separator is inserted, so a directory has to end with its own slash; null means the working
  // directory.
  const std::string path = std::string(directory ? directory : "") + kToolsFileName;
  const std::string text = CalibrationToolsText(core, display_name, config_name);
  QVX_STREAM* out = new_file_stream(path.c_str(), "wb");
  if (!out) {
    QVX_LOG('!', "cannot create %s", path.c_str());
    return false;
  }
  bool ok = out->ops->write(out->ctx, text.data(), text.size()) == text.size();
  // the committed stream replaces an old file only when every byte took
  ok = delete_stream(out) == 0 && ok;
  if (!ok) QVX_LOG('!', "cannot write %s", path.c_str());
  return ok;
}

bool ParseCalibrationToolsText(MasterCalStore& store, const std::string& text) {
  // With exceptions turned off, malformed text yields a discarded value, and the store is left
  // untouched.
  const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
  if (root.is_discarded()) {
    QVX_LOG('!', "the calibration-tools file is no valid JSON");
    return false;
  }
  if (!root.is_object()) {
    // Valid JSON of another type, such as an array, counts as read but carries no version.
    store.tools_version = -1;
    return true;
  }
  read_tools_object(store, root);
  return true;
}

// Takes strict JSON from the plain file: unlike IsValidJsonFile it neither strips comments nor
// falls back to the encrypted companion.
bool ParseCalibrationToolsConfig(MasterCalStore& store, const char* path) {
  std::string text;
  if (!path || !read_file(path, &text)) {
    QVX_LOG('!', "cannot read %s", path ? path : "(null)");
    return false;
  }
  return ParseCalibrationToolsText(store, text);
}

std::string StripJsonComments(const std::string& text) { return strip_trailing_commas(strip_comments(text)); }

// Answers 0 for valid JSON, 2 when neither the plain nor the encrypted file can be read, and 22
// when the text does not parse. The encrypted companion is tried only after the plain file failed.
int32_t IsValidJsonFile(const char* path) {
  std::string text;
  if (!path || (!read_file(path, &text) && !read_encrypted(path, &text))) {
    QVX_LOG('!', "cannot open file: %s", path ? path : "(null)");
    return 2;
  }
  try {
    const nlohmann::json parsed = nlohmann::json::parse(StripJsonComments(text));
    return parsed.is_discarded() ? 22 : 0;
  } catch (const nlohmann::json::exception& e) {
    std::cerr << "JSON parsing failed: " << e.what() << "\n";
    return 22;
  }
}
