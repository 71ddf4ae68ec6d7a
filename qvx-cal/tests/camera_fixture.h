#pragma once
// An image record that only carries the first plane's size: all the camera reads.
#include <cstring>

#include "image/qvx_image.h"

class TestImage {
 public:
  TestImage(int w, int h) {
    memset(&img_, 0, sizeof img_);
    img_.plane_count = 1;
    img_.planes[0].size.width = (int16_t)w;
    img_.planes[0].size.height = (int16_t)h;
  }
  QVX_IMAGE* get() { return &img_; }

 private:
  QVX_IMAGE img_;
};
