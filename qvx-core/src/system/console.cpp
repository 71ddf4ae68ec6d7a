/*
 * Answers small questions about the host and prints tracked memory blocks to standard output.
 * Console size and core count come from the platform layer, and the version is a constant. The
 * report walks a linked list between two sentinels, prints each block's number, origin and size
 * with a dump of its first bytes, and sums the sizes.
 */
#include <cstdio>

#include "plat_desktop.h"
#include "system/qvx_system.h"

namespace {

// Record of the tracked-allocation list, in the order the report reads it.
struct tracked_block {
  uint32_t tag;  // "qvxm"
  int32_t number;
  const char* file;
  tracked_block* next;
  tracked_block* prev;
  uint32_t line;
  uint64_t size;
  // the user block follows
  unsigned char* data() { return reinterpret_cast<unsigned char*>(this + 1); }
};

constexpr uint32_t kTag = 'q' | ('v' << 8) | ('x' << 16) | (uint32_t('m') << 24);

// The tail is defined first so that the head's initializer can take its address; the link back has
// to wait for link_sentinels.
tracked_block g_tail{kTag, 0, nullptr, nullptr, nullptr, 0, 0};
tracked_block g_head{kTag, 0, nullptr, &g_tail, nullptr, 0, 0};
struct link_sentinels {
  link_sentinels() { g_tail.prev = &g_head; }
} g_link_sentinels;

// Length of a complete UTF-8 sequence of 2 to 4 bytes at p within n bytes, else 0.
int utf8_sequence(const unsigned char* p, uint64_t n) {
  int len = (p[0] & 0xE0) == 0xC0 ? 2 : (p[0] & 0xF0) == 0xE0 ? 3 : (p[0] & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || uint64_t(len) > n) return 0;
  for (int i = 1; i < len; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  return len;
}

// Prints at most 64 bytes as hex, with each run of readable text in brackets. Bytes 41 42 00 43
// give "41 42 00 [AB]43 [C]": the unreadable byte's hex comes before the run it ends.
void dump_block(const unsigned char* p, uint64_t size) {
  uint64_t n = size < 64 ? size : 64;
  char text[64 * 1 + 1];
  size_t t = 0;
  auto flush = [&] {
    if (!t) return;
    text[t] = 0;
    std::printf("[%s]", text);
    t = 0;
  };
  for (uint64_t i = 0; i < n;) {
    // Passing n - i keeps a sequence cut by the 64-byte limit out of the text; its bytes appear as
    // hex only.
    int seq = p[i] >= 0x20 && p[i] <= 0x7E ? 1 : utf8_sequence(p + i, n - i);
    if (seq == 0) {
      std::printf("%02X ", p[i]);
      flush();
      ++i;
      continue;
    }
    for (int k = 0; k < seq; ++k) {
      std::printf("%02X ", p[i + k]);
      text[t++] = char(p[i + k]);
    }
    i += uint64_t(seq);
  }
  flush();
}

}  // namespace

uint32_t get_console_size() {
  uint16_t rows = 0, cols = 0;
  if (!plat_console_size(&rows, &cols)) return (20u << 16) | 80u;
  return (uint32_t(rows) << 16) | cols;
}

uint32_t get_num_of_cpu_cores() { return plat_cpu_cores(); }

uint32_t qvx_core_version() { return 0x217D0216u; }

uint64_t check_memory_usage(bool quiet) {
  if (quiet) return 0;
  uint64_t total = 0;
  for (tracked_block* b = g_head.next; b && b != &g_tail; b = b->next) {
    total += b->size;
    std::printf("%d %s:%u   %llubytes ", b->number, b->file ? b->file : "", b->line,
                static_cast<unsigned long long>(b->size));
    dump_block(b->data(), b->size);
    std::printf("\n");
  }
  return total;
}
