#pragma once
// The buffer swap of display 0 as the host sees it: when the host record asks for this frame's
// pixels they are read from the back buffer and handed over first, then the buffers swap.
#include <cstdint>

struct QVS_HOST;

// display and surface: the EGLDisplay and EGLSurface of display 0, current on this thread.
void plat_svm_swap(const QVS_HOST* host, int32_t frame, void* display, void* surface, int width, int height);
