#!/usr/bin/env python3
"""Draws the launcher's pictures and writes them as 32-bit TGA files (assets/img/ by default).

Every picture is a stack of flat shapes given by signed distance (negative inside), so edges are
smoothed over one pixel without drawing anything larger first. Standard library only.

    tools/make_launcher_images.py [OUTPUT_FOLDER]
"""
import math
import os
import struct
import sys

# --- shapes: each returns the distance in pixels from (x, y) to its edge, negative inside ---


def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def rounded_box(x0, y0, x1, y1, r):
    cx, cy, hw, hh = (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2, (y1 - y0) / 2

    def d(x, y):
        qx, qy = abs(x - cx) - hw + r, abs(y - cy) - hh + r
        return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - r

    return d


def segment(ax, ay, bx, by, width):
    def d(x, y):
        px, py, vx, vy = x - ax, y - ay, bx - ax, by - ay
        t = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy)))
        return math.hypot(px - vx * t, py - vy * t) - width / 2

    return d


def polyline(points, width):
    parts = [segment(*points[i], *points[i + 1], width) for i in range(len(points) - 1)]
    return lambda x, y: min(p(x, y) for p in parts)


def triangle(ax, ay, bx, by, cx, cy):
    edges = [(ax, ay, bx, by), (bx, by, cx, cy), (cx, cy, ax, ay)]
    outline = [segment(*e, 0) for e in edges]
    area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax)

    def d(x, y):
        dist = min(o(x, y) for o in outline)
        inside = all(((ex1 - ex0) * (y - ey0) - (ey1 - ey0) * (x - ex0)) * area >= 0
                     for ex0, ey0, ex1, ey1 in edges)
        return -dist if inside else dist

    return d


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def ring(shape, width):
    return lambda x, y: abs(shape(x, y)) - width / 2


def hexcol(text, alpha=255):
    text = text.lstrip("#")
    return (int(text[0:2], 16), int(text[2:4], 16), int(text[4:6], 16), alpha)


# --- canvas ---


def render(width, height, layers):
    """layers: (shape, colour) drawn in order over a transparent ground."""
    px = bytearray(width * height * 4)
    for y in range(height):
        for x in range(width):
            r = g = b = a = 0.0
            fx, fy = x + 0.5, y + 0.5
            for shape, (cr, cg, cb, ca) in layers:
                cover = max(0.0, min(1.0, 0.5 - shape(fx, fy))) * ca / 255
                if cover <= 0:
                    continue
                # "over" with straight alpha
                na = cover + a * (1 - cover)
                r = (cr * cover + r * a * (1 - cover)) / na
                g = (cg * cover + g * a * (1 - cover)) / na
                b = (cb * cover + b * a * (1 - cover)) / na
                a = na
            i = (y * width + x) * 4
            px[i:i + 4] = bytes((round(r), round(g), round(b), round(a * 255)))
    return px


def write_tga(path, width, height, rgba):
    # Uncompressed true colour, 32 bits with 8 alpha bits, rows from the top.
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 32, 0x28)
    bgra = bytearray(len(rgba))
    bgra[0::4], bgra[1::4], bgra[2::4], bgra[3::4] = rgba[2::4], rgba[1::4], rgba[0::4], rgba[3::4]
    with open(path, "wb") as f:
        f.write(header + bytes(bgra))


# --- the pictures ---

BODY, BODY_EDGE, DARK, LIGHT = hexcol("d7dbe3"), hexcol("7d8596"), hexcol("434a58"), hexcol("f4f6fa")
GREEN, RED, BLUE, PINK = hexcol("3fbf8f"), hexcol("e0575b"), hexcol("5b8def"), hexcol("d77fc4")
ACCENT, ACCENT_DEEP, WHITE = hexcol("5b8def"), hexcol("3a63c4"), hexcol("ffffff")


