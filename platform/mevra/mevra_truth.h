#pragma once
// Known positions that one camera's board and marker searches answer instead of detecting, so
// that a test can hold the caller's fit apart from detection. Not exported from libmevra.so:
// a test links the library's objects (mevra-static) to reach it.
#include <cstdint>
#include <vector>

#include "mevra.h"

namespace mevra {

// board: every crossing in slot order; markers: the one candidate's position of every marker
// point (score 0). Continuous image coordinates; an empty list gives detection back. false
// for a null handle or a camera out of range.
bool feed_truth(mevra_context* context, int32_t camera, const std::vector<mevra_vec2>& board,
                const std::vector<mevra_vec2>& markers);

}  // namespace mevra
