#!/usr/bin/python3
"""Makes a picture corpus for the readers' tests, so a checkout without the shared sample
set still runs them: pictures per reader made with ImageMagick, OpenJPEG's tools and
Pillow from two drawn sources, the layouts kinds.py writes byte by byte (for the ones no
tool lets us choose and the formats no Debian tool writes), references decoded by another
program or made from the pixels written, and files that must be refused. Writes
OUT/MANIFEST.tsv with the columns of the shared set. A tool that is missing leaves its
rows out, saying so.

Usage: make_samples.py OUT"""
import os
import shutil
import subprocess
import sys

W, H = 48, 32
HEADER = "path\tformat\twidth\theight\texpected\treference\tsource\tlicence\tnotes\n"

# (format folder, file name, ImageMagick output name or tool recipe, reference kind, notes)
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
    # 8-bit values stored as 16 bits (v x 257), so every way of reducing them agrees.
    ("png", "gray16.png", ["-colorspace", "Gray", "-depth", "8", "-depth", "16", "-define", "png:bit-depth=16",
                           "-define", "png:color-type=0", "PNG:{out}"], "decoded", "16-bit grey"),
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
    ("tiff", "gray16.tif", ["-colorspace", "Gray", "-depth", "8", "-depth", "16", "TIFF:{out}"], "decoded",
     "16-bit grey"),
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


def write_photos(out_dir, rows):
    """A larger, photo-like picture as JPEG in RGB, grey and inverted CMYK, and a copy
    that claims 12-bit samples, for the JPEG reader's colour and precision checks."""
    photo = os.path.join(out_dir, "photo.png")
    subprocess.run(["convert", "-seed", "4", "-size", "160x120", "plasma:tomato-steelblue", "-blur", "0x1",
                    "PNG24:" + photo], check=True)
    os.makedirs(os.path.join(out_dir, "jpeg", "kinds"), exist_ok=True)
    for name, args, notes in (("photo-rgb", [], "photo, RGB"), ("photo-grey", ["-colorspace", "Gray"], "photo, greyscale"),
                              ("photo-cmyk", ["-colorspace", "CMYK"], "photo, Adobe CMYK")):
        rel = "jpeg/kinds/%s.jpg" % name
        subprocess.run(["convert", photo] + args + ["-quality", "92", "JPEG:" + os.path.join(out_dir, rel)], check=True)
        subprocess.run(["convert", os.path.join(out_dir, rel), "PNG24:" + os.path.join(out_dir, rel + ".ref.png")],
                       check=True)
        rows.append((rel, "jpeg", 160, 120, "ok", rel + ".ref.png", notes))
    with open(os.path.join(out_dir, "jpeg/kinds/photo-rgb.jpg"), "rb") as f:
        data = bytearray(f.read())
    sof = data.index(b"\xff\xc0")
    data[sof + 1] = 0xC1  # extended sequential, which allows 12 bits
    data[sof + 4] = 12
    rel = "jpeg/kinds/twelve-bit.jpg"
    with open(os.path.join(out_dir, rel), "wb") as f:
        f.write(bytes(data))
    rows.append((rel, "jpeg", "", "", "must-fail", "", "claims 12-bit samples"))


def write_photo_cd(out_dir, rows):
    """A Photo CD image pack by ImageMagick; Pillow's decode lies beside it for the Photo CD
    tests (it interpolates chroma, so it is no exact reference)."""
    rel = "pcd/kinds/photo.pcd"
    os.makedirs(os.path.join(out_dir, "pcd", "kinds"), exist_ok=True)
    try:
        subprocess.run(["convert", os.path.join(out_dir, "photo.png"), "-resize", "768x512!",
                        "PCD:" + os.path.join(out_dir, rel)], check=True)
        from PIL import Image
        Image.open(os.path.join(out_dir, rel)).save(os.path.join(out_dir, rel + ".pillow.png"))
    except (subprocess.CalledProcessError, OSError, ImportError) as e:
        print("make_samples: %s left out: %s" % (rel, e))
        return
    rows.append((rel, "pcd", 768, 512, "ok", "", "Photo CD image pack, Base resolution"))


def write_tiff_kinds(source, out_dir, rows):
    """TIFF layouts by ImageMagick: a fax of the standard width, grey, 12-bit grey, palettes,
    JPEG inside, 16-bit and floating-point samples. References come from ImageMagick where
    the values are exact; the TIFF tests ask an independent decoder for the others."""
    photo = os.path.join(out_dir, "photo.png")
    os.makedirs(os.path.join(out_dir, "tiff", "kinds"), exist_ok=True)
    for name, src, args, ref, notes in (
            ("fax", photo, ["-resize", "1728x96!", "-monochrome", "-compress", "Fax"], True,
             "CCITT group 3, 1728 wide"),
            ("grey8", source, ["-colorspace", "Gray", "-depth", "8", "-compress", "None"], True, "8-bit grey"),
            ("grey12", source, ["-colorspace", "Gray", "-depth", "12", "-compress", "None"], False, "12-bit grey"),
            ("palette8", source, ["-colors", "200", "-type", "Palette", "-compress", "LZW"], True, "8-bit palette"),
            ("palette4", source, ["-colors", "16", "-type", "Palette", "-depth", "4", "-compress", "None"], True,
             "4-bit palette"),
            ("jpeg", photo, ["-compress", "JPEG"], False, "JPEG inside"),
            ("rgb16", source, ["-depth", "16", "-compress", "Zip"], False, "16-bit RGB"),
            ("float32", source, ["-define", "quantum:format=floating-point", "-depth", "32"], False,
             "32-bit floating-point RGB")):
        rel = "tiff/kinds/%s.tif" % name
        try:
            subprocess.run(["convert", src] + args + ["TIFF:" + os.path.join(out_dir, rel)], check=True)
            size = subprocess.run(["identify", "-format", "%w %h", os.path.join(out_dir, rel)], check=True,
                                  capture_output=True, text=True).stdout.split()
            ref_rel = ""
            if ref:
                ref_rel = rel + ".ref.png"
                subprocess.run(["convert", os.path.join(out_dir, rel), "PNG32:" + os.path.join(out_dir, ref_rel)],
                               check=True)
        except (subprocess.CalledProcessError, OSError) as e:
            print("make_samples: %s left out: %s" % (rel, e))
            continue
        rows.append((rel, "tiff", int(size[0]), int(size[1]), "ok", ref_rel, notes))


