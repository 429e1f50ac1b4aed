#!/usr/bin/python3
"""Draws the programs' launcher icons: one SVG per program and PNGs of 48, 128 and 256
pixels from the same shapes (packaging/icons/). Needs python3-pil."""
import os
import sys

from PIL import Image, ImageDraw

SIZES = (48, 128, 256)
UNIT = 256  # shapes are given on a 256 x 256 grid


def capture_shapes():
    # A dark tile with a landscape in it, framed by the corner marks of a capture.
    shapes = [
        ("roundrect", (16, 16, 240, 240), 36, "#1f3b5c"),
        ("rect", (56, 64, 200, 192), "#9fd3ff"),
        ("circle", (160, 96), 16, "#ffd35c"),
        ("polygon", [(56, 192), (104, 120), (136, 160), (160, 136), (200, 192)], "#2e7d4f"),
    ]
    mark = "#ffffff"
    for (x, y, dx, dy) in ((36, 44, 1, 1), (220, 44, -1, 1), (36, 212, 1, -1), (220, 212, -1, -1)):
        shapes.append(("rect", _box(x, y, x + dx * 44, y + dy * 10), mark))
        shapes.append(("rect", _box(x, y, x + dx * 10, y + dy * 44), mark))
    return shapes


def desktop_shapes():
    # A picture floating over the desktop, its white parts see-through.
    return [
        ("roundrect", (28, 52, 244, 236), 20, "#3d4a5c"),
        ("roundrect", (12, 20, 224, 200), 20, "#f28c28"),
        ("rect", (32, 40, 204, 180), "#ffe9cf"),
        ("circle", (88, 96), 30, "#ffffff"),
        ("polygon", [(32, 180), (96, 120), (132, 150), (164, 112), (204, 152), (204, 180)], "#b4471f"),
    ]


def _box(x0, y0, x1, y1):
    return (min(x0, x1), min(y0, y1), max(x0, x1), max(y0, y1))


def svg(shapes):
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
           % (UNIT, UNIT, UNIT, UNIT)]
    for shape in shapes:
        kind = shape[0]
        if kind == "roundrect":
            (x0, y0, x1, y1), r, fill = shape[1:]
            out.append('  <rect x="%d" y="%d" width="%d" height="%d" rx="%d" fill="%s"/>'
                       % (x0, y0, x1 - x0, y1 - y0, r, fill))
        elif kind == "rect":
            (x0, y0, x1, y1), fill = shape[1:]
            out.append('  <rect x="%d" y="%d" width="%d" height="%d" fill="%s"/>'
                       % (x0, y0, x1 - x0, y1 - y0, fill))
        elif kind == "circle":
            (cx, cy), r, fill = shape[1:]
            out.append('  <circle cx="%d" cy="%d" r="%d" fill="%s"/>' % (cx, cy, r, fill))
        elif kind == "polygon":
            points, fill = shape[1:]
            out.append('  <polygon points="%s" fill="%s"/>' % (" ".join("%d,%d" % p for p in points), fill))
    out.append("</svg>")
    return "\n".join(out) + "\n"


def png(shapes, size):
    # Drawn four times larger and reduced, for smooth edges.
    big = size * 4
    k = big / UNIT
    img = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    for shape in shapes:
        kind = shape[0]
        if kind == "roundrect":
            box, r, fill = shape[1:]
            d.rounded_rectangle([v * k for v in box], radius=r * k, fill=fill)
        elif kind == "rect":
            box, fill = shape[1:]
            d.rectangle([v * k for v in box], fill=fill)
        elif kind == "circle":
            (cx, cy), r, fill = shape[1:]
            d.ellipse([(cx - r) * k, (cy - r) * k, (cx + r) * k, (cy + r) * k], fill=fill)
        elif kind == "polygon":
            points, fill = shape[1:]
            d.polygon([(x * k, y * k) for x, y in points], fill=fill)
    return img.resize((size, size), Image.LANCZOS)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "packaging", "icons")
    for name, shapes in (("org.orvane.OrvaneCapture", capture_shapes()),
                         ("org.orvane.ScreenVellisk", desktop_shapes())):
        folder = os.path.join(out, "scalable")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name + ".svg"), "w") as f:
            f.write(svg(shapes))
        for size in SIZES:
            folder = os.path.join(out, "%d" % size)
            os.makedirs(folder, exist_ok=True)
            png(shapes, size).save(os.path.join(folder, name + ".png"), optimize=True)


if __name__ == "__main__":
    main()
