#pragma once
// svec_pool: the blocks of one tree that are made together (a document being read) carved
// from shared chunks instead of one allocation each. To every other caller a carved block is
// an ordinary svec: shared, grown (it then moves to a block of its own), handed out of the
// tree and released one by one. A chunk is freed when the pool has retired it and its last
// block is released, so a block outlives its tree and its pool.
//
// One pool serves one thread; the blocks it made may go anywhere once it has handed them out.
#include <cstdint>
#include <cstring>

#include "svec.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

class svec_pool {
 public:
  // Blocks above this many bytes are allocated on their own.
  static constexpr uint64_t kLargestCarve = 2048;

  svec_pool() = default;
  svec_pool(const svec_pool&) = delete;
  svec_pool& operator=(const svec_pool&) = delete;
  ~svec_pool();

  // svec_from_array in a chunk of the pool: null for a count of 0 or when memory cannot be had.
  void* from_array(const void* src, uint64_t count, uint16_t elem_size);

  // from_array of count elements of ES bytes from src (not null), inline where the block fits
  // the current chunk: a document's many small blocks skip the general size checks and the call.
  template <uint16_t ES>
  void* from_array_of(const void* src, uint64_t count) {
    constexpr uint64_t kTerminator = ES == 1 || ES == 2 || ES == 4 ? 1 : 0;
    if (count && count <= kLargestCarve / ES) {
      const uint64_t exact = sizeof(svec_hdr) + (count + kTerminator) * ES;
      const uint64_t bytes = svec_block_class(exact);  // a power of two from 32: aligned to kAlign
      if (exact <= kLargestCarve && uint64_t(end_ - next_) >= bytes) {
        auto* h = reinterpret_cast<svec_hdr*>(next_);
        unpoison(h, bytes);
        next_ += bytes;
        ++carved_;
        h->refcount = 1;
        h->flags = uint16_t(kCarvedFlag | uint64_t(next_ - bytes - static_cast<char*>(chunk_)) / kAlign);
        h->elem_size = ES;
        h->length = count;
        char* data = reinterpret_cast<char*>(h + 1);
        copy_words<ES>(data, src, count * ES);
        if constexpr (kTerminator != 0) std::memset(data + count * ES, 0, ES);
        return data;
      }
    }
    return from_array(src, count, ES);
  }

  // How a carved block's flags name it and the distance from its chunk (svec.cpp holds the same).
  static constexpr uint16_t kCarvedFlag = 0x8000;
  static constexpr uint64_t kAlign = 16;

 private:
  // memcpy of a few hundred bytes at most: in 16-byte pairs of words and a last word for element
  // sizes of whole words (the compiler would make a rep movs of the call, slow to start for blocks
  // this small).
  template <uint16_t ES>
  static void copy_words(char* dst, const void* src, uint64_t n) {
    if constexpr (ES % 8 != 0) {
      std::memcpy(dst, src, n);
    } else {
      const char* s = static_cast<const char*>(src);
      uint64_t i = 0;
      for (; i + 16 <= n; i += 16) {
        char pair[16];
        std::memcpy(pair, s + i, 16);
        std::memcpy(dst + i, pair, 16);
        asm("" : "+r"(i));  // kept a loop of pairs, not turned back into the call
      }
      if (i < n) {
        uint64_t w;
        std::memcpy(&w, s + i, 8);
        std::memcpy(dst + i, &w, 8);
      }
    }
  }
  static void unpoison(void* p, uint64_t n) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
    (void)p;
    (void)n;
#endif
  }
  bool start_chunk();
  void retire();
  void* chunk_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
  uint32_t carved_ = 0;
  uint64_t chunk_bytes_ = 0;
};

// Releases many blocks in a row (a tree being freed): a run of blocks carved from one chunk
// drops the chunk's count once instead of once per block, and the references to a shared
// block (a document's keys, held by every member with that key) are dropped together. What
// is pending is dropped when another block takes its place and at destruction; until then
// the releaser is one more holder.
class svec_releaser {
 public:
  svec_releaser() = default;
  svec_releaser(const svec_releaser&) = delete;
  svec_releaser& operator=(const svec_releaser&) = delete;
  ~svec_releaser() { flush(); }

  // Drops one reference to v, as svec_free does. Inline where the process runs one thread
  // and v has other holders: the count then drops by a plain decrement, with nothing to batch.
  void drop(void* v) {
    if (v && svec_ref_drop_single(svec_header(v))) return;
    drop_block(v);
  }
  void flush();

 private:
  void drop_block(void* v);
  struct shared_drop {
    void* block = nullptr;
    uint32_t count = 0;
  };
  void drop_shared(void* v);
  static void flush_shared(shared_drop* d);

  void* chunk_ = nullptr;
  uint32_t pending_ = 0;
  shared_drop shared_[8];
};
