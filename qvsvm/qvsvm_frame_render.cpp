// The frame renderer of display 0.
#include "qvsvm_frame_render.h"

#include "qvsvm_core.h"

FrameRenderState& FrameRender() {
  static FrameRenderState state;
  return state;
}

// Assigns defaults over the same static record, so references taken earlier from FrameRender stay
// valid.
void ResetFrameRender() { FrameRender() = FrameRenderState{}; }

void Render(TQVSVM* core, int display_index) {
  if (!core || display_index != 0 || !core->Display0()) return;
  FrameRender().initialised = true;
}

// 0 is never the name of a generated GL texture.
uint32_t RenderVehicleCapture(TQVView*, TQVView*) { return 0; }

void RenderVehicleView(TQVView*, TGLProgram*, TGLProgram*, TGLProgram*, TQVGrid*, int32_t) {}
