// Device input messages and the host's touches on the 3D view, on the sample core: every type
// of every length (a short message changes nothing and is never read past), the view requests,
// steering, gear and parking sensors, the touch queue's collapsing, the orbit's drag arithmetic
// with its limits, and what keeps a touch from orbiting.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/qvsvm_api.h"
#include "qvsvm_input_messages.h"
#include "qvsvm_view_selection.h"
#include "view_mode_test_support.h"

namespace {

using qvsvm_test::SampleCoreBase;

// The parameter is the UI style, so each test runs once per style on a freshly started core with
// the 3D view in front.
struct InputMessages : SampleCoreBase, ::testing::WithParamInterface<int> {
  void SetUp() override {
    StartCore(GetParam(), 1280, 720);
    show_3d();
  }
  // The 3D view shown in V3D_FRONT, as the selection shows it.
  void show_3d() {
    UiState().settings.view_mode = 1;
    ApplyViewModeLayers(13);
    UiState().current_view_mode = 13;
    // The touch positions are worked out from this viewport, so it has to be laid out for the
    // display before a test asks for the view's middle.
    view(1)->UpdateViewport(core.border_thickness, {core.display_rect[0], core.display_rect[1],
                                                    core.display_rect[2], core.display_rect[3]});
  }
  // A message of exactly its bytes, so a read past it is a read past the allocation.
  static void send(std::vector<uint8_t> bytes) {
    // An empty message still gets one allocated byte, but length 0 is what the dispatcher is told.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() ? bytes.size() : 1]);
    if (!bytes.empty()) memcpy(exact.get(), bytes.data(), bytes.size());
    DispatchInputEvent(exact.get(), bytes.size());
  }
  static std::vector<uint8_t> touch_message(int32_t x, int32_t y) {
    return {0, kInputTouch, (uint8_t)(x >> 8), (uint8_t)x, (uint8_t)(y >> 8), (uint8_t)y};
  }
  // The middle of the 3D view's viewport.
  int32_t cx() const {
    return core.scene_views[1]->viewport.left +
           (core.scene_views[1]->viewport.right - core.scene_views[1]->viewport.left) / 2;
  }
  int32_t cy() const {
    return core.scene_views[1]->viewport.top +
           (core.scene_views[1]->viewport.bottom - core.scene_views[1]->viewport.top) / 2;
  }
  // Offsets count from the middle of the 3D view, unlike Begin3DTouch, which takes display
  // positions. Kind 1 presses, 2 moves, 3 releases. The event is only queued and has no effect
  // until it is drained.
  void touch(int kind, int x, int y) { ASSERT_EQ(qvsSet3DViewTouchEvent(kind, x, y), 0); }
  void drain_all() {
    // One drain may leave events behind, as with a press followed by a move. The bound of 100 ends
    // the loop if the queue never empties.
    for (int i = 0; i < 100 && !core.touch_events.empty(); ++i) Drain3DTouchEvents();
  }
};

// What a message may change, compared whole.
struct Observed {
  int32_t mode, current, remembered, gear, button_mode;
  char letter;
  float steering;
  uint8_t v3d, copy0, levels[8], pdc[12];
  // Compares padding too, such as the bytes between letter and steering, so an Observed has to be
  // zeroed before its fields are filled.
  bool operator==(const Observed& o) const { return memcmp(this, &o, sizeof *this) == 0; }
};

TEST_P(InputMessages, ShortMessagesOfEveryTypeChangeNothing) {
  // Switched on so that a parking message is not held back by the display switch.
  core.switches.pdc_3d = 1;
  UiState().signal_view_on = true;
  auto observe = [&] {
    Observed o;
    memset(&o, 0, sizeof o);
    const QvUiState& ui = UiState();
    o.mode = core.view_mode.load(), o.current = ui.current_view_mode, o.remembered = ui.remembered_view_mode;
    o.gear = ui.gear, o.button_mode = ui.button_mode, o.letter = core.input->gear,
    o.steering = core.input->steering;
    o.v3d = view(1)->visible, o.copy0 = FrameRender().set[0];
    memcpy(o.levels, ui.pdc_levels, sizeof o.levels);
    memcpy(o.pdc, ui.pdc_bytes, sizeof o.pdc);
    return o;
  };
  // Starts at 1 because messages clear it; from 0 a wrong clearing would go unseen.
  FrameRender().set[0] = 1;
  for (int type = 0; type < 256; ++type) {
    const int32_t payload = InputPayloadSize((uint8_t)type);
    // A negative size marks a type without a known payload, tried with 0 to 11 bytes. Otherwise
    // the lengths stop one byte short of whole: a payload of two makes it 4, so 0 to 3 bytes are
    // sent.
    const int32_t whole = payload < 0 ? 12 : 2 + payload;
    for (int32_t n = 0; n < whole; ++n) {
      std::vector<uint8_t> m(n, 0x31);
      // With one byte or none there is no place for the type.
      if (n > 1) m[1] = (uint8_t)type;
      // Taken anew for each message, so a change is reported only for the message that caused it.
      const Observed before = observe();
      send(m);
      EXPECT_TRUE(observe() == before) << "type " << type << " of " << n << " bytes";
    }
  }
  send({});
  // A null pointer with a length that claims data; returning at all is the whole check.
  DispatchInputEvent(nullptr, 8);
}

TEST_P(InputMessages, ViewRequestsSteeringGearAndGuideLines) {
  struct Row {
    uint8_t type, code;
    int32_t mode, current, remembered, v3d;
  };
  // 77 is a value no request sets, so it means left alone. Code 7 of the 2D type and code 0 of the
  // 3D type select no mode, yet they still hide or show the 3D view.
  const Row rows[] = {
      {kInputView2D, 1, 8, 8, 8, 0},    {kInputView2D, 2, 9, 9, 77, 0},   {kInputView2D, 3, 1, 1, 1, 0},
      {kInputView2D, 10, 1, 1, 1, 0},   {kInputView2D, 4, 0, 0, 77, 0},   {kInputView2D, 5, 6, 6, 6, 0},
      {kInputView2D, 6, 7, 7, 7, 0},    {kInputView2D, 7, 13, 77, 77, 0}, {kInputView3D, 1, 16, 16, 16, 1},
      {kInputView3D, 2, 13, 13, 13, 1}, {kInputView3D, 3, 14, 14, 14, 1}, {kInputView3D, 4, 15, 15, 15, 1},
      {kInputView3D, 5, 12, 12, 77, 1}, {kInputView3D, 0, 13, 77, 77, 1},
  };
  for (const Row& r : rows) {
    ApplyViewMode(13, nullptr);
    // The opposite of what the request should leave, so that an unchanged flag fails.
    view(1)->visible = r.type == kInputView2D ? 1 : 0;
    FrameRender().set[0] = 1;
    UiState().current_view_mode = UiState().remembered_view_mode = 77;
    send({0, r.type, r.code});
    const std::string at = "type " + std::to_string(r.type) + " code " + std::to_string(r.code);
    EXPECT_EQ(core.view_mode.load(), r.mode) << at;
    EXPECT_EQ(UiState().current_view_mode, r.current) << at;
    EXPECT_EQ(UiState().remembered_view_mode, r.remembered) << at;
    EXPECT_EQ(view(1)->visible, r.v3d) << at;
    // V3D_LEFT and V3D_RIGHT take the default state, which sets the copies again
    const bool cleared = r.type == kInputView3D && r.code != 3 && r.code != 4;
    // 2D requests leave the copies alone; a 3D request clears them even when its code selects no
    // mode.
    EXPECT_EQ(FrameRender().set[0], cleared ? 0 : 1) << at;
  }
  // The two bytes form an unsigned number, high byte first, less 540: 0x021C is 540 and gives 0,
  // 0x0438 is 1080 and gives 540. 0xFFFF gives 64995, so nothing is clamped or read as negative.
  for (const auto& [hi, lo, angle] : std::vector<std::tuple<uint8_t, uint8_t, float>>{
           {0x02, 0x1C, 0}, {0x00, 0x00, -540}, {0x04, 0x38, 540}, {0xFF, 0xFF, 65535 - 540}}) {
    send({0, kInputSteering, hi, lo});
    EXPECT_EQ(core.input->steering, angle);
  }
  for (const auto& [code, letter] :
       std::vector<std::pair<uint8_t, char>>{{0, 'P'}, {1, 'R'}, {2, 'N'}, {3, 'D'}}) {
    send({0, kInputGear, code});
    EXPECT_EQ(core.input->gear, letter);
    EXPECT_EQ(UiState().gear, code);
  }
  send({0, kInputGear, 4});
  EXPECT_EQ(UiState().gear, 3) << "an unknown gear code changes nothing";
  FrameRender().set[0] = 1;
  send({0, kInputGuideLinesOff});
  EXPECT_EQ(FrameRender().set[0], 0);
}

TEST_P(InputMessages, ParkingSensorsAnimateNearDistancesAndSetFarOnes) {
  core.switches.pdc_3d = 1;
  // The high half of a byte is its level and the whole byte times ten its distance: 0x35 gives
  // level 3 and distance 530.
  send({0, kInputParking, 0x35, 0x10, 0x20, 0x81, 0xF0, 0x00, 0x7F, 0x80});
  const QvUiState& ui = UiState();
  const uint8_t levels[8] = {3, 1, 2, 8, 15, 0, 7, 8};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ui.pdc_levels[i], levels[i]) << i;
  EXPECT_EQ(core.input->pdc_distance[3], 1290) << "above 128: at once";
  EXPECT_EQ(core.input->pdc_distance[4], 2400);
  EXPECT_EQ(core.input->pdc_distance[9], 1290) << "b3 again";
  ASSERT_NE(FindTween(&core.input->pdc_distance[0]), nullptr) << "0x35 animates";
  EXPECT_EQ(
      FindTween(&core.input->pdc_distance[0])->end_time - FindTween(&core.input->pdc_distance[0])->start_time,
      200u);
  EXPECT_EQ(FindTween(&core.input->pdc_distance[5]), nullptr) << "0 was 0 before: left alone";
  // Moves the animated distances to their targets, so they can be compared with those that were
  // set at once.
  EndTweens();
  // Twelve distances from eight bytes: the first eight follow the message, the last four repeat
  // bytes 0, 3, 4 and 7.
  const uint16_t want[12] = {530, 160, 320, 1290, 2400, 0, 1270, 1280, 530, 1290, 2400, 1280};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(core.input->pdc_distance[i], want[i]) << i;
  core.switches.pdc_3d = 0;
  send({0, kInputParking, 1, 1, 1, 1, 1, 1, 1, 1});
  // Would bring a wrongly started animation to its end, 10 for a byte of 1, so the 530 below
  // proves that none was started.
  EndTweens();
  EXPECT_EQ(core.input->pdc_distance[0], 530) << "the display off: the distances stay";
  EXPECT_EQ(ui.pdc_levels[0], 0) << "the levels always follow";
}

