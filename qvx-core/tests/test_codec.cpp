/*
 * Checks the codecs, checksums, keyed hash, text encodings and stream cipher against independent
 * implementations: zlib, the OpenSSL library, and the base64 and openssl commands. For the
 * commands, the input goes to a temporary file, the tool runs through the shell and its output is
 * captured, so those tests need the tools installed. The cipher tests move data through QVX_STREAM
 * objects, either a vector stream that can shorten reads and refuse writes, or a memory stream.
 * Streams remember their position, so a source that is read twice has to be set back in between.
 * Random data comes from fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec.h"
#include "stream.h"
#include "svec.h"
#include "test_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

// A byte stream over a vector, with knobs to fail writes or hand out short reads.
struct VecStream {
  // Writes append to the end whatever pos is, and only reads move pos. A stream that was just
  // written can therefore be read from its start at once.
  Bytes data;
  size_t pos = 0;
  size_t max_read = SIZE_MAX;          // largest piece a read hands out
  size_t fail_write_after = SIZE_MAX;  // bytes accepted before writes fail
  // The context is the object's own address, so a VecStream has to stay where it was built: a
  // copy's stream would still refer to the original.
  QVX_STREAM stream{&kOps, this};

  static uint64_t read(void* c, void* buf, uint64_t n) {
    auto* s = static_cast<VecStream*>(c);
    // The smallest of the request, the bytes left and the knob wins. At the end of the data this
    // is 0, which signals the end.
    size_t k = std::min<size_t>({size_t(n), s->data.size() - s->pos, s->max_read});
    if (k) std::memcpy(buf, s->data.data() + s->pos, k);
    s->pos += k;
    return k;
  }
  static uint64_t write(void* c, const void* d, uint64_t n) {
    auto* s = static_cast<VecStream*>(c);
    // A write is refused whole and never taken in part, so data holds only complete writes.
    if (s->data.size() + n > s->fail_write_after) return 0;
    s->data.insert(s->data.end(), static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + n);
    return n;
  }
  static int seek(void*, int64_t, int) { return -1; }
  static int64_t tell(void* c) { return int64_t(static_cast<VecStream*>(c)->pos); }
  static int close(void*) { return 0; }
  // The slots are seek, read, write, one left empty, tell and close. The table has to follow the
  // functions, because a static member's initializer sees only names declared above it.
  static constexpr QVX_STREAM_OPS kOps{seek, read, write, nullptr, tell, close};
};

std::string temp_path(const char* tag) { return qvx_test::test_path(std::string("codec_") + tag); }

// A failed ASSERT leaves only this helper, and the caller carries on, so a missing file shows up
// again as a wrong tool output.
void write_file(const std::string& path, const Bytes& b) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  if (!b.empty()) {
    ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
  }
  // Closing flushes the buffered bytes, which the tool started next has to find in the file.
  std::fclose(f);
}

// Answers what the command printed, binary bytes included. The exit status is dropped and a failed
// start gives an empty text, so callers notice trouble only by comparing the output.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// High digit first and bytes in memory order, which is the form openssl expects for a key after
// -K.
std::string hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

}  // namespace

TEST(Crc32, CheckValueAndAgreementWithZlib) {
  // The standard check value of CRC-32 over the nine digits.
  EXPECT_EQ(qvx_crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(qvx_crc32("", 0), 0u);
  EXPECT_EQ(qvx_crc32(nullptr, 0), 0u);
  for (size_t n : {1u, 2u, 3u, 7u, 8u, 15u, 16u, 255u, 256u, 1000u, 65537u}) {
    Bytes b = random_bytes(n, uint32_t(n));
    EXPECT_EQ(qvx_crc32(b.data(), n), uint32_t(::crc32(0, b.data(), uInt(n)))) << n;
  }
}

// Long buffers take the folding kernels: every length around their block sizes (16, 64, 256
// bytes), at every start alignment within a vector, and all-ones data that keeps every
// product term busy.
TEST(Crc32, FoldingAgreesWithZlibAtEveryBlockBoundary) {
  const Bytes b = random_bytes(70000, 77);
  // Ten starts from 0 to 63, alternately even and odd. The lengths run past four of the largest
  // blocks (1024 bytes), so every remainder after a block occurs. ASSERT stops at the first
  // mismatch instead of reporting thousands.
  for (size_t offset = 0; offset < 64; offset += 7)
    for (size_t n = 0; n <= 1100; ++n)
      ASSERT_EQ(qvx_crc32(b.data() + offset, n), uint32_t(::crc32(0, b.data() + offset, uInt(n))))
          << "offset " << offset << " length " << n;
  for (size_t n : {4095u, 4096u, 4097u, 65536u + 15u, 69999u})
    EXPECT_EQ(qvx_crc32(b.data(), n), uint32_t(::crc32(0, b.data(), uInt(n)))) << n;
  const Bytes ones(5000, 0xFF);
  EXPECT_EQ(qvx_crc32(ones.data(), ones.size()), uint32_t(::crc32(0, ones.data(), uInt(ones.size()))));
}

TEST(Lz4, BoundsCodecsAndRoundTrip) {
  // A null output asks for the worst-case size: 1000 + 1000 / 255 + 16 = 1019. The source is not
  // needed for that and may be null too.
  EXPECT_EQ(compress(QVX_CODEC_LZ4, nullptr, 0, nullptr, 1000), 1019u);
  EXPECT_EQ(compress(QVX_CODEC_LZ4, nullptr, 0, nullptr, 0), 16u);
  // One byte more than LZ4 accepts as input, so there is no bound and the answer is 0.
  EXPECT_EQ(compress(QVX_CODEC_LZ4, nullptr, 0, nullptr, 0x7E000001u), 0u);
  EXPECT_EQ(compress(0x20574152u /* "RAW " */, nullptr, 0, nullptr, 1000), 0u);
  uint8_t tmp[64];
  EXPECT_EQ(decompress(0x20574152u, tmp, sizeof tmp, "x", 1), 0);

  Bytes text;
  for (int i = 0; i < 2000; ++i) {
    const char* w = i % 3 ? "surround " : "view ";
    text.insert(text.end(), w, w + std::strlen(w));
  }
  // Repetitive text, bytes that barely compress, an empty input and a single byte. Even the empty
  // input must give a block of at least one byte, as the check on n demands.
  for (const Bytes& src : {text, random_bytes(5000, 3), Bytes{}, Bytes{42}}) {
    uint32_t bound = compress(QVX_CODEC_LZ4, nullptr, 0, src.data(), uint32_t(src.size()));
    Bytes packed(bound);
    uint32_t n = compress(QVX_CODEC_LZ4, packed.data(), bound, src.data(), uint32_t(src.size()));
    ASSERT_GT(n, 0u);
    ASSERT_LE(n, bound);
    // Eight spare bytes make sure the answer is the decoded length and not just the buffer size.
    Bytes back(src.size() + 8);
    int32_t m = decompress(QVX_CODEC_LZ4, back.data(), uint32_t(back.size()), packed.data(), n);
    ASSERT_EQ(m, int32_t(src.size()));
    back.resize(size_t(m));
    EXPECT_EQ(back, src);
    if (src.size() > 1) {
      // An output that is too small is a failure, never an overrun.
      Bytes small(src.size() / 2);
      EXPECT_LT(decompress(QVX_CODEC_LZ4, small.data(), uint32_t(small.size()), packed.data(), n), 0);
    }
  }

  // Does not fit: 0.
  Bytes rnd = random_bytes(1000, 9);
  // Random bytes do not shrink, so 1000 of them cannot fit into 100. Compression reports this as
  // 0, whereas decompression reports failure as a negative number.
  uint8_t little[100];
  EXPECT_EQ(compress(QVX_CODEC_LZ4, little, sizeof little, rnd.data(), 1000), 0u);

  // Malformed blocks answer negative.
  const uint8_t bad[] = {0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
  EXPECT_LT(decompress(QVX_CODEC_LZ4, tmp, sizeof tmp, bad, sizeof bad), 0);
  EXPECT_LT(decompress(QVX_CODEC_LZ4, tmp, sizeof tmp, nullptr, 4), 0);
}

