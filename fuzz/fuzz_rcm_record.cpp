// Array records of the older layer over arbitrary bytes: a record either appends exactly
// what it answers or fails with the array as it was, and what was read writes back to a
// record that reads the same again.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qvx/qvx_core.h"
#include "stream.h"
#include "svec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  void* bytes = nullptr;
  QVX_STREAM s{};
  stream_open_memory(&s, &bytes);
  s.ops->write(s.ctx, data, size);
  s.ops->seek(s.ctx, 0, 0);
  void* a = nullptr;
  for (int i = 0; i < 4; ++i) {
    const int32_t before = qv::rcm_length(a);
    const int64_t got = qv::rcm_append_from_stream(&a, &s);
    if (got < 0 && qv::rcm_length(a) != before) abort();
    if (got > 0 && a && int64_t(qv::rcm_length(a) - before) * qv::rcm_elem_size_(qv::rcm_head(a)) != got)
      abort();
    if (got <= 0) break;
  }
  if (a) {
    void* out = nullptr;
    QVX_STREAM o{};
    stream_open_memory(&o, &out);
    qv::rcm_save_to_stream(a, &o);
    o.ops->seek(o.ctx, 0, 0);
    void* b = nullptr;
    if (qv::rcm_append_from_stream(&b, &o) != qv::rcm_size(a) || std::memcmp(a, b, size_t(qv::rcm_size(a))))
      abort();
    qv::rcm_free(&b);
    o.ops->close(o.ctx);
    svec_free(&out);
    qv::rcm_free(&a);
  }
  s.ops->close(s.ctx);
  svec_free(&bytes);
  return 0;
}
