// The vehicle model: meshes from PLY part files with face-colour splitting, wheel fallbacks,
// mirroring, the outline and the rescaling of a cached description.
#include "model/qvsvm_model.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/qvsvm_file_bounds.h"
#include "ply_reader.h"
#include "qvx/qvx_core.h"

namespace {

constexpr uint16_t kVertexSize = sizeof(QVX_POLY_VERTEX);
constexpr uint16_t kIndexSize = sizeof(uint32_t);
constexpr uint32_t kWhite = 0xFFFFFFFFu;

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

uint32_t colour_word(const uint8_t col[4]) {
  uint32_t w;
  memcpy(&w, col, 4);
  return w;
}

void set_colour_word(uint8_t col[4], uint32_t w) { memcpy(col, &w, 4); }

// A new rcm array holding the vector's elements; null for an empty vector.
template <class T>
T* rcm_from_vector(const std::vector<T>& v) {
  if (v.empty()) return nullptr;
  qv::rcm_header* r = qv::rcm_alloc((int32_t)v.size(), sizeof(T));
  if (!r) return nullptr;
  memcpy(qv::rcm_data(r), v.data(), v.size() * sizeof(T));
  return static_cast<T*>(qv::rcm_data(r));
}

// --- reading one PLY file -------------------------------------------------------------------

// Which of red, green, blue, alpha an element declares.
struct ColourProps {
  bool any = false;
  bool alpha = false;
};

// Every face of a file that read whole has its three indices: each face instance carries every
// property of the element, and the list callback refuses other lengths.
struct PlyFace {
  uint32_t index[3];
  uint32_t colour;
  bool coloured;  // the face element declares colour properties
};

// What the read callbacks fill. The mesh is made from it only once the whole file has read.
struct PlyMeshReader {
  std::vector<QVX_POLY_VERTEX> vertices;
  std::vector<PlyFace> faces;
  bool bad_face = false;
};

enum { kFaceIndices = 0, kFaceRed = 1, kFaceAlpha = 4 };

// A colour value truncated to a byte; values no integer can hold give 0.
uint8_t colour_byte(double value) {
  return value > -2147483648.0 && value < 2147483648.0 ? (uint8_t)(int32_t)value : 0;
}

PlyMeshReader* reader_of(p_ply_argument argument, long* idata) {
  void* pdata = nullptr;
  ply_get_argument_user_data(argument, &pdata, idata);
  return static_cast<PlyMeshReader*>(pdata);
}

// idata 0 to 5: x, y, z, nx, ny, nz; 6 to 9: red, green, blue, alpha.
int ReadPlyVertexValue(p_ply_argument argument) {
  long idata = 0;
  PlyMeshReader* r = reader_of(argument, &idata);
  long instance = 0;
  ply_get_argument_element(argument, nullptr, &instance);
  QVX_POLY_VERTEX& v = r->vertices[(size_t)instance];
  const double value = ply_get_argument_value(argument);
  if (idata < 3)
    v.vtx[idata] = (float)value;
  else if (idata < 6)
    v.nor[idata - 3] = (float)value;
  else
    v.col[idata - 6] = colour_byte(value);
  return 1;
}

// idata 0: the index list; 1 to 4: red, green, blue, alpha. A face of other than three
// indices, or an index that names no vertex, stops the read.
int ReadPlyFaceValue(p_ply_argument argument) {
  long idata = 0;
  PlyMeshReader* r = reader_of(argument, &idata);
  long instance = 0, length = 0, value_index = 0;
  ply_get_argument_element(argument, nullptr, &instance);
  ply_get_argument_property(argument, nullptr, &length, &value_index);
  PlyFace& f = r->faces[(size_t)instance];
  const double value = ply_get_argument_value(argument);
  if (idata == kFaceIndices) {
    if (length != 3) {
      r->bad_face = true;
      return 0;
    }
    if (value_index >= 0) {
      if (!(value >= 0 && value < (double)r->vertices.size())) {
        r->bad_face = true;
        return 0;
      }
      f.index[value_index] = (uint32_t)value;
    }
  } else if (idata >= kFaceRed && idata <= kFaceAlpha) {
    uint8_t col[4];
    set_colour_word(col, f.colour);
    col[idata - kFaceRed] = colour_byte(value);
    f.colour = colour_word(col);
  }
  return 1;
}

bool g_ply_messages_shown = true;

void report_ply_message(p_ply, const char* message) {
  if (g_ply_messages_shown) fprintf(stderr, "RPly: %s\n", message);
}

// A part above the bound is refused by its size: its counts could ask for any memory.
bool within_part_bound(const char* path) {
  struct stat st {};
  if (!path || stat(path, &st) != 0 || uint64_t(st.st_size) <= kMaxModelFileBytes) return true;
  if (g_ply_messages_shown)
    fprintf(stderr, "RPly: %s: %lld bytes, more than the %llu of a model part; not read\n", path,
            (long long)st.st_size, (unsigned long long)kMaxModelFileBytes);
  return false;
}

bool has_property(p_ply_element element, const char* name) {
  for (p_ply_property p = ply_get_next_property(element, nullptr); p; p = ply_get_next_property(element, p)) {
    const char* pn = nullptr;
    ply_get_property_info(p, &pn, nullptr, nullptr, nullptr);
    if (strcmp(pn, name) == 0) return true;
  }
  return false;
}

ColourProps colour_props(p_ply_element element) {
  ColourProps c;
  for (const char* name : {"red", "green", "blue", "alpha"}) c.any = c.any || has_property(element, name);
  c.alpha = has_property(element, "alpha");
  return c;
}

const char* const kColourNames[] = {"red", "green", "blue", "alpha"};

// Sizes the vertex array (zero-filled) from the "vertex" element and registers its callbacks.
bool register_vertex_element(p_ply ply, p_ply_element element, PlyMeshReader* r) {
  long n = 0;
  ply_get_element_info(element, nullptr, &n);
  r->vertices.assign((size_t)n, QVX_POLY_VERTEX{});
  const ColourProps colours = colour_props(element);
  // a file with colours but no alpha has opaque vertices
  if (colours.any && !colours.alpha)
    for (QVX_POLY_VERTEX& v : r->vertices) v.col[3] = 255;
  const char* const names[] = {"x", "y", "z", "nx", "ny", "nz"};
  for (long i = 0; i < 6; ++i) ply_set_read_cb(ply, "vertex", names[i], ReadPlyVertexValue, r, i);
  for (long i = 0; i < 4; ++i) ply_set_read_cb(ply, "vertex", kColourNames[i], ReadPlyVertexValue, r, 6 + i);
  return true;
}

// Sizes the face records from the "face" element (white where a colour byte is not declared)
// and registers its callbacks; a face element without an index list fails the file.
bool register_face_element(p_ply ply, p_ply_element element, PlyMeshReader* r) {
  long m = 0;
  ply_get_element_info(element, nullptr, &m);
  if (m > 0 && !has_property(element, "vertex_indices")) {
    fprintf(stderr, "RPly: Element 'face' has no property 'vertex_indices'\n");
    return false;
  }
  PlyFace blank{};
  blank.coloured = colour_props(element).any;
  blank.colour = kWhite;
  r->faces.assign((size_t)m, blank);
  ply_set_read_cb(ply, "face", "vertex_indices", ReadPlyFaceValue, r, kFaceIndices);
  for (long i = 0; i < 4; ++i)
    ply_set_read_cb(ply, "face", kColourNames[i], ReadPlyFaceValue, r, kFaceRed + i);
  return true;
}

bool register_elements(p_ply ply, PlyMeshReader* r) {
  for (p_ply_element e = ply_get_next_element(ply, nullptr); e; e = ply_get_next_element(ply, e)) {
    const char* name = nullptr;
    ply_get_element_info(e, &name, nullptr);
    if (strcmp(name, "vertex") == 0 && !register_vertex_element(ply, e, r)) return false;
    if (strcmp(name, "face") == 0 && !register_face_element(ply, e, r)) return false;
  }
  return true;
}

// The vertex that carries the colour in place of v: v itself when uncoloured or of that
// colour, else a duplicate of v with that colour, found in or added to v's duplicate list.
uint32_t vertex_with_colour(std::vector<QVX_POLY_VERTEX>& vertices, std::vector<std::vector<uint32_t>>& dups,
                            uint32_t v, uint32_t colour) {
  const uint32_t own = colour_word(vertices[v].col);
  if (own == 0) {
    set_colour_word(vertices[v].col, colour);
    return v;
  }
  if (own == colour) return v;
  for (uint32_t d : dups[v])
    if (colour_word(vertices[d].col) == colour) return d;
  QVX_POLY_VERTEX copy = vertices[v];
  set_colour_word(copy.col, colour);
  vertices.push_back(copy);
  const uint32_t d = (uint32_t)(vertices.size() - 1);
  dups[v].push_back(d);
  return d;
}

// Gives every face's vertices the face's colour, splitting shared vertices by colour, in file
// order; a face without colour keeps its vertices' own colours (white for uncoloured ones).
// false when the arrays would pass the rcm length limit or an index has no vertex.
bool split_face_colours(PlyMeshReader* r, std::vector<uint32_t>* indices) {
  const size_t n = r->vertices.size();
  if (n + 3 * r->faces.size() > (size_t)INT32_MAX) return false;
  // the indices were checked against the vertex count of their time; a later vertex element
  // may have resized the vertices, so every index is checked against the final count
  for (const PlyFace& face : r->faces)
    for (int k = 0; k < 3; ++k)
      if (face.index[k] >= n) return false;
  std::vector<std::vector<uint32_t>> dups(n);
  indices->resize(3 * r->faces.size());
  for (size_t f = 0; f < r->faces.size(); ++f) {
    const PlyFace& face = r->faces[f];
    for (int k = 0; k < 3; ++k) {
      uint32_t v = face.index[k];
      if (face.coloured)
        v = vertex_with_colour(r->vertices, dups, v, face.colour);
      else if (colour_word(r->vertices[v].col) == 0)
        set_colour_word(r->vertices[v].col, kWhite);
      (*indices)[3 * f + (size_t)k] = v;
    }
  }
  return true;
}

}  // namespace

