/*
 * Checks how driver records are initialised and how modules are opened and closed through them,
 * using a plug-in whose entries open, refuse or fail. Opening resolves the entry function, calls
 * it and logs the outcome; the generic functions answer a var_t, while the platform driver's
 * wrappers reduce it to an int. The plug-in notes each call in the record's reserved word, which
 * lets the tests see the order of calls. Error values are unpacked and released by a helper, and
 * captured log lines confirm what was reported.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "intf/qvx_module.h"
#include "log_capture.h"
#include "varconv.h"

namespace {

using qvx_test::LogCapture;

// Reads the id's four bytes in memory order. The explicit length matters because they have no
// terminating zero.
std::string fourcc_text(uint32_t id) { return std::string(reinterpret_cast<const char*>(&id), 4); }

// A value that does not convert to a number is reported as a test failure here, and the caller
// still gets an int to compare.
int32_t int_of(var_t v) {
  int32_t i = 0;
  EXPECT_TRUE(var_to_i32p(&v, &i)) << "not a number";
  return i;
}

// The error value's code and text; the value is released.
std::pair<int32_t, std::string> error_of(var_t v) {
  if (var_tag_of(v) != VAR_TAG_ERR) {
    ADD_FAILURE() << "not an error value";
    return {0, ""};
  }
  const int32_t code = static_cast<VAR_ERR_INFO*>(var_ptr(v))->code;
  const char* text = var_get_error_message(&v);
  // The text is copied into the pair before the value is released, since the message pointer must
  // not be used after that.
  std::pair<int32_t, std::string> out{code, text ? text : ""};
  var_free(&v);
  return out;
}

// Fills a record with a pattern so that initialisers must clear every byte they own.
template <class T>
void scribble(T* record) {
  std::memset(static_cast<void*>(record), 0xAB, sizeof *record);
}

bool all_zero(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

TEST(QvxModuleInit, EveryRecordGetsItsHeadAndClearedSlots) {
  // slots counts the 8-byte fields that follow the common head, and init answers the address of
  // that head, so one loop can check records of different types.
  struct Case {
    const char* name;
    const char* id;
    uint32_t version;
    uint64_t user;
    size_t slots;
    std::function<QVX_MODULE_INTERFACE*(void* storage)> init;
  };
  // One buffer serves all the record types; the alignment suits their pointers and 64-bit fields.
  alignas(8) unsigned char storage[256];
  // The GUI driver and the GUI module share the id "UIDR" but have 7 and 3 slots, so the id alone
  // does not tell the record's size. The app driver's Init takes no user value, hence the expected
  // 0.
  const Case cases[] = {
      {"platform", "PLDR", 0x01010000, 7, 5,
       [](void* s) {
         QVX_PLATFORM_DRIVER_Init(static_cast<QVX_PLATFORM_DRIVER*>(s), 7);
         return &static_cast<QVX_PLATFORM_DRIVER*>(s)->head;
       }},
      {"gui driver", "UIDR", 0x01010000, 8, 7,
       [](void* s) {
         QVX_GUI_DRIVER_Init(static_cast<QVX_GUI_DRIVER*>(s), 8);
         return &static_cast<QVX_GUI_DRIVER*>(s)->head;
       }},
      {"gui module", "UIDR", 0x01010000, 9, 3,
       [](void* s) {
         QVX_GUI_MODULE_Init(static_cast<QVX_GUI_MODULE*>(s), 9);
         return &static_cast<QVX_GUI_MODULE*>(s)->head;
       }},
      {"avio", "AVIO", 0x01010000, 10, 7,
       [](void* s) {
         QVX_AVIO_DRIVER_Init(static_cast<QVX_AVIO_DRIVER*>(s), 10);
         return &static_cast<QVX_AVIO_DRIVER*>(s)->head;
       }},
      {"app", "APDR", 0x01000000, 0, 13,
       [](void* s) {
         QVX_APP_DRIVER_Init(static_cast<QVX_APP_DRIVER*>(s));
         return &static_cast<QVX_APP_DRIVER*>(s)->head;
       }},
  };
  for (const Case& c : cases) {
    // Refilled for each case, so zeros left by the previous record cannot hide a slot that was not
    // cleared.
    std::memset(storage, 0xAB, sizeof storage);
    QVX_MODULE_INTERFACE* head = c.init(storage);
    EXPECT_EQ(fourcc_text(head->id), c.id) << c.name;
    EXPECT_EQ(head->version, c.version) << c.name;
    EXPECT_EQ(head->user, c.user) << c.name;
    EXPECT_EQ(head->entry, nullptr) << c.name;
    EXPECT_EQ(head->handle, nullptr) << c.name;
    EXPECT_EQ(head->name, nullptr) << c.name;
    EXPECT_EQ(head->description, nullptr) << c.name;
    EXPECT_EQ(head->module_version, 0u) << c.name;
    EXPECT_EQ(head->reserved, 0u) << c.name;
    EXPECT_TRUE(all_zero(storage + sizeof(QVX_MODULE_INTERFACE), c.slots * 8)) << c.name;
    // The first byte past the record must keep its pattern. With 5 slots, 40 bytes after the head
    // are zero and the byte at offset 40 is still 0xAB.
    EXPECT_EQ(storage[sizeof(QVX_MODULE_INTERFACE) + c.slots * 8], 0xAB)
        << c.name << ": wrote past its slots";
  }
}

// The test framework builds a new fixture for each test, so each one starts with a freshly
// initialised record and its own log capture.
class ModuleOpen : public ::testing::Test {
 protected:
  void SetUp() override { QVX_PLATFORM_DRIVER_Init(&drv, 0); }
  QVX_PLATFORM_DRIVER drv;
  LogCapture log;
  const std::string path = QVX_TEST_ENTRIES_PLUGIN;
};

TEST_F(ModuleOpen, AnEntryThatOpensIsReportedWithItsVersion) {
  var_t v = QVX_MODULE_INTERFACE_Open(&drv.head, path.c_str(), "entry_opens", 0);
  EXPECT_EQ(int_of(v), 0);
  EXPECT_NE(drv.head.entry, nullptr);
  EXPECT_NE(drv.head.handle, nullptr);
  EXPECT_EQ(drv.head.reserved, 1u);  // called once, with op 0
  EXPECT_TRUE(log.contains(' ', "Opening the driver " + path + ", entry_opens")) << log.dump();
  // The entry sets 0x011D0009: the top four bits give 0, the next four 1, the byte 0x1D gives 29
  // and the low half 9.
  EXPECT_TRUE(log.contains(' ', "Test Module (" + path + ") version 0.1.29 build 9 was successfully opened."))
      << log.dump();

  // closing calls the entry with op 1 and the argument
  EXPECT_EQ(int_of(QVX_MODULE_INTERFACE_Close(&drv.head, 42)), 42);
  // Each call shifts the word left by 8 bits and adds op + 1. The open left 1, so the close with
  // op 1 makes it 0x0102.
  EXPECT_EQ(drv.head.reserved, 0x0102u);
  // A second close of the same record still gets its argument back, here through the wrapper that
  // answers a plain int.
  EXPECT_EQ(QVX_PLATFORM_DRIVER_Close(&drv, 5), 5);
}

TEST_F(ModuleOpen, ARefusalReachesTheCallerAsItsNumber) {
  // The entry answers a plain negative number, not an error value, so the wrapper passes -305 on
  // unchanged.
  EXPECT_EQ(QVX_PLATFORM_DRIVER_Open(&drv, path.c_str(), "entry_refuses", 0), -305);
  EXPECT_FALSE(log.contains_text(' ', "successfully opened")) << log.dump();
  EXPECT_TRUE(log.contains_text('X', "refused to open (-305)")) << log.dump();
  // the int result of the generic open is the same number
  QVX_PLATFORM_DRIVER other;
  QVX_PLATFORM_DRIVER_Init(&other, 0);
  EXPECT_EQ(int_of(QVX_MODULE_INTERFACE_Open(&other.head, path.c_str(), "entry_refuses", 0)), -305);
}

TEST_F(ModuleOpen, AnErrorValueIsHandedBackAndCollapsedByTheIntWrapper) {
  auto [code, text] = error_of(QVX_MODULE_INTERFACE_Open(&drv.head, path.c_str(), "entry_fails", 0));
  EXPECT_EQ(code, -304);
  EXPECT_EQ(text, "Test module cannot open");
  EXPECT_TRUE(log.contains('X', "Test module cannot open")) << log.dump();
  EXPECT_FALSE(log.contains_text(' ', "successfully opened"));

  // Cleared so that the count below covers only the wrapper's call and not the generic open above.
  log.clear();
  QVX_PLATFORM_DRIVER other;
  QVX_PLATFORM_DRIVER_Init(&other, 0);
  // The wrapper answers -1 for any error value it gets here, so the entry's own code -304 is lost
  // and only the log carries the text.
  EXPECT_EQ(QVX_PLATFORM_DRIVER_Open(&other, path.c_str(), "entry_fails", 0), -1);
  // logged by the open and again by the conversion to int
  size_t lines = 0;
  for (const auto& r : log.records()) lines += r.level == 'X' && r.message == "Test module cannot open";
  EXPECT_EQ(lines, 2u) << log.dump();
}

TEST_F(ModuleOpen, UnresolvableModulesAndSymbols) {
  struct Case {
    const char* module;
    const char* symbol;
  };
  const std::string missing = path + ".missing";
  // The cases are a file that does not exist, a file without the symbol, and a null module name;
  // the caller sees the same code and text for all three.
  const Case cases[] = {
      {missing.c_str(), "entry_opens"}, {path.c_str(), "no_such_entry"}, {nullptr, "entry_opens"}};
  for (const Case& c : cases) {
    log.clear();
    auto [code, text] = error_of(QVX_MODULE_INTERFACE_Open(&drv.head, c.module, c.symbol, 0));
    EXPECT_EQ(code, -303);
    EXPECT_EQ(text, "Cannot find entry function");
    EXPECT_TRUE(log.contains('X', std::string("Cannot get entry function ") + c.symbol)) << log.dump();
    // A failed lookup must leave the entry null, which also lets the next case reuse the same
    // record.
    EXPECT_EQ(drv.head.entry, nullptr);
    EXPECT_EQ(QVX_PLATFORM_DRIVER_Open(&drv, c.module, c.symbol, 0), -1);
  }
}

TEST_F(ModuleOpen, NullRecordsAndRecordsNeverOpened) {
  // Open and close answer the same code for a null record, so only the text tells them apart.
  auto [open_code, open_text] = error_of(QVX_MODULE_INTERFACE_Open(nullptr, path.c_str(), "entry_opens", 0));
  EXPECT_EQ(open_code, -303);
  EXPECT_EQ(open_text, "Module interface cannot be NULL");
  auto [close_code, close_text] = error_of(QVX_MODULE_INTERFACE_Close(nullptr, 0));
  EXPECT_EQ(close_code, -303);
  EXPECT_EQ(close_text, "Invalid module interface address");
  EXPECT_EQ(QVX_PLATFORM_DRIVER_Open(nullptr, path.c_str(), "entry_opens", 0), -1);
  EXPECT_EQ(QVX_PLATFORM_DRIVER_Close(nullptr, 0), -1);
  EXPECT_TRUE(log.contains('X', "Invalid module interface address")) << log.dump();

  // Closing a record that was initialised but never opened is no error: there is no entry to call
  // and the answer is 0.
  EXPECT_EQ(int_of(QVX_MODULE_INTERFACE_Close(&drv.head, 0)), 0);
  EXPECT_EQ(QVX_PLATFORM_DRIVER_Close(&drv, 0), 0);
}

TEST(QvxModuleVersion, FieldsOfAVersionWord) {
  EXPECT_EQ(qvx_version_major(0x011D0009), 0u);
  EXPECT_EQ(qvx_version_minor(0x011D0009), 1u);
  EXPECT_EQ(qvx_version_patch(0x011D0009), 29u);
  EXPECT_EQ(qvx_version_build(0x011D0009), 9u);
  EXPECT_EQ(qvx_version_major(0x0239012A), 0u);
  EXPECT_EQ(qvx_version_minor(0x0239012A), 2u);
  // The major number fills the top four bits, and reading it as unsigned gives 15 here, not a
  // negative number.
  EXPECT_EQ(qvx_version_major(0xF0000000), 15u);
}

}  // namespace
