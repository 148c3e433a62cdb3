#!/usr/bin/python3
"""Draw the picture assets of the VELD Upgrade wizard.

Writes into res/pictures/ (next to this script):
  129/131/132/133/134 .bmp + .png  wizard page backgrounds, 600 x 400
  137/138 .bmp + .png              discovery pictures, 310 x 178
  128-<size>.png                   application icon (resource 128), 16 .. 256 px

Shapes are drawn supersampled (SS x) and reduced with LANCZOS so edges are
smooth; body text is drawn afterwards at 1x so FreeType hinting keeps it
crisp.  Nothing is random, so re-running gives byte-identical files.

Run with Debian's Python (it has Pillow):  /usr/bin/python3 res/draw_pictures.py
"""

import math
import os

from PIL import Image, ImageDraw, ImageFilter, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "pictures")

SS = 4  # supersampling factor for shapes

FONT_DIR = "/usr/share/fonts/truetype/dejavu"
SANS = os.path.join(FONT_DIR, "DejaVuSans.ttf")
SANS_BOLD = os.path.join(FONT_DIR, "DejaVuSans-Bold.ttf")
SANS_LIGHT = os.path.join(FONT_DIR, "DejaVuSans-ExtraLight.ttf")

# Palette shared by every picture so the wizard looks like one product.
NAVY = (20, 45, 90)
NEAR_BLACK = (5, 9, 18)
WHITE = (255, 255, 255)
TEXT = (232, 238, 246)        # body text: slightly softer than pure white
TEXT_DIM = (160, 178, 204)    # secondary text
ACCENT = (68, 174, 193)       # same teal the program uses for its own text
ACCENT_LIGHT = (132, 216, 230)
WARN = (240, 178, 60)         # amber, only for "do not power off"


def font(path, size):
    return ImageFont.truetype(path, size)


# --------------------------------------------------------------------------
# small helpers
# --------------------------------------------------------------------------

