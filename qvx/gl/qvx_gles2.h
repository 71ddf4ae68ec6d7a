#pragma once
// GL object layer over OpenGL ES 2.0: thin wrappers around GL names (textures, shaders,
// programs, frame buffers, vertex and index buffers), the attribute binder, command lists and
// textured glyph boxes.
//
// All objects are used on the thread whose context is current (see qvx_gl.h). Textures,
// programs and buffers create their GL name on the first GetHandle, shaders when constructed.
// Copying an object shares its GL name: the name is deleted when the last copy holding it goes.
//
// Every GL call is bracketed: a GL error pending before the call is logged as
// "Previous GL error detected - %s", one raised by the call as "gl_assert! <call> failed: %s"
// (level '!'); a failed call does not change the flow.
//
// Arrays in the records below (index arrays, texture coordinates, local data) belong to the
// array family of the build: qvx-core's svec in qvx-gl, the older rcm layer inside the
// calibration core (QVX_GL_EMBEDDED). Allocate and free them with that family.
#include <GLES2/gl2.h>

#include <cstddef>
#include <cstdint>
#include <future>

#include "image/qvx_image.h"
#include "qvx_gl_api.h"
#include "qvx_types.h"
#include "stream.h"

// ---------------------------------------------------------------------------------------------
// Attribute formats
// ---------------------------------------------------------------------------------------------

// Component type codes of the attribute format byte: the value-type codes of the build's value
// layer (qv_var_t types inside the calibration core, var_t tags in qvx-gl).
#ifdef QVX_GL_EMBEDDED
enum : uint8_t {
  QVX_GL_FLOAT = 6,
  QVX_GL_UBYTE = 8,
  QVX_GL_USHORT = 9,
  QVX_GL_BYTE = 12,
  QVX_GL_SHORT = 13,
  QVX_GL_FIXED = 14,
};
#else
enum : uint8_t {
  QVX_GL_FLOAT = 13,
  QVX_GL_UBYTE = 6,
  QVX_GL_USHORT = 10,
  QVX_GL_BYTE = 7,
  QVX_GL_SHORT = 11,
  QVX_GL_FIXED = 15,
};
#endif

// attrib_format: bits 0-4 component type, bits 5-6 components - 1.
constexpr uint8_t qvx_attrib_format(uint8_t component_type, int components) {
  return (uint8_t)((component_type & 31) | (((components - 1) & 3) << 5));
}
// attrib_register_word: bits 0-7 AttribType, 8-15 attrib_format, 16-31 byte offset in a vertex.
constexpr uint32_t qvx_attrib_word(int attrib_type, uint8_t format, uint16_t offset) {
  return (uint32_t)(attrib_type & 0xFF) | ((uint32_t)format << 8) | ((uint32_t)offset << 16);
}

// What an attribute of a program serves; digits in the attribute's name are OR-ed into the low
// bits (a texture coordinate named "...1" is 41).
enum AttribType : uint8_t {
  ATTRIB_UNKNOWN = 0,
  ATTRIB_POSITION = 10,
  ATTRIB_NORMAL = 20,
  ATTRIB_TANGENT = 30,
  ATTRIB_TEXCOORD = 40,
  ATTRIB_COLOR = 50,
  ATTRIB_JOINT = 60,
  ATTRIB_WEIGHT = 70,
};

// AttribType code of an attribute name (length -1: up to the zero byte).
QVX_GL_API int AttribTypeOfName(const char* name, int length = -1);

// GL pixel format for an image pixel format fourcc (GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_RGB,
// GL_RGBA); 0 with a logged message for formats that cannot be uploaded.
QVX_GL_API GLenum get_gl_format(uint32_t fourcc);

// ---------------------------------------------------------------------------------------------
// Base object
// ---------------------------------------------------------------------------------------------

struct TGLNameShare;

class QVX_GL_API TGLObject {
 public:
  TGLObject();
  TGLObject(const TGLObject& other);             // shares other's GL name
  TGLObject& operator=(const TGLObject& other);  // leaves its own name (never deletes it), shares other's
  virtual ~TGLObject();
  virtual GLuint GetHandle();  // the stored name

  // Number of objects holding this object's GL name (0 without a name).
  int GetNameHolders() const;
  bool SharesNameWith(const TGLObject& other) const;

