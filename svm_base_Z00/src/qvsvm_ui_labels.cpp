/*
 * Turns label files into per-style maps and answers which screen and atlas rectangles a label's
 * image uses. LoadUiLabels reads one file for each style; ParseUiLabelTable checks the header,
 * then each row, and hands rows over only when the whole table holds. FindUiLabel looks a label up
 * in the current style's map and copies its rectangles out of the caller's layout bytes, and
 * ResolveUiLabel adds a log entry for a miss. The maps have no lock of their own, so loading or
 * clearing must not overlap a lookup; the mutex covers only the set of reported misses.
 */
#include "qvsvm_ui_labels.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "host/qvsvm_core.h"
#include "startup/qvsvm_startup.h"
#include "stream.h"
#include "system/qvx_system.h"

namespace {

constexpr char kMagic[4] = {'Q', 'V', 'L', 'B'};
constexpr uint16_t kVersion = 1;
constexpr size_t kHeaderBytes = 16;
// 16 + 4096 * 64 = 262160 bytes, the size of a full table.
constexpr uint64_t kMaxFileBytes = kHeaderBytes + (uint64_t)kMaxLabelRows * kLabelRowBytes;

// The labels of UI styles 0 to 2 by their text, and the ones reported missing. The loop thread
// reads them; a mutex keeps the report list whole for a reader on another thread.
std::map<std::string, UiLabelRow> g_labels[3];
std::mutex g_reported_mutex;
std::set<std::string> g_reported;

std::string header_fault(const uint8_t* data, size_t size, int32_t style) {
  // Must come first: the reads below reach up to byte 15.
  if (size < kHeaderBytes) return "cut short in its header";
  if (memcmp(data, kMagic, 4) != 0) return "not a label table";
  if (TableLe(data + 4, 2) != kVersion) return "a label table of another version";
  if ((int32_t)TableLe(data + 6, 2) != style) return "a label table of another UI style";
  const uint32_t rows = TableLe(data + 8, 4), row_bytes = TableLe(data + 12, 4);
  if (row_bytes != kLabelRowBytes) return "rows of another size";
  if (rows > kMaxLabelRows) return "more rows than a table holds";
  // The size must match exactly, so the row loop needs no bounds checks: 3 rows take 16 + 192 =
  // 208 bytes.
  if ((uint64_t)(size - kHeaderBytes) != (uint64_t)rows * row_bytes)
    return size - kHeaderBytes < (uint64_t)rows * row_bytes ? "cut short" : "longer than its rows";
  return "";
}

// One row, checked against the layout's blocks; empty fault when it holds.
std::string read_row(const uint8_t* p, UiLabelRow* row) {
  // Gives 48 when no zero byte is found, so a name can have 47 bytes at most.
  const size_t length = strnlen(reinterpret_cast<const char*>(p), kLabelNameBytes);
  if (length == 0) return "a row without a label";
  if (length == kLabelNameBytes) return "a label without its end";
  for (size_t i = length; i < kLabelNameBytes; ++i)
    if (p[i] != 0) return "bytes after a label's end";
  row->name.assign(reinterpret_cast<const char*>(p), length);
  const uint8_t* f = p + kLabelNameBytes;
  row->screen = (uint16_t)TableLe(f, 2), row->atlas = (uint16_t)TableLe(f + 2, 2),
  row->alt_atlas = (uint16_t)TableLe(f + 4, 2);
  row->count = (uint16_t)TableLe(f + 6, 2), row->flags = (uint16_t)TableLe(f + 8, 2);
  for (int i = 10; i < 16; ++i)
    if (f[i] != 0) return "label " + row->name + ": reserved bytes set";
  if ((row->flags & ~(kUiLabelOwnScreens | kUiLabelFirstBuild | kUiLabelSecondBuild)) != 0)
    return "label " + row->name + ": unknown flags";
  if ((row->flags & kUiLabelFirstBuild) && (row->flags & kUiLabelSecondBuild))
    return "label " + row->name + ": flagged for both builds";
  if (row->count == 0) return "label " + row->name + ": no images";
  // Without own screens all images share one rectangle, so only that index is checked. The sums
  // are made in int and cannot wrap at 16 bits: with own screens and 3 images, screen 310 ends at
  // 313 and passes, 311 is refused.
  const int screens = row->flags & kUiLabelOwnScreens ? row->count : 1;
  if (row->screen + screens > kLayoutScreenRects)
    return "label " + row->name + ": screen rectangle outside the layout";
  if (row->atlas + row->count > kLayoutAtlasRects)
    return "label " + row->name + ": atlas rectangle outside the layout";
  // kNoAtlas is tested first, as 0xFFFF plus any count would fail the range check.
  if (row->alt_atlas != kNoAtlas && row->alt_atlas + row->count > kLayoutAtlasRects)
    return "label " + row->name + ": alternate atlas rectangle outside the layout";
  return "";
}

void load_one(TQVSVM* core, int32_t style, uint16_t build) {
  char* text = nullptr;
  qv::rcm_strdup(&text, UiLabelFileName(style).c_str());
  char* joined = core->JoinBasePath(text);
  const std::string path = joined ? joined : "";
  qv::rcm_free(&joined);
  uint64_t size = 0;
  uint8_t* bytes = file_read_bounded(path.c_str(), kMaxFileBytes, "label table", &size);
  if (!bytes) return;  // the read logged why
  std::vector<UiLabelRow> rows;
  std::string why;
  const bool ok = ParseUiLabelTable(bytes, size, style, &rows, &why);
  // The rows hold copies of their names, so the bytes can go before the result is looked at.
  free(bytes);
  if (!ok) {
    QVX_LOG('!', "label table %s refused: %s", path.c_str(), why.c_str());
    return;
  }
  // The parser has refused names that repeat within a build, so emplace drops no row when `build`
  // is one build's flag.
  for (UiLabelRow& row : rows)
    if (UiLabelRowOfBuild(row, build)) g_labels[style].emplace(row.name, row);
}

const UiLabelRow* find_row(const char* label) {
  const int32_t style = UiStyle();
  if (!label || style < 0 || style > 2) return nullptr;
  // The pointer handed out points into the map and holds until the labels are next cleared or
  // loaded.
  const auto it = g_labels[style].find(label);
  return it == g_labels[style].end() ? nullptr : &it->second;
}

}  // namespace

