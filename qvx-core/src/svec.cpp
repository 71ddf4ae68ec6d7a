#include "svec.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "svec_pool.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QVX_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define QVX_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define QVX_POISON(p, n) ((void)(p), (void)(n))
#define QVX_UNPOISON(p, n) ((void)(p), (void)(n))
#endif
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint64_t kHdr = sizeof(svec_hdr);
// Requests beyond this never reach the allocator: they cannot be satisfied and some allocators
// (sanitisers among them) abort on them instead of answering null.
constexpr uint64_t kMaxBlock = uint64_t(PTRDIFF_MAX);

inline bool terminated(uint16_t es) { return es == 1 || es == 2 || es == 4; }

inline std::atomic_ref<uint32_t> refs(svec_hdr* h) { return std::atomic_ref<uint32_t>(h->refcount); }

inline char* data_of(svec_hdr* h) { return reinterpret_cast<char*>(h) + kHdr; }

// Bytes of a block of count elements; saturates to UINT64_MAX so that an overflowing request
// is refused rather than turned into a short block.
uint64_t block_bytes(uint64_t count, uint16_t es) {
  uint64_t elems, bytes;
  if (es == 0 || __builtin_add_overflow(count, terminated(es) ? 1 : 0, &elems) ||
      __builtin_mul_overflow(elems, uint64_t(es), &bytes) || __builtin_add_overflow(bytes, kHdr, &bytes))
    return UINT64_MAX;
  return bytes;
}

// One store of the terminator's width (a memset of es bytes would be a loop or a call).
inline void write_terminator(svec_hdr* h, uint64_t count, uint16_t es) {
  char* t = data_of(h) + count * es;
  if (es == 4)
    std::memset(t, 0, 4);
  else if (es == 1)
    *t = 0;
  else if (es == 2)
    std::memset(t, 0, 2);
}

// The allocation for a block of the given exact size, 0 when it cannot be had.
inline uint64_t allocation_bytes(uint64_t bytes) {
  if (bytes > kMaxBlock) return 0;
  const uint64_t c = svec_block_class(bytes);
  return c > kMaxBlock ? 0 : c;
}

svec_hdr* create(uint64_t count, uint16_t es) {
  const uint64_t bytes = allocation_bytes(block_bytes(count, es));
  if (!bytes) return nullptr;
  auto* h = static_cast<svec_hdr*>(std::malloc(bytes));
  if (!h) return nullptr;
  h->refcount = 1;
  h->flags = 0;
  h->elem_size = es;
  h->length = count;
  write_terminator(h, count, es);
  return h;
}

// A block carved from a pool: the flags hold its distance from the chunk's start.
constexpr uint16_t kCarved = 0x8000;
constexpr uint64_t kCarveAlign = 16;
static_assert(kCarved == svec_pool::kCarvedFlag && kCarveAlign == svec_pool::kAlign);

struct pool_chunk {
  uint32_t live;  // atomic: carved blocks not yet released, plus kHold while the pool carves
  uint32_t unused[3];
};
static_assert(sizeof(pool_chunk) == kCarveAlign);
constexpr uint32_t kHold = uint32_t(1) << 31;

inline bool carved(const svec_hdr* h) { return h->flags & kCarved; }

inline pool_chunk* chunk_of(svec_hdr* h) {
  return reinterpret_cast<pool_chunk*>(reinterpret_cast<char*>(h) -
                                       uint64_t(h->flags & ~kCarved) * kCarveAlign);
}

// Drops n of the chunk's counts; the chunk goes with the last.
void chunk_release(pool_chunk* c, uint32_t n) {
  if (std::atomic_ref<uint32_t>(c->live).fetch_sub(n, std::memory_order_acq_rel) == n) std::free(c);
}

// The memory of a block whose last reference is gone.
void free_block(svec_hdr* h) {
  if (!carved(h)) {
    std::free(h);
    return;
  }
  pool_chunk* c = chunk_of(h);
  QVX_POISON(h, svec_block_class(block_bytes(h->length, h->elem_size)));
  chunk_release(c, 1);
}