 protected:
  // Leaves the GL name; true when this object was its last holder, so the caller deletes it.
  // The object has no name afterwards.
  bool LeaveName();
  // Takes a fresh name of its own (after LeaveName or from 0).
  void OwnName(GLuint name);
  void ShareName(const TGLObject& other);

  GLuint handle;

 private:
  mutable TGLNameShare* share_;  // holders of a name that was copied; null while unshared
};

// ---------------------------------------------------------------------------------------------
// Textures
// ---------------------------------------------------------------------------------------------

#define QVX_TEXTURE_KEEP_IMAGE 0x100u

class QVX_GL_API TQVTexture : public TGLObject {
 public:
  TQVTexture();
  TQVTexture(const TQVTexture& other);  // shares the name; a kept pixel buffer is copied
  TQVTexture& operator=(const TQVTexture& other);
  ~TQVTexture() override;
  GLuint GetHandle() override;  // glGenTextures on first use
  // Uploads an image: TGLTexture2D takes a target (-1 = GL_TEXTURE_2D, or a cube face target),
  // TGLTexture3D a cube face 0..5. 1, or 0 for a pixel format that cannot be uploaded.
  virtual int SetImage(const QVX_IMAGE* img, int target) = 0;

  // Opens a UTF-8 path ("rb"), decodes and uploads; 0 when the file cannot be opened or decoded.
  int LoadFromFile(const char* path, int target);
  // Decodes an image (QVi container, else the registered image formats) into `image` and
  // uploads it with SetImage. 0 when decoding fails, else SetImage's result. Without
  // keep-image-data the pixels are dropped after the upload; format and sizes stay.
  int LoadFromStream(QVX_STREAM* stream, int target, QVX_IMAGE_CHUNK_CB cb, void* user);
  void SetKeepImageData(bool keep);
  // Starts decoding a UTF-8 path into `image` on a worker task and keeps its future as the
  // pending load (an earlier one is waited for and dropped first); 1. FinishTexturePreload
  // uploads the result. While a load is pending only its task touches `image`.
  int PreLoadFromFile(const char* path);

  uint32_t flags;  // QVX_TEXTURE_KEEP_IMAGE
  // The image decoded or uploaded last (its plane-0 size is the texture size). Pixels stay only
  // for a decoded image with keep-image-data; otherwise the planes hold offsets.
  QVX_IMAGE image;
  // The background decode's result (the loader's), empty when no load is pending. Copying a
  // texture or destroying it waits for the task first; a copy has no pending load.
  std::future<int> pending_load;

 protected:
  void RememberImage(const QVX_IMAGE* img);
};

class QVX_GL_API TGLTexture2D : public TQVTexture {
 public:
  TGLTexture2D();
  TGLTexture2D(const TGLTexture2D& other);
  TGLTexture2D& operator=(const TGLTexture2D& other);
  ~TGLTexture2D() override;
  int SetImage(const QVX_IMAGE* img, int target) override;
  using TQVTexture::LoadFromStream;
  int LoadFromStream(QVX_STREAM* stream, QVX_IMAGE_CHUNK_CB cb, void* user);  // GL_TEXTURE_2D
  void Bind();  // GL_TEXTURE_2D on the active unit
};

// A cube map; SetImage uploads one face.
class QVX_GL_API TGLTexture3D : public TQVTexture {
 public:
  TGLTexture3D();
  TGLTexture3D(const TGLTexture3D& other);
  TGLTexture3D& operator=(const TGLTexture3D& other);
  ~TGLTexture3D() override;
  int SetImage(const QVX_IMAGE* img, int face) override;
  void Bind();  // GL_TEXTURE_CUBE_MAP on the active unit
};

// Waits for the texture's pending load and, when it decoded, uploads it to GL_TEXTURE_2D; the
// pixels are dropped afterwards (format and sizes stay, as after LoadFromStream), an image that
// did not decode or upload is cleared. The upload's result, 0 when nothing was uploaded.
QVX_GL_API int FinishTexturePreload(TQVTexture* texture);
// Decodes a UTF-8 path on the calling thread and uploads it to the target (a cube map takes
// the face index 0 to 5), after any pending load; the upload's result, 0 on failure.
QVX_GL_API int LoadImageToTexture(TQVTexture* texture, const char* path, int target);

