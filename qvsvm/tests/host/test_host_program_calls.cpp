// The test host calling the core's calibration exports by name on a copy of the sample: a
// master calibration saved to the USB folder and loaded back, the parameters read, a manual
// calibration answered by its reply, a null text's code; and call options it refuses before it
// loads the core.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core_test_support.h"
#include "sample_test_support.h"

using qvsvm_test::Count;
using qvsvm_test::ReadFile;
using qvsvm_test::Shell;
using qvsvm_test::WriteFile;

namespace {

struct HostProgramCalls : ::testing::Test {
  void SetUp() override {
    dir = qvsvm_test::FreshDir();
    ASSERT_EQ(Shell("cp -r '" + qvsvm_test::SharedSample() + "/.' '" + dir + "/'"), 0);
    stick = dir + "/root/run/media/sda1/";
  }
  // Runs the host on the sample with the options; out receives what it printed.
  int Host(const std::string& options) {
    const std::string cmd = "cd '" + dir + "' && env -u DISPLAY " + qvsvm_test::kHostSanitizerEnv +
                            " QVSVM_DEVICE_ROOT='" + dir + "/root' QVSVM_APPDATA='" + dir +
                            "/app' " QVSVM_HOST_HANG_GUARD QVSVM_HOST_PATH " --core " QVSVM_CORE_PATH " " +
                            options + " -- svm.cfg < /dev/null > out.txt 2> err.txt";
    const int rc = Shell(cmd);
    out = ReadFile(dir + "/out.txt");
    err = ReadFile(dir + "/err.txt");
    return rc;
  }
  // The text after "call <name>: " on its line; "(none)" when the call was not printed.
  std::string Answer(const std::string& name) const {
    const std::string head = "call " + name + ": ";
    const size_t at = out.find(head);
    if (at == std::string::npos) return "(none)";
    const size_t end = out.find('\n', at);
    return out.substr(at + head.size(), end - at - head.size());
  }
  std::string dir, stick, out, err;
};

// The steps of the README on the sample: save the running calibration as the master calibration
// of "M", load it (replies 1 and 6), read the parameters, score the front camera on its points.
TEST_F(HostProgramCalls, TheReadmeStepsOnTheSample) {
  WriteFile(stick + ".quelvo.mcs", "{ model: 'M' }");
  WriteFile(stick + "tools-v5.mcs", "{\"support_view_tune_file_version\": 5}");
  ASSERT_EQ(Host("--call qvsSaveMasterFile --arg /run/media/sda1"
                 " --call qvsLoadMasterFile --arg /run/media/sda1 --arg /run/media/sda1/tools-v5.mcs --wait "
                 "1 --wait 6"
                 " --call qvsGetCalibrationParams --arg 700 --arg 700"
                 " --call qvsManualCalibration --arg 0 --arg '{\"marker_dist_front\": 700}' --wait 2"
                 " --call qvsSetTopViewParams --null"
                 " --call qvsGetBlendAreaParams"),
            0)
      << err;
  EXPECT_EQ(Answer("qvsSaveMasterFile"), "0") << out;
  EXPECT_FALSE(ReadFile(stick + "M.mastercal").empty());
  EXPECT_EQ(Answer("qvsLoadMasterFile"), "0") << out;
  EXPECT_NE(out.find("\"model\":\"M\",\"supportedViewTuneFileVersion\":6}\n"), std::string::npos) << out;
  EXPECT_NE(out.find("reply 1 length "), std::string::npos) << out;
  EXPECT_NE(out.find("reply 6 length "), std::string::npos) << out;
  const std::string params = Answer("qvsGetCalibrationParams");
  ASSERT_EQ(params.rfind("text ", 0), 0u) << out;
  const nlohmann::json json = nlohmann::json::parse(params.substr(5), nullptr, false);
  ASSERT_TRUE(json.is_object()) << params;
  EXPECT_EQ(json["camera"].size(), 4u);
  EXPECT_EQ(json["front_marker_dist"], 700);
  EXPECT_EQ(Answer("qvsManualCalibration"), "0") << out;
  EXPECT_EQ(Count(out, "reply 2 length "), 1u) << out;
  EXPECT_EQ(Answer("qvsSetTopViewParams"), "3") << out;
  EXPECT_EQ(Answer("qvsGetBlendAreaParams").rfind("text ", 0), 0u) << out;
  EXPECT_EQ(out.find("none came"), std::string::npos) << out;
  EXPECT_NE(out.find("calls done: exit 0"), std::string::npos) << out;
  EXPECT_NE(out.find("qvsMainProcessLoop returned 0"), std::string::npos) << out;
}

// The view-tuning exports by name: a frame rendered, a custom top-view image stored and
// switched on, the image paths the host frees, the consumer and the reorder table.
TEST_F(HostProgramCalls, ViewTuningExportsByName) {
  WriteFile(dir + "/top.png", "image bytes");
  ASSERT_EQ(
      Host("--call qvsGetTopViewParams --arg 0 --call qvsGetLoadMasterState"
           " --call qvsAddTuneFileToStorage --arg '" +
           dir +
           "/top.png' --arg 1"
           " --call qvsSetCustomTopviewLayer --arg 1 --call qvsGetCustomTopviewLayer"
           " --call qvsGetCustomTopviewFile --call qvsGetCustomVehicleFile --call qvsSetConsumer --arg Fleet"
           " --call qvsSetReorderMap --arg '{\"normal\": [{\"reorder_type\": 2}]}' --call qvsGetReorderMap"),
      0)
      << err;
  EXPECT_EQ(Answer("qvsGetLoadMasterState"), "1") << out;
  EXPECT_EQ(Answer("qvsAddTuneFileToStorage"), "0") << out;
  EXPECT_EQ(ReadFile(stick + "qvsvm_topview_v2d_front.png"), "image bytes");
  EXPECT_EQ(Answer("qvsSetCustomTopviewLayer"), "0") << out;
  EXPECT_EQ(Answer("qvsGetCustomTopviewLayer"), "1") << out;
  EXPECT_EQ(Answer("qvsGetCustomTopviewFile"), "text /run/media/sda1/qvsvm_topview_v2d_front.png") << out;
  EXPECT_EQ(Answer("qvsGetCustomVehicleFile"), "text /run/media/sda1//qvsvm_vehicle.png") << out;
  EXPECT_EQ(Answer("qvsSetConsumer"), "0") << out;
  EXPECT_EQ(Answer("qvsSetReorderMap"), "0") << out;
  EXPECT_EQ(Answer("qvsGetReorderMap"), R"(text {"normal":[{"reorder_type":2,"enable":true}]})") << out;
}

// Calls the host cannot make are refused with a line saying why before the core is loaded.
TEST_F(HostProgramCalls, CallsThatDoNotFitTheirExportAreRefused) {
  struct Case {
    const char* options;
    const char* message;
  } cases[] = {
      {"--call qvsNoSuchCall", "qvsNoSuchCall is no calibration export"},
      {"--call qvsSendCommand --arg exit", "qvsSendCommand is no calibration export"},
      {"--arg 5", "--arg belongs to a --call before it"},
      {"--call qvsResetCal", "qvsResetCal takes 1 arguments, 0 given"},
      {"--call qvsSaveCalibrationState --arg x", "qvsSaveCalibrationState takes 0 arguments, 1 given"},
      {"--call qvsResetCal --arg 1x", "argument 1 of qvsResetCal is no integer"},
      {"--call qvsManualCalibration --null --arg '{}'", "argument 1 of qvsManualCalibration is no integer"},
      {"--call qvsGetCalibrationParams --arg 1 --arg ''",
       "argument 2 of qvsGetCalibrationParams is no number"},
      {"--call qvsAutoTune --arg '{}' --wait -1", "--wait takes a reply code"},
      {"--call qvsAddTuneFileToStorage --arg x --arg y",
       "argument 2 of qvsAddTuneFileToStorage is no integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(Host(c.options), 2);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(out.find("reply 3"), std::string::npos) << out;
  }
}

}  // namespace
