// The master-calibration store over file trees under a device root of the test's own (a made-up
// USB stick, "/opt/data/Master_Files", "/home/root"): master files read as data, the source
// lists, the choice of the model's files, simple mode, saving with dumps, the host's save and
// export, failed writes that keep every old file, and a round trip on the sample.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "calib/qvsvm_master_camera.h"
#include "calib/qvsvm_mastercal.h"
#include "core_test_support.h"
#include "gl_headless.h"
#include "host/qvsvm_api.h"
#include "host/qvsvm_core.h"
#include "log_capture.h"
#include "model/qvsvm_model.h"
#include "plat_svm_device.h"
#include "render/qvsvm_frame_render.h"
#include "qvs_host.h"
#include "qvsvm_view_mode_state.h"
#include "sample.h"
#include "sample_test_support.h"
#include "scene_test_support.h"
#include "startup/qvsvm_startup.h"

using qvsvm_test::FileExists;
using qvsvm_test::ReadFile;
using qvsvm_test::Shell;
using qvsvm_test::WriteFile;

namespace {

// The position is the camera index. AddCameras reads this list without a check, so its count must
// not exceed four.
const char* const kNames[] = {"front", "rear", "left", "right"};

MasterCalStore& Store() { return *GetMasterCalStore(); }

// A child process with file writes capped at the given bytes runs the step; answers its exit
// code (the limit binds root too).
template <class Step>
int run_with_file_limit(rlim_t bytes, Step step) {
  // The limit is set in a child because a lowered hard limit cannot in general be raised again,
  // and the test process has to go on writing files.
  const pid_t pid = fork();
  if (pid == 0) {
    // By default a write over the limit ends the process with SIGXFSZ. Ignored, the signal lets
    // the write fail with an error, and that failure is what the step is to handle.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    // Leaves without running the exit handlers or flushing the buffers inherited from the test
    // process. What the step changed in memory ends here too, so it has to check its own results
    // and report them by the exit code.
    _exit(step());
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  // A child ended by a signal gives -1, which no exit code can be, so a crash is not taken for an
  // answer.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A bare core (no display) with posed cameras, a fresh store and a device root of its own.
struct MasterStore : ::testing::Test {
  void SetUp() override {
    dir = qvsvm_test::FreshDir();
    root = dir + "/root";
    stick = root + "/run/media/sda1/";
    base = dir + "/base/";
    ASSERT_EQ(
        Shell("mkdir -p '" + stick + "' '" + root + "/home/root' '" + root + "/opt/data' '" + base + "'"), 0);
    // From here on a device path such as "/run/media/sda1/" leads below root, so the folder named
    // by stick is the USB stick the code finds.
    plat_set_device_root(root.c_str());
    Store().ResetAll();
    // The core is made but not initialized. The store's functions are not handed a core, yet they
    // fill this one's source lists.
    core = new TQVSVM;
    qv::rcm_strdup(&core->base_dir, base.c_str());
    // The name that entry 0 of the source lists is expected to carry as its model.
    qv::rcm_strdup(&core->vehicle_model_name, "configured");
  }
  // The core goes first, while its device root still stands; then the store's choices and master
  // location are reset, and the device root is given back last.
  void TearDown() override {
    delete core;
    Store().ResetAll();
    plat_set_device_root(nullptr);
  }
  void AddCameras(int count) {
    for (int i = 0; i < count; ++i) {
      auto* camera = new TQVCamera;
      qvsvm_sample::PoseCamera(camera, i, &dev.device);
      qv::rcm_named_add(&core->cameras, kNames[i], camera);
    }
  }
  TQVCamera* camera(int i) const { return static_cast<TQVCamera*>(core->cameras[i].data); }
  // The source lists as "label|directory" rows, entry 0 first and the others sorted (the
  // system's listing order is not fixed).
  std::vector<std::string> Sources() const {
    std::vector<std::string> rows;
    // The three lists run in parallel: one index gives the model, the label and the directory of
    // the same source.
    EXPECT_EQ(core->source_models.size(), core->source_labels.size());
    EXPECT_EQ(core->source_models.size(), core->source_dirs.size());
    for (size_t i = 0; i < core->source_labels.size(); ++i)
      rows.push_back(core->source_labels[i] + "|" + core->source_dirs[i]);
    if (rows.size() > 1) std::sort(rows.begin() + 1, rows.end());
    return rows;
  }
  // The listing is written outside the folder it lists, so it does not show up in it. With -A the
  // names that start with a dot are listed too, and the master files are such names.
  std::string Listing(const std::string& folder) const {
    const std::string out = dir + "/listing.txt";
    Shell("ls -A '" + folder + "' > '" + out + "'");
    return ReadFile(out);
  }

  qvsvm_test::SizedDevice dev{1280, 800};
  // A bare pointer, because TearDown has to end the core at a set point, before the store and the
  // device root are reset.
  TQVSVM* core = nullptr;
  std::string dir, root, stick, base;
};

// --- master files ---

TEST_F(MasterStore, MasterFileTextsGiveTheirModelNameOrNone) {
  struct Case {
    const char* text;
    // Whether the text was read is a matter of its parsing to an object. The name is judged
    // separately: a number, an empty text, a slash, a backslash or a control character leaves the
    // object read but without a model.
    bool read;
    const char* model;  // null: none
  } cases[] = {
      {"{ model: 'M' }", true, "M"},
      {"{\"model\": \"Car 2\"}\n", true, "Car 2"},
      {"{ model: 5 }", true, nullptr},
      {"{ other: 'M' }", true, nullptr},
      {"{ model: '../M' }", true, nullptr},
      {"{ model: 'a/b' }", true, nullptr},
      {"{ model: 'a\\\\b' }", true, nullptr},
      {"{ model: 'a\\u0001b' }", true, nullptr},
      {"{ model: '' }", true, nullptr},
      {"model = 'M'; while (true) {}", false, nullptr},  // script is data here: it does not parse
      {"[1, 2]", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A name from an earlier file. It must be gone after each text that gives no name of its own,
    // read or not.
    Store().model_name = "old";
    qvx_test::LogCapture log;
    EXPECT_EQ(ReadMasterFileText(Store(), c.text), c.read);
    EXPECT_EQ(Store().model_name.has_value(), c.model != nullptr);
    EXPECT_EQ(Store().model_name.value_or("(none)"), c.model ? c.model : "(none)");
    // A text that is not read leaves no value behind, so an undefined master_value means that
    // there is no master file to work with.
    EXPECT_EQ(Store().master_value == qv::QV_UNDEFINED, !c.read);
    EXPECT_EQ(log.contains_text('!', "no object text"), !c.read) << log.dump();
  }
}

// --- sources ---

// The stick's root, two model folders and a plain file in its "Master_Files", one model folder
// on the device: every entry carries the master file's model name, no "." or ".." or file.
TEST_F(MasterStore, TheScanListsTheStickRootAndEveryModelFolder) {
  WriteFile(stick + ".quelvo.mcs", "{ model: 'M' }");
  // None of these folders has a master file of its own. They are listed because they are folders,
  // and their labels take the model from the master file on the stick.
  ASSERT_EQ(Shell("mkdir -p '" + stick + "Master_Files/A' '" + stick + "Master_Files/B' '" + root +
                  "/opt/data/Master_Files/C'"),
            0);
  WriteFile(stick + "Master_Files/notes.txt", "not a model");
  // Entry 0 is no folder: its directory field carries this text, while its model is the configured
  // name.
  qv::rcm_strdup(&core->db_model_text, "db-model");
  EXPECT_TRUE(ScanCalibrationSources(Store()));
  EXPECT_EQ(Store().simple_mode, 0);
  const std::vector<std::string> want = {
      "Current Model|db-model",
      "Mem.M|/opt/data/Master_Files/C/",
      "USB.M|/run/media/sda1/",
      "USB.M|/run/media/sda1/Master_Files/A/",
      "USB.M|/run/media/sda1/Master_Files/B/",
  };
  EXPECT_EQ(Sources(), want);
  EXPECT_EQ(core->source_models[0], "configured");
  for (size_t i = 1; i < core->source_models.size(); ++i) EXPECT_EQ(core->source_models[i], "M");
}

TEST_F(MasterStore, AMasterFileWithoutModelGivesTheLabelAlone) {
  // This second file name is accepted as a master file as well. It parses but names no model, so
  // the label ends after the dot.
  WriteFile(stick + ".calibrationtool.mcs", "{\"display\": \"f0\"}");
  EXPECT_TRUE(ScanCalibrationSources(Store()));
  EXPECT_EQ(Sources(), (std::vector<std::string>{"Current Model|", "USB.|/run/media/sda1/"}));
}

TEST_F(MasterStore, AnUnparsableMasterFileAddsNoSourceAndIsLogged) {
  WriteFile(stick + ".quelvo.mcs", "model = 'M';");
  qvx_test::LogCapture log;
  // The answer is false, yet the lists are rebuilt: entry 0 is there whatever the scan finds.
  EXPECT_FALSE(ScanCalibrationSources(Store()));
  EXPECT_EQ(Sources(), std::vector<std::string>{"Current Model|"});
  EXPECT_FALSE(OpenMastercalControlSettings(Store()));
  EXPECT_FALSE(Store().model_name.has_value());
  EXPECT_TRUE(log.contains_text('!', "no object text"));
}

TEST_F(MasterStore, TheRescanRebuildsOnlyWhenTheMasterFileCameOrWent) {
  WriteFile(stick + ".quelvo.mcs", "{ model: 'M' }");
  // On a fresh store the master file counts as having come, so the first call scans: entry 0 and
  // the stick.
  EXPECT_TRUE(RescanCalibrationSources(Store()));
  EXPECT_EQ(core->source_labels.size(), 2u);
  // Emptied by hand, so that a rebuild would show by the entries coming back.
  core->source_labels.clear();
  EXPECT_FALSE(RescanCalibrationSources(Store())) << "no change";
  EXPECT_TRUE(core->source_labels.empty());
  std::remove((stick + ".quelvo.mcs").c_str());
  // False stands both for no change and for a rebuild that found nothing. The source list tells
  // the two apart: here entry 0 is back.
  EXPECT_FALSE(RescanCalibrationSources(Store())) << "gone: rebuilt, nothing found";
  EXPECT_EQ(Sources(), std::vector<std::string>{"Current Model|"});
}

// --- simple mode and the files of the selection ---

TEST_F(MasterStore, OnlyACalibrationFileIsSimpleModeWhichNeverSaves) {
  AddCameras(4);
  // A calibration without a master file beside it is what sets simple mode.
  WriteFile(stick + "qvsvm.cal", "old");
  EXPECT_TRUE(ScanCalibrationSources(Store()));
  EXPECT_EQ(Store().simple_mode, 1);
  const MasterModelPaths p = ChooseMasterModelPaths(Store());
  EXPECT_EQ(p.model_cache, stick + "qvsvm0110.qvs");
  EXPECT_EQ(p.pdc_cache, stick + "qvsvm0120.qvs");
  EXPECT_EQ(p.calibration, stick + "qvsvm.cal");
  // The chosen paths are answered and also kept in the store.
  EXPECT_EQ(Store().model_cache_path, p.model_cache);
  // The listing and the old content together show that a refused save neither adds a file nor
  // touches the one there.
  const std::string before = Listing(stick);
  EXPECT_FALSE(SaveMasterCalibration(Store(), true));
  EXPECT_EQ(Listing(stick), before);
  EXPECT_EQ(ReadFile(stick + "qvsvm.cal"), "old");
  std::remove((stick + "qvsvm.cal").c_str());
  EXPECT_FALSE(OpenMastercalControlSettings(Store())) << "nothing at all";
}

TEST_F(MasterStore, TheFourCasesOfTheSelectionsFiles) {
  WriteFile(stick + ".quelvo.mcs", "{ model: 'M' }");
  // Opening the master file gives the store its folder on the stick and the model "M", which the
  // last two rows fall back on.
  ASSERT_TRUE(OpenMastercalControlSettings(Store()));
  // Filled by hand instead of by a scan, so that entry 2 can have a model and a folder of its own.
  core->source_models = {"configured", "M", "N"};
  core->source_labels = {"Current Model", "USB.M", "USB.N"};
  core->source_dirs = {"", "/run/media/sda1/", "/opt/data/Master_Files/D/"};
  struct Case {
    const char* what;
    // The rows show the order of the decisions. Simple mode wins over a selected entry, and
    // without list mode the selection is not looked at. Index 3 is one past the three entries and
    // falls back like a missing list.
    int simple, list_mode, selected;
    std::string stem, pdc;  // the model file without ".qvs", the parking-sensor file
  } cases[] = {
      {"simple mode", 1, 1, 2, stick + "qvsvm0110", stick + "qvsvm0120.qvs"},
      {"Current Model", 0, 1, 0, base + "qvsvm0110", base + "qvsvm0120.qvs"},
      {"entry 2", 0, 1, 2, root + "/opt/data/Master_Files/D/N", root + "/opt/data/Master_Files/D/N_pdc.qvs"},
      {"past the lists", 0, 1, 3, stick + "M", stick + "M_pdc.qvs"},
      {"no list mode", 0, 0, 2, stick + "M", stick + "M_pdc.qvs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store().simple_mode = c.simple;
    core->switches.list_mode = (uint8_t)c.list_mode;
    Store().selected_source = c.selected;
    const MasterModelPaths p = ChooseMasterModelPaths(Store());
    EXPECT_EQ(p.model_cache, c.stem + ".qvs");
    EXPECT_EQ(p.pdc_cache, c.pdc);
    // Simple mode and entry 0 use the fixed name qvsvm.cal; the other cases name the calibration
    // after the model, beside its cache.
    const std::string cal = c.simple          ? stick + "qvsvm.cal"
                            : c.selected == 0 ? base + "qvsvm.cal"
                                              : c.stem + ".mastercal";
    EXPECT_EQ(p.calibration, cal);
    EXPECT_EQ(Store().pdc_cache_path, c.pdc);
  }
}

// --- saving ---

TEST_F(MasterStore, SavingWithDumpsNamesTheDumpsAfterTheModel) {
  AddCameras(2);
  WriteFile(stick + ".quelvo.mcs", "{ model: 'M%s' }");
  EXPECT_TRUE(SaveMasterCalibration(Store(), true));
  // A calibration has 52 bytes for each camera and 76 more: 2 * 52 + 76 = 180 here.
  EXPECT_EQ(ReadFile(stick + "M%s.mastercal").size(), 2 * 52u + 76u);
  ASSERT_NE(core->dump_path, nullptr);
  // a '%' of the model stays text in the printf pattern of the dumps
  EXPECT_EQ(std::string(core->dump_path), stick + "mcal.disp.d-%dM%%s.raw");
  // Asking for dumps sets both bits; other bits of the request are not looked at.
  EXPECT_EQ(core->dump_request & (4u | 16u), 4u | 16u);
}

TEST_F(MasterStore, NoSaveWithoutTheFolderOrWhenTheFileIsNotWritten) {
  AddCameras(1);
  WriteFile(stick + ".quelvo.mcs", "{ model: 'M' }");
  ASSERT_EQ(Shell("mkdir -p '" + stick + "M.mastercal'"), 0);  // a folder in the file's place
  EXPECT_FALSE(SaveMasterCalibration(Store(), false));
  // The second reason to fail: the master file was found by the first save, but the folder to
  // write to does not exist.
  Store().master_folder = "/run/media/sda1/missing/";
  EXPECT_FALSE(SaveMasterCalibration(Store(), false));
}

// A save whose calibration, tools file or copy cannot be written keeps that old file byte for
// byte, answers 5 and leaves the master location where it was; what was written before the
// failure is new.
TEST_F(MasterStore, AFailedSaveKeepsEveryOldFile) {
  AddCameras(4);
  const std::string target = root + "/opt/data/Master_Files/T/";
  ASSERT_EQ(Shell("mkdir -p '" + target + "'"), 0);
  WriteFile(stick + ".quelvo.mcs", "{ model: 'M' }");
  struct Case {
    const char* what;
    // The limit holds for each file by itself. The calibration of four cameras has 4 * 52 + 76 =
    // 284 bytes, so 64 stops it and 300 lets it through. With 300 it is then the 40 markers, or
    // the 400 bytes of the model cache, that go over.
    rlim_t limit;
    int markers;                      // user-marker vertices of camera 0: they make the tools file large
    size_t model;                     // bytes of the model cache copied along
    // The flags follow the order of writing: calibration, tools file, master file, model copy. A
    // failure leaves its own file and those after it old.
    bool calibration, tools, master;  // written anew before the failure
  } cases[] = {
      {"calibration", 64, 0, 10, false, false, false},
      {"tools file", 300, 40, 10, true, false, false},
      {"model copy", 300, 0, 400, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(stick + "M.qvs", std::string(c.model, 'q'));
    MasterCalCamera* record = GetMasterCalCamera(&Store(), 0);
    ASSERT_NE(record, nullptr);
    // The record lives on from round to round, so the markers of the round before are dropped
    // first.
    qv::rcm_free(&record->user_markers);
    for (int i = 0; i < c.markers; ++i)
      *static_cast<vec2_f32*>(qv::rcm_insert(&record->user_markers, i, 1, sizeof(vec2_f32))) = {100.25f,
                                                                                                200.5f};
    struct Old {
      std::string path, text;
      bool renewed;
    } old[] = {
        {stick + "M.mastercal", "old calibration", c.calibration},
        {target + ".calibrationtool.mcs", "old tools", c.tools},
        {target + ".quelvo.mcs", "old master", c.master},
        {target + "M.qvs", "old model", false},
    };
    // Written anew in every round, in the parent and without a limit, because an earlier round may
    // have replaced some of them.
    for (const Old& o : old) WriteFile(o.path, o.text);
    // The answer and the master folder are checked inside the child, since the store changed by
    // the save is the child's copy.
    const int code = run_with_file_limit(c.limit, [] {
      const bool ok =
          qvsSaveMasterFile("/opt/data/Master_Files/T") == 5 && Store().master_folder == "/run/media/sda1/";
      return ok ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    // Either side may be wrong: a file that should have stayed must equal its old text, and one
    // written before the failure must not.
    for (const Old& o : old) EXPECT_EQ(ReadFile(o.path) == o.text, !o.renewed) << o.path;
    // 15 bytes is the length of the text "old calibration".
    EXPECT_EQ(ReadFile(stick + "M.mastercal").size(), c.calibration ? 4 * 52u + 76u : 15u);
    EXPECT_EQ(qvsvm_test::Count(Listing(target) + Listing(stick), ".tmp"), 0u) << "no temporary left";
  }
}

TEST_F(MasterStore, TheHostSaveWritesTheToolFilesAndMovesTheLocation) {
  AddCameras(3);
  const std::string target = root + "/opt/data/Master_Files/T/";
  ASSERT_EQ(Shell("mkdir -p '" + target + "'"), 0);
  WriteFile(stick + ".quelvo.mcs", "{ model: 'M' }");
  WriteFile(stick + "M.qvs", "model cache");
  EXPECT_EQ(qvsSaveMasterFile("/opt/data/Master_Files/T"), 0);
  // This first save puts the calibration at the old location on the stick, and the tool files, the
  // master file and the model cache into the target.
  EXPECT_EQ(ReadFile(stick + "M.mastercal").size(), 3 * 52u + 76u);
  EXPECT_TRUE(FileExists(target + ".calibrationtool.mcs"));
  EXPECT_EQ(ReadFile(target + ".quelvo.mcs"), "{ model: 'M' }");
  EXPECT_EQ(ReadFile(target + "M.qvs"), "model cache");
  // Once the files are written the target becomes the master location, so the second save below
  // finds its source and target to be the same folder.
  EXPECT_EQ(Store().master_folder, "/opt/data/Master_Files/T/");
  EXPECT_EQ(Store().master_file, "/opt/data/Master_Files/T/.quelvo.mcs");
  EXPECT_EQ(MasterFileFolder(), "/opt/data/Master_Files/T/");
  // saved again into the same folder: written there, nothing copied
  EXPECT_EQ(qvsSaveMasterFile("/opt/data/Master_Files/T"), 0);
  EXPECT_TRUE(FileExists(target + "M.mastercal"));
  EXPECT_EQ(qvsSaveMasterFile(nullptr), 22);
}

// --- export ---

TEST_F(MasterStore, TheExportWritesTheNewModelAndKeepsTheLocation) {
  AddCameras(2);
  const std::string target = root + "/opt/data/Master_Files/N/";
  ASSERT_EQ(Shell("mkdir -p '" + target + "'"), 0);
  WriteFile(stick + ".quelvo.mcs", "{ model: 'M' }");
  WriteFile(stick + "M.qvs", "model cache");
  WriteFile(stick + "qvsvm_view_tune.qvt", "tuning");
  // The export works from the opened master file, so its folder and model have to be known first.
  ASSERT_TRUE(OpenMastercalControlSettings(Store()));
  // The quotes in the name must be escaped inside the text of the master file, but they go
  // unchanged into the names of the files.
  EXPECT_EQ(qvsExportMasterFile("/opt/data/Master_Files/N", "New \"one\""), 0);
  EXPECT_EQ(ReadFile(target + ".quelvo.mcs"), "{  \"model\": \"New \\\"one\\\"\"     }");
  EXPECT_EQ(ReadFile(target + "New \"one\".qvs"), "model cache");
  EXPECT_EQ(ReadFile(target + "New \"one\".mastercal").size(), 2 * 52u + 76u);
  // The tuning file keeps its name, unlike the files named after the model.
  EXPECT_EQ(ReadFile(target + "qvsvm_view_tune.qvt"), "tuning");
  EXPECT_EQ(Store().master_folder, "/run/media/sda1/");
  EXPECT_EQ(*Store().model_name, "M");
  // the exported master file reads back to its name
  Store().master_file = "/opt/data/Master_Files/N/.quelvo.mcs";
  ASSERT_TRUE(OpenMastercalControlSettings(Store()));
  EXPECT_EQ(*Store().model_name, "New \"one\"");
}

TEST_F(MasterStore, AnExportOntoAnExistingModelFileAnswersItsErrnoAndKeepsEverything) {
  AddCameras(2);
  const std::string target = root + "/opt/data/Master_Files/N/";
  ASSERT_EQ(Shell("mkdir -p '" + target + "'"), 0);
  WriteFile(stick + ".quelvo.mcs", "{ model: 'M' }");
  WriteFile(stick + "M.qvs", "model cache");
  // The name "X" is taken in the target by another vehicle's cache, and that is what the export
  // must not overwrite.
  WriteFile(target + "X.qvs", "another vehicle");
  WriteFile(target + ".quelvo.mcs", "{ model: 'X' }");
  ASSERT_TRUE(OpenMastercalControlSettings(Store()));
  // The clash is found before anything is written: the target's master file is unchanged and no
  // calibration appears beside it.
  EXPECT_EQ(qvsExportMasterFile("/opt/data/Master_Files/N", "X"), EEXIST);
  EXPECT_EQ(ReadFile(target + "X.qvs"), "another vehicle");
  EXPECT_EQ(ReadFile(target + ".quelvo.mcs"), "{ model: 'X' }");
  EXPECT_FALSE(FileExists(target + "X.mastercal"));
  EXPECT_EQ(Store().master_folder, "/run/media/sda1/");
  EXPECT_EQ(Store().master_file, "/run/media/sda1/.quelvo.mcs");
  EXPECT_EQ(*Store().model_name, "M");
  // the source's own model file, names that leave their folder, a missing folder
  EXPECT_EQ(qvsExportMasterFile("/run/media/sda1", "M"), 22);
  // The names are judged before the folder: "/x" does not exist either, yet the answer is 22 and
  // not ENOENT.
  for (const char* name : {"../M", "a/b", "..", "a\nb", ""})
    EXPECT_EQ(qvsExportMasterFile("/x", name), 22) << name;
  EXPECT_EQ(qvsExportMasterFile("/opt/data/Master_Files/none", "Y"), ENOENT);
  EXPECT_EQ(qvsExportMasterFile(nullptr, "Y"), 22);
  EXPECT_EQ(*Store().model_name, "M");
}

TEST_F(MasterStore, TheModelNameIsSetOnlyWhenItStaysInItsFolder) {
  EXPECT_EQ(qvsSetMasterName("Car A"), 0);
  EXPECT_EQ(*Store().model_name, "Car A");
  // A refused name leaves the one set before in place.
  EXPECT_EQ(qvsSetMasterName("../etc/x"), 22);
  EXPECT_EQ(qvsSetMasterName("a\\b"), 22);
  EXPECT_EQ(*Store().model_name, "Car A");
  // Null is a valid argument and clears the name; the refused names do not.
  EXPECT_EQ(qvsSetMasterName(nullptr), 0);
  EXPECT_FALSE(Store().model_name.has_value());
}

// --- method and user calibration ---

TEST_F(MasterStore, TheMethodTableHasSmartAndItsPatternName) {
  EXPECT_EQ(CalMethodCount(), 1);
  EXPECT_STREQ(CalMethodPatternName(0), "Smart");
  EXPECT_EQ(CalMethodPatternName(1), nullptr);
  EXPECT_TRUE(IsSmartCalMethod());
  // The table has one method at index 0, so index 1 selects none.
  Store().method = 1;
  EXPECT_FALSE(IsSmartCalMethod());
}

// The selected method names every record's pattern; any other index leaves them without one.
TEST_F(MasterStore, ApplyingTheMethodSetsEveryRecordsPattern) {
  AddCameras(4);
  // The order matters: after method 0 has set the pattern, the round with 1 shows that it is taken
  // away again and not just left unset.
  for (int32_t method : {0, 1}) {
    SCOPED_TRACE(method);
    Store().method = method;
    ApplyCalMethod(Store());
    for (int i = 0; i < 4; ++i) {
      MasterCalCamera* record = GetMasterCalCamera(&Store(), i);
      ASSERT_NE(record, nullptr);
      EXPECT_STREQ(record->pattern_name ? record->pattern_name : "(none)", method == 0 ? "Smart" : "(none)");
    }
  }
}

// The store starts, and a reset puts it back, at the fifth base length (1.2 m): the Ox4 base
// grows by 4 x 200 + 400.
TEST_F(MasterStore, TheOx4BaseGrowsByTheFifthLengthFromAFreshStore) {
  core->root = qv::var_parse_json(R"({"cal_panel": {"Ox4": {"base": [2000, 4000]}}})", -1);
  core->vehicle->length = 4500;
  // Moved off its starting value, so that the 4 read after the reset can only come from the reset.
  Store().base_length_index = 0;
  Store().ResetAll();
  EXPECT_EQ(Store().base_length_index, 4);
  ApplyCalMethod(Store());
  EXPECT_EQ(core->vehicle->anchor_block[0], 2000);
  // 4000 from the configuration and 4 * 200 + 400 = 1200 from the fifth length make 5200.
  EXPECT_EQ(core->vehicle->anchor_block[1], 5200);
  // Half the difference between the car and the base: (4500 - 5200) / 2 = -350.
  EXPECT_EQ(core->vehicle->anchor_y, -350) << "centred on the 4.5 m car";
}

TEST_F(MasterStore, TheUserCalibrationTakesListModeFromTheMasterFilesFolders) {
  WriteFile(stick + ".quelvo.mcs", "{ model: 'M' }");
  // With a master file on the stick but no model folder under Master_Files, opening succeeds and
  // list mode stays off.
  EXPECT_TRUE(OpenUserCalibration(core, true));
  EXPECT_EQ(core->switches.list_mode, 0);
  EXPECT_EQ(*Store().model_name, "M");
  ASSERT_EQ(Shell("mkdir -p '" + root + "/opt/data/Master_Files/A'"), 0);
  // The model folder exists by now, but closing does not look for it; list mode comes on with the
  // next opening.
  EXPECT_FALSE(OpenUserCalibration(core, false));
  EXPECT_EQ(core->switches.list_mode, 0) << "closing sets nothing";
  EXPECT_TRUE(OpenUserCalibration(core, true));
  EXPECT_EQ(core->switches.list_mode, 1);
  EXPECT_EQ(core->source_labels.size(), 3u) << "scanned: entry 0, the stick, model folder A";
  ASSERT_EQ(Shell("rm -rf '" + root + "/opt/data/Master_Files'"), 0);
  // List mode is 1 at this point, so closing has to bring it back to 0.
  EXPECT_FALSE(OpenUserCalibration(core, false));
  EXPECT_EQ(core->switches.list_mode, 0);
}

// --- load and install on the sample ---

// A core started on a copy of the sample, with its own device root and a master calibration of
// the model "M" on the stick whose caches are the sample's.
struct MasterStoreOnSample : ::testing::Test {
  void SetUp() override {
    dir = qvsvm_test::FreshDir();
    ASSERT_EQ(Shell("cp -r '" + qvsvm_test::SharedSample() + "/.' '" + dir + "/'"), 0);
    stick = dir + "/root/run/media/sda1/";
    gl_pin_driver();
    // Both roots have to be set before StartCore, because the start-up already writes its model
    // cache below the device root.
    plat_set_appdata_dir((dir + "/app").c_str());
    plat_set_device_root((dir + "/root").c_str());
    Store().ResetAll();
  }
  void TearDown() override {
    // Comes before the core is deleted, as the renderer's resources belong to the core.
    ResetFrameRender();
    // The view modes are global state, so they go back to their defaults for the next test.
    ViewModes() = ViewModeState{};
    delete core;
    Store().ResetAll();
    plat_set_device_root(nullptr);
    plat_set_appdata_dir(nullptr);
  }
  void StartCore() {
    // The old core is gone before the new one is made, so two never stand side by side. On the
    // first call the pointer is null and nothing happens.
    delete core;
    core = new TQVSVM;
    char* base = nullptr;
    char* config = nullptr;
    // Copies made for Init, which gets them as plain pointers; they are not freed here.
    qv::rcm_strdup(&base, (dir + "/").c_str());
    qv::rcm_strdup(&config, (dir + "/svm.cfg").c_str());
    QVS_HOST host{nullptr, nullptr, 0, nullptr, QVS_HOST_OFFSCREEN};
    ASSERT_TRUE(core->Init(base, config, &host));
    // one frame, as the host's first: the renderer's resources are made and owned by the core
    core->previous_input = *core->input;
    Render(core, 0);
  }
  TQVCamera* camera(int i) const { return static_cast<TQVCamera*>(core->cameras[i].data); }
  std::string dir, stick;
  TQVSVM* core = nullptr;
};

TEST_F(MasterStoreOnSample, ASavedMasterCalibrationLoadsIntoASecondCoreBitForBit) {
  StartCore();
  ASSERT_EQ(qv::rcm_length(core->cameras), 4);
  const std::string home = dir + "/root/home/root/";
  ASSERT_TRUE(FileExists(home + "qvsvm0110.qvs")) << "the start-up built the model cache";
  // The master calibration of "M" needs its caches under the model's name. The sample's own are
  // copied, so the load has something to read.
  ASSERT_EQ(Shell("cp '" + home + "qvsvm0110.qvs' '" + stick + "M.qvs' && cp '" + home + "qvsvm0120.qvs' '" +
                  stick + "M_pdc.qvs'"),
            0);
  WriteFile(stick + ".quelvo.mcs", "{ model: 'M' }");
  for (int i = 0; i < 4; ++i) {
    // Each camera moves by a distance of its own, 10.5, 21, 31.5 and 42, so poses loaded into the
    // wrong camera would not match.
    camera(i)->pos.coord.x += 10.5f * (float)(i + 1);
    camera(i)->pos.yaw += 0.25f;
    camera(i)->Update();
  }
  core->vehicle->length += 12.5f;
  struct Pose {
    CAM_POS pos;
    LENS_PARAM lens;
    vec2_f32 scale;
  } moved[4];
  // Copied by value, because the next StartCore deletes these cameras.
  for (int i = 0; i < 4; ++i) moved[i] = {camera(i)->pos, camera(i)->lens, camera(i)->scale};
  const QV_VEHICLE_SPEC spec = *core->vehicle;
  ASSERT_TRUE(SaveMasterCalibration(Store(), false));

  StartCore();  // on the sample's own calibration
  // Makes sure that the second core starts from other values; otherwise the comparison after the
  // load would prove nothing.
  ASSERT_NE(camera(0)->pos.coord.x, moved[0].pos.coord.x);
  // With the body's mesh emptied, the vertices found after the load can only come from the model
  // cache.
  ReleasePolyModel(&core->vehicle_model->mesh[QV_MESH_BODY]);
  ASSERT_TRUE(LoadMasterCalibration(Store()));
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(kNames[i]);
    // Compared byte for byte and without a tolerance: saving and loading must not round a value.
    EXPECT_EQ(memcmp(&camera(i)->pos, &moved[i].pos, sizeof moved[i].pos), 0);
    EXPECT_EQ(memcmp(&camera(i)->lens, &moved[i].lens, sizeof moved[i].lens), 0);
    EXPECT_EQ(memcmp(&camera(i)->scale, &moved[i].scale, sizeof moved[i].scale), 0);
  }
  EXPECT_EQ(memcmp(core->vehicle, &spec, sizeof spec), 0);
  EXPECT_EQ(Store().model_cache_path, stick + "M.qvs");
  EXPECT_GT(qv::rcm_length(core->vehicle_model->mesh[QV_MESH_BODY].vertices), 0) << "the model cache loaded";
  MasterCalCamera* record = GetMasterCalCamera(&Store(), 0);
  ASSERT_NE(record, nullptr);
  // The record must point at the camera of the second core; the first one's cameras no longer
  // exist.
  EXPECT_EQ(record->camera, camera(0));

  // installed into "/home/root": the calibration and both caches
  std::remove((home + "qvsvm0110.qvs").c_str());
  EXPECT_TRUE(SaveCalibrationToModelFiles(Store()));
  EXPECT_EQ(ReadFile(home + "qvsvm.cal").size(), 4 * 52u + 76u);
  EXPECT_EQ(ReadFile(home + "qvsvm0110.qvs"), ReadFile(stick + "M.qvs"));
  EXPECT_EQ(ReadFile(dir + "/qvsvm0120.qvs"), ReadFile(stick + "M_pdc.qvs"));
}

// Each capture device's current frame goes to its own dump "mcal.cap.d-<n>.M.raw" beside the
// master calibration, appended on every save.
TEST_F(MasterStoreOnSample, SavingWithDumpsAppendsEveryDevicesFrame) {
  StartCore();
  WriteFile(stick + ".quelvo.mcs", "{ model: 'M' }");
  // The frames stay held until ReleaseCaptureFrames below, so both saves have a frame to dump from
  // each device.
  ASSERT_TRUE(core->CaptureCameras());
  const int32_t devices = qv::rcm_length(core->capture_devices);
  ASSERT_GT(devices, 0);
  ASSERT_TRUE(SaveMasterCalibration(Store(), true));
  std::vector<size_t> once;
  for (int32_t d = 0; d < devices; ++d) {
    // The size after the first save is one frame. The second save must double it, which shows that
    // it appends and does not start the file anew.
    once.push_back(ReadFile(stick + "mcal.cap.d-" + std::to_string(d) + ".M.raw").size());
    EXPECT_GT(once.back(), 0u) << d;
  }
  ASSERT_TRUE(SaveMasterCalibration(Store(), true));
  for (int32_t d = 0; d < devices; ++d)
    EXPECT_EQ(ReadFile(stick + "mcal.cap.d-" + std::to_string(d) + ".M.raw").size(), 2 * once[(size_t)d])
        << d;
  core->ReleaseCaptureFrames();
  EXPECT_EQ(std::string(core->dump_path), stick + "mcal.disp.d-%dM.raw");
}

TEST_F(MasterStoreOnSample, WithoutAMasterFileTheLoadChangesNothing) {
  StartCore();
  const CAM_POS before = camera(1)->pos;
  // The load is tried first with a master file that does not parse, then with none. The pose is
  // compared after the first attempt, and with no master file the save is refused as well.
  WriteFile(stick + ".quelvo.mcs", "not { an object");
  EXPECT_FALSE(LoadMasterCalibration(Store()));
  EXPECT_EQ(memcmp(&camera(1)->pos, &before, sizeof before), 0);
  std::remove((stick + ".quelvo.mcs").c_str());
  EXPECT_FALSE(LoadMasterCalibration(Store()));
  EXPECT_FALSE(SaveMasterCalibration(Store(), false));
}

}  // namespace
