#pragma once
// The chequerboard: crossings found in the picture and ordered into the caller's grid, and
// the completion of a partly found board.
#include <cstdint>
#include <vector>

#include "mevra_corners.h"

namespace mevra {

// One board of columns x rows crossings, slot r * columns + c. Positions are pixel indices.
struct Board {
  int32_t columns = 0, rows = 0;
  std::vector<vec2_f32> given;  // where the caller expects the crossings: orientation only
  std::vector<vec2_f32> floor;  // the crossings' floor positions (x, y)
  std::vector<vec2_f32> found;
  std::vector<uint8_t> have;  // 1 where found holds a crossing

  int32_t count() const;
};

constexpr int32_t kMaxBoardSide = 64;

// Fills found and have from the picture; answers the number found.
int32_t find_board(const Gray& g, Board* board);

// Predicts the missing crossings from a homography of the found ones (from grid indices, from
// the given positions, or from the floor positions to the picture with the lens bend that the
// given positions show taken out; whichever predicts left-out lines of crossings best),
// refines each in the picture where a crossing is there, and fills every slot. Answers the slots filled: all,
// or the found count when fewer than four were found.
int32_t estimate_board(const Gray& g, Board* board);

}  // namespace mevra