// A carved block that must grow past its room moves to a block of its own.
svec_hdr* move_out_of_pool(svec_hdr* h, uint64_t count, uint16_t es) {
  svec_hdr* n = create(count, es);
  if (!n) return nullptr;
  std::memcpy(data_of(n), data_of(h), std::min(h->length * h->elem_size, count * es));
  free_block(h);
  return n;
}

// Small blocks that grow move by allocation, copy and release: the C library serves those from
// its per-thread caches, where its realloc takes the general path at several times the cost.
constexpr uint64_t kSmallMove = 1024;

svec_hdr* move_block(svec_hdr* h, uint64_t bytes) {
  auto* n = static_cast<svec_hdr*>(std::malloc(bytes));
  if (!n) return nullptr;
  std::memcpy(n, h, kHdr + h->length * h->elem_size);
  std::free(h);
  return n;
}

// A block not carved, taken to want bytes, more than its class: moved when small, else
// reallocated. Null when the memory cannot be had (the block is then kept).
svec_hdr* enlarge(svec_hdr* h, uint64_t want) {
  return want <= kSmallMove ? move_block(h, want) : static_cast<svec_hdr*>(std::realloc(h, want));
}

// Grows a private block of its own element size and not carved (the usual way out of the
// in-class path) by count elements past its room: the new class from one size computation, the
// block moved or reallocated, length and terminator. Null when the size cannot be had.
svec_hdr* grow_own_block(svec_hdr* h, uint64_t count, uint16_t es) {
  const uint64_t len = h->length;
  uint64_t n;
  if (__builtin_add_overflow(len, count, &n)) return nullptr;
  const uint64_t want = allocation_bytes(block_bytes(n, es));
  if (!want) return nullptr;
  svec_hdr* g = enlarge(h, want);
  if (!g) return nullptr;
  g->length = n;
  write_terminator(g, n, es);
  return g;
}

// Reallocates only when the size class changes; a failed shrink keeps the larger block.
svec_hdr* resize_in_place(svec_hdr* h, uint64_t count, uint16_t es) {
  const uint64_t want = allocation_bytes(block_bytes(count, es));
  if (!want) return nullptr;
  const uint64_t have = svec_block_class(block_bytes(h->length, h->elem_size));
  svec_hdr* n = h;
  if (carved(h) && want > have) return move_out_of_pool(h, count, es);
  if (want > have && !carved(h)) {
    n = enlarge(h, want);
    if (!n) return nullptr;
  } else if (want != have && !carved(h)) {
    n = static_cast<svec_hdr*>(std::realloc(h, want));
    if (!n) n = h;
  }
  n->elem_size = es;
  n->length = count;
  write_terminator(n, count, es);
  return n;
}

// Drops one reference; frees at zero. Answers the count that remains. A count of 1 is the
// caller's own reference, which no other thread can share meanwhile: that block is freed
// without the read-modify-write (most blocks of a tree are never shared).
uint32_t release(svec_hdr* h) {
  if (refs(h).load(std::memory_order_acquire) == 1) {
    free_block(h);
    return 0;
  }
  if (const uint32_t left = svec_ref_drop_single(h)) return left;
  uint32_t before = refs(h).fetch_sub(1, std::memory_order_acq_rel);
  if (before == 1) {
    free_block(h);
    return 0;
  }
  return before - 1;
}

svec_hdr* copy_resize(svec_hdr* h, uint64_t count, uint16_t es) {
  svec_hdr* n = create(count, es);
  if (!n) return nullptr;
  uint64_t keep = std::min(h->length * h->elem_size, count * es);
  std::memcpy(data_of(n), data_of(h), keep);
  release(h);
  return n;
}

inline bool is_private(svec_hdr* h) { return refs(h).load(std::memory_order_acquire) == 1; }

// Resize by the one rule of the family: in place when private, else a private copy.
// Answers null (v untouched) when memory cannot be had.
svec_hdr* resize(svec_hdr* h, uint64_t count, uint16_t es) {
  return is_private(h) ? resize_in_place(h, count, es) : copy_resize(h, count, es);
}

