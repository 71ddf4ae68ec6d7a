/*
 * Turns the labels of a UI layout into simple readable pictures and paints them into the layout's
 * atlas rectangles on an RGBA canvas. PaintUiLabels walks the rows, PictureOfLabel picks a look,
 * caption and colour from the label's text, the UI style, the image index and the build, and
 * PaintLabel draws that look inside the rectangle. The label rules run in a fixed order and the
 * first match wins, so moving one can change the result. The font has to be loaded before
 * painting; without it the shapes still appear but the captions are left out.
 */
#include "render/qvsvm_label_images.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

namespace qvsvm_labels {

namespace {

// Red sits in the low byte, so on a little-endian machine copying the word into the canvas stores
// r, g, b, a in that order. Rgba(30, 44, 66) is 0xFF422C1E.
constexpr uint32_t Rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  return (uint32_t)r | (uint32_t)g << 8 | (uint32_t)b << 16 | (uint32_t)a << 24;
}

constexpr uint32_t kPanel = Rgba(30, 44, 66), kButton = Rgba(48, 76, 116), kButtonRim = Rgba(220, 228, 240),
                   kSelected = Rgba(226, 132, 28), kText = Rgba(255, 255, 255), kBar = Rgba(200, 210, 225);

bool starts(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// The number at the end of a label ("checkbox 7" → 7), -1 without one.
int trailing_number(const std::string& s) {
  // Walks back over digits only, so a minus sign is not part of the number. A string that ends in
  // another character leaves i at the end and answers -1.
  size_t i = s.size();
  while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9') --i;
  return i == s.size() ? -1 : std::atoi(s.c_str() + i);
}

// The vehicle colours of UI styles 1 and 2 (the colour menu offers the first eight).
struct NamedColour {
  const char* name;
  uint32_t rgb;
};
// The order is relied on: row values 4 to 12 and checkboxes 5 to 12 index this table, so moving or
// inserting a colour changes what those labels show.
constexpr NamedColour kColours[] = {
    {"Silver", Rgba(195, 200, 198)}, {"Beige", Rgba(186, 175, 169)}, {"Red", Rgba(120, 0, 14)},
    {"Blue", Rgba(1, 37, 72)},       {"Grey", Rgba(72, 78, 85)},     {"Black", Rgba(16, 18, 19)},
    {"Green", Rgba(79, 216, 14)},    {"Yellow", Rgba(248, 181, 40)}, {"Dark grey", Rgba(5, 6, 7)},
};

// The value image of a settings row, numbered as the rows' value index is.
std::string row_value(int v) {
  static const char* const kFixed[] = {"Main view: 2D", "Main view: with 3D", "Top view: left",
                                       "Top view: right"};
  if (v >= 0 && v < 4) return kFixed[v];
  // Value 4 is Silver and 12 is Dark grey. The ranges follow each other without gaps, and a value
  // outside 0 to 17, negative ones included, ends as the plain word.
  if (v >= 4 && v < 13) return std::string("Colour: ") + kColours[v - 4].name;
  static const char* const kSignal[] = {"Signal view: auto", "Signal view: on", "Signal view: off"};
  if (v >= 13 && v < 16) return kSignal[v - 13];
  if (v == 16) return "Language: English";
  if (v == 17) return "Language: Korean";
  return "Value";
}

// The settings popups by menu: title, then the line under it.
const char* const kMenuTitles[] = {"Main view",        "Top view side", "Vehicle colour",
                                   "Turn-signal view", "Language",      "Settings"};

// Consulted only after the pattern rules have passed, so an entry for a label they already catch,
// such as select system menu 0 with its on and off images, would have no effect. The keys must
// match the label character for character. The map is built on the first call.
const std::map<std::string, std::string>& fixed_captions() {
  static const std::map<std::string, std::string> k = {
      {"OK btn", "OK"},
      {"opacity_up", "Opacity up"},
      {"opacity_down", "Opacity down"},
      {"update start button", "Update software"},
      {"Progress contents", "Keep the power on"},
      {"select system menu 1", "Time setting"},
      {"select system menu 2", "Format storage"},
      {"DRVREC Ok", "OK"},
      {"DRVREC Cancel", "Cancel"},
      {"Time Ok", "OK"},
      {"Time Cancel", "Cancel"},
      {"format title", "Format storage"},
      {"format memory", "Erase all recordings?"},
      {"format info", "This cannot be undone"},
      {"FORMAT Cancel", "Cancel"},
      {"record video delete btn", "Delete"},
      {"record video delete all btn", "Delete all"},
      {"record video window back btn", "Back"},
      {"record video window up btn", "Up"},
      {"record video window down btn", "Down"},
      {"record video type always btn", "Continuous recordings"},
      {"record video type event btn", "Event recordings"},
      {"File Popup save state icon", "Saving"},
      {"File Popup delete state icon", "Deleting"},
      {"File Popup delete all state icon", "Deleting all"},
      {"File Popup Cancel", "Cancel"},
      {"File Popup Ok", "OK"},
      {"File Popup Message Result", "OK"},
      {"Video Player backword button", "Rewind"},
      {"Video Player forword button", "Forward"},
      {"Video Player exit button", "Close"},
      {"enable menu Button", "Menu"},
      {"common button 1", "Clock"},
      {"common button 2", "Back"},
      {"dual Button 4", "Dual view"},
      {"dual Button 5", "Dual view"},
      {"wide view button 0", "Wide view"},
      {"wide view button 1", "Wide view"},
  };
  return k;
}

// The pages take the black date and time and the dark version lines of UI styles 1 and 2 on a
// light ground; pop-ups take their light digits on a dark one.
constexpr uint32_t kPage = Rgba(222, 228, 236), kWindow = Rgba(70, 86, 112), kPopup = Rgba(36, 50, 76),
                   kPaleSelected = Rgba(250, 214, 168);

uint32_t panel_colour(int style, const std::string& n) {
  if (n == "SW info contents ") return style == 0 ? kPopup : Rgba(240, 242, 246);
  if (n == "setting window back ground UI" || n == "draw set back ground ") return kWindow;
  if (starts(n, "pop up back ground") || n == "Video Player PopUp") return kPopup;
  return kPanel;
}

bool is_panel(const std::string& n) {
  return has(n, "back ground") || has(n, "background") || has(n, "Background UI") || has(n, " bg") ||
         n == "SW info contents " || n == "Video Player PopUp" || n == "pop up back" || n == "BVM_tile" ||
         n == "BVM_ring" || n == "BVM_glow" || n == "default rotation ring UI";
}

// The settings window's page backgrounds share the separators' label: line 0, and in UI style 0
// lines 1 and 2 too.
bool is_page_background(int style, const std::string& n) {
  const int k = trailing_number(n);
  return starts(n, "setting window line") && (k == 0 || (style == 0 && k < 3));
}

// Also true for the labels of the page backgrounds, so PictureOfLabel has to ask
// is_page_background first.
bool is_line(const std::string& n) {
  return starts(n, "setting window line") || starts(n, "Time setting text") || has(n, "under line") ||
         starts(n, "split btn line") || n == "Draw Background line" || starts(n, "Video Player Progress Bar");
}

// The setting window's tabs: the second build's five; the first build's four in UI style 0 (the
// vehicle colour on a page of its own) and three in UI styles 1 and 2.
std::string tab_caption(int style, int tab, uint16_t build) {
  static const char* const kSecond[] = {"Close", "Settings", "System", "Recordings", "Software version"};
  static const char* const kFirstStyle0[] = {"Close", "Settings", "Vehicle colour", "Software"};
  static const char* const kFirst[] = {"Close", "Settings", "Software"};
  // A build value other than the first build's counts as the second's. Tab 2 reads System there,
  // Vehicle colour in the first build's style 0 and Software in its other styles. A label without
  // a number arrives as -1 and reads Tab -1.
  if (build == kUiLabelFirstBuild) {
    if (style == 0 && tab >= 0 && tab < 4) return kFirstStyle0[tab];
    if (style != 0 && tab >= 0 && tab < 3) return kFirst[tab];
  } else if (tab >= 0 && tab < 5) {
    return kSecond[tab];
  }
  return "Tab " + std::to_string(tab);
}

// The first build's menus and option pop-up: the second build's menu actions by number.
const char* const kMenuActions[] = {"Close menu",  "Camera command", "3D view",
                                    "Guide lines", "Option",         "Settings"};
const char* const kOptions[] = {"Menu bar", "Camera command",  "3D view",     "Guide lines",
                                "Option",   "Settings window", "Signal view", "Always on"};

LabelPicture captioned(std::string text) { return {Look::kButton, std::move(text), 0}; }

// The first build's UI style 0 bar of twelve, by its image sets: 2D normal, 2D front-active,
// 2D rear-active (the 2D pairs name the member shown), 3D normal, 3D on.
std::string style0_bar_caption(int button, int set) {
  static const char* const kBar[12][5] = {
      {"3D view", "3D view", "3D view", "2D view", "2D view"},
      {"Spare", "Spare", "Spare", "Spare", "Spare"},
      {"Front / rear", "Front", "Rear", "3D view", "3D view"},
      {"Wide", "Wide front", "Wide rear", "Clock view", "Clock view on"},
      {"Dual", "Dual front", "Dual rear", "Trailer 3D", "Trailer 3D on"},
      {"Left corners", "Front left", "Rear left", "Left corners", "Left corners"},
      {"Right corners", "Front right", "Rear right", "Right corners", "Right corners"},
      {"Spare", "Spare", "Spare", "Spare", "Spare"},
      {"Spare", "Spare", "Spare", "Spare", "Spare"},
      {"Settings", "Settings", "Settings", "Settings", "Settings"},
      {"Camera command", "Camera command", "Camera command", "Camera command", "Camera command"},
      {"Wide 3D", "Wide 3D", "Wide 3D", "Wide 3D", "Wide 3D on"},
  };
  // A label without a number comes in as -1 and gets the general word. The image set is clamped
  // instead, so button 3 with set 7 is read as set 4, Clock view on.
  if (button < 0 || button >= 12) return "Menu";
  return kBar[button][std::clamp(set, 0, 4)];
}

// Labels of the settings, system and software pages.
bool settings_picture(int style, const std::string& n, int index, LabelPicture* out) {
  // out is written only on the branches that answer true; false lets the caller try the next group
  // of rules.
  const int k = trailing_number(n);
  if (starts(n, "checkbox ") && style == 0) {
    static const char* const kStyle0[] = {"2D view", "3D view", "Guide lines on", "Guide lines off", "Silver",
                                          "Red",     "Grey",    "Beige",          "Black",           "Dark",
                                          "Blue"};
    *out = captioned(k >= 0 && k < 11 ? kStyle0[k] : "Choice");
  } else if (starts(n, "checkbox ")) {
    // Checkboxes 5 to 12 are the first eight colours: 7 takes entry 2, Red. From 13 on the answer
    // is false and the label's own words become the caption.
    if (k == 0 || k == 1)
      *out = captioned(k == 0 ? "First choice" : "Second choice");
    else if (k >= 2 && k <= 4)
      *out = captioned(k == 2 ? "Auto" : k == 3 ? "On" : "Off");
    else if (k >= 5 && k <= 12)
      *out = {Look::kSwatch, kColours[k - 5].name, kColours[k - 5].rgb};
    else
      return false;
  } else if (starts(n, "select mode menu ")) {
    *out = captioned(row_value(index));
  } else if (starts(n, "arror ui ")) {
    static const char* const kEntries[] = {"Main view", "Top view side", "Vehicle colour", "Turn-signal view",
                                           "Language"};
    *out = {Look::kFrame, k >= 5 && k <= 9 ? kEntries[k - 5] : "", 0};
  } else if (starts(n, "title ") && k >= 0 && k < 6) {
    *out = captioned(index == 0 ? kMenuTitles[k]
                     : k == 2   ? "Colour and opacity, then OK"
                                : "Choose, then OK");
  } else if (n == "title") {
    static const char* const kParts[] = {"System setting", "Drive recording", "Choose", "on or off,",
                                         "then OK"};
    *out = captioned(style == 2 ? kParts[std::min(index, 4)] : index == 0 ? kParts[0] : kParts[1]);
  } else if (n == "select system menu 0") {
    *out = captioned(index == 0 ? "Drive recording: off" : "Drive recording: on");
  } else if (n == "DRVREC checkbox") {
    *out = captioned(index == 0 ? "Off" : "On");
  } else if (starts(n, "Time setting button ")) {
    *out = {k < 5 ? Look::kArrowUp : Look::kArrowDown, "", 0};
  } else if (n == "FORMAT Ok") {
    *out = captioned(index == 0 ? "Format" : "OK");
  } else if (n == "Format Loading") {
    *out = {Look::kSpinner, "", (uint32_t)index};
  } else if (n == "Progress title") {
    *out = captioned(index == 0 ? "Updating software" : "Update failed");
  } else if (n == "update error image") {
    static const char* const kErrors[] = {"No update file on the USB stick", "Unsupported file (.qvu)",
                                          "More than one update file", "Update error"};
    *out = captioned(kErrors[std::min(index, 3)]);
  } else {
    return false;
  }
  return true;
}

// Labels of the recordings, the player and the first build's screens.
bool other_picture(int style, const std::string& n, int index, LabelPicture* out) {
  const int k = trailing_number(n);
  if (starts(n, "list_item_")) {
    // the row under the recording's date, which the list writes itself
    *out = index == 0 ? captioned("Video") : LabelPicture{Look::kPanel, "", kPage};
  } else if (n == "page text") {
    *out = {Look::kPanel, "", kPage};  // under the page counter the list writes
  } else if (n == "Rec Popup Message") {
    *out = captioned("Recording message " + std::to_string(index + 1));
  } else if (n == "Video Player play icon") {
    *out = captioned(index == 0 ? "Pause" : "Play");
  } else if (n == "Record State UI" || n == "Record State Event UI") {
    *out = captioned(n == "Record State UI" ? "REC" : "EVENT REC");
  } else if (starts(n, "default Button")) {
    // Styles other than 0 number the six menu actions, and a button past them becomes Menu 7 and
    // up. Style 0 reads its bar table instead, where index selects the image set.
    if (style != 0 && k >= 0 && k < 6)
      *out = captioned(kMenuActions[k]);
    else
      *out = captioned(style == 0 ? style0_bar_caption(k, index) : "Menu " + std::to_string(k + 1));
  } else if (n == "pop up text") {
    *out = captioned(std::string(kOptions[std::min(index, 7)]));
  } else if (n == "pop up icon") {
    *out = captioned("Option");
  } else if (n == "Warning msg UI") {
    *out = captioned("Check the surroundings directly");
  } else if (starts(n, "Enable Button") || starts(n, "Button")) {
    *out = captioned("View " + std::to_string(k));
  } else if (starts(n, "bvm draw ")) {
    *out = captioned("Bird view " + std::to_string(k));
  } else if (n == "enable menu button area") {
    *out = {Look::kPanel, "", kPanel};
  } else {
    return false;
  }
  return true;
}

// A short name of the label's place: its words without the widget kind, first letter capital.
std::string place_name(const std::string& label) {
  std::string s;
  // Underscores become blanks first so that the widget kinds, which start with a blank, are found
  // after them too. Each kind is erased once, wherever it stands: view_btn 3 turns into View 3.
  for (char c : label) s += c == '_' ? ' ' : c;
  for (const char* kind : {" btn", " button", " Button", " UI", " icon"}) {
    const size_t at = s.find(kind);
    if (at != std::string::npos) s.erase(at, strlen(kind));
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = (char)(s[0] - 'a' + 'A');
  return s;
}

void blend(Canvas& c, int x, int y, uint32_t colour, float coverage) {
  // Clipping sits here, so callers may pass pixels beyond the canvas and coverages below zero;
  // those above one are capped below.
  if (x < 0 || y < 0 || x >= c.w || y >= c.h || coverage <= 0) return;
  uint8_t* p = c.rgba + ((size_t)y * (size_t)c.w + (size_t)x) * 4;
  const float a = std::min(coverage, 1.0f) * (float)(colour >> 24) / 255.0f;
  for (int k = 0; k < 3; ++k)
    p[k] = (uint8_t)std::lround(p[k] * (1 - a) + (float)(colour >> (8 * k) & 255) * a);
  // The greater alpha is kept, so soft glyph edges do not make an opaque button see-through, while
  // on a cleared ground the text brings its own alpha.
  p[3] = (uint8_t)std::max<int>(p[3], (int)std::lround(a * 255));
}

void fill(Canvas& c, int l, int t, int r, int b, uint32_t colour) {
  // Replaces the pixels together with their alpha instead of blending, which is what lets a
  // transparent colour clear an area. The bounds are clipped, and an inverted rectangle draws
  // nothing.
  for (int y = std::max(t, 0); y < std::min(b, c.h); ++y)
    for (int x = std::max(l, 0); x < std::min(r, c.w); ++x)
      memcpy(c.rgba + ((size_t)y * (size_t)c.w + (size_t)x) * 4, &colour, 4);
}

// A filled rectangle with rounded corners and a rim of `rim` pixels.
void rounded(Canvas& c, int l, int t, int r, int b, int radius, int rim, uint32_t inside, uint32_t edge) {
  // The limit of half the shorter side keeps the corner centres in order; std::clamp below needs
  // its lower bound not to exceed its upper one.
  radius = std::max(0, std::min({radius, (r - l) / 2, (b - t) / 2}));
  // There is no clipping here: the rectangle must already lie on the canvas, which PaintLabel
  // ensures by clamping it.
  for (int y = t; y < b; ++y)
    for (int x = l; x < r; ++x) {
      // The nearest point of the inner rectangle spanned by the corner centres. Along a straight
      // side the distance has one component; in a corner it is the distance from that corner's
      // centre.
      const float cx = std::clamp((float)x + 0.5f, (float)(l + radius), (float)(r - radius)),
                  cy = std::clamp((float)y + 0.5f, (float)(t + radius), (float)(b - radius));
      const float d = std::hypot((float)x + 0.5f - cx, (float)y + 0.5f - cy);
      // Pixels outside the arc keep what was there. In a corner with radius 8 and rim 1, a
      // distance of 8.6 is skipped, 7.5 is rim and 6 is inside.
      if (d > (float)radius + 0.5f && radius > 0) continue;
      const int from_edge = std::min({x - l, r - 1 - x, y - t, b - 1 - y});
      const bool on_rim = from_edge < rim || (radius > 0 && d > (float)(radius - rim));
      uint32_t colour = on_rim ? edge : inside;
      memcpy(c.rgba + ((size_t)y * (size_t)c.w + (size_t)x) * 4, &colour, 4);
    }
}

// A line of `width` pixels along the inside of the rectangle.
void frame(Canvas& c, int l, int t, int r, int b, int width, uint32_t colour) {
  fill(c, l, t, r, t + width, colour), fill(c, l, b - width, r, b, colour);
  fill(c, l, t, l + width, b, colour), fill(c, r - width, t, r, b, colour);
}

void triangle(Canvas& c, int l, int t, int r, int b, bool up, uint32_t colour) {
  const float cx = (float)(l + r) / 2, h = (float)(b - t), w = (float)(r - l);
  for (int y = t; y < b; ++y) {
    // f is taken at pixel centres, so over ten rows it goes from 0.05 to 0.95. The half width
    // grows with it for an upward arrow and shrinks for a downward one.
    const float f = ((float)y + 0.5f - (float)t) / h;
    const float half = (up ? f : 1 - f) * w / 2;
    for (int x = l; x < r; ++x)
      if (std::fabs((float)x + 0.5f - cx) <= half) blend(c, x, y, colour, 1);
  }
}

// One frame of the loading ring: eight dots, the frame's one bright.
void spinner(Canvas& c, int l, int t, int r, int b, int frame) {
  // The ring scales with the shorter side: 100 pixels give a radius of 36 and dots of about 10, so
  // the ring reaches 46 and stays inside the half side of 50.
  const float cx = (float)(l + r) / 2, cy = (float)(t + b) / 2,
              radius = (float)std::min(r - l, b - t) * 0.36f;
  const float dot = radius * 0.28f;
  for (int i = 0; i < 8; ++i) {
    // Steps of an eighth of a turn, clockwise from the top because y grows downward: dot 2 is at
    // the right.
    const float angle = (float)i * 0.785398f, x = cx + radius * std::sin(angle),
                y = cy - radius * std::cos(angle);
    const uint32_t colour = i == frame % 8 ? Rgba(255, 255, 255) : Rgba(120, 140, 170);
    // The coverage falls from full to none over one pixel at the dot's rim, which softens its
    // edge; blend ignores the negative values further out.
    for (int py = (int)(y - dot) - 1; py <= (int)(y + dot) + 1; ++py)
      for (int px = (int)(x - dot) - 1; px <= (int)(x + dot) + 1; ++px)
        blend(c, px, py, colour, dot + 0.5f - std::hypot((float)px + 0.5f - x, (float)py + 0.5f - y));
  }
}

}  // namespace

LabelPicture PictureOfLabel(int style, const std::string& label, int index, uint16_t build) {
  LabelPicture p;
  if (starts(label, "setting window button "))
    return captioned(tab_caption(style, trailing_number(label), build));
  // UI style 0's dimmer is also the power warning's ground: a thin frame shows it
  if (label == "pop up back ground1") return {Look::kDimmer, "", style == 0 ? 1u : 0u};
  if (is_page_background(style, label)) return {Look::kPanel, "", kPage};
  if (is_line(label)) return {Look::kLine, "", 0};
  if (is_panel(label)) return {Look::kPanel, "", panel_colour(style, label)};
  if (settings_picture(style, label, index, &p) || other_picture(style, label, index, &p)) return p;
  const auto& fixed = fixed_captions();
  const auto it = fixed.find(label);
  return captioned(it != fixed.end() ? it->second : place_name(label));
}

bool CaptionFont::Load(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    // A file that cannot be opened yields no bytes and fails the size test, so the next path is
    // tried.
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    if (bytes.size() < 64) continue;
    const int offset = stbtt_GetFontOffsetForIndex(bytes.data(), 0);
    if (offset < 0 || !stbtt_InitFont(&info_, bytes.data(), offset)) continue;
    bytes_ = std::move(bytes);
    // the font info points into the bytes: initialise it again over the kept copy
    stbtt_InitFont(&info_, bytes_.data(), offset);
    return true;
  }
  return false;
}

float CaptionFont::Width(const std::string& text, float scale) const {
  // Has to add up the same advances and kerning as DrawLine, or centring and fitting go wrong.
  // Each byte is taken as one code point, so UTF-8 sequences are not decoded; the unsigned cast
  // keeps bytes above 127 positive.
  float w = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    int advance = 0, bearing = 0;
    stbtt_GetCodepointHMetrics(&info_, (unsigned char)text[i], &advance, &bearing);
    w += (float)advance * scale;
    if (i + 1 < text.size())
      w += (float)stbtt_GetCodepointKernAdvance(&info_, (unsigned char)text[i], (unsigned char)text[i + 1]) *
           scale;
  }
  return w;
}

