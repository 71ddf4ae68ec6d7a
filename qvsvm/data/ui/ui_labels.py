"""The labels of the on-device screens for write_screen_tables.py: per UI style, every label's
screen rectangles (layout pixels: 1280 x 720, times the UI scale in UI styles 1 and 2) and atlas
rectangles (free rows of atlas B), the layout table's first two blocks that hold them, and the
label file "labels_f<style>.tbl" (format in docs/formats.md).

A screen adds its labels with a function (builder, style) appended to SCREENS; the builder gives
each label its screen rectangles and allocates its images in atlas B's free rows."""
import struct

SCREEN_BYTES, ATLAS_BYTES = 5016, 8096
SCREEN_RECTS, ATLAS_RECTS = SCREEN_BYTES // 16, ATLAS_BYTES // 16
FIRST_SCREEN = 40        # below: the rows the touch handling and the key tables use
ATLAS_WIDTH = 2048
ATLAS_BANDS = [(1000, 1900), (1950, 2960), (3000, 4470)]  # rows no other sprite of atlas B uses
IMAGE_MAX = (600, 100)   # a captioned image's largest atlas size, its screen shape kept
PLAIN_MAX = (96, 64)     # panels and bars are one colour: a small image stretched
NO_ATLAS = 0xFFFF
OWN_SCREENS = 1
FIRST_BUILD, SECOND_BUILD = 0x100, 0x200  # a row only that build reads (neither: both)


def is_plain(style, name):
    """Whether the label's images are one-colour panels or bars (the sample atlas paints them
    so; render/qvsvm_label_images.cpp)."""
    words = ("back ground", "background", "Background", " bg", "under line", "split btn line",
             "Progress Bar", "Time setting text")
    whole = ("SW info contents ", "Video Player PopUp", "pop up back", "BVM_tile", "BVM_ring", "BVM_glow",
             "default rotation ring UI", "enable menu button area")
    return any(w in name for w in words) or name in whole or name.startswith("setting window line")


class Builder:
    def __init__(self, style=1):
        self.style = style
        self.screens = []           # screen rectangles from FIRST_SCREEN on
        self.atlas = [(0, 0, 0, 0)]  # atlas rectangle 0 stays empty
        self.rows = []              # (name, screen, atlas, alt_atlas, count, flags)
        self.band, self.x, self.y, self.shelf = 0, 0, ATLAS_BANDS[0][0], 0

    def screen(self, rect):
        if rect in self.screens:
            return FIRST_SCREEN + self.screens.index(rect)
        self.screens.append(rect)
        assert FIRST_SCREEN + len(self.screens) <= SCREEN_RECTS, "screen rectangles overflow"
        return FIRST_SCREEN + len(self.screens) - 1

    def image(self, w, h, plain=False, full_size=False):
        if full_size:
            pass
        elif plain:
            w, h = min(w, PLAIN_MAX[0]), min(h, PLAIN_MAX[1])
        else:
            f = min(1.0, IMAGE_MAX[0] / w, IMAGE_MAX[1] / h)
            w, h = int(w * f), int(h * f)
        w, h = max(8, w), max(8, h)
        if self.x + w > ATLAS_WIDTH:
            self.x, self.y, self.shelf = 0, self.y + self.shelf + 2, 0
        if self.y + h > ATLAS_BANDS[self.band][1]:
            self.band += 1
            assert self.band < len(ATLAS_BANDS), "atlas B's free rows are full"
            self.x, self.y, self.shelf = 0, ATLAS_BANDS[self.band][0], 0
        rect = (float(self.x), float(self.y), float(self.x + w), float(self.y + h))
        self.x += w + 2
        self.shelf = max(self.shelf, h)
        self.atlas.append(rect)
        assert len(self.atlas) <= ATLAS_RECTS, "atlas rectangles overflow"
        return len(self.atlas) - 1

    def fixed_image(self, rect):
        """An image at atlas rectangle rect (x0, y0, x1, y1) that the screen's code fixes."""
        self.atlas.append(tuple(float(v) for v in rect))
        assert len(self.atlas) <= ATLAS_RECTS, "atlas rectangles overflow"
        return len(self.atlas) - 1

    def images(self, rects, plain=False, full_size=False):
        first = None
        for r in rects:
            i = self.image(r[2], r[3], plain, full_size)
            first = i if first is None else first
        return first

    def label(self, name, rects, count=1, alternate=False, atlas=None, alt_atlas=None, full_size=False,
              build=0):
        """A label at one screen rectangle (or one per image when rects is a list of count),
        with count images (and as many alternate ones); atlas and alt_atlas share another
        label's images instead; atlas 0 is the empty image; build (FIRST_BUILD, SECOND_BUILD)
        gives the row to one build only."""
        own = isinstance(rects, list)
        shapes = rects if own else [rects] * count
        if own:
            assert len(rects) == count
            first = FIRST_SCREEN + len(self.screens)
            self.screens.extend(rects)
            assert first + count <= SCREEN_RECTS, "screen rectangles overflow"
        else:
            first = self.screen(rects)
        plain = is_plain(self.style, name)
        if atlas is None:
            atlas = self.images(shapes, plain, full_size)
        if alt_atlas is None:
            alt_atlas = self.images(shapes, plain) if alternate else NO_ATLAS
        self.rows.append((name, first, atlas, alt_atlas, count, (OWN_SCREENS if own else 0) | build))
        return atlas, alt_atlas


