// The view-mode selection on the sample core in UI styles 0, 1 and 2: the role and consumer
// lists and the normal list with their positions, the layers per mode, the host's view
// requests and triggers per screen mode, the turn signals with their KRVN command, the two-way
// switch sync, the vehicle role text, the exports before the views started and the trailer
// split exports.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "driver/korvana.h"
#include "host/qvsvm_api.h"
#include "qvsvm_operator_windows.h"
#include "qvsvm_view_selection.h"
#include "view_mode_test_support.h"

namespace {

using qvsvm_test::SampleCoreBase;

constexpr int32_t kUnset = 77;  // a mode no selection chooses

// The mode with its three layers: top view, 3D view and single-camera view. Tests compare all four
// together, so a right mode with a wrong layer fails.
struct Shown {
  int32_t mode;
  int top, v3d, cam;
};

struct ViewSelection : SampleCoreBase, ::testing::WithParamInterface<int> {
  void SetUp() override {
    StartCore(GetParam(), 1280, 720);
    // The turn signal test reads the commands from the send queues in memory, so both ports are
    // closed before it starts.
    for (int port : {kPortKrvn1, kPortKrvn2}) SerialPort(port).close_port();
  }
  void TearDown() override {
    OperatorUi() = OperatorUiState{};
    // The ports are closed and the operator state is reset before the base class takes the core
    // down.
    for (int port : {kPortKrvn1, kPortKrvn2}) SerialPort(port).close_port();
    SampleCoreBase::TearDown();
  }
  // The two visibility values are returned as stored, not reduced to 0 or 1, so an odd value does
  // not pass for "shown".
  Shown shown() {
    return {core.view_mode.load(), view(0)->visible, view(1)->visible,
            Resources().switches.single_camera_view ? 1 : 0};
  }
  // Writes the layers directly, without choosing a mode, to give a selection a known starting
  // point.
  void set_layers(int top, int v3d, int cam) {
    view(0)->visible = (uint8_t)top;
    view(1)->visible = (uint8_t)v3d;
    Resources().switches.single_camera_view = cam != 0;
  }
  static std::vector<uint8_t> queued(int port) {
    // Bytes waiting to be sent are read as the first queued() entries of the queue.
    const korvana_port& p = SerialPort(port);
    return std::vector<uint8_t>(p.send_queue, p.send_queue + p.queued());
  }
};

std::string show(const Shown& s) {
  return "mode " + std::to_string(s.mode) + " T" + std::to_string(s.top) + " D" + std::to_string(s.v3d) +
         " S" + std::to_string(s.cam);
}
// EXPECT_EQ needs this to compare two Shown values.
bool operator==(const Shown& a, const Shown& b) {
  return a.mode == b.mode && a.top == b.top && a.v3d == b.v3d && a.cam == b.cam;
}

// Each row: the role, the consumer and the screen mode, then what the first selection (advance
// off) and each further one (advance on) shows.
struct ListCase {
  const char* role;
  const char* consumer;
  uint8_t screen;
  std::vector<Shown> steps;
};

TEST_P(ViewSelection, RoleConsumerAndNormalListsStepAndWrap) {
  // In the first row the opening selection stays at position 0 and shows 46; the next three
  // advance to 47 and 48 and wrap back to 46. Screen mode 1 offers the 3D side views 14 and 15
  // where screen mode 0 has 42 and 43. "Torvanx" gets the normal list, so the consumer must match
  // in full. In screen mode 2 each role and consumer here gives 46, also when advancing.
  const std::vector<ListCase> cases = {
      {"Tractor", "", 0, {{46, 1, 0, 1}, {47, 1, 0, 1}, {48, 1, 0, 1}, {46, 1, 0, 1}, {47, 1, 0, 1}}},
      {"Trailer", "", 0, {{44, 1, 0, 0}, {44, 1, 0, 0}}},
      {"Single",
       "Torvan",
       1,
       {{1, 1, 0, 1}, {14, 1, 1, 1}, {15, 1, 1, 1}, {8, 1, 0, 1}, {44, 1, 0, 0}, {1, 1, 0, 1}}},
      {"Single",
       "Torvan",
       0,
       {{1, 1, 0, 1}, {42, 1, 0, 1}, {43, 1, 0, 1}, {8, 1, 0, 1}, {44, 1, 0, 0}, {1, 1, 0, 1}}},
      {"",
       "Torvanx",
       0,
       {{1, 1, 0, 1},
        {8, 1, 0, 1},
        {42, 1, 0, 1},
        {43, 1, 0, 1},
        {44, 1, 0, 0},
        {45, 1, 0, 1},
        {1, 1, 0, 1}}},
      {"", "", 1, {{1, 1, 0, 1}, {8, 1, 0, 1}, {14, 1, 1, 1}, {15, 1, 1, 1}, {44, 1, 0, 0}, {45, 1, 0, 1}}},
      {"Tractor", "", 2, {{46, 1, 0, 1}, {46, 1, 0, 1}}},
      {"", "Torvan", 2, {{46, 1, 0, 1}}},
      {"Single", "", 2, {{46, 1, 0, 1}}},
  };
  for (const ListCase& c : cases) {
    // The role list and the normal list keep separate positions; both go back to the start because
    // all cases run on the same core.
    UiState().role_position = UiState().normal_position = 0;
    SetVehicleRole(c.role);
    core.tune.consumer = c.consumer;
    UiState().settings.view_mode = c.screen;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      // Layers and remembered mode are cleared before each step, so what is compared comes from
      // this selection and not from the one before.
      set_layers(0, 0, 0);
      UiState().remembered_view_mode = kUnset;
      EXPECT_EQ(SelectRoleViewMode(i > 0), 1);
      const std::string at = std::string("role '") + c.role + "' consumer '" + c.consumer + "' screen " +
                             std::to_string(c.screen) + " step " + std::to_string(i);
      EXPECT_EQ(shown(), c.steps[i]) << at << ": " << show(shown()) << " wanted " << show(c.steps[i]);
      EXPECT_EQ(UiState().remembered_view_mode, c.steps[i].mode) << at;
    }
  }
}

