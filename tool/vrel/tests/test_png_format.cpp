// The tool's "png" format: chunks saved before IEND with CRCs checked by python3's zlib and
// pngcheck, handed back unchanged; an empty chunk written but not handed back; 16-bit, grey and
// palette PNGs (made by python3's standard library) as RGBA; a JPEG and a BMP through "png".
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "codec.h"
#include "stream.h"
#include "svec.h"
#include "test_dir.h"
#include "tool_test_support.h"
#include "vrel_png.h"

namespace {

using vrel_test::ReadFile;
using vrel_test::Shell;

// The temporary stream is flushed and closed at the end of the statement, so a command run by the
// next Shell call finds the whole file. The string's own length is written, zero bytes included.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Both strings own their bytes, so what was collected outlives the stream and the buffer that
// Decode releases.
struct Seen {
  std::string type, data;
};

// The type's four bytes are copied in memory order, which on a little-endian machine gives the
// letters as the file has them. The data is taken by length, so a zero byte inside it or at its
// end is kept.
int Collect(void* user, uint32_t type, uint32_t length, const void* data) {
  static_cast<std::vector<Seen>*>(user)->push_back({std::string(reinterpret_cast<const char*>(&type), 4),
                                                    std::string(static_cast<const char*>(data), length)});
  return 1;
}

// Decodes bytes through the handler: the result, the image and the chunks handed over.
struct Decoded {
  int64_t result = 0;
  QVX_IMAGE image{};
  std::vector<Seen> chunks;
  // The destructor releases the image however a test leaves its scope, a failed ASSERT included.
  // Decode therefore fills the struct through a pointer: a copy would run this a second time over
  // the same planes.
  ~Decoded() { QVX_IMAGE_Free(&image); }
  // Strides are in bytes, so with 4-byte pixels in 8-byte rows the pixel (1, 1) lies at 8 + 4 =
  // 12. Nothing checks x and y: they must lie inside a picture that was decoded. The memcpy needs
  // no alignment of the address.
  uint32_t Pixel(int x, int y) const {
    const QVX_PXL_PLANE p = image.planes[0];
    uint32_t v;
    memcpy(&v, p.data + y * p.stride.y + x * p.stride.x, 4);
    return v;
  }
};

void Decode(const std::string& bytes, Decoded* out) {
  void* buffer = nullptr;
  QVX_STREAM* s = new_memory_stream(&buffer);
  s->ops->write(s->ctx, bytes.data(), bytes.size());
  // Writing left the position at the end, so the stream goes back to its first byte before the
  // decoder reads.
  s->ops->seek(s->ctx, 0, 0);
  out->result = png_decode_image(&out->image, s, Collect, &out->chunks);
  // The stream goes first, as it works on the buffer; the buffer stays the caller's to free.
  delete_stream(s);
  svec_free(&buffer);
}

// Red is the lowest byte, so on a little-endian machine the word lies in memory as R, G, B, A.
// Word(4, 5, 6, 128) is 0x80060504. Alpha is widened before the shift because 128 << 24 does not
// fit a signed int.
uint32_t Word(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return r | g << 8 | b << 16 | uint32_t(a) << 24; }

std::string Encode(const std::vector<uint32_t>& px, int w, int h, const QVX_IMAGE_CHUNK* chunks, int count) {
  QVX_IMAGE img{};
  // The image is given a pointer to these pixels, so the copy has to live until the encoder has
  // run; it also keeps the caller's vector const.
  std::vector<uint32_t> copy = px;
  QVX_IMAGE_Init(&img, w, h, QVX_FOURCC('R', 'G', 'B', 'A'), copy.data());
  void* buffer = nullptr;
  QVX_STREAM* s = new_memory_stream(&buffer);
  // An EXPECT, since the ASSERT macros return without a value and cannot stand in a function that
  // returns a string.
  EXPECT_GT(png_encode_image(&img, s, "ignored", chunks, count), 0);
  delete_stream(s);
  // The encoded bytes are still in the buffer after the stream is gone; they are copied out before
  // it is freed.
  std::string out(static_cast<const char*>(buffer), svec_length(buffer));
  svec_free(&buffer);
  return out;
}

// python3's view of a PNG: one line per chunk "TYPE LENGTH crc-ok|crc-bad".
std::string PythonChunks(const std::string& path) {
  const std::string script = qvx_test::test_path("chunks.py");
  // A chunk is a 4-byte length, a 4-byte type, n bytes of data and a 4-byte CRC, hence the step of
  // 12 + n. The CRC is computed over type and data, not over the length.
  WriteFile(script, R"(import sys, struct, zlib
d = open(sys.argv[1], 'rb').read()
assert d[:8] == b'\x89PNG\r\n\x1a\n'
at = 8
while at < len(d):
    n, = struct.unpack('>I', d[at:at + 4])
    t = d[at + 4:at + 8]
    crc, = struct.unpack('>I', d[at + 8 + n:at + 12 + n])
    print(t.decode(), n, 'crc-ok' if zlib.crc32(d[at + 4:at + 8 + n]) & 0xffffffff == crc else 'crc-bad')
    at += 12 + n
)");
  return Shell("python3 " + script + " " + path);
}

TEST(ToolPngFormat, TwoChunksRightBeforeIendWithSoundCrcs) {
  const std::vector<uint32_t> px = {Word(1, 2, 3, 255), Word(4, 5, 6, 128), Word(7, 8, 9, 0),
                                    Word(10, 11, 12, 1)};
  // The explicit 13 keeps the zero byte after the 12 characters of JSON. The note ends in bytes
  // that are not text, to show that data passes through unchanged.
  const std::string mesh("{\"grids\":{}}\0", 13), note = "zTXt-like bytes \x01\x02\xff";
  const QVX_IMAGE_CHUNK chunks[] = {{QVX_FOURCC('m', 'e', 's', 'h'), uint32_t(mesh.size()), mesh.data()},
                                    {QVX_FOURCC('n', 'o', 'T', 'e'), uint32_t(note.size()), note.data()}};
  const std::string bytes = Encode(px, 2, 2, chunks, 2);
  const std::string path = qvx_test::test_path("two.png");
  WriteFile(path, bytes);
  const std::string listing = PythonChunks(path);
  // One search over three consecutive lines proves the order too: nothing stands between the two
  // chunks, or between them and IEND.
  EXPECT_NE(listing.find("mesh 13 crc-ok\nnoTe 19 crc-ok\nIEND 0 crc-ok\n"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("crc-bad"), std::string::npos) << listing;
  // pngcheck stops at "mesh" (a lower-case third letter is the reserved bit) but has checked
  // its CRC; the same chunks under names it takes pass whole
  std::string check = Shell("pngcheck -v " + path);
  // The offset depends on the size of all that precedes the chunk, so other pixels or another
  // compression would move it. The second chunk follows 12 + 13 = 25 bytes later, at 0x64.
  EXPECT_NE(check.find("chunk mesh at offset 0x0004b, length 13:  illegal reserved-bit-set chunk"),
            std::string::npos)
      << check;
  EXPECT_EQ(check.find("CRC error"), std::string::npos) << check;
  // Only the descriptors are copied; their data pointers still lead into mesh and note.
  QVX_IMAGE_CHUNK renamed[] = {chunks[0], chunks[1]};
  renamed[0].type = QVX_FOURCC('m', 'e', 'S', 'h');
  const std::string other = qvx_test::test_path("renamed.png");
  WriteFile(other, Encode(px, 2, 2, renamed, 2));
  check = Shell("pngcheck -v " + other);
  EXPECT_NE(check.find("chunk meSh at offset 0x0004b, length 13"), std::string::npos) << check;
  EXPECT_NE(check.find("chunk noTe at offset 0x00064, length 19"), std::string::npos) << check;
  EXPECT_NE(check.find("No errors detected"), std::string::npos) << check;

  Decoded d;
  Decode(bytes, &d);
  EXPECT_EQ(d.result, int64_t(bytes.size()));
  ASSERT_EQ(d.chunks.size(), 2u);
  EXPECT_EQ(d.chunks[0].type, "mesh");
  EXPECT_EQ(d.chunks[0].data, mesh);
  EXPECT_EQ(d.chunks[1].type, "noTe");
  EXPECT_EQ(d.chunks[1].data, note);
  // Pixels run row by row, so (1, 1) is px[3] and (0, 1) is px[2]. The latter has alpha 0 and must
  // still keep its colour 7, 8, 9.
  EXPECT_EQ(d.Pixel(1, 1), px[3]);
  EXPECT_EQ(d.Pixel(0, 1), px[2]);
}

TEST(ToolPngFormat, AnEmptyChunkIsWrittenButNotHandedBack) {
  const QVX_IMAGE_CHUNK chunks[] = {{QVX_FOURCC('e', 'm', 'T', 'y'), 0, nullptr}};
  const std::string bytes = Encode({Word(9, 9, 9, 255)}, 1, 1, chunks, 1);
  const std::string path = qvx_test::test_path("empty.png");
  WriteFile(path, bytes);
  const std::string listing = PythonChunks(path);
  EXPECT_NE(listing.find("emTy 0 crc-ok\nIEND 0 crc-ok\n"), std::string::npos) << listing;
  EXPECT_NE(Shell("pngcheck " + path).find("OK"), std::string::npos);
  // the chunk's CRC covers its type alone
  const size_t at = bytes.find("emTy");
  ASSERT_NE(at, std::string::npos);
  // With no data, the four CRC bytes follow the type directly, high byte first. They are read as
  // unsigned, so that none is sign-extended.
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at + 4);
  EXPECT_EQ(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3], qvx_crc32("emTy", 4));
  Decoded d;
  Decode(bytes, &d);
  // Checked first, because a failed decode would leave the chunk list empty as well.
  EXPECT_GT(d.result, 0);
  EXPECT_TRUE(d.chunks.empty());
}