def write_jpeg2000_kinds(out_dir, rows):
    """A grey codestream with its PGX component (the conformance layout), 16-bit grey as
    codestream and JP2 with a 16-bit TIFF of the samples, a photo as JP2, RGBA, and a
    codestream that claims no rows."""
    from PIL import Image
    tmp = os.path.join(out_dir, "jpeg2000", "kinds")
    os.makedirs(tmp, exist_ok=True)
    photo = Image.open(os.path.join(out_dir, "photo.png")).convert("RGB").crop((0, 0, 128, 96))
    grey = photo.convert("L")
    w, h = grey.size
    pgx = os.path.join(tmp, "grey8.pgx")
    with open(pgx, "wb") as f:
        f.write(b"PG ML + 8 %d %d\n" % (w, h) + grey.tobytes())
    values = [((v * 257) ^ ((x * 37 + y * 11) & 0xFF)) for y in range(h) for x, v in
              ((x, grey.getpixel((x, y))) for x in range(w))]
    with open(os.path.join(tmp, "grey16.pgx"), "wb") as f:
        f.write(b"PG ML + 16 %d %d\n" % (w, h) + b"".join(v.to_bytes(2, "big") for v in values))
    grey16 = Image.new("I;16", (w, h))
    grey16.putdata(values)
    grey16.save(os.path.join(tmp, "grey16.tif"))
    photo.save(os.path.join(tmp, "photo.ppm"))
    rgba = photo.convert("RGBA")
    rgba.putalpha(Image.linear_gradient("L").resize((w, h)))
    rgba.save(os.path.join(tmp, "rgba.tif"))
    for out, src, args, notes in (("grey8.j2k", "grey8.pgx", [], "8-bit grey codestream, reversible"),
                                  ("grey16.j2k", "grey16.pgx", [], "16-bit grey codestream"),
                                  ("grey16.jp2", "grey16.pgx", [], "16-bit grey JP2"),
                                  ("photo.jp2", "photo.ppm", ["-r", "10"], "photo, JP2 10:1"),
                                  ("rgba.j2k", "rgba.tif", [], "RGBA codestream")):
        rel = "jpeg2000/kinds/" + out
        try:
            subprocess.run(["opj_compress", "-i", os.path.join(tmp, src), "-o", os.path.join(out_dir, rel)] + args,
                           check=True, stdout=subprocess.DEVNULL)
        except (subprocess.CalledProcessError, OSError) as e:
            print("make_samples: %s left out: %s" % (rel, e))
            continue
        rows.append((rel, "jpeg2000", w, h, "ok", "", notes))
    for name in ("photo.ppm", "rgba.tif", "grey16.pgx"):
        os.remove(os.path.join(tmp, name))
    with open(os.path.join(out_dir, "jpeg2000/kinds/grey8.j2k"), "rb") as f:
        data = bytearray(f.read())
    siz = data.index(b"\xff\x51")
    data[siz + 10:siz + 14] = data[siz + 18:siz + 22]  # height equal to the top offset: no rows
    rel = "jpeg2000/kinds/zero-height.j2k"
    with open(os.path.join(out_dir, rel), "wb") as f:
        f.write(bytes(data))
    rows.append((rel, "jpeg2000", "", "", "must-fail", "", "claims no rows"))


def write_kinds(source, out_dir, rows):
    """The layouts kinds.py writes byte by byte, with references made from their pixels."""
    from PIL import Image
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import kinds
    src = Image.open(source).convert("RGB")

    def put(folder, name, data, ref, notes, expected="ok", listed_ref=True):
        rel = "%s/kinds/%s" % (folder, name)
        os.makedirs(os.path.join(out_dir, folder, "kinds"), exist_ok=True)
        with open(os.path.join(out_dir, rel), "wb") as f:
            f.write(data)
        if expected != "ok":
            rows.append((rel, folder, "", "", expected, "", notes))
            return
        ref_rel = ""
        w, h = Image.open(os.path.join(out_dir, rel)).size if folder == "gif" else src.size
        if ref is not None:
            ref.save(os.path.join(out_dir, rel + ".ref.png"))
            ref_rel = rel + ".ref.png" if listed_ref else ""
            w, h = ref.size
        if folder == "ico":
            w, h = 32, 32  # icons show at the standard size
        rows.append((rel, folder, w, h, expected, ref_rel, notes))

    for folder, ext, make in (("bmp", "bmp", kinds.bmp_kinds), ("png", "png", kinds.png_kinds),
                              ("tga", "tga", kinds.tga_kinds), ("pcx", "pcx", kinds.pcx_kinds),
                              ("ico", "ico", kinds.ico_kinds), ("gif", "gif", kinds.gif_kinds),
                              ("tiff", "tif", kinds.tiff_kinds)):
        for name, data, ref, notes in make(src):
            # An icon entry's reference is for the icon tests, not the icon's own size.
            put(folder, "%s.%s" % (name, ext), data, ref, notes, listed_ref=folder != "ico")
    for folder, make in (("autodesk", kinds.autodesk_kinds), ("rla", kinds.rla_kinds), ("psp", kinds.psp_kinds),
                         ("metafile", kinds.metafile_kinds)):
        for name, data, ref, notes, expected in make(src):
            put(folder, name, data, ref, notes, expected)
    cut, cut_ref = kinds.halo_cut(src)
    put("cut", "grey.cut", cut, cut_ref, "run-length lines, no palette file")
    # Another decoder's reading of it, for the CUT tests.
    subprocess.run(["convert", os.path.join(out_dir, "cut/kinds/grey.cut"),
                    "PNG24:" + os.path.join(out_dir, "cut/kinds/grey.cut.imagemagick.png")], check=True)


# The web and phone formats: (tool, then what it decodes with for the reference).
NEW_FORMAT_TOOLS = {"webp": ("cwebp", "img2webp", "dwebp"), "avif": ("avifenc", "avifdec"),
                    "heif": ("heif-enc", "heif-convert"), "jxl": ("cjxl", "djxl")}
# EXIF orientation to the transposition that shows the stored picture upright.
UPRIGHT = {2: "FLIP_LEFT_RIGHT", 3: "ROTATE_180", 4: "FLIP_TOP_BOTTOM", 5: "TRANSPOSE", 6: "ROTATE_270",
           7: "TRANSVERSE", 8: "ROTATE_90"}
# The same orientations as AVIF's quarter turns anticlockwise and mirror (applied after).
AVIF_ORIENTATION = {2: (0, 1), 3: (2, None), 4: (0, 0), 5: (1, 0), 6: (3, None), 7: (3, 0), 8: (1, None)}


