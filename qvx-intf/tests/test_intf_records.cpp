/*
 * Checks the window and application records, the input message, the registry of named interfaces,
 * the JSON descriptors and the clipboard's failure answers. The tests of the two Init functions
 * start from memory filled with 0xAB, so a field that is left unset shows up. The registry keeps
 * its entries between calls, so its test depends on the order of registrations, queries and
 * removals. Values parsed from JSON belong to the test that made them and are released at its end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "image/qvx_image.h"
#include "intf/qvx_app.h"
#include "intf/qvx_intf_typeinfo.h"
#include "intf/qvx_window.h"
#include "json.h"
#include "log_capture.h"
#include "svec.h"
#include "typeinfo.h"

namespace {

using qvx_test::LogCapture;

TEST(QvxWindow, InitGivesTheDefaultsAndFreeReleasesTheStrings) {
  QVX_WINDOW w;
  // The pattern makes every field nonzero beforehand, so the zero and null checks below pass only
  // if Init really cleared them.
  std::memset(static_cast<void*>(&w), 0xAB, sizeof w);
  int anchor = 0;
  EXPECT_EQ(QVX_WINDOW_Init(&w, qvx_fourcc("MAIN"), 77, &anchor), 0);
  EXPECT_EQ(w.id, qvx_fourcc("MAIN"));
  EXPECT_EQ(w.user, 77u);
  EXPECT_EQ(w.user_ptr, &anchor);
  EXPECT_EQ(w.type, qvx_fourcc("    "));
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 720);
  EXPECT_EQ(w.area.x, 0.0f);
  EXPECT_EQ(w.area.y, 0.0f);
  EXPECT_EQ(w.area.width, 1280.0f);
  EXPECT_EQ(w.area.height, 720.0f);
  EXPECT_EQ(w.flags, 0u);
  EXPECT_EQ(w.display, nullptr);
  EXPECT_EQ(w.desc, nullptr);
  EXPECT_EQ(w.native, nullptr);
  EXPECT_EQ(w.gui, nullptr);
  EXPECT_EQ(w.raw_hook, nullptr);
  EXPECT_EQ(w.on_created, nullptr);
  EXPECT_EQ(w.on_close, nullptr);
  EXPECT_EQ(w.on_input, nullptr);

  // The record takes over these four strings: Free releases them and leaves null in each field, so
  // the test does not free them itself.
  w.desc = ustr_from_strn("Main view", USTR_ZTERM);
  w.display = ustr_from_strn(":0", USTR_ZTERM);
  w.strings[0] = ustr_from_strn("a", USTR_ZTERM);
  w.strings[1] = ustr_from_strn("b", USTR_ZTERM);
  // The capture has to exist before Free runs, because Free logs the title just before it releases
  // it.
  LogCapture log;
  QVX_WINDOW_Free(&w);
  EXPECT_TRUE(log.contains(' ', "Closing display Main view")) << log.dump();
  EXPECT_EQ(w.desc, nullptr);
  EXPECT_EQ(w.display, nullptr);
  EXPECT_EQ(w.strings[0], nullptr);
  EXPECT_EQ(w.strings[1], nullptr);
}

TEST(QvxWindow, InputMessageLayout) {
  // The negative x checks the signed 16-bit packing: -5 is 0xFFFB, stored low byte first as FB FF.
  // Likewise 300 is 0x012C, stored as 2C 01, and the key-down code 0x2101 ends the message as 01
  // 21.
  const QVX_INPUT_EVENT e{0x41, 0, -5, 300, 0, QVX_INPUT_KEY_DOWN};
  QVX_MSG m = QVX_INPUT_MSG_Alloc(qvx_fourcc("MAIN"), &e);
  ASSERT_EQ(QVX_MSG_GetSize(m), 28u);
  // Bytes 0 to 7 hold the source and type, byte 8 the count, 9 to 11 the reserved bytes, and the
  // event starts at 12 with its key.
  const unsigned char expect[28] = {'M', 'A', 'I', 'N', 'H', 'M', 'I',  ' ',  1,    0,    0, 0, 0x41, 0,
                                    0,   0,   0,   0,   0,   0,   0xFB, 0xFF, 0x2C, 0x01, 0, 0, 0x01, 0x21};
  EXPECT_EQ(std::memcmp(m, expect, 28), 0);
  QVX_MSG_Free(&m);
}

// --- registry ---

uint64_t g_last_a;
uint32_t g_last_fourcc, g_last_b;
// Keeps its arguments for the test to inspect. The offsets 1000 and 2000 tell which of the two
// functions answered, and keep a real answer apart from the 0 of a failed query.
uint64_t answer_first(uint64_t a, uint32_t fourcc, uint32_t b) {
  g_last_a = a, g_last_fourcc = fourcc, g_last_b = b;
  return 1000 + a;
}
uint64_t answer_second(uint64_t a, uint32_t, uint32_t) { return 2000 + a; }

TEST(QvxRegistry, QueriesFindByNameAndRemovalsByFunction) {
  EXPECT_EQ(query_interface("abc", 1, 2), 0u);
  EXPECT_EQ(register_interface("abc", answer_first), 1);
  EXPECT_EQ(query_interface("abc", 5, 9), 1005u);
  // The callback receives the name as a fourcc, in which the three letters of "abc" are padded
  // with a blank.
  EXPECT_EQ(g_last_fourcc, qvx_fourcc("abc "));
  EXPECT_EQ(g_last_a, 5u);
  EXPECT_EQ(g_last_b, 9u);
  EXPECT_EQ(query_interface("abcd", 1, 0), 0u);  // names match whole
  EXPECT_EQ(query_interface("ab", 1, 0), 0u);

  EXPECT_EQ(register_interface("longer name", answer_second), 1);
  // Registering a null function is accepted, but a query for its name then answers 0, just as for
  // an unknown name.
  EXPECT_EQ(register_interface("null fn", nullptr), 1);
  EXPECT_EQ(query_interface("longer name", 1, 0), 2001u);
  EXPECT_EQ(query_interface("null fn", 1, 0), 0u);
  EXPECT_EQ(query_interface(nullptr, 1, 0), 0u);

  // removal goes by function; null and unknown functions change nothing
  EXPECT_EQ(unregister_interface(nullptr), 1);
  // The plus sign turns the lambda into a plain function pointer, one that was never registered.
  // The query after it shows that "abc" is still there.
  EXPECT_EQ(unregister_interface(+[](uint64_t, uint32_t, uint32_t) -> uint64_t { return 0; }), 1);
  EXPECT_EQ(query_interface("abc", 1, 0), 1001u);
  EXPECT_EQ(unregister_interface(answer_first), 1);
  EXPECT_EQ(query_interface("abc", 1, 0), 0u);
  // Removing the first function must leave the other entry reachable: 2000 + 3 gives 2003.
  EXPECT_EQ(query_interface("longer name", 3, 0), 2003u);
  EXPECT_EQ(unregister_interface(answer_second), 1);
  EXPECT_EQ(query_interface("longer name", 3, 0), 0u);
}

// --- application records ---

TEST(QvxApp, InitClearsAndFreeDropsTheArray) {
  QVX_APP app;
  std::memset(static_cast<void*>(&app), 0xAB, sizeof app);
  EXPECT_EQ(QVX_APP_Init(&app), 0);
  // The comparison covers the whole record, padding included, so Init must clear all of its bytes
  // and not just the named fields.
  const unsigned char zero[sizeof app] = {};
  EXPECT_EQ(std::memcmp(&app, zero, sizeof app), 0);
  app.vec = svec_alloc(4, 8);
  QVX_APP_Free(&app);
  EXPECT_EQ(app.vec, nullptr);
}

TEST(QvxAppDevice, BufferStartsWithTheHeader) {
  int data = 0;
  // The 32 asks for extra bytes behind the record and the 100 for buffer space. The 8-byte header
  // comes on top, so the capacity is 108, and all three positions start at 8, just past the
  // header.
  QVX_APP_DEVICE* d = QVX_APP_DEVICE_new(&data, qvx_fourcc("DEV1"), 32, 100);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->data, &data);
  EXPECT_EQ(d->id, qvx_fourcc("DEV1"));
  EXPECT_EQ(d->list, nullptr);
  EXPECT_EQ(d->word, 0u);
  EXPECT_EQ(d->buffer.header_size, 8);
  EXPECT_EQ(d->buffer.capacity, 108);
  EXPECT_EQ(d->buffer.read_pos, 8);
  EXPECT_EQ(d->buffer.write_pos, 8);
  EXPECT_EQ(d->buffer.scan_pos, 8);
  ASSERT_EQ(svec_length(d->buffer.data), 108u);
  // The header is the id followed by four blanks, which makes up its 8 bytes.
  EXPECT_EQ(std::memcmp(d->buffer.data, "DEV1    ", 8), 0);
  // the extra bytes behind the record are the caller's
  std::memset(d + 1, 0x5A, 32);
  QVX_APP_DEVICE_delete(d);
  QVX_APP_DEVICE_delete(nullptr);
}

TEST(QvxAppDevice, BufferPast16BitsIsRefused) {
  QVX_APP_DEVICE d;
  // With the 8-byte header the buffer would need 65538 bytes, more than the 65535 that 16 bits can
  // hold. The refusal leaves no data and a capacity of 0 instead of a wrapped size.
  QVX_APP_DEVICE_init(&d, nullptr, 1, 65530);
  EXPECT_EQ(d.buffer.data, nullptr);
  EXPECT_EQ(d.buffer.capacity, 0);
  QVX_APP_DEVICE_free(&d);
  // This record lives on the stack, and the test destroys its mutex itself once
  // QVX_APP_DEVICE_free is done.
  pthread_mutex_destroy(&d.mutex);
}

TEST(QvxIntf, LibraryVersion) { EXPECT_EQ(qvx_intf_version(), 0x0239012Au); }

// --- descriptors ---

var_t json(const char* text) { return var_json_(text, USTR_ZTERM, false); }

// Both libraries carry descriptors of these names; each must keep its own. The framework
// core's size descriptor reads the short keys, the interface library's only the long ones.
TEST(QvxIntfTypeinfo, EachLibraryKeepsItsOwnDescriptors) {
  var_t shortkeys = json(R"({"w": 3, "h": 4})");
  var_t longkeys = json(R"({"width": 5, "height": 6})");
  tag_size2_i16 s{};
  // The answer is the number of members filled: 2 when both keys are known to the descriptor, 0
  // when neither is.
  EXPECT_EQ(var_obj_read(&s, &shortkeys, &size2_i16_typeinfo), 2u);
  EXPECT_EQ(s.width, 3);
  EXPECT_EQ(s.height, 4);
  // Clearing the record keeps the 3 and 4 of the first read from being mistaken for results of the
  // later ones.
  s = {};
  EXPECT_EQ(var_obj_read(&s, &shortkeys, &qvx_intf::size2_i16_typeinfo), 0u);
  EXPECT_EQ(var_obj_read(&s, &longkeys, &qvx_intf::size2_i16_typeinfo), 2u);
  EXPECT_EQ(s.width, 5);
  EXPECT_EQ(s.height, 6);
  EXPECT_STREQ(qvx_intf::size2_i16_typeinfo.name, "size2_i16");
  EXPECT_EQ(qvx_intf::size2_i16_typeinfo.size, 4u);

  // the core's own nested use still reaches the core's descriptor
  var_t plane = json(R"({"size": {"w": 7, "h": 8}})");
  // The nested size uses the short keys, which only the core's descriptor reads. Getting 7 and 8
  // therefore proves that the plane's descriptor was not bound to the interface library's one of
  // the same name.
  QVX_PXL_PLANE p{};
  var_obj_read(&p, &plane, &QVX_PXL_PLANE_typeinfo);
  EXPECT_EQ(p.size.width, 7);
  EXPECT_EQ(p.size.height, 8);
  var_free(&shortkeys);
  var_free(&longkeys);
  var_free(&plane);
}

TEST(QvxIntfTypeinfo, TheOtherDescriptorsMatchTheCore) {
  const typeinfo_t* pairs[][2] = {{&qvx_intf::rect_f32_typeinfo, &rect_f32_typeinfo},
                                  {&qvx_intf::rect_i16_typeinfo, &rect_i16_typeinfo},
                                  {&qvx_intf::vec4_u8_typeinfo, &vec4_u8_typeinfo}};
  // The member counts are asserted before the names are compared, because the loop indexes both
  // member tables with the first one's count.
  for (auto& p : pairs) {
    EXPECT_STREQ(p[0]->name, p[1]->name);
    EXPECT_EQ(p[0]->size, p[1]->size);
    ASSERT_EQ(p[0]->member_count, p[1]->member_count);
    for (uint32_t i = 0; i < p[0]->member_count; ++i)
      EXPECT_STREQ(p[0]->members[i].name, p[1]->members[i].name);
  }
  // An array fills the members by position, so 1.5 lands in left and the fourth number, 40, in
  // bottom.
  var_t r = json("[1.5, 2, 30, 40]");
  tag_rect_f32 rect{};
  EXPECT_EQ(var_obj_read(&rect, &r, &qvx_intf::rect_f32_typeinfo), 4u);
  EXPECT_EQ(rect.left, 1.5f);
  EXPECT_EQ(rect.bottom, 40.0f);
  var_free(&r);
}

// --- clipboard without a desktop ---

TEST(QvxClipboard, NoTextOrNoDisplayAnswersMinusOne) {
  EXPECT_EQ(copy_text_to_clipboard(nullptr), -1);
  // a fresh process without a display name has no desktop to connect to
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in a child process, so neither the unset variable nor the exit touches the
  // other tests. The child turns the expected -1 into exit code 0.
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        std::exit(copy_text_to_clipboard("text") == -1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
