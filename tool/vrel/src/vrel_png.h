#pragma once
// The texture-mapping tool's "png" image format for the framework's registry: decoding through stb_image (PNG
// first, any format stb_image knows is accepted, always to 8-bit "RGBA"), encoding through stb_image_write,
// and the ancillary chunks (lower-case first letter, for example "mesh") handed to the load callback or
// written just before IEND.
//
//   png_register_format();   // once, before images are loaded or saved
#include <cstdint>

#include "image/qvx_image.h"

struct QVX_STREAM;

// Bytes read (the whole stream) on success, 0 on failure (the image is then untouched). The
// image owns its "RGBA" buffer. With a callback, the ancillary chunks follow the decode.
int64_t png_decode_image(QVX_IMAGE* image, QVX_STREAM* stream, QVX_IMAGE_CHUNK_CB callback, void* user);
// Plane 0 as PNG with the chunks (in array order, before IEND); what the stream's write
// answered. The format name is not read.
int64_t png_encode_image(const QVX_IMAGE* image, QVX_STREAM* stream, const char* format,
                         const QVX_IMAGE_CHUNK* chunks, int count);
// Hands every non-empty ancillary chunk with a sound CRC to the callback, in file order; a bad
// CRC, a chunk running past the data, IEND or a callback answer of 0 ends the walk.
void png_walk_chunks(const uint8_t* data, int size, QVX_IMAGE_CHUNK_CB callback, void* user);
// Registers "png" once per process; the slot index.
uint32_t png_register_format();
