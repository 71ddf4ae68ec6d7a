/*
 * Parses a PLY header into a list of elements with their properties, then streams the body through
 * callbacks, one value at a time as a double. The calls have to run in order: open, read the
 * header, register callbacks, read, close. Header and body share one buffer over the stream, so
 * the body starts at the byte where the header's last line ended. ASCII and binary differ just in
 * how a single value is read; everything above that is common. Failures come back as 0, false or
 * null.
 */
#include "ply_reader.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// For a scalar, type is the stored type and the other two keep their defaults. For a list, type is
// PLY_LIST, length_type describes the count and value_type the items. A null cb means the values
// are read and dropped.
struct ply_property {
  std::string name;
  e_ply_type type = PLY_FLOAT32;
  e_ply_type length_type = PLY_UINT8;
  e_ply_type value_type = PLY_FLOAT32;
  p_ply_read_cb cb = nullptr;
  void* pdata = nullptr;
  long idata = 0;
};

// Properties are held by pointer because their addresses are handed out as handles, and these must
// not move when the vector grows.
struct ply_element {
  std::string name;
  long ninstances = 0;
  std::vector<std::unique_ptr<ply_property>> properties;
};

// What a callback sees of the current value. The reader has a single one and overwrites it for
// each delivery, so a callback must copy what it wants to keep.
struct ply_argument {
  ply_element* element = nullptr;
  long instance_index = 0;
  ply_property* property = nullptr;
  long length = 0;
  long value_index = 0;
  double value = 0;
  void* pdata = nullptr;
  long idata = 0;
};

// The reader's whole state. It owns the stream and the elements, and ply_close releases both. The
// idata and pdata here belong to the file as a whole; each property has its own pair for its
// callback.
struct ply_file {
  FILE* stream = nullptr;
  p_ply_error_cb error_cb = nullptr;
  long idata = 0;
  void* pdata = nullptr;
  e_ply_storage_mode mode = PLY_ASCII;
  std::vector<std::unique_ptr<ply_element>> elements;
  bool header_read = false;
  // read buffer over the stream
  unsigned char buffer[65536];
  // Unread bytes are those from buffer_first up to but not including buffer_last; equal values
  // mean the buffer is empty.
  size_t buffer_first = 0, buffer_last = 0;
  long long consumed = 0;  // bytes handed out so far
  ply_argument argument;
};

namespace {

constexpr size_t kMaxHeaderLine = 4096;
constexpr size_t kMaxToken = 256;

// Without an error callback the message is dropped. Longer texts are cut to 511 characters by
// vsnprintf.
void report(p_ply ply, const char* format, ...) {
  if (!ply->error_cb) return;
  char text[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  ply->error_cb(ply, text);
}

// Overwrites the buffer, so it may run only when all bytes in it are used up. A read error and the
// end of the file both give false.
bool refill(p_ply ply) {
  ply->buffer_first = 0;
  ply->buffer_last = fread(ply->buffer, 1, sizeof ply->buffer, ply->stream);
  return ply->buffer_last > 0;
}

// Next byte, or -1 at the end of the file.
int next_byte(p_ply ply) {
  if (ply->buffer_first == ply->buffer_last && !refill(ply)) return -1;
  ++ply->consumed;
  return ply->buffer[ply->buffer_first++];
}

// Copies across buffer borders: for an 8-byte value with 3 bytes left it takes 3, refills and
// takes the other 5. When it fails, dst may be partly filled.
bool read_bytes(p_ply ply, void* dst, size_t n) {
  auto* out = static_cast<unsigned char*>(dst);
  while (n > 0) {
    if (ply->buffer_first == ply->buffer_last && !refill(ply)) return false;
    const size_t take = std::min(n, ply->buffer_last - ply->buffer_first);
    memcpy(out, ply->buffer + ply->buffer_first, take);
    ply->buffer_first += take;
    ply->consumed += (long long)take;
    out += take;
    n -= take;
  }
  return true;
}

// One header line without its end-of-line characters; false at the end or for an overlong line.
bool read_line(p_ply ply, std::string* line) {
  line->clear();
  for (;;) {
    const int c = next_byte(ply);
    if (c < 0) return false;
    if (c == '\n') break;
    if (line->size() >= kMaxHeaderLine) return false;
    line->push_back((char)c);
  }
  // Takes off the carriage return of a CRLF line, so that "ply" and the keywords still match.
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

// Runs of blanks and tabs count as one separator, and a blank line gives an empty list.
std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) words.push_back(line.substr(i, j - i));
    i = j;
  }
  return words;
}

