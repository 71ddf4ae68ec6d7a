#pragma once
// The buffer swap of display 0 as the host sees it: when the host record asks for this frame's
// pixels they are read from the back buffer and handed over first, then the buffers swap and
// the loop waits for the previous frame to be drawn.
#include <cstdint>

struct QVS_HOST;

// display and surface: the EGLDisplay and EGLSurface of display 0, current on this thread.
// fence: the display's frame fence (null before its first frame), replaced by this frame's; once
// it is given, the call returns only when the frame before this one has been drawn. A pbuffer's
// swap waits for nothing and llvmpipe's rasteriser threads queue every frame the loop hands
// them, each holding its scene's memory: without the wait the loop runs ahead of the drawing
// and the queue grows by about a megabyte a frame. One frame is drawn while the next is built.
void plat_svm_swap(const QVS_HOST* host, int32_t frame, void* display, void* surface, int width, int height,
                   void** fence = nullptr);
// Destroys a display's frame fence (before the display is terminated); *fence becomes null.
void plat_svm_fence_release(void* display, void** fence);
