#pragma once
// The reads and writes under every stream reader and writer of the tree. A stream may answer
// a read in pieces; only one that answers 0 (or claims more than it was asked for) has ended
// or failed. Inline and in a namespace of their own: each library that
// reads streams carries its copy, none of them is exported.
//
// The readers and writers keep their own log texts and result codes; these loops only say
// how many bytes moved.
#include <cstdint>
#include <cstdlib>

#include "stream.h"

namespace qvx_io {

// Reads until n bytes arrived or the stream ends; the bytes read (n unless the stream ended
// or has no read slot).
inline uint64_t read_full(QVX_STREAM* s, void* buffer, uint64_t n) {
  if (!s || !s->ops || !s->ops->read || !buffer) return 0;
  auto* p = static_cast<uint8_t*>(buffer);
  uint64_t got = 0;
  while (got < n) {
    const uint64_t step = s->ops->read(s->ctx, p + got, n - got);
    if (step == 0 || step > n - got) break;
    got += step;
  }
  return got;
}

// All n bytes or nothing usable: false when the stream ended first.
inline bool read_exact(QVX_STREAM* s, void* buffer, uint64_t n) {
  return n == 0 || read_full(s, buffer, n) == n;
}

// One write of n bytes; its answer (0 without a write slot). Unlike a read, a write that
// answers less than it was given has failed: what it did take is not known to be the first
// bytes, so nothing is written again.
inline uint64_t write_full(QVX_STREAM* s, const void* data, uint64_t n) {
  if (!s || !s->ops || !s->ops->write || !data || n == 0) return 0;
  return s->ops->write(s->ctx, data, n);
}

inline bool write_all(QVX_STREAM* s, const void* data, uint64_t n) {
  return n == 0 || write_full(s, data, n) == n;
}

// Pushes what a file stream holds in its buffer to the file; false when those bytes did not
// take (a full disk shows here, not in the buffered write). Other kinds of stream hold no
// buffer of ours and answer true. Defined in qvx-core and not exported: for its own writers,
// which flush before they answer success.
bool flush(QVX_STREAM* s);

// For writers that can produce their bytes in place: room for the next n bytes of a memory
// stream, as a write of n bytes would leave the array (grown, or made unique when shared),
// the position already past it; the caller fills all n bytes. Null for any other kind of
// stream, for n of 0 or when memory runs out. Defined in qvx-core and not exported, as flush.
uint8_t* write_in_place(QVX_STREAM* s, uint64_t n);
// A memory stream, even one whose array is still empty (memory_stream_get_memory answers
// null for both).
bool is_memory_stream(const QVX_STREAM* s);

// A writer of several pieces that answers for them all: the bytes written, and whether every
// write took (after the first failure nothing more is written).
struct Writer {
  QVX_STREAM* s;
  uint64_t total = 0;
  bool failed = false;
  void put(const void* data, uint64_t n) {
    if (failed || n == 0) return;
    const uint64_t w = write_full(s, data, n);
    if (w != n) failed = true;
    total += w;
  }
  void varilength(uint64_t value) {
    uint8_t b[9];
    put(b, encode_varilength(b, value));
  }
  // Every piece took and reached the stream (flushed).
  bool done() { return !failed && flush(s); }
};

// Bytes after the position; -1 when the stream cannot tell (no tell or seek slot, or a seek
// that fails).
inline int64_t remaining(QVX_STREAM* s) {
  if (!s || !s->ops || !s->ops->tell || !s->ops->seek) return -1;
  const int64_t pos = s->ops->tell(s->ctx);
  const int64_t size = stream_get_size(s);
  if (pos < 0 || size < pos) return -1;
  return size - pos;
}

// The stream stopped answering before its end (a read that failed, not the end of the data);
// false when it cannot tell.
inline bool stopped_early(QVX_STREAM* s) { return remaining(s) > 0; }

// Up to n bytes into a new malloc block (free it), grown in steps as they arrive, so that a
// forged length costs no more memory than the bytes that really come; *got is their count.
// Null only when memory runs out.
inline uint8_t* read_up_to(QVX_STREAM* s, uint64_t n, uint64_t* got) {
  constexpr uint64_t kFirstStep = uint64_t(1) << 20, kLastStep = uint64_t(1) << 30;
  uint8_t* b = nullptr;
  uint64_t have = 0;
  uint64_t step = kFirstStep;
  *got = 0;
  while (have < n) {
    const uint64_t want = (n - have < step) ? n - have : step;
    auto* nb = static_cast<uint8_t*>(realloc(b, have + want));
    if (!nb) {
      free(b);
      return nullptr;
    }
    b = nb;
    const uint64_t arrived = read_full(s, b + have, want);
    have += arrived;
    if (arrived < want) break;
    if (step < kLastStep) step *= 2;
  }
  *got = have;
  return b ? b : static_cast<uint8_t*>(malloc(1));
}

// n bytes into a new malloc block (free it), null when the stream holds fewer. A stream that
// cannot tell its size is read as the bytes arrive (read_up_to).
inline uint8_t* read_block(QVX_STREAM* s, uint64_t n) {
  const int64_t avail = remaining(s);
  if (avail >= 0 && n > uint64_t(avail)) return nullptr;
  if (avail >= 0) {
    auto* b = static_cast<uint8_t*>(malloc(n ? n : 1));
    if (b && !read_exact(s, b, n)) {
      free(b);
      b = nullptr;
    }
    return b;
  }
  uint64_t got = 0;
  uint8_t* b = read_up_to(s, n, &got);
  if (b && got != n) {
    free(b);
    b = nullptr;
  }
  return b;
}

}  // namespace qvx_io
