#pragma once
// svec: reference-counted, copy-on-write array handled through a pointer to its first element.
// A 16-byte header lies right before the elements; 1-, 2- and 4-byte elements keep one zero
// element after the last, so byte arrays are always zero-terminated strings.
//
// A null handle is the empty array and is accepted everywhere. A block whose count is above 1
// is read-only: every changing function here first gives the caller a private copy.
//
// Out of memory (or a size request that does not fit the address space) leaves the handle as
// it was and answers null (-1 for svec_inc_length); nothing is ever shortened silently.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "qvx_api.h"

#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define QVX_SVEC_SINGLE_THREADED() (__libc_single_threaded != 0)
#endif
#ifndef QVX_SVEC_SINGLE_THREADED
#define QVX_SVEC_SINGLE_THREADED() false
#endif

struct svec_hdr {
  uint32_t refcount;   // atomic; 1 when created
  uint16_t flags;      // reserved, 0
  uint16_t elem_size;  // bytes per element
  uint64_t length;     // element count (terminator not counted)
};
static_assert(sizeof(svec_hdr) == 16);

// Header of a non-null handle.
inline svec_hdr* svec_header(const void* v) {
  return reinterpret_cast<svec_hdr*>(const_cast<char*>(static_cast<const char*>(v)) - sizeof(svec_hdr));
}

// One more holder. While the process runs a single thread (the C library's flag, which turns
// false for good before the first other thread starts) no one else can see the count, and a
// plain add does what the locked one does at a fraction of its cost, as shared_ptr does.
inline void svec_ref_add(svec_hdr* h) {
  if (QVX_SVEC_SINGLE_THREADED())
    ++h->refcount;
  else
    std::atomic_ref<uint32_t>(h->refcount).fetch_add(1, std::memory_order_relaxed);
}

// Drops a reference that is not the last one (the count was above 1 when read) while the
// process runs a single thread: answers the count that remains, or 0 when the caller must
// take the full release (other threads, or the last reference).
inline uint32_t svec_ref_drop_single(svec_hdr* h) {
  if (!QVX_SVEC_SINGLE_THREADED() || h->refcount <= 1) return 0;
  return --h->refcount;
}

// Blocks are allocated in size classes, the powers of two from 32 bytes, and a block of
// length n always holds the class of its exact size. So the room for growth follows from the
// header alone: no capacity field, and the block keeps the 16-byte header, the terminator and
// copy-on-write. Appends of one element cost amortised O(1) and reallocate once per doubling,
// as often as std::vector does; a block never holds more than half unused. One formula for
// every size (no branch) keeps the one-element append short.
inline uint64_t svec_block_class(uint64_t bytes) {
  return uint64_t(1) << (64 - __builtin_clzll((bytes - 1) | 31));
}

// True when a block grown from exactly bytes (at least 17) to grown bytes (not fewer) stays in
// the class of bytes, that is when (grown - 1) | 31 has the top bit of (bytes - 1) | 31: an
// exclusive or and a compare instead of deriving the class (a bit scan and a shift by a register).
inline bool svec_stays_in_class(uint64_t bytes, uint64_t grown) {
  const uint64_t a = (bytes - 1) | 31, b = (grown - 1) | 31;
  return (a ^ b) < a;
}

// True when a block of exactly bytes (at least 17) fills its class, that is when bytes is a
// power of two. For elements of 1, 2, 4 or 8 bytes (dividing every class) a block that is not
// full has room for one more element, and bytes / elem_size = length + terminator +
// 16 / elem_size is a power of two exactly when bytes is, so it may stand for bytes: the
// one-element append tests that in two instructions instead of deriving the class.
inline bool svec_block_full(uint64_t bytes) { return (bytes & (bytes - 1)) == 0; }

// Writes the zero element after the last of a 1-, 2- or 4-byte array, as one store of its width
// rather than a memset call. Given the caller's element type (a number or an enumeration of that
// width) the zero is stored as that type, addressed as an element like the caller's own store:
// one instruction fewer per append and 12 to 14 % off the typed one-element append. Any other
// type would let the compiler take the terminator and the caller's reads of it (as char32_t, say)
// for different objects; the element's own type is the one those reads use.
template <class Elem>
__attribute__((always_inline)) inline void svec_store_terminator(char* t, uint16_t es) {
  using E = std::remove_cv_t<Elem>;
  if constexpr (std::is_arithmetic_v<E> || std::is_enum_v<E>) {
    if (sizeof(E) == es && es <= 4) {
      *reinterpret_cast<E*>(t) = E();
      return;
    }
  }
  if (es == 1)
    *t = 0;
  else if (es == 2)
    std::memset(t, 0, 2);
  else if (es == 4)
    std::memset(t, 0, 4);
}

