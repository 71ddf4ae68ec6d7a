// svec records: varilength count, varilength (element size x 2 | LZ4 flag), optional
// varilength compressed length, then the raw or LZ4-block payload.
#include <lz4.h>

#include <cstdlib>
#include <cstring>

#include "stream.h"
#include "stream_io.h"
#include "svec.h"
#include "system/qvx_system.h"

namespace {

// The size field keeps 16 bits of the doubled element size.
constexpr uint64_t kMaxElemSize = 0x7FFF;
// Restores the variable to its old length after a failed read; the elements that were there
// are untouched (growth kept them).
void roll_back(void** v, uint64_t old_length, uint16_t elem_size) {
  svec_set_length(v, old_length, elem_size);
}

uint64_t reject(const char* why) {
  QVX_LOG('X', "Invalid svec record: %s", why);
  return SVEC_STREAM_ERROR;
}

// The fields and the LZ4 payload when compression shrinks it; false (nothing written) when
// it does not.
bool write_packed(qvx_io::Writer* w, const void* v, uint64_t count, uint64_t elem) {
  const uint64_t total = count * elem;
  if (total > LZ4_MAX_INPUT_SIZE) return false;
  const int bound = LZ4_compressBound(int(total));
  auto* packed = static_cast<char*>(malloc(size_t(bound)));
  if (!packed) return false;
  const int clen = LZ4_compress_default(static_cast<const char*>(v), packed, int(total), bound);
  const bool shrinks = clen > 0 && uint64_t(clen) < total;
  if (shrinks) {
    w->varilength(((elem * 2) & 0xFFFF) + 1);
    w->varilength(uint64_t(clen));
    w->put(packed, uint64_t(clen));
  }
  free(packed);
  return shrinks;
}

}  // namespace

uint64_t svec_save_to_stream(const void* v, QVX_STREAM* stream, bool compress) {
  if (!stream || !stream->ops || !stream->ops->write) return 0;
  const uint64_t count = svec_length(v);
  const uint64_t elem = svec_elem_size(v);
  if (elem > kMaxElemSize) {
    QVX_LOG('X', "Element size %u does not fit an svec record", unsigned(elem));
    return 0;
  }
  qvx_io::Writer w{stream};
  w.varilength(count);
  if (count && !(compress && write_packed(&w, v, count, elem))) {
    w.varilength((elem * 2) & 0xFFFF);
    w.put(v, count * elem);
  }
  // a short write, or a buffered one that the flush lost, is no saved record
  return w.done() ? w.total : 0;
}

uint64_t svec_append_from_stream(void** v, QVX_STREAM* stream) {
  if (!v || !stream || !stream->ops || !stream->ops->read) return reject("no variable or stream");
  uint64_t count = 0, field = 0;
  if (!stream_read_varilength(stream, &count)) return reject("count cut short");
  if (count == 0) return 0;
  if (!stream_read_varilength(stream, &field)) return reject("element size cut short");
  if (field > 0xFFFF) return reject("element size field wider than 16 bits");
  const uint64_t elem = field / 2;
  const bool packed = field & 1;
  if (elem == 0) return reject("element size 0");
  if (count > UINT64_MAX / elem) return reject("count x element size overflows");
  const uint64_t total = count * elem;
  const uint16_t old_elem = svec_elem_size(*v);
  if (old_elem && old_elem != elem) return reject("element size differs from the array's");
  const uint64_t old_length = svec_length(*v);
  if (old_length + count < old_length) return reject("array length overflows");

  if (packed) {
    uint64_t clen = 0;
    if (!stream_read_varilength(stream, &clen)) return reject("compressed length cut short");
    // What the compressor writes: totals above its input limit are stored raw, and no block
    // is longer than its bound or expands more than 255-fold.
    if (total > LZ4_MAX_INPUT_SIZE) return reject("compressed payload too large");
    if (clen == 0 || clen > uint64_t(LZ4_compressBound(int(total)))) return reject("bad compressed length");
    if (total / 255 > clen + 16) return reject("compressed length too short for the count");
    uint8_t* block = qvx_io::read_block(stream, clen);
    if (!block) return reject("compressed payload cut short");
    auto* dst = static_cast<char*>(svec_append(v, count, uint16_t(elem)));
    if (!dst) {
      free(block);
      return reject("out of memory");
    }
    const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(block), dst, int(clen), int(total));
    free(block);
    if (got < 0 || uint64_t(got) != total) {
      roll_back(v, old_length, uint16_t(elem));
      return reject("LZ4 payload does not decode to count x element size bytes");
    }
    return total;
  }

  const int64_t avail = qvx_io::remaining(stream);
  if (avail >= 0) {
    if (total > uint64_t(avail)) return reject("payload cut short");
    auto* dst = svec_append(v, count, uint16_t(elem));
    if (!dst) return reject("out of memory");
    if (!qvx_io::read_exact(stream, dst, total)) {
      roll_back(v, old_length, uint16_t(elem));
      return reject("payload cut short");
    }
    return total;
  }
  uint8_t* block = qvx_io::read_block(stream, total);
  if (!block) return reject("payload cut short");
  void* dst = svec_cat(v, count, uint16_t(elem), block);
  free(block);
  if (!dst) return reject("out of memory");
  return total;
}

uint64_t svec_load_from_stream(void** v, QVX_STREAM* stream) {
  if (!v) return reject("no variable");
  svec_free(v);
  return svec_append_from_stream(v, stream);
}
