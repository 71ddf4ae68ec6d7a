// Reads box headers and svec records from arbitrary bytes; every record that loads must
// survive saving (raw and LZ4) and loading again unchanged. The same bytes are also read whole
// as text, through a memory stream and through one that answers in small pieces.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "stream.h"
#include "svec.h"

namespace {

// The same bytes behind a stream that cannot seek or tell and answers in small pieces.
struct Unsized {
  QVX_STREAM inner;
  size_t piece;
  static uint64_t read(void* c, void* b, uint64_t n) {
    auto* u = static_cast<Unsized*>(c);
    return u->inner.ops->read(u->inner.ctx, b, n < u->piece ? n : u->piece);
  }
  static int seek(void*, int64_t, int) { return -1; }
  static int64_t tell(void*) { return -1; }
  static int close(void*) { return 0; }
  // The pieced stream that can still seek and tell.
  static int inner_seek(void* c, int64_t o, int w) {
    auto* u = static_cast<Unsized*>(c);
    return u->inner.ops->seek(u->inner.ctx, o, w);
  }
  static int64_t inner_tell(void* c) {
    auto* u = static_cast<Unsized*>(c);
    return u->inner.ops->tell(u->inner.ctx);
  }
};
const QVX_STREAM_OPS kUnsizedOps = {Unsized::seek, Unsized::read, nullptr,
                                    nullptr,       Unsized::tell, Unsized::close};
const QVX_STREAM_OPS kPiecedOps = {Unsized::inner_seek, Unsized::read, nullptr, nullptr,
                                   Unsized::inner_tell, Unsized::close};

// The text must come out the same whichever way the stream answers, and be terminated.
void read_text(QVX_STREAM* whole, QVX_STREAM* pieced) {
  ustr a = nullptr, b = nullptr;
  const uint64_t na = ustr_read_stream(&a, whole);
  const uint64_t nb = ustr_read_stream(&b, pieced);
  if (na != svec_length(a) || nb != na || !svec_equals(a, b)) abort();
  if (a && a[na] != 0) abort();
  svec_free(&a);
  svec_free(&b);
}

void check_round_trip(void* v, uint64_t got) {
  if (got != svec_size(v)) abort();
  for (bool compress : {false, true}) {
    void* out = nullptr;
    QVX_STREAM os;
    stream_open_memory(&os, &out);
    const uint64_t written = svec_save_to_stream(v, &os, compress);
    if (written != svec_size(out)) abort();
    os.ops->seek(os.ctx, 0, 0);
    void* back = nullptr;
    if (svec_load_from_stream(&back, &os) != got || !svec_equals(back, v)) abort();
    svec_free(&back);
    os.ops->close(os.ctx);
    svec_free(&out);
  }
}

void read_records(QVX_STREAM* s) {
  // Every successful read consumes at least one byte, so this ends.
  for (int i = 0; i < 64; ++i) {
    void* v = nullptr;
    const uint64_t got = svec_load_from_stream(&v, s);
    if (got == SVEC_STREAM_ERROR) {
      if (v) abort();
      break;
    }
    if (got == 0 && v) abort();
    if (got) check_round_trip(v, got);
    svec_free(&v);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  void* mem = svec_from_array(data, size, 1);
  QVX_STREAM s;
  stream_open_memory(&s, &mem);

  uint64_t type = 0, payload = 0;
  const uint64_t n = stream_read_box_header(&s, &type, &payload);
  if (n && n != uint64_t(s.ops->tell(s.ctx))) abort();
  s.ops->seek(s.ctx, 0, 0);

  uint64_t value = 0;
  if (stream_read_varilength(&s, &value)) {
    uint8_t buf[9];
    if (encode_varilength(buf, value) == 0 || decode_varilength(buf) != value) abort();
  }

  s.ops->seek(s.ctx, 0, 0);
  read_records(&s);

  s.ops->seek(s.ctx, 0, 0);
  Unsized u{s, size ? size_t(data[0] % 13) + 1 : 1};
  QVX_STREAM us{&kUnsizedOps, &u};
  read_records(&us);

  QVX_STREAM ps{&kPiecedOps, &u};
  read_text(&s, &ps);

  s.ops->close(s.ctx);
  svec_free(&mem);
  return 0;
}