def upright(im, orientation):
    from PIL import Image
    return im if orientation == 1 else im.transpose(getattr(Image.Transpose, UPRIGHT[orientation]))


def heic_with_orientation(source, orientation, out):
    """Encodes source (an RGB Pillow picture) as HEIC through libheif, asking for the
    rotation and mirror boxes of an EXIF orientation; heif-enc has no option for them."""
    import ctypes
    heif = ctypes.CDLL("libheif.so.1")

    class Error(ctypes.Structure):
        _fields_ = [("code", ctypes.c_int), ("subcode", ctypes.c_int), ("message", ctypes.c_char_p)]

    class Options(ctypes.Structure):
        _fields_ = [("version", ctypes.c_uint8), ("save_alpha_channel", ctypes.c_uint8),
                    ("macos_workaround", ctypes.c_uint8), ("two_colr_boxes", ctypes.c_uint8),
                    ("output_nclx_profile", ctypes.c_void_p), ("macos_no_nclx", ctypes.c_uint8),
                    ("image_orientation", ctypes.c_int)]

    def check(err):
        if err.code != 0:
            raise OSError("libheif: %s" % err.message.decode())
    for name in ("heif_context_get_encoder_for_format", "heif_image_create", "heif_image_add_plane",
                 "heif_encoder_set_lossy_quality", "heif_context_encode_image", "heif_context_write_to_file"):
        getattr(heif, name).restype = Error
    heif.heif_context_alloc.restype = ctypes.c_void_p
    heif.heif_encoding_options_alloc.restype = ctypes.POINTER(Options)
    heif.heif_image_get_plane.restype = ctypes.POINTER(ctypes.c_uint8)
    ctx = ctypes.c_void_p(heif.heif_context_alloc())
    encoder, image, handle = ctypes.c_void_p(), ctypes.c_void_p(), ctypes.c_void_p()
    check(heif.heif_context_get_encoder_for_format(ctx, 1, ctypes.byref(encoder)))  # HEVC
    check(heif.heif_encoder_set_lossy_quality(encoder, 90))
    w, h = source.size
    check(heif.heif_image_create(w, h, 1, 10, ctypes.byref(image)))  # RGB, interleaved RGB
    check(heif.heif_image_add_plane(image, 10, w, h, 8))  # the interleaved channel
    stride = ctypes.c_int()
    plane = heif.heif_image_get_plane(image, 10, ctypes.byref(stride))
    data = source.convert("RGB").tobytes()
    for y in range(h):
        ctypes.memmove(ctypes.addressof(plane.contents) + y * stride.value, data[y * w * 3:(y + 1) * w * 3], w * 3)
    options = heif.heif_encoding_options_alloc()
    options.contents.image_orientation = orientation
    check(heif.heif_context_encode_image(ctx, image, encoder, options, ctypes.byref(handle)))
    check(heif.heif_context_write_to_file(ctx, out.encode()))
    heif.heif_encoding_options_free(options)
    heif.heif_image_handle_release(handle)
    heif.heif_image_release(image)
    heif.heif_encoder_release(encoder)
    heif.heif_context_free(ctx)


# The transposition that stores a picture so that the orientation shows it upright again.
STORED = {**UPRIGHT, 6: "ROTATE_90", 8: "ROTATE_270"}


def write_orientations(source, out_dir, rows):
    """The drawn picture stored turned or mirrored and tagged with the EXIF orientation
    that shows it upright, in JPEG (APP1), PNG (eXIf), lossless WebP (EXIF chunk) and
    TIFF (tag 274), written by Pillow, and JPEG XL recompressed from those JPEGs by cjxl
    (which moves the orientation into the codestream). Lossless files all show the drawing
    itself; a JPEG shows Pillow's own decode of it turned upright, a JPEG XL djxl's."""
    from PIL import Image
    src = Image.open(source).convert("RGB")
    for o in range(1, 9):
        stored = src if o == 1 else src.transpose(getattr(Image.Transpose, STORED[o]))
        exif = Image.Exif()
        exif[0x0112] = o
        kinds_of = [("jpeg", "jpg", lambda p: stored.save(p, "JPEG", quality=90, exif=exif.tobytes()), "decoded"),
                    ("png", "png", lambda p: stored.save(p, "PNG", exif=exif.tobytes()), "source"),
                    ("webp", "webp", lambda p: stored.save(p, "WEBP", lossless=True, exact=True, exif=exif.tobytes()),
                     "source"),
                    ("tiff", "tif", lambda p: stored.save(p, "TIFF", tiffinfo={274: o}), "source")]
        for folder, ext, save, ref in kinds_of:
            rel = "%s/orientation-%d.%s" % (folder, o, ext)
            os.makedirs(os.path.join(out_dir, folder), exist_ok=True)
            path = os.path.join(out_dir, rel)
            try:
                save(path)
                ref_rel = "source.png"
                if ref == "decoded":
                    ref_rel = rel + ".ref.png"
                    upright(Image.open(path).convert("RGB"), o).save(os.path.join(out_dir, ref_rel))
            except (OSError, ValueError, KeyError) as e:
                print("make_samples: %s left out: %s" % (rel, e))
                continue
            rows.append((rel, folder, W, H, "ok", ref_rel, "EXIF orientation %d, stored %s" % (o, STORED.get(o, "as is"))))
        if shutil.which("cjxl") and shutil.which("djxl"):
            rel = "jxl/orientation-%d.jxl" % o
            os.makedirs(os.path.join(out_dir, "jxl"), exist_ok=True)
            try:
                for args in (["cjxl", os.path.join(out_dir, "jpeg/orientation-%d.jpg" % o), os.path.join(out_dir, rel)],
                             ["djxl", os.path.join(out_dir, rel), os.path.join(out_dir, rel + ".ref.png")]):
                    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            except (subprocess.CalledProcessError, OSError) as e:
                print("make_samples: %s left out: %s" % (rel, e))
                continue
            rows.append((rel, "jxl", W, H, "ok", rel + ".ref.png", "a JPEG of EXIF orientation %d recompressed" % o))


