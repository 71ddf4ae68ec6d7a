#pragma once
// Rings of pointers for handing data between threads.
//
// QVX_MQIT: a lock-free ring for exactly one producer and one consumer. The counters only grow
// (modulo 2^32); slot = counter mod capacity, which must be a power of two of at least 2 so the
// slots stay consistent across the wrap-around. One slot stays free: at most capacity - 1 items.
//
// QVX_CQ: a bounded queue guarded by one mutex, held for each whole enqueue and dequeue; any
// threads may enqueue and dequeue. Indices run 0..capacity - 1; one slot stays free.
#include <pthread.h>

#include <cstdint>

#include "qvx_intf_api.h"

struct QVX_MQIT {
  uint32_t read;   // atomic
  uint32_t write;  // atomic
  uint32_t capacity;
};

// 1 when stored, 0 when the ring is full (or has no usable capacity).
QVX_INTF_API int mqit_push(QVX_MQIT* ring, void** slots, void* item);
// The oldest item, its slot cleared; null when the ring is empty.
QVX_INTF_API void* mqit_pop(QVX_MQIT* ring, void** slots);

struct QVX_CQ {
  void** slots;  // svec of pointers; its length is the capacity
  int32_t read;
  int32_t write;
  pthread_mutex_t mutex;
};

constexpr int QVX_CQ_FULL = -500;
constexpr int QVX_CQ_NULL_ITEM = -303;

// capacity null slots, indices 0; answers the mutex initialisation's result (0 on success).
QVX_INTF_API int QVX_CQ_Init(QVX_CQ* queue, int capacity);
// 0 stored; -303 for a null item; -500 when full or without slots.
QVX_INTF_API int QVX_CQ_Enq(QVX_CQ* queue, void* item);
// The oldest item, or null when empty.
QVX_INTF_API void* QVX_CQ_Deq(QVX_CQ* queue);
// With release set, drops the queued items with svec_free (they are svec handles such as
// messages) up to the first null one; then drops the slots and destroys the mutex. Must not race
// with other calls. A null queue or one without slots is left alone.
QVX_INTF_API void QVX_CQ_Free(QVX_CQ* queue, bool release);