TEST(SipHash, PublishedVectorAndOpenSslAgree) {
  // The two words are the bytes 0 to 15 read as little-endian numbers, the same key that raw_key
  // spells out byte by byte for OpenSSL.
  const uint64_t key[2] = {0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull};
  uint8_t msg[64];
  for (int i = 0; i < 64; ++i) msg[i] = uint8_t(i);
  EXPECT_EQ(siphash24(msg, 0, key), 0x726FDB47DD0E0E31ull);
  EXPECT_EQ(siphash24(msg, 15, key), 0xA129CA6149BE45E5ull);

  uint8_t raw_key[16];
  for (int i = 0; i < 16; ++i) raw_key[i] = uint8_t(i);
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  ASSERT_TRUE(mac);
  // SipHash works on 8-byte words, so lengths 0 to 63 cover each possible tail length eight times.
  for (uint32_t n = 0; n < 64; ++n) {
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    // OpenSSL's SipHash gives 16 bytes unless told otherwise, and that variant has different
    // values.
    size_t size = 8;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_END};
    ASSERT_EQ(EVP_MAC_init(ctx, raw_key, 16, params), 1);
    ASSERT_EQ(EVP_MAC_update(ctx, msg, n), 1);
    uint8_t out[8];
    size_t outl = 0;
    ASSERT_EQ(EVP_MAC_final(ctx, out, &outl, sizeof out), 1);
    EVP_MAC_CTX_free(ctx);
    uint64_t expect = 0;
    // The hash bytes are little-endian, so the last one goes in first and ends up highest.
    for (int i = 7; i >= 0; --i) expect = expect << 8 | out[i];
    EXPECT_EQ(siphash24(msg, n, key), expect) << n;
  }
  EVP_MAC_free(mac);
}

