// The PLY reader on files written apart from it (a python3 script using struct), in the three
// storage formats, and on damaged and hostile files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "ply_reader.h"
#include "test_dir.h"

namespace {

// One delivered value. Two NaNs count as equal here, otherwise a NaN in the files would make
// identical event lists differ.
struct Event {
  std::string element, property;
  long instance, value_index;
  double value;
  bool operator==(const Event& o) const {
    return element == o.element && property == o.property && instance == o.instance &&
           value_index == o.value_index && (value == o.value || (std::isnan(value) && std::isnan(o.value)));
  }
};

// Collects what the callbacks receive. The default stop_after of -1 never matches an event count,
// so nothing stops the read.
struct Recorder {
  std::vector<Event> events;
  std::vector<std::string> errors;
  long stop_after = -1;  // answer 0 at this event
};

// Finds its Recorder through the property's user data and copies the names into the event, as the
// argument is reused for the next value.
int record(p_ply_argument a) {
  void* pdata = nullptr;
  long idata = 0;
  ply_get_argument_user_data(a, &pdata, &idata);
  auto* r = static_cast<Recorder*>(pdata);
  p_ply_element e = nullptr;
  p_ply_property p = nullptr;
  long instance = 0, length = 0, index = 0;
  ply_get_argument_element(a, &e, &instance);
  ply_get_argument_property(a, &p, &length, &index);
  const char *en = nullptr, *pn = nullptr;
  ply_get_element_info(e, &en, nullptr);
  ply_get_property_info(p, &pn, nullptr, nullptr, nullptr);
  r->events.push_back({en, pn, instance, index, ply_get_argument_value(a)});
  // With stop_after 3 the third event is still stored and then answered with 0.
  return (long)r->events.size() == r->stop_after ? 0 : 1;
}

// When opening fails there is no reader to ask for user data, so that message is not recorded.
void on_error(p_ply ply, const char* message) {
  void* pdata = nullptr;
  if (ply) ply_get_ply_user_data(ply, &pdata, nullptr);
  if (pdata) static_cast<Recorder*>(pdata)->errors.push_back(message);
}

// Reads the file with a callback on every property of every element; false when any step fails.
bool read_all(const std::string& path, Recorder* r) {
  // The Recorder is passed twice: here as the file's user data for on_error, and below with each
  // property for record.
  p_ply ply = ply_open(path.c_str(), on_error, 0, r);
  if (!ply) return false;
  bool ok = ply_read_header(ply) != 0;
  for (p_ply_element e = ok ? ply_get_next_element(ply, nullptr) : nullptr; e;
       e = ply_get_next_element(ply, e)) {
    const char* en = nullptr;
    ply_get_element_info(e, &en, nullptr);
    for (p_ply_property p = ply_get_next_property(e, nullptr); p; p = ply_get_next_property(e, p)) {
      const char* pn = nullptr;
      ply_get_property_info(p, &pn, nullptr, nullptr, nullptr);
      ply_set_read_cb(ply, en, pn, record, r, 0);
    }
  }
  ok = ok && ply_read(ply) != 0;
  // Runs after a failed header or body too, so the stream is closed on every path past the open.
  ply_close(ply);
  return ok;
}

// The model files are written once for the whole suite, and the tests share the directory. It is
// removed after the last test.
class PlyFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = qvx_test::test_path("ply");
    const std::string cmd = std::string("python3 ") + QVX_PLY_WRITER + " " + dir_;
    // A script that fails or a missing python3 stops the suite here, instead of letting each test
    // fail on absent files.
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  }
  static void TearDownTestSuite() { system(("rm -rf " + dir_).c_str()); }
  static std::string path(const char* name) { return dir_ + "/" + name; }
  // A file that cannot be opened gives an empty string.
  static std::string bytes_of(const std::string& p) {
    FILE* f = fopen(p.c_str(), "rb");
    std::string s;
    char buf[4096];
    size_t n;
    while (f && (n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    if (f) fclose(f);
    return s;
  }
  // Binary mode keeps the bytes exactly as given, which the binary bodies need.
  static std::string write(const char* name, const std::string& bytes) {
    const std::string p = path(name);
    FILE* f = fopen(p.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return p;
  }
  static inline std::string dir_;
};

}  // namespace

TEST_F(PlyFiles, TheThreeStorageFormatsGiveTheSameValuesInFileOrder) {
  Recorder ascii, le, be;
  ASSERT_TRUE(read_all(path("model.ascii.ply"), &ascii)) << (ascii.errors.empty() ? "" : ascii.errors[0]);
  ASSERT_TRUE(read_all(path("model.le.ply"), &le));
  ASSERT_TRUE(read_all(path("model.be.ply"), &be));
  EXPECT_EQ(ascii.events, le.events);
  EXPECT_EQ(le.events, be.events);
  // 4 vertices x 13 scalars, 2 faces x (length + 3 indices + 4 colours), 2 extra values
  ASSERT_EQ(le.events.size(), 4u * 13 + 2 * 8 + 2);
  // Picked near the edges of their types: -128 is the lowest int8, 4294967295 the highest uint32,
  // and 1e300 does not fit a float.
  const Event expected[] = {
      {"vertex", "x", 1, 0, 1.5},
      {"vertex", "c8", 0, 0, -128},
      {"vertex", "u32", 0, 0, 4294967295.0},
      {"vertex", "d64", 2, 0, 1e300},
  };
  for (const Event& x : expected)
    EXPECT_NE(std::find(le.events.begin(), le.events.end(), x), le.events.end())
        << x.element << "." << x.property;
  // the face list: its length first (index -1), then its values
  const Event face_start = {"face", "vertex_indices", 1, -1, 3};
  // Looks for the second face, instance 1. The length event is followed by the indices 0, 2 and 3
  // and then by the next property, which proves file order.
  auto it = std::find(le.events.begin(), le.events.end(), face_start);
  ASSERT_NE(it, le.events.end());
  EXPECT_EQ((it + 1)->value, 0);
  EXPECT_EQ((it + 2)->value, 2);
  EXPECT_EQ((it + 3)->value, 3);
  EXPECT_EQ((it + 4)->property, "red");
  EXPECT_EQ(le.events.back().element, "extra");
}

TEST_F(PlyFiles, OnlyRegisteredPropertiesAreDeliveredAndTheCountIsAnswered) {
  Recorder r;
  p_ply ply = ply_open(path("model.be.ply").c_str(), on_error, 0, &r);
  ASSERT_NE(ply, nullptr);
  ASSERT_TRUE(ply_read_header(ply));
  EXPECT_EQ(ply_get_storage_mode(ply), PLY_BIG_ENDIAN);
  // The answers are the instance counts, 4 vertices and 2 faces; an unknown property or element
  // gives 0.
  EXPECT_EQ(ply_set_read_cb(ply, "vertex", "y", record, &r, 1), 4);
  EXPECT_EQ(ply_set_read_cb(ply, "face", "alpha", record, &r, 4), 2);
  EXPECT_EQ(ply_set_read_cb(ply, "face", "nothing", record, &r, 0), 0);
  EXPECT_EQ(ply_set_read_cb(ply, "edge", "x", record, &r, 0), 0);
  ASSERT_TRUE(ply_read(ply));
  ply_close(ply);
  // Four y values and two alpha values; the other properties are read but deliver nothing. Event 2
  // is the third vertex's y, event 5 the second face's alpha.
  ASSERT_EQ(r.events.size(), 6u);
  EXPECT_EQ(r.events[2].value, 2.25);
  EXPECT_EQ(r.events[5].value, 128);
}

TEST_F(PlyFiles, DamagedAndHostileFilesFailWithAMessage) {
  const std::string good = bytes_of(path("model.le.ply"));
  // The 11 is the length of "end_header" with its newline, so body is the offset of the first data
  // byte.
  const size_t body = good.find("end_header\n") + 11;
  // header_ok tells where the failure must come. Cutting 3 bytes off the end passes the header,
  // because list items are not part of the size check, and fails in the body. Keeping 30 body
  // bytes fails at once: 4 vertices with 13 scalars need at least 52.
  struct Case {
    const char* what;
    std::string bytes;
    bool header_ok;
  } cases[] = {
      {"not a PLY file", "plx\nformat ascii 1.0\nend_header\n", false},
      {"unknown format", "ply\nformat binary_middle_endian 1.0\nend_header\n", false},
      {"unknown type", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float128 x\nend_header\n1\n",
       false},
      {"float list count", "ply\nformat ascii 1.0\nelement f 1\nproperty list float int i\nend_header\n1 1\n",
       false},
      {"property before element", "ply\nformat ascii 1.0\nproperty float x\nend_header\n", false},
      {"header without end", "ply\nformat ascii 1.0\nelement vertex 1\n", false},
      {"count beyond the file",
       "ply\nformat binary_little_endian 1.0\nelement vertex 2000000000\nproperty float x\n"
       "end_header\n\1\2\3\4",
       false},
      {"negative count", "ply\nformat ascii 1.0\nelement vertex -1\nproperty float x\nend_header\n", false},
      {"body cut", good.substr(0, good.size() - 3), true},
      {"body cut below the counts", good.substr(0, body + 30), false},
      {"ascii word where a number is",
       "ply\nformat ascii 1.0\nelement v 1\nproperty float x\nend_header\nabc\n", true},
      {"fraction in an integer", "ply\nformat ascii 1.0\nelement v 1\nproperty int x\nend_header\n1.5\n",
       true},
      {"negative list length",
       "ply\nformat ascii 1.0\nelement f 1\nproperty list int int i\nend_header\n-3 1 2 3\n", true},
  };
  for (const Case& c : cases) {
    Recorder r;
    // Each case overwrites the same file, so the reader is closed at the end of every round.
    const std::string p = write("bad.ply", c.bytes);
    p_ply ply = ply_open(p.c_str(), on_error, 0, &r);
    ASSERT_NE(ply, nullptr);
    const bool header = ply_read_header(ply) != 0;
    EXPECT_EQ(header, c.header_ok) << c.what;
    if (header) {
      // Tries all the names used by the cases that get past the header. Pairs a file does not have
      // answer 0 and change nothing.
      for (const char* prop : {"x", "i", "vertex_indices"}) {
        ply_set_read_cb(ply, "v", prop, record, &r, 0);
        ply_set_read_cb(ply, "f", prop, record, &r, 0);
        ply_set_read_cb(ply, "face", prop, record, &r, 0);
      }
      EXPECT_FALSE(ply_read(ply)) << c.what;
    }
    // Failing is not enough: each case must also leave at least one message, whether from the
    // header or from the body.
    EXPECT_FALSE(r.errors.empty()) << c.what;
    ply_close(ply);
  }
  // a callback answering 0 stops the read
  Recorder r;
  // The third event is recorded before its callback answers 0, hence exactly 3 events and a failed
  // read.
  r.stop_after = 3;
  EXPECT_FALSE(read_all(path("model.ascii.ply"), &r));
  EXPECT_EQ(r.events.size(), 3u);
  // a missing file
  Recorder missing;
  EXPECT_EQ(ply_open(path("none.ply").c_str(), on_error, 0, &missing), nullptr);
}

TEST_F(PlyFiles, AnElementWithoutPropertiesCostsNothingWhateverItsCount) {
  // two billion instances of nothing, then the vertex the file really holds
  const std::string p = write("empty-element.ply",
                              "ply\nformat binary_little_endian 1.0\nelement nothing 2000000000\n"
                              "element v 1\nproperty uchar x\nend_header\n\x07");
  // The size check has to let this through: 2000000000 instances of 0 bytes plus one uchar need 1
  // byte, and the body holds 1. The read must then skip the empty element without looping over its
  // count.
  Recorder r;
  ASSERT_TRUE(read_all(p, &r)) << (r.errors.empty() ? "" : r.errors[0]);
  ASSERT_EQ(r.events.size(), 1u);
  // The byte right after the header is the vertex's value, so the empty element consumed nothing.
  EXPECT_EQ(r.events[0].value, 7);
}