bool ParseUiLabelTable(const uint8_t* data, size_t size, int32_t style, std::vector<UiLabelRow>* out,
                       std::string* why) {
  // Cleared first, so a caller's old rows do not survive a refusal.
  out->clear();
  *why = data ? header_fault(data, size, style) : "no bytes";
  if (!why->empty()) return false;
  const uint32_t count = TableLe(data + 8, 4);
  // A row without a build flag enters both sets. It therefore clashes with a flagged row of the
  // same name, while one row for the first build and one for the second may share a name.
  std::set<std::string> names[2];  // by build: first, second
  // header_fault has capped the count at 4096, which bounds this allocation.
  std::vector<UiLabelRow> rows(count);
  for (uint32_t r = 0; r < count; ++r) {
    *why = read_row(data + kHeaderBytes + (size_t)r * kLabelRowBytes, &rows[r]);
    for (int b = 0; b < 2 && why->empty(); ++b)
      if (UiLabelRowOfBuild(rows[r], b == 0 ? kUiLabelFirstBuild : kUiLabelSecondBuild) &&
          !names[b].insert(rows[r].name).second)
        *why = "label " + rows[r].name + " twice";
    if (!why->empty()) return false;
  }
  *out = std::move(rows);
  return true;
}

// Writes the layout ParseUiLabelTable reads, but checks nothing: a name of 48 bytes or more is cut
// to 48 without an ending zero, which read_row refuses.
std::vector<uint8_t> EncodeUiLabelTable(int32_t style, const std::vector<UiLabelRow>& rows) {
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  PutTableLe(&out, kVersion, 2);
  PutTableLe(&out, (uint32_t)style, 2);
  PutTableLe(&out, (uint32_t)rows.size(), 4);
  PutTableLe(&out, (uint32_t)kLabelRowBytes, 4);
  for (const UiLabelRow& row : rows) {
    uint8_t name[kLabelNameBytes] = {};
    memcpy(name, row.name.data(), std::min(row.name.size(), kLabelNameBytes));
    out.insert(out.end(), name, name + kLabelNameBytes);
    for (uint16_t v : {row.screen, row.atlas, row.alt_atlas, row.count, row.flags}) PutTableLe(&out, v, 2);
    // 48 name bytes and five 16-bit values make 58; six zeros fill the row to 64.
    out.insert(out.end(), 6, 0);
  }
  return out;
}