TEST_P(InputMessages, FiveMovesAndAReleaseAreOneRelease) {
  const float azimuth = Orbit().azimuth;
  // The moves run from (0, 0) to (-40, 20), far enough to turn the orbit if they were not dropped
  // in favour of the release.
  for (int i = 0; i < 5; ++i) touch(2, -10 * i, 5 * i);
  touch(3, 0, 0);
  // A single drain has to empty the queue.
  Drain3DTouchEvents();
  EXPECT_TRUE(core.touch_events.empty());
  EXPECT_EQ(UiState().button_mode, kButtonReleased);
  EXPECT_EQ(UiState().touch_count, 0);
  EXPECT_TRUE(UiState().orbit_animate);
  EXPECT_EQ(Orbit().azimuth, azimuth) << "no orbit step";
  EXPECT_EQ(qvsSet3DViewTouchEvent(0, 5, 5), 0);
  EXPECT_TRUE(core.touch_events.empty()) << "kind 0 is ignored";
}

TEST_P(InputMessages, DragTurnsTheOrbitWithinItsLimits) {
  const float azimuth = Orbit().azimuth, elevation = Orbit().elevation;
  touch(1, 0, 0);
  Drain3DTouchEvents();
  EXPECT_EQ(UiState().button_mode, kButtonPressed);
  EXPECT_FALSE(UiState().orbit_active) << "a press alone does not orbit";
  touch(2, 2, 2);
  Drain3DTouchEvents();
  EXPECT_EQ(UiState().button_mode, kButtonHeld) << "within 3 px of the press";
  // Counted from the press at 0 and not from the held position at 2: 100 px at 0.28125 degrees
  // make 28.125, where 102 px would make 28.6875.
  touch(2, -100, 0);
  Drain3DTouchEvents();
  EXPECT_EQ(UiState().button_mode, kButtonDragging);
  EXPECT_TRUE(UiState().orbit_active);
  EXPECT_EQ(UiState().current_view_mode, OrbitAngleToViewMode())
      << "V3D_FRONT's orbit, then its clock position";
  EXPECT_FLOAT_EQ(Orbit().azimuth, azimuth + 28.125f) << "100 px left from the press";
  EXPECT_FLOAT_EQ(Orbit().elevation, elevation) << "no move down or up";
  // 0.15 degrees per pixel down, held within [35, 85]
  for (const auto& [y, want] :
       std::vector<std::pair<int, float>>{{200, 60}, {250, 67.5f}, {-250, 35}, {250, 85}}) {
    // Each step counts from the position before it. 200 to 250 adds 50 * 0.15 = 7.5; down to -250
    // takes off 75 and would give -7.5, held at 35; back to 250 adds 75 to that and is held at 85.
    touch(2, -100, y);
    Drain3DTouchEvents();
    EXPECT_FLOAT_EQ(Orbit().elevation, want) << "to " << y;
  }
  touch(3, 0, 0);
  Drain3DTouchEvents();
  // The release writes the camera into the tune under the current view mode, so the mode is read
  // after the drain.
  const View3DParams& stored = core.tune.views_3d[core.view_mode.load()];
  EXPECT_TRUE(stored.enable);
  EXPECT_EQ(stored.eye[0], view(1)->eye.x);
  EXPECT_EQ(stored.eye[2], view(1)->eye.z);
  EXPECT_EQ(stored.fov, view(1)->fov);
}