void SetPlyMessagesShown(bool shown) { g_ply_messages_shown = shown; }

bool LoadPlyModel(QVX_POLY_MODEL* model, const char* path) {
  if (!model || !within_part_bound(path)) return false;
  p_ply ply = ply_open(path, report_ply_message, 0, nullptr);
  if (!ply) return false;
  PlyMeshReader reader;
  bool ok = ply_read_header(ply) && register_elements(ply, &reader) && ply_read(ply);
  ply_close(ply);
  if (reader.bad_face && g_ply_messages_shown)
    fprintf(stderr, "RPly: %s: faces must be triangles of existing vertices\n", path);
  std::vector<uint32_t> indices;
  ok = ok && !reader.bad_face && split_face_colours(&reader, &indices);
  if (!ok) return false;
  QVX_POLY_VERTEX* vertices = rcm_from_vector(reader.vertices);
  uint32_t* index_array = rcm_from_vector(indices);
  if ((!vertices && !reader.vertices.empty()) || (!index_array && !indices.empty())) {
    qv::rcm_free(&vertices);
    qv::rcm_free(&index_array);
    return false;
  }
  ReleasePolyModel(model);
  model->vertices = vertices;
  model->indices = index_array;
  return true;
}

// --- meshes -----------------------------------------------------------------------------------

