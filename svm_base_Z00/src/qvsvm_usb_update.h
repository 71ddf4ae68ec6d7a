#pragma once
// The software update from the USB stick as the version pop-ups offer it. UI style 0 checks the
// stick's listing itself and shows a one-frame power warning or an error text; UI styles 1 and
// 2 drive the update window (idle, under way, failed) with atlas images. Nothing is copied or
// installed here: a good stick only switches the screens. Loop thread only.
#include <cstdint>
#include <cstdio>

// The stick's mount folder, a device path.
constexpr const char* kUsbStickFolder = "/run/media/sda1";

// What one listing of the stick holds for UI style 0's checks. Both drop the listing's first
// (heading) line unread; a name counts only when its extension is followed directly by the
// line end, on lines as a 256-byte line read cuts them, each echoed to standard output.
struct UsbListingCheck {
  bool heading = false;      // the listing had a first line
  int32_t lines = 0;         // lines read after it (the package check only)
  int32_t packages = 0;      // ".zu3" lines (the package check reads every line)
  bool unsupported = false;  // a ".qvu" line ended the reading (the format check only)
  bool complete = false;     // the reading came to the listing's end
};
UsbListingCheck ScanQvuListing(FILE* listing);
UsbListingCheck ScanZu3Listing(FILE* listing);

// UI style 0's two checks over the stick's listing, with their effects on the UI state and
// their warnings. CheckQvuFile answers whether an unsupported package ends the checks.
bool CheckQvuFile();
void CheckZu2File();
// The press of UI style 0's update start button: the section closes, then both checks.
void StartUpdateCheckStyle0();

// The error text of UI style 0's check code (1, 2, 3); null for any other code.
const char* UpdateErrorText(uint8_t code);

// The update window's two presses (UI styles 1 and 2): the start in the idle state searches
// the stick and moves to under way or failed; OK in the failed state goes back to idle.
void StartUpdateSearch();
void AcknowledgeUpdateFailure();

// Which of the failed state's four error images a search result shows: 0 no package or no
// stick (2), 1 a ".qvu" package (3), 2 more than one package (4, 5), 3 any other result.
int32_t UpdateErrorImageIndex(int32_t result);

// Drawn every frame while the version pop-up's hidden section is open: UI style 0's section,
// respectively the update window of UI styles 1 and 2.
void DrawUpdateSectionStyle0();
void DrawUpdateWindow();
// Text of the on-device screens at layout pixel (x, y) in a size, all times the UI scale, from
// the current window's content origin; a shadowed text is first drawn one pixel right and down
// in black with alpha 200.
void DrawScreenText(float x, float y, float size, uint32_t colour, const char* text, bool shadowed);
// UI style 0's error text of `update_error`, while it is not 0.
void F1_UpdateErrMsg();
// The failed state's error image of a search result.
void DrawUpdateErrorImage(int32_t result);