bool type_from_name(const std::string& name, e_ply_type* type) {
  static const struct {
    const char* name;
    e_ply_type type;
  } kNames[] = {
      {"char", PLY_INT8},     {"int8", PLY_INT8},       {"uchar", PLY_UINT8},    {"uint8", PLY_UINT8},
      {"short", PLY_INT16},   {"int16", PLY_INT16},     {"ushort", PLY_UINT16},  {"uint16", PLY_UINT16},
      {"int", PLY_INT32},     {"int32", PLY_INT32},     {"uint", PLY_UINT32},    {"uint32", PLY_UINT32},
      {"float", PLY_FLOAT32}, {"float32", PLY_FLOAT32}, {"double", PLY_FLOAT64}, {"float64", PLY_FLOAT64}};
  for (const auto& n : kNames)
    if (name == n.name) {
      *type = n.type;
      return true;
    }
  return false;
}

// PLY_LIST has no fixed size and gives 0, so callers pass the list's length or value type instead.
size_t type_size(e_ply_type t) {
  switch (t) {
    case PLY_INT8:
    case PLY_UINT8:
      return 1;
    case PLY_INT16:
    case PLY_UINT16:
      return 2;
    case PLY_INT32:
    case PLY_UINT32:
    case PLY_FLOAT32:
      return 4;
    case PLY_FLOAT64:
      return 8;
    default:
      return 0;
  }
}

bool is_integer_type(e_ply_type t) { return t != PLY_FLOAT32 && t != PLY_FLOAT64 && t != PLY_LIST; }

bool parse_format(p_ply ply, const std::vector<std::string>& w) {
  if (w.size() != 3 || w[2] != "1.0") return false;
  if (w[1] == "ascii")
    ply->mode = PLY_ASCII;
  else if (w[1] == "binary_little_endian")
    ply->mode = PLY_LITTLE_ENDIAN;
  else if (w[1] == "binary_big_endian")
    ply->mode = PLY_BIG_ENDIAN;
  else
    return false;
  return true;
}

bool parse_element(p_ply ply, const std::vector<std::string>& w) {
  if (w.size() != 3) return false;
  char* end = nullptr;
  // strtoll reports overflow through errno and does not clear it on success, so an old error must
  // be wiped first.
  errno = 0;
  const long long count = strtoll(w[2].c_str(), &end, 10);
  // The upper limit keeps the count within a long even where long has 32 bits. The test on end
  // rejects trailing characters such as "12x".
  if (*end != '\0' || errno != 0 || count < 0 || count > 0x7FFFFFFF) return false;
  auto e = std::make_unique<ply_element>();
  e->name = w[1];
  e->ninstances = (long)count;
  ply->elements.push_back(std::move(e));
  return true;
}

bool parse_property(p_ply ply, const std::vector<std::string>& w) {
  // A property belongs to the element line most recently read, so one must exist.
  if (ply->elements.empty()) return false;
  auto p = std::make_unique<ply_property>();
  if (w.size() == 5 && w[1] == "list") {
    p->type = PLY_LIST;
    // A list count must be a whole number, so float and double are refused as length types.
    if (!type_from_name(w[2], &p->length_type) || !is_integer_type(p->length_type)) return false;
    if (!type_from_name(w[3], &p->value_type)) return false;
    p->name = w[4];
  } else if (w.size() == 3) {
    if (!type_from_name(w[1], &p->type)) return false;
    p->name = w[2];
  } else {
    return false;
  }
  ply->elements.back()->properties.push_back(std::move(p));
  return true;
}

// Bytes of the stream after the header, -1 when the stream cannot tell.
long long bytes_after_header(p_ply ply) {
  // The stream's position lies behind the buffered bytes, not behind the header. With a 100-byte
  // file fully buffered and a 60-byte header, here and end are both 100 and the 40 unread buffer
  // bytes are the answer.
  const long here = ftell(ply->stream);
  if (here < 0 || fseek(ply->stream, 0, SEEK_END) != 0) return -1;
  const long end = ftell(ply->stream);
  // The position has to go back to where it was, or the next refill would continue from the end of
  // the file.
  if (fseek(ply->stream, here, SEEK_SET) != 0 || end < here) return -1;
  return (long long)(end - here) + (long long)(ply->buffer_last - ply->buffer_first);
}