void ReleasePolyModel(QVX_POLY_MODEL* model) {
  if (!model) return;
  qv::rcm_free(&model->vertices);
  qv::rcm_free(&model->indices);
}

void AssignPolyModel(QVX_POLY_MODEL* target, const QVX_POLY_MODEL* source) {
  if (!target || !source || target == source) return;
  if (target->vertices != source->vertices) {
    qv::rcm_free(&target->vertices);
    target->vertices = static_cast<QVX_POLY_VERTEX*>(qv::rcm_ref(source->vertices));
  }
  if (target->indices != source->indices) {
    qv::rcm_free(&target->indices);
    target->indices = static_cast<uint32_t*>(qv::rcm_ref(source->indices));
  }
}

void MirrorPolyModel(QVX_POLY_MODEL* model) {
  if (!model) return;
  const int32_t nv = qv::rcm_length(model->vertices);
  const int32_t ni = qv::rcm_length(model->indices);
  // unshare first: a mirror must not turn the wheel another slot shares
  auto* v = nv ? static_cast<QVX_POLY_VERTEX*>(qv::rcm_resize(&model->vertices, nv, kVertexSize)) : nullptr;
  auto* t = ni ? static_cast<uint32_t*>(qv::rcm_resize(&model->indices, ni, kIndexSize)) : nullptr;
  if (v)
    for (int32_t i = 0; i < nv; ++i) {
      v[i].vtx[0] = -v[i].vtx[0];
      v[i].nor[0] = -v[i].nor[0];
    }
  if (t)
    for (int32_t i = 0; i + 2 < ni; i += 3) std::swap(t[i + 1], t[i + 2]);
}