// Binds the GL texture stored with the image's first plane (QVX_IMAGE_SetTextureName) to
// GL_TEXTURE_2D on texture unit `unit` (the callers pass 0). A negative stored value names an
// external (camera-stream) texture by its negation. 1 when a texture was bound, 0 when the
// image has none.
QVX_GL_API int QVX_IMAGE_BindTextures(const QVX_IMAGE* img, int unit);
// The texture name QVX_IMAGE_BindTextures binds, kept in the first plane's reserved bytes.
QVX_GL_API void QVX_IMAGE_SetTextureName(QVX_IMAGE* img, int32_t name);
QVX_GL_API int32_t QVX_IMAGE_GetTextureName(const QVX_IMAGE* img);

// ---------------------------------------------------------------------------------------------
// Shaders and programs
// ---------------------------------------------------------------------------------------------

#define QVX_SHADER_COMPILED 1u

class QVX_GL_API TGLShader : public TGLObject {
 public:
  explicit TGLShader(GLenum type);  // glCreateShader at once
  TGLShader(const TGLShader& other);
  TGLShader& operator=(const TGLShader& other);
  ~TGLShader() override;
  // Sets the source (length -1: zero-terminated) and compiles; 1 when compiled, else 0 with
  // "Error compiling shader: %s" and the compiler's log.
  int SetSource(const char* source, int length = -1);
  GLint GetIntParam(GLenum pname);  // glGetShaderiv; 0 when the call fails

  uint32_t flags;  // QVX_SHADER_COMPILED after the last successful compile
};

class QVX_GL_API TGLVertexShader : public TGLShader {
 public:
  TGLVertexShader();
};

class QVX_GL_API TGLFragmentShader : public TGLShader {
 public:
  TGLFragmentShader();
};

class QVX_GL_API TGLProgram : public TGLObject {
 public:
  TGLProgram();
  TGLProgram(TGLShader* vertex, TGLShader* fragment);  // shaders stay owned by the caller
  TGLProgram(const TGLProgram& other);
  TGLProgram& operator=(const TGLProgram& other);
  ~TGLProgram() override;
  GLuint GetHandle() override;          // glCreateProgram on first use
  virtual void SetHandle(GLuint name);  // replaces the stored name; the old program stays alive

  GLint GetIntParam(GLenum pname);  // glGetProgramiv
  // Attaches the shaders present, links and analyses; 1, or 0 with "Error linking program: %s".
  int Link();
  // Makes a vertex and a fragment shader (owned by the program) from the sources, compiles,
  // attaches and links; the result is Link's (0 when a shader does not compile).
  int Build(const char* vertex_source, const char* fragment_source, const char* reserved = nullptr);
  // Fills the AttribType of every attribute location.
  int Analyze();
  // Program binary: with no destination (or size 0) its length; else the bytes written.
  // 0 when the driver cannot give program binaries.
  int SaveBinary(void* dst, int dst_size, GLenum* bin_format);
  // Gives the program a binary SaveBinary made ("glProgramBinaryOES") and analyses it: 1 when
  // the driver linked it, 0 (logged) when it refused it or offers no program binaries.
  int LoadBinary(const void* data, int length, GLenum bin_format);
  void Use();
  GLint GetUniformLocation(const char* name);
  // Uniform setters: look the location up, make the program current and set the value. A name
  // the program does not have is skipped. Answer the location (-1 when skipped).
  GLint Uniform(const char* name, int value);
  GLint Uniform(const char* name, int count, const tag_mat4_t* m);
  GLint Uniform(const char* name, int count, const tag_vec2_f32* v);
  GLint Uniform(const char* name, int count, const tag_vec3_f32* v);
  GLint Uniform(const char* name, int count, const tag_vec4_f32* v);
  GLint Uniform(GLint location, int count, const tag_vec4_f32* v);
  // First location whose AttribType equals the code; -1 when none.
  int LocationOfAttribType(int attrib_type) const;
  // Constant attribute values (the location's array is disabled first).
  void Attribute(int location, const tag_vec4_f32& v);
  void Attribute(int location, const tag_vec2_f32& v);
  void Attribute(int location, const tag_vec4_u8& colour);  // each byte / 255
  // A client-side array of two floats per vertex.
  void Attribute(int location, const tag_vec2_f32* array, int stride);
  void DisableArrayMode(int location = -1);  // -1: every location of the program
  // Number of attribute locations Analyze found.
  int GetAttribCount() const;

