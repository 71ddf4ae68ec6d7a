#pragma once
// Scene classes of the core: reference-counted objects, shapes and containers that release
// their children from last to first. Only the base the core object derives from stands here
// so far; views, projection surfaces and cameras join it.
#include <atomic>
#include <cstdint>

#include "qvx/qvx_core.h"
#include "qvx_types.h"

class TQVVideoCaptureDevice;

class TQVObject {
 public:
  TQVObject() = default;
  virtual ~TQVObject() = default;
  TQVObject(const TQVObject&) = delete;
  TQVObject& operator=(const TQVObject&) = delete;
  int32_t IncRefCnt() { return ++ref_count_; }
  // Drops one reference; deletes the object at zero. Answers the remaining count.
  int32_t Release() {
    int32_t left = --ref_count_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<int32_t> ref_count_{1};
};

class TQVShape : public TQVObject {
 public:
  virtual void Draw() {}
};

class TQVContainer : public TQVShape {
 public:
  ~TQVContainer() override { ReleaseChildren(); }
  // Takes over one reference of the child.
  void AddChild(TQVShape* child) {
    if (!child) return;
    auto** slot = static_cast<TQVShape**>(qv::rcm_insert(&children_, -1, 1, sizeof(TQVShape*)));
    if (slot)
      *slot = child;
    else
      child->Release();
  }
  void Draw() override {
    for (int32_t i = 0; i < qv::rcm_length(children_); ++i) children_[i]->Draw();
  }
  int32_t ChildCount() const { return qv::rcm_length(children_); }

 protected:
  void ReleaseChildren() {
    for (int32_t i = qv::rcm_length(children_) - 1; i >= 0; --i) children_[i]->Release();
    qv::rcm_free(&children_);
  }

 private:
  TQVShape** children_ = nullptr;  // rcm array
};

// Scene view and camera of the core (their drawing, viewports and camera model join later).
class TQVView : public TQVContainer {};
class TQVCamera : public TQVShape {
 public:
  TQVVideoCaptureDevice* device = nullptr;  // "device": the capture device it shows
  rect_f32 area = {0, 0, 1, 1};             // normalised; left > right or top > bottom mirrors
};
