// Decoders of outside bytes: LZ4 blocks, base64 and base41 text, AES-encrypted streams.
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec.h"
#include "stream.h"
#include "svec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const uint32_t n = (uint32_t)size;

  // LZ4 into a buffer whose capacity the first byte chooses
  uint32_t capacity = size ? (uint32_t)data[0] * 257u : 0;
  std::vector<uint8_t> out(capacity + 1);
  int32_t got = decompress(QVX_CODEC_LZ4, out.data(), capacity, data, n);
  if (got > (int32_t)capacity) __builtin_trap();

  // text decoders
  std::vector<uint8_t> text_out(size + 16);
  uint64_t b64 = base64_decode_4x(text_out.data(), (const char*)data, size - size % 4);
  if (b64 > size) __builtin_trap();
  uint64_t need = base41_decode(nullptr, 0, (const char*)data, size);
  if (need && need <= text_out.size()) {
    uint64_t dec = base41_decode(text_out.data(), text_out.size(), (const char*)data, size);
    if (dec > need) __builtin_trap();
    // what decodes encodes back to the same text
    if (dec) {
      std::vector<char> again(base41_encode_buffer_size(dec) + 1);
      uint64_t enc = base41_encode(again.data(), again.size(), text_out.data(), dec);
      if (enc != size || memcmp(again.data(), data, size) != 0) __builtin_trap();
    }
  }

  // AES decryption of the input as an encrypted stream
  uint8_t* src = (uint8_t*)svec_from_array(data, size, 1);
  uint8_t* dst = nullptr;
  QVX_STREAM* in = new_memory_stream(&src);
  QVX_STREAM* outs = new_memory_stream(&dst);
  if (in && outs) aes_decrypt(outs, "fuzz key", in);
  delete_stream(in);
  delete_stream(outs);
  svec_free(&src);
  svec_free(&dst);
  return 0;
}
