// The sparse-map walk against a plain loop over every byte: rows of every length around the
// 32-byte blocks, walks starting inside a block, and densities from empty to full.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "qvx/image/qvx_byte_scan.h"

namespace {

std::vector<int> set_indices_by_loop(const std::vector<uint8_t>& row, int begin, int end) {
  std::vector<int> out;
  for (int i = begin; i < end; ++i)
    if (row[size_t(i)]) out.push_back(i);
  return out;
}

std::vector<int> set_indices_by_walk(const std::vector<uint8_t>& row, int begin, int end) {
  std::vector<int> out;
  qv::for_each_set_byte(row.data(), begin, end, [&](int i) { out.push_back(i); });
  return out;
}

TEST(ByteScan, TheWalkVisitsExactlyTheSetBytesInOrder) {
  std::mt19937 rng(7);
  for (const double density : {0.0, 0.01, 0.2, 0.9, 1.0})
    for (int length = 0; length <= 100; ++length)
      for (const int begin : {0, 1, 15, 31, 33}) {
        if (begin > length) continue;
        std::vector<uint8_t> row(size_t(length) + 1, 0);
        std::bernoulli_distribution set(density);
        for (int i = 0; i < length; ++i) row[size_t(i)] = set(rng) ? uint8_t(1 + rng() % 255) : 0;
        row[size_t(length)] = 1;  // past the end: never visited
        EXPECT_EQ(set_indices_by_walk(row, begin, length), set_indices_by_loop(row, begin, length))
            << "density " << density << ", length " << length << ", from " << begin;
      }
}

}  // namespace