TEST_P(InputMessages, AzimuthWrapsAtTheCircle) {
  // 10 px left add 2.8125 to 359. Past the end the angle goes to exactly 0, not to the remainder
  // 1.8125.
  Orbit().azimuth = 359;
  touch(1, 0, 0);
  touch(2, -10, 0);
  drain_all();
  EXPECT_EQ(Orbit().azimuth, 0) << "361.8 wraps to 0";
  // From -10 to 10 is 20 px to the right, 5.625 degrees below 0, and the angle goes to exactly 360
  // in the same way.
  touch(2, 10, 0);
  Drain3DTouchEvents();
  EXPECT_EQ(Orbit().azimuth, 360) << "-5.6 wraps to 360";
}

TEST_P(InputMessages, WhatKeepsATouchFromOrbiting) {
  const float azimuth = Orbit().azimuth;
  // a skipped event: the next drag step inside the view is dropped once
  UiState().orbit_skip = true;
  touch(1, 0, 0);
  touch(2, -50, 0);
  drain_all();
  EXPECT_FALSE(UiState().orbit_skip);
  EXPECT_EQ(Orbit().azimuth, azimuth);
  touch(2, -60, 0);
  Drain3DTouchEvents();
  EXPECT_NE(Orbit().azimuth, azimuth) << "the following step turns";
  touch(3, 0, 0);
  Drain3DTouchEvents();
  // the operator menu open, a corner view, the 3D view hidden
  for (int c = 0; c < 3; ++c) {
    // Brings back the view that the last case hides and the mode that earlier drags changed.
    show_3d();
    // An earlier drag may have left it on, which would fail the check below for the wrong reason.
    UiState().orbit_active = false;
    if (c == 0) UiState().menu_open = true;
    if (c == 1) SetCornerViewFlags(kCornerView);
    if (c == 2) view(1)->visible = 0;
    const float before = Orbit().azimuth;
    touch(1, 0, 0);
    touch(2, -80, 0);
    drain_all();
    EXPECT_FALSE(UiState().orbit_active) << "case " << c;
    EXPECT_EQ(Orbit().azimuth, before) << "case " << c;
    // Ends the touch, so the next case starts with a press of its own.
    touch(3, 0, 0);
    Drain3DTouchEvents();
    UiState().menu_open = false;
    SetCornerViewFlags(0);
  }
  // positions outside the display or the view
  show_3d();
  UiState().orbit_active = false;
  // Set by hand, because Begin3DTouch is called directly here and no queued press and move led up
  // to it.
  UiState().button_mode = kButtonDragging;
  Begin3DTouch(-5, cy());
  Begin3DTouch(core.display_rect[2] + 5, cy());
  EXPECT_FALSE(UiState().orbit_active);
  Begin3DTouch(cx(), cy());
  EXPECT_TRUE(UiState().orbit_active);
  EXPECT_EQ(UiState().current_view_mode, 25) << "V3D_FRONT becomes its orbit";
  UiState().orbit_animate = false;
  // The last column is still on the display, so it is the view's edge and not the display's that
  // is tested.
  OrbitByTouch(core.display_rect[2] - 1, cy());  // outside the 3D view (the top view's side)
  EXPECT_TRUE(UiState().orbit_animate);
}

