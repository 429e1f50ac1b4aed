#!/usr/bin/python3
"""Draws Screen Vellisk's built-in picture: a 512 x 413 GIF of 6 frames that loops
without end. White is the window's see-through colour, so the background is white and
the drawing uses no pure white."""
import math
import sys
from PIL import Image, ImageDraw

W, H, FRAMES = 512, 413, 6


def frame(i):
    img = Image.new("RGB", (W, H), (255, 255, 255))
    d = ImageDraw.Draw(img)
    cx, cy = W // 2, H // 2
    # A ring of six petals that turns by one petal step per frame.
    for k in range(6):
        a = 2 * math.pi * (k / 6 + i / 36)
        px, py = cx + 120 * math.cos(a), cy + 120 * math.sin(a)
        hue = (k * 40 + i * 7) % 240
        colour = (40 + hue % 180, 60 + (hue * 3) % 150, 200 - hue % 160)
        d.ellipse([px - 48, py - 48, px + 48, py + 48], fill=colour, outline=(20, 20, 60), width=3)
    r = 40 + 8 * math.sin(2 * math.pi * i / FRAMES)
    d.ellipse([cx - r, cy - r, cx + r, cy + r], fill=(250, 200, 40), outline=(120, 80, 0), width=4)
    d.rectangle([8, 8, W - 9, H - 9], outline=(30, 30, 90), width=4)
    return img.convert("P", palette=Image.ADAPTIVE, colors=64)


def main(out):
    frames = [frame(i) for i in range(FRAMES)]
    frames[0].save(out, save_all=True, append_images=frames[1:], duration=120, loop=0,
                   disposal=1, optimize=False)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "desktop/builtin.gif")
