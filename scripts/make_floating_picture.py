#!/usr/bin/python3
"""Draws Orvane Capture's floating window's built-in picture: a 24-bit 608 x 260 PNG.
White is the window's see-through colour, so the background is white (the bottom-left
pixel, which a transparent bitmap keys out, is white too) and the drawing uses no pure
white."""
import math
import sys
from PIL import Image, ImageDraw, ImageFont

W, H = 608, 260
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


def lens(d, cx, cy, r):
    # An aperture of six blades inside a dark ring.
    d.ellipse([cx - r, cy - r, cx + r, cy + r], fill=(36, 52, 92))
    d.ellipse([cx - r + 10, cy - r + 10, cx + r - 10, cy + r - 10], fill=(70, 120, 190))
    for k in range(6):
        a = math.pi / 3 * k
        b = a + math.pi / 3
        inner = r * 0.32
        pts = [(cx + inner * math.cos(a + 0.5), cy + inner * math.sin(a + 0.5)),
               (cx + (r - 12) * math.cos(a), cy + (r - 12) * math.sin(a)),
               (cx + (r - 12) * math.cos(b), cy + (r - 12) * math.sin(b))]
        shade = 110 + 18 * k
        d.polygon(pts, fill=(shade // 2, shade // 2 + 30, shade + 40), outline=(20, 30, 60))
    d.ellipse([cx - 14, cy - 40, cx + 6, cy - 20], fill=(235, 240, 250))


def main(out):
    img = Image.new("RGB", (W, H), (255, 255, 255))
    d = ImageDraw.Draw(img)
    # A rounded banner with a darker edge, leaving a white margin all round.
    d.rounded_rectangle([12, 20, W - 13, H - 21], radius=40, fill=(250, 214, 90),
                        outline=(150, 96, 20), width=5)
    # Bands of colour across the banner, as a wink at a screen being captured.
    for i, colour in enumerate([(232, 96, 70), (96, 176, 96), (80, 140, 210)]):
        y = 150 + i * 22
        d.rectangle([190, y, W - 40, y + 14], fill=colour)
    lens(d, 105, H // 2, 72)
    try:
        font = ImageFont.truetype(FONT, 64)
    except OSError:
        font = ImageFont.load_default()
    d.text((192, 52), "Orvane", font=font, fill=(60, 40, 20))
    img.save(out, "PNG", optimize=True)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "capture/floating.png")
