#!/usr/bin/python3
"""Makes a small picture corpus for the readers' tests, so a checkout without the shared
sample set still runs them: a few pictures per reader, made with ImageMagick and
OpenJPEG's tools from one drawn source, each with a reference PNG decoded by
ImageMagick, plus files that must be refused. Writes OUT/MANIFEST.tsv with the columns
of the shared set. A tool that is missing leaves its rows out, saying so.

Usage: make_samples.py OUT"""
import os
import shutil
import subprocess
import sys

W, H = 48, 32
HEADER = "path\tformat\twidth\theight\texpected\treference\tsource\tlicence\tnotes\n"

# (format folder, file name, convert output spec or tool recipe, reference kind, notes)
#   reference "exact": the source itself; "decoded": ImageMagick's decode of the file; "": none
RECIPES = [
    ("bmp", "rgb24.bmp", ["BMP3:{out}"], "exact", "24-bit BITMAPINFOHEADER"),
    ("bmp", "pal8.bmp", ["-colors", "200", "-type", "Palette", "BMP3:{out}"], "decoded", "8-bit palette"),
    ("bmp", "rgba32.bmp", ["-alpha", "on", "BMP:{out}"], "decoded", "32-bit with alpha, V5 header"),
    ("bmp", "gray1.bmp", ["-monochrome", "BMP3:{out}"], "decoded", "1-bit"),
    ("gif", "still.gif", ["GIF:{out}"], "decoded", "one frame, 256 colours"),
    ("gif", "interlaced.gif", ["-interlace", "GIF", "GIF:{out}"], "decoded", "interlaced"),
    ("png", "rgb8.png", ["PNG24:{out}"], "exact", "8-bit RGB"),
    ("png", "rgba8.png", ["-alpha", "on", "PNG32:{out}"], "decoded", "8-bit RGBA"),
    ("png", "pal8.png", ["PNG8:{out}"], "decoded", "palette"),
    ("png", "gray16.png", ["-colorspace", "Gray", "-depth", "16", "PNG:{out}"], "decoded", "16-bit grey"),
    ("png", "interlaced.png", ["-interlace", "PNG", "PNG24:{out}"], "exact", "Adam7"),
    ("jpeg", "baseline.jpg", ["-quality", "90", "JPEG:{out}"], "decoded", "baseline"),
    ("jpeg", "progressive.jpg", ["-interlace", "JPEG", "JPEG:{out}"], "decoded", "progressive"),
    ("jpeg", "gray.jpg", ["-colorspace", "Gray", "JPEG:{out}"], "decoded", "greyscale"),
    # ImageMagick 6 writes Targa rows in the opposite order to the one its header names.
    ("tga", "rgb24.tga", ["pil", "RGB", {}], "exact", "uncompressed true colour"),
    ("tga", "rle24.tga", ["pil", "RGB", {"compression": "tga_rle"}], "exact", "run-length true colour"),
    ("tga", "rgba32.tga", ["pil", "RGBA", {}], "exact", "32-bit, opaque alpha"),
    ("pcx", "rgb24.pcx", ["PCX:{out}"], "exact", "three planes"),
    ("pcx", "pal8.pcx", ["-colors", "200", "-type", "Palette", "PCX:{out}"], "decoded", "palette"),
    ("ico", "rgba.ico", ["-crop", "32x32+0+0", "+repage", "-alpha", "on", "ICO:{out}"], "decoded",
     "one 32-bit image of 32 x 32"),
    ("tiff", "none.tif", ["-compress", "None", "TIFF:{out}"], "exact", "uncompressed"),
    ("tiff", "lzw.tif", ["-compress", "LZW", "TIFF:{out}"], "exact", "LZW"),
    ("tiff", "zip.tif", ["-compress", "Zip", "TIFF:{out}"], "exact", "deflate"),
    ("tiff", "packbits.tif", ["-compress", "RLE", "TIFF:{out}"], "exact", "PackBits"),
    ("tiff", "gray16.tif", ["-colorspace", "Gray", "-depth", "16", "TIFF:{out}"], "decoded", "16-bit grey"),
    ("sgi", "rgb.sgi", ["-compress", "None", "SGI:{out}"], "exact", "verbatim"),
    ("sgi", "rle.sgi", ["-compress", "RLE", "SGI:{out}"], "exact", "run-length"),
    ("psd", "rgb.psd", ["PSD:{out}"], "decoded", "RGB"),
    ("psd", "rle.psd", ["-compress", "RLE", "PSD:{out}"], "decoded", "RLE"),
    ("pnm", "rgb.ppm", ["PPM:{out}"], "exact", "binary pixmap"),
    ("pnm", "gray.pgm", ["-colorspace", "Gray", "PGM:{out}"], "decoded", "binary greymap"),
    ("pnm", "plain.ppm", ["-compress", "None", "PPM:{out}"], "exact", "plain text pixmap"),
    ("pnm", "bits.pbm", ["-monochrome", "PBM:{out}"], "decoded", "bitmap"),
    # The preview is what the programs show; ImageMagick reads no PostScript here.
    ("eps", "preview.eps", ["EPT2:{out}"], "", "PostScript with a TIFF preview"),
    ("jpeg2000", "lossless.jp2", ["opj", "-r", "1"], "exact", "JP2, reversible"),
    ("jpeg2000", "lossless.j2k", ["opj", "-r", "1"], "exact", "bare codestream"),
    ("jpeg2000", "lossy.jp2", ["opj", "-r", "20"], "", "JP2, 20:1"),
]