// PNGs that python3's standard library writes: 16-bit RGBA, 8-bit grey, a palette.
TEST(ToolPngFormat, SixteenBitGreyAndPalettePicturesAsRgba) {
  const std::string dir = qvx_test::test_dir();
  const std::string script = dir + "/make.py";
  WriteFile(script, R"(import struct, zlib, sys
def png(name, w, h, depth, kind, rows, extra=b''):
    c = lambda t, d: struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    raw = b''.join(b'\0' + r for r in rows)
    body = c(b'IHDR', struct.pack('>IIBBBBB', w, h, depth, kind, 0, 0, 0)) + extra + c(b'IDAT', zlib.compress(raw))
    open(sys.argv[1] + '/' + name, 'wb').write(b'\x89PNG\r\n\x1a\n' + body + c(b'IEND', b''))
c = lambda t, d: struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
png('rgba16.png', 2, 1, 16, 6, [struct.pack('>8H', 0xFFFF, 0x8080, 0x0101, 0xFFFF, 0x1234, 0, 0xFF00, 0x8000)])
png('grey.png', 3, 1, 8, 0, [bytes([0, 128, 255])])
png('palette.png', 2, 2, 8, 3, [bytes([0, 1]), bytes([1, 2])],
    c(b'PLTE', bytes([255, 0, 0, 0, 255, 0, 0, 0, 255])) + c(b'tRNS', bytes([255, 64, 255])))
)");
  ASSERT_EQ(Shell("python3 " + script + " " + dir), "");
  // A 16-bit sample keeps its high byte: 0x1234 gives 0x12, and 0xFF00 gives 0xFF where scaling by
  // 1/257 would give 0xFE. The palette's pixel (1, 0) has index 1, green with alpha 64 from tRNS.
  const struct {
    const char* file;
    int x, y;
    uint32_t rgba;
  } cases[] = {
      {"rgba16.png", 0, 0, Word(0xFF, 0x80, 0x01, 0xFF)},
      {"rgba16.png", 1, 0, Word(0x12, 0x00, 0xFF, 0x80)},
      {"grey.png", 0, 0, Word(0, 0, 0, 255)},
      {"grey.png", 1, 0, Word(128, 128, 128, 255)},
      {"grey.png", 2, 0, Word(255, 255, 255, 255)},
      {"palette.png", 0, 0, Word(255, 0, 0, 255)},
      {"palette.png", 1, 0, Word(0, 255, 0, 64)},
      {"palette.png", 1, 1, Word(0, 0, 255, 255)},
  };
  for (const auto& c : cases) {
    // A fresh object for each case, so no chunks or image carry over from the file before.
    Decoded d;
    Decode(ReadFile(dir + "/" + c.file), &d);
    ASSERT_GT(d.result, 0) << c.file;
    EXPECT_EQ(d.image.pixel_format, QVX_FOURCC('R', 'G', 'B', 'A')) << c.file;
    EXPECT_EQ(d.image.planes[0].stride.x, 4) << c.file;
    EXPECT_EQ(d.Pixel(c.x, c.y), c.rgba) << c.file << " " << c.x << "," << c.y;
    // of these chunks only tRNS is ancillary
    EXPECT_EQ(d.chunks.size(), strcmp(c.file, "palette.png") == 0 ? 1u : 0u) << c.file;
  }
}