// The least a file must hold for the header's counts: every instance takes at least one byte per
// property in ASCII, and its scalars and list lengths in binary.
bool counts_fit_the_file(p_ply ply) {
  const long long available = bytes_after_header(ply);
  // A stream that cannot seek, such as a pipe, skips the check; a short body then shows up while
  // reading.
  if (available < 0) return true;
  // Floating point, because the products of counts and sizes from the header could overflow an
  // integer.
  long double needed = 0;
  for (const auto& e : ply->elements) {
    long double per_instance = 0;
    for (const auto& p : e->properties)
      per_instance +=
          ply->mode == PLY_ASCII ? 1 : (long double)type_size(p->type == PLY_LIST ? p->length_type : p->type);
    // For example, 2000000000 vertices with one float need 8000000000 bytes, so a file with 4
    // bytes of body is refused. The items of a list are not counted, since their number is not
    // known yet.
    needed += per_instance * e->ninstances;
  }
  return needed <= (long double)available;
}

// ASCII value: the next blank-separated token as a number.
bool read_ascii_value(p_ply ply, e_ply_type type, double* value) {
  // Line ends count as plain blanks here, so the values of an instance may be spread over several
  // lines.
  int c;
  do c = next_byte(ply);
  while (c == ' ' || c == '\t' || c == '\n' || c == '\r');
  if (c < 0) return false;
  char token[kMaxToken + 1];
  size_t n = 0;
  while (c >= 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
    if (n == kMaxToken) return false;
    token[n++] = (char)c;
    c = next_byte(ply);
  }
  token[n] = '\0';
  char* end = nullptr;
  *value = strtod(token, &end);
  // The whole token must be a number: "abc" and "1.5x" both fail.
  if (end == token || *end != '\0') return false;
  // For integer types "3.0" passes and "1.5" fails. NaN fails too, since it never equals itself.
  if (is_integer_type(type) && *value != std::floor(*value)) return false;
  return true;
}

bool read_binary_value(p_ply ply, e_ply_type type, double* value) {
  unsigned char b[8];
  const size_t n = type_size(type);
  if (!read_bytes(ply, b, n)) return false;
  // Looks at the first byte of a 16-bit 1 in memory: it is 1 on a little-endian host and 0 on a
  // big-endian one.
  const bool host_little = [] {
    const uint16_t one = 1;
    return *reinterpret_cast<const unsigned char*>(&one) == 1;
  }();
  const bool file_little = ply->mode == PLY_LITTLE_ENDIAN;
  // Reverses the bytes when file and host differ. Four bytes swap 0 with 3 and 1 with 2; a single
  // byte has nothing to swap.
  if (host_little != file_little)
    for (size_t i = 0; i < n / 2; ++i) std::swap(b[i], b[n - 1 - i]);
  switch (type) {
    case PLY_INT8:
      *value = (int8_t)b[0];
      break;
    case PLY_UINT8:
      *value = b[0];
      break;
    case PLY_INT16: {
      int16_t v;
      memcpy(&v, b, 2);
      *value = v;
      break;
    }
    case PLY_UINT16: {
      uint16_t v;
      memcpy(&v, b, 2);
      *value = v;
      break;
    }
    case PLY_INT32: {
      int32_t v;
      memcpy(&v, b, 4);
      *value = v;
      break;
    }
    case PLY_UINT32: {
      uint32_t v;
      memcpy(&v, b, 4);
      *value = v;
      break;
    }
    case PLY_FLOAT32: {
      float v;
      memcpy(&v, b, 4);
      *value = v;
      break;
    }
    case PLY_FLOAT64: {
      memcpy(value, b, 8);
      break;
    }
    default:
      return false;
  }
  return true;
}

bool read_value(p_ply ply, e_ply_type type, double* value) {
  return ply->mode == PLY_ASCII ? read_ascii_value(ply, type, value) : read_binary_value(ply, type, value);
}

