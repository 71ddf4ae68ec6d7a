#pragma once
// The vehicle model of the core: seventeen part meshes and twelve parking-sensor zone meshes,
// the vehicle description that places them, the sensor layout and a flat outline. Start-up
// fills it from PLY part files named after the model's base path, or from the two "ZMv0"
// caches, which it writes after a build from PLY.
//
// Mesh units are the model file's own; vehicle axes: x to the right (wheel 0 is front right),
// y forward, z up. A colour word of 0 marks a vertex not coloured yet while a file is read.
//
// Cache records (all numbers little-endian but the variable-length integers, which are the
// framework's big-endian varilength; arrays are the embedded framework's rcm records):
//   mesh:  'i' slot 0x74|0x00 0x00  'b' <vertex array, 28-byte elements>  't' <u32 indices>
//   model cache:  "ZMv0", 17 meshes, 'v' 6 x f32 box, 's' <one 76-byte description>, 0x00
//   parking-sensor cache:  "ZMv0", 12 meshes, 's' <one 300-byte layout>, 0x00
// The readers take nothing on trust: every array must have its element size (and the
// description and layout exactly one element), counts are bounded by the bytes left, a
// mesh whose indices reach past its vertices is dropped, and any of these ends the read as a
// truncation does, keeping what was read before it.
#include <atomic>
#include <cstdint>

#include "host/qvsvm_records.h"

struct QVX_STREAM;

// 28-byte vertex of a mesh.
struct QVX_POLY_VERTEX {
  float vtx[3];
  float nor[3];
  uint8_t col[4];  // R, G, B, A
};
static_assert(sizeof(QVX_POLY_VERTEX) == 28);

// One triangle mesh: both arrays are rcm arrays (three indices per triangle).
struct QVX_POLY_MODEL {
  QVX_POLY_VERTEX* vertices = nullptr;
  uint32_t* indices = nullptr;
};

// Mesh slots.
enum {
  QV_MESH_BODY = 0,
  QV_MESH_SHELL = 1,
  QV_MESH_GLASS = 2,
  QV_MESH_CHROME = 3,
  QV_MESH_CLEAR = 4,
  QV_MESH_RIMS = 5,  // four wheels each: 0 front right, 1 front left, 2 rear right, 3 rear left
  QV_MESH_TIRES = 9,
  QV_MESH_CALIPERS = 13,
  QV_MESH_PDC_FRONT = 17,  // sensor zones, four per group
  QV_MESH_PDC_REAR = 21,
  QV_MESH_PDC_SIDE = 25,
};

class TQVVehicle {
 public:
  static constexpr int kPartMeshes = 17;
  static constexpr int kSensorMeshes = 12;
  static constexpr int kMeshes = kPartMeshes + kSensorMeshes;
  static constexpr int kOutlinePoints = 115;

  TQVVehicle(QV_VEHICLE_SPEC* spec, QV_VEHICLE_INPUT* input, QV_PDC_LAYOUT* layout);
  ~TQVVehicle();
  TQVVehicle(const TQVVehicle&) = delete;
  TQVVehicle& operator=(const TQVVehicle&) = delete;

  // Replaces the outline: a closed polygon of 115 points (mm, x right, y forward from the rear
  // end) of a car 4,900 mm long; it does not follow the description.
  void BuildVehicleOutline();
  // Rescales the own description (the one a model cache brought; the description in use when
  // there is none) to the length: length, width, height, wheelbase, rear overhang and both
  // tracks by length / current length. false when the length is the current one.
  bool ScaleToLength(float length);
  QV_VEHICLE_SPEC* spec() const { return description; }

  // Parts in slots 0 to 16, sensor zones in 17 to 28.
  QVX_POLY_MODEL mesh[kMeshes];
  QV_VEHICLE_SPEC* own_description = nullptr;  // rcm array, read from the model cache
  QV_PDC_LAYOUT* own_layout = nullptr;         // rcm array, read from the sensor cache
  QV_VEHICLE_SPEC* description;                // the description in use
  QV_VEHICLE_INPUT* input;
  QV_PDC_LAYOUT* layout;        // the core's layout, which the sensor cache overwrites
  vec2_f32* outline = nullptr;  // rcm array
  float bbox[6] = {};           // min x, y, z, max x, y, z of the opaque vertices
  // The core's records the model reads and writes; null when the model stands alone.
  QV_VEHICLE_SPEC* core_description;
  const std::atomic<bool>* master_calibration = nullptr;  // a cache then keeps its length
  uint8_t* pdc_3d = nullptr;                              // cleared when there are no zone files
};