def write_new_formats(source, out_dir, rows):
    """WebP, AVIF, HEIF and JPEG XL made by Debian's encoders from the drawn picture, the
    photo and a see-through version of the drawing, with references from the formats'
    own decoders (or the pixels themselves where the file is lossless); animations with
    their frames as PNG beside them; HEIC and AVIF in all eight orientations, whose
    references are the unturned file's decode turned by Pillow (the coded pixels are the
    same, only the boxes differ); and cut or hostile files that must be refused."""
    from PIL import Image
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import kinds
    src = Image.open(source).convert("RGB")
    photo = os.path.join(out_dir, "photo.png")
    rgba = os.path.join(out_dir, "rgba-source.png")
    kinds.image_of(kinds.rgba_rows(src)).save(rgba)
    grey = os.path.join(out_dir, "grey-source.png")
    src.convert("L").save(grey)
    # Three frames of the drawing, each moved and tinted, as PNG files and an APNG.
    frames, delays = [], [80, 200, 120]
    for i in range(3):
        f = Image.new("RGBA", src.size, (0, 0, 0, 0))
        f.paste(src.rotate(0, translate=(i * 6, 0)).point(lambda v, i=i: min(255, v + 40 * i)), (0, 0))
        if i == 1:
            f.putpixel((0, 0), (0, 0, 0, 0))  # one see-through pixel
        frames.append(f)
    frame_files = []
    for i, f in enumerate(frames):
        frame_files.append(os.path.join(out_dir, "frame%d.png" % i))
        f.save(frame_files[-1])
    apng = os.path.join(out_dir, "frames.apng")
    frames[0].save(apng, "PNG", save_all=True, append_images=frames[1:], duration=delays, loop=0)

    def run(*args):
        subprocess.run(list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def add(folder, name, make, ref, notes, size=None):
        """make(path) writes the file; ref is "source", "rgba", "grey", a decoder
        command taking (file, out) or a function writing out."""
        rel = "%s/%s" % (folder, name)
        os.makedirs(os.path.join(out_dir, folder), exist_ok=True)
        path = os.path.join(out_dir, rel)
        try:
            make(path)
            ref_rel = ""
            if ref in ("source", "rgba", "grey"):
                ref_rel = {"source": "source.png", "rgba": "rgba-source.png", "grey": "grey-source.png"}[ref]
            elif ref is not None:
                ref_rel = rel + ".ref.png"
                ref(path, os.path.join(out_dir, ref_rel))
        except (subprocess.CalledProcessError, OSError) as e:
            print("make_samples: %s left out: %s" % (rel, e))
            return None
        w, h = size or Image.open(os.path.join(out_dir, ref_rel or "source.png")).size
        rows.append((rel, folder, w, h, "ok", ref_rel, notes))
        return path

    def decoded_by(*tool):
        return lambda path, out: run(*tool, path, out) if tool[0] != "dwebp" else run("dwebp", path, "-o", out)

    # WebP
    if all(shutil.which(t) for t in NEW_FORMAT_TOOLS["webp"]):
        add("webp", "lossless.webp", lambda p: run("cwebp", "-lossless", source, "-o", p), "source", "lossless")
        add("webp", "lossy.webp", lambda p: run("cwebp", "-q", "80", photo, "-o", p), decoded_by("dwebp"),
            "lossy, photo")
        add("webp", "alpha-lossless.webp", lambda p: run("cwebp", "-lossless", "-exact", rgba, "-o", p), "rgba",
            "lossless with alpha")
        add("webp", "alpha-lossy.webp", lambda p: run("cwebp", "-q", "80", "-alpha_q", "100", rgba, "-o", p),
            decoded_by("dwebp"), "lossy with lossless alpha")
        anim = add("webp", "animated.webp",
                   lambda p: run("img2webp", "-loop", "0", "-lossless", "-d", str(delays[0]), frame_files[0],
                                 "-d", str(delays[1]), frame_files[1], "-d", str(delays[2]), frame_files[2], "-o", p),
                   lambda p, out: frames[0].save(out), "animation of 3 frames, 80 200 120 ms, endless")
        if anim:
            for i, f in enumerate(frames):
                f.save(anim + ".frame%d.png" % i)
    # AVIF
    if all(shutil.which(t) for t in NEW_FORMAT_TOOLS["avif"]):
        avifdec = lambda path, out: run("avifdec", "-d", "8", path, out)
        add("avif", "lossy.avif", lambda p: run("avifenc", "-s", "8", "-j", "1", photo, p), avifdec, "lossy, photo")
        add("avif", "lossless.avif", lambda p: run("avifenc", "-s", "8", "-j", "1", "-l", source, p), "source",
            "lossless")
        add("avif", "alpha.avif", lambda p: run("avifenc", "-s", "8", "-j", "1", rgba, p), avifdec, "lossy with alpha")
        add("avif", "ten-bit.avif", lambda p: run("avifenc", "-s", "8", "-j", "1", "-d", "10", photo, p), avifdec,
            "10-bit, photo")
        plain = add("avif", "orientation-1.avif", lambda p: run("avifenc", "-s", "8", "-j", "1", source, p), avifdec,
                    "orientation 1")
        for o, (turns, mirror) in sorted(AVIF_ORIENTATION.items()) if plain else ():
            args = ["--irot", str(turns)] if turns else []
            args += ["--imir", str(mirror)] if mirror is not None else []
            add("avif", "orientation-%d.avif" % o, lambda p: run("avifenc", "-s", "8", "-j", "1", *args, source, p),
                lambda p, out: upright(Image.open(plain + ".ref.png"), o).save(out),
                "orientation %d (irot %d, imir %s)" % (o, turns, mirror))
    # HEIF
    if all(shutil.which(t) for t in NEW_FORMAT_TOOLS["heif"]):
        convert = lambda path, out: run("heif-convert", path, out)
        add("heif", "lossy.heic", lambda p: run("heif-enc", "-q", "80", photo, "-o", p), convert, "HEVC, photo")
        add("heif", "alpha.heic", lambda p: run("heif-enc", "-q", "90", rgba, "-o", p), convert, "lossy HEVC with alpha")
        plain = add("heif", "orientation-1.heic", lambda p: heic_with_orientation(src, 1, p), convert, "orientation 1")
        for o in range(2, 9) if plain else ():
            add("heif", "orientation-%d.heic" % o, lambda p: heic_with_orientation(src, o, p),
                lambda p, out: upright(Image.open(plain + ".ref.png"), o).save(out),
                "orientation %d as rotation and mirror boxes" % o)
    # JPEG XL
    if all(shutil.which(t) for t in NEW_FORMAT_TOOLS["jxl"]):
        add("jxl", "lossless.jxl", lambda p: run("cjxl", "-d", "0", source, p), "source", "lossless")
        add("jxl", "lossy.jxl", lambda p: run("cjxl", "-d", "1", photo, p), lambda p, out: run("djxl", p, out),
            "lossy (VarDCT), photo")
        add("jxl", "alpha.jxl", lambda p: run("cjxl", "-d", "0", rgba, p), "rgba", "lossless with alpha")
        add("jxl", "grey.jxl", lambda p: run("cjxl", "-d", "0", grey, p), "grey", "lossless grey")
        anim = add("jxl", "animated.jxl", lambda p: run("cjxl", "-d", "0", apng, p),
                   lambda p, out: frames[0].save(out), "animation of 3 frames, 80 200 120 ms, endless")
        if anim:
            for i, f in enumerate(frames):
                f.save(anim + ".frame%d.png" % i)
    for name in frame_files + [apng]:
        os.remove(name)
    # Files that must be refused: cut short, and headers claiming 100000 x 100000 pixels.
    for folder, name in (("webp", "lossy.webp"), ("avif", "lossy.avif"), ("heif", "lossy.heic"),
                         ("jxl", "lossy.jxl")):
        path = os.path.join(out_dir, folder, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                data = f.read()
            cut = "%s/cut-%s" % (folder, name)
            with open(os.path.join(out_dir, cut), "wb") as f:
                f.write(data[:len(data) // 2])
            rows.append((cut, folder, "", "", "must-fail", "", "cut in half"))
    # Headers claiming 100000 x 100000 pixels: a WebP canvas, the picture size box of the
    # AVIF and HEIC files, and a JPEG XL codestream's size header; and an animation canvas
    # of 60000 x 60000, which libwebp itself allows.
    huge = [("webp/huge.webp", _riff_webp(b"VP8X", bytes([2, 0, 0, 0]) + _u24(99999) + _u24(99999))),
            ("webp/huge-animation.webp", _riff_webp(b"VP8X", bytes([2, 0, 0, 0]) + _u24(59999) + _u24(59999)))]
    for folder, name in (("avif", "lossless.avif"), ("heif", "orientation-1.heic")):
        path = os.path.join(out_dir, folder, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                data = bytearray(f.read())
            at = data.find(b"ispe")
            data[at + 8:at + 16] = (100000).to_bytes(4, "big") * 2
            huge.append(("%s/huge.%s" % (folder, name.split(".")[1]), bytes(data)))
    path = os.path.join(out_dir, "jxl", "lossless.jxl")
    if os.path.exists(path):
        with open(path, "rb") as f:
            huge.append(("jxl/huge.jxl", _jxl_with_size(f.read(), 100000, 100000)))
    for rel, data in huge:
        os.makedirs(os.path.join(out_dir, os.path.dirname(rel)), exist_ok=True)
        with open(os.path.join(out_dir, rel), "wb") as f:
            f.write(data)
        side = 60000 if "animation" in rel else 100000
        rows.append((rel, rel.split("/")[0], "", "", "must-fail", "", "claims %d x %d pixels" % (side, side)))


# Profiles from Debian's colour packages (colord-data, icc-profiles-free, libgs-common).
ADOBE_RGB = "/usr/share/color/icc/colord/AdobeRGB1998.icc"
SRGB_ICC = "/usr/share/color/icc/sRGB.icc"
GREY_ICC = "/usr/share/color/icc/Gray.icc"
CMYK_ICC = "/usr/share/color/icc/ghostscript/default_cmyk.icc"
P3 = ((0.680, 0.320), (0.265, 0.690), (0.150, 0.060))


def lcms_rgb_profile(primaries, description=""):
    """A matrix-shaper profile with sRGB's curve and D65 white, made by Little CMS itself
    (Debian ships no Display P3 profile); a long description makes a profile that a JPEG
    must split over several APP2 markers."""
    import ctypes
    lcms = ctypes.CDLL("liblcms2.so.2")

    class XyY(ctypes.Structure):
        _fields_ = [("x", ctypes.c_double), ("y", ctypes.c_double), ("Y", ctypes.c_double)]

    class Triple(ctypes.Structure):
        _fields_ = [("r", XyY), ("g", XyY), ("b", XyY)]
    lcms.cmsBuildParametricToneCurve.restype = ctypes.c_void_p
    lcms.cmsBuildParametricToneCurve.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_double)]
    lcms.cmsCreateRGBProfile.restype = ctypes.c_void_p
    lcms.cmsCreateRGBProfile.argtypes = [ctypes.POINTER(XyY), ctypes.POINTER(Triple), ctypes.c_void_p * 3]
    lcms.cmsMLUalloc.restype = ctypes.c_void_p
    lcms.cmsMLUalloc.argtypes = [ctypes.c_void_p, ctypes.c_uint32]
    lcms.cmsMLUsetASCII.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p]
    lcms.cmsWriteTag.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p]
    lcms.cmsSaveProfileToMem.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint32)]
    lcms.cmsCloseProfile.argtypes = [ctypes.c_void_p]
    params = (ctypes.c_double * 5)(2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045)
    curve = lcms.cmsBuildParametricToneCurve(None, 4, params)
    white = XyY(0.3127, 0.3290, 1.0)
    prim = Triple(*(XyY(x, y, 1.0) for x, y in primaries))
    h = lcms.cmsCreateRGBProfile(ctypes.byref(white), ctypes.byref(prim), (ctypes.c_void_p * 3)(curve, curve, curve))
    if description:
        mlu = lcms.cmsMLUalloc(None, 1)
        lcms.cmsMLUsetASCII(mlu, b"en", b"US", description.encode())
        lcms.cmsWriteTag(h, 0x64657363, mlu)  # 'desc'
    size = ctypes.c_uint32(0)
    lcms.cmsSaveProfileToMem(h, None, ctypes.byref(size))
    buf = ctypes.create_string_buffer(size.value)
    lcms.cmsSaveProfileToMem(h, buf, ctypes.byref(size))
    lcms.cmsCloseProfile(h)
    return buf.raw[:size.value]