TEST_P(ViewSelection, NormalListOfTheReorderTable) {
  UiState().settings.view_mode = 0;
  // The "normal" entry exists but has no items, which differs from having no reorder table.
  core.tune.reorder = {{"normal", {}}};
  SelectRoleViewMode(true);
  EXPECT_EQ(core.view_mode.load(), 1) << "an empty list selects mode 1";
  // The enabled 6 under "rear" must not leak into the normal list, whose own entries are either
  // disabled or unknown. That leaves the list empty again.
  core.tune.reorder = {{"rear", {{6, true}}}, {"normal", {{6, false}, {99, true}, {-1, true}}}};
  // Moves away from mode 1 first, since the check above already left the core there.
  ApplyViewMode(44, nullptr);
  SelectRoleViewMode(false);
  EXPECT_EQ(core.view_mode.load(), 1) << "disabled entries and unknown codes add nothing";
  // The entries are codes, not mode ids: the selections below show that 6 stands for mode 9 and 14
  // for mode 0, in the order of the table.
  core.tune.reorder = {{"normal", {{6, true}, {14, true}}}};
  UiState().normal_position = 0;
  UiState().remembered_view_mode = kUnset;
  SelectRoleViewMode(false);
  EXPECT_EQ(core.view_mode.load(), 9);
  EXPECT_EQ(UiState().remembered_view_mode, kUnset) << "9 is shown, not remembered";
  SelectRoleViewMode(true);
  EXPECT_EQ(core.view_mode.load(), 0);
  // The list now has three entries: 9, 0 and 41. The position was at 0, so one step reaches 41 and
  // the next wraps to 9.
  RecordVideos().player_open = true;
  SelectRoleViewMode(true);
  EXPECT_EQ(shown(), (Shown{41, 0, 0, 1})) << "the open video player adds 41";
  SelectRoleViewMode(true);
  EXPECT_EQ(core.view_mode.load(), 9) << "the position wraps";
}

