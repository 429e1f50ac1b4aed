"""File kinds written byte by byte, for the readers' tests that need a particular layout
(a palette size, a compression, a header version, a row order) no tool lets us choose.
Each writer takes pixels from one drawn picture and returns the file's bytes with a
reference made from the same pixels, so no decoder of the file is involved (the GIF
animations' see-through frames excepted: Pillow writes and reads those)."""
import io
import struct
import zlib

from PIL import Image


# ---- pixels ----

def quantised(src, colours):
    """(palette as [(r, g, b)], rows of indices) of src reduced to exactly `colours` entries."""
    q = src.convert("RGB").quantize(colors=colours, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
    pal = q.getpalette()[:3 * colours]
    pal += [0] * (3 * colours - len(pal))
    palette = [tuple(pal[i:i + 3]) for i in range(0, 3 * colours, 3)]
    w, h = q.size
    data = list(q.getdata())
    rows = [data[y * w:(y + 1) * w] for y in range(h)]
    return palette, rows


def indexed_reference(palette, rows, alpha=None):
    h, w = len(rows), len(rows[0])
    im = Image.new("RGBA", (w, h))
    im.putdata([palette[i] + ((alpha[i] if alpha else 255),) for r in rows for i in r])
    return im


def rgb_rows(src):
    w, h = src.size
    data = list(src.convert("RGB").getdata())
    return [data[y * w:(y + 1) * w] for y in range(h)]


def rgba_rows(src):
    """The source with a see-through disc and a half-transparent band."""
    w, h = src.size
    out = []
    for y, row in enumerate(rgb_rows(src)):
        line = []
        for x, (r, g, b) in enumerate(row):
            a = 255
            if (x - 12) ** 2 + (y - 22) ** 2 < 36:
                a = 0
            elif y < 6:
                a = 136
            line.append((r, g, b, a))
        out.append(line)
    return out


def image_of(rows):
    """An RGBA picture of rows of (r, g, b) or (r, g, b, a) tuples."""
    h, w = len(rows), len(rows[0])
    im = Image.new("RGBA", (w, h))
    im.putdata([p if len(p) == 4 else p + (255,) for r in rows for p in r])
    return im


def runs(seq, longest_run, longest_literal, shortest_run=2):
    """Splits seq into ("run", value, count) and ("literal", items) packets, the way
    run-length coders do: a repeat of shortest_run or more becomes a run."""
    i = 0
    while i < len(seq):
        j = i
        while j < len(seq) and j - i < longest_run and seq[j] == seq[i]:
            j += 1
        if j - i >= shortest_run:
            yield "run", seq[i], j - i
            i = j
            continue
        j = i + 1
        while j < len(seq) and j - i < longest_literal and \
                seq[j:j + shortest_run] != [seq[j]] * shortest_run:
            j += 1
        yield "literal", seq[i:j]
        i = j


# ---- BMP ----

def _pack_bits(indices, bits):
    out = bytearray()
    acc, n = 0, 0
    for i in indices:
        acc = (acc << bits) | i
        n += bits
        if n == 8:
            out.append(acc)
            acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    return bytes(out)


def _pad4(b):
    return b + b"\0" * (-len(b) % 4)


def _rle8(row):
    out = bytearray()
    for packet in runs(list(row), 255, 255):
        if packet[0] == "run":
            out += bytes([packet[2], packet[1]])
        elif len(packet[1]) < 3:  # too short for absolute mode
            out += b"".join(bytes([1, v]) for v in packet[1])
        else:  # absolute mode, padded to a word
            out += bytes([0, len(packet[1])]) + bytes(packet[1]) + b"\0" * (len(packet[1]) % 2)
    return bytes(out) + b"\0\0"

def _rle4(row):
    out = bytearray()
    for packet in runs(list(row), 255, 1, shortest_run=1):
        out += bytes([packet[2], (packet[1] << 4) | packet[1]])
    return bytes(out) + b"\0\0"

def bmp(rows, bits, palette=None, compression=0, header=40, masks=None, top_down=False, fourth=0):
    """A BMP of the given depth. rows hold indices (bits <= 8) or (r, g, b[, a]) tuples."""
    h, w = len(rows), len(rows[0])
    order = rows if top_down else rows[::-1]
    pixels = bytearray()
    for row in order:
        if compression == 1:
            pixels += _rle8(row)
        elif compression == 2:
            pixels += _rle4(row)
        elif bits <= 8:
            pixels += _pad4(_pack_bits(row, bits))
        elif bits == 24:
            pixels += _pad4(b"".join(bytes([b, g, r]) for r, g, b in row))
        else:
            line = bytearray()
            for p in row:
                r, g, b = p[:3]
                a = p[3] if len(p) == 4 else fourth
                if masks:
                    v = 0
                    for value, mask in zip((r, g, b, a), masks + ((0,) if len(masks) == 3 else ())):
                        if mask:
                            shift = (mask & -mask).bit_length() - 1
                            top = mask >> shift
                            v |= (value * top + 127) // 255 << shift
                elif bits == 16:
                    v = (r >> 3) << 10 | (g >> 3) << 5 | b >> 3
                else:
                    v = b | g << 8 | r << 16 | a << 24
                line += struct.pack("<H" if bits == 16 else "<I", v)
            pixels += _pad4(bytes(line))
    if compression in (1, 2):
        pixels = pixels[:-2] + b"\0\1"
    pal = b""
    if palette:
        entry = 3 if header == 12 else 4
        pal = b"".join(bytes([b, g, r]) + (b"\0" if entry == 4 else b"") for r, g, b in palette)
    if header == 12:
        info = struct.pack("<IHHHH", 12, w, h, 1, bits)
    else:
        info = struct.pack("<IiiHHIIiiII", header, w, -h if top_down else h, 1, bits, compression,
                           len(pixels), 2835, 2835, len(palette) if palette else 0, 0)
        extra = b""
        if masks and header == 40:
            extra = b"".join(struct.pack("<I", m) for m in masks)  # after the header
        elif header > 40:
            m = list(masks or (0, 0, 0)) + [0] * (4 - len(masks or (0, 0, 0)))
            info += struct.pack("<IIII", *m) + b"BGRs" + b"\0" * (header - 40 - 20)
        info += extra
    offset = 14 + len(info) + len(pal)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + pal + bytes(pixels)


def bmp_kinds(src):
    """(name, bytes, reference image, notes) for each layout."""
    out = []
    for colours, bits, name, rle in ((2, 1, "pal1", 0), (12, 4, "pal4", 0), (12, 4, "pal4rle", 2),
                                     (252, 8, "pal8", 0), (252, 8, "pal8rle", 1)):
        pal, idx = quantised(src, colours)
        out.append((name, bmp(idx, bits, pal, compression=rle), indexed_reference(pal, idx),
                    "%d-bit, %d colours%s" % (bits, colours, ", run-length" if rle else "")))
    pal, idx = quantised(src, 256)
    out.append(("pal8os2", bmp(idx, 8, pal, header=12), indexed_reference(pal, idx), "8-bit, OS/2 core header"))
    pal, idx = quantised(src, 252)
    out.append(("pal8topdown", bmp(idx, 8, pal, top_down=True), indexed_reference(pal, idx), "8-bit, top-down rows"))
    out.append(("pal8v5", bmp(idx, 8, pal, header=124), indexed_reference(pal, idx), "8-bit, V5 header"))

    def cut(rows, r, g, b, a=8):
        scale = lambda v, n: ((v >> (8 - n)) * 255 + ((1 << n) - 1) // 2) // ((1 << n) - 1)
        return [[(scale(p[0], r), scale(p[1], g), scale(p[2], b)) + ((scale(p[3], a),) if len(p) == 4 else ())
                 for p in row] for row in rows]

    rgb, rgba = rgb_rows(src), rgba_rows(src)
    c555, c565 = cut(rgb, 5, 5, 5), cut(rgb, 5, 6, 5)
    out += [
        ("rgb16", bmp(c555, 16), image_of(c555), "16-bit 5-5-5"),
        ("rgb16bfdef", bmp(c555, 16, compression=3, masks=(0x7C00, 0x03E0, 0x001F)), image_of(c555),
         "16-bit, bit fields 5-5-5"),
        ("rgb16-565", bmp(c565, 16, compression=3, masks=(0xF800, 0x07E0, 0x001F)), image_of(c565),
         "16-bit, bit fields 5-6-5"),
        ("rgb24", bmp(rgb, 24), image_of(rgb), "24-bit"),
        ("rgb32", bmp(rgb, 32), image_of(rgb), "32-bit, unused fourth byte"),
        ("rgb32bf", bmp(rgb, 32, compression=3, masks=(0x000000FF, 0x0000FF00, 0x00FF0000)), image_of(rgb),
         "32-bit, bit fields in an unusual order"),
        ("rgb32fakealpha", bmp(rgb, 32, fourth=0x80), image_of(rgb), "32-bit, fourth byte set but no alpha mask"),
        ("rgba32", bmp(rgba, 32, compression=3, header=124, masks=(0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)),
         image_of(rgba), "32-bit with alpha, V5 header"),
        ("rgba32abf", bmp(rgba, 32, compression=6, masks=(0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)),
         image_of(rgba), "32-bit, alpha bit fields after a 40-byte header"),
    ]
    c4444 = cut(rgba, 4, 4, 4, 4)
    out.append(("rgba16-4444", bmp(c4444, 16, compression=3, header=124, masks=(0x0F00, 0x00F0, 0x000F, 0xF000)),
                image_of(c4444), "16-bit with alpha, 4-4-4-4"))
    return out


# ---- PNG ----

def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(w, h, colour_type, depth, rows, palette=None, trns=None, interlace=False):
    """rows hold one tuple of samples per pixel (one sample for grey and palette)."""
    def raw(sub_rows):
        out = bytearray()
        for row in sub_rows:
            samples = [s for p in row for s in p]
            if depth < 8:
                line = _pack_bits(samples, depth)
            elif depth == 8:
                line = bytes(samples)
            else:
                line = b"".join(struct.pack(">H", s) for s in samples)
            out += b"\0" + line
        return bytes(out)

    if interlace:
        data = b""
        for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
                               (0, 1, 1, 2)):
            sub = [rows[y][x0::dx] for y in range(y0, h, dy)]
            if sub and sub[0]:
                data += raw(sub)
    else:
        data = raw(rows)
    out = b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour_type, 0, 0, int(interlace)))
    if palette:
        out += _chunk(b"PLTE", b"".join(bytes(p) for p in palette))
    if trns is not None:
        out += _chunk(b"tRNS", trns)
    return out + _chunk(b"IDAT", zlib.compress(data, 9)) + _chunk(b"IEND", b"")