def pad(sticks):
    w, h = 240, 156
    body = union(rounded_box(36, 26, 204, 98, 30), circle(58, 100, 40), circle(182, 100, 40),
                 segment(50, 108, 40, 136, 40), segment(190, 108, 200, 136, 40))
    layers = [(body, BODY_EDGE), (lambda x, y: body(x, y) + 3, BODY),
              (rounded_box(46, 18, 84, 30, 6), BODY_EDGE), (rounded_box(156, 18, 194, 30, 6), BODY_EDGE)]
    # d-pad
    layers += [(union(rounded_box(50, 56, 86, 68, 3), rounded_box(62, 44, 74, 80, 3)), DARK)]
    # face buttons
    for cx, cy, colour in ((182, 44, GREEN), (200, 62, RED), (182, 80, BLUE), (164, 62, PINK)):
        layers += [(circle(cx, cy, 9), DARK), (circle(cx, cy, 6.5), colour)]
    # select and start
    layers += [(rounded_box(102, 58, 116, 64, 3), DARK), (rounded_box(124, 58, 138, 64, 3), DARK)]
    if sticks:
        for cx in (92, 148):
            layers += [(circle(cx, 96, 16), DARK), (circle(cx, 96, 11), hexcol("5a6272"))]
    else:
        layers += [(circle(120, 84, 5), hexcol("b0b6c2"))]
    return w, h, layers


def memcard():
    w, h = 148, 164
    card = rounded_box(10, 8, 138, 156, 10)
    notch = union(rounded_box(92, 0, 150, 30, 4))
    body = lambda x, y: max(card(x, y), -notch(x, y))
    layers = [(body, BODY_EDGE), (lambda x, y: body(x, y) + 3, BODY),
              (rounded_box(24, 40, 124, 112, 6), ACCENT), (rounded_box(32, 50, 116, 62, 3), LIGHT),
              (rounded_box(32, 70, 96, 78, 3), LIGHT), (rounded_box(32, 86, 106, 94, 3), LIGHT)]
    for i in range(7):
        layers += [(rounded_box(26 + i * 14, 128, 34 + i * 14, 150, 2), hexcol("c9a44a"))]
    return w, h, layers


def verdict(kind):
    w = h = 64
    colour = {"ok": GREEN, "warn": hexcol("e7a93b"), "bad": RED, "none": hexcol("7d8596")}[kind]
    layers = [(circle(32, 32, 29), colour)]
    if kind == "ok":
        layers += [(polyline([(18, 33), (28, 43), (47, 22)], 7), WHITE)]
    elif kind == "warn":
        layers += [(segment(32, 16, 32, 37, 7), WHITE), (circle(32, 47, 4.5), WHITE)]
    elif kind == "bad":
        layers += [(segment(21, 21, 43, 43, 7), WHITE), (segment(43, 21, 21, 43, 7), WHITE)]
    else:
        layers += [(segment(20, 32, 44, 32, 7), WHITE)]
    return w, h, layers


def brand():
    w, h = 128, 96
    plate = rounded_box(4, 4, 124, 92, 18)
    layers = [(plate, ACCENT_DEEP), (lambda x, y: plate(x, y) + 4, ACCENT),
              (triangle(50, 28, 50, 68, 84, 48), WHITE), (ring(circle(64, 48, 34), 4), hexcol("ffffff", 110))]
    return w, h, layers


PICTURES = {
    "pad.tga": lambda: pad(sticks=True),
    "pad_analog.tga": lambda: pad(sticks=True),
    "pad_digital.tga": lambda: pad(sticks=False),
    "memcard.tga": memcard,
    "verdict_ok.tga": lambda: verdict("ok"),
    "verdict_warn.tga": lambda: verdict("warn"),
    "verdict_bad.tga": lambda: verdict("bad"),
    "verdict_none.tga": lambda: verdict("none"),
    "brand_psx.tga": brand,
    "brand_mark.tga": brand,
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "assets", "img")
    os.makedirs(out, exist_ok=True)
    for name, make in PICTURES.items():
        w, h, layers = make()
        write_tga(os.path.join(out, name), w, h, render(w, h, layers))
        print(os.path.join(out, name))


if __name__ == "__main__":
    main()
