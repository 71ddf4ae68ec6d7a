#pragma once
// The capture dumps' "LZ4 " records read back with liblz4's own decoder: one byte of plane
// count, then per plane a 3-byte little-endian length and one LZ4 block.
#include <lz4.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qvsvm_test {

using CapturePlanes = std::vector<std::vector<uint8_t>>;

// Every record of a dump file's bytes, each plane decoded into at most `capacity` bytes; false
// in *whole when the bytes end inside a record or a block does not decode.
inline std::vector<CapturePlanes> ReadLz4CaptureRecords(const std::string& bytes, size_t capacity,
                                                        bool* whole) {
  std::vector<CapturePlanes> records;
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t at = 0;
  *whole = true;
  while (at < bytes.size()) {
    CapturePlanes planes(b[at++]);
    for (std::vector<uint8_t>& plane : planes) {
      if (bytes.size() - at < 3) return *whole = false, records;
      const size_t length = b[at] | (size_t)b[at + 1] << 8 | (size_t)b[at + 2] << 16;
      at += 3;
      if (bytes.size() - at < length) return *whole = false, records;
      plane.resize(capacity);
      const int got = length ? LZ4_decompress_safe(bytes.data() + at, reinterpret_cast<char*>(plane.data()),
                                                   (int)length, (int)capacity)
                             : 0;
      if (got < 0) return *whole = false, records;
      plane.resize((size_t)got);
      at += length;
    }
    records.push_back(std::move(planes));
  }
  return records;
}

}  // namespace qvsvm_test
