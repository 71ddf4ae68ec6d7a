#pragma once
// Capture drivers and devices of the core, bound by driver name to their capture operations.
// The objects exist so the core's lists can own them; opening, grabbing and releasing frames
// join with the capture drivers.
class TQVVideoCaptureDriver {
 public:
  virtual ~TQVVideoCaptureDriver() = default;
};

class TQVVideoCaptureDevice {
 public:
  virtual ~TQVVideoCaptureDevice() = default;
};
