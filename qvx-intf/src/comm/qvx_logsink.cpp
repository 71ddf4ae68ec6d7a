// The log sink. Producers (any thread) format a record and claim a ring slot; the thread that
// wins the drain flag writes records out, so the socket, the name cache and the terminal state
// are only ever used by one thread at a time.
//
// The ring serves many producers: each slot carries a sequence word that tells whether it is
// free for the write counter's current lap or holds a published record, so two producers never
// share a slot and the drainer never takes a record that is still being stored.
#include "comm/qvx_logsink.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "chars.h"
#include "comm/qvx_msg.h"
#include "comm/qvx_sock.h"
#include "svec.h"
#include "ustr.h"

namespace {

constexpr uint32_t kRecordAlloc = 1536;
constexpr uint32_t kMask = QVXLOG_RING_SLOTS - 1;
constexpr uint32_t kMaxWaiting = QVXLOG_RING_SLOTS - 1;
static_assert((QVXLOG_RING_SLOTS & kMask) == 0, "slot count must be a power of two");

// Field offsets of a record.
enum : uint32_t {
  kFilePtr = 0,
  kFunctionPtr = 8,
  kLevel = 16,
  kSequence = 17,
  kTime = 19,
  kThread = 23,
  kFileId = 27,
  kLine = 31,
  kFunctionId = 35,
};
static_assert(kFunctionId + 4 == QVXLOG_HEADER_SIZE);

template <class T>
void put(uint8_t* record, uint32_t offset, T value) {
  std::memcpy(record + offset, &value, sizeof value);
}
template <class T>
T get(const uint8_t* record, uint32_t offset) {
  T value;
  std::memcpy(&value, record + offset, sizeof value);
  return value;
}

// --- the ring ---
// A slot's sequence word, relative to the lap base (position & ~kMask) of the position that
// uses it: base free, base + 1 published, base + slots free for the next lap. Zero-initialised
// memory is a ring with every slot free for the first lap.
struct ring_slot {
  std::atomic<uint32_t> sequence;
  uint8_t* record;
};

struct log_ring {
  ring_slot slots[QVXLOG_RING_SLOTS];
  std::atomic<uint32_t> write;
  std::atomic<uint32_t> read;
  std::atomic<int> draining;
  std::atomic<uint32_t> lost;
  std::atomic<uint32_t> calls;
};
log_ring g_ring;

uint32_t lap_base(uint32_t position) { return position & ~kMask; }

bool ring_push(uint8_t* record) {
  uint32_t position = g_ring.write.load(std::memory_order_relaxed);
  for (;;) {
    // signed: a stale position may lie behind the read counter already
    if (int32_t(position - g_ring.read.load(std::memory_order_acquire)) >= int32_t(kMaxWaiting)) return false;
    ring_slot& slot = g_ring.slots[position & kMask];
    const int32_t lag = int32_t(slot.sequence.load(std::memory_order_acquire) - lap_base(position));
    if (lag == 0) {
      if (g_ring.write.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
        slot.record = record;
        // seq_cst pairs with the drainer's last look after it clears its flag
        slot.sequence.store(lap_base(position) + 1, std::memory_order_seq_cst);
        return true;
      }
    } else if (lag < 0) {
      return false;  // the slot still holds a record of the previous lap
    } else {
      position = g_ring.write.load(std::memory_order_relaxed);
    }
  }
}

bool ring_ready() {
  const uint32_t position = g_ring.read.load(std::memory_order_relaxed);
  return g_ring.slots[position & kMask].sequence.load(std::memory_order_seq_cst) == lap_base(position) + 1;
}

// Drainer only.
uint8_t* ring_pop() {
  const uint32_t position = g_ring.read.load(std::memory_order_relaxed);
  ring_slot& slot = g_ring.slots[position & kMask];
  if (slot.sequence.load(std::memory_order_acquire) != lap_base(position) + 1) return nullptr;
  uint8_t* record = slot.record;
  slot.sequence.store(lap_base(position) + QVXLOG_RING_SLOTS, std::memory_order_release);
  g_ring.read.store(position + 1, std::memory_order_release);
  return record;
}

// --- sink state, used by the drainer only ---
QVX_SOCK* g_sock;
QVX_STR_CACHE_ENTRY** g_cache;  // svec of entries ordered by id

struct terminal_state {
  char* format;  // malloc'ed printf format of one line
  int text_width;
  uint32_t last_time;
  const char* file_ptr;
  const char* function_ptr;
  char file[17];
  char function[26];
};
terminal_state g_term;

// --- name cache ---
// Index of the first entry whose id is not below id.
uint64_t cache_lower_bound(uint32_t id) {
  uint64_t lo = 0, hi = svec_length(g_cache);
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (g_cache[mid]->id < id)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

void cache_free() {
  for (uint64_t i = svec_length(g_cache); i-- > 0;) {
    QVX_STR_CACHE_ENTRY* e = g_cache[i];
    if (e->length == 0) {
      ustr owned = const_cast<char*>(e->text);
      svec_free(&owned);
    }
    std::free(e);
  }
  svec_free(&g_cache);
}

// --- UDP output ---
void define_name(uint8_t kind, uint32_t id, const char* name) {
  if (qvx_str_cache_find(id)) return;
  const uint32_t length = uint32_t(strnlen(name, QVXLOG_MAX_NAME));
  qvx_str_cache_new(id, name, int(length));
  if (!g_sock) return;
  uint8_t datagram[5 + QVXLOG_MAX_NAME];
  datagram[0] = kind;
  put(datagram, 1, id);
  std::memcpy(datagram + 5, name, length);
  udp_send_quiet(g_sock, datagram, int(5 + length));
}

const char* name_or_empty(const uint8_t* record, uint32_t offset) {
  const char* name = get<const char*>(record, offset);
  return name ? name : "";
}

void write_udp(const uint8_t* record) {
  define_name(QVXLOG_DEFINE_FILE, get<uint32_t>(record, kFileId), name_or_empty(record, kFilePtr));
  define_name(QVXLOG_DEFINE_FUNCTION, get<uint32_t>(record, kFunctionId),
              name_or_empty(record, kFunctionPtr));
  if (!g_sock) return;
  const int length = int(svec_length(record) - QVXLOG_DATAGRAM_HEADER);
  if (udp_send_quiet(g_sock, record + QVXLOG_DATAGRAM_HEADER, length) != length)
    g_ring.lost.fetch_add(1, std::memory_order_relaxed);
}

// --- terminal output ---
void build_terminal_format(uint32_t time) {
  const int columns = int(get_console_size() & 0xFFFF);
  // below 64 columns the message column keeps the 3 characters a shortened text needs
  g_term.text_width = columns - 61 < 3 ? 3 : columns - 61;
  char format[64];
  snprintf(format, sizeof format, "%%9d %%c%%-%ds %%-%ds %%5d:%%-%ds\n", g_term.text_width, 25, 16);
  std::free(g_term.format);
  g_term.format = strdup(format);
  g_term.last_time = time;
}

void shorten_names(const uint8_t* record) {
  const char* file = name_or_empty(record, kFilePtr);
  if (file != g_term.file_ptr) {
    g_term.file_ptr = file;
    const uint64_t examined = strnlen(file, 4096);
    const int64_t slash = find_last_path_delimiter_raw(file, examined);
    const char* base = file + (slash + 1);
    const char* shown = ellipse_cstrn(base, int32_t(examined - uint64_t(slash + 1)), g_term.file, 16, 2);
    if (shown != g_term.file) snprintf(g_term.file, sizeof g_term.file, "%s", shown);
  }
  const char* function = name_or_empty(record, kFunctionPtr);
  if (function != g_term.function_ptr) {
    g_term.function_ptr = function;
    const char* shown = ellipse_cstrn(function, int32_t(strnlen(function, 4096)), g_term.function, 25, 2);
    if (shown != g_term.function) snprintf(g_term.function, sizeof g_term.function, "%s", shown);
  }
}

void write_terminal(const uint8_t* record) {
  const uint32_t time = get<uint32_t>(record, kTime);
  if (!g_term.format || time - g_term.last_time > 5000) build_terminal_format(time);
  g_term.last_time = time;
  if (!g_term.format) return;
  shorten_names(record);
  const char* text = reinterpret_cast<const char*>(record + QVXLOG_HEADER_SIZE);
  char cut[QVXLOG_MAX_TEXT + 1];
  const char* shown =
      ellipse_cstrn(text, int32_t(svec_length(record) - QVXLOG_HEADER_SIZE), cut, g_term.text_width, 2);
  printf(g_term.format, int(time), char(record[kLevel] & 0x7F), shown, g_term.function,
         int(get<uint32_t>(record, kLine)), g_term.file);
}

// --- one log line ---
using writer_fn = void (*)(const uint8_t*);

uint8_t* make_record(char level, const char* file, const char* function, int line, const char* format,
                     va_list args) {
  const uint32_t sequence = g_ring.calls.fetch_add(1, std::memory_order_relaxed) + 1;
  const uint32_t time = tick_now();
  auto* record = static_cast<uint8_t*>(svec_alloc(kRecordAlloc, 1));
  if (!record) return nullptr;
  put(record, kFilePtr, file);
  put(record, kFunctionPtr, function);
  record[kLevel] = uint8_t(level) | 0x80;
  put(record, kSequence, uint16_t(sequence));
  put(record, kTime, time);
  put(record, kThread, uint32_t(gettid()));
  put(record, kFileId, uint32_t(uintptr_t(file)));
  put(record, kLine, uint32_t(line));
  put(record, kFunctionId, uint32_t(uintptr_t(function)));
  char* text = reinterpret_cast<char*>(record + QVXLOG_HEADER_SIZE);
  const int n = format ? vsnprintf(text, QVXLOG_MAX_TEXT + 1, format, args) : -1;
  const uint32_t length = n < 0 ? 0 : uint32_t(n) > QVXLOG_MAX_TEXT ? QVXLOG_MAX_TEXT : uint32_t(n);
  text[length] = 0;
  svec_set_length(&record, QVXLOG_HEADER_SIZE + length, 1);
  return record;
}

void drain_once(writer_fn write) {
  while (uint8_t* record = ring_pop()) {
    write(record);
    svec_free(&record);
  }
}

// Drains while this thread holds the flag. After clearing the flag it looks once more: a
// record published while the flag was still set has a producer that already gave up draining.
void drain(writer_fn write) {
  do {
    if (g_ring.draining.exchange(1, std::memory_order_seq_cst)) return;
    drain_once(write);
    fflush(stdout);
    g_ring.draining.store(0, std::memory_order_seq_cst);
  } while (ring_ready());
}

void handle_line(writer_fn write, char level, const char* file, const char* function, int line,
                 const char* format, va_list args) {
  uint8_t* record = make_record(level, file, function, line, format, args);
  if (!record) return;
  if (!ring_push(record)) {
    g_ring.lost.fetch_add(1, std::memory_order_relaxed);
    svec_free(&record);
  }
  drain(write);
}

writer_fn g_writer = write_udp;

}  // namespace

void log_udp_handler(char level, const char* file, const char* function, int line, const char* format,
                     va_list args) {
  handle_line(write_udp, level, file, function, line, format, args);
}

void log_term_handler(char level, const char* file, const char* function, int line, const char* format,
                      va_list args) {
  handle_line(write_terminal, level, file, function, line, format, args);
}

log_handler_t qvxlog_init(uint32_t mode) {
  if (g_sock) udp_close(g_sock);
  g_sock = udp_open(QVXLOG_PORT, "127.0.0.1");
  const bool terminal = mode == qvx_fourcc("term");
  g_writer = terminal ? write_terminal : write_udp;
  return change_log_handler(terminal ? log_term_handler : log_udp_handler);
}

void qvxlog_free() {
  while (g_ring.draining.exchange(1, std::memory_order_seq_cst)) sched_yield();
  drain_once(g_writer);
  fflush(stdout);
  if (g_sock) udp_close(g_sock);
  g_sock = nullptr;
  cache_free();
  std::free(g_term.format);
  g_term = terminal_state{};
  g_ring.draining.store(0, std::memory_order_seq_cst);
}

uint32_t udplog_get_fail_count() { return g_ring.lost.load(std::memory_order_relaxed); }

QVX_STR_CACHE_ENTRY* qvx_str_cache_find(uint32_t id) {
  const uint64_t i = cache_lower_bound(id);
  return i < svec_length(g_cache) && g_cache[i]->id == id ? g_cache[i] : nullptr;
}

QVX_STR_CACHE_ENTRY* qvx_str_cache_new(uint32_t id, const char* text, int length) {
  const uint64_t i = cache_lower_bound(id);
  if (i < svec_length(g_cache) && g_cache[i]->id == id) return nullptr;
  auto* e = static_cast<QVX_STR_CACHE_ENTRY*>(std::malloc(sizeof(QVX_STR_CACHE_ENTRY)));
  if (!e) return nullptr;
  *e = {id, length > 0 ? uint32_t(length) : 0, text};
  if (e->length == 0) e->text = ustr_from_strn(text ? text : "", USTR_ZTERM);
  auto** slot = static_cast<QVX_STR_CACHE_ENTRY**>(svec_insert(&g_cache, int64_t(i), 1, sizeof(e)));
  if (!slot) {
    if (e->length == 0) {
      ustr owned = const_cast<char*>(e->text);
      svec_free(&owned);
    }
    std::free(e);
    return nullptr;
  }
  *slot = e;
  return e;
}
