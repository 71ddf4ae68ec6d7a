// The log sink against a UDP listener on the viewer's port 127.0.0.1:8888 (these tests hold
// that port alone), and its terminal output read back through a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "comm/qvx_logsink.h"
#include "comm/qvx_msg.h"
#include "comm/qvx_sock.h"

namespace {

struct Datagram {
  std::string bytes;
  uint8_t kind() const { return uint8_t(bytes[0]); }
  template <class T>
  T at(size_t offset) const {
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
  }
  // record datagram fields, offsets from the level byte
  char level() const { return char(kind() & 0x7F); }
  uint16_t sequence() const { return at<uint16_t>(1); }
  uint32_t time() const { return at<uint32_t>(3); }
  uint32_t thread() const { return at<uint32_t>(7); }
  uint32_t file_id() const { return at<uint32_t>(11); }
  uint32_t line() const { return at<uint32_t>(15); }
  uint32_t function_id() const { return at<uint32_t>(19); }
  std::string text() const { return bytes.substr(23); }
  // definition datagram fields
  uint32_t id() const { return at<uint32_t>(1); }
  std::string name() const { return bytes.substr(5); }
};

// The viewer's end: a socket bound to 127.0.0.1:8888 with room for bursts.
struct Viewer {
  QVX_SOCK* sock = nullptr;
  Viewer() {
    // another program on this machine may hold the port for a moment
    for (int i = 0; i < 30 && !sock; ++i) {
      sock = udp_server("127.0.0.1:8888");
      if (!sock) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!sock) return;
    const int size = 8 << 20;
    if (setsockopt(sock->handle, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
      setsockopt(sock->handle, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  ~Viewer() { udp_close(sock); }
  bool next(Datagram* d, int wait_ms = 2000) {
    pollfd p{sock->handle, POLLIN, 0};
    if (poll(&p, 1, wait_ms) != 1) return false;
    char buffer[2048];
    const int n = udp_get(sock, buffer, sizeof buffer, nullptr);
    if (n <= 0) return false;
    d->bytes.assign(buffer, size_t(n));
    return true;
  }
};

uint32_t id_of(const char* text) { return uint32_t(uintptr_t(text)); }

// Answers the line of its QVX_LOG.
int log_twice_from_one_place() {
  const int line = __LINE__ + 1;
  for (int i = 0; i < 2; ++i) QVX_LOG('i', "line %d", i);
  return line;
}

TEST(LogSinkUdp, NamesAreDefinedOnceBeforeTheirFirstRecord) {
  Viewer viewer;
  ASSERT_NE(viewer.sock, nullptr);
  const log_handler_t before = qvxlog_init(0);
  const uint32_t start = tick_now();
  const int line = log_twice_from_one_place();
  std::vector<Datagram> got(4);
  for (auto& d : got) ASSERT_TRUE(viewer.next(&d));
  Datagram extra;
  EXPECT_FALSE(viewer.next(&extra, 100));

  EXPECT_EQ(got[0].kind(), QVXLOG_DEFINE_FILE);
  EXPECT_EQ(got[0].id(), id_of(__FILE__));
  EXPECT_EQ(got[0].name(), __FILE__);
  EXPECT_EQ(got[1].kind(), QVXLOG_DEFINE_FUNCTION);
  EXPECT_EQ(got[1].name(), "log_twice_from_one_place");
  for (int i = 0; i < 2; ++i) {
    const Datagram& r = got[size_t(2 + i)];
    EXPECT_EQ(r.kind(), uint8_t('i' | 0x80));
    EXPECT_EQ(r.sequence(), i + 1);
    EXPECT_LE(r.time() - start, 1000u);
    EXPECT_EQ(r.thread(), uint32_t(gettid()));
    EXPECT_EQ(r.file_id(), id_of(__FILE__));
    EXPECT_EQ(r.line(), uint32_t(line));
    EXPECT_EQ(r.function_id(), got[1].id());
    EXPECT_EQ(r.text(), "line " + std::to_string(i));
  }
  qvxlog_free();
  change_log_handler(before);
}

TEST(LogSinkUdp, EqualTextsAtTwoAddressesAreTwoNames) {
  Viewer viewer;
  ASSERT_NE(viewer.sock, nullptr);
  const log_handler_t before = qvxlog_init(0);
  static const char file_a[] = "same.cpp";
  static const char file_b[] = "same.cpp";
  log_line('!', file_a, "f", 1, "one");
  log_line('!', file_b, "f", 2, "two");
  std::vector<uint32_t> defined_files;
  std::vector<std::string> texts;
  for (Datagram d; viewer.next(&d, 300);) {
    if (d.kind() == QVXLOG_DEFINE_FILE) defined_files.push_back(d.id());
    if (d.kind() == uint8_t('!' | 0x80)) texts.push_back(d.text());
  }
  EXPECT_EQ(defined_files, (std::vector<uint32_t>{id_of(file_a), id_of(file_b)}));
  EXPECT_EQ(texts, (std::vector<std::string>{"one", "two"}));
  EXPECT_NE(qvx_str_cache_find(id_of(file_a)), nullptr);
  EXPECT_EQ(qvx_str_cache_new(id_of(file_a), "again", 5), nullptr);
  qvxlog_free();
  EXPECT_EQ(qvx_str_cache_find(id_of(file_a)), nullptr);
  change_log_handler(before);
}

TEST(LogSinkUdp, LongTextIsCutAt1496) {
  Viewer viewer;
  ASSERT_NE(viewer.sock, nullptr);
  const log_handler_t before = qvxlog_init(0);
  const std::string text(2000, 'x');
  QVX_LOG('X', "%s", text.c_str());
  QVX_LOG('X', "%s", "");
  std::vector<std::string> records;
  for (Datagram d; viewer.next(&d, 300);)
    if (d.kind() == uint8_t('X' | 0x80)) records.push_back(d.text());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], text.substr(0, QVXLOG_MAX_TEXT));
  EXPECT_EQ(records[1], "");
  qvxlog_free();
  change_log_handler(before);
}

// Eight threads log at once; the test keeps the lines in flight below what the ring and the
// socket buffers hold, so every line must arrive exactly once and whole.
TEST(LogSinkUdp, ManyThreadsEveryLineArrivesOnceWhole) {
  constexpr int kThreads = 8, kLines = 10000;
  Viewer viewer;
  ASSERT_NE(viewer.sock, nullptr);
  const log_handler_t before = qvxlog_init(0);
  std::atomic<int> logged{0}, received{0};
  std::atomic<uint32_t> tids[kThreads] = {};
  std::vector<std::vector<uint8_t>> seen(kThreads, std::vector<uint8_t>(kLines, 0));
  std::map<uint16_t, int> sequences;
  int definitions = 0, bad = 0;

  // a first line tells where the call count stands
  QVX_LOG('*', "start");
  Datagram d;
  uint16_t base = 0;
  while (viewer.next(&d) && d.kind() != uint8_t('*' | 0x80)) continue;
  base = d.sequence();

  std::thread reader([&] {
    for (Datagram d; received.load() < kThreads * kLines && viewer.next(&d, 5000);) {
      if (d.kind() == QVXLOG_DEFINE_FILE || d.kind() == QVXLOG_DEFINE_FUNCTION) {
        ++definitions;
        continue;
      }
      int t = -1, n = -1;
      if (d.level() != 'i' || sscanf(d.text().c_str(), "t%d n%d", &t, &n) != 2 || t < 0 || t >= kThreads ||
          n < 0 || n >= kLines || d.thread() != tids[t].load() ||
          d.text() != "t" + std::to_string(t) + " n" + std::to_string(n)) {
        ++bad;
        continue;
      }
      ++seen[size_t(t)][size_t(n)];
      ++sequences[d.sequence()];
      ++received;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      tids[t] = uint32_t(gettid());
      for (int n = 0; n < kLines; ++n) {
        while (logged.load() - received.load() > 256) std::this_thread::yield();
        QVX_LOG('i', "t%d n%d", t, n);
        ++logged;
      }
    });
  }
  for (auto& w : writers) w.join();
  reader.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(definitions, 1);  // the function's; the file was defined by the first line
  EXPECT_EQ(received.load(), kThreads * kLines);
  EXPECT_EQ(udplog_get_fail_count(), 0u);
  int missing = 0, twice = 0;
  for (const auto& lines : seen)
    for (uint8_t c : lines) missing += c == 0, twice += c > 1;
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(twice, 0);
  // the calls after the first line wrap at 65536: the first 80000 - 65536 values come twice
  for (uint32_t k = 0; k < 65536; ++k) {
    const uint16_t v = uint16_t(base + 1 + k);
    const int expect = k < uint32_t(kThreads * kLines - 65536) ? 2 : 1;
    if (sequences[v] != expect) {
      ADD_FAILURE() << "sequence " << v << " arrived " << sequences[v] << " times";
      break;
    }
  }
  qvxlog_free();
  change_log_handler(before);
}

// Standard output through a pipe while the sink writes to the terminal.
struct StdoutPipe {
  int fds[2] = {-1, -1};
  int saved = -1;
  std::string captured;
  std::thread reader;
  explicit StdoutPipe(int capacity = 0) {
    if (pipe(fds) != 0) return;
    if (capacity) fcntl(fds[1], F_SETPIPE_SZ, capacity);
    fflush(stdout);
    saved = dup(1);
    dup2(fds[1], 1);
    close(fds[1]);
  }
  void start_reading() {
    reader = std::thread([this] {
      char b[4096];
      for (ssize_t n; (n = read(fds[0], b, sizeof b)) > 0;) captured.append(b, size_t(n));
    });
  }
  // Puts standard output back and answers everything written to the pipe.
  std::string finish() {
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    if (!reader.joinable()) start_reading();
    reader.join();
    close(fds[0]);
    return captured;
  }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

TEST(LogSinkTerminal, ColumnsOfAnEightyColumnConsole) {
  const log_handler_t before = qvxlog_init(qvx_fourcc("term"));
  StdoutPipe out;
  out.start_reading();
  log_line('i', "dir/short.cpp", "f", 7, "hello");
  log_line('X', "C:\\src\\abcdefghijklmnopqr.c", "a_function_name_of_thirty_chars", 12345, "%s",
           "a message longer than nineteen");
  log_line(' ', "dir/short.cpp", "f", 8, "é");
  qvxlog_free();
  const std::vector<std::string> lines = lines_of(out.finish());
  change_log_handler(before);
  ASSERT_EQ(lines.size(), 3u);
  // the time column is the only one that varies
  EXPECT_EQ(lines[0].substr(9), " ihello               f                             7:short.cpp       ");
  EXPECT_EQ(lines[1].substr(9), " Xa message longer .. a_function_name_of_thir.. 12345:abcdefghijklmn..");
  EXPECT_EQ(lines[2].substr(9),
            "  \xC3\xA9                  f                             8:short.cpp       ");
  EXPECT_EQ(lines[0].size(), 79u);  // with its line feed the line fills the 80 columns
  EXPECT_EQ(lines[1].size(), 79u);
}

// The drainer blocks on a full pipe; meanwhile 1023 records wait in the ring and the next is
// dropped. Once the pipe is read, every waiting record comes out.
TEST(LogSinkTerminal, HeldDrainerLeaves1023WaitingAndDropsTheNext) {
  const log_handler_t before = qvxlog_init(qvx_fourcc("term"));
  StdoutPipe out(4096);
  std::atomic<int> drainer_lines{0};
  std::atomic<bool> stop{false};
  std::thread drainer([&] {
    while (!stop) {
      QVX_LOG('i', "drainer %d", drainer_lines.load());
      ++drainer_lines;
    }
  });
  // wait until the drainer thread is stuck inside a write
  for (int last = -1; last != drainer_lines.load();) {
    last = drainer_lines.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const uint32_t lost_before = udplog_get_fail_count();
  for (int i = 0; i < 1024; ++i) QVX_LOG('*', "waiting %d", i);
  const uint32_t lost = udplog_get_fail_count() - lost_before;
  out.start_reading();
  stop = true;
  drainer.join();
  qvxlog_free();
  const std::string text = out.finish();
  change_log_handler(before);
  EXPECT_EQ(lost, 1u);
  EXPECT_GT(drainer_lines.load(), 10);
  int waiting = 0;
  for (const std::string& l : lines_of(text))
    if (l.size() > 10 && l[10] == '*') ++waiting;
  EXPECT_EQ(waiting, 1023);
  EXPECT_NE(text.find("waiting 1022 "), std::string::npos);
  EXPECT_EQ(text.find("waiting 1023 "), std::string::npos);
}

}  // namespace
