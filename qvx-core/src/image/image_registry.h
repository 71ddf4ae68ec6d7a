#pragma once
// Inside qvx-core only: the two registry walks behind the QVi entry points.
#include <cstdint>

#include "image/qvx_image.h"

// The first slot whose name is a prefix of format (followed by the end, a blank or '-') and
// that has a save function; its result, or 0 when none matches.
int64_t image_registry_save(const QVX_IMAGE* image, QVX_STREAM* stream, const char* format,
                            const QVX_IMAGE_CHUNK* chunks, int count);
// Each slot's load function in turn, the stream put back to start each time; the first
// result above 0, else 0.
int64_t image_registry_load(QVX_IMAGE* image, QVX_STREAM* stream, int64_t start, QVX_IMAGE_CHUNK_CB callback,
                            void* user);
