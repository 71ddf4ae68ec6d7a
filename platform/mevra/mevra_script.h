#pragma once
// A test-only mode in which every handle opened afterwards answers from a script instead of
// detecting, and every call of the library is written to a log, so that a test can follow the
// caller's path through its calls. Not exported from libmevra.so: a test links the library's
// objects (mevra-static) to reach it.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "mevra.h"

namespace mevra {

struct Script {
  bool absent = false;  // qvx_cal_smart_open answers null
  // The board search's answer and found count (-1: every crossing); found crossings get the
  // position they were handed in moved by board_shift, and along x by board_scatter to the left
  // (even crossings) or right (odd ones), which no camera pose can follow.
  int32_t board_result = MEVRA_BOARD_ALL;
  int32_t board_found = -1;
  mevra_vec2 board_shift{0, 0};
  float board_scatter = 0;
  // The marker search's answers in call order (MEVRA_OK past the end), then the candidates:
  // each maps marker point k to the position it was handed in moved by marker_shift.
  std::vector<int32_t> marker_results;
  int32_t candidates = 1;
  mevra_vec2 marker_shift{0, 0};
  float score = 0;
  // The cloud's floor points; a nearest-edge query answers the position asked about, or
  // nothing when edges is off.
  std::vector<std::array<float, 3>> cloud;
  bool edges = true;
  int32_t validate_result = MEVRA_OK;
};

// Handles opened after the call answer from a copy of the script (null: they detect again);
// the log starts empty.
void set_script(const Script* script);
// The calls since set_script, one entry each: the name without "qvx_cal_smart_", the camera
// (none for open, close and the validation) and what the call's entry adds.
std::vector<std::string> script_calls();

// --- the library's side: the entry points hand a scripted handle's calls to these ---
// The script a new handle takes (null: none; an absent script makes open answer null).
const Script* script_for_open();
void log_call(const std::string& entry);
int32_t scripted_board(mevra_context* context, int32_t camera, mevra_grid_dims dims,
                       mevra_marker_point* points, int32_t* found, bool estimate);
int32_t scripted_marker(mevra_context* context, int32_t camera, mevra_marker_point* markers, int32_t count);
int32_t scripted_cloud(mevra_context* context, int32_t camera, void* destination, int32_t stride,
                       int32_t count);
int32_t scripted_nearest(mevra_context* context, int32_t camera, mevra_vec2 position, int32_t capacity,
                         mevra_vec2* buffer, int32_t* count);

}  // namespace mevra