inline uint16_t pick_size(const void* v, uint16_t es) {
  if (es) return es;
  return v ? svec_header(v)->elem_size : 0;
}

inline void* handle(svec_hdr* h) { return h ? data_of(h) : nullptr; }

// The in-class path with the usual element sizes as constants, as the typed inline path has
// them: the room test and the terminator then take no run-time size.
__attribute__((always_inline)) inline void* grow_in_class(void* v, uint64_t count, uint16_t es) {
  switch (es) {
    case 1:
      return svec_grow_in_class(v, count, 1);
    case 2:
      return svec_grow_in_class(v, count, 2);
    case 4:
      return svec_grow_in_class(v, count, 4);
    case 8:
      return svec_grow_in_class(v, count, 8);
    default:
      return svec_grow_in_class(v, count, es);
  }
}

// Index with negative values counted from the end; -1 when out of range.
inline int64_t resolve_index(int64_t index, uint64_t length) {
  if (index < 0) index += int64_t(length);
  if (index < 0 || uint64_t(index) >= length) return -1;
  return index;
}

}  // namespace

uint64_t svec_hdr_size() { return kHdr; }

// ---------------------------------------------------------------------------------------------
// pool

svec_pool::~svec_pool() { retire(); }

void svec_pool::retire() {
  if (!chunk_) return;
  chunk_release(static_cast<pool_chunk*>(chunk_), kHold - carved_);
  chunk_ = nullptr;
  next_ = end_ = nullptr;
  carved_ = 0;
}

// A new chunk, each twice the last up to the largest that the flags can address.
bool svec_pool::start_chunk() {
  // below the size that the C library serves from fresh mappings (page faults on every parse)
  constexpr uint64_t kFirst = 4096, kLargest = 64 * 1024;
  static_assert(kLargest / kCarveAlign < kCarved);
  retire();
  chunk_bytes_ = chunk_bytes_ ? std::min(chunk_bytes_ * 2, kLargest) : kFirst;
  auto* c = static_cast<pool_chunk*>(std::malloc(chunk_bytes_));
  if (!c) return false;
  c->live = kHold;
  chunk_ = c;
  next_ = reinterpret_cast<char*>(c) + sizeof(pool_chunk);
  end_ = reinterpret_cast<char*>(c) + chunk_bytes_;
  QVX_POISON(next_, uint64_t(end_ - next_));
  return true;
}

void svec_releaser::drop_block(void* v) {
  if (!v) return;
  svec_hdr* h = svec_header(v);
  if (!is_private(h)) {
    drop_shared(v);
    return;
  }
  if (!carved(h)) {
    free_block(h);
    return;
  }
  pool_chunk* c = chunk_of(h);
  QVX_POISON(h, svec_block_class(block_bytes(h->length, h->elem_size)));
  if (c != chunk_) {
    flush();
    chunk_ = c;
  }
  ++pending_;
}

void svec_releaser::drop_shared(void* v) {
  shared_drop& d = shared_[(reinterpret_cast<uintptr_t>(v) >> 4) % std::size(shared_)];
  if (d.block != v) {
    flush_shared(&d);
    d.block = v;
  }
  ++d.count;
}

void svec_releaser::flush_shared(shared_drop* d) {
  if (!d->count) return;
  svec_hdr* h = svec_header(d->block);
  if (QVX_SVEC_SINGLE_THREADED() ? (h->refcount -= d->count) == 0
                                 : refs(h).fetch_sub(d->count, std::memory_order_acq_rel) == d->count)
    free_block(h);
  d->block = nullptr;
  d->count = 0;
}

void svec_releaser::flush() {
  for (shared_drop& d : shared_) flush_shared(&d);
  if (pending_) chunk_release(static_cast<pool_chunk*>(chunk_), pending_);
  pending_ = 0;
}