TEST(Base64, AgreesWithCoreutilsAndRejectsForeignCharacters) {
  // All sizes are multiples of 3, because the encoder takes whole groups only and the command
  // would add '=' for anything else.
  for (size_t n : {3u, 6u, 48u, 300u, 3000u}) {
    Bytes b = random_bytes(n, uint32_t(n) + 1);
    std::string path = temp_path("b64");
    write_file(path, b);
    // -w0 keeps the output on one line without a final newline, so it can be compared as it is.
    std::string expect = run("base64 -w0 '" + path + "'");
    std::remove(path.c_str());
    std::string got(n / 3 * 4, '?');
    EXPECT_EQ(base64_encode_3x(got.data(), b.data(), n), n / 3 * 4);
    EXPECT_EQ(got, expect) << n;

    Bytes back(n);
    EXPECT_EQ(base64_decode_4x(back.data(), got.data(), got.size()), n);
    EXPECT_EQ(back, b);
  }

  char four[4];
  const uint8_t foo[] = {'f', 'o', 'o'};
  EXPECT_EQ(base64_encode_3x(four, foo, 3), 4u);
  EXPECT_EQ(std::string(four, 4), "Zm9v");

  struct Case {
    const char* text;
    uint64_t answer;
    size_t written;  // groups written before the failing one
  } cases[] = {
      {"Zm9v", 3, 3},        {"Zm9=", 0, 0},  // padding is no part of the alphabet
      {"Zm9vYm\x80y", 0, 3},                  // top bit set
      {"Zm9vYm-y", 0, 3},    {"Zm9vYmFy", 6, 6}, {"", 0, 0},
  };
  for (const Case& c : cases) {
    uint8_t out[8];
    std::memset(out, 0xEE, sizeof out);
    // A bad character makes the whole answer 0, yet groups decoded before it stay in the output:
    // "Zm9vYm-y" answers 0 with "foo" written. The marker shows that the failing group wrote
    // nothing.
    EXPECT_EQ(base64_decode_4x(out, c.text, std::strlen(c.text)), c.answer) << c.text;
    for (size_t i = 0; i < c.written; ++i) EXPECT_EQ(out[i], "foobar"[i]) << c.text;
    EXPECT_EQ(out[c.written], 0xEE) << c.text;
  }
}

