// The C entry points: argument checks, the handle's lock, and the conversion between the
// caller's continuous image coordinates and the detectors' pixel indices.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "mevra.h"
#include "mevra_board.h"
#include "mevra_cloud.h"
#include "mevra_marker.h"
#include "mevra_rect_check.h"
#include "mevra_script.h"
#include "mevra_state.h"
#include "mevra_truth.h"

namespace mevra {

namespace {

constexpr int32_t kMaxImageSide = 8192;  // the detectors index rows with 16 bits
constexpr int32_t kMaxMarkerPoints = 64;
constexpr int32_t kMaxGridPoints = 4096;
constexpr int32_t kMaxRectMarkers = 64;
constexpr int32_t kMaxEdgeAnswers = 64;
// Pixel i covers i to i + 1, so its centre lies at i + 0.5. Index 10 in a detector is position
// 10.5 for the caller.
constexpr float kPixelCentre = 0.5f;

// What goes into a detector passes through to_index and what comes out passes through to_position,
// exactly once each. A missed or doubled conversion shifts the result by half a pixel.
vec2_f32 to_index(float x, float y) { return {x - kPixelCentre, y - kPixelCentre}; }
mevra_vec2 to_position(vec2_f32 p) { return {p.x + kPixelCentre, p.y + kPixelCentre}; }

// Does the null and range checks for the entry points, which test only the result. It must run
// before the lock is taken, because the lock lives in the context that may be null.
CameraState* camera_of(mevra_context* context, int32_t camera) {
  if (!context || camera < 0 || camera >= MEVRA_CAMERAS) return nullptr;
  return &context->cameras[(size_t)camera];
}

// A scripted handle's call goes into the log; true when the handle answers from its script.
bool scripted(const mevra_context* context, const char* name, int32_t camera, const std::string& more = "") {
  // A null handle is not logged. The camera is logged before anyone checks it, so an out-of-range
  // index still appears in the log. Several callers ignore the answer: they want only the log line
  // and then go on as for an ordinary handle.
  if (!context || !context->script) return false;
  log_call(std::string(name) + " " + std::to_string(camera) + more);
  return true;
}

// Must pass before columns * rows is computed: it rules out negative sides, which would turn into
// huge sizes when cast to size_t.
bool board_dims_ok(mevra_grid_dims d) {
  return d.columns >= 2 && d.rows >= 2 && d.columns <= kMaxBoardSide && d.rows <= kMaxBoardSide;
}

// Recognises the board of the last search by its floor positions. Image positions cannot serve,
// since answer_board has overwritten those of the found crossings. The comparison is exact, so a
// caller that recomputes the floor positions with other rounding gets a new search.
bool same_board(const CameraState& s, mevra_grid_dims d, const mevra_marker_point* points) {
  const size_t n = (size_t)d.columns * (size_t)d.rows;
  // The sizes are compared first so that the loop below stays inside s.board, and so that
  // search_board can take over board_found as one flag per crossing.
  if (s.board_dims.columns != d.columns || s.board_dims.rows != d.rows || s.board.size() != n ||
      s.board_found.size() != n)
    return false;
  for (size_t k = 0; k < n; ++k)
    if (s.board[k].phy_x != points[k].phy_x || s.board[k].phy_y != points[k].phy_y ||
        s.board[k].phy_z != points[k].phy_z)
      return false;
  return true;
}

// Builds the detector's view of the records in the same row-by-row order, with image positions as
// pixel indices. The floor is taken as a plane, so phy_z is left out. The found and have arrays
// must still be filled before answer_board reads them.
Board board_of(mevra_grid_dims d, const mevra_marker_point* points) {
  Board b;
  b.columns = d.columns, b.rows = d.rows;
  const size_t n = (size_t)d.columns * (size_t)d.rows;
  b.given.resize(n);
  b.floor.resize(n);
  for (size_t k = 0; k < n; ++k) {
    b.given[k] = to_index(points[k].img_x, points[k].img_y);
    b.floor[k] = {points[k].phy_x, points[k].phy_y};
  }
  return b;
}

// The found crossings into the caller's records and the camera's memory of the search.
int32_t answer_board(CameraState* s, mevra_grid_dims d, const Board& b, mevra_marker_point* points,
                     int32_t* found) {
  const size_t n = b.given.size();
  for (size_t k = 0; k < n; ++k) {
    // A crossing that was not found keeps the image position the caller sent.
    if (!b.have[k]) continue;
    const mevra_vec2 p = to_position(b.found[k]);
    points[k].img_x = p.x, points[k].img_y = p.y;
  }
  // The memory is written after the loop above, so s->board holds the found positions that a later
  // estimate starts from.
  s->board_dims = d;
  s->board.assign(points, points + n);
  s->board_found = b.have;
  // The positions as they were before the search are kept apart, since the caller's records no
  // longer have them. An estimate puts them back into b.given, so they survive repeated estimates
  // too.
  s->board_given.resize(n);
  for (size_t k = 0; k < n; ++k) s->board_given[k] = to_position(b.given[k]);
  *found = b.count();
  // For a 6 x 4 board n is 24: 24 found answers MEVRA_BOARD_ALL, while 23 and also 0 answer
  // MEVRA_BOARD_SOME.
  return *found == (int32_t)n ? MEVRA_BOARD_ALL : MEVRA_BOARD_SOME;
}

// Answers with the fed positions and marks every crossing as found. The caller must have checked
// that truth.board has columns * rows entries, because the loop indexes it without a check.
int32_t answer_board_truth(CameraState* s, mevra_grid_dims d, mevra_marker_point* points, int32_t* found) {
  Board b = board_of(d, points);
  b.found.resize(b.given.size());
  b.have.assign(b.given.size(), 1);
  for (size_t k = 0; k < b.given.size(); ++k) b.found[k] = to_index(s->truth.board[k].x, s->truth.board[k].y);
  return answer_board(s, d, b, points, found);
}

// Shared path of the find and estimate calls. The order of sources is fed truth first, then the
// remembered search when estimating the same board, then a new search in the picture.
int32_t search_board(mevra_context* context, int32_t camera, mevra_grid_dims d, mevra_marker_point* points,
                     int32_t* found, bool estimate) {
  CameraState* s = camera_of(context, camera);
  if (!s || !points || !found || !board_dims_ok(d)) return MEVRA_BOARD_ERROR;
  std::lock_guard<std::mutex> hold(context->lock);
  const size_t n = (size_t)d.columns * (size_t)d.rows;
  // Tested before the picture, so fed truth answers even when no picture was set. Only the number
  // of points is compared: 24 fed points answer a 6 x 4 and a 4 x 6 board alike.
  if (s->truth.board.size() == n) return answer_board_truth(s, d, points, found);
  if (s->image.empty()) return MEVRA_BOARD_ERROR;
  Board b = board_of(d, points);
  // Without a remembered search of this board, as after a new picture, an estimate first runs the
  // search itself in the else branch.
  if (estimate && same_board(*s, d, points)) {
    // the records now carry the found positions: orientation comes from the first call's
    b.have = s->board_found;
    b.found.resize(n);
    // For crossings not found, s->board holds only the caller's position; b.have tells the two
    // apart.
    for (size_t k = 0; k < n; ++k) {
      b.found[k] = to_index(s->board[k].img_x, s->board[k].img_y);
      b.given[k] = to_index(s->board_given[k].x, s->board_given[k].y);
    }
  } else {
    find_board(s->image, &b);
  }
  if (estimate) estimate_board(s->image, &b);
  return answer_board(s, d, b, points, found);
}

// The product is taken in 64 bits, since 65536 x 65536 would overflow 32 bits. A 5 x 5 grid needs
// a count of exactly 25, and a negative count cannot match because both sides are at least 2.
bool grid_args_ok(int32_t marker, int32_t columns, int32_t rows, const mevra_vec2* grid, int32_t count) {
  return grid && marker >= 0 && marker < kMaxRectMarkers && columns >= 2 && rows >= 2 &&
         count <= kMaxGridPoints && (int64_t)columns * rows == count;
}

}  // namespace

// Drops what was derived from the previous picture. The fed truth, the marker vertices and the
// rectangle grids are not touched and outlive a picture. Zero dimensions keep same_board from
// matching, as valid boards have sides of at least 2.
void CameraState::clear_image_results() {
  board_dims = {0, 0};
  board.clear();
  board_found.clear();
  board_given.clear();
  candidates.clear();
  edge_cells.clear();
  edges_built = false;
}

// Replaces both lists together, in the caller's continuous coordinates. An empty list switches its
// kind back to real detection, because a board has at least 4 points and a marker call at least 1.
bool feed_truth(mevra_context* context, int32_t camera, const std::vector<mevra_vec2>& board,
                const std::vector<mevra_vec2>& markers) {
  CameraState* s = camera_of(context, camera);
  if (!s) return false;
  std::lock_guard<std::mutex> hold(context->lock);
  s->truth.board = board;
  s->truth.markers = markers;
  return true;
}

}  // namespace mevra

