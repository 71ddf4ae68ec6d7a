// Start-up's vehicle steps under a device root of the test's own: the description from the
// vehicle data base, the first start building the model from PLY parts and writing both
// caches, the next one reading them with the parts gone, and "-r" rebuilding.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core_test_support.h"
#include "gl_headless.h"
#include "host/qvsvm_core.h"
#include "log_capture.h"
#include "model/qvsvm_model.h"
#include "plat_svm_device.h"
#include "qvs_host.h"
#include "render/qvsvm_vehicle_renderer.h"
#include "stream.h"

using qvsvm_test::FileExists;
using qvsvm_test::ReadFile;
using qvsvm_test::Shell;
using qvsvm_test::WriteFile;

namespace {

std::string triangle_ply(float x, int red) {
  return "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
         "element face 1\nproperty list uchar int vertex_indices\nproperty uchar red\nproperty uchar green\n"
         "property uchar blue\nproperty uchar alpha\nend_header\n" +
         std::to_string(x) + " 0 0\n" + std::to_string(x) + " 1 0\n" + std::to_string(x) + " 0 1\n3 0 1 2 " +
         std::to_string(red) + " 0 0 255\n";
}

struct VehicleStartUp : ::testing::Test {
  void SetUp() override {
    gl_pin_driver();
    dir = qvsvm_test::FreshDir();
    ASSERT_EQ(Shell("mkdir -p '" + dir + "/home/root' '" + dir + "/models'"), 0);
    plat_set_appdata_dir(dir.c_str());
    plat_set_device_root(dir.c_str());
    model_cache = dir + "/home/root/qvsvm0110.qvs";
    pdc_cache = dir + "/home/root/qvsvm0120.qvs";
  }
  void TearDown() override {
    plat_set_device_root(nullptr);
    plat_set_appdata_dir(nullptr);
  }
  void WriteParts(int red) {
    WriteFile(dir + "/models/car.body.ply", triangle_ply(0.5f, red));
    WriteFile(dir + "/models/car.shell.ply", triangle_ply(0.25f, red));
    WriteFile(dir + "/models/car.tire.ply", triangle_ply(0.75f, red));
    WriteFile(dir + "/models/car.pdc.ply", triangle_ply(2, red));
  }
  // One core started from the configuration; answers what the check wants of it.
  template <class Check>
  void Start(bool rebuild, Check check) {
    TQVSVM core;
    if (rebuild) core.flags |= QVSVM_REBUILD_CACHES;
    const std::string config =
        "{ options: { ui_style: 0 }, display: { d: { size: { width: 16, height: 16 } } },"
        " vehicle: { model: 'car' }, vehicle_db: { car: { model: '" +
        dir +
        "/models/car.ply', length: 4600, width: 1800, wheelbase: 2700, rear_overhang: 900 },"
        " other: { model: 'x.ply', length: 1 } } }";
    void* bytes = nullptr;
    QVX_STREAM* s = new_memory_stream(&bytes);
    s->ops->write(s->ctx, config.data(), config.size());
    s->ops->seek(s->ctx, 0, 0);
    QVS_HOST host{nullptr, nullptr, 0, nullptr, QVS_HOST_OFFSCREEN};
    EXPECT_TRUE(core.Init(s, &host));
    delete_stream(s);
    svec_free(&bytes);
    check(core);
  }
  std::string dir, model_cache, pdc_cache;
};

float first_x(const QVX_POLY_MODEL& m) { return qv::rcm_length(m.vertices) ? m.vertices[0].vtx[0] : -1; }

}  // namespace