TEST(Base41, TwoBytesToThreeCharactersRoundTrip) {
  EXPECT_EQ(base41_encode_buffer_size(0), 0u);
  EXPECT_EQ(base41_encode_buffer_size(1), 3u);
  EXPECT_EQ(base41_encode_buffer_size(4), 6u);
  // Each started pair of bytes takes three characters: 5 bytes make 3 groups, so 9.
  EXPECT_EQ(base41_encode_buffer_size(5), 9u);
  // Counts two bytes for each group, which is one too many when the last group is padded.
  EXPECT_EQ(base41_decode_buffer_size(9), 6u);
  EXPECT_EQ(base41_decode_buffer_size(0), 0u);

  struct Case {
    Bytes bytes;
    const char* text;
  } cases[] = {
      {{0x00, 0x00}, "AAA"},
      {{0xFF, 0xFF}, "*/R"},  // 65535 = 38 * 41^2 + 40 * 41 + 17
      {{0x41}, "BY."},        // 65 = 1 * 41 + 24, padded
      {{0x01, 0x00, 0x07}, "AGKAH."},
      {{}, ""},
  };
  for (const Case& c : cases) {
    std::string out(base41_encode_buffer_size(c.bytes.size()), '?');
    // The first byte of a pair is the high one: 01 00 is 256 = 6 * 41 + 10, giving "AGK". The
    // single 07 left over becomes "AH" and a '.' as padding.
    EXPECT_EQ(base41_encode(out.data(), out.size(), c.bytes.data(), c.bytes.size()), out.size());
    EXPECT_EQ(out, c.text);
    Bytes back(base41_decode_buffer_size(out.size()));
    // The answer is the true length, which for an odd number of bytes is one less than the buffer
    // size.
    EXPECT_EQ(base41_decode(back.data(), back.size(), out.data(), out.size()), c.bytes.size());
    back.resize(c.bytes.size());
    EXPECT_EQ(back, c.bytes);
  }

  // 41 digits in order of value, then '.', which is padding and has no value.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789$%*+/.";
  for (size_t n = 0; n < 70; ++n) {
    Bytes b = random_bytes(n, uint32_t(100 + n));
    uint64_t need = base41_encode(nullptr, 0, b.data(), n);
    ASSERT_EQ(need, base41_encode_buffer_size(n));
    std::string text(need, '?');
    // One character too few: the answer is still the size needed, but nothing may be written. An
    // empty input has nothing to take away, hence the condition.
    ASSERT_EQ(base41_encode(text.data(), text.size() - (n ? 1 : 0), b.data(), n), need);
    if (n) {
      ASSERT_EQ(text[0], '?') << "too small a buffer must not be written";
    }
    ASSERT_EQ(base41_encode(text.data(), text.size(), b.data(), n), need);
    ASSERT_EQ(text.find_first_not_of(alphabet), std::string::npos);
    Bytes back(base41_decode_buffer_size(need));
    // Without an output the answer is the size to reserve, not the decoded length: for n = 1 it is
    // 2, while the real call answers 1.
    ASSERT_EQ(base41_decode(nullptr, 0, text.data(), need), back.size());
    ASSERT_EQ(base41_decode(back.data(), back.size(), text.data(), need), n);
    back.resize(n);
    ASSERT_EQ(back, b) << n;
  }

  uint8_t out[16];
  struct Bad {
    const char* text;
    uint64_t answer;
  } bad[] = {
      {"AAAA", 0},                 // no multiple of 3
      {"AAAAAAA", 0}, {"AAa", 0},  // outside the alphabet
      {"A.A", 0},                  // '.' only pads the last group
      {"AB.AAA", 0},  {"///", 0},  // 68920 is no 16-bit group
      {"H/.", 0},                  // 7 * 41 + 40 = 327 is no byte
      {"GG.", 1},                  // 6 * 41 + 6 = 252 is
  };
  // The buffer has room for every row, so an answer of 0 comes from the text itself and not from a
  // lack of space.
  for (const Bad& b : bad)
    EXPECT_EQ(base41_decode(out, sizeof out, b.text, std::strlen(b.text)), b.answer) << b.text;
}