bool LoadWheelPly(QVX_POLY_MODEL* group, int i, const char* stem, bool* whole) {
  if (!group || i < 0 || i > 3 || !stem) return false;
  static const char* const kOwn[] = {".FR", ".FL", ".BR", ".BL"};
  const std::string base = stem;
  const bool left = i & 1, rear = i >= 2;
  bool unused = true;
  bool& read_all = whole ? *whole : unused;
  auto load = [&](const std::string& p) { return LoadPlyModel(&group[i], p.c_str()) || (read_all = false); };
  if (const std::string p = base + kOwn[i] + ".ply"; file_exists(p)) {
    load(p);
    return true;
  }
  if (const std::string p = base + (left ? ".L.ply" : ".R.ply"); file_exists(p)) {
    if (rear)
      AssignPolyModel(&group[i], &group[i - 2]);
    else
      load(p);
    return true;
  }
  if (const std::string p = base + (rear ? ".B.ply" : ".F.ply"); file_exists(p)) {
    if (load(p) && left) MirrorPolyModel(&group[i]);
    return true;
  }
  if (const std::string p = base + ".ply"; file_exists(p)) {
    if (rear)
      AssignPolyModel(&group[i], &group[i - 2]);
    else if (load(p) && left)
      MirrorPolyModel(&group[i]);
    return true;
  }
  return false;
}

