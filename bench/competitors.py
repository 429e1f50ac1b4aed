#!/usr/bin/python3
"""Times what users would otherwise use on the same pixels, in process, and prints the
best time in milliseconds.

usage: competitors.py OP RAWFILE WIDTH HEIGHT RAWMODE [ARGS...]
  RAWFILE holds the pixels top row first; RAWMODE is BGRA or BGR.
  OP: transpose (90 degrees clockwise), reduce4, boxresize W H,
      reducebox F W H (reduce by F, then a box resize to W x H)
"""
import sys
import time

from PIL import Image


def best_ms(fn, runs):
    fn()  # warm up
    best = float("inf")
    for _ in range(runs):
        t = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t)
    return best * 1000.0


def main(argv):
    op, raw, w, h, rawmode = argv[1], argv[2], int(argv[3]), int(argv[4]), argv[5]
    with open(raw, "rb") as f:
        data = f.read()
    mode = "RGBA" if rawmode == "BGRA" else "RGB"
    im = Image.frombytes(mode, (w, h), data, "raw", rawmode)
    runs = 7
    if op == "transpose":
        ms = best_ms(lambda: im.transpose(Image.Transpose.ROTATE_270), runs)
    elif op == "reduce4":
        ms = best_ms(lambda: im.reduce(4), runs)
    elif op == "boxresize":
        size = (int(argv[6]), int(argv[7]))
        ms = best_ms(lambda: im.resize(size, Image.Resampling.BOX), runs)
    elif op == "reducebox":
        factor, size = int(argv[6]), (int(argv[7]), int(argv[8]))
        ms = best_ms(lambda: im.reduce(factor).resize(size, Image.Resampling.BOX), runs)
    else:
        raise SystemExit("unknown operation " + op)
    print("%.3f" % ms)


if __name__ == "__main__":
    main(sys.argv)