// Hands one value to the property's callback, if it has one; false when the callback says stop.
bool deliver(p_ply ply, ply_property* p, long length, long value_index, double value) {
  if (!p->cb) return true;
  ply_argument& a = ply->argument;
  a.property = p;
  a.length = length;
  a.value_index = value_index;
  a.value = value;
  a.pdata = p->pdata;
  a.idata = p->idata;
  return p->cb(&a) != 0;
}

// A property without a callback is still read in full, because the values behind it can be found
// only by passing over it. A scalar is delivered as length 1, index 0.
bool read_property(p_ply ply, ply_element* e, ply_property* p) {
  double value = 0;
  if (p->type != PLY_LIST) {
    if (!read_value(ply, p->type, &value)) return false;
    return deliver(ply, p, 1, 0, value);
  }
  double count = 0;
  if (!read_value(ply, p->length_type, &count)) return false;
  // Keeps the cast to long below in range and stops a signed count type from giving a negative
  // length.
  if (count < 0 || count > 0x7FFFFFFF) {
    report(ply, "Invalid list length in element '%s'", e->name.c_str());
    return false;
  }
  const long length = (long)count;
  // The length goes out first with index -1, so a callback can prepare for the items, which follow
  // with indices 0 to length - 1. An empty list delivers just its length.
  if (!deliver(ply, p, length, -1, count)) return false;
  for (long k = 0; k < length; ++k) {
    if (!read_value(ply, p->value_type, &value)) return false;
    if (!deliver(ply, p, length, k, value)) return false;
  }
  return true;
}

bool read_element(p_ply ply, ply_element* e) {
  ply->argument.element = e;
  // instances without properties hold no bytes and call nothing: a claimed count of billions
  // must not cost a loop over them
  if (e->properties.empty()) return true;
  for (long i = 0; i < e->ninstances; ++i) {
    ply->argument.instance_index = i;
    for (auto& p : e->properties) {
      if (!read_property(ply, e, p.get())) {
        // Also reached when a callback answers 0, so a deliberate stop leaves this message as
        // well.
        report(ply, "Error reading '%s' of '%s' number %ld", p->name.c_str(), e->name.c_str(), i);
        return false;
      }
    }
  }
  return true;
}

}  // namespace

// Ownership of the stream passes on entry: it is closed here even when the allocation fails. A
// null stream answers null without a message.
p_ply ply_open_stream(FILE* stream, p_ply_error_cb error_cb, long idata, void* pdata) {
  if (!stream) return nullptr;
  auto* ply = new (std::nothrow) ply_file;
  if (!ply) {
    fclose(stream);
    return nullptr;
  }
  ply->stream = stream;
  ply->error_cb = error_cb;
  ply->idata = idata;
  ply->pdata = pdata;
  return ply;
}

// Binary mode, as newline translation on some platforms would alter the body's bytes. On failure
// the error callback gets a null reader and so cannot fetch user data from it.
p_ply ply_open(const char* path, p_ply_error_cb error_cb, long idata, void* pdata) {
  FILE* f = path ? fopen(path, "rb") : nullptr;
  if (!f) {
    if (error_cb) error_cb(nullptr, "Unable to open file");
    return nullptr;
  }
  return ply_open_stream(f, error_cb, idata, pdata);
}

// Succeeds at most once per reader. header_read is set after the last check, so ply_read refuses
// to start after a failed header.
int ply_read_header(p_ply ply) {
  if (!ply || ply->header_read) return 0;
  std::string line;
  if (!read_line(ply, &line) || line != "ply") {
    report(ply, "Not a PLY file. Expected magic number 'ply'");
    return 0;
  }
  bool have_format = false;
  for (;;) {
    if (!read_line(ply, &line)) {
      report(ply, "Unexpected end of header");
      return 0;
    }
    const std::vector<std::string> w = split_words(line);
    if (w.empty()) continue;
    bool ok = true;
    if (w[0] == "end_header") break;
    if (w[0] == "comment" || w[0] == "obj_info") continue;
    if (w[0] == "format")
      ok = !have_format && (have_format = parse_format(ply, w));
    else if (w[0] == "element")
      ok = have_format && parse_element(ply, w);
    else if (w[0] == "property")
      ok = have_format && parse_property(ply, w);
    else
      ok = false;
    if (!ok) {
      report(ply, "Invalid header line '%.80s'", line.c_str());
      return 0;
    }
  }
  if (!have_format) {
    report(ply, "Missing format line");
    return 0;
  }
  // Done before success is reported, so callers may allocate by the counts.
  if (!counts_fit_the_file(ply)) {
    report(ply, "Element counts exceed the file's size");
    return 0;
  }
  ply->header_read = true;
  return 1;
}