def lerp(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def vertical_gradient(size, top, bottom):
    w, h = size
    img = Image.new("RGB", size)
    px = img.load()
    for y in range(h):
        c = lerp(top, bottom, y / (h - 1))
        for x in range(w):
            px[x, y] = c
    return img


def diagonal_gradient(size, start, end, bias=0.62):
    """Gradient from the top-left corner to the bottom-right one.

    bias < 1 makes the dark part arrive sooner, so the lower half of the
    page (where the program lays its controls) stays dark and calm.
    """
    w, h = size
    img = Image.new("RGB", size)
    px = img.load()
    span = (w - 1) * 0.55 + (h - 1) * 1.0
    for y in range(h):
        for x in range(w):
            t = (x * 0.55 + y) / span
            px[x, y] = lerp(start, end, min(1.0, t ** bias))
    return img


def wrap(draw, text, fnt, width):
    """Greedy word wrap measured with the real font."""
    lines, line = [], ""
    for word in text.split():
        trial = word if not line else line + " " + word
        if draw.textlength(trial, font=fnt) <= width:
            line = trial
        else:
            if line:
                lines.append(line)
            line = word
    if line:
        lines.append(line)
    return lines


def paragraphs(draw, xy, paras, fnt, width, fill, line_h, para_gap):
    """Draw wrapped paragraphs; return the y below the last line."""
    x, y = xy
    for i, para in enumerate(paras):
        if i:
            y += para_gap
        for line in wrap(draw, para, fnt, width):
            draw.text((x, y), line, font=fnt, fill=fill)
            y += line_h
    return y


def spaced_text(draw, xy, text, fnt, fill, tracking):
    """Letter-spaced text (for small caps labels); returns its width."""
    x, y = xy
    for ch in text:
        draw.text((x, y), ch, font=fnt, fill=fill)
        x += draw.textlength(ch, font=fnt) + tracking
    return x - tracking - xy[0]


def spaced_width(draw, text, fnt, tracking):
    return sum(draw.textlength(ch, font=fnt) for ch in text) + tracking * (len(text) - 1)


def overlay(base, layer):
    """Composite an RGBA layer drawn at SS x onto an RGB image of 1x."""
    small = layer.resize(base.size, Image.LANCZOS)
    out = base.convert("RGBA")
    out.alpha_composite(small)
    return out.convert("RGB")


def save_pair(img, name):
    """24-bit BMP for the program plus a PNG copy for documentation."""
    img = img.convert("RGB")
    img.save(os.path.join(OUT, name + ".bmp"))
    img.save(os.path.join(OUT, name + ".png"), optimize=True)


# --------------------------------------------------------------------------
# wizard pages (600 x 400)
# --------------------------------------------------------------------------

PAGE_W, PAGE_H = 600, 400
TEXT_X = 132          # text column of pages 1..4, right of the big digit
TEXT_RIGHT = 576
HEAD_Y = 18           # heading top; body ends above y 85 (table at y 90)
MARK_Y = HEAD_Y + 5   # puts the product mark on the heading's baseline


def page_background():
    """Shared backdrop: navy to near black, a faint glow and a thin accent."""
    img = diagonal_gradient((PAGE_W, PAGE_H), NAVY, NEAR_BLACK)

    layer = Image.new("RGBA", (PAGE_W * SS, PAGE_H * SS), (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)
    # Soft glow behind the top-left corner where the digit/heading sits.
    glow = Image.new("L", (PAGE_W, PAGE_H), 0)
    ImageDraw.Draw(glow).ellipse((-140, -150, 260, 170), fill=38)
    glow = glow.filter(ImageFilter.GaussianBlur(60))
    tint = Image.new("RGB", (PAGE_W, PAGE_H), (60, 120, 190))
    img = Image.composite(tint, img, glow)

    # Thin accent rule along the very top, fading out to the right.
    for x in range(PAGE_W * SS):
        a = int(255 * max(0.0, 1.0 - x / (PAGE_W * SS * 0.85)) ** 1.2)
        d.line((x, 0, x, 3 * SS - 1), fill=ACCENT + (a,))

    # Faint network motif in the bottom-left corner, a zone no control uses
    # on any page.  Very low alpha so it reads as texture, not content.
    nodes = [(20, 360), (58, 376), (96, 352), (42, 338), (126, 380), (86, 386)]
    links = [(0, 1), (1, 2), (0, 3), (3, 2), (1, 5), (2, 4), (4, 5), (1, 3)]
    for a, b in links:
        (x1, y1), (x2, y2) = nodes[a], nodes[b]
        d.line((x1 * SS, y1 * SS, x2 * SS, y2 * SS), fill=ACCENT + (34,), width=SS)
    for x, y in nodes:
        r = 3 * SS
        d.ellipse((x * SS - r, y * SS - r, x * SS + r, y * SS + r), fill=ACCENT + (60,))
    return overlay(img, layer)


def product_mark(img):
    """'VELD  Upgrade wizard' at the top right, same place on every page."""
    d = ImageDraw.Draw(img)
    bold, light = font(SANS_BOLD, 13), font(SANS, 13)
    word2 = "Upgrade wizard"
    w1 = spaced_width(d, "VELD", bold, 2)
    w2 = d.textlength(word2, font=light)
    gap = 11
    right = PAGE_W - 16
    x = right - (w1 + gap + w2)
    y = MARK_Y
    spaced_text(d, (x, y), "VELD", bold, WHITE, 2)
    # small accent bar between the two words
    bx = round(x + w1 + gap / 2)
    d.line((bx, y + 2, bx, y + 13), fill=ACCENT, width=1)
    d.text((x + w1 + gap, y), word2, font=light, fill=TEXT_DIM)


def big_digit(img, digit):
    """The page number, ~100 px tall, teal gradient, at the top left."""
    fnt = font(SANS_BOLD, 138 * SS)
    mask = Image.new("L", (PAGE_W * SS, PAGE_H * SS), 0)
    md = ImageDraw.Draw(mask)
    # Align the glyph's ink box (not the font's line box) to the target.
    l, t, r, b = md.textbbox((0, 0), digit, font=fnt)
    ink_w = r - l
    box_left, box_right, top = 18 * SS, 116 * SS, 16 * SS
    x = box_left + (box_right - box_left - ink_w) // 2 - l
    md.text((x, top - t), digit, font=fnt, fill=255)
    mask = mask.resize((PAGE_W, PAGE_H), Image.LANCZOS)

    # A soft dark shadow first, so the digit lifts off the background.
    shadow = mask.filter(ImageFilter.GaussianBlur(4)).point(lambda v: v * 0.6)
    shadow = shadow.transform(shadow.size, Image.AFFINE, (1, 0, -2, 0, 1, -3))
    img = Image.composite(Image.new("RGB", img.size, (0, 0, 0)), img, shadow)
    fill = vertical_gradient((PAGE_W, PAGE_H), (180, 236, 245), (48, 150, 178))
    return Image.composite(fill, img, mask)


def step_rail(img, current):
    """Small 'Step N of 4' caption under the digit plus four progress ticks."""
    d = ImageDraw.Draw(img)
    cap = font(SANS_BOLD, 12)
    label = "STEP %d OF 4" % current
    w = spaced_width(d, label, cap, 1.2)
    spaced_text(d, (67 - w / 2, 130), label, cap, TEXT_DIM, 1.2)
    layer = Image.new("RGBA", (PAGE_W * SS, PAGE_H * SS), (0, 0, 0, 0))
    ld = ImageDraw.Draw(layer)
    for i in range(4):
        x0 = (26 + i * 22) * SS
        col = ACCENT + (255,) if i < current else (120, 140, 170, 90)
        ld.rounded_rectangle((x0, 150 * SS, x0 + 16 * SS, 153 * SS), radius=SS + SS // 2, fill=col)
    return overlay(img, layer)


def heading_block(img, title, body, y=HEAD_Y):
    """Heading and short text to the right of the big digit (above y 85)."""
    d = ImageDraw.Draw(img)
    h = font(SANS_BOLD, 19)
    b = font(SANS, 13)
    d.text((TEXT_X, y), title, font=h, fill=WHITE)
    return paragraphs(d, (TEXT_X, y + 29), body, b, TEXT_RIGHT - TEXT_X, TEXT, 19, 6)


def page_intro():
    """Page 0: welcome text in a left column, device picture at the right."""
    img = page_background()
    img = draw_device_illustration(img, (418, 108, 578, 300))
    product_mark(img)
    d = ImageDraw.Draw(img)
    h = font(SANS_BOLD, 22)
    b = font(SANS, 14)
    x, width = 32, 360
    d.text((x, 56), "Welcome to the", font=font(SANS, 16), fill=TEXT_DIM)
    d.text((x, 78), "VELD Upgrade Wizard", font=h, fill=WHITE)
    d.line((x, 114, x + 44, 114), fill=ACCENT, width=3)
    paras = [
        "This wizard upgrades the software inside your VELD device.",
        "Only devices on the local LAN segment that already have a "
        "configured IP address and answer a ping from this computer "
        "can be upgraded.",
        "If the upgrade fails, power-cycle the device and run this "
        "wizard again.",
    ]
    y = paragraphs(d, (x, 132), paras, b, width, TEXT, 21, 10)
    d.text((x, y + 14), "Press Next to discover the devices.", font=font(SANS_BOLD, 14), fill=ACCENT_LIGHT)
    return img


def draw_device_illustration(img, box):
    """A stylised network box with an upward arrow (page 0 only)."""
    x0, y0, x1, y1 = box
    w = x1 - x0
    layer = Image.new("RGBA", (PAGE_W * SS, PAGE_H * SS), (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)

    def S(*v):
        return [int(round(c * SS)) for c in v]

    cx = x0 + w / 2
    # the box, seen slightly from above: top face + front face
    bw, bh = w * 0.92, 44
    bx0, by0 = cx - bw / 2, y1 - bh - 8
    d.polygon(S(bx0 + 14, by0 - 18, bx0 + bw + 14, by0 - 18, bx0 + bw, by0, bx0, by0),
              fill=(52, 92, 150, 255))
    d.polygon(S(bx0 + bw, by0, bx0 + bw + 14, by0 - 18, bx0 + bw + 14, by0 - 18 + bh, bx0 + bw, by0 + bh),
              fill=(18, 34, 66, 255))
    d.rounded_rectangle(S(bx0, by0, bx0 + bw, by0 + bh), radius=3 * SS, fill=(30, 58, 104, 255))
    d.line(S(bx0, by0 + 1, bx0 + bw, by0 + 1), fill=(110, 150, 205, 255), width=SS)
    # status LEDs
    for i, col in enumerate([(90, 230, 140), ACCENT_LIGHT, ACCENT_LIGHT, (120, 140, 170)]):
        lx, ly = bx0 + 16 + i * 12, by0 + bh / 2
        d.ellipse(S(lx - 3, ly - 3, lx + 3, ly + 3), fill=col + (255,))
    # network ports
    for i in range(4):
        px = bx0 + bw - 22 - i * 22
        d.rectangle(S(px - 8, by0 + 13, px + 8, by0 + bh - 11), fill=(8, 14, 28, 255))
        d.rectangle(S(px - 4, by0 + bh - 14, px + 4, by0 + bh - 11), fill=(60, 80, 110, 255))

    # upward arrow above the box, with a soft halo
    top, base = y0 + 6, by0 - 34
    aw, sw = 70, 30
    arrow = S(cx, top, cx + aw / 2, top + aw / 2, cx + sw / 2, top + aw / 2,
              cx + sw / 2, base, cx - sw / 2, base, cx - sw / 2, top + aw / 2,
              cx - aw / 2, top + aw / 2)
    halo = Image.new("RGBA", layer.size, (0, 0, 0, 0))
    ImageDraw.Draw(halo).polygon(arrow, fill=ACCENT + (110,))
    halo = halo.filter(ImageFilter.GaussianBlur(14 * SS))
    layer.alpha_composite(halo)
    d = ImageDraw.Draw(layer)
    d.polygon(arrow, fill=ACCENT_LIGHT + (255,))
    # dashes trailing below the arrow suggest data flowing into the box
    for i in range(3):
        yy = base + 6 + i * 8
        d.rectangle(S(cx - sw / 2 + 4, yy, cx + sw / 2 - 4, yy + 3), fill=ACCENT + (200 - i * 60,))
    return overlay(img, layer)


def numbered_page(n):
    img = page_background()
    img = big_digit(img, str(n))
    img = step_rail(img, n)
    product_mark(img)
    return img


def page_select():
    """Page 1: the program puts its device table at x 130..575, y 90..300."""
    img = numbered_page(1)
    heading_block(img, "Select a device", [
        "One or more VELD devices were found on your network. "
        "Select the device to upgrade and press Next.",
    ])
    return img


def page_firmware():
    """Page 2: line edit + browse button at x 130..590, y 195..230."""
    img = numbered_page(2)
    heading_block(img, "Choose the firmware", [
        "Choose the firmware file (*.jtf) for your device, then press Next.",
    ])
    d = ImageDraw.Draw(img)
    d.text((TEXT_X, 170), "Firmware file (*.jtf):", font=font(SANS, 13), fill=TEXT_DIM)
    return img


def warning_sign(img, cx, cy, size):
    layer = Image.new("RGBA", (PAGE_W * SS, PAGE_H * SS), (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)
    h = size * 0.88
    pts = [(cx, cy - h / 2), (cx + size / 2, cy + h / 2), (cx - size / 2, cy + h / 2)]
    d.polygon([(x * SS, y * SS) for x, y in pts], fill=WARN + (255,))
    d.rounded_rectangle(((cx - 1.1) * SS, (cy - h / 2 + 6) * SS, (cx + 1.1) * SS, (cy + h / 2 - 6) * SS),
                        radius=SS, fill=(20, 20, 20, 255))
    d.ellipse(((cx - 1.3) * SS, (cy + h / 2 - 4.2) * SS, (cx + 1.3) * SS, (cy + h / 2 - 1.6) * SS),
              fill=(20, 20, 20, 255))
    return overlay(img, layer)


def page_progress():
    """Page 3: progress bar at x 130..570, y 198..216; warning below it."""
    img = numbered_page(3)
    heading_block(img, "Upgrading the firmware", [
        "Invoking the boot loader and downloading the firmware "
        "to the device. This can take a few minutes.",
    ])
    img = warning_sign(img, TEXT_X + 9, 253, 18)
    d = ImageDraw.Draw(img)
    d.text((TEXT_X + 26, 245), "Please wait. Do not power off the device.",
           font=font(SANS_BOLD, 13), fill=WARN)
    return img


def check_badge(img, cx, cy, r):
    layer = Image.new("RGBA", (PAGE_W * SS, PAGE_H * SS), (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)
    d.ellipse(((cx - r) * SS, (cy - r) * SS, (cx + r) * SS, (cy + r) * SS), fill=(70, 190, 120, 255))
    pts = [(cx - r * 0.45, cy + r * 0.02), (cx - r * 0.1, cy + r * 0.38), (cx + r * 0.5, cy - r * 0.35)]
    d.line([(x * SS, y * SS) for x, y in pts], fill=WHITE + (255,), width=int(r * 0.22 * SS), joint="curve")
    return overlay(img, layer)


def page_done():
    """Page 4: the program writes three teal lines at x 220.., y 160..256."""
    img = numbered_page(4)
    heading_block(img, "Upgrade complete", [
        "The upgrade completed successfully.",
    ])
    # Burnt-in text lines up with the program's column at x 220.
    img = check_badge(img, 230, 126, 10)
    d = ImageDraw.Draw(img)
    d.text((248, 117), "The device now reports:", font=font(SANS_BOLD, 14), fill=WHITE)
    # faint rule left of the report lines, outside the calm area x 210..590
    d.line((203, 156, 203, 262), fill=(50, 100, 130), width=2)
    d.text((220, 290), "Press Exit to close the wizard.", font=font(SANS, 13), fill=TEXT_DIM)
    return img


def draw_pages():
    save_pair(page_intro(), "129")
    save_pair(page_select(), "131")
    save_pair(page_firmware(), "132")
    save_pair(page_progress(), "133")
    save_pair(page_done(), "134")


# --------------------------------------------------------------------------
# discovery pictures (310 x 178)
# --------------------------------------------------------------------------

DISC_W, DISC_H = 310, 178


def draw_watch(layer, cx, cy, r, s):
    """A wristwatch centred on (cx, cy) with face radius r, at scale s."""
    d = ImageDraw.Draw(layer)

    def S(*v):
        return [int(round(c * s)) for c in v]

    strap_w = r * 1.05
    # straps run off towards the top and bottom, narrowing a little
    for sign in (-1, 1):
        near = cy + sign * r * 0.8
        far = cy + sign * r * 2.05
        d.polygon(S(cx - strap_w / 2, near, cx + strap_w / 2, near,
                    cx + strap_w / 2 * 0.86, far, cx - strap_w / 2 * 0.86, far),
                  fill=(34, 30, 32, 255))
        # stitching lines on the strap
        for k in (-1, 1):
            xk = cx + k * strap_w * 0.34
            d.line(S(xk, near + sign * 4, xk * 0.98 + cx * 0.02, far - sign * 1),
                   fill=(90, 84, 86, 255), width=max(1, s // 2))
        # strap holes on the lower strap
        if sign == 1:
            for j in range(2):
                hy = cy + r * (1.45 + j * 0.3)
                d.ellipse(S(cx - 2, hy - 2, cx + 2, hy + 2), fill=(12, 10, 12, 255))
    # lugs
    for sx in (-1, 1):
        for sy in (-1, 1):
            lx = cx + sx * strap_w * 0.42
            d.rounded_rectangle(S(lx - 3, cy + sy * r * 1.02 - 5, lx + 3, cy + sy * r * 1.02 + 5),
                                radius=2 * s, fill=(150, 158, 170, 255))
    # crown
    d.rounded_rectangle(S(cx + r + 2, cy - 5, cx + r + 9, cy + 5), radius=2 * s, fill=(170, 176, 186, 255))
    # case: dark rim then a brighter bezel ring
    R = r + 7
    d.ellipse(S(cx - R, cy - R, cx + R, cy + R), fill=(60, 66, 76, 255))
    R = r + 5
    d.ellipse(S(cx - R, cy - R, cx + R, cy + R), fill=(196, 202, 212, 255))
    R = r + 2
    d.ellipse(S(cx - R, cy - R, cx + R, cy + R), fill=(120, 128, 140, 255))
    # white face with a faint shading at the bottom
    d.ellipse(S(cx - r, cy - r, cx + r, cy + r), fill=(252, 252, 250, 255))
    # a thin inner shadow ring gives the face some depth under the glass
    d.ellipse(S(cx - r, cy - r, cx + r, cy + r), outline=(214, 218, 226, 255), width=max(1, int(1.5 * s)))

    # hour marks: thick at 12/3/6/9, thin otherwise
    for i in range(12):
        a = math.radians(i * 30)
        big = i % 3 == 0
        r1, r2 = r * (0.70 if big else 0.78), r * 0.9
        w = 2.6 if big else 1.3
        d.line(S(cx + r1 * math.sin(a), cy - r1 * math.cos(a),
                 cx + r2 * math.sin(a), cy - r2 * math.cos(a)),
               fill=(30, 34, 44, 255), width=max(1, int(w * s)))

    def hand(angle_deg, length, width, col, tail=0.0):
        a = math.radians(angle_deg)
        d.line(S(cx - tail * math.sin(a), cy + tail * math.cos(a),
                 cx + length * math.sin(a), cy - length * math.cos(a)),
               fill=col, width=max(1, int(width * s)))

    hand(300, r * 0.5, 3.2, (30, 34, 44, 255))            # hour ~10
    hand(60, r * 0.76, 2.2, (30, 34, 44, 255))            # minute ~10
    hand(165, r * 0.82, 1.0, (200, 50, 40, 255), r * 0.2)  # seconds, red
    d.ellipse(S(cx - 2.6, cy - 2.6, cx + 2.6, cy + 2.6), fill=(30, 34, 44, 255))
    d.ellipse(S(cx - 1.1, cy - 1.1, cx + 1.1, cy + 1.1), fill=(200, 50, 40, 255))


def discovery_base():
    img = vertical_gradient((DISC_W, DISC_H), (40, 90, 170), (4, 8, 18))
    layer = Image.new("RGBA", (DISC_W * SS, DISC_H * SS), (0, 0, 0, 0))
    # soft shadow under the watch so it does not look pasted on
    sh = Image.new("RGBA", layer.size, (0, 0, 0, 0))
    ImageDraw.Draw(sh).ellipse((22 * SS, 50 * SS, 104 * SS, 138 * SS), fill=(0, 0, 0, 120))
    layer.alpha_composite(sh.filter(ImageFilter.GaussianBlur(8 * SS)))
    draw_watch(layer, 60, 89, 34, SS)
    img = overlay(img, layer)
    return img


def frame(img):
    """1 px grey outermost, 1 px black inside it."""
    d = ImageDraw.Draw(img)
    w, h = img.size
    d.rectangle((0, 0, w - 1, h - 1), outline=(160, 160, 160))
    d.rectangle((1, 1, w - 2, h - 2), outline=(0, 0, 0))
    return img


def discovery(title, body, top, bottom_limit):
    img = discovery_base()
    d = ImageDraw.Draw(img)
    x = 116
    width = DISC_W - x - 12
    tf, bf = font(SANS_BOLD, 15), font(SANS, 13)
    y = paragraphs(d, (x, top), [title], tf, width, WHITE, 19, 0)
    d.line((x, y + 4, x + 28, y + 4), fill=ACCENT_LIGHT, width=2)
    y = paragraphs(d, (x, y + 12), body, bf, width, (226, 234, 246), 17, 6)
    # the last line box ends at y; glyphs sit ~3 px higher
    assert y <= bottom_limit, (title, y)
    return frame(img)


def draw_discovery():
    save_pair(discovery(
        "Searching\u2026",
        ["VELD devices are being searched for on your subnet.",
         "This takes a few seconds."], 30, 160), "137")
    # 138: the program puts two buttons at x 200..300, y 148..170,
    # so the text must end above y 140.
    save_pair(discovery(
        "No devices found",
        ["No VELD hardware was found on the network.",
         "Make sure the device is powered on and its cables are "
         "properly connected."], 14, 140), "138")


# --------------------------------------------------------------------------
# application icon
# --------------------------------------------------------------------------

def icon_full(px):
    """Detailed icon: navy tile, network box with LEDs, big upward arrow."""
    s = px * SS
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    u = s / 256.0  # design units: a 256 grid

    def U(*v):
        return [int(round(c * u)) for c in v]

    # tile with a vertical gradient, clipped to a rounded square
    tile = vertical_gradient((s, s), (38, 84, 150), (10, 20, 44)).convert("RGBA")
    mask = Image.new("L", (s, s), 0)
    ImageDraw.Draw(mask).rounded_rectangle(U(12, 12, 244, 244), radius=int(48 * u), fill=255)
    img.paste(tile, (0, 0), mask)
    d = ImageDraw.Draw(img)
    d.rounded_rectangle(U(12, 12, 244, 244), radius=int(48 * u), outline=(90, 150, 210, 255),
                        width=max(1, int(4 * u)))

    # network box at the bottom
    d.rounded_rectangle(U(44, 160, 212, 212), radius=int(10 * u), fill=(200, 214, 232, 255))
    d.rounded_rectangle(U(44, 160, 212, 172), radius=int(6 * u), fill=(232, 240, 250, 255))
    for i, col in enumerate([(60, 200, 110), ACCENT, ACCENT]):
        x = 64 + i * 18
        d.ellipse(U(x - 6, 186 - 6, x + 6, 186 + 6), fill=col + (255,))
    for i in range(3):
        x = 192 - i * 26
        d.rectangle(U(x - 10, 178, x + 10, 200), fill=(24, 40, 70, 255))

    # upward arrow
    d.polygon(U(128, 30, 190, 92, 152, 92, 152, 142, 104, 142, 104, 92, 66, 92),
              fill=ACCENT_LIGHT + (255,))
    return img.resize((px, px), Image.LANCZOS)


def icon_small(px):
    """16/24 px: tile + arrow + a plain bar for the box; detail would blur."""
    s = px * SS
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    u = s / 16.0  # design units: a 16 grid, so strokes land on whole pixels

    def U(*v):
        return [int(round(c * u)) for c in v]

    tile = vertical_gradient((s, s), (38, 84, 150), (10, 20, 44)).convert("RGBA")
    mask = Image.new("L", (s, s), 0)
    ImageDraw.Draw(mask).rounded_rectangle(U(0.5, 0.5, 15.5, 15.5), radius=int(3.2 * u), fill=255)
    img.paste(tile, (0, 0), mask)
    d = ImageDraw.Draw(img)
    # light rim so the tile still stands out on a dark panel
    d.rounded_rectangle(U(0.5, 0.5, 15.5, 15.5), radius=int(3.2 * u), outline=(90, 150, 210, 255),
                        width=max(1, int(0.7 * u)))
    d.rectangle(U(3, 11, 13, 14), fill=(220, 230, 244, 255))
    d.rectangle(U(4, 12, 6, 13), fill=(60, 200, 110, 255))
    d.polygon(U(8, 1.5, 13, 6.5, 10, 6.5, 10, 10, 6, 10, 6, 6.5, 3, 6.5), fill=ACCENT_LIGHT + (255,))
    return img.resize((px, px), Image.LANCZOS)


def draw_icons():
    for px in (16, 24, 32, 48, 64, 128, 256):
        img = icon_small(px) if px <= 24 else icon_full(px)
        img.save(os.path.join(OUT, "128-%d.png" % px), optimize=True)


def main():
    os.makedirs(OUT, exist_ok=True)
    draw_pages()
    draw_discovery()
    draw_icons()


if __name__ == "__main__":
    main()
