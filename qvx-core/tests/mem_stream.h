#pragma once
// Test helper: a memory stream over its own byte array, closed at the end of the scope.
#include <cstdint>
#include <vector>

#include "stream.h"
#include "svec.h"

namespace qvx_test {

using Bytes = std::vector<uint8_t>;

struct MemStream {
  QVX_STREAM s{};
  void* data = nullptr;
  explicit MemStream(const Bytes& init = {}) {
    if (!init.empty()) data = svec_from_array(init.data(), init.size(), 1);
    stream_open_memory(&s, &data);
  }
  ~MemStream() {
    s.ops->close(s.ctx);
    svec_free(&data);
  }
  MemStream(const MemStream&) = delete;
  MemStream& operator=(const MemStream&) = delete;
  Bytes bytes() const {
    auto* p = static_cast<const uint8_t*>(data);
    return Bytes(p, p + svec_size(data));
  }
};

}  // namespace qvx_test