using namespace mevra;

extern "C" {

mevra_context* qvx_cal_smart_open(void) {
  const char* mode = std::getenv("MEVRA_MODE");
  // Checked before the script, so this way out leaves no line in the log.
  if (mode && std::strcmp(mode, "absent") == 0) return nullptr;
  const Script* script = script_for_open();
  if (script) {
    log_call(script->absent ? "open absent" : "open");
    if (script->absent) return nullptr;
  }
  auto* context = new (std::nothrow) mevra_context;
  // The handle holds its own copy, so a script change made later does not reach handles already
  // open.
  if (context && script) context->script = std::make_shared<const Script>(*script);
  return context;
}

// A null handle does nothing. The lock is not taken, as it is destroyed with the context: no other
// call may be running on the handle.
void qvx_cal_smart_close(mevra_context* context) {
  if (context && context->script) log_call("close");
  delete context;
}

int32_t qvx_cal_smart_load_camconfig(mevra_context* context, int32_t camera, const char* text) {
  scripted(context, "load_camconfig", camera);
  CameraState* s = camera_of(context, camera);
  if (!s) return MEVRA_BAD_ARGUMENT;
  std::lock_guard<std::mutex> hold(context->lock);
  s->camconfig = text ? text : "";
  return MEVRA_OK;
}

int32_t qvx_cal_smart_sendData(mevra_context* context, int32_t camera, const char* json) {
  scripted(context, "sendData", camera, json ? std::string(" ") + json : "");
  CameraState* s = camera_of(context, camera);
  if (!s) return MEVRA_BAD_ARGUMENT;
  std::lock_guard<std::mutex> hold(context->lock);
  s->data = json ? json : "";
  return MEVRA_OK;
}

int32_t qvx_cal_smart_set_image(mevra_context* context, int32_t camera, const QVX_CAL_SMART_IMAGE* image,
                                int32_t flags) {
  scripted(context, "set_image", camera);
  CameraState* s = camera_of(context, camera);
  if (!s) return MEVRA_BAD_ARGUMENT;
  std::lock_guard<std::mutex> hold(context->lock);
  // The old picture and its results go before the new one is checked. After a refused picture the
  // camera therefore has none, and without fed truth a board search answers MEVRA_BOARD_ERROR.
  s->image = {};
  s->clear_image_results();
  if (!image || !image->pixels || image->channels != 1 || image->width < 1 || image->height < 1 ||
      image->width > kMaxImageSide || image->height > kMaxImageSide)
    return MEVRA_BAD_ARGUMENT;
  s->image.width = image->width, s->image.height = image->height;
  // Rows are read as lying directly one after another, without padding. The size limits above keep
  // this to at most 8192 * 8192 = 67108864 bytes.
  s->image.pixels.assign(image->pixels, image->pixels + (size_t)image->width * (size_t)image->height);
  return MEVRA_OK;
}

int32_t qvx_cal_smart_findchessboard(mevra_context* context, int32_t camera, mevra_grid_dims dims,
                                     mevra_marker_point* points, int32_t* found, int32_t flags) {
  if (context && context->script) return scripted_board(context, camera, dims, points, found, false);
  return search_board(context, camera, dims, points, found, false);
}

int32_t qvx_cal_smart_estimate_chessboard(mevra_context* context, int32_t camera, mevra_grid_dims dims,
                                          mevra_marker_point* points, int32_t* found, int32_t flags) {
  if (context && context->script) return scripted_board(context, camera, dims, points, found, true);
  return search_board(context, camera, dims, points, found, true);
}

int32_t qvx_cal_smart_findmarker(mevra_context* context, int32_t camera, mevra_marker_point* markers,
                                 int32_t count) {
  if (context && context->script) return scripted_marker(context, camera, markers, count);
  CameraState* s = camera_of(context, camera);
  if (!s || !markers || count < 1 || count > kMaxMarkerPoints) return MEVRA_BAD_ARGUMENT;
  std::lock_guard<std::mutex> hold(context->lock);
  // The vertices and group size are remembered even when nothing is found, while the previous
  // candidates are dropped.
  s->markers.assign(markers, markers + count);
  s->group_size = marker_group_size(count);
  s->candidates.clear();
  // Matched by count alone, as for the board. The single candidate gets score 0, the best there
  // is.
  if (s->truth.markers.size() == (size_t)count) {
    s->candidates.push_back({s->truth.markers, 0.0f});
    return MEVRA_OK;
  }
  std::vector<vec2_f32> expected((size_t)count);
  for (int32_t i = 0; i < count; ++i) expected[(size_t)i] = to_index(markers[i].img_x, markers[i].img_y);
  for (const MarkerDetection& c : find_markers(s->image, expected, s->group_size)) {
    // points past the last whole marker keep the positions they came with
    std::vector<mevra_vec2> points((size_t)count);
    // Each candidate ends up with count points, so a point index in getMappingPoint means the same
    // vertex as in the caller's array.
    for (int32_t i = 0; i < count; ++i)
      points[(size_t)i] = (size_t)i < c.points.size() ? to_position(c.points[(size_t)i])
                                                      : mevra_vec2{markers[i].img_x, markers[i].img_y};
    s->candidates.push_back({std::move(points), c.score});
  }
  return s->candidates.empty() ? MEVRA_NOT_FOUND : MEVRA_OK;
}

int32_t qvx_cal_smart_getCandidateCount(mevra_context* context, int32_t camera) {
  scripted(context, "getCandidateCount", camera);
  CameraState* s = camera_of(context, camera);
  if (!s) return 0;
  std::lock_guard<std::mutex> hold(context->lock);
  return (int32_t)s->candidates.size();
}

mevra_vec2 qvx_cal_smart_getMappingPoint(mevra_context* context, int32_t camera, int32_t candidate,
                                         int32_t point) {
  scripted(context, "getMappingPoint", camera, " " + std::to_string(candidate) + " " + std::to_string(point));
  CameraState* s = camera_of(context, camera);
  if (!s) return {-1, -1};
  std::lock_guard<std::mutex> hold(context->lock);
  // The candidate index has to be checked before the point index, whose limit is read from that
  // candidate.
  if (candidate < 0 || (size_t)candidate >= s->candidates.size() || point < 0 ||
      (size_t)point >= s->candidates[(size_t)candidate].points.size())
    return {-1, -1};
  return s->candidates[(size_t)candidate].points[(size_t)point];
}

float qvx_cal_smart_getMappingScore(mevra_context* context, int32_t camera, int32_t candidate) {
  scripted(context, "getMappingScore", camera, " " + std::to_string(candidate));
  CameraState* s = camera_of(context, camera);
  if (!s) return MEVRA_NO_SCORE;
  std::lock_guard<std::mutex> hold(context->lock);
  if (candidate < 0 || (size_t)candidate >= s->candidates.size()) return MEVRA_NO_SCORE;
  return s->candidates[(size_t)candidate].score;
}

int32_t qvx_cal_smart_getCloudMappingPoint(mevra_context* context, int32_t camera) {
  if (scripted(context, "getCloudMappingPoint", camera))
    return camera_of(context, camera) ? (int32_t)context->script->cloud.size() : 0;
  CameraState* s = camera_of(context, camera);
  if (!s) return 0;
  std::lock_guard<std::mutex> hold(context->lock);
  return build_cloud(s);
}

// Copies the cloud the camera holds and does not build one; getCloudMappingPoint is the call that
// does, so it comes first.
int32_t qvx_cal_smart_getPhyCloudMappingPoints(mevra_context* context, int32_t camera, void* destination,
                                               int32_t stride, int32_t count) {
  if (context && context->script) return scripted_cloud(context, camera, destination, stride, count);
  CameraState* s = camera_of(context, camera);
  // A stride below 12 bytes would make neighbouring records overlap.
  if (!s || !destination || count < 0 || stride < (int32_t)(3 * sizeof(float))) return 0;
  std::lock_guard<std::mutex> hold(context->lock);
  const int32_t n = std::min(count, (int32_t)s->cloud.size());
  for (int32_t i = 0; i < n; ++i) {
    const float xyz[3] = {s->cloud[(size_t)i].x, s->cloud[(size_t)i].y, s->cloud_z[(size_t)i]};
    // Only the first 12 bytes of a record change: with a stride of 32, record 2 is written at
    // bytes 64 to 75. Copying bytes puts no alignment demand on the destination.
    std::memcpy(static_cast<char*>(destination) + (size_t)i * (size_t)stride, xyz, sizeof xyz);
  }
  return n;
}

int32_t qvx_cal_smart_getImgMappingPoints(mevra_context* context, int32_t camera, mevra_vec2 position,
                                          int32_t capacity, mevra_vec2* buffer, int32_t* count) {
  if (context && context->script) return scripted_nearest(context, camera, position, capacity, buffer, count);
  CameraState* s = camera_of(context, camera);
  // Zeroed before the other checks, so a caller that looks only at *count sees 0 after a refused
  // call.
  if (count) *count = 0;
  if (!s || !buffer || !count || capacity < 0) return 0;
  std::lock_guard<std::mutex> hold(context->lock);
  // The fixed array bounds the answer: a capacity of 100 is cut to 64 before the search.
  vec2_f32 near[kMaxEdgeAnswers];
  const int32_t n =
      nearest_edges(s, to_index(position.x, position.y), std::min(capacity, kMaxEdgeAnswers), near);
  for (int32_t i = 0; i < n; ++i) buffer[i] = to_position(near[i]);
  *count = n;
  return n;
}

void qvx_cal_smart_regRectMarkerContour(mevra_context* context, int32_t camera, int32_t marker,
                                        int32_t columns, int32_t rows, const mevra_vec2* grid,
                                        int32_t count) {
  scripted(context, "regRectMarkerContour", camera, " " + std::to_string(marker));
  CameraState* s = camera_of(context, camera);
  if (!s || !grid_args_ok(marker, columns, rows, grid, count)) return;
  std::lock_guard<std::mutex> hold(context->lock);
  // The first use of a marker number creates its entry and later ones replace the points.
  // Registering leaves the entry's scale and value as they are.
  RectGrid& g = s->grids[marker];
  g.points.assign(grid, grid + count);
  g.columns = columns, g.rows = rows;
}

void qvx_cal_smart_updateRectMarker(mevra_context* context, int32_t camera, int32_t marker, int32_t columns,
                                    int32_t rows, const mevra_vec2* grid, int32_t count, const float* values,
                                    int32_t value_count, float scale) {
  scripted(context, "updateRectMarker", camera,
           " " + std::to_string(marker) + " " + std::to_string(value_count));
  CameraState* s = camera_of(context, camera);
  // Written as !(scale > 0) so that NaN is refused along with zero and negatives; isfinite then
  // refuses infinity.
  if (!s || !grid_args_ok(marker, columns, rows, grid, count) || value_count < 0 ||
      (value_count > 0 && !values) || !(scale > 0) || !std::isfinite(scale))
    return;
  std::lock_guard<std::mutex> hold(context->lock);
  RectGrid& g = s->grids[marker];
  g.points.assign(grid, grid + count);
  g.columns = columns, g.rows = rows;
  g.scale = scale;
  // Of the caller's values only the first is kept, or 0 when there are none.
  g.value = value_count > 0 ? values[0] : 0;
}

int32_t qvx_cal_smart_validateRectMarker(mevra_context* context, uint64_t* results, int32_t count) {
  if (context && context->script) log_call("validateRectMarker " + std::to_string(count));
  if (!context || !results || count < 0) return MEVRA_BAD_ARGUMENT;
  std::lock_guard<std::mutex> hold(context->lock);
  bool scored = false;
  for (int32_t k = 0; k < count; ++k) {
    float entry[2] = {0, 0};
    // Entries past the last camera are still written, as zeros: a count of 10 gives zeros in
    // results 8 and 9.
    if (k < MEVRA_CAMERAS)
      for (int32_t marker = 0; marker < 2; ++marker) {
        const CameraState& s = context->cameras[(size_t)k];
        const auto grid = s.grids.find(marker);
        if (grid == s.grids.end()) continue;
        entry[marker] = rect_marker_score(rect_marker_distance(s, marker, grid->second));
        scored = scored || entry[marker] > 0;
      }
    // Two 4-byte floats fill one 64-bit entry, marker 0 at the lower address. They are copied as
    // bytes and not converted to an integer.
    std::memcpy(&results[k], entry, sizeof entry);
  }
  // A scripted handle still gets its entries computed from the real grids; only the return code
  // comes from the script.
  if (context->script) return context->script->validate_result;
  return scored ? MEVRA_OK : MEVRA_NOT_FOUND;
}

}  // extern "C"
