/*
 * Reads the per-style screen table files into one shared array, checking each on the way, and can
 * write the same file form. LoadScreenTables empties the array, then load_one reads a file, has
 * ParseScreenTable check it and moves its rows in, so a refused file leaves its table as cleared.
 * ScreenTables hands out references into that array: a later load or clear replaces the contents
 * under them, and pointers to single rows do not survive it. EncodeScreenTable reverses the
 * parsing but checks nothing.
 */
#include "qvsvm_screen_tables.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/qvsvm_core.h"
#include "stream.h"
#include "system/qvx_system.h"

namespace {

constexpr char kMagic[4] = {'Q', 'V', 'S', 'T'};
constexpr size_t kHeaderBytes = 16;
constexpr size_t kRowBytes = 16;
// the largest file of any kind: a layout row or the most rows of 16 bytes
constexpr uint64_t kMaxFileBytes =
    kHeaderBytes + std::max(kScreenLayoutBytes, (kScreenSharedRects + kMaxScreens * 14) * kRowBytes);

StyleScreenTables g_tables[3];

// Rows of 16 bytes as four int32 each.
void read_rows(const uint8_t* p, uint32_t count, int32_t (*row)[4]) {
  for (uint32_t r = 0; r < count; ++r)
    for (int c = 0; c < 4; ++c) row[r][c] = (int32_t)TableLe(p + r * kRowBytes + c * 4, 4);
}

// The row count the kind allows for the style; empty when it holds.
std::string row_count_fault(ScreenTableKind kind, int32_t stride, uint32_t rows) {
  // Items must be 13 + n * stride rows with n from 0 to 64: in style 1, 39 rows are two screens
  // and 40 are refused. Fewer than 13 is tested first because the unsigned subtraction would wrap.
  // The stride must not be 0 for items and navigation; header_fault turns such styles away before
  // the call.
  switch (kind) {
    case ScreenTableKind::kItems:
      if (rows < (uint32_t)kScreenSharedRects || (rows - kScreenSharedRects) % stride != 0 ||
          (rows - kScreenSharedRects) / stride > (uint32_t)kMaxScreens)
        return "item rows are not the shared elements and whole screens";
      return "";
    case ScreenTableKind::kNavigation:
      if (rows % stride != 0 || rows / stride > (uint32_t)kMaxScreens)
        return "navigation rows are not whole blocks";
      return "";
    case ScreenTableKind::kLayout:
      return rows == 1 ? "" : "a layout holds one row";
  }
  return "unknown kind";
}

std::string header_fault(const uint8_t* data, size_t size, ScreenTableKind kind, int32_t style) {
  // The size comes first, as the later tests read header bytes.
  if (size < kHeaderBytes) return "cut short in its header";
  if (memcmp(data, kMagic, 4) != 0) return "not a screen table";
  if (TableLe(data + 4, 2) != (uint32_t)kind) return "a table of another kind";
  if ((int32_t)TableLe(data + 6, 2) != style) return "a table of another UI style";
  const uint32_t rows = TableLe(data + 8, 4), row_bytes = TableLe(data + 12, 4);
  const size_t want_row = kind == ScreenTableKind::kLayout ? kScreenLayoutBytes : kRowBytes;
  if (row_bytes != want_row) return "rows of another size";
  const int32_t stride = ScreenItemStride(style);
  if (kind != ScreenTableKind::kLayout && stride == 0) return "no key navigation in this UI style";
  std::string fault = row_count_fault(kind, stride, rows);
  if (!fault.empty()) return fault;
  // The body must match exactly: 26 navigation rows need 26 * 16 = 416 bytes after the header, and
  // one byte more or less is refused.
  if ((uint64_t)(size - kHeaderBytes) != (uint64_t)rows * row_bytes)
    return size - kHeaderBytes < (uint64_t)rows * row_bytes ? "cut short" : "longer than its rows";
  return "";
}

void load_one(TQVSVM* core, ScreenTableKind kind, int32_t style) {
  char* text = nullptr;
  qv::rcm_strdup(&text, ScreenTableFileName(kind, style).c_str());
  char* joined = core->JoinBasePath(text);
  const std::string path = joined ? joined : "";
  qv::rcm_free(&joined);
  uint64_t size = 0;
  uint8_t* bytes = file_read_bounded(path.c_str(), kMaxFileBytes, "screen table", &size);
  if (!bytes) return;  // the read logged why
  ScreenTableRows rows;
  std::string why;
  // Parsing fills a local, so g_tables changes only for a file that passed. The rows are copies,
  // which lets the bytes be freed before the result is looked at.
  const bool ok = ParseScreenTable(bytes, size, kind, style, &rows, &why);
  free(bytes);
  if (!ok) {
    QVX_LOG('!', "screen table %s refused: %s", path.c_str(), why.c_str());
    return;
  }
  // Each file replaces just its own kind's part; the style's other tables stay as they are.
  StyleScreenTables& t = g_tables[style];
  if (kind == ScreenTableKind::kItems) t.rects = std::move(rows.rects);
  if (kind == ScreenTableKind::kNavigation) t.nav = std::move(rows.nav);
  if (kind == ScreenTableKind::kLayout) memcpy(t.layout.data(), rows.layout.data(), kScreenLayoutBytes);
}

}  // namespace

