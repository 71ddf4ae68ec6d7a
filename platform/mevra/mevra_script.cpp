// The scripted answers and the call log of the test-only script mode.
#include "mevra_script.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "mevra_state.h"

namespace mevra {

namespace {

// One instance for the whole process, not one per handle; the lock guards both other fields.
struct ScriptState {
  std::mutex lock;
  std::shared_ptr<const Script> script;
  std::vector<std::string> calls;
};

ScriptState& state() {
  static ScriptState s;
  return s;
}

CameraState* scripted_camera(mevra_context* context, int32_t camera) {
  return camera >= 0 && camera < MEVRA_CAMERAS ? &context->cameras[(size_t)camera] : nullptr;
}

}  // namespace

void set_script(const Script* script) {
  ScriptState& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  s.script = script ? std::make_shared<const Script>(*script) : nullptr;
  s.calls.clear();
}

std::vector<std::string> script_calls() {
  ScriptState& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.calls;
}

const Script* script_for_open() {
  ScriptState& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.script.get();
}

// Takes the non-recursive lock itself, so a caller must not already hold it. Entries are dropped
// while no script is set.
void log_call(const std::string& entry) {
  ScriptState& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.script) s.calls.push_back(entry);
}

// Logs before checking its arguments, so refused calls show up in the log too. Both error returns
// leave points and found untouched.
int32_t scripted_board(mevra_context* context, int32_t camera, mevra_grid_dims dims,
                       mevra_marker_point* points, int32_t* found, bool estimate) {
  log_call(std::string(estimate ? "estimate_chessboard " : "findchessboard ") + std::to_string(camera));
  const Script& sc = *context->script;
  // Widened before multiplying so that large dimensions can't overflow; the limit of 4096 then
  // keeps the cast to int32_t lossless.
  const int64_t n = (int64_t)dims.columns * dims.rows;
  if (!scripted_camera(context, camera) || !points || !found || dims.columns < 0 || dims.rows < 0 || n > 4096)
    return MEVRA_BOARD_ERROR;
  if (sc.board_result == MEVRA_BOARD_ERROR) return MEVRA_BOARD_ERROR;
  // With 54 crossings, -1 gives 54, 20 gives 20 and 60 gives 54.
  const int32_t k = sc.board_found < 0 ? (int32_t)n : std::min((int32_t)n, sc.board_found);
  for (int32_t i = 0; i < k; ++i) {
    // Points from k on keep their handed-in position. With an x shift of 2 and a scatter of 0.5,
    // point 0 moves by 1.5 and point 1 by 2.5.
    points[i].img_x += sc.board_shift.x + (i % 2 ? sc.board_scatter : -sc.board_scatter);
    points[i].img_y += sc.board_shift.y;
  }
  *found = k;
  return sc.board_result;
}

int32_t scripted_marker(mevra_context* context, int32_t camera, mevra_marker_point* markers, int32_t count) {
  CameraState* s = scripted_camera(context, camera);
  // Built before the arguments are checked, hence its own test of markers and count. The casts
  // drop the fraction: 12.7 and 40.2 log as 12,40.
  const std::string where = markers && count > 0 ? " " + std::to_string((int)markers[0].img_x) + "," +
                                                       std::to_string((int)markers[0].img_y)
                                                 : "";
  log_call("findmarker " + std::to_string(camera) + where);
  if (!s || !markers || count < 1 || count > 64) return MEVRA_BAD_ARGUMENT;
  const Script& sc = *context->script;
  std::lock_guard<std::mutex> hold(context->lock);
  // Counted per handle across its cameras, and only for calls that pass the checks above: with two
  // scripted answers, the third such call gets MEVRA_OK.
  const size_t call = (size_t)context->marker_calls++;
  const int32_t answer = call < sc.marker_results.size() ? sc.marker_results[call] : MEVRA_OK;
  // Cleared before a scripted failure returns, so that an earlier search's candidates don't
  // outlive it.
  s->candidates.clear();
  if (answer != MEVRA_OK) return answer;
  std::vector<mevra_vec2> moved((size_t)count);
  for (int32_t i = 0; i < count; ++i)
    moved[(size_t)i] = {markers[i].img_x + sc.marker_shift.x, markers[i].img_y + sc.marker_shift.y};
  for (int32_t c = 0; c < sc.candidates; ++c) s->candidates.push_back({moved, sc.score});
  return MEVRA_OK;
}

int32_t scripted_cloud(mevra_context* context, int32_t camera, void* destination, int32_t stride,
                       int32_t count) {
  log_call("getPhyCloudMappingPoints " + std::to_string(camera) + " " + std::to_string(count));
  if (!scripted_camera(context, camera) || !destination || count < 0 || stride < (int32_t)(3 * sizeof(float)))
    return 0;
  const std::vector<std::array<float, 3>>& cloud = context->script->cloud;
  const int32_t n = std::min(count, (int32_t)cloud.size());
  // The stride is in bytes and may leave the floats unaligned, which memcpy tolerates. With a
  // stride of 16, point 2 starts at byte 32 and the last 4 bytes of each record stay as they were.
  for (int32_t i = 0; i < n; ++i)
    std::memcpy(static_cast<char*>(destination) + (size_t)i * (size_t)stride, cloud[(size_t)i].data(),
                3 * sizeof(float));
  return n;
}

int32_t scripted_nearest(mevra_context* context, int32_t camera, mevra_vec2 position, int32_t capacity,
                         mevra_vec2* buffer, int32_t* count) {
  // Zeroed ahead of the checks so that a refused query doesn't leave a stale count.
  if (count) *count = 0;
  if (!scripted_camera(context, camera) || !buffer || !count || capacity < 1 || !context->script->edges)
    return 0;
  buffer[0] = position;
  *count = 1;
  return 1;
}

}  // namespace mevra