void* svec_pool::from_array(const void* src, uint64_t count, uint16_t elem_size) {
  if (count == 0) return nullptr;
  const uint64_t exact = block_bytes(count, elem_size);
  // large blocks gain nothing from sharing a chunk
  if (exact > kLargestCarve) return svec_from_array(src, count, elem_size);
  const uint64_t bytes = (svec_block_class(exact) + kCarveAlign - 1) & ~(kCarveAlign - 1);
  if (uint64_t(end_ - next_) < bytes && !start_chunk()) return nullptr;
  auto* h = reinterpret_cast<svec_hdr*>(next_);
  QVX_UNPOISON(h, bytes);
  next_ += bytes;
  ++carved_;
  h->refcount = 1;
  h->flags = uint16_t(kCarved | (reinterpret_cast<char*>(h) - static_cast<char*>(chunk_)) / kCarveAlign);
  h->elem_size = elem_size;
  h->length = count;
  if (src) std::memcpy(data_of(h), src, count * elem_size);
  write_terminator(h, count, elem_size);
  return data_of(h);
}

void* svec_alloc(uint64_t count, uint16_t elem_size) {
  if (count == 0) return nullptr;
  return handle(create(count, elem_size));
}

void* svec_from_array(const void* src, uint64_t count, uint16_t elem_size) {
  void* v = svec_alloc(count, elem_size);
  if (v && src) std::memcpy(v, src, count * elem_size);
  return v;
}

bool svec_is_unique(const void* v) { return !v || is_private(svec_header(v)); }

void* svec_make_unique(void** v) {
  if (!v || !*v) return v ? *v : nullptr;
  svec_hdr* h = svec_header(*v);
  if (is_private(h)) return *v;
  svec_hdr* n = create(h->length, h->elem_size);
  if (!n) return nullptr;
  n->flags = carved(h) ? 0 : h->flags;  // where a block lives is its own
  std::memcpy(data_of(n), data_of(h), h->length * h->elem_size);
  release(h);
  *v = data_of(n);
  return *v;
}

uint32_t svec_free(void** v) {
  if (!v || !*v) return 0;
  svec_hdr* h = svec_header(*v);
  *v = nullptr;
  return release(h);
}

uint16_t svec_elem_size(const void* v) { return v ? svec_header(v)->elem_size : 0; }
uint64_t svec_length(const void* v) { return v ? svec_header(v)->length : 0; }
uint64_t svec_size(const void* v) { return v ? svec_header(v)->length * svec_header(v)->elem_size : 0; }

void* svec_share(const void* v) {
  if (!v) return nullptr;
  svec_ref_add(svec_header(v));
  return const_cast<void*>(v);
}

void* svec_assign(void** dst, void* src) {
  if (!dst) return src;
  if (*dst == src) return src;
  svec_free(dst);
  *dst = src;
  return src;
}

void* svec_get(const void* v, int64_t index) {
  if (!v) return nullptr;
  svec_hdr* h = svec_header(v);
  int64_t i = resolve_index(index, h->length);
  if (i < 0) return nullptr;
  return data_of(h) + uint64_t(i) * h->elem_size;
}

int64_t svec_inc_length(void** v, uint64_t count, uint16_t elem_size) {
  if (!v) return -1;
  uint16_t es = pick_size(*v, elem_size);
  if (!*v) {
    if (count == 0) return 0;
    svec_hdr* n = create(count, es);
    if (!n) return -1;
    *v = data_of(n);
    return 0;
  }
  svec_hdr* h = svec_header(*v);
  uint64_t old = h->length;
  if (count == 0) return int64_t(old);
  if (svec_grow_in_class(*v, count, elem_size)) return int64_t(old);
  if (old + count < old) return -1;
  svec_hdr* n = resize(h, old + count, es);
  if (!n) return -1;
  *v = data_of(n);
  return int64_t(old);
}