void CaptionFont::DrawLine(Canvas& c, float x, float baseline, float scale, const std::string& text,
                           uint32_t colour, int l, int t, int r, int b) const {
  for (size_t i = 0; i < text.size(); ++i) {
    const int ch = (unsigned char)text[i];
    int advance = 0, bearing = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetCodepointHMetrics(&info_, ch, &advance, &bearing);
    // The fraction of x goes into both the box and the bitmap call; they must receive the same
    // value, or the glyph might not fit its buffer. For x = 10.4 the shift is 0.4 and whole pixels
    // count from 10.
    const float shift = x - std::floor(x);
    stbtt_GetCodepointBitmapBoxSubpixel(&info_, ch, scale, scale, shift, 0, &x0, &y0, &x1, &y1);
    const int gw = x1 - x0, gh = y1 - y0;
    // A blank has an empty box: nothing is drawn, but the pen position below still moves on.
    if (gw > 0 && gh > 0) {
      std::vector<unsigned char> glyph((size_t)gw * (size_t)gh);
      stbtt_MakeCodepointBitmapSubpixel(&info_, glyph.data(), gw, gh, gw, scale, scale, shift, 0, ch);
      const int left = (int)std::floor(x) + x0, top = (int)std::lround(baseline) + y0;
      for (int y = 0; y < gh; ++y)
        for (int xx = 0; xx < gw; ++xx) {
          const int px = left + xx, py = top + y;
          if (px >= l && px < r && py >= t && py < b)
            blend(c, px, py, colour, glyph[(size_t)y * gw + xx] / 255.0f);
        }
    }
    x += (float)advance * scale;
    if (i + 1 < text.size())
      x += (float)stbtt_GetCodepointKernAdvance(&info_, ch, (unsigned char)text[i + 1]) * scale;
  }
}

