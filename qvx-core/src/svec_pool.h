#pragma once
// svec_pool: the blocks of one tree that are made together (a document being read) carved
// from shared chunks instead of one allocation each. To every other caller a carved block is
// an ordinary svec: shared, grown (it then moves to a block of its own), handed out of the
// tree and released one by one. A chunk is freed when the pool has retired it and its last
// block is released, so a block outlives its tree and its pool.
//
// One pool serves one thread; the blocks it made may go anywhere once it has handed them out.
#include <cstdint>

#include "svec.h"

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

 private:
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
