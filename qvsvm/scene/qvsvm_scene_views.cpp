// The core's scene views and projection surfaces: the top view and the 3D view, each with one
// projection surface per camera over its surround mesh (the flat ring under the top view, the
// bowl under the 3D view), and the two 2D parking-sensor views. A rebuild remakes both meshes
// and gives every camera surface the index range of its sector.
#include <cstring>

#include "host/qvsvm_core.h"
#include "host/qvsvm_variant.h"
#include "qvsvm_operator_settings.h"
#include "qvsvm_view_layout.h"
#include "qvsvm_view_modes.h"
#include "qvx_gles2.h"
#include "scene/qvsvm_camera.h"
#include "scene/qvsvm_classes.h"
#include "scene/qvsvm_surround.h"
#include "startup/qvsvm_startup.h"
#include "system/qvx_system.h"

namespace {

const char* const kLensPrograms[4] = {"proj_to_phy", "proj_to_phy_w", "proj_to_phy_l", "proj_to_phy_lw"};

TQVView* new_view(const char* name, vec4_f32 eye, vec4_f32 target, vec4_f32 up, float fov,
                  qv::rcm_named_entry* programs) {
  TQVView* v = new TQVView;
  v->AddRef();
  qv::rcm_strdup(&v->name, name);
  v->eye = eye;
  v->target = target;
  v->up = up;
  v->fov = fov;
  for (int i = 0; i < 4; ++i) {
    qv::rcm_named_entry* e = qv::rcm_named_find(programs, kLensPrograms[i]);
    v->programs[i] = e ? static_cast<TGLProgram*>(e->data) : nullptr;
  }
  return v;
}

TQVCamera* camera_at(qv::rcm_named_entry* cameras, int32_t index) {
  return index < qv::rcm_length(cameras) ? static_cast<TQVCamera*>(cameras[index].data) : nullptr;
}

// The 2D view's eye at the camera's position pulled towards the centre line, looking
// 1500 mm past it along the vehicle (forward for the front camera, back for the rear one).
void aim_2d_view(TQVView* v, const TQVCamera* camera, vec3_f32 offset, float along) {
  const vec3_f32 c = camera ? camera->pos.coord : vec3_f32{0, 0, 0};
  v->eye = {c.x * 0.25f, c.y, c.z, 1};
  v->target = {offset.x - c.x * 0.125f, along * c.y + along * 1500 + offset.y, offset.z, 1};
}

}  // namespace

void TQVSVM::CreateSceneViews() {
  start_time = tick_now();
  for (int i = 0; i < 2; ++i) {
    surround_vertices[i] = new TGLAttribBuffer;
    surround_indices[i] = new TGLIndexBuffer;
    surround_vertices[i]->Register(ATTRIB_POSITION, qvx_attrib_format(QVX_GL_FLOAT, 3), 0);
    surround_vertices[i]->Register(ATTRIB_COLOR, qvx_attrib_format(QVX_GL_UBYTE, 4), 12);
  }
  const float L = vehicle->length;
  scene_views[0] =
      new_view("Topview", {0, L / 2 - 1, 13700, 1}, {0, L / 2, 0, 1}, {0, 1, 0, 0}, 45, programs);
  scene_views[1] = new_view("3DView", {0, -3000, 2000, 1}, {0, L / 2, 100, 1}, {0, 0, 1, 0}, 45, programs);
  scene_views[2] = new_view("2DView_Front_PDC", {}, {}, {0, 0, 1, 0}, 85, programs);
  scene_views[3] = new_view("2DView_Rear_PDC", {}, {}, {0, 0, 1, 0}, 85, programs);
  for (int i = 2; i < 4; ++i) scene_views[i]->layout = {0.375f, 0, 1, 1};
  ApplyViewLayout("NORMAL  ");
  aim_2d_view(scene_views[2], camera_at(cameras, 0), pdc_layout->front_2d_lookat_offset, 1);
  aim_2d_view(scene_views[3], camera_at(cameras, 1), pdc_layout->rear_2d_lookat_offset, -1);
  CreateProjSurfaces();
  RebuildProjSurfaces();
  InitBuildViewOrigins(this);
}

void TQVSVM::CreateProjSurfaces() {
  for (int v = 0; v < 2; ++v)
    for (int32_t c = 0; c < 4; ++c) {
      TQVProjSurface* s = new TQVProjSurface;
      s->material = scene_views[v]->programs;
      s->camera = camera_at(cameras, c);
      char* key = nullptr;
      qv::rcm_named_key_at(&cameras, &key, c);
      s->name = key;
      s->vertices = surround_vertices[v];
      s->indices = surround_indices[v];
      const bool white = key && (!strcmp(key, "front") || !strcmp(key, "rear"));
      s->colour = white ? 0xFFFFFFFFu : 0;
      scene_views[v]->AddChild(s);
    }
}

void TQVSVM::RebuildProjSurfaces() {
  for (int v = 0; v < 2; ++v) {
    if (!scene_views[v] || !surround_vertices[v]) continue;
    surround_vertices[v]->ReleaseLocalData();
    surround_indices[v]->ReleaseLocalData();
    if (v == 0 && Operator().plane) continue;
    uint16_t sectors[8] = {};
    const int32_t n =
        v == 0
            ? BuildTopviewProjSurface(sectors, surround_vertices[v], surround_indices[v], vehicle)
            : BuildBowlProjSurface(sectors, surround_vertices[v], surround_indices[v], vehicle, true, true);
    // Refused settings keep the last mesh on the GPU and the ranges that go with it.
    if (n == 0) continue;
    TQVView* view = scene_views[v];
    for (int32_t i = 0; i < view->ChildCount(); ++i) {
      TQVProjSurface* s = dynamic_cast<TQVProjSurface*>(view->ChildAt(i));
      if (!s) continue;
      ProjSurfaceIndexRange(s->name, n, sectors, &s->first_index, &s->index_count);
      s->MergeStrips();
    }
  }
}

void TQVSVM::DestroySceneViews() {
  for (TQVView*& v : scene_views) {
    if (v) v->Release();
    v = nullptr;
  }
  for (int i = 0; i < 2; ++i) {
    delete surround_vertices[i];
    delete surround_indices[i];
    surround_vertices[i] = nullptr;
    surround_indices[i] = nullptr;
  }
}