TEST_P(ViewSelection, LayersByMode) {
  // T, D, S of every listed id; -1: not listed, nothing changes
  auto want = [](int32_t id) -> Shown {
    ViewLayers l{};
    if (!qvsvm_test::ListedModeLayers(id, &l)) return {-1, 0, 0, 0};
    return {id, l.top, l.view_3d, l.cam_2d};
  };
  // The range starts below 0 and ends above 53, so ids outside the known modes are tried as well.
  for (int32_t id = -1; id <= 55; ++id) {
    // Each id starts from mode 1 with its own layers. For id 1 mode and layers therefore look the
    // same afterwards, and only the remembered mode shows that the selection took place.
    ApplyViewMode(1, nullptr);
    set_layers(1, 0, 1);
    UiState().remembered_view_mode = kUnset;
    const Shown before = shown();
    ApplyViewModeLayers(id);
    const Shown w = want(id);
    if (w.mode < 0) {
      EXPECT_EQ(shown(), before) << "id " << id << " is not listed";
      continue;
    }
    EXPECT_EQ(shown(), w) << "id " << id << ": " << show(shown());
    // Transient modes are shown but must not replace the remembered mode, which a later switch may
    // read to choose between an immediate and an animated view.
    EXPECT_EQ(UiState().remembered_view_mode, IsTransientViewMode(id) ? kUnset : id) << "id " << id;
  }
  for (int32_t id : {0, 4, 5, 9, 12, 20, 24, 28}) EXPECT_TRUE(IsTransientViewMode(id)) << id;
  for (int32_t id : {1, 3, 6, 13, 19, 29, 41, 44}) EXPECT_FALSE(IsTransientViewMode(id)) << id;
}

// One host request: the type and screen mode going in, then the resulting mode, the current and
// remembered modes, the gear and the 3D layer.
struct TypeCase {
  int32_t type;
  uint8_t screen;
  int32_t mode;  // -1: the view stays
  int32_t current, remembered;
  char gear;
  int v3d;
};

TEST_P(ViewSelection, ViewRequestsByTypeAndScreen) {
  // Type 3 sets gear 'R' and the others set 'P', even the unknown types 0, 7 and -3. Those keep
  // the view but still set the 3D layer from the screen mode: type 0 on screen 1 shows it, type 7
  // on screen 0 hides it. Type 5 makes 9 the current mode without remembering it.
  const TypeCase cases[] = {
      {1, 0, 7, 7, 7, 'P', 0},
      {1, 1, 15, 15, 15, 'P', 1},
      {2, 0, 6, 6, 6, 'P', 0},
      {2, 1, 14, 14, 14, 'P', 1},
      {3, 0, 8, 8, 8, 'R', 0},
      {3, 1, 16, 16, 16, 'R', 1},
      {4, 0, 1, 1, 1, 'P', 0},
      {4, 1, 13, 13, 13, 'P', 1},
      {5, 0, 9, 9, kUnset, 'P', 0},
      {5, 1, 9, 9, kUnset, 'P', 0},
      {6, 0, 45, 45, 45, 'P', 0},
      {6, 1, 45, 45, 45, 'P', 0},
      {0, 1, -1, kUnset, kUnset, 'P', 1},
      {7, 0, -1, kUnset, kUnset, 'P', 0},
      {-3, 1, -1, kUnset, kUnset, 'P', 1},
  };
  for (const TypeCase& c : cases) {
    // No type leads to mode 44, and no row expects gear 'D', so both show whether the request
    // wrote anything.
    ApplyViewMode(44, nullptr);
    UiState().current_view_mode = UiState().remembered_view_mode = kUnset;
    UiState().settings.view_mode = c.screen;
    core.input->gear = 'D';
    const std::string at = "type " + std::to_string(c.type) + " screen " + std::to_string(c.screen);
    // The request returns its type even when the view stays.
    EXPECT_EQ(SetViewModeByType(c.type), c.type) << at;
    EXPECT_EQ(core.view_mode.load(), c.mode < 0 ? 44 : c.mode) << at;
    EXPECT_EQ(UiState().current_view_mode, c.current) << at;
    EXPECT_EQ(UiState().remembered_view_mode, c.remembered) << at;
    EXPECT_EQ(core.input->gear, c.gear) << at;
    EXPECT_EQ(view(1)->visible, c.v3d) << at;
  }
}