TEST(Aes, BlankPaddedBlocksAndRoundTrip) {
  const char* key = "0123456789abcdef0123456789abcdef";
  VecStream src, enc;
  src.data = Bytes(20, 'a');
  // Encryption answers the plain bytes read, 20, although 32 were written.
  EXPECT_EQ(aes_encrypt(&enc.stream, key, &src.stream), 20u);
  EXPECT_EQ(enc.data.size(), 32u);

  VecStream dec;
  // Decryption answers the bytes it wrote, padding included. The original length is not stored, so
  // a caller who needs it has to keep it elsewhere.
  EXPECT_EQ(aes_decrypt(&dec.stream, key, &enc.stream), 32u);
  Bytes expect(20, 'a');
  expect.resize(32, ' ');
  EXPECT_EQ(dec.data, expect);

  // An empty source writes nothing.
  VecStream none, out0;
  EXPECT_EQ(aes_encrypt(&out0.stream, key, &none.stream), 0u);
  EXPECT_TRUE(out0.data.empty());

  // A length that is a multiple of 16 gets no extra block.
  VecStream s32, e32;
  s32.data = random_bytes(32, 5);
  EXPECT_EQ(aes_encrypt(&e32.stream, key, &s32.stream), 32u);
  EXPECT_EQ(e32.data.size(), 32u);

  // The key text is cut at 32 bytes; a different key gives a different text.
  std::string long_key = std::string(key) + "EXTRA123";
  VecStream s1, s2, s3, c1, c2, c3;
  // Three equal sources, because each encryption uses up the one it reads.
  s1.data = s2.data = s3.data = random_bytes(40, 6);
  aes_encrypt(&c1.stream, long_key.c_str(), &s1.stream);
  aes_encrypt(&c2.stream, key, &s2.stream);
  aes_encrypt(&c3.stream, "short", &s3.stream);
  EXPECT_EQ(c1.data, c2.data);
  EXPECT_NE(c1.data, c3.data);

  // Short reads in mid-stream do not insert padding.
  VecStream trickle, ct;
  trickle.data = s1.data;
  // Blocks have to be collected over several reads: a short read is not the end, only a read of 0
  // is.
  trickle.max_read = 3;
  EXPECT_EQ(aes_encrypt(&ct.stream, key, &trickle.stream), 40u);
  EXPECT_EQ(ct.data, c2.data);

  // A failing write answers 0; what was written stays, whole blocks of the right text.
  VecStream big, sink, whole;
  big.data = random_bytes(300000, 8);
  sink.fail_write_after = 100000;
  EXPECT_EQ(aes_encrypt(&sink.stream, key, &big.stream), 0u);
  // The failed run has moved the read position, so the source is set back before the complete run
  // that serves as reference.
  big.pos = 0;
  ASSERT_EQ(aes_encrypt(&whole.stream, key, &big.stream), 300000u);
  EXPECT_GT(sink.data.size(), 0u);
  EXPECT_LE(sink.data.size(), 100000u);
  EXPECT_EQ(sink.data.size() % 16, 0u);
  EXPECT_TRUE(std::equal(sink.data.begin(), sink.data.end(), whole.data.begin()));

  // Pieces that straddle the chunks change nothing, in either direction.
  VecStream drip, dripped, back;
  drip.data = big.data;
  // Neither 4099 (256 * 16 + 3) nor 777 (48 * 16 + 9) is a multiple of the block size, so blocks
  // are split between reads.
  drip.max_read = 4099;
  ASSERT_EQ(aes_encrypt(&dripped.stream, key, &drip.stream), 300000u);
  EXPECT_EQ(dripped.data, whole.data);
  dripped.max_read = 777;
  ASSERT_EQ(aes_decrypt(&back.stream, key, &dripped.stream), whole.data.size());
  // 300000 is a multiple of 16, so no padding follows the plaintext.
  EXPECT_TRUE(std::equal(big.data.begin(), big.data.end(), back.data.begin()));

  // Decryption needs one whole block; a trailing partial block is ignored.
  VecStream part, pout;
  part.data = Bytes(15, 1);
  EXPECT_EQ(aes_decrypt(&pout.stream, key, &part.stream), 0u);
  VecStream tail, tout;
  tail.data = c2.data;
  tail.data.resize(tail.data.size() + 7, 0);
  // The 40 plain bytes became 48 when encrypted, and the 7 added bytes make no whole block.
  EXPECT_EQ(aes_decrypt(&tout.stream, key, &tail.stream), 48u);
  EXPECT_EQ(Bytes(tout.data.begin(), tout.data.begin() + 40), s1.data);

  EXPECT_EQ(aes_encrypt(nullptr, key, &src.stream), 0u);
  EXPECT_EQ(aes_decrypt(&dec.stream, key, nullptr), 0u);

  // A source that can only be read (no write slot, no seek, no tell) is read whole, both ways.
  static constexpr QVX_STREAM_OPS kReadOnly{nullptr, VecStream::read, nullptr,
                                            nullptr, nullptr,         VecStream::close};
  VecStream ro_plain, ro_enc, ro_dec;
  ro_plain.data = s1.data;
  // The reduced table works with the same context, because VecStream's functions need only the
  // object's address.
  QVX_STREAM read_only{&kReadOnly, &ro_plain};
  EXPECT_EQ(aes_encrypt(&ro_enc.stream, key, &read_only), 40u);
  EXPECT_EQ(ro_enc.data, c2.data);
  QVX_STREAM read_only_cipher{&kReadOnly, &ro_enc};
  ro_enc.pos = 0;
  EXPECT_EQ(aes_decrypt(&ro_dec.stream, key, &read_only_cipher), 48u);
  EXPECT_EQ(Bytes(ro_dec.data.begin(), ro_dec.data.begin() + 40), s1.data);
}