// Grows a private block by count elements when its class has the room: answers the first new
// element, or null when the caller must take the reallocating path (null handle, shared
// block, another element size, or no room). The length and element size need no ordering
// against the reference count (no other holder writes them while the caller holds a
// reference); the acquire load comes before any write into the block. Always inlined: only with the
// caller's constant element size does it fold to the few instructions the append is worth.
// Elem names the caller's element type where it has one (see svec_store_terminator).
template <class Elem = void>
__attribute__((always_inline)) inline void* svec_grow_in_class(void* v, uint64_t count, uint16_t elem_size) {
  if (!v || count >= (uint64_t(1) << 32)) return nullptr;
  svec_hdr* h = svec_header(v);
  // a constant element size from the caller makes the arithmetic and the terminator constant
  const uint16_t es = elem_size ? elem_size : h->elem_size;
  const uint64_t term = (es == 1 || es == 2 || es == 4) ? 1 : 0;
  const uint64_t len = h->length;
  // the header in elements by a shift: a run-time element size must not cost a division
  const bool room = (count == 1 && (es == 1 || es == 2 || es == 4 || es == 8))
                        ? !svec_block_full(len + term + (sizeof(svec_hdr) >> __builtin_ctz(es)))
                        : svec_stays_in_class(sizeof(svec_hdr) + (len + term) * es,
                                              sizeof(svec_hdr) + (len + term + count) * es);
  // three branches, each a compare that the processor fuses with its jump: fewer operations
  // than folding the tests into one value (20 % of the typed append, 10 % of the exported one)
  const uint32_t refs = std::atomic_ref<uint32_t>(h->refcount).load(std::memory_order_acquire);
  if (refs != 1 || h->elem_size != es || !room) return nullptr;
  h->length = len + count;
  char* d = static_cast<char*>(v);
  svec_store_terminator<Elem>(d + (len + count) * es, es);
  return d + len * es;
}

// Callers outside the library reach the exported appends once per element or batch: they call
// them through their GOT entries, one jump less than through a PLT stub. (Clang has no such
// attribute; -fno-plt does the same for a whole program.)
#if defined(__GNUC__) && !defined(__clang__)
#define QVX_CORE_NOPLT __attribute__((noplt))
#else
#define QVX_CORE_NOPLT
#endif

// callback(context, first removed element, number removed, element size); result ignored
typedef int (*svec_pop_cb)(void* context, void* elems, uint64_t count, uint16_t elem_size);

QVX_CORE_API uint64_t svec_hdr_size();
QVX_CORE_API void* svec_alloc(uint64_t count, uint16_t elem_size);
QVX_CORE_API void* svec_from_array(const void* src, uint64_t count, uint16_t elem_size);
QVX_CORE_API bool svec_is_unique(const void* v);
QVX_CORE_API void* svec_make_unique(void** v);
QVX_CORE_API uint32_t svec_free(void** v);
QVX_CORE_API uint16_t svec_elem_size(const void* v);
QVX_CORE_API uint64_t svec_length(const void* v);
QVX_CORE_API uint64_t svec_size(const void* v);
QVX_CORE_API void* svec_share(const void* v);
QVX_CORE_API void* svec_assign(void** dst, void* src);
QVX_CORE_API void* svec_get(const void* v, int64_t index);
QVX_CORE_API int64_t svec_inc_length(void** v, uint64_t count, uint16_t elem_size);
QVX_CORE_API void* svec_set_length(void** v, uint64_t count, uint16_t elem_size);
QVX_CORE_API void* svec_ensure_capa(void** v, uint64_t count, uint16_t elem_size);
QVX_CORE_API QVX_CORE_NOPLT void* svec_append(void** v, uint64_t count, uint16_t elem_size);
QVX_CORE_API QVX_CORE_NOPLT void* svec_cat(void** v, uint64_t count, uint16_t elem_size, const void* src);
QVX_CORE_API void* svec_insert(void** v, int64_t index, uint64_t count, uint16_t elem_size);
QVX_CORE_API void* svec_delete(void** v, int64_t index, uint64_t count);
QVX_CORE_API void svec_move_to_last(void* v, int64_t index);
QVX_CORE_API uint64_t svec_popback_cb(void** v, void* context, uint64_t count, svec_pop_cb cb);
QVX_CORE_API uint64_t svec_popfront_cb(void** v, void* context, uint64_t count, svec_pop_cb cb);
QVX_CORE_API bool svec_equals_raw(const void* v, const void* raw, uint64_t count, uint16_t elem_size);
QVX_CORE_API bool svec_equals(const void* a, const void* b);