void* svec_set_length(void** v, uint64_t count, uint16_t elem_size) {
  if (!v) return nullptr;
  if (!*v) {
    if (count == 0) return nullptr;
    svec_hdr* n = create(count, elem_size);
    if (!n) return nullptr;
    *v = data_of(n);
    return *v;
  }
  if (count == 0) {
    svec_free(v);
    return nullptr;
  }
  svec_hdr* h = svec_header(*v);
  uint16_t es = pick_size(*v, elem_size);
  if (is_private(h) && h->length == count && h->elem_size == es) return *v;
  svec_hdr* n = resize(h, count, es);
  if (!n) return nullptr;
  *v = data_of(n);
  return *v;
}

void* svec_ensure_capa(void** v, uint64_t count, uint16_t elem_size) {
  if (!v) return nullptr;
  if (*v) {
    svec_hdr* h = svec_header(*v);
    if (is_private(h) && h->length >= count) return *v;
  }
  uint16_t es = pick_size(*v, elem_size);
  svec_hdr* n = count ? create(count, es) : nullptr;
  if (count && !n) return nullptr;
  svec_free(v);
  *v = handle(n);
  return *v;
}

namespace {

// Grows *v by count elements past its block's room (or of another element size): a new block
// for the null handle, else a resize by the family's rule. Answers the first new element.
void* grow_past_room(void** v, uint64_t count, uint16_t elem_size) {
  const uint16_t es = pick_size(*v, elem_size);
  if (!*v) {
    svec_hdr* n = create(count, es);
    *v = handle(n);
    return *v;
  }
  svec_hdr* h = svec_header(*v);
  const uint64_t old = h->length;
  if (old + count < old) return nullptr;
  svec_hdr* n = h->elem_size == es && !carved(h) && is_private(h) ? grow_own_block(h, count, es)
                                                                  : resize(h, old + count, es);
  if (!n) return nullptr;
  *v = data_of(n);
  return data_of(n) + old * es;
}

// Every append but the one-element one below: in class when there is room, else by
// reallocation. Out of line, so that the one-element path needs no saved registers and
// reaches it by a jump.
__attribute__((noinline)) void* append_general(void** v, uint64_t count, uint16_t elem_size) {
  if (!v) return nullptr;
  if (count == 0) return *v;
  if (void* p = grow_in_class(*v, count, elem_size)) return p;
  return grow_past_room(v, count, elem_size);
}

}  // namespace

namespace {

// A one-element append of es-byte elements on a handle slot (three fused compares and jumps).
template <uint16_t es>
__attribute__((always_inline)) inline bool one_element_of(void** v, uint64_t count, uint16_t elem_size) {
  return count == 1 && elem_size == es && v != nullptr;
}

// One element of the constant size es, the usual call: the in-class path folds to the typed
// inline path's instructions, and every other case leaves by a jump to the general path.
template <uint16_t es>
__attribute__((always_inline)) inline void* append_one(void** v) {
  void* const p = svec_grow_in_class(*v, 1, es);
  if (__builtin_expect(p != nullptr, 1)) return p;
  return append_general(v, 1, es);
}

}  // namespace

void* svec_append(void** v, uint64_t count, uint16_t elem_size) {
  // 4-byte elements (indices, floats) first; a size of 0 (the handle's own), several elements
  // and the unusual sizes to the general path.
  if (__builtin_expect(one_element_of<4>(v, count, elem_size), 1)) return append_one<4>(v);
  if (one_element_of<1>(v, count, elem_size)) return append_one<1>(v);
  if (one_element_of<8>(v, count, elem_size)) return append_one<8>(v);
  if (one_element_of<2>(v, count, elem_size)) return append_one<2>(v);
  return append_general(v, count, elem_size);
}

void* svec_cat(void** v, uint64_t count, uint16_t elem_size, const void* src) {
  void* p = append_general(v, count, elem_size);
  if (p && count && src) std::memcpy(p, src, count * svec_header(*v)->elem_size);
  return p;
}

