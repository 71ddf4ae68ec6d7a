// The paths the framework promises safe across threads, driven hard enough for ThreadSanitizer
// to see a race: reference counts of shared svec and ustr blocks (sharing, copy-on-write and
// release from many threads at once) and log_line called from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "json.h"
#include "svec.h"
#include "system/qvx_system.h"
#include "ustr.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 4000;

template <class F>
void on_threads(F&& body) {
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t) pool.emplace_back(body, t);
  for (auto& th : pool) th.join();
}

TEST(Threads, SharedSvecBlocksCountEveryHolder) {
  std::vector<uint32_t> init(256);
  for (size_t i = 0; i < init.size(); ++i) init[i] = uint32_t(i * 2654435761u);
  void* shared = svec_from_array(init.data(), init.size(), 4);
  std::atomic<int> wrong{0};
  on_threads([&](int t) {
    for (int r = 0; r < kRounds; ++r) {
      void* mine = svec_share(shared);
      if (memcmp(mine, init.data(), init.size() * 4) != 0) ++wrong;
      if (r % 8 == t % 8) {
        // a private copy: the writes never reach the other holders
        auto* w = static_cast<uint32_t*>(svec_make_unique(&mine));
        if (!w || w == shared) ++wrong;
        if (w) w[r % 256] = uint32_t(t);
        uint32_t* more = static_cast<uint32_t*>(svec_append(&mine, 16, 4));
        if (!more) ++wrong;
      }
      void* second = svec_share(mine);
      svec_free(&mine);
      svec_free(&second);
    }
  });
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(svec_is_unique(shared)) << "every share was released";
  EXPECT_TRUE(svec_equals_raw(shared, init.data(), init.size(), 4));
  svec_free(&shared);
}

// A holder on another thread reads a block (length, elements and terminator) and lets go; the
// owner, seeing the count drop to 1 with no other synchronisation, appends one element in
// place, over the terminator that was read. Only the append's acquire load of the count
// orders those reads before its writes.
TEST(Threads, InPlaceAppendAfterAnotherHolderLetsGo) {
  const uint32_t init[5] = {1, 2, 3, 4, 5};  // 40 bytes in a class of 48: room for one more
  std::atomic<int> wrong{0};
  for (int round = 0; round < 200; ++round) {
    auto* v = static_cast<uint32_t*>(svec_from_array(init, 5, 4));
    void* other = svec_share(v);
    std::thread reader([&wrong, other]() mutable {
      const auto* e = static_cast<const uint32_t*>(other);
      const uint64_t n = svec_length(other);
      if (n != 5 || e[n] != 0 || e[0] != 1) ++wrong;
      svec_free(&other);
    });
    while (std::atomic_ref<uint32_t>(svec_header(v)->refcount).load(std::memory_order_relaxed) != 1) {
    }
    const uint32_t* before = v;
    *svec_append(&v, 1, 4) = 6;
    if (v != before || svec_length(v) != 6 || v[6] != 0) ++wrong;
    reader.join();
    svec_free(&v);
  }
  EXPECT_EQ(wrong.load(), 0);
}

// The blocks of one read document share their memory: parts handed to several threads are
// read and released there at the same time, each thread ending with the memory that others
// released.
TEST(Threads, PartsOfOneReadTreeReleasedOnSeveralThreads) {
  std::string doc = "[";
  for (int i = 0; i < 4000; ++i)
    doc += "{\"name\": \"view number " + std::to_string(i) + "\", \"p\": [1, 2]},";
  doc.back() = ']';
  var_t tree = var_json_(doc.data(), doc.size(), false);
  ASSERT_EQ(var_get_count(&tree), 4000);
  std::vector<var_t> parts(4000);
  for (int i = 0; i < 4000; ++i) {
    parts[size_t(i)] = *var_get_value_at_index(&tree, i);
    *var_get_value_at_index(&tree, i) = VAR_NULL;
  }
  std::atomic<int> wrong{0};
  on_threads([&](int t) {
    for (int i = t; i < 4000; i += kThreads) {
      const std::string want = "view number " + std::to_string(i);
      const char* name = var_get_str(var_find_rawkey(&parts[size_t(i)], "name", 4));
      if (!name || want != name) ++wrong;
      var_free(&parts[size_t(i)]);
    }
  });
  var_free(&tree);
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Threads, SharedStringsAreCopiedBeforeTheyChange) {
  const std::string text = "  surround view calibration  ";
  ustr shared = ustr_from_strn(text.data(), text.size());
  std::atomic<int> wrong{0};
  on_threads([&](int t) {
    for (int r = 0; r < kRounds; ++r) {
      ustr mine = svec_share(shared);
      ustr_cat_printf(&mine, "#%d.%d", t, r);
      const std::string expect = text + "#" + std::to_string(t) + "." + std::to_string(r);
      if (expect != mine) ++wrong;
      ustr trimmed = ustr_trim(shared);
      if (std::string(trimmed) != "surround view calibration") ++wrong;
      svec_free(&trimmed);
      svec_free(&mine);
    }
  });
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(std::string(shared), text);
  EXPECT_TRUE(svec_is_unique(shared));
  svec_free(&shared);
}

// Counts the lines per thread; the handler is installed before the threads start, as the
// framework asks.
std::atomic<int> g_lines[kThreads];
std::atomic<int> g_garbled{0};

void count_line(char level, const char*, const char* function, int, const char* format, va_list args) {
  char text[128];
  vsnprintf(text, sizeof text, format, args);
  int t = -1, r = -1;
  if (level != 'i' || strcmp(function, "operator()") != 0 ||
      sscanf(text, "thread %d round %d", &t, &r) != 2 || t < 0 || t >= kThreads) {
    ++g_garbled;
    return;
  }
  ++g_lines[t];
}

TEST(Threads, LogLinesFromSeveralThreadsAllArriveWhole) {
  log_handler_t previous = change_log_handler(count_line);
  on_threads([](int t) {
    for (int r = 0; r < kRounds; ++r) QVX_LOG('i', "thread %d round %d", t, r);
  });
  change_log_handler(previous);
  EXPECT_EQ(g_garbled.load(), 0);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(g_lines[t].load(), kRounds) << "thread " << t;
}

}  // namespace