// A source or destination of either kind: a VecStream (read into and written from the chunk
// buffer) or a memory stream (enciphered straight from and into its array).
struct EitherStream {
  // Chooses which half is in use: vec when false, array and mem when true.
  bool memory;
  VecStream vec;
  void* array = nullptr;
  QVX_STREAM* mem = nullptr;
  EitherStream(bool in_memory, const Bytes& data) : memory(in_memory) {
    if (!memory) {
      vec.data = data;
      return;
    }
    if (!data.empty()) array = svec_from_array(data.data(), data.size(), 1);
    // The stream gets the address of the handle, not the handle itself, so when a write replaces
    // the array, bytes() sees the new one.
    mem = new_memory_stream(&array);
  }
  // The stream goes before the array it works on. For the vector kind both are still null.
  ~EitherStream() {
    delete_stream(mem);
    svec_free(&array);
  }
  QVX_STREAM* get() { return memory ? mem : &vec.stream; }
  Bytes bytes() const {
    const auto* a = static_cast<const uint8_t*>(array);
    return memory ? Bytes(a, a + svec_size(array)) : vec.data;
  }
  // Needed before reading back what was written: a memory stream stands at the end after a write,
  // while a VecStream's read position has not moved.
  void rewind() {
    if (memory)
      mem->ops->seek(mem->ctx, 0, 0);
    else
      vec.pos = 0;
  }
};

TEST(Aes, EveryPathAgreesWithOpensslAroundTheChunk) {
  // The sizes below lie on both sides of a block (16) and of this chunk, where a path that handles
  // the last piece separately is most likely to go wrong.
  constexpr size_t kChunk = 32768;
  const char* key = "0123456789abcdef0123456789abcdef";
  for (size_t n :
       {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), kChunk - 1, kChunk, kChunk + 1}) {
    const Bytes plain = random_bytes(n, uint32_t(n) + 11);
    Bytes padded = plain;
    // Rounds up to whole blocks and fills with blanks: 17 becomes 32, and 0 stays 0.
    padded.resize((n + 15) / 16 * 16, ' ');
    std::string expect;
    // For no input the expected text stays empty and the command is not run.
    if (n) {
      std::string path = temp_path("aes_paths");
      write_file(path, padded);
      // The blanks already complete the last block, so -nopad keeps openssl from adding padding of
      // its own.
      expect = run("openssl enc -aes-256-ecb -nopad -K " + hex(reinterpret_cast<const uint8_t*>(key), 32) +
                   " -in '" + path + "'");
      std::remove(path.c_str());
      ASSERT_EQ(expect.size(), padded.size());
    }
    // source kind x destination kind, both ways
    for (int kinds = 0; kinds < 4; ++kinds) {
      SCOPED_TRACE("n " + std::to_string(n) + ", source in memory " + std::to_string(kinds & 1) +
                   ", destination in memory " + std::to_string(kinds >> 1));
      EitherStream src(kinds & 1, plain), enc(kinds >> 1, {});
      ASSERT_EQ(aes_encrypt(enc.get(), key, src.get()), n);
      const Bytes cipher = enc.bytes();
      EXPECT_EQ(std::string(cipher.begin(), cipher.end()), expect);
      // The decrypted side takes the kind of the source, so decryption runs the opposite
      // direction: with kinds = 1, memory to vector and then vector to memory.
      EitherStream dec(kinds & 1, {});
      enc.rewind();
      ASSERT_EQ(aes_decrypt(dec.get(), key, enc.get()), padded.size());
      EXPECT_EQ(dec.bytes(), padded);
    }
  }
}

