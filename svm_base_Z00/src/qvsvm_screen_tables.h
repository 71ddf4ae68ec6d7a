#pragma once
// The on-device screens' tables, one set per UI style, read from data files of the core at
// start-up: the item rectangles the keys move the pointer to (UI styles 1 and 2), the next item
// of each direction key (the same two styles) and the screen layout the widgets and the touch
// handling place their buttons by (UI styles 0 to 2). A style whose file is missing or refused
// has no item or navigation rows and an all-zero layout.
//
// File form (little-endian): "QVST", 16-bit kind (1 items, 2 navigation, 3 layout), 16-bit UI
// style, 32-bit row count, 32-bit row size, then the rows and nothing after them. Items: 16-byte
// rectangles {x, y, width, height} (int32), the 13 shared elements and then a whole number of
// screens of the style's stride; navigation: 16-byte rows {next item for columns 0 to 3}
// (int32), a whole number of blocks of the stride; layout: one row of 14520 bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TQVSVM;

constexpr int kScreenSharedRects = 13;
constexpr size_t kScreenLayoutBytes = 5016 + 8096 + 5 * 128 + 6 * 128;
constexpr int kMaxScreens = 64;  // screens (and navigation blocks) a table may hold

enum class ScreenTableKind : uint16_t { kItems = 1, kNavigation = 2, kLayout = 3 };

struct ScreenRect {
  int32_t x, y, width, height;
};
struct NavRow {
  int32_t next[4];  // the next item by column
};

struct StyleScreenTables {
  std::vector<ScreenRect> rects;  // the shared elements, then the screens
  std::vector<NavRow> nav;        // blocks of the style's stride
  std::array<uint8_t, kScreenLayoutBytes> layout{};
};
// The loaded tables of UI style 0, 1 or 2 (styles outside clamp to a set that stays empty).
StyleScreenTables& ScreenTables(int32_t style);

// Items per screen (and rows per navigation block): 13 in UI style 1, 14 in UI style 2, else 0.
int32_t ScreenItemStride(int32_t style);
// The file's name below the core's base directory, e.g. "ui/screen_items_f2.tbl".
std::string ScreenTableFileName(ScreenTableKind kind, int32_t style);

// The rows of one table file's bytes, checked against the kind and the style; false with the
// reason in *why (nothing stored) when the bytes do not form that table.
struct ScreenTableRows {
  std::vector<ScreenRect> rects;
  std::vector<NavRow> nav;
  std::vector<uint8_t> layout;
};
bool ParseScreenTable(const uint8_t* data, size_t size, ScreenTableKind kind, int32_t style,
                      ScreenTableRows* out, std::string* why);
// The file form of rows (the test tables and the fuzz seeds are written with it).
std::vector<uint8_t> EncodeScreenTable(ScreenTableKind kind, int32_t style, const void* rows, uint32_t count,
                                       uint32_t row_bytes);

// Every style's files through the core's base directory; a refused file logs '!' and leaves
// its table empty (the layout zero).
void LoadScreenTables(TQVSVM* core);
// Drops every loaded table.
void ClearScreenTables();

// The table files' little-endian fields (1 to 4 bytes), read and appended.
uint32_t TableLe(const uint8_t* p, int bytes);
void PutTableLe(std::vector<uint8_t>* out, uint32_t v, int bytes);
