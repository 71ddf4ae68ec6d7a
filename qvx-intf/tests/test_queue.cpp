/*
 * Checks two bounded queues of pointers, first by scripted steps in one thread and then with one
 * producer and one consumer thread. Both keep one slot free, so they hold one item less than their
 * capacity. Their answers differ: a push gives 0 or a negative number for QVX_CQ but 1 or 0 for
 * mqit, while a pop gives null in both when nothing is there. Except where messages are queued,
 * the items are numbers in pointer form, which must not be dereferenced or released.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "comm/qvx_msg.h"
#include "comm/qvx_queue.h"
#include "svec.h"

namespace {

// The number 0 becomes null, so an expected 0 in a script stands for a pop that finds nothing.
void* item(uintptr_t n) { return reinterpret_cast<void*>(n); }

// One step of a scripted run: push (or enqueue) the value, or pop when value is 0.
struct Step {
  uintptr_t value;
  intptr_t expect;  // push: its answer; pop: the item (0 for none)
};

TEST(QvxCq, QueueOfFourHoldsThree) {
  // The fourth push fails until a pop has made room; the items then come out as 1, 2, 3, 4
  // although the last one went in after the wrap.
  const Step steps[] = {{1, 0},    {2, 0}, {3, 0}, {4, -500}, {0, 1}, {4, 0},
                        {5, -500}, {0, 2}, {0, 3}, {0, 4},    {0, 0}};
  QVX_CQ q;
  ASSERT_EQ(QVX_CQ_Init(&q, 4), 0);
  int i = 0;
  for (const Step& s : steps) {
    if (s.value)
      EXPECT_EQ(QVX_CQ_Enq(&q, item(s.value)), s.expect) << "step " << i;
    else
      EXPECT_EQ(QVX_CQ_Deq(&q), item(uintptr_t(s.expect))) << "step " << i;
    ++i;
  }
  // False, because the items are bare numbers and not messages that could be freed.
  QVX_CQ_Free(&q, false);
  EXPECT_EQ(q.slots, nullptr);
}

TEST(QvxCq, NullItemIsRefusedAndChangesNothing) {
  QVX_CQ q;
  QVX_CQ_Init(&q, 4);
  EXPECT_EQ(QVX_CQ_Deq(&q), nullptr);
  EXPECT_EQ(QVX_CQ_Enq(&q, nullptr), -303);
  // The refused null has not used up a slot.
  EXPECT_EQ(q.write, 0);
  EXPECT_EQ(QVX_CQ_Deq(&q), nullptr);
  QVX_CQ_Free(&q, false);
}

TEST(QvxCq, QueueWithoutSlotsAnswersFull) {
  for (int capacity : {0, -3}) {
    QVX_CQ q;
    // Init answers 0 even without slots; the lack shows only when a push reports full.
    EXPECT_EQ(QVX_CQ_Init(&q, capacity), 0);
    EXPECT_EQ(q.slots, nullptr);
    EXPECT_EQ(QVX_CQ_Enq(&q, item(1)), -500) << capacity;
    EXPECT_EQ(QVX_CQ_Deq(&q), nullptr);
    QVX_CQ_Free(&q, true);  // left alone
    // Free leaves such a queue alone, its mutex included, so the test destroys the mutex itself.
    pthread_mutex_destroy(&q.mutex);
  }
  QVX_CQ q;
  QVX_CQ_Init(&q, 1);  // one slot always stays free: nothing fits
  EXPECT_EQ(QVX_CQ_Enq(&q, item(1)), -500);
  QVX_CQ_Free(&q, false);
  QVX_CQ_Free(nullptr, true);
}

// Releasing frees the queued messages (the sanitiser build would report a leak otherwise).
TEST(QvxCq, FreeWithReleaseDropsQueuedMessages) {
  QVX_CQ q;
  QVX_CQ_Init(&q, 8);
  for (uint32_t i = 0; i < 5; ++i) ASSERT_EQ(QVX_CQ_Enq(&q, QVX_MSG_Alloc(i, qvx_fourcc("TEST"), 16)), 0);
  // A popped message belongs to the taker, so the queue has four left to release.
  QVX_MSG first = static_cast<QVX_MSG>(QVX_CQ_Deq(&q));
  QVX_MSG_Free(&first);
  QVX_CQ_Free(&q, true);
  EXPECT_EQ(q.slots, nullptr);
}

TEST(QvxMqit, RingOfEightHoldsSeven) {
  std::vector<Step> steps;
  for (uintptr_t v = 1; v <= 7; ++v) steps.push_back({v, 1});
  steps.push_back({8, 0});
  steps.push_back({0, 1});
  steps.push_back({8, 1});
  steps.push_back({9, 0});
  for (intptr_t v = 2; v <= 8; ++v) steps.push_back({0, v});
  steps.push_back({0, 0});

  void* slots[8] = {};
  QVX_MQIT ring{0, 0, 8};
  int i = 0;
  for (const Step& s : steps) {
    if (s.value)
      EXPECT_EQ(mqit_push(&ring, slots, item(s.value)), s.expect) << "step " << i;
    else
      EXPECT_EQ(mqit_pop(&ring, slots), item(uintptr_t(s.expect))) << "step " << i;
    ++i;
  }
  for (void* s : slots) EXPECT_EQ(s, nullptr);  // popped slots are cleared
}

// Counters near 2^32 keep the slots consistent across the wrap-around.
TEST(QvxMqit, CountersWrapAround) {
  void* slots[4] = {};
  QVX_MQIT ring{0xFFFFFFFEu, 0xFFFFFFFEu, 4};
  for (uintptr_t v = 1; v <= 3; ++v) EXPECT_EQ(mqit_push(&ring, slots, item(v)), 1);
  EXPECT_EQ(mqit_push(&ring, slots, item(4)), 0);
  // 0xFFFFFFFE + 3 runs past 32 bits and leaves 1; the unsigned difference to the read counter is
  // still 3, so the ring counts as full.
  EXPECT_EQ(ring.write, 1u);
  for (uintptr_t v = 1; v <= 3; ++v) EXPECT_EQ(mqit_pop(&ring, slots), item(v));
  EXPECT_EQ(mqit_pop(&ring, slots), nullptr);
}

TEST(QvxMqit, RingWithoutUsableCapacityStoresNothing) {
  void* slots[1] = {};
  for (uint32_t capacity : {0u, 1u}) {
    QVX_MQIT ring{0, 0, capacity};
    EXPECT_EQ(mqit_push(&ring, slots, item(1)), 0) << capacity;
    EXPECT_EQ(mqit_pop(&ring, slots), nullptr) << capacity;
  }
}

// Through 16 slots this many items go round the ring 12500 times.
constexpr uintptr_t kItems = 200000;

// Every item arrives exactly once and in order; the producer retries while full.
void expect_in_order(const std::vector<uintptr_t>& got) {
  // Stops here on a wrong count, so the loop below stays within the vector.
  ASSERT_EQ(got.size(), kItems);
  for (uintptr_t i = 0; i < kItems; ++i)
    if (got[i] != i + 1) FAIL() << "item " << i << " is " << got[i];
}

TEST(QvxMqit, OneProducerOneConsumer) {
  void* slots[16] = {};
  QVX_MQIT ring{0, 0, 16};
  std::thread producer([&] {
    // Starts at 1, because 0 would be a null item.
    for (uintptr_t v = 1; v <= kItems; ++v)
      while (!mqit_push(&ring, slots, item(v))) std::this_thread::yield();
  });
  std::vector<uintptr_t> got;
  got.reserve(kItems);
  // Ends by count and not at a null, which only means that the ring is empty at the moment.
  while (got.size() < kItems) {
    if (void* p = mqit_pop(&ring, slots))
      got.push_back(reinterpret_cast<uintptr_t>(p));
    else
      std::this_thread::yield();
  }
  producer.join();
  expect_in_order(got);
}

TEST(QvxCq, ProducerAndConsumerThreads) {
  QVX_CQ q;
  QVX_CQ_Init(&q, 16);
  std::thread producer([&] {
    for (uintptr_t v = 1; v <= kItems; ++v)
      while (QVX_CQ_Enq(&q, item(v)) == -500) std::this_thread::yield();
  });
  std::vector<uintptr_t> got;
  got.reserve(kItems);
  while (got.size() < kItems) {
    if (void* p = QVX_CQ_Deq(&q))
      got.push_back(reinterpret_cast<uintptr_t>(p));
    else
      std::this_thread::yield();
  }
  // The producer may still be inside its last call when the final item is popped, so it is joined
  // before the queue is freed.
  producer.join();
  expect_in_order(got);
  QVX_CQ_Free(&q, false);
}

}  // namespace