# Files no reader may take: (format folder, name, bytes)
REFUSED = [
    ("bmp", "empty.bmp", b""),
    ("bmp", "header-only.bmp", b"BM" + b"\0" * 12),
    ("png", "not-a-png.png", b"\x89PNG\r\n\x1a\nthis is no chunk"),
    ("gif", "header-only.gif", b"GIF89a"),
    ("jpeg", "marker-only.jpg", b"\xff\xd8\xff"),
    ("tiff", "bad-offset.tif", b"II*\0\xff\xff\xff\x7f"),
    ("jpeg2000", "signature-only.jp2", b"\0\0\0\x0cjP  \r\n\x87\n"),
    ("psd", "signature-only.psd", b"8BPS\0\1"),
    ("sgi", "magic-only.sgi", b"\x01\xda"),
    ("pcx", "zero.pcx", b"\x0a" + b"\0" * 10),
]


def draw_source(path):
    """A picture with flat areas, a gradient and hard edges, as a 24-bit PNG."""
    subprocess.run(["convert", "-size", "%dx%d" % (W, H), "gradient:#c03030-#3050d0",
                    "-fill", "#20a040", "-draw", "rectangle 4,4 19,15",
                    "-fill", "white", "-draw", "circle 34,20 40,20",
                    "-fill", "black", "-draw", "line 0,31 47,20",
                    "-depth", "8", "-type", "TrueColor", "PNG24:" + path], check=True)


def make(recipe, source, out):
    if recipe[0] == "pil":
        from PIL import Image
        Image.open(source).convert(recipe[1]).save(out, "TGA", **recipe[2])
        return
    if recipe[0] == "opj":
        tmp = out + ".ppm"
        subprocess.run(["convert", source, "PPM:" + tmp], check=True)
        try:
            subprocess.run(["opj_compress", "-i", tmp, "-o", out] + recipe[1:], check=True,
                           stdout=subprocess.DEVNULL)
        finally:
            os.remove(tmp)
        return
    subprocess.run(["convert", source] + [a.format(out=out) for a in recipe], check=True)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out_dir = sys.argv[1]
    missing = [t for t in ("convert", "opj_compress") if not shutil.which(t)]
    try:
        import PIL  # noqa: F401
    except ImportError:
        missing.append("python3-pil")
    for tool in missing:
        print("make_samples: %s is not installed; its pictures are left out "
              "(scripts/deps.sh test installs it)" % tool)
    if "convert" in missing:
        os.makedirs(out_dir, exist_ok=True)
        with open(os.path.join(out_dir, "MANIFEST.tsv"), "w") as f:
            f.write(HEADER)
        return
    os.makedirs(out_dir, exist_ok=True)
    source = os.path.join(out_dir, "source.png")
    draw_source(source)
    rows = []
    for folder, name, recipe, reference, notes in RECIPES:
        if (recipe[0] == "opj" and "opj_compress" in missing) or (recipe[0] == "pil" and "python3-pil" in missing):
            continue
        os.makedirs(os.path.join(out_dir, folder), exist_ok=True)
        rel = folder + "/" + name
        try:
            make(recipe, source, os.path.join(out_dir, rel))
        except (subprocess.CalledProcessError, OSError) as e:
            print("make_samples: %s left out: %s" % (rel, e))
            continue
        ref = ""
        if reference == "exact":
            ref = "source.png"
        elif reference == "decoded":
            ref = rel + ".ref.png"
            subprocess.run(["convert", os.path.join(out_dir, rel) + ("[0]" if folder in ("ico", "gif", "psd") else ""),
                            "PNG32:" + os.path.join(out_dir, ref)], check=True)
        size = (32, 32) if folder == "ico" else (W, H)
        rows.append((rel, folder, size[0], size[1], "ok", ref, notes))
    for folder, name, data in REFUSED:
        os.makedirs(os.path.join(out_dir, folder), exist_ok=True)
        rel = folder + "/" + name
        with open(os.path.join(out_dir, rel), "wb") as f:
            f.write(data)
        rows.append((rel, folder, "", "", "must-fail", "", "damaged on purpose"))
    with open(os.path.join(out_dir, "MANIFEST.tsv"), "w") as f:
        f.write(HEADER)
        for rel, folder, w, h, expected, ref, notes in rows:
            f.write("%s\t%s\t%s\t%s\t%s\t%s\tmade by make_samples.py\tours\t%s\n"
                    % (rel, folder, w, h, expected, ref, notes))


if __name__ == "__main__":
    main()
