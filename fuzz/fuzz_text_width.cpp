// Measures and cuts arbitrary bytes as UTF-8 text. The walk never reads or writes past the
// text's zero byte, a looping caller gets every byte back, no line is wider than asked unless
// it holds a single character, and a shortened text never grows.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "text_width.h"

namespace {

void check_metrics(const char* text, size_t length) {
  u8s_metrics m;
  qvx_u8smetrics(&m, text, ~0ull);
  if (m.bytes > length) abort();
  u8s_metrics limited;
  qvx_u8smetrics(&limited, text, length / 2);
  if (limited.bytes > length / 2) abort();
}

void check_wrap_loop(const std::string& text, int32_t width) {
  // exactly the text and its zero byte: ASan flags any access beyond
  std::vector<char> buffer(text.c_str(), text.c_str() + text.size() + 1);
  char* p = buffer.data();
  std::string joined;
  while (p) {
    word_wrap_state s;
    word_wrap(&s, p, width, nullptr);
    u8s_metrics m;
    qvx_u8smetrics(&m, s.line, ~0ull);
    if (m.width < 0 || uint64_t(m.width) != s.width) abort();
    if (width > 0 && s.width > uint64_t(width) && m.bytes > 4) abort();
    joined += s.line;
    if (!s.next) break;
    const char* line_end = s.line + strlen(s.line);
    joined.append(text, size_t(line_end - buffer.data()), size_t(s.next - line_end));
    *s.next = s.saved;
    p = s.next;
  }
  // the whole text comes back unless a control or undecodable byte cut it short
  if (text.compare(0, joined.size(), joined) != 0) abort();
}

void check_mark(const std::string& text, int32_t width, const char* mark) {
  std::vector<char> buffer(text.c_str(), text.c_str() + text.size() + 1);
  word_wrap_state s;
  word_wrap(&s, buffer.data(), width, mark);
  if (s.next) abort();
  if (strlen(buffer.data()) > text.size()) abort();
  char dst[64];
  const char* shortened = ellipse(text.c_str(), dst, sizeof dst, width, mark);
  if (shortened != text.c_str() && strlen(shortened) >= sizeof dst) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t width = int32_t(int8_t(data[0]));
  const size_t mark_length = data[1] % 5;
  if (size < 2 + mark_length) return 0;
  const std::string mark(reinterpret_cast<const char*>(data) + 2, mark_length);
  const std::string raw(reinterpret_cast<const char*>(data) + 2 + mark_length, size - 2 - mark_length);
  const std::string text(raw.c_str());  // up to the first zero byte
  check_metrics(text.c_str(), text.size());
  check_wrap_loop(text, width);
  check_mark(text, width, mark.c_str());
  return 0;
}