void* svec_insert(void** v, int64_t index, uint64_t count, uint16_t elem_size) {
  if (!v) return nullptr;
  uint64_t old = svec_length(*v);
  if (old == 0) {
    void* n = count ? svec_alloc(count, pick_size(*v, elem_size)) : nullptr;
    if (count && !n) return nullptr;
    svec_free(v);
    *v = n;
    return n;
  }
  if (old + count < old) return nullptr;
  if (!svec_set_length(v, old + count, elem_size)) return nullptr;
  svec_hdr* h = svec_header(*v);
  uint16_t es = h->elem_size;
  char* d = data_of(h);
  if (index >= 0 && uint64_t(index) >= old) return d + old * es;
  if (index < 0) index = (index < -int64_t(old)) ? 0 : index + int64_t(old);  // no negation: INT64_MIN
  uint64_t i = uint64_t(index);
  std::memmove(d + (i + count) * es, d + i * es, (old - i) * es);
  return d + i * es;
}

void* svec_delete(void** v, int64_t index, uint64_t count) {
  if (!v || !*v) return nullptr;
  svec_hdr* h = svec_header(*v);
  uint64_t len = h->length;
  int64_t ri = resolve_index(index, len);
  if (ri < 0) return nullptr;
  uint64_t i = uint64_t(ri);
  uint16_t es = h->elem_size;
  if (count >= len - i) return svec_set_length(v, i, es);
  uint64_t nlen = len - count;
  uint64_t tail = len - i - count;
  if (is_private(h)) {
    std::memmove(data_of(h) + i * es, data_of(h) + (i + count) * es, tail * es);
    svec_hdr* n = resize_in_place(h, nlen, es);
    if (!n) {
      // shrinking realloc failed: the block is still valid, just longer than needed
      h->length = nlen;
      write_terminator(h, nlen, es);
      return *v;
    }
    *v = data_of(n);
    return *v;
  }
  svec_hdr* n = create(nlen, es);
  if (!n) return nullptr;
  std::memcpy(data_of(n), data_of(h), i * es);
  std::memcpy(data_of(n) + i * es, data_of(h) + (i + count) * es, tail * es);
  release(h);
  *v = data_of(n);
  return *v;
}

void svec_move_to_last(void* v, int64_t index) {
  if (!v) return;
  svec_hdr* h = svec_header(v);
  uint64_t len = h->length;
  if (index < 0) index += int64_t(len);
  if (index < 0 || uint64_t(index) + 1 >= len) return;
  // rotate in place: no scratch element, so any element size works
  char* d = data_of(h);
  uint16_t es = h->elem_size;
  std::rotate(d + uint64_t(index) * es, d + (uint64_t(index) + 1) * es, d + len * es);
}

uint64_t svec_popback_cb(void** v, void* context, uint64_t count, svec_pop_cb cb) {
  if (!v || !*v || count == 0) return 0;
  svec_hdr* h = svec_header(*v);
  uint64_t len = h->length;
  uint64_t k = std::min(count, len);
  if (cb) cb(context, data_of(h) + (len - k) * h->elem_size, k, h->elem_size);
  svec_set_length(v, len - k, h->elem_size);
  return k;
}

uint64_t svec_popfront_cb(void** v, void* context, uint64_t count, svec_pop_cb cb) {
  if (!v || !*v || count == 0) return 0;
  svec_hdr* h = svec_header(*v);
  uint64_t k = std::min(count, h->length);
  if (cb) cb(context, data_of(h), k, h->elem_size);
  svec_delete(v, 0, k);
  return k;
}

bool svec_equals_raw(const void* v, const void* raw, uint64_t count, uint16_t elem_size) {
  if (v == raw) return true;
  if (!v || !raw) return false;
  svec_hdr* h = svec_header(v);
  if (h->length != count || h->elem_size != elem_size) return false;
  return std::memcmp(v, raw, count * elem_size) == 0;
}

bool svec_equals(const void* a, const void* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  svec_hdr* ha = svec_header(a);
  svec_hdr* hb = svec_header(b);
  if (ha->length != hb->length || ha->elem_size != hb->elem_size) return false;
  return std::memcmp(a, b, ha->length * ha->elem_size) == 0;
}