  TGLShader* shaders[2];  // vertex, fragment (not owned unless made by Build)
  uint8_t* attrib_types;  // AttribType per attribute location (array family of the build)
  void** location_data;   // per-location pointers; any non-null one is freed with the program

 private:
  void DropProgram();
  void DropOwnedShaders();
  bool owns_shaders_;
};

// A frame buffer with an RGBA colour texture and, on request, a depth buffer. Copies share
// the GL objects; the last one deletes them.
struct TGLFrameBufferNames;

#define QVX_FBO_DEPTH 1  // SetSize option bit: add a 16-bit depth buffer

class QVX_GL_API TGLFrameBufferObject : public TGLObject {
 public:
  TGLFrameBufferObject();
  TGLFrameBufferObject(const TGLFrameBufferObject& other);
  TGLFrameBufferObject& operator=(const TGLFrameBufferObject& other);
  ~TGLFrameBufferObject() override;
  GLuint GetHandle() override;  // the colour texture's name (0 before SetSize)
  // (Re)creates the attachments for the size; answers the frame-buffer status (0x8CD5,
  // GL_FRAMEBUFFER_COMPLETE, when usable). option: QVX_FBO_DEPTH.
  GLenum SetSize(tag_size2_i16 size, int option);
  void Bind();     // drawing goes into this frame buffer
  void Release();  // drawing goes to the window's frame buffer again
  GLuint GetFrameBuffer() const;
  tag_size2_i16 GetSize() const;
  // The size of the live object whose frame buffer has that GL name, {0, 0} for none (GL
  // thread only): ES 2 cannot tell the size of a texture attached to a frame buffer.
  static tag_size2_i16 SizeOfFrameBuffer(GLuint framebuffer);

 private:
  void Drop();
  TGLFrameBufferNames* names_;
};

// ---------------------------------------------------------------------------------------------
// Buffers
// ---------------------------------------------------------------------------------------------

class QVX_GL_API TGLBufferBase : public TGLObject {
 public:
  TGLBufferBase();
  TGLBufferBase(const TGLBufferBase& other);  // shares the GL name, copies the local data
  TGLBufferBase& operator=(const TGLBufferBase& other);
  ~TGLBufferBase() override;
  GLuint GetHandle() override;  // glGenBuffers on first use
  void Bind(GLenum target);
  // Local data (or the given bytes) to the target with GL_STATIC_DRAW; 1.
  int Upload(GLenum target);
  int Upload(GLenum target, const void* data, GLsizeiptr size);
  // Grows the local data by count elements; the address of the first new one. The element size
  // is fixed by the first append; null for another size or when memory runs out.
  void* AppendLocalData(int count, int elem_size);
  // Opens a gap of count elements at index (negative: from the end; at or past the length:
  // append) and answers it; null as for AppendLocalData.
  void* InsertLocalData(int index, int count, int elem_size);
  void* GetLocalData() const { return local_data; }
  int GetLocalLength() const;    // elements
  int64_t GetLocalSize() const;  // bytes
  void ReleaseLocalData();

  void* local_data;  // staging copy (array family of the build)

 protected:
  int UploadAs(GLenum target, const void* data, GLsizeiptr size, GLenum usage);
};

class QVX_GL_API TGLAttribBuffer : public TGLBufferBase {
 public:
  TGLAttribBuffer();
  TGLAttribBuffer(const TGLAttribBuffer& other);
  TGLAttribBuffer& operator=(const TGLAttribBuffer& other);
  ~TGLAttribBuffer() override;
  // Local data (or the given bytes) to GL_ARRAY_BUFFER with the usage. A buffer target passed
  // where the usage belongs is taken as the base form (that target, GL_STATIC_DRAW).
  int Upload(GLenum usage);
  int Upload(const void* data, GLsizeiptr size, GLenum usage);
  using TGLBufferBase::Upload;
  // Appends an attrib_register_word; answers the buffer for chaining.
  TGLAttribBuffer& Register(int attrib_type, uint8_t attrib_format, uint16_t offset);
  // Points every registered attribute at the program location of the same AttribType;
  // answers the number bound.
  int BindTo(TGLProgram* program, int stride);
  int GetRegisterCount() const;

