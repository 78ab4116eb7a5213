#!/usr/bin/env python3
"""Draws the Vellobrin icon and writes vellobrin.ico and the hicolor PNGs.

The design is a green waveform trace on a dark blue circuit board with pin
stubs on both sides. Every size is drawn from the same geometry, snapped to
whole pixels so the 16 px image stays crisp, and anti-aliased by averaging a
fixed grid of sub-samples. Only the standard library is used and nothing
depends on time or randomness, so running it again gives identical files.

Usage: make_icon.py [output directory]   (defaults to this script's folder)
"""

import math
import os
import struct
import sys
import zlib

SIZES = (48, 32, 16)  # in the .ico, as the window's icon resource holds them
# The hicolor theme wants 64 px and more for software centres and large views.
PNG_SIZES = (256, 128, 64) + SIZES
DEPTHS = (4, 8, 24)
SUB = 4  # sub-samples per pixel along each axis

# Chosen so that each lands on a distinct, fitting colour of the 16-colour
# palette (silver, navy, blue, navy, lime); the grid is meant to vanish there.
PIN = (196, 200, 208)
BOARD = (18, 36, 100)
EDGE = (40, 64, 205)
GRID = (30, 56, 130)
TRACE = (48, 230, 80)
DESIGN_COLOURS = (PIN, BOARD, EDGE, GRID, TRACE)


