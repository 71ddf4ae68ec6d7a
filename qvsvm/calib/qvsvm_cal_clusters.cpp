// Corner clusters and their descriptors, the calibration panel's view of a corner detection.
// Clusters keep the corners' own coordinates (pixel indices).
#include <cstring>
#include <vector>

#include "calib/qvsvm_cal_search.h"

namespace {

constexpr uint32_t kClusterColour = 0x80FFFFFF;

// Keeps coordinate sums instead of a mean, so that merging is plain addition and every corner
// weighs the same. Corners at x 10 and 13 give sx 23, count 2 and mean 11.5; adding one at 16
// gives 39 / 3 = 13. The count starts at 1, so the means never divide by zero.
struct Partial {
  float sx, sy;
  int32_t count;
  float mx() const { return sx / (float)count; }
  float my() const { return sy / (float)count; }
};

// The means and variances stay zero here; cal_cluster_descriptors fills them later.
void emit(std::vector<CornerCluster>* out, const Partial& p) {
  CornerCluster c{};
  c.x = p.mx(), c.y = p.my();
  c.count = p.count;
  c.colour = kClusterColour;
  out->push_back(c);
}

// One pass: each cluster not yet taken merges with its nearest later free partner within
// the radius; a cluster without one is final. Answers the merged clusters of the next pass.
std::vector<Partial> merge_pass(const std::vector<Partial>& in, float r2, std::vector<CornerCluster>* out) {
  std::vector<Partial> next;
  std::vector<bool> taken(in.size(), false);
  for (size_t i = 0; i < in.size(); ++i) {
    if (taken[i]) continue;
    size_t best = in.size();
    // The comparison is strict, so clusters exactly one radius apart stay separate (offset 3, 4 at
    // radius 5: 25 < 25 fails) and radius 0 merges nothing, not even duplicates.
    float best_d = r2;
    // Looking at later entries is enough, as each earlier one is already taken.
    for (size_t k = i + 1; k < in.size(); ++k) {
      if (taken[k]) continue;
      const float dx = in[k].mx() - in[i].mx(), dy = in[k].my() - in[i].my();
      if (dx * dx + dy * dy < best_d) best = k, best_d = dx * dx + dy * dy;
    }
    taken[i] = true;
    if (best == in.size()) {
      emit(out, in[i]);
      continue;
    }
    taken[best] = true;
    next.push_back({in[i].sx + in[best].sx, in[i].sy + in[best].sy, in[i].count + in[best].count});
  }
  // A merge uses up two inputs, so at most half of them go on: 7 corners leave at most 3, then 1,
  // then none, which ends the caller's loop.
  return next;
}

// The eight groups of four sample offsets (dx, dy) around a cluster.
const int8_t kGroups[8][4][2] = {
    {{0, -9}, {0, -6}, {0, 6}, {0, 9}}, {{6, -6}, {4, -4}, {-4, 4}, {-6, 6}},
    {{-9, 0}, {-6, 0}, {6, 0}, {9, 0}}, {{-6, -6}, {-4, -4}, {4, 4}, {6, 6}},
    {{0, -6}, {0, -5}, {0, 5}, {0, 6}}, {{4, -4}, {3, -3}, {-3, 3}, {-4, 4}},
    {{-6, 0}, {-5, 0}, {5, 0}, {6, 0}}, {{-4, -4}, {-3, -3}, {3, 3}, {4, 4}},
};

}  // namespace

// Frees the old list first, so *out has to be valid for rcm_free on entry. The answer is 1 even
// with no clusters or a failed allocation; callers have to look at the list itself.
int32_t cal_cluster_corners(CornerCluster** out, int32_t radius, const qv::fast_corner* corners,
                            int32_t count) {
  qv::rcm_free(out);
  std::vector<Partial> current;
  for (int32_t i = 0; i < count; ++i) current.push_back({(float)corners[i].x, (float)corners[i].y, 1});
  const float r2 = (float)radius * (float)radius;
  std::vector<CornerCluster> done;
  while (!current.empty()) current = merge_pass(current, r2, &done);
  if (done.empty()) return 1;
  qv::rcm_header* h = qv::rcm_alloc((int32_t)done.size(), sizeof(CornerCluster));
  if (!h) return 1;
  *out = static_cast<CornerCluster*>(qv::rcm_data(h));
  memcpy(*out, done.data(), done.size() * sizeof(CornerCluster));
  return 1;
}

int32_t cal_cluster_descriptors(CornerCluster* clusters, const uint8_t* image, uint32_t size,
                                uint32_t steps) {
  // Width sits in the low half and height in the high half: 0x01E00280 is 640 x 480. Both steps
  // below are packed alike and must fit a signed 16-bit value.
  const int32_t w = (int16_t)(size & 0xFFFF), h = (int16_t)(size >> 16);
  const int32_t pixel = (int16_t)(steps & 0xFFFF), row = (int16_t)(steps >> 16);
  for (int32_t i = 0; i < qv::rcm_length(clusters); ++i) {
    CornerCluster& c = clusters[i];
    const int32_t x = (int32_t)c.x, y = (int32_t)c.y;
    // The samples reach 9 pixels out, so at width 640 x may run from 9 to 630. Clusters nearer the
    // edge keep the descriptors they had.
    if (!(x > 8 && x < w - 9 && y > 8 && y < h - 9)) continue;
    for (int g = 0; g < 8; ++g) {
      int32_t v[4], sum = 0;
      for (int k = 0; k < 4; ++k) {
        v[k] = image[(ptrdiff_t)(y + kGroups[g][k][1]) * row + (ptrdiff_t)(x + kGroups[g][k][0]) * pixel];
        sum += v[k];
      }
      // Both divisions drop the fraction: 10, 20, 30, 41 sum to 101, giving mean 25 and variance
      // 531 / 4 = 132.
      const int32_t mean = sum / 4;
      int32_t var = 0;
      for (int k = 0; k < 4; ++k) var += (v[k] - mean) * (v[k] - mean);
      c.means[g] = mean;
      c.variances[g] = var / 4;
    }
  }
  return 1;
}