TEST_F(VehicleStartUp, BuildsOnceThenReadsTheCachesAndRebuildsOnRequest) {
  WriteParts(10);
  Start(false, [&](TQVSVM& core) {
    EXPECT_EQ(core.vehicle->length, 4600);
    EXPECT_EQ(core.vehicle->anchor_block[0], 1800);
    EXPECT_EQ(core.vehicle->anchor_block[1], 2740);
    EXPECT_EQ(core.vehicle->anchor_y, 880);
    EXPECT_EQ(core.vehicle->height, 1480) << "members the data base lacks keep the default";
    EXPECT_EQ(first_x(core.vehicle_model->mesh[0]), 0.5f);
    EXPECT_EQ(first_x(core.vehicle_model->mesh[10]), -0.75f);
    EXPECT_EQ(first_x(core.vehicle_model->mesh[17]), 2.0f);
    EXPECT_EQ(core.vehicle_model->description, core.vehicle);
  });
  ASSERT_TRUE(FileExists(model_cache));
  ASSERT_TRUE(FileExists(pdc_cache));
  EXPECT_EQ(ReadFile(model_cache).substr(0, 4), "ZMv0");
  const std::string cached = ReadFile(model_cache);

  ASSERT_EQ(Shell("rm -rf '" + dir + "/models'"), 0);
  Start(false, [&](TQVSVM& core) {
    EXPECT_EQ(first_x(core.vehicle_model->mesh[0]), 0.5f) << "from the cache";
    EXPECT_EQ(core.vehicle_model->mesh[0].vertices[0].col[0], 10);
    EXPECT_EQ(first_x(core.vehicle_model->mesh[11]), 0.75f);
    EXPECT_EQ(first_x(core.vehicle_model->mesh[25]), 2.0f);
    ASSERT_EQ(core.vehicle_model->description, core.vehicle_model->own_description);
    EXPECT_EQ(core.vehicle_model->description->length, 4600);
  });
  EXPECT_EQ(ReadFile(model_cache), cached) << "reading leaves the cache as it is";

  ASSERT_EQ(Shell("mkdir -p '" + dir + "/models'"), 0);
  WriteParts(99);
  Start(true, [&](TQVSVM& core) { EXPECT_EQ(core.vehicle_model->mesh[0].vertices[0].col[0], 99); });
  EXPECT_NE(ReadFile(model_cache), cached) << "-r wrote the cache anew";
  Start(false, [&](TQVSVM& core) { EXPECT_EQ(core.vehicle_model->mesh[0].vertices[0].col[0], 99); });
}

// Without part files nothing is cached, so a later start with the files builds the model.
TEST_F(VehicleStartUp, NoPartFilesWriteNoModelCache) {
  qvx_test::LogCapture log;
  Start(false, [&](TQVSVM& core) {
    EXPECT_EQ(qv::rcm_length(core.vehicle_model->mesh[0].vertices), 0);
    EXPECT_EQ(core.switches.pdc_3d, 0);
  });
  EXPECT_FALSE(FileExists(model_cache));
  EXPECT_TRUE(FileExists(pdc_cache)) << "the sensor cache keeps the layout all the same";
  WriteParts(10);
  Start(false, [&](TQVSVM& core) { EXPECT_EQ(first_x(core.vehicle_model->mesh[0]), 0.5f); });
}

// Both renderers hold the model after start-up; the shell takes palette entry 0 with the
// stored vehicle transparency as alpha (1 without a readable file), the windshields the glass
// colour.
TEST_F(VehicleStartUp, RenderersGetTheModelAndTheColours) {
  WriteParts(10);
  struct Case {
    const char* file;  // bytes of ".vehicle_transparency", null for none
    size_t size;
    float alpha;
  };
  const float quarter = 0.25f;
  const Case cases[] = {
      {reinterpret_cast<const char*>(&quarter), 4, 0.25f}, {nullptr, 0, 1.0f}, {"ab", 2, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alpha);
    const std::string path = dir + "/home/root/.vehicle_transparency";
    std::remove(path.c_str());
    if (c.file) WriteFile(path, std::string(c.file, c.size));
    Start(false, [&](TQVSVM& core) {
      EXPECT_EQ(VehicleRenderer().model, core.vehicle_model);
      EXPECT_EQ(PdcRenderer2D().model, core.vehicle_model);
      const tag_vec4_f32 shell = VehicleRenderer().shell.color;
      EXPECT_FLOAT_EQ(shell.x, 0.0902f);
      EXPECT_FLOAT_EQ(shell.y, 0.0902f);
      EXPECT_FLOAT_EQ(shell.z, 0.0980f);
      EXPECT_FLOAT_EQ(shell.w, c.alpha);
      const tag_vec4_f32 glass = VehicleRenderer().windshields.color;
      EXPECT_FLOAT_EQ(glass.x, 0.0706f);
      EXPECT_FLOAT_EQ(glass.y, 0.1373f);
      EXPECT_FLOAT_EQ(glass.z, 0.0706f);
      EXPECT_FLOAT_EQ(glass.w, 0.7f);
    });
  }
}