TEST_P(ViewSelection, ReverseRequestClosesTheScreensWhileEventRecordingsAreListed) {
  QvUiState& ui = UiState();
  // Only list type 1 closes the windows. With 0 the menu stays open, yet the orbit stops and the
  // reverse view is selected in both runs.
  for (const int32_t type_of_list : {0, 1}) {
    core.record_video_type = type_of_list;
    // Set again in each round, because the reverse request clears at least the orbit flag every
    // time.
    ui.orbit_active = ui.main_menu_popup = ui.settings_window_on = ui.qvu_found = true;
    ui.update_error = 3;
    ui.record_list_open = true;
    ui.update_taps = 3;
    ui.settings_tab = 4;
    SetViewModeByType(3);
    EXPECT_FALSE(ui.orbit_active);
    const bool closed = type_of_list == 1;
    EXPECT_EQ(!ui.main_menu_popup, closed);
    EXPECT_EQ(!ui.settings_window_on && !ui.qvu_found && !ui.update_error && !ui.record_list_open, closed);
    EXPECT_EQ(ui.update_taps == 0 && ui.settings_tab == 1, closed);
    EXPECT_EQ(core.view_mode.load(), 8) << "the reverse view comes last";
  }
}

struct TriggerCase {
  int32_t trigger;
  uint8_t screen;
  int32_t mode;  // -1: the view stays
  char gear;
};

TEST_P(ViewSelection, TriggersByScreen) {
  // Each trigger is a single bit; the combination 3 and the unknown bits select nothing. Trigger 4
  // also sets gear 'R' and 16 sets 'D', but in screen mode 2 both leave view and gear alone.
  // Trigger 4 gives mode 8 on screen 1, where a host request of type 3 gives 16.
  const TriggerCase cases[] = {
      {1, 1, 15, 'N'}, {2, 1, 14, 'N'}, {4, 1, 8, 'R'},  {8, 1, 44, 'N'},  {16, 1, 1, 'D'}, {1, 2, 48, 'N'},
      {2, 2, 47, 'N'}, {4, 2, -1, 'N'}, {8, 2, 46, 'N'}, {16, 2, -1, 'N'}, {1, 0, 43, 'N'}, {2, 0, 42, 'N'},
      {4, 0, 8, 'R'},  {8, 0, 44, 'N'}, {16, 0, 1, 'D'}, {3, 0, -1, 'N'},  {0, 1, -1, 'N'}, {32, 2, -1, 'N'},
  };
  for (const TriggerCase& c : cases) {
    // No row leads to mode 13, so a kept view is recognisable.
    ApplyViewMode(13, nullptr);
    core.input->gear = 'N';
    UiState().settings.view_mode = c.screen;
    const std::string at = "trigger " + std::to_string(c.trigger) + " screen " + std::to_string(c.screen);
    EXPECT_EQ(ApplyTriggerViewMode(c.trigger), c.trigger) << at;
    EXPECT_EQ(core.view_mode.load(), c.mode < 0 ? 13 : c.mode) << at;
    EXPECT_EQ(core.input->gear, c.gear) << at;
  }
}