# --- settings pages ---

def entries(style):
    """The settings page's entries: number, row rectangle."""
    if style == 1:
        return [(i, (320, 140 + 120 * i, 940, 100)) for i in range(3)]
    return [(5 + i, (320, 120 + 100 * i, 600, 90)) for i in range(5)]


def value_rect(row):
    x, y, w, h = row
    return (x + w - 300, y + (h - 60) // 2, 280, 60)


PAGE = (300, 116, 960, 572)  # UI styles 1 and 2: the page under the tab row, inside the window
POPUP_OK = {1: (540, 560, 200, 70), 2: (960, 570, 200, 60)}
OPACITY = {1: [(1020, 250, 100, 70), (1020, 400, 100, 70)], 2: [(1000, 220, 90, 66), (1110, 220, 90, 66)]}


def checkbox_rects(style):
    """Checkbox items 0 to 12: the two-value menus, the turn-signal menu, the eight colours."""
    rects = [(380, 260, 320, 100), (740, 260, 320, 100)]
    rects += [(360 + 280 * i, 260, 250, 100) for i in range(3)]
    left, pitch, width = (360, 140, 120) if style == 1 else (340, 130, 110)
    rects += [(left + pitch * (i % 4), 250 + 120 * (i // 4), width, 100) for i in range(8)]
    return rects


def settings_page_style0(b):
    b.label("setting window line 0", (300, 120, 700, 400))
    for i, r in enumerate([(360, 200, 260, 80), (660, 200, 260, 80), (360, 360, 260, 80), (660, 360, 260, 80)]):
        b.label("checkbox %d" % i, r, alternate=True)


def settings_page_style12(b, style):
    b.label("setting window line 0", PAGE)
    for k in (1, 2):
        b.label("setting window line %d" % k, (320, 240 + 120 * (k - 1) if style == 1 else 210 + 100 * k, 920, 4))
    b.label("setting window line 3", [(320, 620, 920, 4), (300, 690, 960, 8)], count=2)
    values = None
    for number, row in entries(style):
        if style == 1:
            b.label("arror ui %d" % number, row, atlas=0)
        else:
            b.label("arror ui %d" % number, row, alternate=True)
    for r, (_, row) in enumerate(entries(style)):
        rect = value_rect(row)
        if values is None:
            values = b.label("select mode menu %d" % r, rect, count=18, alternate=True)
        else:
            b.label("select mode menu %d" % r, rect, count=18, atlas=values[0], alt_atlas=values[1])
    b.label("pop up back ground1", (0, 0, 1280, 720))
    b.label("pop up back ground ", (300, 90, 960, 560))
    for menu in range(6):
        b.label("title %d" % menu, [(340, 110, 880, 56), (340, 170, 560, 36)], count=2)
    b.label("OK btn", POPUP_OK[style])
    for i, r in enumerate(checkbox_rects(style)):
        b.label("checkbox %d" % i, r, alternate=True)
    b.label("opacity_up", OPACITY[style][0])
    b.label("opacity_down", OPACITY[style][1])


def settings_page(b, style):
    if style == 0:
        settings_page_style0(b)
    else:
        settings_page_style12(b, style)


# --- software page: the version pop-ups and the software update ---

def software_page(b, style):
    if style == 0:
        b.label("SW info contents ", (540, 250, 600, 460))
        # the start button's place and image are fixed by the code
        b.label("update start button", (420, 16, 224, 100), atlas=b.fixed_image((722, 4457, 946, 4557)))
        # the dimmer under the power warning and the popups, its thin frame at the display's edge
        b.label("pop up back ground1", (0, 0, 1280, 720), full_size=True)
        return
    b.label("SW info contents ", (540, 120, 700, 580))
    b.label("update start button", (250, 590, 260, 80))
    b.label("Progress title", (340, 110, 600, 56), count=2)  # under way, failed
    b.label("Progress contents", (340, 200, 600, 200))
    b.label("Format Loading", (590, 420, 100, 100), count=8)  # one per loading frame
    b.label("update error image", (340, 200, 600, 200), count=4)  # results 2, 3, 4 and 5, others


# --- the first build's on-device screens: menu bars, pop-up, banner, setting window, view
# panels, bird view (atlas rectangles the code fixes are registered where the sample atlas has
# room for them) ---

def v1_menu_bars(b, style):
    if style == 0:
        # sets: 2D normal, 2D front-active, 2D rear-active, 3D normal, 3D on. Each button on one
        # half of the bar's background (two images of 640): seven on the left; on the right four
        # and button 11 at places 478 / 5 pixels apart, the first of them left free for button 11
        # moved 478 pixels left while a wide view shows
        places = [10 + 90 * k for k in range(7)] + [650 + round(95.6 * k) for k in range(1, 6)]
        for i, x in enumerate(places):
            b.label("default Button%d" % i, (x, 606, 84, 108), count=5)
        return
    b.label("main menu bg", (0, 0, 300, 720), atlas=b.fixed_image((1222, 5934, 1522, 6654)))
    for i in range(6):
        b.label("default Button%d" % i, (5, 60 + 105 * i, 140, 95), alternate=True)  # hidden at x -150
    b.label("enable menu Button", (0, 239, 26, 244), atlas=b.fixed_image((300, 868, 326, 1112)))
    b.label("enable menu button area", (0, 239, 52, 244), atlas=0)


def v1_popup_and_banner(b, style):
    # beside the bar's button (UI style 1: right of its open background, 300 wide); options 6 and
    # 7 belong to no button and share the last two places
    x = 110 if style == 0 else 310 if style == 1 else 160
    rows = [(x, 60 + 105 * (i % 6)) for i in range(8)] if style else [(440, 380 - 20 * i) for i in range(8)]
    b.label("pop up back", [(x0, y0, 300, 95) for x0, y0 in rows], count=8)
    b.label("pop up text", [(x0 + 90, y0 + 20, 200, 55) for x0, y0 in rows], count=8, alternate=True)
    b.label("pop up icon", [(x0 + 10, y0 + 15, 65, 65) for x0, y0 in rows], count=8, alternate=True)
    # side view, dual or wide view, right top view, left top view. UI styles 1 and 2: right of
    # the pop-ups; the side view's below the bird views, the others between the rotation ring and
    # the tuning panel's bottom row, clear of the zoom buttons and the panel's arrows on the top
    # view's side
    if style == 0:
        banners = [(400, 20, 480, 44), (400, 540, 480, 44), (700, 540, 480, 44), (100, 540, 480, 44)]
    else:
        banners = [(620, 604, 480, 40), (940, 574, 230, 40), (700, 574, 480, 40), (940, 574, 300, 40)]
    b.label("Warning msg UI", banners, count=4)


def setting_tab_rect(style, i):
    """The settings windows' tabs: a row over the page; UI style 0 a column left of it, clear of
    the software page's fixed update button (420, 16, 224, 100)."""
    return (20, 120 + 100 * i, 200, 80) if style == 0 else (260 + 190 * i, 50, 180, 56)


# the settings window: UI style 0 below the software page's fixed update button, beside the tabs
WINDOW = [(240, 120, 1000, 590), (200, 20, 1060, 680)]


def v1_setting_window(b, style):
    tabs = 4 if style == 0 else 3
    b.label("setting window back ground UI", WINDOW[style != 0])
    # the tabs lead to this build's pages: images of their own
    for i in range(tabs):
        b.label("setting window button %d" % i, setting_tab_rect(style, i), alternate=True, build=FIRST_BUILD)
    if style == 0:
        # the page's background by tab number, and the vehicle colour row (items 4 to 10)
        b.label("setting window line 1", (300, 120, 700, 400))
        b.label("setting window line 2", (300, 120, 700, 400))
        for i in range(7):
            b.label("checkbox %d" % (4 + i), (320 + 96 * i, 260, 86, 80), alternate=True)
    else:
        b.label("Draw Background line", (367, 79, 889, 1), atlas=b.fixed_image((8, 2976, 1342, 2978)))


def v1_view_ids(style):
    return [13, 14, 15, 16] if style == 0 else list(range(0, 10)) + list(range(12, 19)) + list(range(20, 29))


def v1_view_button_rect(style, view):
    if style == 0:
        return (1196, 120 + 100 * (view - 13), 80, 80)
    if view in (12, 20):
        # the wide views' button moves the other way (right by 514, UI style 2 left by 598
        # pixels) while the panel's buttons move left: inside the display either way
        return (600, 20, 58, 58)
    # two columns of five, above the zoom buttons the code fixes at (1181, 462) and (1181, 560)
    group = 0 if view < 10 else 1 if view < 19 else 2
    k = view - {0: 0, 1: 12, 2: 20}[group]
    return (1130 + 72 * (k // 5), 20 + 70 * (k % 5), 58, 58)


def v1_view_panels(b, style):
    for v in v1_view_ids(style):
        rect = v1_view_button_rect(style, v)
        normal, selected = b.label("Button%d" % v, rect, alternate=True)
        b.label("Enable Button%d" % v, rect, atlas=normal, alt_atlas=selected)
    if style == 0:
        return
    # the wide views' button takes an image the code fixes by UI style and top-view side
    fixed = [(8, 862, 86, 940)] if style == 1 else [(2020, 10, 2048, 256), (2020, 270, 2048, 516)]
    for k, rect in enumerate(fixed):
        b.label("wide view button %d" % k, v1_view_button_rect(style, 12), atlas=b.fixed_image(rect))
    for v in (4, 5):
        b.label("dual Button %d" % v, v1_view_button_rect(style, 4))
    for i in (1, 2):  # the clock button and the back button
        b.label("common button %d" % i, (1206, 650, 64, 60))
    # around the lower clock buttons and the "zoom in" button the code fixes at (1181, 462)
    b.label("default rotation ring UI", (1000, 150, 270, 400))


def v1_bird_view(b, style):
    """The bird views over the left 800 x 600 of the screen from x 240: A's background and its
    mirror, B's 4 x 2 tiles under the ring's two halves (the middle columns) and the glow of
    either side (the outer columns); each mark inside one tile, one glow and one half."""
    b.label("BVM_background", (240, 0, 400, 600), alternate=style == 2)
    b.label("BVM_tile", [(240 + 200 * (i % 4), 300 * (i // 4), 200, 300) for i in range(8)], count=8)
    b.label("BVM_ring", [(440, 0, 200, 600), (640, 0, 200, 600)], count=2)
    spots = {23: (260, 40), 24: (900, 40), 25: (260, 480), 26: (900, 480)}
    for n, (x, y) in spots.items():
        b.label("bvm draw %d" % n, (x, y, 120, 80), alternate=True)  # turn side 1, side 2
    # overlay A: side 1 (left) draws the first and third, side 2 the second and fourth
    for k, n in enumerate((31, 32, 33, 34) if style != 2 else (36, 37, 38, 39)):
        b.label("bvm draw %d" % n, (250 if k % 2 == 0 else 910, 200 + 160 * (k // 2), 120, 100))
    b.label("BVM_glow", [(240, 0, 200, 600), (840, 0, 200, 600)], count=2)


def first_build_screens(b, style):
    v1_menu_bars(b, style)
    v1_popup_and_banner(b, style)
    v1_setting_window(b, style)
    v1_view_panels(b, style)
    v1_bird_view(b, style)


# --- system page and recorded videos (settings window tabs 2 and 3), video player, recording
# indicator; a label another screen of the style already has is shared ---

def shared_label(b, name, rects, **kw):
    if name not in [row[0] for row in b.rows]:
        b.label(name, rects, **kw)


OK_CANCEL = [(420, 560, 200, 70), (660, 560, 200, 70)]


def system_page(b, style):
    shared_label(b, "setting window line 0", PAGE)
    shared_label(b, "setting window line 1", (320, 360, 920, 4))
    shared_label(b, "setting window line 2", (320, 480, 920, 4))
    shared_label(b, "setting window line 3", (320, 620, 920, 4))
    shared_label(b, "pop up back ground1", (0, 0, 1280, 720))
    shared_label(b, "pop up back ground ", (300, 90, 960, 560))
    shared_label(b, "Format Loading", (590, 420, 100, 100), count=8)
    # the entries between the separators the settings page shares (UI style 2: its row pitch)
    top, pitch = (120, 100) if style == 2 else (130, 120)
    for i in range(3):
        row = (320, top + pitch * i, 920, pitch - 10)
        b.label("system arror ui %d" % i, row, atlas=0)
        # entry 0: its off and on looks; each with its hover look
        b.label("select system menu %d" % i, (340, top + 5 + pitch * i, 400, 80), count=2 if i == 0 else 1,
                alternate=True)
    parts = [(340, 110, 880, 56)] + ([(340 + 220 * k, 170, 210, 36) for k in range(4)] if style == 2 else [(340, 170, 560, 36)])
    b.label("title", parts, count=len(parts))
    b.label("DRVREC Ok", OK_CANCEL[0])
    b.label("DRVREC Cancel", OK_CANCEL[1])
    b.label("DRVREC checkbox", [(380, 260, 320, 100), (740, 260, 320, 100)], count=2, alternate=True)
    fields = [(360, 150), (560, 70), (700, 70), (840, 70), (980, 70)]
    for i, (x, w) in enumerate(fields):
        b.label("Time setting text %d" % i, (x, 370, w, 6))  # the field's underline
    up = down = None
    for i in range(10):
        x, w = fields[i % 5]
        rect = (x, 220 if i < 5 else 390, w, 56)
        if i == 0:
            up = b.label("Time setting button %d" % i, rect)[0]
        elif i == 5:
            down = b.label("Time setting button %d" % i, rect)[0]
        else:
            b.label("Time setting button %d" % i, rect, atlas=up if i < 5 else down)
    b.label("Time Ok", OK_CANCEL[0])
    b.label("Time Cancel", OK_CANCEL[1])
    b.label("format title", (340, 110, 880, 56))
    b.label("format memory", (340, 190, 600, 80))
    b.label("format info", (340, 290, 600, 100))
    b.label("FORMAT Ok", [OK_CANCEL[0], (540, 560, 200, 70)], count=2)  # confirm, the single OK
    b.label("FORMAT Cancel", OK_CANCEL[1])


def record_videos(b, style):
    """Inside the window the list draws on (UI style 0's and the others'): UI style 2's type
    buttons in a column at its left, the rows right of them, the paging buttons in a column right
    of the rows, the delete buttons and the page counter under them."""
    if style == 2:
        b.label("record video type always btn", (210, 120, 250, 290), atlas=0)
        b.label("record video type event btn", (210, 420, 250, 280), atlas=0)
        b.label("split btn line ", (212, 413, 246, 4))
        b.label("page text", (1060, 630, 150, 56))
    # rows: the rectangles lie one row pitch (90) above the first row
    icon = row = None
    for k in range(11):
        rects = [(480, 30, 80, 80), (570, 30, 590, 80)]
        if k == 0:
            icon, alt = b.label("list_item_0", rects, count=2, alternate=True)
            row = (icon, alt)
        else:
            b.label("list_item_%d" % k, rects, count=2, atlas=row[0], alt_atlas=row[1])
    b.label("list item under line texutre", (480, 114, 680, 4))
    b.label("record video delete btn", (580, 600, 200, 70))
    b.label("record video delete all btn", (800, 600, 200, 70))
    b.label("record video window back btn", (1180, 20, 80, 70))
    b.label("record video window up btn", (1170, 150, 70, 70), alternate=True)  # enabled, disabled
    b.label("record video window down btn", (1170, 480, 70, 70), alternate=True)
    b.label("Rec Popup Message", (340, 200, 600, 120), count=10)  # by popup kind
    b.label("File Popup save state icon", (590, 340, 100, 100))
    b.label("File Popup delete state icon", (590, 340, 100, 100))
    b.label("File Popup delete all state icon", (590, 340, 100, 100))
    b.label("File Popup Cancel", OK_CANCEL[0])
    b.label("File Popup Ok", OK_CANCEL[1])
    b.label("File Popup Message Result", (540, 560, 200, 70))
    b.label("Video Player PopUp", (240, 60, 800, 600))
    b.label("Video Player backword button", (420, 470, 100, 70))
    b.label("Video Player forword button", (760, 470, 100, 70))
    b.label("Video Player play icon", [(590, 470, 100, 70), (590, 470, 100, 70)], count=2)  # playing, paused
    b.label("Video Player exit button", (960, 80, 60, 60))
    b.label("Video Player Progress Bar BG", (390, 430, 500, 20))
    b.label("Video Player Progress Bar", (390, 430, 500, 20))
    b.label("Record State UI", (20, 20, 160, 50), count=2)  # indicator frames 0 and 1
    b.label("Record State Event UI", (20, 20, 160, 50), count=2)


# --- the settings window: background, the five tabs, UI style 2's list background (the first
# build's setting window shares the background; its tabs are its own) ---

def setting_window(b, style):
    shared_label(b, "setting window back ground UI", WINDOW[style != 0])
    for i in range(5):
        b.label("setting window button %d" % i, setting_tab_rect(style, i), alternate=True, build=SECOND_BUILD)
    if style == 2:
        shared_label(b, "draw set back ground ", (0, 0, 1280, 720))


SCREENS = [settings_page, software_page, first_build_screens, system_page, record_videos, setting_window]


def build(style):
    b = Builder(style)
    for screen in SCREENS:
        screen(b, style)
    for build in (FIRST_BUILD, SECOND_BUILD):
        names = [row[0] for row in b.rows if (row[5] & (FIRST_BUILD | SECOND_BUILD)) in (0, build)]
        assert len(names) == len(set(names)), "a label twice"
    return b


def layout_blocks(style, layout_bytes):
    """A layout table with the labels' screen and atlas rectangles in its first two blocks."""
    b = build(style)
    table = bytearray(layout_bytes)
    for i, rect in enumerate(b.screens):
        struct.pack_into("<4i", table, 16 * (FIRST_SCREEN + i), *rect)
    for i, rect in enumerate(b.atlas):
        struct.pack_into("<4f", table, SCREEN_BYTES + 16 * i, *rect)
    return table


def label_file(style):
    rows = build(style).rows
    out = b"QVLB" + struct.pack("<HHII", 1, style, len(rows), 64)
    for name, screen, atlas, alt, count, flags in rows:
        text = name.encode()
        assert 0 < len(text) < 48
        out += text.ljust(48, b"\0") + struct.pack("<5H", screen, atlas, alt, count, flags) + bytes(6)
    return out


def settings_items(style):
    """Where the keys put the pointer on the settings screens: (screen, item) -> rectangle, in
    the item tables' pixels (UI style 2: the layout times 1.5)."""
    if style == 0:
        return {}
    k = 1.5 if style == 2 else 1.0
    px = lambda r: tuple(int(v * k) for v in r)
    boxes = checkbox_rects(style)
    items = {}
    if style == 2:
        # the page: item 0 entry 5, item 1 the close button (shipped), items 2 to 5 entries 6 to 9
        for number, row in entries(2):
            items[(8, 0 if number == 5 else number - 4)] = px(row)
    first_popup = 10 if style == 1 else 9
    for menu in range(5):
        screen = first_popup + menu
        items[(screen, 0)] = px(POPUP_OK[style])
        chosen = list(range(5, 13)) if menu == 2 else [2, 3, 4] if menu == 3 else [0, 1]
        for n, box in enumerate(chosen):
            items[(screen, 1 + n)] = px(boxes[box])
        if menu == 2:
            items[(screen, 9)] = px(OPACITY[style][0])
            items[(screen, 10)] = px(OPACITY[style][1])
    return items
