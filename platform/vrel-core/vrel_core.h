#pragma once
// The texture-mapping tool's document: the car data (a var_t tree whose member "grids" the UI
// edits), the car texture and the document's file, a texture map: a PNG image with the car
// data's JSON text and one zero byte in an ancillary "mesh" chunk. Reading and writing PNG is
// the registered "png" image format's work. Everything runs on the tool's one thread; texture
// handles are made in the GL context current at the call.
//
// Choosing files: Open and SaveAs raise a file request that the UI shows (a picker over
// VREL_ListFolder) and completes with a path or cancels. A document without a window (no
// native handle stored) asks on the console instead: one line of standard input, empty or
// the end of input cancelling.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/qvx_image.h"
#include "var.h"

#define VREL_CORE_API __attribute__((visibility("default")))

struct ImDrawList;
struct ImDrawCmd;

// (command text, value consumed) -> result; the tool's bridge to the platform driver.
typedef var_t (*vrel_command_fn)(const char* command, var_t value);

enum VREL_FILE_REQUEST_KIND : int32_t {
  VREL_REQUEST_NONE = 0,
  VREL_REQUEST_OPEN = 1,
  VREL_REQUEST_SAVE_AS = 2,
};

struct VREL_FILE_ENTRY {
  std::string name;  // ".." first, then folders, then ".png" files, each by name
  bool folder;
};

struct VREL_CORE_API VREL_DATA {
  // --- the fields the tool writes and reads, in this order ---
  uint8_t quit = 0;               // set on window close and by "Exit"; read before every frame
  float area[4] = {0, 0, 0, 0};   // window x, y, width, height, written every frame
  void* native_window = nullptr;  // written once at start-up; null: files are asked for on the console
  vrel_command_fn command = nullptr;

  // --- menu operations (results unused by the menu) ---
  bool Open();                // raises an open request (or asks on the console)
  bool Save();                // writes the document's file; without a file name acts as SaveAs
  bool SaveAs();              // raises a save-as request (or asks on the console)
  void RefreshWindowTitle();  // "settitle" with "vrel - " and the file name

  // --- file requests ---
  VREL_FILE_REQUEST_KIND request = VREL_REQUEST_NONE;  // the pending request
  std::string request_folder = ".";  // where the picker starts (the file's folder, else ".")
  // Opens or saves the chosen path and ends the request; false when nothing was pending or the
  // open or save failed (the request ends either way).
  bool CompleteRequest(const char* path);
  void CancelRequest();

  // --- the document itself ---
  bool OpenPath(const char* path);  // false (logged, document untouched) when it does not read
  bool SavePath(const char* path);  // false (logged, old file whole) when it does not write
  std::string file_name;            // path of the document's file, empty for a new document
  std::string last_error;           // why the last OpenPath or SavePath failed; empty after success
  var_t car_data = VAR_EMPTY_OBJ;   // root of the car document
  QVX_IMAGE car_image{};            // the car texture's pixels ("RGBA"), zero while none
  uint32_t car_texture = 0;         // GL name, made from car_image on demand
  bool car_texture_stale = false;   // car_image changed since the upload
  uint32_t check_texture = 0;       // GL name of the background checkerboard

  VREL_DATA() = default;
  VREL_DATA(const VREL_DATA&) = delete;
  VREL_DATA& operator=(const VREL_DATA&) = delete;
  // The process's end releases the car data and pixels (GL names go with their context).
  ~VREL_DATA();
};

VREL_CORE_API VREL_DATA& GetVRELData();
VREL_CORE_API var_t* GetCarData();
// GL name of the car texture (uploaded now when the pixels changed), 0 without a texture or
// without a current GL context.
VREL_CORE_API uint64_t GetCarTexture();
VREL_CORE_API const QVX_IMAGE* GetCarTextureFormat();
// A repeating grey checkerboard (8 x 8 texels of two shades, cells of 4), 0 without a context.
VREL_CORE_API uint64_t GetCheckTexture();
// The image viewer's filter callback: its user data is the viewer's state; the texture drawn
// next is filtered nearest when zoomed in (more than one screen pixel a texel), else linearly.
VREL_CORE_API void TextureFilterCallback(const ImDrawList* list, const ImDrawCmd* command);

// ".." first, then the sub-folders, then the ".png" files (case-insensitive extension), each
// sorted by name; hidden names (a leading '.') are left out. Empty when the folder does not list.
VREL_CORE_API std::vector<VREL_FILE_ENTRY> VREL_ListFolder(const char* folder);

// The reader of texture-map bytes: decodes the picture into *image (which then owns its
// pixels) and the "mesh" chunk's JSON into *mesh (an empty object without one). False with
// *why set and nothing kept when the picture does not decode or the chunk does not parse.
VREL_CORE_API bool VREL_ReadTextureMap(const uint8_t* data, size_t size, QVX_IMAGE* image, var_t* mesh,
                                       std::string* why);
// The texture-map bytes of an image and its mesh (the JSON text and one zero byte in "mesh").
// Empty when the image does not encode.
VREL_CORE_API std::vector<uint8_t> VREL_WriteTextureMap(const QVX_IMAGE* image, const var_t* mesh);