TEST_P(ViewSelection, TurnSignalsQueueTheKrvnCommandAndSelectTheSignalView) {
  const int style = GetParam();
  QvUiState& ui = UiState();
  // The two commands are seven bytes long and differ in the fifth and the last byte. Both ports
  // must receive the same bytes.
  const std::vector<uint8_t> on = {0x94, 0x05, 0x12, 0x25, 0x01, 0x00, 0x38};
  const std::vector<uint8_t> off = {0x94, 0x05, 0x12, 0x25, 0x00, 0x00, 0x37};
  ui.settings.view_mode = 0;
  ApplyViewMode(1, nullptr);
  // With the signal view off, a signal must leave queue, signal bits and view unchanged.
  ui.signal_view_on = false;
  SetTurnSignalView(1);
  EXPECT_TRUE(queued(kPortKrvn1).empty() && queued(kPortKrvn2).empty())
      << "none while the signal view is off";
  EXPECT_EQ(ui.signal_bits, 0);
  EXPECT_EQ(core.view_mode.load(), 1);

  ui.signal_view_on = true;
  ui.gear = 3;
  // The 3D view starts hidden, so its being visible in styles 1 and 2 below is the work of the
  // signal view.
  set_layers(1, 0, 1);
  SetTurnSignalView(1);
  EXPECT_EQ(queued(kPortKrvn1), on);
  EXPECT_EQ(queued(kPortKrvn2), on);
  // Left is bit 2 and right is bit 1, so right after left gives 3, the hazard state, and 0 clears
  // both.
  EXPECT_EQ(ui.signal_bits, 2);
  if (style == 0) {
    EXPECT_EQ(core.view_mode.load(), 6) << "left signal: type 2 without the 3D view";
  } else {
    EXPECT_EQ(core.view_mode.load(), 1) << "the BVM layout, no new mode";
    EXPECT_EQ(view(0)->visible, 1);
    EXPECT_EQ(view(1)->visible, 1);
    const uint8_t copies[10] = {0, 0, 0, 0, 1, 0, 0, 1, 0, 0};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(FrameRender().set[i], copies[i]) << i;
  }
  // Style 0 is in mode 6 by now; going back to mode 1 lets all styles share the checks that
  // follow.
  ApplyViewMode(1, nullptr);
  SetTurnSignalView(2);
  EXPECT_EQ(ui.signal_bits, 3);
  EXPECT_EQ(core.view_mode.load(), 1) << "hazard keeps the view";
  SetTurnSignalView(0);
  // Nothing empties the queue during the test, so it holds all commands so far: three of seven
  // bytes, 21 in total. The right signal sends the same "on" command as the left.
  std::vector<uint8_t> sent = on;  // left on, right on (hazard), then off
  sent.insert(sent.end(), on.begin(), on.end());
  sent.insert(sent.end(), off.begin(), off.end());
  EXPECT_EQ(queued(kPortKrvn1), sent);
  EXPECT_EQ(queued(kPortKrvn2), sent);
  EXPECT_EQ(ui.signal_bits, 0);
  EXPECT_EQ(core.view_mode.load(), 1) << "no signal: no signal view";
  const size_t before = queued(kPortKrvn2).size();
  SetTurnSignalView(5);
  EXPECT_EQ(queued(kPortKrvn2).size(), before) << "another value sends nothing";
  // Gear 1 is reverse here. The command is still queued, seven more bytes, but the view does not
  // change.
  ui.gear = 1;
  SetTurnSignalView(2);
  EXPECT_EQ(queued(kPortKrvn2).size(), before + 7);
  EXPECT_EQ(core.view_mode.load(), 1) << "in reverse the view stays";
}

TEST_P(ViewSelection, SwitchSyncBothWays) {
  FrameRenderState& st = FrameRender();
  // Entry i belongs to the on-device copy set[i]. Entry 4 is null because that switch is a bool in
  // the operator state; the two lambdas below handle it before dereferencing.
  uint8_t* engine[8] = {&core.switches.dynamic,
                        &core.switches.static_lines,
                        &core.switches.sweep,
                        &core.switches.car_3d,
                        nullptr,
                        &core.switches.switch_2,
                        &core.switches.switch_4,
                        &core.switches.switch_5};
  auto engine_value = [&](int i) { return i == 4 ? (uint8_t)(Operator().backplane ? 1 : 0) : *engine[i]; };
  auto set_engine = [&](int i, uint8_t v) {
    if (i == 4)
      Operator().backplane = v != 0;
    else
      *engine[i] = v;
  };
  for (int i = 0; i < 8; ++i) {
    // Brings both sides to one value first, so that the change made next stands on one side only.
    SyncGuideLineFlags();  // settle
    const uint8_t was = engine_value(i);
    st.set[i] = was ? 0 : 1;  // the on-device copy changes
    SyncGuideLineFlags();
    EXPECT_EQ(engine_value(i), st.set[i]) << "switch " << i << ": the copy's change reaches the engine";
    // Traced for a switch that was 1: the copy goes to 0 and the engine follows; the engine
    // returns to 1, and the next sync brings the copy and the seen value to 1.
    set_engine(i, was);  // the engine changes back
    SyncGuideLineFlags();
    EXPECT_EQ(st.set[i], was) << "switch " << i << ": the engine's change reaches the copy";
    EXPECT_EQ(st.seen[i], was) << i;
    SyncGuideLineFlags();
    EXPECT_EQ(engine_value(i), was) << "switch " << i << ": both standing, nothing moves";
  }
  // The loop ends at 7; places 8 and 9 have no engine switch behind them.
  st.set[8] = st.set[9] = 1;
  SyncGuideLineFlags();
  EXPECT_EQ(st.set[8], 1) << "the renderer's own flags are not synchronised";
}