  uint32_t* registers;  // attrib_register_word array (array family of the build)
};

class QVX_GL_API TGLIndexBuffer : public TGLBufferBase {
 public:
  TGLIndexBuffer();
  TGLIndexBuffer(const TGLIndexBuffer& other);
  TGLIndexBuffer& operator=(const TGLIndexBuffer& other);
  ~TGLIndexBuffer() override;
  int Upload(GLenum usage);  // to GL_ELEMENT_ARRAY_BUFFER
  int Upload(const void* data, GLsizeiptr size, GLenum usage);
  using TGLBufferBase::Upload;
};

// ---------------------------------------------------------------------------------------------
// Attribute binder and command lists
// ---------------------------------------------------------------------------------------------

struct QVX_ATTRIB_BINDING {
  int32_t location;
  int32_t components;  // 1-4
  uint32_t type;       // GL type
  uint8_t normalized;
  int32_t offset;  // bytes
};
static_assert(sizeof(QVX_ATTRIB_BINDING) == 20);

// One vertex buffer of a binder with its bindings. Its address stays valid until the binder is
// cleared (adding bindings never moves it).
struct QVX_GL_API QVX_BUFFER_INFO {
  uint32_t buffer;               // GL buffer name
  uint64_t base_offset;          // added to every binding's offset
  uint32_t stride;               // bytes per vertex
  QVX_ATTRIB_BINDING* bindings;  // array family of the build
  int GetBindingCount() const;
};

class QVX_GL_API TGLAttribBinder {
 public:
  TGLAttribBinder();
  TGLAttribBinder(const TGLAttribBinder& other);  // copies the buffer infos
  TGLAttribBinder& operator=(const TGLAttribBinder& other);
  ~TGLAttribBinder();
  void SetProgram(TGLProgram* program);  // Clear, then store the program
  QVX_BUFFER_INFO* SetBuffer(GLuint buffer, int stride);
  // Appends a binding to the buffer info (null: the last one); null when the program has no
  // such attribute ("Invalid attrib loc"), the format's type is not supported or there is no
  // buffer info.
  QVX_ATTRIB_BINDING* AddBinding(const char* name, uint8_t attrib_format, int offset,
                                 QVX_BUFFER_INFO* info = nullptr);
  void Clear();
  int GetBufferCount() const;
  QVX_BUFFER_INFO* GetBuffer(int index) const;

  TGLProgram* program;
  QVX_BUFFER_INFO** infos;  // array family of the build
  uint8_t dirty;            // vertex data changed; the owner uploads and clears it
};

struct QVX_RENDER_COMMAND {
  uint32_t command;    // GL primitive
  uint32_t buffer_id;  // element-array buffer name, 0 = none
  uint32_t type;       // index type
  uint16_t* indice;    // client-side indices (array family of the build), or null
  int32_t first;       // first vertex for non-indexed drawing
  int32_t count;       // vertex or index count when indice is null
  const bool* enable;  // null = always drawn; else only while *enable is true
};

class QVX_GL_API TGLCommandList {
 public:
  TGLCommandList();
  explicit TGLCommandList(TGLAttribBinder* binder);
  TGLCommandList(const TGLCommandList& other);  // copies the commands and their indices
  TGLCommandList& operator=(const TGLCommandList& other);
  ~TGLCommandList();
  // A zeroed command with the primitive and enable pointer, for the caller to fill. The pointer
  // is valid until the next Add.
  QVX_RENDER_COMMAND* Add(GLenum primitive, const bool* enable = nullptr);
  // The same with an index array of count entries: a copy of the indices, or to be filled by
  // the caller when indices is null; type GL_UNSIGNED_SHORT and count are set.
  QVX_RENDER_COMMAND* Add(GLenum primitive, const uint16_t* indices, int count, const bool* enable = nullptr);
  void Clear();
  TGLProgram* GetProgram() const;
  int GetCount() const;
  QVX_RENDER_COMMAND* GetCommand(int index) const;

