#pragma once
// A stream over a byte vector with the manners real streams have: reads and writes answered
// in pieces, a failure at a given byte (reads answer 0, writes take nothing more, while the
// size still tells of the bytes beyond), and no seek or tell at all.
//
//   qvx_test::TestStream s(bytes, {.piece = 3});
//   svec_load_from_stream(&v, s.get());
#include <cstdint>
#include <vector>

#include "stream.h"

namespace qvx_test {

struct StreamRule {
  uint64_t piece = 0;             // most bytes one read or write moves; 0: all that is asked
  uint64_t fail_at = UINT64_MAX;  // reads and writes stop at this offset
  bool sized = true;              // false: no seek and no tell slot
};

class TestStream {
 public:
  explicit TestStream(std::vector<uint8_t> bytes = {}, StreamRule rule = {});
  TestStream(const TestStream&) = delete;
  TestStream& operator=(const TestStream&) = delete;

  QVX_STREAM* get() { return &stream_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  int64_t position() const { return position_; }

 private:
  static int seek(void* ctx, int64_t offset, int whence);
  static uint64_t read(void* ctx, void* buffer, uint64_t count);
  static uint64_t write(void* ctx, const void* data, uint64_t count);
  static int64_t tell(void* ctx);
  static int close(void* ctx);
  uint64_t allowed(uint64_t count) const;

  std::vector<uint8_t> bytes_;
  StreamRule rule_;
  int64_t position_ = 0;
  QVX_STREAM stream_{};
};

}  // namespace qvx_test