def _png_with_chunks(png, chunks):
    """png's bytes with the given (type, payload) chunks placed after IHDR."""
    import zlib
    body = b"".join(len(d).to_bytes(4, "big") + t + d + zlib.crc32(t + d).to_bytes(4, "big") for t, d in chunks)
    return png[:33] + body + png[33:]


def _gamma_chroma_to_srgb(im, decoding_gamma, primaries, white=(0.3127, 0.3290)):
    """The sRGB pixels of RGB pixels described by a pure gamma and chromaticities with D65
    white, by the textbook formulas (no colour management library)."""
    def xyz(x, y):
        return (x / y, 1.0, (1 - x - y) / y)

    def solve(m, v):  # 3x3 Cramer
        def det(a):
            return (a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0])
                    + a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]))
        d = det(m)
        return [det([[v[r] if c == k else m[r][c] for c in range(3)] for r in range(3)]) / d for k in range(3)]

    def matrix(prims):
        cols = [xyz(*p) for p in prims]
        m = [[cols[c][r] for c in range(3)] for r in range(3)]
        s = solve(m, xyz(*white))
        return [[m[r][c] * s[c] for c in range(3)] for r in range(3)]

    def inverse(m):
        cols = [solve(m, e) for e in ((1, 0, 0), (0, 1, 0), (0, 0, 1))]
        return [[cols[c][r] for c in range(3)] for r in range(3)]
    src = matrix(primaries)
    dst = inverse(matrix(((0.64, 0.33), (0.30, 0.60), (0.15, 0.06))))
    m = [[sum(dst[r][k] * src[k][c] for k in range(3)) for c in range(3)] for r in range(3)]
    lin = [(v / 255.0) ** decoding_gamma for v in range(256)]

    def encode(v):
        v = min(1.0, max(0.0, v))
        v = v * 12.92 if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055
        return int(round(v * 255))
    out = im.copy()
    px = out.load()
    for y in range(out.size[1]):
        for x in range(out.size[0]):
            rgb = [lin[c] for c in px[x, y][:3]]
            px[x, y] = tuple(encode(sum(m[r][k] * rgb[k] for k in range(3))) for r in range(3))
    return out


