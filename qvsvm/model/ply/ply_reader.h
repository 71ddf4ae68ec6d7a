#pragma once
// A small reader of PLY polygon files: ASCII and binary in either byte order, every scalar type,
// lists with any integer count type; comments, obj_info lines and properties nobody asked for
// are passed over. The caller opens a file, reads its header, registers one callback per
// (element, property) it wants, and reads: callbacks arrive in file order, one per value, with
// the instance index, the index of the value within a list (-1 for the list's length) and the
// value as a double. A callback answering 0 stops the read, which then fails.
//
// Counts in the header are checked against the bytes the file holds, so a caller may size its
// arrays from them before reading.
#include <cstdint>
#include <cstdio>

struct ply_file;
struct ply_element;
struct ply_property;
struct ply_argument;

typedef ply_file* p_ply;
typedef ply_element* p_ply_element;
typedef ply_property* p_ply_property;
typedef ply_argument* p_ply_argument;

// Receives every message of the reader (one line of text, no newline).
typedef void (*p_ply_error_cb)(p_ply ply, const char* message);
typedef int (*p_ply_read_cb)(p_ply_argument argument);

enum e_ply_type {
  PLY_INT8,
  PLY_UINT8,
  PLY_INT16,
  PLY_UINT16,
  PLY_INT32,
  PLY_UINT32,
  PLY_FLOAT32,
  PLY_FLOAT64,
  PLY_LIST,  // a property's type when it is a list
};

enum e_ply_storage_mode { PLY_ASCII, PLY_BIG_ENDIAN, PLY_LITTLE_ENDIAN };

// Null when the file cannot be opened ("Unable to open file" to the error callback).
p_ply ply_open(const char* path, p_ply_error_cb error_cb, long idata, void* pdata);
// Reads from an open stream, which the reader then owns and closes.
p_ply ply_open_stream(FILE* stream, p_ply_error_cb error_cb, long idata, void* pdata);
// Non-zero on success.
int ply_read_header(p_ply ply);
// Registers the callback of one property; answers the element's instance count, 0 when there is
// no such element or property.
long ply_set_read_cb(p_ply ply, const char* element, const char* property, p_ply_read_cb cb, void* pdata,
                     long idata);
int ply_read(p_ply ply);
int ply_close(p_ply ply);

e_ply_storage_mode ply_get_storage_mode(p_ply ply);
void ply_get_ply_user_data(p_ply ply, void** pdata, long* idata);

// Header walk: null starts, the last answers null.
p_ply_element ply_get_next_element(p_ply ply, p_ply_element last);
int ply_get_element_info(p_ply_element element, const char** name, long* ninstances);
p_ply_property ply_get_next_property(p_ply_element element, p_ply_property last);
int ply_get_property_info(p_ply_property property, const char** name, e_ply_type* type,
                          e_ply_type* length_type, e_ply_type* value_type);

// In a callback.
int ply_get_argument_element(p_ply_argument argument, p_ply_element* element, long* instance_index);
int ply_get_argument_property(p_ply_argument argument, p_ply_property* property, long* length,
                              long* value_index);
int ply_get_argument_user_data(p_ply_argument argument, void** pdata, long* idata);
double ply_get_argument_value(p_ply_argument argument);