// Typed conveniences: the same functions for handles of any element type (T* v; svec_append(&v...)).
template <class T>
inline T* svec_make_unique(T** v) {
  return static_cast<T*>(svec_make_unique((void**)(v)));
}
// Sharing and dropping a holder are inline where no block is freed: a call costs as much as
// the count change itself. The full release takes the handle by value, so that neither the
// caller's variable nor a copy of it has to be in memory on the inline path.
[[gnu::noinline]] inline uint32_t svec_free_handle(void* block) { return svec_free(&block); }
template <class T>
inline uint32_t svec_free(T** v) {
  if (!v || !*v) return 0;
  void* block = (void*)(*v);  // any element type, const ones too, as the exported call takes them
  *v = nullptr;
  if (const uint32_t left = svec_ref_drop_single(svec_header(block))) return left;
  return svec_free_handle(block);
}
template <class T>
inline T* svec_share(T* v) {
  if (v) svec_ref_add(svec_header(v));
  return v;
}
template <class T>
inline T* svec_assign(T** dst, T* src) {
  return static_cast<T*>(svec_assign((void**)(dst), const_cast<void*>(static_cast<const void*>(src))));
}
template <class T>
inline T* svec_get(T* v, int64_t index) {
  return static_cast<T*>(svec_get(static_cast<const void*>(v), index));
}
template <class T>
inline int64_t svec_inc_length(T** v, uint64_t count, uint16_t elem_size) {
  return svec_inc_length((void**)(v), count, elem_size);
}
template <class T>
inline T* svec_set_length(T** v, uint64_t count, uint16_t elem_size) {
  return static_cast<T*>(svec_set_length((void**)(v), count, elem_size));
}
template <class T>
inline T* svec_ensure_capa(T** v, uint64_t count, uint16_t elem_size) {
  return static_cast<T*>(svec_ensure_capa((void**)(v), count, elem_size));
}
template <class T>
inline T* svec_append(T** v, uint64_t count, uint16_t elem_size) {
  if (void* p = (v && count) ? svec_grow_in_class<T>(*v, count, elem_size) : nullptr)
    return static_cast<T*>(p);
  return static_cast<T*>(svec_append((void**)(v), count, elem_size));
}
template <class T>
inline T* svec_cat(T** v, uint64_t count, uint16_t elem_size, const void* src) {
  if (void* p = (v && count) ? svec_grow_in_class<T>(*v, count, elem_size) : nullptr) {
    // grown in class, the block's element size is the one asked for (when one was)
    if (src) std::memcpy(p, src, count * (elem_size ? elem_size : svec_header(*v)->elem_size));
    return static_cast<T*>(p);
  }
  return static_cast<T*>(svec_cat((void**)(v), count, elem_size, src));
}
template <class T>
inline T* svec_insert(T** v, int64_t index, uint64_t count, uint16_t elem_size) {
  return static_cast<T*>(svec_insert((void**)(v), index, count, elem_size));
}
template <class T>
inline T* svec_delete(T** v, int64_t index, uint64_t count) {
  return static_cast<T*>(svec_delete((void**)(v), index, count));
}
template <class T>
inline uint64_t svec_popback_cb(T** v, void* context, uint64_t count, svec_pop_cb cb) {
  return svec_popback_cb((void**)(v), context, count, cb);
}
template <class T>
inline uint64_t svec_popfront_cb(T** v, void* context, uint64_t count, svec_pop_cb cb) {
  return svec_popfront_cb((void**)(v), context, count, cb);
}