TEST(Aes, MemoryDestinationTakesTheCipherAsAWriteWould) {
  const char* key = "0123456789abcdef0123456789abcdef";
  // One byte over the chunk, so the last block is one plain byte and 15 blanks, and the cipher has
  // 32784 bytes.
  const Bytes plain = random_bytes(32769, 3);
  VecStream ref_src, ref;
  ref_src.data = plain;
  ASSERT_EQ(aes_encrypt(&ref.stream, key, &ref_src.stream), plain.size());

  // From the position on: the bytes before it stay, the array grows to the end of the cipher.
  const Bytes head = {'H', 'E', 'A', 'D', 'E', 'R', 'x', 'y'};
  void* out = svec_from_array(head.data(), head.size(), 1);
  void* other = svec_share(out);  // a second holder never sees the write
  QVX_STREAM* dst = new_memory_stream(&out);
  // Position 6 is right after "HEADER", so the cipher overwrites "xy" and the array ends at 6 +
  // 32784 = 32790 bytes.
  dst->ops->seek(dst->ctx, 6, 0);
  EitherStream src(true, plain);
  ASSERT_EQ(aes_encrypt(dst, key, src.get()), plain.size());
  Bytes expect(head.begin(), head.begin() + 6);
  expect.insert(expect.end(), ref.data.begin(), ref.data.end());
  const auto* o = static_cast<const uint8_t*>(out);
  EXPECT_EQ(Bytes(o, o + svec_size(out)), expect);
  EXPECT_EQ(dst->ops->tell(dst->ctx), int64_t(expect.size()));
  // The array is shared at this point, so the write must go to a copy and leave the other holder
  // its eight bytes.
  EXPECT_TRUE(svec_equals_raw(other, head.data(), head.size(), 1));
  delete_stream(dst);
  svec_free(&out);
  svec_free(&other);

  // Source and destination over one array, the cipher shifted down one block over the
  // plaintext it comes from.
  Bytes shifted(16, '#');
  // Whole blocks only, so no padding arises and the result must equal the start of the reference
  // cipher.
  shifted.insert(shifted.end(), plain.begin(), plain.begin() + 32768);
  EitherStream both(true, shifted);
  QVX_STREAM* same = new_memory_stream(&both.array);
  // Reading starts at 16 and writing at 0, so each cipher block lands on bytes that have already
  // been read. Writing ahead of the reading would destroy plaintext still to come.
  both.get()->ops->seek(both.get()->ctx, 16, 0);
  ASSERT_EQ(aes_encrypt(same, key, both.get()), 32768u);
  // Only the start is compared, because the array keeps its full length and its last 16 bytes are
  // old content.
  EXPECT_TRUE(std::equal(ref.data.begin(), ref.data.begin() + 32768, both.bytes().begin()));
  delete_stream(same);

  // An array of wider elements takes no bytes, as it takes no write.
  void* words = svec_alloc(4, 4);
  QVX_STREAM* wide = new_memory_stream(&words);
  EitherStream src2(true, plain);
  EXPECT_EQ(aes_encrypt(wide, key, src2.get()), 0u);
  // Four elements of four bytes as before: the refused write has not changed the size.
  EXPECT_EQ(svec_size(words), 16u);
  delete_stream(wide);
  svec_free(&words);
}

TEST(Aes, AgreesWithOpensslCommandLine) {
  // sizes around the chunk the stream is enciphered in (32 KiB) as well
  for (size_t n : {1u, 16u, 37u, 1000u, 32767u, 32768u, 32769u, 200003u}) {
    Bytes plain = random_bytes(n, uint32_t(n) * 7);
    // Odd sizes use a key shorter than 32 bytes and even sizes a longer one, so both ways of
    // fitting the key are compared.
    const char* key = n % 2 ? "calibration key" : "a key text that is longer than thirty-two bytes";
    uint8_t k[32] = {};
    // Builds the key the way the cipher has to: cut at 32 bytes, and filled with zeros when the
    // text is shorter.
    for (size_t i = 0; i < 32 && key[i]; ++i) k[i] = uint8_t(key[i]);

    VecStream src, enc;
    src.data = plain;
    ASSERT_EQ(aes_encrypt(&enc.stream, key, &src.stream), n);

    Bytes padded = plain;
    padded.resize((n + 15) / 16 * 16, ' ');
    std::string path = temp_path("aes");
    write_file(path, padded);
    std::string expect = run("openssl enc -aes-256-ecb -nopad -K " + hex(k, 32) + " -in '" + path + "'");
    std::remove(path.c_str());
    // run() hides a failing command, so the size is checked first to tell a broken tool run from a
    // wrong cipher.
    ASSERT_EQ(expect.size(), padded.size());
    EXPECT_EQ(std::string(enc.data.begin(), enc.data.end()), expect) << n;
  }
}