// The stb writer may hand over its output in several pieces, so each call adds to the string.
void Append(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
}

// Other formats the decoder knows load through "png"; their chunk walk stops at the signature.
TEST(ToolPngFormat, JpegAndBmpLoadThroughPngWithoutChunks) {
  // One colour throughout leaves JPEG's lossy coding little to change, so a tolerance of 3 is
  // enough and any pixel can be checked.
  std::vector<uint8_t> rgb(8 * 8 * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = 200;
    rgb[i + 1] = 40;
    rgb[i + 2] = 90;
  }
  std::string jpg, bmp;
  ASSERT_TRUE(stbi_write_jpg_to_func(Append, &jpg, 8, 8, 3, rgb.data(), 95));
  ASSERT_TRUE(stbi_write_bmp_to_func(Append, &bmp, 8, 8, 3, rgb.data()));
  for (const auto& [name, bytes] : {std::pair{"jpeg", jpg}, {"bmp", bmp}}) {
    Decoded d;
    Decode(bytes, &d);
    ASSERT_EQ(d.result, int64_t(bytes.size())) << name;
    EXPECT_EQ(d.image.planes[0].size.width, 8) << name;
    EXPECT_EQ(d.image.pixel_format, QVX_FOURCC('R', 'G', 'B', 'A')) << name;
    const uint32_t p = d.Pixel(3, 4);
    EXPECT_NEAR(int(p & 0xFF), 200, 3) << name;
    EXPECT_NEAR(int(p >> 8 & 0xFF), 40, 3) << name;
    // The source has three channels, so the alpha has to come from the decoder, as opaque.
    EXPECT_EQ(p >> 24, 255u) << name;
    EXPECT_TRUE(d.chunks.empty()) << name;
  }
}

}  // namespace