StyleScreenTables& ScreenTables(int32_t style) {
  static StyleScreenTables none;
  if (style < 0 || style > 2) {
    // Reset on each such call, so nothing written through an earlier reference shows up.
    none = StyleScreenTables{};
    return none;
  }
  return g_tables[style];
}

int32_t ScreenItemStride(int32_t style) { return style == 1 ? 13 : style == 2 ? 14 : 0; }

std::string ScreenTableFileName(ScreenTableKind kind, int32_t style) {
  const char* what = kind == ScreenTableKind::kItems        ? "items"
                     : kind == ScreenTableKind::kNavigation ? "nav"
                                                            : "layout";
  return "ui/screen_" + std::string(what) + "_f" + std::to_string(style) + ".tbl";
}

bool ParseScreenTable(const uint8_t* data, size_t size, ScreenTableKind kind, int32_t style,
                      ScreenTableRows* out, std::string* why) {
  *why = data ? header_fault(data, size, kind, style) : "no bytes";
  // An empty *why means that the checks passed; *out is not touched before this point.
  if (!why->empty()) return false;
  const uint32_t rows = TableLe(data + 8, 4);
  const uint8_t* body = data + kHeaderBytes;
  *out = ScreenTableRows{};
  if (kind == ScreenTableKind::kItems) {
    out->rects.resize(rows);
    // The cast relies on ScreenRect being four int32 in file order; an added or moved field would
    // break it. The same holds for NavRow below.
    read_rows(body, rows, reinterpret_cast<int32_t(*)[4]>(out->rects.data()));
  } else if (kind == ScreenTableKind::kNavigation) {
    out->nav.resize(rows);
    read_rows(body, rows, reinterpret_cast<int32_t(*)[4]>(out->nav.data()));
  } else {
    out->layout.assign(body, body + kScreenLayoutBytes);
  }
  return true;
}

std::vector<uint8_t> EncodeScreenTable(ScreenTableKind kind, int32_t style, const void* rows, uint32_t count,
                                       uint32_t row_bytes) {
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  PutTableLe(&out, (uint32_t)kind, 2);
  PutTableLe(&out, (uint32_t)style, 2);
  PutTableLe(&out, count, 4);
  PutTableLe(&out, row_bytes, 4);
  const uint8_t* p = static_cast<const uint8_t*>(rows);
  if (kind == ScreenTableKind::kLayout) {
    out.insert(out.end(), p, p + (size_t)count * row_bytes);
    return out;
  }
  // int32 rows written little-endian whatever the host
  const int32_t* v = static_cast<const int32_t*>(rows);
  // `rows` must hold count * row_bytes bytes of int32 values: 26 rows of 16 bytes give 104 values.
  for (size_t i = 0; i < (size_t)count * row_bytes / 4; ++i) PutTableLe(&out, (uint32_t)v[i], 4);
  return out;
}

void LoadScreenTables(TQVSVM* core) {
  ClearScreenTables();
  if (!core) return;
  for (int32_t style = 0; style <= 2; ++style) {
    load_one(core, ScreenTableKind::kLayout, style);
    // Style 0 has no stride, so it gets a layout and no item or navigation files.
    if (ScreenItemStride(style) == 0) continue;
    load_one(core, ScreenTableKind::kItems, style);
    load_one(core, ScreenTableKind::kNavigation, style);
  }
}

void ClearScreenTables() {
  for (StyleScreenTables& t : g_tables) t = StyleScreenTables{};
}

uint32_t TableLe(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  // Starts at the highest byte: the bytes 34 12 (hex) give 0x12, then 0x1234.
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void PutTableLe(std::vector<uint8_t>* out, uint32_t v, int bytes) {
  // Lowest byte first; bits above the width are dropped, so 0x12345 in 2 bytes becomes 45 23
  // (hex).
  for (int i = 0; i < bytes; ++i) out->push_back((uint8_t)(v >> (8 * i)));
}