def write_colour_samples(source, out_dir):
    """Pictures with embedded colour profiles (Display P3, Adobe RGB, CMYK, grey) in each
    format that carries one, PNG's gamma and chromaticity chunks, and damaged or sRGB
    profiles, with references converted by Little CMS through Pillow (the gamma chunks by
    the textbook formulas). Listed in colour/COLOUR.tsv: file, reference, tolerance, notes."""
    import io
    from PIL import Image, ImageCms
    folder = os.path.join(out_dir, "colour")
    os.makedirs(folder, exist_ok=True)
    src = Image.open(source).convert("RGB")
    photo = Image.open(os.path.join(out_dir, "photo.png")).convert("RGB")
    p3 = lcms_rgb_profile(P3)
    p3_large = lcms_rgb_profile(P3, "Display P3, described at length. " * 4000)
    profiles = {"p3": p3, "p3-large": p3_large}
    for name, path in (("adobergb", ADOBE_RGB), ("srgb", SRGB_ICC), ("grey", GREY_ICC), ("cmyk", CMYK_ICC)):
        if os.path.exists(path):
            with open(path, "rb") as f:
                profiles[name] = f.read()
    srgb = ImageCms.createProfile("sRGB")

    def to_srgb(im, icc, mode="RGB"):
        out = ImageCms.profileToProfile(im, ImageCms.ImageCmsProfile(io.BytesIO(icc)), srgb, outputMode=mode)
        out.info.pop("icc_profile", None)
        return out
    rows = []

    def add(name, make, ref, tolerance, notes):
        """make(path) writes the file; ref(path) returns the reference picture."""
        path = os.path.join(folder, name)
        try:
            make(path)
            ref(path).save(path + ".ref.png")
        except Exception as e:  # a missing profile, tool or codec leaves the row out
            print("make_samples: colour/%s left out: %s" % (name, e))
            return
        rows.append((name, name + ".ref.png", tolerance, notes))

    def plain(im):
        out = im.convert("RGB")
        out.info.pop("icc_profile", None)
        return out

    def run(*args):
        subprocess.run(list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # JPEG: references decode with the same libjpeg, then convert.
    for kind in ("p3", "adobergb", "p3-large"):
        add("%s.jpg" % kind, lambda p, k=kind: photo.save(p, quality=95, icc_profile=profiles[k]),
            lambda p, k=kind: to_srgb(Image.open(p), profiles[k]), 2, "%s profile in APP2" % kind)
    add("srgb.jpg", lambda p: photo.save(p, quality=95, icc_profile=profiles["srgb"]), lambda p: plain(Image.open(p)),
        0, "an sRGB profile: left as it is")
    add("broken-profile.jpg", lambda p: photo.save(p, quality=95, icc_profile=b"not a profile " * 20),
        lambda p: plain(Image.open(p)), 0, "a broken profile: ignored")
    add("cut-profile.jpg", lambda p: photo.save(p, quality=95, icc_profile=profiles["adobergb"][:300]),
        lambda p: plain(Image.open(p)), 0, "a profile cut short: ignored")
    add("cmyk.jpg", lambda p: photo.convert("CMYK").save(p, quality=95, icc_profile=profiles["cmyk"]),
        lambda p: to_srgb(Image.open(p), profiles["cmyk"]), 2, "Adobe CMYK through its profile")
    add("grey.jpg", lambda p: photo.convert("L").save(p, quality=95, icc_profile=profiles["grey"]),
        lambda p: to_srgb(Image.open(p), profiles["grey"]), 2, "grey profile")
    # PNG, TIFF, WebP: lossless, so the references convert the source itself.
    for kind in ("p3", "adobergb"):
        add("%s.png" % kind, lambda p, k=kind: src.save(p, icc_profile=profiles[k]),
            lambda p, k=kind: to_srgb(src, profiles[k]), 2, "%s profile in iCCP" % kind)
        add("%s.tif" % kind, lambda p, k=kind: src.save(p, icc_profile=profiles[k]),
            lambda p, k=kind: to_srgb(src, profiles[k]), 2, "%s profile in the TIFF tag" % kind)
        add("%s.webp" % kind, lambda p, k=kind: src.save(p, lossless=True, exact=True, icc_profile=profiles[k]),
            lambda p, k=kind: to_srgb(src, profiles[k]), 2, "%s profile in ICCP" % kind)
    rgba = Image.open(os.path.join(out_dir, "rgba-source.png")).convert("RGBA") \
        if os.path.exists(os.path.join(out_dir, "rgba-source.png")) else None
    if rgba:
        def rgba_ref(p):
            out = to_srgb(rgba.convert("RGB"), p3)
            out.putalpha(rgba.getchannel("A"))
            return out
        add("p3-alpha.png", lambda p: rgba.save(p, icc_profile=p3), rgba_ref, 2, "P3 with alpha: alpha kept")
    pal = src.quantize(64)
    add("p3-palette.png", lambda p: pal.save(p, icc_profile=p3), lambda p: to_srgb(pal.convert("RGB"), p3), 2,
        "P3 palette picture")
    with io.BytesIO() as b:
        src.save(b, "PNG")
        bare = b.getvalue()

    def chrm(white, prims):
        return b"".join(int(round(v * 100000)).to_bytes(4, "big") for xy in (white,) + prims for v in xy)
    write = lambda data: lambda p: open(p, "wb").write(data)
    add("gamma-chroma.png", write(_png_with_chunks(bare, [(b"gAMA", (55556).to_bytes(4, "big")),
                                                          (b"cHRM", chrm((0.3127, 0.3290), P3))])),
        lambda p: _gamma_chroma_to_srgb(src, 1 / 0.55556, P3), 2, "gAMA 1/1.8 and P3 cHRM")
    add("gamma.png", write(_png_with_chunks(bare, [(b"gAMA", (55556).to_bytes(4, "big"))])),
        lambda p: _gamma_chroma_to_srgb(src, 1 / 0.55556, ((0.64, 0.33), (0.30, 0.60), (0.15, 0.06))), 2,
        "gAMA 1/1.8 alone")
    add("srgb-chunk.png", write(_png_with_chunks(bare, [(b"sRGB", b"\0"), (b"gAMA", (55556).to_bytes(4, "big"))])),
        lambda p: src, 0, "an sRGB chunk wins over gAMA: left as it is")
    # HEIF, AVIF and JPEG XL from a P3-tagged PNG, by Debian's encoders.
    p3_png = os.path.join(folder, "p3.png")
    if os.path.exists(p3_png):
        if shutil.which("avifenc"):
            add("p3.avif", lambda p: run("avifenc", "-s", "8", "-j", "1", "-l", p3_png, p),
                lambda p: to_srgb(src, p3), 2, "lossless, P3 ICC profile")
            add("p3-nclx.avif", lambda p: run("avifenc", "-s", "8", "-j", "1", "-l", "--ignore-icc", "--cicp", "12/13/0",
                                              source, p),
                lambda p: to_srgb(src, p3), 2, "lossless, P3 as colour numbers")
        if shutil.which("heif-enc") and shutil.which("heif-convert"):
            def heif_ref(p):
                run("heif-convert", p, p + ".decoded.png")
                im = to_srgb(Image.open(p + ".decoded.png").convert("RGB"), p3)
                os.remove(p + ".decoded.png")
                return im
            add("p3.heic", lambda p: run("heif-enc", "-q", "90", p3_png, "-o", p), heif_ref, 2, "HEVC, P3 ICC profile")
        if shutil.which("cjxl") and shutil.which("djxl"):
            add("p3.jxl", lambda p: run("cjxl", "-d", "0", p3_png, p), lambda p: to_srgb(src, p3), 2,
                "lossless, P3 profile")
    with open(os.path.join(folder, "COLOUR.tsv"), "w") as f:
        f.write("file\treference\ttolerance\tnotes\n")
        for r in rows:
            f.write("%s\t%s\t%d\t%s\n" % r)


def write_standin_samples(out_dir):
    """Lossy WebP photos large enough for the quick stand-in the viewer shows while
    stepping: four flat mid-tone quadrants, so that a stand-in turned the wrong way or left
    in the file's colours shows unlike the full picture; stored turned with EXIF
    orientation 6 or 8, with a Display P3 profile, and both. In standin/, listed nowhere:
    the stand-in tests know them by name."""
    from PIL import Image, ImageDraw
    folder = os.path.join(out_dir, "standin")
    os.makedirs(folder, exist_ok=True)
    upright_im = Image.new("RGB", (2400, 1800))
    draw = ImageDraw.Draw(upright_im)
    for (x, y), colour in (((0, 0), (200, 60, 40)), ((1200, 0), (40, 160, 70)), ((0, 900), (50, 80, 190)),
                           ((1200, 900), (210, 190, 60))):
        draw.rectangle((x, y, x + 1199, y + 899), fill=colour)
    p3 = lcms_rgb_profile(P3)
    for name, o, icc in (("orientation-6.webp", 6, None), ("orientation-8.webp", 8, None), ("p3.webp", 1, p3),
                         ("p3-orientation-6.webp", 6, p3)):
        stored = upright_im if o == 1 else upright_im.transpose(getattr(Image.Transpose, STORED[o]))
        extra = {}
        if o != 1:
            exif = Image.Exif()
            exif[0x0112] = o
            extra["exif"] = exif.tobytes()
        if icc:
            extra["icc_profile"] = icc
        try:
            stored.save(os.path.join(folder, name), "WEBP", quality=90, **extra)
        except (OSError, ValueError, KeyError) as e:
            print("make_samples: standin/%s left out: %s" % (name, e))


def _u24(v):
    return v.to_bytes(3, "little")


def _riff_webp(kind, payload):
    chunk = kind + len(payload).to_bytes(4, "little") + payload + (b"\0" if len(payload) % 2 else b"")
    return b"RIFF" + (4 + len(chunk)).to_bytes(4, "little") + b"WEBP" + chunk


def _jxl_with_size(codestream, width, height):
    """A bare JPEG XL codestream with its size header rewritten to width x height; the bits
    after it move along, so the rest of the header still reads."""
    assert codestream[:2] == b"\xff\x0a"
    bits = [(b >> i) & 1 for b in codestream[2:] for i in range(8)]
    pos = 0

    def take(n):
        nonlocal pos
        v = sum(bit << i for i, bit in enumerate(bits[pos:pos + n]))
        pos += n
        return v

    def skip_size(small):
        take(5) if small else take((9, 13, 18, 30)[take(2)])
    small = take(1)
    skip_size(small)
    if take(3) == 0:
        skip_size(small)
    out = [0]  # not small

    def put(v, n):
        out.extend((v >> i) & 1 for i in range(n))
    put(2, 2), put(height - 1, 18), put(0, 3), put(2, 2), put(width - 1, 18)
    out += bits[pos:]
    out += [0] * (-len(out) % 8)
    return b"\xff\x0a" + bytes(sum(out[i + j] << j for j in range(8)) for i in range(0, len(out), 8))


# Colours no two stepping pictures share at the same place; lossy coding keeps flat areas
# well within reach of them.
STEP_COLOURS = [(200, 30, 30), (30, 160, 40), (40, 60, 210), (210, 190, 30), (190, 40, 190), (30, 180, 190),
                (230, 120, 20), (110, 40, 150)]
# The view's own shape, half again as large, so each picture fills it when fitted and the
# stepper's reduced roads (a stored thumbnail, a scaled decode) are worth taking.
STEP_SIZE = (1420, 1005)


def _quarters(colours):
    from PIL import Image
    w, h = STEP_SIZE
    im = Image.new("RGB", STEP_SIZE)
    for k, c in enumerate(colours):
        im.paste(c, ((k % 2) * (w // 2), (k // 2) * (h // 2), w if k % 2 else w // 2, h if k // 2 else h // 2))
    return im


def write_stepping_folder(out_dir):
    """stepping/: one picture of each format the folder stepper reads by its own reader
    (JPEG, PNG, lossy and animated WebP, AVIF, HEIC with a stored thumbnail, JPEG XL),
    named to list in that order, each four flat quarters whose colours no other picture
    has at the same place. stepping.tsv beside the folder lists each file with its
    quarters' colours (top left, top right, bottom left, bottom right) as shown: an
    animation's first frame. Not in the manifest: the X11 stepping test's folder."""
    folder = os.path.join(out_dir, "stepping")
    os.makedirs(folder, exist_ok=True)

    def colours(i):
        return [STEP_COLOURS[(i + k) % len(STEP_COLOURS)] for k in range(4)]

    def run(*args):
        subprocess.run(list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def animated(path, png, i):
        second = os.path.join(out_dir, "stepping-frame2.png")
        _quarters(colours(i + 4)).save(second)
        try:
            run("img2webp", "-loop", "0", "-lossless", "-d", "1000", png, "-d", "1000", second, "-o", path)
        finally:
            os.remove(second)

    from PIL import Image
    makers = [("1-photo.jpg", None, lambda p, png: Image.open(png).save(p, "JPEG", quality=90)),
              ("2-drawing.png", None, lambda p, png: shutil.copyfile(png, p)),
              ("3-lossy.webp", "cwebp", lambda p, png: run("cwebp", "-q", "80", png, "-o", p)),
              ("4-animated.webp", "img2webp", None),
              ("5-photo.avif", "avifenc", lambda p, png: run("avifenc", "-s", "8", "-j", "1", png, p)),
              ("6-photo.heic", "heif-enc", lambda p, png: run("heif-enc", "-q", "80", "-t", "240", "-p",
                                                             "preset=ultrafast", png, "-o", p)),
              ("7-photo.jxl", "cjxl", lambda p, png: run("cjxl", "-d", "1", png, p))]
    lines = []
    png = os.path.join(out_dir, "stepping-source.png")
    for i, (name, tool, make) in enumerate(makers):
        if tool and not shutil.which(tool):
            print("make_samples: stepping/%s left out: %s is not installed" % (name, tool))
            continue
        _quarters(colours(i)).save(png)
        try:
            if make is None:
                animated(os.path.join(folder, name), png, i)
            else:
                make(os.path.join(folder, name), png)
        except (subprocess.CalledProcessError, OSError) as e:
            print("make_samples: stepping/%s left out: %s" % (name, e))
            continue
        lines.append("\t".join([name] + ["%d,%d,%d" % c for c in colours(i)]))
    os.remove(png)
    with open(os.path.join(out_dir, "stepping.tsv"), "w") as f:
        f.write("\n".join(lines) + "\n")


def write_exif_thumbnail_jpeg(source, out_dir, rows):
    """jpeg/exif-thumbnail-6.jpg: the drawing stored on its side with EXIF orientation 6,
    the EXIF pixel-size tags of the stored picture (width LONG, height SHORT, as cameras
    mix them) and a thumbnail of the stored picture in IFD1, big-endian as many cameras
    write it; the reference is the drawing upright."""
    import io
    import struct
    from PIL import Image
    src = Image.open(source).convert("RGB")
    stored = src.transpose(Image.Transpose.ROTATE_90)  # orientation 6 turns it back
    thumb = io.BytesIO()
    stored.resize((stored.width // 2, stored.height // 2)).save(thumb, "JPEG", quality=90)
    thumb = thumb.getvalue()

    def ifd(entries, next_ifd, at):
        """entries: (tag, type, count, value bytes of 4 or fewer or out-of-line bytes)."""
        out, extra = struct.pack(">H", len(entries)), b""
        data_at = at + 2 + 12 * len(entries) + 4
        for tag, kind, count, value in entries:
            if len(value) <= 4:
                out += struct.pack(">HHI", tag, kind, count) + value.ljust(4, b"\0")
            else:
                out += struct.pack(">HHII", tag, kind, count, data_at + len(extra))
                extra += value + (b"\0" if len(value) % 2 else b"")
        return out + struct.pack(">I", next_ifd) + extra

    make = b"Camera1\0"
    ifd0_at = 8
    ifd0_len = 2 + 12 * 3 + 4 + len(make)
    exif_at = ifd0_at + ifd0_len
    exif_len = 2 + 12 * 2 + 4
    ifd1_at = exif_at + exif_len
    ifd1_len = 2 + 12 * 3 + 4
    thumb_at = ifd1_at + ifd1_len
    tiff = b"MM\0\x2a" + struct.pack(">I", ifd0_at)
    tiff += ifd([(0x010F, 2, len(make), make), (0x0112, 3, 1, struct.pack(">H", 6)),
                 (0x8769, 4, 1, struct.pack(">I", exif_at))], ifd1_at, ifd0_at)
    tiff += ifd([(0xA002, 4, 1, struct.pack(">I", stored.width)), (0xA003, 3, 1, struct.pack(">H", stored.height))],
                0, exif_at)
    tiff += ifd([(0x0103, 3, 1, struct.pack(">H", 6)), (0x0201, 4, 1, struct.pack(">I", thumb_at)),
                 (0x0202, 4, 1, struct.pack(">I", len(thumb)))], 0, ifd1_at)
    assert len(tiff) == thumb_at
    tiff += thumb
    rel = "jpeg/exif-thumbnail-6.jpg"
    path = os.path.join(out_dir, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    stored.save(path, "JPEG", quality=90, exif=b"Exif\0\0" + tiff)
    upright(Image.open(path).convert("RGB"), 6).save(path + ".ref.png")
    rows.append((rel, "jpeg", W, H, "ok", rel + ".ref.png",
                 "EXIF orientation 6 with the stored picture's pixel-size tags and a thumbnail"))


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
    write_photos(out_dir, rows)
    write_tiff_kinds(source, out_dir, rows)
    write_photo_cd(out_dir, rows)
    if "python3-pil" not in missing:
        write_kinds(source, out_dir, rows)
        if "opj_compress" not in missing:
            write_jpeg2000_kinds(out_dir, rows)
        write_new_formats(source, out_dir, rows)
        write_orientations(source, out_dir, rows)
        write_exif_thumbnail_jpeg(source, out_dir, rows)
        write_colour_samples(source, out_dir)
        write_stepping_folder(out_dir)
        write_standin_samples(out_dir)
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