// A model cache that does not read (random bytes, cut anywhere, a wrong magic) is named in the
// log, the model comes from the parts and the cache is written anew, as a first start writes
// it. The same for the parking-sensor cache.
TEST_F(VehicleStartUp, ABrokenCacheIsRebuiltFromTheParts) {
  WriteParts(10);
  Start(false, [](TQVSVM&) {});
  const std::string model = ReadFile(model_cache), pdc = ReadFile(pdc_cache);
  ASSERT_GT(model.size(), 16u);
  ASSERT_GT(pdc.size(), 16u);
  std::string random(model.size(), '\0');
  uint32_t x = 7;
  for (char& c : random) c = char((x = x * 1664525u + 1013904223u) >> 24);
  const struct {
    const char* name;
    std::string model, pdc;
  } cases[] = {
      {"random", random, random.substr(0, pdc.size())},
      {"cut in half", model.substr(0, model.size() / 2), pdc.substr(0, pdc.size() / 2)},
      {"cut before its end byte", model.substr(0, model.size() - 1), pdc.substr(0, pdc.size() - 1)},
      {"empty", "", ""},
      // the header and empty meshes: it reads whole, but holds no car
      {"whole without a body", std::string("ZMv0\x0e\x03\0\0\0\0", 10), pdc.substr(0, pdc.size() / 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(model_cache, c.model);
    WriteFile(pdc_cache, c.pdc);
    qvx_test::LogCapture log;
    Start(false, [&](TQVSVM& core) {
      EXPECT_EQ(first_x(core.vehicle_model->mesh[0]), 0.5f) << "the body from its part";
      EXPECT_EQ(first_x(core.vehicle_model->mesh[17]), 2.0f) << "the zones from their part";
      EXPECT_EQ(core.vehicle_model->description, core.vehicle) << "no description of the broken cache";
      EXPECT_EQ(VehicleRenderer().model, core.vehicle_model);
    });
    EXPECT_TRUE(log.contains_text('!', "model cache " + model_cache + " does not read")) << log.dump();
    EXPECT_TRUE(log.contains_text('!', "parking-sensor cache " + pdc_cache + " does not read")) << log.dump();
    EXPECT_EQ(ReadFile(model_cache), model) << "the cache was written anew";
    EXPECT_EQ(ReadFile(pdc_cache), pdc);
  }
}

// A part file that is there but does not read leaves the model without it and no cache; once
// the part is mended the next start builds and caches the whole model.
TEST_F(VehicleStartUp, AModelWithAPartThatDidNotReadIsNotCached) {
  WriteParts(10);
  const std::string body = triangle_ply(0.5f, 10);
  WriteFile(dir + "/models/car.body.ply", body.substr(0, body.size() / 2));
  qvx_test::LogCapture log;
  Start(false, [&](TQVSVM& core) {
    EXPECT_EQ(qv::rcm_length(core.vehicle_model->mesh[0].vertices), 0) << "the cut body";
    EXPECT_EQ(first_x(core.vehicle_model->mesh[1]), 0.25f) << "the shell still drawn";
  });
  EXPECT_TRUE(log.contains_text('!', "did not read; the model is not cached")) << log.dump();
  EXPECT_FALSE(FileExists(model_cache));
  WriteParts(10);
  Start(false, [&](TQVSVM& core) { EXPECT_EQ(first_x(core.vehicle_model->mesh[0]), 0.5f); });
  ASSERT_TRUE(FileExists(model_cache));
  ASSERT_EQ(Shell("rm -rf '" + dir + "/models'"), 0);
  Start(false,
        [&](TQVSVM& core) { EXPECT_EQ(first_x(core.vehicle_model->mesh[0]), 0.5f) << "from the cache"; });
}