def design(size):
    """Returns the shapes of the icon at one size, in pixel units."""
    pin_len = round(size * 0.125)
    top = round(size * 0.0625)
    board = (pin_len, top, size - pin_len, size - top)
    pin_h = max(2, round(size / 12))
    pins = []
    for centre in (0.28, 0.5, 0.72):
        y0 = round(size * centre - pin_h / 2)
        for x0, x1 in ((0, pin_len + 1), (size - pin_len - 1, size)):
            pins.append((x0, y0, x1, y0 + pin_h))
    radius = size * 0.125
    # Edge and grid lines grow with the size, so the large images keep the
    # proportions of the 48 px one.
    edge = 1 if size < 40 else max(2, round(size / 24))
    line = max(1, size // 48)
    # Faint grid lines only where they stay fine enough not to crowd the trace.
    grid_x, grid_y = [], []
    if size >= 32:
        step = size // 6
        grid_x = [board[0] + step * k for k in range(1, 6)]
        grid_y = [board[1] + step * k for k in range(1, 6)]
    # One cycle of a sine, its ends clear of the edge. Whole-pixel
    # amplitude puts the crests on pixel boundaries, sharp even at 16 px.
    width = max(2.0, size / 12)
    x_from = board[0] + edge + width / 2
    x_to = board[2] - edge - width / 2
    amp = round(size * 0.2)
    mid = size / 2
    points = []
    steps = 96
    for k in range(steps + 1):
        t = k / steps
        x = x_from + (x_to - x_from) * t
        y = mid - amp * math.sin(2 * math.pi * t)
        points.append((x, y))
    return {
        "board": board,
        "radius": radius,
        "edge": edge,
        "pins": pins,
        "grid_x": grid_x,
        "grid_y": grid_y,
        "line": line,
        "trace": points,
        "width": width,
    }


def inside_rounded(x, y, rect, r):
    x0, y0, x1, y1 = rect
    if x < x0 or x >= x1 or y < y0 or y >= y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def segment_distance_sq(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length_sq = dx * dx + dy * dy
    t = 0.0 if length_sq == 0 else ((px - ax) * dx + (py - ay) * dy) / length_sq
    t = min(max(t, 0.0), 1.0)
    ex, ey = ax + t * dx - px, ay + t * dy - py
    return ex * ex + ey * ey


def sample(d, x, y):
    """The colour at one sub-sample point, or None where the icon is clear."""
    board, r = d["board"], d["radius"]
    if inside_rounded(x, y, board, r):
        half = d["width"] / 2
        half_sq = half * half
        pts = d["trace"]
        for i in range(len(pts) - 1):
            ax, ay = pts[i]
            bx, by = pts[i + 1]
            if min(ax, bx) - half > x or max(ax, bx) + half < x:
                continue
            if segment_distance_sq(x, y, ax, ay, bx, by) <= half_sq:
                return TRACE
        e = d["edge"]
        inner = (board[0] + e, board[1] + e, board[2] - e, board[3] - e)
        if not inside_rounded(x, y, inner, max(r - e, 0.0)):
            return EDGE
        w = d["line"]
        if any(g <= x < g + w for g in d["grid_x"]) or any(g <= y < g + w for g in d["grid_y"]):
            return GRID
        return BOARD
    for x0, y0, x1, y1 in d["pins"]:
        if x0 <= x < x1 and y0 <= y < y1:
            return PIN
    return None


def render(size):
    """Returns rows of pixels, top row first. Each pixel is ((r, g, b, a), flat):
    the sub-sample average (colour not premultiplied) and the design colour
    covering most of the pixel, or None where most of it is clear."""
    d = design(size)
    rows = []
    n = SUB * SUB
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0]
            counts = {}
            for sy in range(SUB):
                for sx in range(SUB):
                    c = sample(d, px + (sx + 0.5) / SUB, py + (sy + 0.5) / SUB)
                    counts[c] = counts.get(c, 0) + 1
                    if c is not None:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
            hits = n - counts.get(None, 0)
            # Ties go to the colour met first, which keeps the result fixed.
            flat = max(counts, key=lambda c: counts[c])
            if hits == 0:
                row.append(((0, 0, 0, 0), None))
                continue
            half = hits // 2
            average = (
                (acc[0] + half) // hits,
                (acc[1] + half) // hits,
                (acc[2] + half) // hits,
                (255 * hits + n // 2) // n,
            )
            if flat is None and average[3] >= 128:
                flat = max((c for c in counts if c is not None), key=lambda c: counts[c])
            row.append((average, flat))
        rows.append(row)
    return rows


# The sixteen classic display colours; black first so that index 0 is the
# colour under a clear mask bit.
PALETTE_16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]  # fmt: skip


def palette_256():
    """The sixteen classic colours, the design's own colours so that flat areas
    stay exact, a 6x6x6 colour cube for the blended edges, and a grey ramp."""
    levels = (0, 51, 102, 153, 204, 255)
    cube = [(r, g, b) for r in levels for g in levels for b in levels]
    pal = PALETTE_16 + list(DESIGN_COLOURS) + cube
    ramp = 256 - len(pal)
    pal += [(round(255 * (k + 1) / (ramp + 1)),) * 3 for k in range(ramp)]
    assert len(pal) == 256
    return pal


def nearest(palette, rgb, cache):
    hit = cache.get(rgb)
    if hit is None:
        best, best_d = 0, None
        for i, p in enumerate(palette):
            dist = (p[0] - rgb[0]) ** 2 + (p[1] - rgb[1]) ** 2 + (p[2] - rgb[2]) ** 2
            if best_d is None or dist < best_d:
                best, best_d = i, dist
        hit = cache[rgb] = best
    return hit


def stride(bits_per_row):
    return (bits_per_row + 31) // 32 * 4


def icon_dib(rows, bpp):
    """One icon image: BITMAPINFOHEADER, palette, XOR bitmap, AND mask.
    16 colours cannot show blends well, so that depth takes each pixel's
    dominant design colour; the deeper ones take the anti-aliased average."""
    size = len(rows)
    palette = {4: PALETTE_16, 8: palette_256(), 24: None}[bpp]
    xor_stride = stride(size * bpp)
    and_stride = stride(size)
    xor = bytearray()
    mask = bytearray()
    cache = {}
    for row in reversed(rows):  # both bitmaps are stored bottom row first
        line = bytearray(xor_stride)
        bits = bytearray(and_stride)
        for x, ((r, g, b, a), flat) in enumerate(row):
            if bpp == 4 and flat is not None:
                r, g, b = flat
            if a < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
                r = g = b = 0
            if bpp == 24:
                line[3 * x : 3 * x + 3] = bytes((b, g, r))
            else:
                index = nearest(palette, (r, g, b), cache)
                if bpp == 8:
                    line[x] = index
                elif x % 2 == 0:
                    line[x // 2] |= index << 4
                else:
                    line[x // 2] |= index
        xor += line
        mask += bits
    header = struct.pack(
        "<IiiHHIIiiII",
        40,  # biSize
        size,  # biWidth
        2 * size,  # biHeight covers the XOR bitmap and the AND mask
        1,  # biPlanes
        bpp,  # biBitCount
        0,  # biCompression: BI_RGB
        len(xor) + len(mask),  # biSizeImage
        0,
        0,
        0,  # biClrUsed: 0 means the full 2^bpp palette
        0,
    )
    quads = b""
    if palette is not None:
        quads = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    return header + quads + bytes(xor) + bytes(mask)


def ico(images):
    """images: list of (size, bpp, dib)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, bpp, dib in images:
        colours = 16 if bpp == 4 else 0  # 0 for 256 colours and above
        entries += struct.pack(
            "<BBBBHHII", size % 256, size % 256, colours, 0, 1, bpp, len(dib), offset
        )
        offset += len(dib)
    return out + entries + b"".join(dib for _, _, dib in images)


def png(rows):
    size = len(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = bytearray()
    for row in rows:
        raw.append(0)  # filter: none
        for pixel, _ in row:
            raw += bytes(pixel)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", ihdr)
        + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
        + chunk(b"IEND", b"")
    )


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    images = []
    for size in PNG_SIZES:
        rows = render(size)
        if size in SIZES:
            for bpp in DEPTHS:
                images.append((size, bpp, icon_dib(rows, bpp)))
        png_dir = os.path.join(out_dir, "icons", str(size))
        os.makedirs(png_dir, exist_ok=True)
        with open(os.path.join(png_dir, "vellobrin.png"), "wb") as f:
            f.write(png(rows))
    with open(os.path.join(out_dir, "vellobrin.ico"), "wb") as f:
        f.write(ico(images))


if __name__ == "__main__":
    main()