TEST_P(InputMessages, StyleOneButtonColumnTakesNoOrbit) {
  if (GetParam() != 1) GTEST_SKIP() << "the column is UI style 1's";
  UiState().button_mode = kButtonDragging;
  const int32_t x = std::max<int32_t>(view(1)->viewport.left + 2, 10);
  Begin3DTouch(x, 300);
  EXPECT_FALSE(UiState().orbit_active) << "on the button column";
  // Set again so that the second call differs from the first by its position alone.
  UiState().button_mode = kButtonDragging;
  Begin3DTouch(view(1)->viewport.left + 200, 300);
  EXPECT_TRUE(UiState().orbit_active) << "beside the column";
}

TEST_P(InputMessages, TouchesFarOffTheDisplayAreNoRelease) {
  touch(1, 0, 0);
  Drain3DTouchEvents();
  // As a 16-bit number -1 is 0xFFFF, whose high byte equals the 0xFF that marks a release in a
  // message.
  touch(2, -cx() - 1, -cy() - 1);  // (-1, -1): the release marker's high bytes
  Drain3DTouchEvents();
  EXPECT_NE(UiState().button_mode, kButtonReleased);
  // Too large for the two bytes a coordinate has in a message.
  touch(2, 1 << 30, -(1 << 30));
  Drain3DTouchEvents();
  EXPECT_NE(UiState().button_mode, kButtonReleased);
  send({0, kInputRelease, 0xFF, 0, 0xFF, 0});
  EXPECT_EQ(UiState().button_mode, kButtonReleased) << "type 51 with the marker";
  UiState().button_mode = kButtonHeld;
  // Only the first of the two marker bytes differs, so both are needed for a release.
  send({0, kInputRelease, 0xFE, 0, 0xFF, 0});
  EXPECT_EQ(UiState().button_mode, kButtonHeld) << "type 51 without it: ignored";
}

INSTANTIATE_TEST_SUITE_P(Styles, InputMessages, ::testing::Values(0, 1, 2));

}  // namespace