  QVX_RENDER_COMMAND* commands;  // array family of the build
  TGLAttribBinder* binder;       // not owned
};

// Binds the binder's buffers to its program and draws every enabled command; 1.
QVX_GL_API int DrawCommandList(TGLCommandList* list);

// ---------------------------------------------------------------------------------------------
// Glyphs
// ---------------------------------------------------------------------------------------------

#define QVX_GLYPH_NO_CENTRE 0x1u
#define QVX_GLYPH_SWAP_AXIS 0x8u

// A rectangular area of a texture atlas drawn as a quad or a nine-patch frame.
class QVX_GL_API TGlyph {
 public:
  TGlyph();
  explicit TGlyph(TGLTexture2D* texture);
  TGlyph(const TGlyph& other);
  TGlyph& operator=(const TGlyph& other);
  ~TGlyph();
  void SetBoundary(const tag_rect_i16& box);
  void SetBoundary(int left, int top, int right, int bottom);
  void FitTo(const tag_rect_i16& fit);  // the part of the box that maps onto the target corners
  void SetBorder(const tag_rect_i16& inner, bool omit_centre);
  void SetSwapAxis(bool swap);
  void BuildTexCoords();
  // Writes 4 (quad) or 16 (nine-patch) positions, 20 bytes apart, for a target from p0 to p1;
  // answers the count, 0 when the corners share an x or a y.
  int GenerateVertices(void* out, tag_vec2_f32 p0, tag_vec2_f32 p1);
  int GetTexCoordCount() const;

  tag_rect_i16 box;          // area in texture pixels
  float box_tc[4];           // left / W, top / H, right / W, bottom / H
  float* fit;                // 4 offsets from the box edges (texture units), or null
  float* border;             // nine-patch inner rectangle, the same way, or null
  float scale_x, scale_y;    // target units per texture pixel
  uint32_t flags;            // QVX_GLYPH_NO_CENTRE, QVX_GLYPH_SWAP_AXIS
  tag_vec2_f32* tex_coords;  // built for the last draw (array family of the build)
  TGLTexture2D* texture;     // the atlas (not owned)
};

// The glyph's texture-coordinate offsets (its fit block) from a pixel rectangle x0, y0, x1, y1
// of its texture, as FitTo; the Ex form also sets bit 0 of its flags when flag is true and
// clears it otherwise.
QVX_GL_API void SetSpriteUvRect(TGlyph* glyph, int16_t x0, int16_t y0, int16_t x1, int16_t y1);
QVX_GL_API void SetSpriteUvRectEx(TGlyph* glyph, int16_t x0, int16_t y0, int16_t x1, int16_t y1, bool flag);

// Vertex of a glyph batch: position, RGBA colour bytes, texture coordinate (20 bytes).
struct QVX_GLYPH_VERTEX {
  float x, y;
  uint8_t rgba[4];
  float s, t;
};
static_assert(sizeof(QVX_GLYPH_VERTEX) == 20);

// Many glyphs in one vertex buffer, one draw command per glyph. The owner binds position
// (offset 0), colour (8) and texture coordinate (12) after construction, and draws by
// uploading the vertices to GL_ARRAY_BUFFER while binder.dirty is set, clearing it, and
// calling DrawCommandList(&commands).
class QVX_GL_API TGLGlyphBatch {
 public:
  explicit TGLGlyphBatch(TGLProgram* program);  // needs the current context
  TGLGlyphBatch(const TGLGlyphBatch&) = delete;
  TGLGlyphBatch& operator=(const TGLGlyphBatch&) = delete;
  ~TGLGlyphBatch();
  // Appends the glyph's vertices in the colour (bytes R, G, B, A in memory order) and one draw
  // command; 1, or 0 when the corners share an x or a y.
  int AddGlyph(TGlyph* glyph, tag_vec2_f32 p0, tag_vec2_f32 p1, uint32_t rgba);
  // Removes every glyph and marks the batch for upload.
  void Clear();
  int GetVertexCount() const;

  TGLAttribBinder binder;
  TGLAttribBuffer vertices;  // QVX_GLYPH_VERTEX local data
  TGLCommandList commands;
};
