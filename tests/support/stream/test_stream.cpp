/*
 * Serves a stream's operations from a byte vector, within the limits of a StreamRule. The
 * callbacks get the object back through ctx, and read and write share one position. Both ask
 * allowed how many bytes the rule lets through, and a caller learns of a limit only by a short or
 * zero count.
 */
#include "test_stream.h"

#include <cstring>

namespace qvx_test {

TestStream::TestStream(std::vector<uint8_t> bytes, StreamRule rule) : bytes_(std::move(bytes)), rule_(rule) {
  // Static tables, because the stream keeps a pointer to one of them.
  static const QVX_STREAM_OPS sized = {seek, read, write, nullptr, tell, close};
  static const QVX_STREAM_OPS unsized = {nullptr, read, write, nullptr, nullptr, close};
  stream_.ops = rule.sized ? &sized : &unsized;
  stream_.ctx = this;
}

uint64_t TestStream::allowed(uint64_t count) const {
  if (rule_.piece && count > rule_.piece) count = rule_.piece;
  const uint64_t pos = uint64_t(position_);
  if (pos >= rule_.fail_at) return 0;
  // At position 8 with fail_at 10, a request for 5 moves 2.
  if (count > rule_.fail_at - pos) count = rule_.fail_at - pos;
  return count;
}

int TestStream::seek(void* ctx, int64_t offset, int whence) {
  auto* t = static_cast<TestStream*>(ctx);
  const int64_t size = int64_t(t->bytes_.size());
  int64_t base = whence == 0 ? 0 : whence == 1 ? t->position_ : whence == 2 ? size : -1;
  if (base < 0) return -1;
  int64_t p = base + offset;
  // Seeks past either end stop at that end and still answer 0.
  t->position_ = p < 0 ? 0 : p > size ? size : p;
  return 0;
}

uint64_t TestStream::read(void* ctx, void* buffer, uint64_t count) {
  auto* t = static_cast<TestStream*>(ctx);
  const uint64_t left =
      t->bytes_.size() > uint64_t(t->position_) ? t->bytes_.size() - uint64_t(t->position_) : 0;
  uint64_t n = t->allowed(count < left ? count : left);
  if (n) memcpy(buffer, t->bytes_.data() + t->position_, n);
  t->position_ += int64_t(n);
  return n;
}

uint64_t TestStream::write(void* ctx, const void* data, uint64_t count) {
  auto* t = static_cast<TestStream*>(ctx);
  const uint64_t n = t->allowed(count);
  const uint64_t end = uint64_t(t->position_) + n;
  if (end > t->bytes_.size()) t->bytes_.resize(end);
  if (n) memcpy(t->bytes_.data() + t->position_, data, n);
  t->position_ = int64_t(end);
  return n;
}

int64_t TestStream::tell(void* ctx) { return static_cast<TestStream*>(ctx)->position_; }

int TestStream::close(void*) { return 0; }

}  // namespace qvx_test