// A later call for the same property replaces the earlier callback, and a null cb removes it. An
// existing element with no instances also answers 0.
long ply_set_read_cb(p_ply ply, const char* element, const char* property, p_ply_read_cb cb, void* pdata,
                     long idata) {
  if (!ply || !element || !property) return 0;
  for (auto& e : ply->elements) {
    if (e->name != element) continue;
    for (auto& p : e->properties) {
      if (p->name != property) continue;
      p->cb = cb;
      p->pdata = pdata;
      p->idata = idata;
      return e->ninstances;
    }
    // The search ends at the first element with this name, even if it lacks the property.
    return 0;
  }
  return 0;
}

int ply_read(p_ply ply) {
  if (!ply || !ply->header_read) return 0;
  for (auto& e : ply->elements)
    if (!read_element(ply, e.get())) return 0;
  return 1;
}

// The reader is freed even when fclose fails. Element and property handles and the names taken
// from them are invalid afterwards.
int ply_close(p_ply ply) {
  if (!ply) return 0;
  const int ok = fclose(ply->stream) == 0;
  delete ply;
  return ok;
}

e_ply_storage_mode ply_get_storage_mode(p_ply ply) { return ply ? ply->mode : PLY_ASCII; }

void ply_get_ply_user_data(p_ply ply, void** pdata, long* idata) {
  if (!ply) return;
  if (pdata) *pdata = ply->pdata;
  if (idata) *idata = ply->idata;
}

// Finds last by its address and answers the one after it; a handle from another reader gives null.
// Writing i + 1 < size avoids the wrap of size - 1 on an empty list.
p_ply_element ply_get_next_element(p_ply ply, p_ply_element last) {
  if (!ply) return nullptr;
  auto& v = ply->elements;
  if (!last) return v.empty() ? nullptr : v.front().get();
  for (size_t i = 0; i + 1 < v.size(); ++i)
    if (v[i].get() == last) return v[i + 1].get();
  return nullptr;
}

// The name points into the element and lives until ply_close. Outputs passed as null are skipped.
int ply_get_element_info(p_ply_element element, const char** name, long* ninstances) {
  if (!element) return 0;
  if (name) *name = element->name.c_str();
  if (ninstances) *ninstances = element->ninstances;
  return 1;
}

p_ply_property ply_get_next_property(p_ply_element element, p_ply_property last) {
  if (!element) return nullptr;
  auto& v = element->properties;
  if (!last) return v.empty() ? nullptr : v.front().get();
  for (size_t i = 0; i + 1 < v.size(); ++i)
    if (v[i].get() == last) return v[i + 1].get();
  return nullptr;
}

// For a scalar, length_type and value_type are just the defaults PLY_UINT8 and PLY_FLOAT32, so
// check type for PLY_LIST first.
int ply_get_property_info(p_ply_property property, const char** name, e_ply_type* type,
                          e_ply_type* length_type, e_ply_type* value_type) {
  if (!property) return 0;
  if (name) *name = property->name.c_str();
  if (type) *type = property->type;
  if (length_type) *length_type = property->length_type;
  if (value_type) *value_type = property->value_type;
  return 1;
}

int ply_get_argument_element(p_ply_argument argument, p_ply_element* element, long* instance_index) {
  if (!argument) return 0;
  if (element) *element = argument->element;
  if (instance_index) *instance_index = argument->instance_index;
  return 1;
}

// A value_index of -1 marks a list's length; scalars have length 1 and index 0.
int ply_get_argument_property(p_ply_argument argument, p_ply_property* property, long* length,
                              long* value_index) {
  if (!argument) return 0;
  if (property) *property = argument->property;
  if (length) *length = argument->length;
  if (value_index) *value_index = argument->value_index;
  return 1;
}

int ply_get_argument_user_data(p_ply_argument argument, void** pdata, long* idata) {
  if (!argument) return 0;
  if (pdata) *pdata = argument->pdata;
  if (idata) *idata = argument->idata;
  return 1;
}

// A null argument gives 0.0, which looks the same as a real zero.
double ply_get_argument_value(p_ply_argument argument) { return argument ? argument->value : 0.0; }