namespace {

// The base path's directory, with its last '\' or '/'; empty when it has none.
std::string directory_of(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// One part from its file when the file is there; *whole is cleared when it is and does not read.
bool load_part(QVX_POLY_MODEL* mesh, const std::string& path, bool* whole) {
  if (LoadPlyModel(mesh, path.c_str())) return true;
  if (file_exists(path)) *whole = false;
  return false;
}

void load_marbeck_set(TQVVehicle* vehicle, const std::string& base, bool* whole) {
  const std::string stem = directory_of(base) + "marbeck";
  QVX_POLY_MODEL* m = vehicle->mesh;
  load_part(&m[QV_MESH_BODY], stem + "_body.ply", whole);
  load_part(&m[QV_MESH_SHELL], stem + "_shell.ply", whole);
  load_part(&m[QV_MESH_GLASS], stem + "_glasses.ply", whole);
  load_part(&m[QV_MESH_TIRES + 0], stem + "_wheel.ply", whole);
  if (load_part(&m[QV_MESH_TIRES + 1], stem + "_wheel.ply", whole)) MirrorPolyModel(&m[QV_MESH_TIRES + 1]);
  AssignPolyModel(&m[QV_MESH_TIRES + 2], &m[QV_MESH_TIRES + 0]);
  AssignPolyModel(&m[QV_MESH_TIRES + 3], &m[QV_MESH_TIRES + 1]);
}

void load_full_set(TQVVehicle* vehicle, const std::string& base, bool* whole) {
  QVX_POLY_MODEL* m = vehicle->mesh;
  load_part(&m[QV_MESH_BODY], base + ".body.ply", whole);
  load_part(&m[QV_MESH_SHELL], base + ".shell.ply", whole);
  load_part(&m[QV_MESH_GLASS], base + ".windshields.ply", whole);
  load_part(&m[QV_MESH_CLEAR], base + ".clearparts.ply", whole);
  load_part(&m[QV_MESH_CHROME], base + ".chromeparts.ply", whole);
  for (int i = 0; i < 4; ++i) {
    LoadWheelPly(&m[QV_MESH_TIRES], i, (base + ".tire").c_str(), whole);
    LoadWheelPly(&m[QV_MESH_RIMS], i, (base + ".rim").c_str(), whole);
    LoadWheelPly(&m[QV_MESH_CALIPERS], i, (base + ".caliper").c_str(), whole);
  }
}

// Box of the opaque vertices; body-side vertices below alpha 255 become opaque and stay out
// of it, glass, chrome and clear parts keep their alpha and never count.
void compute_bounding_box(TQVVehicle* vehicle) {
  float* box = vehicle->bbox;
  for (int k = 0; k < 3; ++k) box[k] = 1e10f, box[3 + k] = -1e10f;
  for (int s = 0; s < TQVVehicle::kPartMeshes; ++s) {
    if (s == QV_MESH_GLASS || s == QV_MESH_CHROME || s == QV_MESH_CLEAR) continue;
    QVX_POLY_VERTEX* v = vehicle->mesh[s].vertices;
    for (int32_t i = 0; i < qv::rcm_length(v); ++i) {
      if (v[i].col[3] < 255) {
        v[i].col[3] = 255;
        continue;
      }
      for (int k = 0; k < 3; ++k) {
        box[k] = std::min(box[k], v[i].vtx[k]);
        box[3 + k] = std::max(box[3 + k], v[i].vtx[k]);
      }
    }
  }
}

}  // namespace

int32_t LoadVehiclePly(TQVVehicle* vehicle, const char* base_path, bool* whole) {
  if (!vehicle || !base_path) return 0;
  for (int s = 0; s < TQVVehicle::kPartMeshes; ++s) ReleasePolyModel(&vehicle->mesh[s]);
  const std::string base = base_path;
  bool unused = true;
  if (!file_exists(base + ".shell.ply"))
    load_marbeck_set(vehicle, base, whole ? whole : &unused);
  else
    load_full_set(vehicle, base, whole ? whole : &unused);
  compute_bounding_box(vehicle);
  for (int s = 0; s < TQVVehicle::kPartMeshes; ++s)
    if (qv::rcm_length(vehicle->mesh[s].vertices) > 0) return 1;
  return 0;
}

int32_t LoadPdcPly(TQVVehicle* vehicle, const char* base_path, bool* whole) {
  if (!vehicle) return 1;
  for (int s = TQVVehicle::kPartMeshes; s < TQVVehicle::kMeshes; ++s) ReleasePolyModel(&vehicle->mesh[s]);
  const std::string stem = std::string(base_path ? base_path : "") + ".pdc";
  if (!base_path || !*base_path || !file_exists(stem + ".ply")) {
    if (vehicle->pdc_3d) *vehicle->pdc_3d = 0;
    return 1;
  }
  for (int i = 0; i < 4; ++i)
    for (int group : {QV_MESH_PDC_FRONT, QV_MESH_PDC_REAR, QV_MESH_PDC_SIDE})
      LoadWheelPly(&vehicle->mesh[group], i, stem.c_str(), whole);
  return 1;
}

// --- the vehicle ------------------------------------------------------------------------------

TQVVehicle::TQVVehicle(QV_VEHICLE_SPEC* spec, QV_VEHICLE_INPUT* vehicle_input, QV_PDC_LAYOUT* pdc_layout)
    : description(spec), input(vehicle_input), layout(pdc_layout), core_description(spec) {}

TQVVehicle::~TQVVehicle() {
  for (QVX_POLY_MODEL& m : mesh) ReleasePolyModel(&m);
  qv::rcm_free(&own_description);
  qv::rcm_free(&own_layout);
  qv::rcm_free(&outline);
}

namespace {

// The left half of the outline, front centre to rear centre, mm.
const vec2_f32 kHalfOutline[58] = {
    {0, 4900},          {-65.41, 4900},
    {-127.25, 4897.63}, {-202.96, 4891.37},
    {-279.76, 4882.49}, {-344.9, 4872.26},
    {-421.91, 4855.29}, {-492.85, 4834.92},
    {-557.72, 4811.14}, {-616.53, 4783.93},
    {-669.31, 4753.3},  {-716.05, 4719.23},
    {-756.78, 4681.72}, {-791.51, 4640.76},
    {-815.83, 4603.79}, {-834.94, 4564.06},
    {-850.52, 4517.4},  {-864.22, 4459.67},
    {-891.99, 4330.73}, {-911.53, 4223.15},
    {-915.48, 4117.08}, {-916.16, 3942.75},
    {-913.85, 3765.1},  {-908.87, 3649.06},
    {-905.38, 3591.38}, {-903.26, 3491.09},
    {-902.13, 3076.13}, {-907.24, 1963.73},
    {-912.33, 1588.66}, {-918.54, 1392.37},
    {-925.22, 1267.19}, {-929.14, 1129.17},
    {-929.85, 1004.53}, {-926.88, 919.51},
    {-910.3, 804.65},   {-879.81, 627.5},
    {-848.7, 461.95},   {-830.24, 381.9},
    {-812.68, 308.76},  {-801.49, 263.32},
    {-789.21, 230.03},  {-771.24, 199.19},
    {-743.01, 161.05},  {-716.47, 135.2},
    {-675.83, 110.94},  {-615.46, 85.5},
    {-529.74, 56.1},    {-469.24, 38.24},
    {-456.5, 36.71},    {-450.92, 39.13},
    {-446.9, 42.3},     {-439.91, 43.28},
    {-408.87, 38.56},   {-326.09, 23.45},
    {-250.92, 12.79},   {-178.67, 6.04},
    {-104.68, 2.63},    {0, 0},
};

}  // namespace

void TQVVehicle::BuildVehicleOutline() {
  auto* p = static_cast<vec2_f32*>(qv::rcm_resize(&outline, kOutlinePoints, sizeof(vec2_f32)));
  if (!p) return;
  for (int i = 0; i < 58; ++i) p[i] = kHalfOutline[i];
  for (int i = 0; i < 56; ++i) p[58 + i] = {-kHalfOutline[57 - i].x, kHalfOutline[57 - i].y};
  p[114] = p[0];
}

bool TQVVehicle::ScaleToLength(float length) {
  QV_VEHICLE_SPEC* s = qv::rcm_length(own_description) > 0 ? own_description : description;
  if (!s || length == s->length || s->length == 0) return false;
  const float r = length / s->length;
  s->length = r * s->length;
  for (float* m :
       {&s->height, &s->width, &s->rear_overhang, &s->wheelbase, &s->front_wheel_track, &s->rear_wheel_track})
    *m *= r;
  return true;
}