void CaptionFont::Draw(Canvas& c, int l, int t, int r, int b, const std::string& text, uint32_t colour,
                       bool left) const {
  if (!Loaded() || text.empty() || r - l < 4 || b - t < 4) return;
  int ascent = 0, descent = 0, gap = 0;
  stbtt_GetFontVMetrics(&info_, &ascent, &descent, &gap);
  const float box_w = (float)(r - l), box_h = (float)(b - t);
  // one line as large as fits (up to 60 % of the height), else two lines split at a blank
  std::vector<std::string> lines = {text};
  float px = std::min(box_h * 0.6f, 48.0f);
  float scale = stbtt_ScaleForPixelHeight(&info_, px);
  const float fit = box_w / std::max(Width(text, scale), 1.0f);
  // Looks for a blank from just before the middle, then for the last one anywhere. Front left has
  // ten characters, so the search starts at 4 and splits at 5. The length is tested first because
  // it is unsigned and a short text would wrap below zero.
  const size_t blank = text.find(' ', text.size() / 2 > 0 ? text.size() / 2 - 1 : 0);
  const size_t split = blank != std::string::npos ? blank : text.rfind(' ');
  // Two lines are used only if a single one would shrink below three quarters and the box is at
  // least 40 high.
  if (fit < 0.75f && split != std::string::npos && box_h >= 40) {
    lines = {text.substr(0, split), text.substr(split + 1)};
    px = std::min(box_h * 0.36f, 40.0f);
    scale = stbtt_ScaleForPixelHeight(&info_, px);
  }
  float widest = 0;
  for (const std::string& line : lines) widest = std::max(widest, Width(line, scale));
  if (widest > box_w) scale *= box_w / widest, px *= box_w / widest, widest = box_w;
  const float line_h = (float)(ascent - descent) * scale;
  // descent is negative, so ascent - descent is the full line height. A box 50 high with one line
  // of 30, 24 of it ascent, leaves 10 above and puts the baseline at t + 34.
  float baseline = (float)t + (box_h - line_h * (float)lines.size()) / 2 + (float)ascent * scale;
  for (const std::string& line : lines) {
    const float w = Width(line, scale);
    const float x = left ? (float)l : (float)l + (box_w - w) / 2;
    DrawLine(c, x, baseline, scale, line, colour, l, t, r, b);
    baseline += line_h;
  }
}