TEST_P(ViewSelection, VehicleRoleText) {
  // Each row: the number set, the text stored and the number read back. Numbers other than 1 and 2
  // become "Single", so 7 and -1 read back as 0.
  for (const auto& [role, text, answer] : std::vector<std::tuple<int32_t, const char*, int32_t>>{
           {1, "Tractor", 1}, {2, "Trailer", 2}, {7, "Single", 0}, {0, "Single", 0}, {-1, "Single", 0}}) {
    EXPECT_EQ(qvsSetVehicleRole(role), 0);
    EXPECT_EQ(VehicleRole(), text) << role;
    EXPECT_EQ(qvsGetVehicleRole(), answer) << role;
  }
  // The text must match exactly: a trailing space, a line break or a small first letter is enough
  // to lose the role.
  for (const char* text : {"Tractor ", "tractor", "", "Trailer\n"}) {
    SetVehicleRole(text);
    EXPECT_EQ(qvsGetVehicleRole(), 0) << "'" << text << "' reads as Single";
  }
}

TEST_P(ViewSelection, ExportsBeforeTheViewsStarted) {
  // Undoes the start from SetUp. Until InitViewModes runs again, the two view requests answer 1
  // and the two parameter setters 3.
  ResetViewSelection();
  EXPECT_EQ(qvsSetViewMode(4, 1), 1);
  EXPECT_EQ(qvsSetTrigerViewMode(8, 0), 1);
  EXPECT_EQ(qvsSetGuideLineParams(nullptr), 3);
  EXPECT_EQ(qvsSet3DViewParams(nullptr), 3);
  InitViewModes(core.vehicle, core.input, core.Display0());
  ApplyViewMode(44, nullptr);
  // Once started, the exports return the request itself. The second argument is the screen mode:
  // type 4 on screen 1 gives 13, as in ViewRequestsByTypeAndScreen.
  EXPECT_EQ(qvsSetViewMode(4, 1), 4);
  EXPECT_EQ(core.view_mode.load(), 13);
  EXPECT_EQ(qvsSetTrigerViewMode(8, 0), 8);
  EXPECT_EQ(core.view_mode.load(), 44);
}

TEST_P(ViewSelection, SplitRatio) {
  // A value that is neither 0 nor 1, so the export must really write the flag.
  int32_t enabled = 7;
  // Mode 12 is not split, and the export answers -1 in place of a ratio.
  ApplyViewMode(12, nullptr);
  EXPECT_EQ(qvsGetViewSplitRatio(&enabled), -1.0f);
  EXPECT_EQ(enabled, 0);
  // A negative ratio is replaced by the default 0.3 and the call still succeeds.
  EXPECT_EQ(qvsSetViewSplitRatio(0, -1), 0);
  EXPECT_EQ(core.tune.trailer_split_ratio, 0.3f);
  EXPECT_FALSE(core.tune.trailer_split);
  EXPECT_EQ(TrailerSplitRatio(), 0.3f);
  ApplyViewMode(46, nullptr);
  EXPECT_EQ(qvsSetViewSplitRatio(1, 0.4f), 0);
  EXPECT_FLOAT_EQ(view(0)->layout.right, 0.4f) << "the layers of mode 46 are applied again";
  EXPECT_FLOAT_EQ(qvsGetViewSplitRatio(&enabled), 0.4f);
  EXPECT_EQ(enabled, 1);
  // The ratio is stored although the flag is off: the layout goes back to 0.3 while 0.45 can still
  // be read.
  EXPECT_EQ(qvsSetViewSplitRatio(0, 0.45f), 0);
  EXPECT_FLOAT_EQ(TrailerSplitRatio(), 0.3f);
  EXPECT_FLOAT_EQ(view(0)->layout.right, 0.3f);
  EXPECT_FLOAT_EQ(qvsGetViewSplitRatio(&enabled), 0.45f) << "the stored ratio also when the flag is clear";
  EXPECT_EQ(enabled, 0);
  // NAN compares false with everything, so a plain range check could let it through; the default
  // must be stored instead.
  EXPECT_EQ(qvsSetViewSplitRatio(1, NAN), 0);
  // The flag pointer may be null when only the ratio is wanted.
  EXPECT_FLOAT_EQ(qvsGetViewSplitRatio(nullptr), 0.3f) << "no number: the default";
}

INSTANTIATE_TEST_SUITE_P(Styles, ViewSelection, ::testing::Values(0, 1, 2));

}  // namespace
