#pragma once
// The largest file of each kind that the core reads whole. Generous for real files; a file
// above its bound is refused by its size before any of it is read, so that a forged or
// runaway file costs no memory.
#include <cstdint>

constexpr uint64_t kMiB = uint64_t(1) << 20;
// "svm.cfg.qvs" and the plain configuration it is made from (script text of a few kilobytes)
constexpr uint64_t kMaxPackageBytes = 16 * kMiB;
// the vehicle model's and the sensor zones' caches, and each PLY part of the model
constexpr uint64_t kMaxModelFileBytes = 256 * kMiB;
// one picture of the capture-file driver (a PNG, JPEG or raw frame)
constexpr uint64_t kMaxCaptureFileBytes = 64 * kMiB;