// --- meshes ---
// Drops the references of both arrays and empties them.
void ReleasePolyModel(QVX_POLY_MODEL* model);
// Makes the target share the source's arrays (an array already shared stays as it is).
void AssignPolyModel(QVX_POLY_MODEL* target, const QVX_POLY_MODEL* source);
// Mirrors the mesh about x = 0 in place, reversing the winding so it still faces outward; a
// shared array is copied first, so its other holders keep the unmirrored mesh.
void MirrorPolyModel(QVX_POLY_MODEL* model);

// --- PLY ---
// Reads one PLY file into the mesh: positions "x" "y" "z", normals "nx" "ny" "nz", colours
// "red" "green" "blue" "alpha" of vertices and of faces, faces as a "vertex_indices" list of
// three. A vertex used by faces of different colours is split into one vertex per colour. A
// file that cannot be opened or read, a face of other than three indices or an index at or
// past the vertex count leaves the mesh as it was and answers false, as does a file above the
// bound of a model part (kMaxModelFileBytes), refused before it is read. Reader messages go to
// standard error as "RPly: <message>" unless SetPlyMessagesShown(false) keeps them back.
bool LoadPlyModel(QVX_POLY_MODEL* model, const char* path);
// Whether the PLY loader's messages are printed (the default); a fuzz target that feeds it
// bad files by the million turns them off and keeps standard error for its own reports.
void SetPlyMessagesShown(bool shown);
// One wheel i (0..3) of the group of four slots starting at `group`, from the first existing
// file of the stem followed by: ".FR/.FL/.BR/.BL.ply" (own file), ".R/.L.ply" (rear wheels
// share the front ones), ".F/.B.ply" (left wheels mirrored), ".ply" (front right; front left
// mirrored; rear wheels share the front ones). false when no candidate exists; *whole is
// cleared when the candidate did not read.
bool LoadWheelPly(QVX_POLY_MODEL* group, int i, const char* stem, bool* whole = nullptr);
// Slots 0 to 16 from the base path's part files (the "marbeck" set from the base path's
// directory when base + ".shell.ply" does not exist) and the bounding box of the opaque
// vertices; body vertices below alpha 255 become opaque and stay out of the box, glass,
// chrome and clear parts keep their alpha. 1, or 0 when no part file loaded, so that no
// cache of empty meshes is written; *whole is cleared when a part file there did not read,
// so that no cache of a model missing that part is written either.
int32_t LoadVehiclePly(TQVVehicle* vehicle, const char* base_path, bool* whole = nullptr);
// Slots 17 to 28 from base + ".pdc" (all three groups from the same files); without
// base + ".pdc.ply" the core's 3D parking-sensor switch goes off and nothing loads. Always 1;
// *whole is cleared when a zone file there did not read.
int32_t LoadPdcPly(TQVVehicle* vehicle, const char* base_path, bool* whole = nullptr);

// --- caches ---
// The model cache after its magic, which the caller wrote; false when a write failed.
bool SaveToCache(TQVVehicle* vehicle, QVX_STREAM* stream);
// The whole parking-sensor cache, written through a temporary beside the path so that a failed
// write leaves an old cache whole; false when it failed.
bool SavePdcCache(TQVVehicle* vehicle, const char* path);
// Read the caches; the bytes read (magic, tags, record headers, box and description payload),
// 0 for a wrong magic (nothing changed) or after a failure, which is logged.
int64_t LoadFromCache(TQVVehicle* vehicle, QVX_STREAM* stream);
int64_t LoadFromPdcCache(TQVVehicle* vehicle, QVX_STREAM* stream);
// One mesh body ('b' and 't' blocks in either order): the tag bytes plus the payload bytes;
// -1 after a tag other than 'b' and 't' (the stream stands after it); kMeshRecordBroken when
// an array is cut short or malformed, or the indices reach past the vertices (the mesh is then
// left empty).
constexpr int64_t kMeshRecordBroken = -2;
int64_t LoadFromStream(QVX_POLY_MODEL* model, QVX_STREAM* stream);
