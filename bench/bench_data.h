#pragma once
// Inputs that are not in cache: a benchmark that works on a new frame or document each call
// walks a ring of copies whose total exceeds the last-level cache, so that every call reads
// (and writes) memory as a camera or file pipeline would. Copies start on page boundaries,
// as frame buffers and mapped files do.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace bench {

// Larger than the last-level cache of the machines this runs on.
constexpr size_t kOutOfCacheBytes = size_t(256) << 20;

// How many copies of a buffer of the given size exceed the cache (at least 2).
inline size_t copies_for(size_t bytes) {
  const size_t n = kOutOfCacheBytes / (bytes ? bytes : 1) + 1;
  return n < 2 ? 2 : n;
}

// A ring of page-aligned copies of one input (one copy when not cold); next() answers them
// in turn.
template <class T>
class Ring {
 public:
  Ring(const std::vector<T>& one, bool cold) : bytes_(one.size() * sizeof(T)) {
    const size_t n = cold ? copies_for(bytes_) : 1;
    const size_t rounded = (bytes_ + 4095) / 4096 * 4096;
    for (size_t i = 0; i < n; ++i) {
      items_.emplace_back(static_cast<T*>(std::aligned_alloc(4096, rounded ? rounded : 4096)));
      if (bytes_) std::memcpy(items_.back().get(), one.data(), bytes_);
    }
  }
  T* next() {
    T* r = items_[at_].get();
    at_ = at_ + 1 == items_.size() ? 0 : at_ + 1;
    return r;
  }
  T* front() { return items_[0].get(); }
  size_t count() const { return items_.size(); }

 private:
  struct Free {
    void operator()(T* p) const { std::free(p); }
  };
  size_t bytes_;
  std::vector<std::unique_ptr<T[], Free>> items_;
  size_t at_ = 0;
};

}  // namespace bench