def png_kinds(src):
    w, h = src.size
    rgb, rgba = rgb_rows(src), rgba_rows(src)
    grey = [[(r * 299 + g * 587 + b * 114) // 1000 for r, g, b in row] for row in rgb]
    white = (255, 255, 255)
    # A white key: some pixels of each picture are made white, so the key matters.
    keyed = [[white if (x + y) % 7 == 0 else p for x, p in enumerate(row)] for y, row in enumerate(rgb)]
    out = []

    def ref(rows_rgba):
        return image_of(rows_rgba)

    out.append(("rgb8", png(w, h, 2, 8, rgb), ref(rgb), "RGB, 8 bits"))
    out.append(("rgba8", png(w, h, 6, 8, rgba), ref(rgba), "RGBA, 8 bits"))
    out.append(("rgb8-interlaced", png(w, h, 2, 8, rgb, interlace=True), ref(rgb), "RGB, Adam7"))
    ga = [[(grey[y][x], rgba[y][x][3]) for x in range(w)] for y in range(h)]
    out.append(("greyalpha8", png(w, h, 4, 8, ga), ref([[(g, g, g, a) for g, a in row] for row in ga]), "grey + alpha"))
    out.append(("rgb8-key", png(w, h, 2, 8, keyed, trns=struct.pack(">HHH", 255, 255, 255)),
                ref([[p + ((0,) if p == white else (255,)) for p in row] for row in keyed]), "RGB with a white key"))
    rgb16 = [[tuple(v * 257 for v in p) for p in row] for row in keyed]
    out.append(("rgb16-key", png(w, h, 2, 16, rgb16, trns=struct.pack(">HHH", 65535, 65535, 65535)),
                ref([[p + ((0,) if p == white else (255,)) for p in row] for row in keyed]),
                "RGB, 16 bits, with a white key"))
    for depth in (1, 2, 4, 8, 16):
        top = (1 << depth) - 1
        g = [[(v * top + 127) // 255 for v in row] for row in grey]
        shown = [[(s * 255 // top,) * 3 for s in row] for row in g]
        out.append(("grey%d" % depth, png(w, h, 0, depth, [[(s,) for s in row] for row in g]), ref(shown),
                    "grey, %d bits" % depth))
    g4 = [[15 if (x + y) % 5 == 0 else (v * 15 + 127) // 255 for x, v in enumerate(row)] for y, row in enumerate(grey)]
    out.append(("grey4-key", png(w, h, 0, 4, [[(s,) for s in row] for row in g4], trns=struct.pack(">H", 15)),
                ref([[(s * 17,) * 3 + ((0,) if s == 15 else (255,)) for s in row] for row in g4]), "grey, 4 bits, white key"))
    pal4, idx4 = quantised(src, 4)
    out.append(("pal2", png(w, h, 3, 2, [[(i,) for i in r] for r in idx4], palette=pal4),
                indexed_reference(pal4, idx4), "palette, 2 bits, 4 colours"))
    alphas = [255, 0, 96, 200]
    out.append(("pal2-alphas", png(w, h, 3, 2, [[(i,) for i in r] for r in idx4], palette=pal4, trns=bytes(alphas)),
                indexed_reference(pal4, idx4, alphas), "palette, 2 bits, several alpha values"))
    pal, idx = quantised(src, 200)
    pal[7] = white
    idx = [[7 if (x + y) % 6 == 0 else i for x, i in enumerate(r)] for y, r in enumerate(idx)]
    a = [255] * 7 + [0]
    out.append(("pal8-key", png(w, h, 3, 8, [[(i,) for i in r] for r in idx], palette=pal, trns=bytes(a)),
                indexed_reference(pal, idx, a + [255] * 192), "palette, 8 bits, one see-through white entry"))
    return out


# ---- Targa ----

def tga(rows, image_type, bits, palette=None, top=False, alpha_bits=0, rle=False, cross_lines=False):
    h, w = len(rows), len(rows[0])
    order = rows if top else rows[::-1]

    def pixel(p):
        if bits == 8:
            return bytes([p if isinstance(p, int) else p[0]])
        if bits == 16 and image_type in (3, 11):
            return bytes([p[0], p[1]])  # grey and alpha
        if bits == 16:
            r, g, b = p[:3]
            v = (r >> 3) << 10 | (g >> 3) << 5 | b >> 3 | (0x8000 if alpha_bits else 0)
            return struct.pack("<H", v)
        return bytes([p[2], p[1], p[0]]) + (bytes([p[3]]) if bits == 32 else b"")

    def packets(seq):
        out = bytearray()
        for packet in runs(seq, 128, 128):
            if packet[0] == "run":
                out += bytes([0x80 | (packet[2] - 1)]) + pixel(packet[1])
            else:
                out += bytes([len(packet[1]) - 1]) + b"".join(pixel(p) for p in packet[1])
        return bytes(out)

    if rle and cross_lines:
        data = packets([p for row in order for p in row])
    elif rle:
        data = b"".join(packets(row) for row in order)
    else:
        data = b"".join(pixel(p) for row in order for p in row)
    cmap = b""
    if palette:
        cmap = b"".join(bytes([b, g, r]) for r, g, b in palette)
    header = struct.pack("<BBBHHBHHHHBB", 0, 1 if palette else 0, image_type, 0, len(palette) if palette else 0,
                         24 if palette else 0, 0, 0, w, h, bits, alpha_bits | (0x20 if top else 0))
    return header + cmap + data


def tga_kinds(src):
    rgb, rgba = rgb_rows(src), rgba_rows(src)
    c555 = [[tuple(((v >> 3) * 255 + 15) // 31 for v in p) for p in row] for row in rgb]
    pal, idx = quantised(src, 256)
    grey = [[(r * 299 + g * 587 + b * 114) // 1000 for r, g, b in row] for row in rgb]
    ga = [[(grey[y][x], rgba[y][x][3]) for x in range(len(grey[0]))] for y in range(len(grey))]
    ga_ref = image_of([[(g, g, g, a) for g, a in row] for row in ga])
    grey_ref = image_of([[(g, g, g) for g in row] for row in grey])
    return [
        ("utc16", tga(rgb, 2, 16), image_of(c555), "uncompressed, 16 bits"),
        ("utc24", tga(rgb, 2, 24), image_of(rgb), "uncompressed, 24 bits"),
        ("utc32", tga(rgba, 2, 32, alpha_bits=8), image_of(rgba), "uncompressed, 32 bits with alpha"),
        ("ucm8", tga(idx, 1, 8, pal), indexed_reference(pal, idx), "uncompressed, colour map"),
        ("ccm8", tga(idx, 9, 8, pal, rle=True), indexed_reference(pal, idx), "run-length, colour map"),
        ("ubw8", tga(grey, 3, 8), grey_ref, "uncompressed grey"),
        ("la-top-raw", tga(ga, 3, 16, top=True, alpha_bits=8), ga_ref, "grey and alpha, top-down"),
        ("la-bottom-rle", tga(ga, 11, 16, alpha_bits=8, rle=True), ga_ref, "grey and alpha, run-length"),
        ("rgba16", tga(rgb, 2, 16, alpha_bits=1), image_of(c555), "16 bits with an attribute bit"),
        ("ctc24", tga(rgb, 10, 24, rle=True), image_of(rgb), "run-length, 24 bits"),
        ("ctc16", tga(rgb, 10, 16, rle=True), image_of(c555), "run-length, 16 bits"),
        ("cross-scan-line", tga(rgb, 10, 24, rle=True, cross_lines=True), image_of(rgb),
         "run-length packets across rows"),
    ]


# ---- PCX ----

def _pcx_rle(line):
    out = bytearray()
    i = 0
    while i < len(line):
        j = i
        while j < len(line) and j - i < 63 and line[j] == line[i]:
            j += 1
        if j - i > 1 or line[i] >= 0xC0:
            out += bytes([0xC0 | (j - i), line[i]])
        else:
            out.append(line[i])
        i = j
    return bytes(out)


def pcx(w, h, bits, planes, plane_rows, header_palette=b"", vga_palette=None, odd_stride=False):
    """plane_rows[y] is the list of each plane's packed bytes for row y."""
    stride = max(len(p) for r in plane_rows for p in r)
    if (stride % 2 == 1) != odd_stride:
        stride += 1
    data = bytearray()
    for row in plane_rows:
        data += _pcx_rle(b"".join(p + b"\0" * (stride - len(p)) for p in row))
    header = struct.pack("<BBBBHHHHHH", 0x0A, 5, 1, bits, 0, 0, w - 1, h - 1, 72, 72)
    header += (header_palette + b"\0" * 48)[:48] + struct.pack("<BBHH", 0, planes, stride, 1) + b"\0" * 58
    out = header + bytes(data)
    if vga_palette:
        out += b"\x0c" + b"".join(bytes(p) for p in vga_palette)
    return out


def pcx_kinds(src):
    w, h = src.size
    rgb, rgba = rgb_rows(src), rgba_rows(src)
    out = []
    pal2, idx2 = quantised(src, 2)
    out.append(("mono", pcx(w, h, 1, 1, [[_pack_bits(r, 1)] for r in idx2], b"".join(bytes(p) for p in pal2)),
                None, "1 bit, one plane"))
    for colours, name, planes in ((8, "planes3", 3), (16, "planes4", 4)):
        pal, idx = quantised(src, colours)
        rows = [[_pack_bits([(i >> k) & 1 for i in r], 1) for k in range(planes)] for r in idx]
        out.append((name, pcx(w, h, 1, planes, rows, b"".join(bytes(p) for p in pal)), indexed_reference(pal, idx),
                    "%d colours in %d bit planes" % (colours, planes)))
    pal4, idx4 = quantised(src, 4)
    out.append(("cga", pcx(w, h, 2, 1, [[_pack_bits(r, 2)] for r in idx4]), None, "2 bits, one plane"))
    pal16, idx16 = quantised(src, 16)
    out.append(("indexed4", pcx(w, h, 4, 1, [[_pack_bits(r, 4)] for r in idx16], b"".join(bytes(p) for p in pal16)),
                indexed_reference(pal16, idx16), "4 bits, one plane"))
    pal, idx = quantised(src, 256)
    out.append(("indexed8", pcx(w, h, 8, 1, [[bytes(r)] for r in idx], vga_palette=pal), indexed_reference(pal, idx),
                "8 bits with the palette at the end"))
    out.append(("rgb", pcx(w, h, 8, 3, [[bytes(p[k] for p in r) for k in range(3)] for r in rgb]), image_of(rgb),
                "three 8-bit planes"))
    out.append(("rgba", pcx(w, h, 8, 4, [[bytes(p[k] for p in r) for k in range(4)] for r in rgba]), image_of(rgba),
                "four 8-bit planes"))
    wo = w - 1
    odd = [r[:wo] for r in idx]
    out.append(("odd-stride", pcx(wo, h, 8, 1, [[bytes(r)] for r in odd], vga_palette=pal, odd_stride=True),
                indexed_reference(pal, odd), "odd bytes per line"))
    return out


# ---- Windows icons ----

def ico_dib(im, bits, mask=True):
    """A DIB entry: colour rows (a palette below 16 bits), then the AND mask where
    see-through pixels (alpha 0) are set."""
    im = im.convert("RGBA")
    w, h = im.size
    px = list(im.getdata())
    rows = [px[y * w:(y + 1) * w] for y in range(h)][::-1]
    pal = b""
    if bits <= 8:
        q = im.convert("RGB").quantize(colors=1 << bits, dither=Image.Dither.NONE)
        colours = (q.getpalette() + [0] * 768)[:3 * (1 << bits)]
        pal = b"".join(bytes([colours[i + 2], colours[i + 1], colours[i], 0]) for i in range(0, len(colours), 3))
        idx = list(q.getdata())
        xor = b"".join(_pad4(_pack_bits(idx[y * w:(y + 1) * w], bits)) for y in range(h - 1, -1, -1))
    elif bits == 24:
        xor = b"".join(_pad4(b"".join(bytes([b, g, r]) for r, g, b, a in row)) for row in rows)
    else:
        xor = b"".join(bytes([b, g, r, a]) for row in rows for r, g, b, a in row)
    andmask = b"".join(_pad4(_pack_bits([1 if p[3] == 0 else 0 for p in row], 1)) for row in rows) if mask else b""
    header = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, bits, 0, len(xor) + len(andmask), 0, 0, 0, 0)
    return header + pal + xor + andmask


def ico_png(im):
    buf = io.BytesIO()
    im.convert("RGBA").save(buf, "PNG")
    return buf.getvalue()


def ico(entries):
    """entries: (directory width, directory height, directory bits, entry bytes)."""
    out = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    body = b""
    for w, h, bits, data in entries:
        out += struct.pack("<BBBBHHII", w & 0xFF, h & 0xFF, 0, 0, 1, bits, len(data), offset + len(body))
        body += data
    return out + body


def ico_kinds(src):
    """Icons of several entries; the see-through disc of rgba_rows in every picture."""
    full = image_of(rgba_rows(src))
    at = lambda w, h: full.resize((w, h), Image.Resampling.NEAREST)
    seven = ico([(16, 16, 32, ico_dib(at(16, 16), 32)), (64, 64, 32, ico_dib(at(64, 64), 32)),
                 (24, 24, 32, ico_dib(at(24, 24), 32)), (32, 32, 8, ico_dib(at(32, 32), 8)),
                 (64, 32, 32, ico_dib(at(64, 32), 32)), (48, 48, 32, ico_dib(at(48, 48), 32)),
                 (0, 0, 32, ico_png(at(256, 256)))])
    depths = ico([(32, 32, 4, ico_dib(at(32, 32), 4)), (32, 32, 8, ico_dib(at(32, 32), 8)),
                  (32, 32, 32, ico_dib(at(32, 32), 32))])
    sizes32 = ico([(16, 16, 32, ico_dib(at(16, 16), 32)), (32, 32, 32, ico_dib(at(32, 32), 32)),
                   (48, 48, 32, ico_dib(at(48, 48), 32))])
    small4 = ico([(16, 16, 4, ico_dib(at(16, 16), 4))])
    # The 4-bit entry's own colours, as the file holds them.
    q = at(16, 16).convert("RGB").quantize(colors=16, dither=Image.Dither.NONE).convert("RGBA")
    q.putalpha(at(16, 16).getchannel("A").point(lambda a: 0 if a == 0 else 255))
    # The directory says 10 x 16; the entry's own header says 11 x 22, and wins.
    lying = ico([(10, 16, 32, ico_dib(at(11, 22), 32))])
    # A PNG entry whose directory names no depth.
    lenient = ico([(0, 0, 0, ico_png(at(256, 256)))])
    return [
        ("seven-entries", seven, None, "16, 64, 24, 32 (8 bits), 64 x 32, 48 and 256 (PNG)"),
        ("depths", depths, None, "32 x 32 at 4, 8 and 32 bits"),
        ("sizes-32bit", sizes32, None, "16, 32 and 48 at 32 bits"),
        ("small-4bit", small4, q, "one 16 x 16 entry of 4 bits"),
        ("directory-differs", lying, None, "directory 10 x 16, entry header 11 x 22"),
        ("png-no-depth", lenient, None, "one PNG entry, no depth in the directory"),
        ("rgb24-mask", ico([(32, 32, 24, ico_dib(at(32, 32), 24))]), None, "24 bits with an AND mask"),
        ("rgba32", ico([(32, 32, 32, ico_dib(at(32, 32), 32))]), None, "32 bits with alpha"),
        ("png32", ico([(32, 32, 32, ico_png(at(32, 32)))]), None, "one 32 x 32 PNG entry"),
        ("wide-48x32", ico([(48, 32, 32, ico_dib(at(48, 32), 32))]), None, "one 48 x 32 entry"),
    ]


# ---- GIF animations ----

def _frames(src, count, size=(32, 24)):
    """count different frames: the picture with a box moving across it."""
    base = src.convert("RGB").resize(size)
    out = []
    for i in range(count):
        f = base.copy()
        x = (i * 3) % (size[0] - 6)
        f.paste((255, 255 - (i * 5) % 256, (i * 40) % 256), (x, 4, x + 6, 10))
        out.append(f.quantize(colors=64, dither=Image.Dither.NONE))
    return out


def gif(frames, **options):
    buf = io.BytesIO()
    frames[0].save(buf, "GIF", save_all=len(frames) > 1, append_images=frames[1:], optimize=False, **options)
    return buf.getvalue()


def _overlay_frames(count):
    """A square moving over a see-through field, each frame a part of the screen."""
    out = []
    for i in range(count):
        im = Image.new("P", (24, 16), 0)
        im.putpalette([0, 0, 0, 250, 40, 40, 40, 200, 60, 30, 30, 220] + [0] * 756)
        im.paste(1 + i % 3, (i * 4, 2 + i, i * 4 + 8, 10 + i))
        im.info["transparency"] = 0
        out.append(im)
    return out


def gif_kinds(src):
    """(name, bytes, reference of the first frame, notes): frame counts, loops and delays
    as animations in the wild have them, and the two ways of clearing a frame."""
    first = lambda frames: frames[0].convert("RGBA")
    made = []
    for name, count, options, notes in (
            ("loop-once", 39, {"loop": 1, "duration": 1000}, "39 frames, played twice, 1 s each"),
            ("loop-forever", 45, {"loop": 0, "duration": 1000}, "45 frames, endless, 1 s each"),
            ("tiny-delays", 7, {"loop": 0, "duration": 10}, "7 frames of 1/100 s"),
            ("fast", 227, {"loop": 1, "duration": 10}, "227 frames at 100 a second"),
            ("loop-count", 1, {"loop": 12345}, "one frame with a loop count"),
            ("plain", 1, {}, "one frame, no loop, no delay")):
        frames = _frames(src, count)
        made.append((name, gif(frames, **options), first(frames), notes))
    for name, disposal in (("dispose-background", 2), ("dispose-previous", 3)):
        frames = _overlay_frames(6)
        data = gif(frames, loop=0, duration=200, disposal=disposal, transparency=0)
        made.append((name, data, Image.open(io.BytesIO(data)).convert("RGBA"),
                     "see-through frames cleared by disposal %d" % disposal))
    return made


# ---- TIFF ----

def tiff_kinds(src):
    rgba = image_of(rgba_rows(src))
    buf = io.BytesIO()
    rgba.save(buf, "TIFF", compression="tiff_lzw")
    return [("rgba", buf.getvalue(), rgba, "RGBA, unassociated alpha, LZW")]


# ---- Autodesk Animator cels, SOFTIMAGE PIC ----

def animator_cel(src):
    """Animator 1 cel: 32-byte header, 256 six-bit colours, raw indices."""
    pal, idx = quantised(src, 256)
    six = [tuple(v >> 2 for v in c) for c in pal]
    h, w = len(idx), len(idx[0])
    data = struct.pack("<HHHHHBBI", 0x9119, w, h, 0, 0, 8, 0, w * h) + b"\0" * 16
    data += b"".join(bytes(c) for c in six) + b"".join(bytes(r) for r in idx)
    return data, indexed_reference([tuple(v * 4 for v in c) for c in six], idx)


def _flc_chunk(kind, body):
    return struct.pack("<IH", 6 + len(body), kind) + body


def _byte_run(row):
    """One line of FLC BYTE_RUN: packets of a positive count (a run) or a negative one (literal)."""
    out = bytearray([0])  # the packet count byte, unused by readers
    for packet in runs(list(row), 127, 127):
        if packet[0] == "run":
            out += struct.pack("<bB", packet[2], packet[1])
        else:
            out += struct.pack("<b", -len(packet[1])) + bytes(packet[1])
    return bytes(out)

def animator_pro_cel(src):
    """One-frame FLC with the prefix chunk Animator Pro writes, COLOR_256 and BYTE_RUN."""
    pal, idx = quantised(src, 256)
    h, w = len(idx), len(idx[0])
    colours = _flc_chunk(4, struct.pack("<HBB", 1, 0, 0) + b"".join(bytes(c) for c in pal))
    run = _flc_chunk(15, b"".join(_byte_run(r) for r in idx))
    frame_body = colours + run
    frame = struct.pack("<IHH", 16 + len(frame_body), 0xF1FA, 2) + b"\0" * 8 + frame_body
    prefix = _flc_chunk(0xF100, _flc_chunk(3, b"\0" * 60))
    header = bytearray(128)
    total = 128 + len(prefix) + len(frame)
    struct.pack_into("<IHHHHH", header, 0, total, 0xAF12, 1, w, h, 8)
    struct.pack_into("<I", header, 80, 128 + len(prefix))
    return bytes(header) + prefix + frame, indexed_reference(pal, idx)


def softimage_pic(src):
    """A SOFTIMAGE PIC: the 104-byte header and one uncompressed RGB channel packet."""
    rgb = rgb_rows(src)
    h, w = len(rgb), len(rgb[0])
    header = struct.pack(">If80s4sHHfHH", 0x5380F634, 3.71, b"made by make_samples.py", b"PICT", w, h, 1.0, 3, 0)
    packets = bytes([0, 8, 0, 0xE0])
    return header + packets + b"".join(bytes(c for p in row for c in p) for row in rgb)


def autodesk_kinds(src):
    cel, cel_ref = animator_cel(src)
    pro, pro_ref = animator_pro_cel(src)
    return [("animator.cel", cel, cel_ref, "Animator cel, 8-bit, six-bit palette", "ok"),
            ("animator-pro.cel", pro, pro_ref, "Animator Pro cel: FLC frame with prefix chunk", "ok"),
            ("softimage.pic", softimage_pic(src), None, "SOFTIMAGE PIC, not an Autodesk picture", "must-fail")]


# ---- Dr. Halo CUT ----

def halo_cut(src):
    """Run-length lines of indices, no palette file: readers show the indices as greys."""
    pal, idx = quantised(src, 64)
    idx = [[i * 4 for i in r] for r in idx]
    h, w = len(idx), len(idx[0])
    out = struct.pack("<HHH", w, h, 0)
    for row in idx:
        line = bytearray()
        for packet in runs(row, 127, 127):
            if packet[0] == "run":
                line += bytes([0x80 | packet[2], packet[1]])
            else:
                line += bytes([len(packet[1])]) + bytes(packet[1])
        line += b"\0"
        out += struct.pack("<H", len(line)) + line
    return out, image_of([[(v, v, v) for v in r] for r in idx])


# ---- Alias/Wavefront RLA ----

def _rla_channel(plane):
    out = bytearray()
    for packet in runs(list(plane), 128, 128):
        if packet[0] == "run":
            out += struct.pack(">bB", packet[2] - 1, packet[1])
        else:
            out += struct.pack(">b", -len(packet[1])) + bytes(packet[1])
    return struct.pack(">H", len(out)) + bytes(out)

def rla(rows, chans, mattes, bits):
    """rows of sample tuples (colour channels, then mattes), written bottom first."""
    h, w = len(rows), len(rows[0])
    header = bytearray(740)
    for at, v in ((2, w - 1), (6, h - 1), (10, w - 1), (14, h - 1), (18, 0), (20, chans), (22, mattes),
                  (26, 0xFFFE), (658, bits), (662, bits)):
        struct.pack_into(">H", header, at, v)
    body = bytearray()
    offsets = []
    for row in rows[::-1]:
        offsets.append(740 + 4 * h + len(body))
        for c in range(chans + mattes):
            samples = [p[c] for p in row]
            if bits == 8:
                body += _rla_channel(samples)
            else:
                body += _rla_channel([s >> 8 for s in samples] + [s & 0xFF for s in samples])
    return bytes(header) + b"".join(struct.pack(">I", o) for o in offsets) + bytes(body)


def rla_kinds(src):
    rgb, rgba = rgb_rows(src), rgba_rows(src)
    # Colours premultiplied by a matte that is either full or empty, so straight alpha is exact.
    solid = [[(r, g, b, 255) if a else (0, 0, 0, 0) for r, g, b, a in row] for row in rgba]
    return [("rgb8.rla", rla(rgb, 3, 0, 8), image_of(rgb), "RGB, 8 bits", "ok"),
            ("rgb16.rla", rla([[tuple(v * 257 for v in p) for p in row] for row in rgb], 3, 0, 16), image_of(rgb),
             "RGB, 16 bits", "ok"),
            ("rgba8.rla", rla(solid, 3, 1, 8), image_of(solid), "RGB and a matte, 8 bits", "ok")]


# ---- Paint Shop Pro ----

def _psp_block(kind, body):
    return b"~BK\0" + struct.pack("<HI", kind, len(body)) + body


def _psp_compress(raw, compression):
    if compression == 2:
        return zlib.compress(raw)
    if compression == 1:
        out = bytearray()
        for packet in runs(list(raw), 127, 128, shortest_run=3):
            if packet[0] == "run":
                out += bytes([128 + packet[2], packet[1]])
            else:
                out += bytes([len(packet[1])]) + bytes(packet[1])
        return bytes(out)
    return raw


def psp(src, compression):
    """Version 5: attributes, then one raster layer over the whole canvas with R, G, B channels."""
    rgb = rgb_rows(src)
    h, w = len(rgb), len(rgb[0])
    attributes = struct.pack("<III", 46, w, h) + b"\0" * 8 + b"\0" + struct.pack("<HHHI", compression, 24, 1, 0)
    attributes += b"\0" + struct.pack("<IIHI", 0, 0, 1, 1)
    name = b"Background"
    info = struct.pack("<H", len(name)) + name + b"\1" + struct.pack("<8I", 0, 0, w, h, 0, 0, w, h) + b"\0" * 20
    channels = b""
    for c in range(3):
        raw = bytes(p[c] for row in rgb for p in row)
        packed = _psp_compress(raw, compression)
        channels += _psp_block(5, struct.pack("<IIIHH", 16, len(packed), len(raw), 0, c + 1) + packed)
    layer = _psp_block(4, struct.pack("<I", 4 + len(info)) + info + struct.pack("<IHH", 8, 1, 3) + channels)
    head = b"Paint Shop Pro Image File\n\x1a" + b"\0" * 5 + struct.pack("<HH", 5, 0)
    return head + _psp_block(0, attributes) + _psp_block(3, layer)


def psp_kinds(src):
    ref = image_of(rgb_rows(src))
    return [("uncompressed.psp", psp(src, 0), ref, "24-bit layer, uncompressed", "ok"),
            ("rle.psp", psp(src, 1), ref, "24-bit layer, run-length", "ok"),
            ("lz77.psp", psp(src, 2), ref, "24-bit layer, deflate", "ok")]


# ---- Windows metafiles ----

# One drawing in both kinds of metafile: a pale field over the whole picture, a red
# ellipse, a green triangle and a blue bar, all without outlines. Coordinates are in
# a 1000 x 750 space.
SHAPES = [("rect", (0, 0, 1000, 750), (170, 200, 240)),
          ("ellipse", (100, 100, 700, 650), (220, 40, 40)),
          ("polygon", ((720, 700), (980, 700), (850, 300)), (40, 170, 60)),
          ("rect", (740, 60, 960, 180), (40, 60, 200))]
DRAWING_SIZE = (120, 90)  # pixels at 96 per inch


def drawing_reference():
    from PIL import ImageDraw
    w, h = DRAWING_SIZE
    scale = 4
    im = Image.new("RGB", (w * scale, h * scale), (255, 255, 255))
    d = ImageDraw.Draw(im)
    sx, sy = w * scale / 1000, h * scale / 750
    for kind, geo, colour in SHAPES:
        if kind == "polygon":
            d.polygon([(x * sx, y * sy) for x, y in geo], fill=colour)
        else:
            box = (geo[0] * sx, geo[1] * sy, geo[2] * sx - 1, geo[3] * sy - 1)
            (d.ellipse if kind == "ellipse" else d.rectangle)(box, fill=colour)
    return im.resize((w, h), Image.Resampling.BOX)


def _wmf_record(function, *words):
    return struct.pack("<IH", 3 + len(words), function) + struct.pack("<%dh" % len(words), *words)


def wmf(placeable=True, good_checksum=True):
    """A placeable WMF: a window and box of 1000 x 750 units at 800 units an inch."""
    recs = _wmf_record(0x020B, 0, 0) + _wmf_record(0x020C, 750, 1000)
    recs += struct.pack("<IHHhhI", 8, 0x02FA, 5, 0, 0, 0)  # a null pen
    recs += _wmf_record(0x012D, 0)
    for kind, geo, (r, g, b) in SHAPES:
        recs += struct.pack("<IHHIH", 7, 0x02FC, 0, r | g << 8 | b << 16, 0)  # solid brush, object 1
        recs += _wmf_record(0x012D, 1)
        if kind == "polygon":
            recs += _wmf_record(0x0324, len(geo), *[v for p in geo for v in p])
        else:
            l, t, rr, bb = geo
            recs += _wmf_record(0x041B if kind == "rect" else 0x0418, bb, rr, t, l)
        recs += _wmf_record(0x01F0, 1)
    recs += _wmf_record(0x0000)
    max_record = max(struct.unpack_from("<I", recs, i)[0] for i in _record_starts(recs))
    words = 9 + len(recs) // 2
    header = struct.pack("<HHHIHIH", 1, 9, 0x0300, words, 2, max_record, 0)
    if not placeable:
        return header + recs
    place = struct.pack("<IHhhhhHI", 0x9AC6CDD7, 0, 0, 0, 1000, 750, 800, 0)
    checksum = 0
    for (word,) in struct.iter_unpack("<H", place):
        checksum ^= word
    if not good_checksum:
        checksum ^= 0x5555
    return place + struct.pack("<H", checksum) + header + recs


def _record_starts(recs):
    i = 0
    while i < len(recs):
        yield i
        i += 2 * struct.unpack_from("<I", recs, i)[0]


def emf():
    """The drawing as EMF: a frame of 120 x 90 pixels' worth of 0.01 mm on a device of
    3.2 pixels a millimetre, logical units being device pixels."""
    ppm = 3.2
    fw, fh = round(DRAWING_SIZE[0] * 2540 / 96), round(DRAWING_SIZE[1] * 2540 / 96)
    dw, dh = fw * ppm / 100, fh * ppm / 100
    sx, sy = dw / 1000, dh / 750
    recs = [struct.pack("<IIIIII", 38, 28, 1, 5, 0, 0) + struct.pack("<I", 0),  # null pen, handle 1
            struct.pack("<III", 37, 12, 1)]
    for kind, geo, (r, g, b) in SHAPES:
        recs.append(struct.pack("<IIIIII", 39, 24, 2, 0, r | g << 8 | b << 16, 0))
        recs.append(struct.pack("<III", 37, 12, 2))
        if kind == "polygon":
            pts = [(round(x * sx), round(y * sy)) for x, y in geo]
            xs, ys = [p[0] for p in pts], [p[1] for p in pts]
            body = struct.pack("<iiiiI", min(xs), min(ys), max(xs), max(ys), len(pts))
            body += b"".join(struct.pack("<hh", *p) for p in pts)
            recs.append(struct.pack("<II", 86, 8 + len(body)) + body)
        else:
            box = (round(geo[0] * sx), round(geo[1] * sy), round(geo[2] * sx), round(geo[3] * sy))
            recs.append(struct.pack("<II", 43 if kind == "rect" else 42, 24) + struct.pack("<iiii", *box))
        recs.append(struct.pack("<III", 40, 12, 2))
    recs.append(struct.pack("<IIIII", 14, 20, 0, 16, 20))
    body = b"".join(recs)
    total = 88 + len(body)
    header = struct.pack("<II", 1, 88) + struct.pack("<iiii", 0, 0, int(dw) - 1, int(dh) - 1)
    header += struct.pack("<iiii", 0, 0, fw, fh)
    header += struct.pack("<IIIIHHIIIiiii", 0x464D4520, 0x10000, total, len(recs) + 1, 3, 0, 0, 0, 0,
                          round(1000 * ppm), round(750 * ppm), 1000, 750)
    return header + body


def metafile_kinds(src):
    ref = drawing_reference()
    return [("drawing.wmf", wmf(), ref, "placeable WMF", "ok"),
            ("drawing.emf", emf(), ref, "EMF", "ok"),
            ("bad-checksum.wmf", wmf(good_checksum=False), None, "placeable WMF with a wrong header checksum",
             "must-fail"),
            ("not-placeable.wmf", wmf(placeable=False), None, "WMF without the placeable header", "must-fail")]