std::string UiLabelFileName(int32_t style) { return "ui/labels_f" + std::to_string(style) + ".tbl"; }

void LoadUiLabels(TQVSVM* core, uint16_t build) {
  // Comes before the null check, so a call without a core still empties the tables.
  ClearUiLabels();
  if (!core) return;
  for (int32_t style = 0; style <= 2; ++style) load_one(core, style, build);
}

void ClearUiLabels() {
  for (auto& labels : g_labels) labels.clear();
  // Taken only here, as the label maps above are not under this mutex.
  std::lock_guard<std::mutex> hold(g_reported_mutex);
  g_reported.clear();
}

std::vector<UiLabelRow> UiLabelRows(int32_t style) {
  std::vector<UiLabelRow> rows;
  if (style < 0 || style > 2) return rows;
  // The map's order makes the copied rows sorted by name.
  for (const auto& [name, row] : g_labels[style]) rows.push_back(row);
  return rows;
}

ScreenRect LayoutScreenRect(const uint8_t* layout, int32_t index) {
  // Stays zero for a null layout or an index outside the block. The copy by memcpy asks no
  // alignment of the layout bytes.
  ScreenRect r{0, 0, 0, 0};
  if (layout && index >= 0 && index < kLayoutScreenRects)
    memcpy(&r, layout + (size_t)index * sizeof r, sizeof r);
  return r;
}

AtlasRect LayoutAtlasRect(const uint8_t* layout, int32_t index) {
  // Atlas rectangles start after the screen block: index 2 is read at 5016 + 2 * 16 = 5048.
  AtlasRect r{0, 0, 0, 0};
  if (layout && index >= 0 && index < kLayoutAtlasRects)
    memcpy(&r, layout + kLayoutScreenBytes + (size_t)index * sizeof r, sizeof r);
  return r;
}

bool FindUiLabel(const uint8_t* layout, const char* label, int32_t index, bool alternate, UiLabelRects* out) {
  const UiLabelRow* row = find_row(label);
  // On false, *out is left untouched.
  if (!row || index < 0 || index >= row->count) return false;
  if (alternate && row->alt_atlas == kNoAtlas) return false;
  // With screen 10, atlas 40 and index 2, the atlas rectangle is 42; the screen rectangle is 12
  // with own screens, otherwise 10.
  const int32_t screen = row->screen + (row->flags & kUiLabelOwnScreens ? index : 0);
  out->screen = LayoutScreenRect(layout, screen);
  out->atlas = LayoutAtlasRect(layout, (alternate ? row->alt_atlas : row->atlas) + index);
  return true;
}

bool ResolveUiLabel(const uint8_t* layout, const char* label, int32_t index, bool alternate,
                    UiLabelRects* out) {
  if (FindUiLabel(layout, label, index, alternate, out)) return true;
  // A miss on image 2 of the alternate set of "Save" gives "Save #2*". The style is not part of
  // the key, so the same miss under another style is not logged again until ClearUiLabels.
  const std::string key =
      std::string(label ? label : "") + " #" + std::to_string(index) + (alternate ? "*" : "");
  std::lock_guard<std::mutex> hold(g_reported_mutex);
  if (g_reported.insert(key).second)
    QVX_LOG('!', "UI label \"%s\" image %d%s is not in the label table of UI style %d", label ? label : "",
            (int)index, alternate ? " (alternate)" : "", (int)UiStyle());
  return false;
}

std::vector<std::string> UnresolvedUiLabels() {
  std::lock_guard<std::mutex> hold(g_reported_mutex);
  // Copied under the mutex, so the caller's list is unaffected by later reports.
  return std::vector<std::string>(g_reported.begin(), g_reported.end());
}