std::vector<std::string> CaptionFontPaths(const std::string& beside) {
  std::vector<std::string> paths;
  // An empty directory is left out, since the path would otherwise point to the root of the file
  // system. The order counts because Load stops at the first usable font.
  if (!beside.empty()) paths.push_back(beside + "/Roboto-Regular.ttf");
  paths.push_back("/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf");
  paths.push_back("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  return paths;
}

void PaintLabel(Canvas& c, const CaptionFont& font, const AtlasRect& a, const LabelPicture& p,
                bool alternate) {
  // the tables are outside input: a rectangle is painted only where it lies on the canvas
  const auto on = [](float v, int size) {
    // Infinities and NaN become 0 before the cast to int, which is undefined for them; other
    // values are limited to the canvas.
    return std::isfinite(v) ? (int)std::clamp(v, 0.0f, (float)size) : 0;
  };
  const int l = on(a.x0, c.w), t = on(a.y0, c.h), r = on(a.x1, c.w), b = on(a.y1, c.h);
  if (r <= l || b <= t || !c.rgba) return;
  // A shorter side of 24 gives a rim of 2 and a padding of 3.
  const int rim = std::max(1, std::min(3, std::min(r - l, b - t) / 12));
  const int pad = std::max(2, std::min(r - l, b - t) / 8);
  switch (p.look) {
    case Look::kPanel:  // flat: the small image is stretched over large rectangles
      // a light page's chosen look stays light under the dark text written on it
      fill(c, l, t, r, b,
           !alternate          ? p.colour | 0xFF000000u
           : p.colour == kPage ? kPaleSelected
                               : kSelected);
      return;
    case Look::kLine:
      fill(c, l, t, r, b, alternate ? kSelected : kBar);
      return;
    case Look::kDimmer:
      fill(c, l, t, r, b, Rgba(0, 0, 0, 150));
      // colour serves as a flag here: PictureOfLabel sets it to 1 in UI style 0 and to 0
      // otherwise.
      if (p.colour) frame(c, l, t, r, b, 3, kButtonRim);
      return;
    case Look::kSpinner:
      rounded(c, l, t, r, b, 8, rim, kButton, kButtonRim);
      // For this look colour carries the image index, which selects the bright dot.
      spinner(c, l, t, r, b, (int)p.colour);
      return;
    case Look::kArrowUp:
    case Look::kArrowDown:
      rounded(c, l, t, r, b, 6, rim, alternate ? kSelected : kButton, kButtonRim);
      triangle(c, l + pad * 2, t + pad, r - pad * 2, b - pad, p.look == Look::kArrowUp, kText);
      return;
    case Look::kFrame: {
      // Clears the area first, alpha included, so that only the frame and the words are left
      // visible in it.
      fill(c, l, t, r, b, Rgba(0, 0, 0, 0));
      // on the light page: a mid frame, dark words
      frame(c, l, t, r, b, rim, alternate ? kSelected : Rgba(110, 128, 156));
      // the caption on the left half: the row's value stands at its right end
      font.Draw(c, l + pad * 2, t + pad, l + (r - l) / 2, b - pad, p.caption, Rgba(23, 23, 25), true);
      return;
    }
    case Look::kSwatch: {
      rounded(c, l, t, r, b, 8, rim, alternate ? kSelected : kButton, kButtonRim);
      // On a wide box 50 high the rim is 3, the padding 6 and the inset 6; the colour reaches down
      // to row 30 and the name takes the rest.
      const int inset = rim + pad / 2, mid = t + (b - t) * 3 / 5;
      fill(c, l + inset, t + inset, r - inset, mid, p.colour | 0xFF000000u);
      font.Draw(c, l + inset, mid, r - inset, b - inset, p.caption, kText);
      return;
    }
    case Look::kButton:
      rounded(c, l, t, r, b, 8, rim, alternate ? kSelected : kButton, kButtonRim);
      font.Draw(c, l + pad, t + pad / 2 + rim, r - pad, b - pad / 2 - rim, p.caption, kText);
      return;
  }
}

void PaintUiLabels(Canvas& c, const CaptionFont& font, int style, const uint8_t* layout,
                   const std::vector<UiLabelRow>& rows) {
  std::vector<bool> painted(kLayoutAtlasRects, false);
  painted[0] = true;  // the empty image
  for (const UiLabelRow& row : rows)
    for (int i = 0; i < row.count; ++i)
      for (bool alternate : {false, true}) {
        if (alternate && row.alt_atlas == kNoAtlas) continue;
        // The alternate run has its own start but the same offsets: image i of a row is atlas + i,
        // and its chosen look is alt_atlas + i.
        const int index = (alternate ? row.alt_atlas : row.atlas) + i;
        // The range test has to come before the lookup in painted. An index shared by several rows
        // keeps the picture of the first row that reaches it.
        if (index < 0 || index >= kLayoutAtlasRects || painted[(size_t)index]) continue;
        painted[(size_t)index] = true;
        const uint16_t build = row.flags & kUiLabelFirstBuild ? kUiLabelFirstBuild : kUiLabelSecondBuild;
        PaintLabel(c, font, LayoutAtlasRect(layout, index), PictureOfLabel(style, row.name, i, build),
                   alternate);
      }
}

}  // namespace qvsvm_labels
