// JSON writer: a depth-first walk with its own stack of open containers.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "json.h"
#include "stream_io.h"

namespace {

// Output collected in a buffer and handed on in large pieces: to the stream's write, or
// appended to the text being built (realloc growth, which mostly extends in place).
class Sink {
 public:
  explicit Sink(QVX_STREAM* s) : stream_(s) {}
  Sink() = default;
  // Releases only what take() did not hand over: take() nulls text_ first, so text is freed here
  // only after a failure or when nobody took it.
  ~Sink() { svec_free(reinterpret_cast<void**>(&text_)); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void put(char c) {
    if (n_ == sizeof buf_) flush();
    buf_[n_++] = c;
  }
  void put(const char* p, size_t len) {
    // n_ never exceeds the buffer size, so the subtraction cannot wrap. With 65530 bytes held, a
    // 10-byte piece finds room for 6, flushes and starts the buffer afresh. A piece larger than
    // the whole buffer goes straight to emit, after the flush so that the output stays in order.
    if (len > sizeof buf_ - n_) {
      flush();
      if (len > sizeof buf_) {
        emit(p, len);
        return;
      }
    }
    std::memcpy(buf_ + n_, p, len);
    n_ += len;
  }
  void blanks(size_t count) {
    static const char kBlanks[] = "                                                                ";  // 64
    while (count) {
      size_t k = count < 64 ? count : 64;
      put(kBlanks, k);
      count -= k;
    }
  }
  // True when every write was whole.
  bool finish() {
    // The destructor does not flush, so a caller that skips finish() or take() loses the buffered
    // tail.
    flush();
    return !failed_;
  }
  // Text mode: the text built so far, handed over (null when empty or out of memory).
  ustr take() {
    if (!finish()) return nullptr;
    ustr t = text_;
    text_ = nullptr;
    return t;
  }

 private:
  void flush() {
    if (n_) emit(buf_, n_);
    n_ = 0;
  }
  void emit(const char* p, size_t len) {
    // The first failure sticks: later pieces are dropped rather than written after a gap, while
    // the walk itself runs on to its end.
    if (failed_) return;
    if (stream_) {
      if (!qvx_io::write_all(stream_, p, len)) failed_ = true;
    } else if (!svec_cat(&text_, len, 1, p)) {
      failed_ = true;
    }
  }

  QVX_STREAM* stream_ = nullptr;
  ustr text_ = nullptr;
  bool failed_ = false;
  size_t n_ = 0;
  // Held in the object, so a Sink declared as a local takes 64 KiB of stack.
  char buf_[65536];
};

// Bytes that a string carries unchanged.
struct PlainTable {
  bool v[256];
  constexpr PlainTable() : v() {
    // Bytes from 0x80 up count as plain, so UTF-8 sequences pass through unaltered and unchecked.
    for (int c = 0; c < 256; ++c) v[c] = c >= 0x20 && c != '"' && c != '\\';
  }
};
constexpr PlainTable kPlain;

void put_string(Sink& out, const char* s, size_t len) {
  static const char kHex[] = "0123456789abcdef";
  out.put('"');
  // Start of the plain bytes not yet written. For a"b the quote at i = 1 writes a, then the
  // escape, and sets run to 2; the put after the loop writes b.
  size_t run = 0;
  for (size_t i = 0; i < len; ++i) {
    // Without the cast a byte above 0x7f could be negative where char is signed, and would index
    // before the table.
    uint8_t c = uint8_t(s[i]);
    if (kPlain.v[c]) continue;
    out.put(s + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out.put("\\\"", 2);
        break;
      case '\\':
        out.put("\\\\", 2);
        break;
      case '\b':
        out.put("\\b", 2);
        break;
      case '\t':
        out.put("\\t", 2);
        break;
      case '\n':
        out.put("\\n", 2);
        break;
      case '\f':
        out.put("\\f", 2);
        break;
      case '\r':
        out.put("\\r", 2);
        break;
      default: {
        char e[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.put(e, 6);
      }
    }
  }
  out.put(s + run, len - run);
  out.put('"');
}

template <class T>
void put_int(Sink& out, T x) {
  // The longest 64-bit value, -9223372036854775808, takes 20 characters. to_chars writes 8-bit
  // types as numbers too, never as characters.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  out.put(buf, size_t(r.ptr - buf));
}

void put_double(Sink& out, double d) {
  // JSON has no spelling for NaN or the infinities, so they become null and do not read back as
  // numbers.
  if (!std::isfinite(d)) {
    out.put("null", 4);
    return;
  }
  char buf[400];
  char* end;
  if (d == std::trunc(d) && std::fabs(d) < 1e20) {
    // Whole numbers keep six zero decimals, which is exact and reads back as a double.
    if (std::fabs(d) < 9.0e15) {
      // Below 9.0e15 the magnitude fits int64_t exactly. The sign is written apart because the
      // integer loses it for negative zero, which comes out as -0.000000; 3.0 gives 3.000000.
      end = buf;
      if (std::signbit(d)) *end++ = '-';
      end = std::to_chars(end, buf + sizeof buf, int64_t(std::fabs(d))).ptr;
    } else {
      end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 0).ptr;
    }
    std::memcpy(end, ".000000", 7);
    end += 7;
  } else {
    // The shortest digits that read back as the same double: 0.1 stays 0.1, and 1e20, just past
    // the whole-number branch, becomes 1e+20.
    end = std::to_chars(buf, buf + sizeof buf, d).ptr;
  }
  out.put(buf, size_t(end - buf));
}

void put_float(Sink& out, float f) {
  if (!std::isfinite(f)) {
    out.put("null", 4);
    return;
  }
  char buf[64];
  // The float overload matters: 0.1f gives 0.1, where widening to double first would give
  // 0.10000000149011612.
  char* end = std::to_chars(buf, buf + sizeof buf, f).ptr;
  out.put(buf, size_t(end - buf));
}

void put_formatted(Sink& out, uint32_t tag, var_t v) {
  char buf[64];
  // The variadic argument must have the width its format expects: 32 bits for tags below 16,
  // unsigned long long for the rest.
  int n = tag < 16
              ? std::snprintf(buf, sizeof buf, var_format_table[tag], var_payload32(v))
              : std::snprintf(buf, sizeof buf, var_format_table[tag], (unsigned long long)var_payload48(v));
  // snprintf answers the full length even when it cut the text, so the count is limited to the 63
  // characters that buf can hold.
  if (n > 0) out.put(buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
}

// The numeric kinds; false for a value of another kind (nothing written).
bool put_number(Sink& out, uint32_t tag, var_t v) {
  switch (tag) {
    case VAR_TAG_F64:
      put_double(out, var_f64_of(v));
      return true;
    case VAR_TAG_F32:
      put_float(out, var_f32_of(v));
      return true;
    case VAR_TAG_U8:
      put_int(out, uint8_t(var_payload32(v)));
      return true;
    case VAR_TAG_I8:
      put_int(out, int8_t(var_payload32(v)));
      return true;
    case VAR_TAG_U16:
      put_int(out, uint16_t(var_payload32(v)));
      return true;
    case VAR_TAG_I16:
      put_int(out, int16_t(var_payload32(v)));
      return true;
    case VAR_TAG_U32:
      put_int(out, var_payload32(v));
      return true;
    case VAR_TAG_I32:
      put_int(out, int32_t(var_payload32(v)));
      return true;
    case VAR_TAG_U48:
      put_int(out, var_payload48(v));
      return true;
    case VAR_TAG_I48:
      put_int(out, var_i48_of(v));
      return true;
    case VAR_TAG_U64:
    case VAR_TAG_I64: {
      const void* box = var_ptr(v);
      if (!box) {
        out.put('0');
      } else if (tag == VAR_TAG_U64) {
        put_int(out, *static_cast<const uint64_t*>(box));
      } else {
        put_int(out, *static_cast<const int64_t*>(box));
      }
      return true;
    }
    default:
      return false;
  }
}

// The string kinds; false for a value of another kind (nothing written).
bool put_text(Sink& out, uint32_t tag, var_t v) {
  switch (tag) {
    case VAR_TAG_SSTR: {
      // The text sits in the low bytes of the word itself.
      const char* s = reinterpret_cast<const char*>(&v);
      // The limit of 5 is needed because a text that fills all five bytes has no terminator within
      // them.
      put_string(out, s, strnlen(s, 5));
      return true;
    }
    case VAR_TAG_BSTR: {
      const char* s = static_cast<const char*>(var_ptr(v));
      put_string(out, s ? s : "", s ? std::strlen(s) : 0);
      return true;
    }
    case VAR_TAG_USTR: {
      const char* s = static_cast<const char*>(var_ptr(v));
      put_string(out, s ? s : "", s ? svec_length(s) : 0);
      return true;
    }
    default:
      return false;
  }
}

// One open container and the position of its next element. It borrows the value's memory, so the
// tree must not change during the walk. count is at least 1, since empty containers are never
// pushed.
struct Frame {
  const var_t* elems;         // array elements, or null for an object
  const var_member* members;  // object members
  uint64_t index, count;
};

class Writer {
 public:
  Writer(Sink& out, uint32_t indent) : out_(out), w_(indent) {}

  // Scalars are written at once and containers pushed, so nesting depth costs heap, not call
  // stack. With indent 2, [1,{"a":2}] moves depth_ through 2, 4, 2, 0, and there is no blank after
  // the colon.
  void write(const var_t* root) {
    value(*root);
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      if (f.index == f.count) {
        // Read before the pop, which ends the life of the frame f refers to.
        bool obj = f.members != nullptr;
        stack_.pop_back();
        if (w_) {
          // The depth drops before the line break, so the closing bracket lines up with the line
          // that opened the container.
          depth_ -= w_;
          newline();
        }
        out_.put(obj ? '}' : ']');
        continue;
      }
      if (f.index) {
        out_.put(',');
        if (w_) newline();
      }
      // The index must advance before value() runs, because a push may reallocate the stack and
      // leave f dangling.
      uint64_t i = f.index++;
      if (f.members) {
        const var_member& m = f.members[i];
        key(m.key);
        out_.put(':');
        value(m.value);  // may push: f is not used after this
      } else {
        value(f.elems[i]);
      }
    }
  }

 private:
  void newline() {
    out_.put('\n');
    out_.blanks(depth_);
  }

  void key(ustr k) {
    if (!k)
      out_.put("\"\"", 2);
    else
      put_string(out_, k, svec_length(k));
  }

  void open(const var_t* elems, const var_member* members, uint64_t count, char bracket) {
    out_.put(bracket);
    if (w_) {
      depth_ += w_;
      newline();
    }
    stack_.push_back({elems, members, 0, count});
  }

  void value(var_t v) {
    const uint32_t tag = var_tag_of(v);
    if (tag == VAR_TAG_NULL) {
      out_.put("null", 4);
    } else if (tag == VAR_TAG_BOOL) {
      if (var_payload32(v))
        out_.put("true", 4);
      else
        out_.put("false", 5);
    } else if (tag == VAR_TAG_OBJ || tag == VAR_TAG_ARR) {
      container(tag, v);
    } else if (!put_number(out_, tag, v) && !put_text(out_, tag, v)) {
      put_formatted(out_, tag, v);
    }
  }

  // An empty container is written whole; another one is opened, its elements follow from
  // the stack.
  void container(uint32_t tag, var_t v) {
    const void* block = var_ptr(v);
    // A null block counts as an empty container.
    const uint64_t count = block ? svec_length(block) : 0;
    const bool obj = tag == VAR_TAG_OBJ;
    if (!count) {
      out_.put(obj ? "{}" : "[]", 2);
    } else if (obj) {
      open(nullptr, static_cast<const var_member*>(block), count, '{');
    } else {
      open(static_cast<const var_t*>(block), nullptr, count, '[');
    }
  }

  Sink& out_;
  uint32_t w_;
  uint64_t depth_ = 0;
  std::vector<Frame> stack_;
};

}  // namespace

int var_write_json(QVX_STREAM* stream, const var_t* v, uint32_t indent) {
  if (!stream || !stream->ops || !stream->ops->write) return 0;
  // A null value counts as success with nothing written, and the stream is not flushed.
  if (!v) return 1;
  Sink out(stream);
  Writer(out, indent).write(v);
  // finish() must come first: it moves the buffered tail into the stream, which is then flushed
  // only if every write was whole.
  return out.finish() && qvx_io::flush(stream) ? 1 : 0;
}

// The caller owns the text. Null means a null value or a failed append.
ustr var_to_json(const var_t* v, uint32_t indent) {
  if (!v) return nullptr;
  Sink out;
  Writer(out, indent).write(v);
  return out.take();
}
