#pragma once
// Guide-line grids, value tweens and the ground grid of the core's renderer.
//
// TDPGL: two sorted lists of guide lines (lateral positions across the driving path,
// longitudinal positions along it), each tied to a texture coordinate of the sprite atlas,
// turned into a regular grid of L x N vertices (vertex (i, j) = i x N + j) that is straight or
// bent around the turning centre. Tweens move one value in memory linearly over time; the
// renderer steps them once per display. All of it runs on the render thread only, unlocked.
// Millimetres in vehicle coordinates (x right, y forward).
#include <cstdint>

// One guide line: position (mm) and texture coordinate.
struct DPGL_MAP {
  float position;
  float texcoord;
};
static_assert(sizeof(DPGL_MAP) == 8);

// Adds a line to a list kept sorted by position (an equal position only takes the new texture
// coordinate); the coordinate is texel x texel_scale.
void AddGuideProfilePoint(DPGL_MAP** list, float position, int16_t texel, float texel_scale);
// A new list in which no two neighbours lie further apart than max_edge (> 0); null for an
// empty list.
DPGL_MAP* SubdivideDpglMap(const DPGL_MAP* list, float max_edge);

class TDPGL {
 public:
  TDPGL();
  ~TDPGL();  // not virtual: the owners hold the objects themselves
  TDPGL(const TDPGL&) = delete;
  TDPGL& operator=(const TDPGL&) = delete;

  void Clear();
  // Builds the subdivided lists (shared with the plain ones when both edges are 0; a list is
  // subdivided only with a positive edge), sizes the arrays, fills indices and texture
  // coordinates; answers L x N.
  int32_t SetMaxEdge(float lateral_edge, float longitudinal_edge);
  int32_t FillTexCoords(void* out, int32_t stride) const;
  virtual int32_t FillVertexCoords(void* out, int32_t stride) const;

  // The lists the grid is built from: the subdivided ones, else the plain ones.
  const DPGL_MAP* GridLateral() const { return sub_lateral ? sub_lateral : lateral; }
  const DPGL_MAP* GridLongitudinal() const { return sub_longitudinal ? sub_longitudinal : longitudinal; }

  DPGL_MAP* lateral = nullptr;  // rcm arrays
  DPGL_MAP* longitudinal = nullptr;
  DPGL_MAP* sub_lateral = nullptr;
  DPGL_MAP* sub_longitudinal = nullptr;
  float texel_scale_u = 0, texel_scale_v = 0;
  uint32_t change_flags = 3;  // 1 texture coordinates changed, 2 radius changed
  float radius = 0;           // signed turning radius; 0 straight
  float origin_x = 0, origin_y = 0;
  float pivot_x = 0, pivot_y = 1.0f;  // turning centre = (pivot x + radius, pivot y)
  float* positions = nullptr;         // rcm, 2 floats per vertex
  float* texcoords = nullptr;         // rcm, 2 floats per vertex
  uint16_t* indices = nullptr;        // rcm
};

// Element type codes of a tween target.
enum : uint8_t {
  QV_TWEEN_F32 = 6,
  QV_TWEEN_F64 = 7,
  QV_TWEEN_U8 = 8,
  QV_TWEEN_U16 = 9,
  QV_TWEEN_U32 = 10,
  QV_TWEEN_U64 = 11,
  QV_TWEEN_I8 = 12,
  QV_TWEEN_I16 = 13,
  QV_TWEEN_I32 = 14,
  QV_TWEEN_I64 = 15,
};

struct ValueTween {
  void* target;
  uint32_t start_time, end_time;  // ms
  int32_t count;                  // always 1
  uint8_t type;
  uint8_t spare;
  float start_value, end_value;
};
static_assert(sizeof(ValueTween) == 32);

// The value at `value` read as f32 through its element type (0 for an unknown code).
float TweenReadValue(const void* value, uint8_t type);
// Writes f into the target converted to its element type (nothing for an unknown code).
void TweenWriteValue(void* target, uint8_t type, float f);

// Starts (or restarts, for the same target) a tween from the target's current value to *end
// over duration ms counted from the last frame time.
ValueTween* StartTween(void* target, uint32_t duration, uint8_t type, const void* end);
// Advances every tween to now; ended ones write their exact end value and go.
void StepTweens();
int32_t TweenCount();
// The running tween of the target, or null.
const ValueTween* FindTween(const void* target);
// Drops every tween without writing (the library's unload).
void ClearTweens();
// The clock the tweens read (timeGetTime's milliseconds); tests put their own in.
void SetTweenClock(uint32_t (*clock)());
// That clock's reading now (tick_now unless a test put its own in).
uint32_t TweenClockNow();

// The ground grid under the vehicle in the vehicle view.
class TQVGrid {
 public:
  TQVGrid() = default;
  virtual ~TQVGrid() = default;

  uint8_t spare = 1;
  uint8_t visible = 1;                                 // "Show grid"
  int32_t left = -1, front = 1, right = 1, rear = -1;  // cells
  float origin_x = 0, origin_y = 0;
  float cell_width = 500, cell_depth = 500;
  float colour[4] = {0, 1, 0, 0.7f};
};

// Number of lines the grid has: (right - left + 1) + (front - rear + 1), 0 for an empty range.
int32_t GridLineCount(const TQVGrid* grid);
// Writes the grid's lines as x1, y1, x2, y2; out holds GridLineCount lines. Answers the count.
int32_t BuildGridLines(const TQVGrid* grid, float* out);
