#pragma once
// The core's picture outputs (screen dumps, the vehicle image, capture frames): every write and
// the close are checked, so that a full disk is never taken for a written file. A failure is
// logged with the file's name and counted.
#include <cstddef>
#include <cstdint>

// The bytes as the whole file (committed: a failed save leaves no cut file and an old file
// whole), or appended to it when append is set; false after a logged failure.
bool WriteImageOutput(const char* path, const void* data, size_t size, bool append);
// The outputs written and failed since the process started.
uint32_t ImageOutputsWritten();
uint32_t ImageOutputsFailed();
