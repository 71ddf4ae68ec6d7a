/*
 * Passes pointers from thread to thread through two kinds of ring, each keeping one slot empty so
 * that equal positions can only mean empty. The mqit functions work without a lock on slots the
 * caller supplies; their acquire loads pair with the other side's release increments. The QVX_CQ
 * functions own their slots and wrap the indices under a mutex. A QVX_CQ must pass through
 * QVX_CQ_Init before its first use, and QVX_CQ_Free must come after the last call of other
 * threads.
 */
#include "comm/qvx_queue.h"

#include <atomic>
#include <cstring>

#include "svec.h"

namespace {

inline std::atomic_ref<uint32_t> counter(uint32_t& c) { return std::atomic_ref<uint32_t>(c); }

// The capacity is fixed from QVX_CQ_Init on, so it is read without the lock.
inline int32_t capacity_of(const QVX_CQ* q) { return int32_t(svec_length(q->slots)); }

struct Lock {
  explicit Lock(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
  ~Lock() { pthread_mutex_unlock(m_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  pthread_mutex_t* m_;
};

void* dequeue_locked(QVX_CQ* q, int32_t capacity) {
  if (q->read == q->write) return nullptr;
  void* item = q->slots[q->read];
  q->slots[q->read] = nullptr;
  q->read = (q->read + 1) % capacity;
  return item;
}

}  // namespace

int mqit_push(QVX_MQIT* ring, void** slots, void* item) {
  if (!ring || !slots || ring->capacity < 2) return 0;
  const uint32_t write = counter(ring->write).load(std::memory_order_relaxed);
  const uint32_t read = counter(ring->read).load(std::memory_order_acquire);
  // Unsigned subtraction gives the fill level even after the counters wrap: write 1 and read
  // 0xFFFFFFFF mean 2 items. With capacity 8, a difference of 7 is full.
  if (write - read >= ring->capacity - 1) return 0;
  slots[write % ring->capacity] = item;
  // release: the stored item is visible before the counter that announces it
  counter(ring->write).fetch_add(1, std::memory_order_release);
  return 1;
}

void* mqit_pop(QVX_MQIT* ring, void** slots) {
  if (!ring || !slots || ring->capacity < 2) return nullptr;
  const uint32_t read = counter(ring->read).load(std::memory_order_relaxed);
  const uint32_t write = counter(ring->write).load(std::memory_order_acquire);
  if (write == read) return nullptr;
  void** slot = &slots[read % ring->capacity];
  void* item = *slot;
  *slot = nullptr;
  // release: the slot is taken and cleared before the producer may reuse it
  counter(ring->read).fetch_add(1, std::memory_order_release);
  return item;
}

int QVX_CQ_Init(QVX_CQ* queue, int capacity) {
  if (!queue) return -1;
  queue->slots = capacity > 0 ? static_cast<void**>(svec_alloc(uint64_t(capacity), sizeof(void*))) : nullptr;
  if (queue->slots) std::memset(queue->slots, 0, size_t(capacity) * sizeof(void*));
  queue->read = queue->write = 0;
  return pthread_mutex_init(&queue->mutex, nullptr);
}

int QVX_CQ_Enq(QVX_CQ* queue, void* item) {
  if (!item) return QVX_CQ_NULL_ITEM;
  if (!queue) return QVX_CQ_NULL_ITEM;
  const int32_t capacity = capacity_of(queue);
  if (capacity == 0) return QVX_CQ_FULL;
  Lock lock(&queue->mutex);
  const int32_t next = (queue->write + 1) % capacity;
  // With capacity 4, read 0 and write 3, next becomes 0, so the queue is full with three items. A
  // capacity of 1 can hold nothing.
  if (next == queue->read) return QVX_CQ_FULL;
  queue->slots[queue->write] = item;
  queue->write = next;
  return 0;
}

void* QVX_CQ_Deq(QVX_CQ* queue) {
  if (!queue) return nullptr;
  const int32_t capacity = capacity_of(queue);
  if (capacity == 0) return nullptr;
  Lock lock(&queue->mutex);
  return dequeue_locked(queue, capacity);
}

void QVX_CQ_Free(QVX_CQ* queue, bool release) {
  if (!queue || !queue->slots) return;
  const int32_t capacity = capacity_of(queue);
  if (release) {
    for (;;) {
      void* item;
      {
        Lock lock(&queue->mutex);
        item = dequeue_locked(queue, capacity);
      }
      // QVX_CQ_Enq refuses null items, so a null here means the queue is drained.
      if (!item) break;
      svec_free(&item);
    }
  }
  svec_free(&queue->slots);
  queue->read = queue->write = 0;
  pthread_mutex_destroy(&queue->mutex);
}
