#pragma once
// Byte codecs of the framework: block compression (LZ4), CRC-32, SipHash-2-4, base64 and
// base41 text, and whole-stream AES-256 encryption. All functions are reentrant.
#include <cstdint>

#include "qvx_api.h"

struct QVX_STREAM;

// The one codec code the compression functions know: "LZ4 ".
constexpr uint32_t QVX_CODEC_LZ4 = 0x20345A4Cu;

// With a destination and a capacity: the compressed length (0 when it does not fit).
// Without them: the worst-case compressed length (0 above 0x7E000000 bytes).
// 0 for any other codec.
QVX_CORE_API uint32_t compress(uint32_t codec, void* dst, uint32_t capacity, const void* src,
                               uint32_t length);
// The decompressed length, negative for a malformed block, 0 for any other codec.
QVX_CORE_API int32_t decompress(uint32_t codec, void* dst, uint32_t capacity, const void* src,
                                uint32_t length);

// Reflected CRC-32 (IEEE 802.3, zlib).
QVX_CORE_API uint32_t qvx_crc32(const void* data, uint64_t length);
// SipHash-2-4 under the 128-bit key {key[0], key[1]}.
QVX_CORE_API uint64_t siphash24(const void* data, uint32_t length, const uint64_t key[2]);

// Standard alphabet, no padding, whole groups only: 3 bytes <-> 4 characters.
QVX_CORE_API uint64_t base64_encode_3x(char* out, const uint8_t* in, uint64_t length);
// 0 as soon as a group holds a character outside the alphabet.
QVX_CORE_API uint64_t base64_decode_4x(uint8_t* out, const char* in, uint64_t length);

// base41: 2 bytes <-> 3 characters of "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789$%*+/", most
// significant digit first; a last group of one byte is two characters and a '.'.
QVX_CORE_API uint64_t base41_encode_buffer_size(uint64_t bytes);
QVX_CORE_API uint64_t base41_decode_buffer_size(uint64_t chars);
// Answers the needed size; encodes only when out is given and large enough.
QVX_CORE_API uint64_t base41_encode(char* out, uint64_t out_size, const uint8_t* in, uint64_t length);
// 0 for a length that is no multiple of 3 or for invalid text; the needed size when out is
// null or too small; otherwise the decoded length.
QVX_CORE_API uint64_t base41_decode(uint8_t* out, uint64_t out_size, const char* in, uint64_t length);

// AES-256-ECB over whole streams; the key is the text's first 32 bytes, zero padded, and
// the last plaintext block is filled with blanks. Encryption answers the plaintext bytes
// read (0 for an empty source or a failed write); decryption the plaintext bytes written
// (0 when the source holds no whole block or a write failed). Both flush the destination
// before answering, so a write that a full disk refused is a failure here.
QVX_CORE_API uint64_t aes_encrypt(QVX_STREAM* dst, const char* key, QVX_STREAM* src);
QVX_CORE_API uint64_t aes_decrypt(QVX_STREAM* dst, const char* key, QVX_STREAM* src);
