// GIF's LZW coder: variable-width codes from a hashed string table, emitted in
// 255-byte sub-blocks.
#include "imaging/formats/giflzw.h"

#include <QByteArray>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// The codes for count indices, lowest bit first: a clear code first when asked, then the
// end code, or with thenClear a clear code at the width the decoder will have reached, so
// that another run's codes can follow from a fresh table.
struct LzwBits {
    QByteArray bytes;
    uint64_t bits = 0;
};

LzwBits LzwCodes(const uchar* indices, qsizetype count, int minCodeSize, bool leadingClear, bool thenClear)
{
    const int clear = 1 << minCodeSize, endCode = clear + 1, mask = clear - 1;
    // Strings of the table by (prefix code << 8 | next index), open addressing; a slot
    // holds the string above its code, so one load in the first-level cache finds both.
    // No string has all bits set: prefix 4095 exists only once the table is full.
    // The table is kept sparse so that probing seldom goes past the first slot; a reset
    // frees just the slots taken.
    constexpr int kSlotBits = 15, kSlots = 1 << kSlotBits, kMaxCodes = 4096;
    constexpr uint32_t kFree = ~0u;
    std::vector<uint32_t> table(kSlots, kFree);
    std::vector<uint16_t> taken(kMaxCodes);
    int used = 0;
    int next = 0, width = 0;
    auto reset = [&] {
        for (int i = 0; i < used; ++i)
            table[taken[size_t(i)]] = kFree;
        used = 0;
        next = clear + 2;
        width = minCodeSize + 1;
    };

    // At most one code a pixel, plus the clear codes, 12 bits each.
    const qsizetype most = (count + count / 2048 + 8) * 3 / 2 + 16;
    QByteArray packed(most, Qt::Uninitialized);
    uchar* to = reinterpret_cast<uchar*>(packed.data());
    uint64_t bits = 0;
    int held = 0;
    auto put = [&](int code) {
        bits |= uint64_t(code) << held;
        held += width;
        if (held >= 32) { // four bytes at a time, lowest first
            to[0] = uchar(bits);
            to[1] = uchar(bits >> 8);
            to[2] = uchar(bits >> 16);
            to[3] = uchar(bits >> 24);
            to += 4;
            bits >>= 32;
            held -= 32;
        }
    };

    reset();
    if (leadingClear)
        put(clear);
    if (count > 0) {
        int prefix = indices[0] & mask;
        // Whether a string is already in the table is a coin toss on dithered pictures,
        // so the usual step is written without branches: the code is always added to the
        // bit buffer but counted only when due, four bytes are always stored but kept only
        // when full, and the table entry is always written, with what it held when found.
        for (qsizetype i = 1; i < count; ++i) {
            const int c = indices[i] & mask;
            const uint32_t key = uint32_t(prefix) << 8 | uint32_t(c);
            uint32_t slot = ((key + 1) * 2654435761u) >> (32 - kSlotBits);
            uint32_t entry = table[slot];
            while (entry != kFree && (entry >> 12) != key) {
                slot = (slot + 1) & (kSlots - 1);
                entry = table[slot];
            }
            const bool found = entry != kFree;
            if (!found && next >= kMaxCodes) {
                put(prefix);
                put(clear);
                reset();
                prefix = c;
                continue;
            }
            const int known = int(entry & 0xFFF);
            bits |= uint64_t(found ? 0 : prefix) << held;
            held += found ? 0 : width;
            qToLittleEndian(quint32(bits), to);
            const int full = held >> 5;
            to += 4 * full;
            bits >>= 32 * full;
            held -= 32 * full;
            table[slot] = key << 12 | uint32_t(found ? known : next);
            taken[size_t(used)] = uint16_t(slot);
            used += found ? 0 : 1;
            prefix = found ? known : c;
            next += found ? 0 : 1;
            // The reader widens its codes once its table, a step behind ours, fills the
            // current width.
            if (!found && next - 1 == (1 << width) && width < 12)
                ++width;
        }
        put(prefix);
    }
    if (thenClear) {
        // The decoder adds the string of the last code only now, one step behind us, and
        // widens when that fills its current width.
        if (next == (1 << width) && width < 12)
            ++width;
        put(clear);
    } else {
        put(endCode);
    }
    LzwBits out;
    out.bits = uint64_t(to - reinterpret_cast<const uchar*>(packed.constData())) * 8 + uint64_t(held);
    for (; held > 0; held -= 8) {
        *to++ = uchar(bits);
        bits >>= 8;
    }
    packed.truncate(to - reinterpret_cast<const uchar*>(packed.constData()));
    out.bytes = std::move(packed);
    return out;
}

} // namespace

void AppendGifLzw(QByteArray& out, const uchar* indices, qsizetype count, int minCodeSize, qsizetype secondRunAt,
                  qsizetype thenReserve)
{
    minCodeSize = std::clamp(minCodeSize, 2, 8);
    // The coding is one chain of dependent look-ups. Large pictures are coded as two
    // halves on two threads, the second from a fresh table after a clear code, which
    // costs one table's worth of compression.
    if (secondRunAt < 0)
        secondRunAt = count >= (1 << 19) && std::thread::hardware_concurrency() > 1 ? count / 2 : 0;
    QByteArray packed;
    if (secondRunAt > 0 && secondRunAt < count) {
        const qsizetype half = secondRunAt;
        LzwBits second;
        std::thread worker([&] { second = LzwCodes(indices + half, count - half, minCodeSize, false, false); });
        LzwBits first = LzwCodes(indices, half, minCodeSize, true, true);
        worker.join();
        // The second run's bits follow the first's directly, shifted in place behind them.
        const int shift = int(first.bits & 7);
        const qsizetype firstBytes = qsizetype(first.bits / 8);
        const uint32_t partial = firstBytes < first.bytes.size() ? uchar(first.bytes[firstBytes]) : 0;
        const qsizetype totalBytes = qsizetype((first.bits + second.bits + 7) / 8);
        packed = std::move(first.bytes);
        packed.resize(firstBytes + second.bytes.size() + 1); // room for the last carry byte
        uchar* t = reinterpret_cast<uchar*>(packed.data()) + firstBytes;
        const uchar* from = reinterpret_cast<const uchar*>(second.bytes.constData());
        if (shift == 0) {
            memcpy(t, from, size_t(second.bytes.size()));
        } else {
            uint32_t carry = partial & ((1u << shift) - 1);
            for (qsizetype i = 0; i < second.bytes.size(); ++i) {
                const uint32_t v = carry | uint32_t(from[i]) << shift;
                t[i] = uchar(v);
                carry = v >> 8;
            }
            t[second.bytes.size()] = uchar(carry);
        }
        packed.truncate(totalBytes);
    } else {
        packed = LzwCodes(indices, count, minCodeSize, true, false).bytes;
    }
    const qsizetype size = packed.size();

    // Sub-blocks of at most 255 bytes, then the empty block.
    const qsizetype at = out.size(), bytes = 1 + size + (size + 254) / 255 + 1;
    out.reserve(at + bytes + thenReserve);
    out.resize(at + bytes);
    uchar* o = reinterpret_cast<uchar*>(out.data()) + at;
    *o++ = uchar(minCodeSize);
    for (qsizetype from = 0; from < size; from += 255) {
        const qsizetype n = std::min<qsizetype>(255, size - from);
        *o++ = uchar(n);
        memcpy(o, packed.constData() + from, size_t(n));
        o += n;
    }
    *o = 0;
}


QByteArray EncodeGifLzw(const uchar* indices, qsizetype count, int minCodeSize, qsizetype secondRunAt)
{
    QByteArray out;
    AppendGifLzw(out, indices, count, minCodeSize, secondRunAt, 0);
    return out;
}

namespace {

void PutWord(QByteArray& out, int v)
{
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

} // namespace

QByteArray SingleFrameGif(const GifScreenFrame& f)
{
    if (f.Palette.isEmpty() || f.Width > 65535 || f.Height > 65535 || f.Pixels.size() != qsizetype(f.Width) * f.Height)
        return {};
    const QVector<QRgb>& palette = f.Palette;
    int tableBits = 1;
    while ((1 << tableBits) < palette.size() && tableBits < 8)
        ++tableBits;
    QByteArray out;
    out.append(f.HasControl ? "GIF89a" : "GIF87a", 6);
    PutWord(out, f.Width);
    PutWord(out, f.Height);
    out.append(char(0x80 | (7 << 4) | (tableBits - 1))); // a global table, 8-bit colour
    out.append('\0');                                     // background: entry 0
    out.append('\0');                                     // no aspect ratio
    for (int i = 0; i < (1 << tableBits); ++i) {
        const QRgb c = i < palette.size() ? palette[i] : qRgb(0, 0, 0);
        out.append(char(qRed(c)));
        out.append(char(qGreen(c)));
        out.append(char(qBlue(c)));
    }
    if (f.HasControl) {
        const bool clear = f.TransparentIndex >= 0 && f.TransparentIndex < 256;
        out.append("\x21\xF9\x04", 3);
        out.append(char((f.Disposal & 7) << 2 | (clear ? 1 : 0)));
        PutWord(out, std::clamp(f.Delay, 0, 65535));
        out.append(char(clear ? f.TransparentIndex : 0));
        out.append('\0');
    }
    out.append(char(0x2C));
    PutWord(out, 0);
    PutWord(out, 0);
    PutWord(out, f.Width);
    PutWord(out, f.Height);
    out.append('\0'); // no local table, not interlaced
    AppendGifLzw(out, reinterpret_cast<const uchar*>(f.Pixels.constData()), f.Pixels.size(), std::max(2, tableBits), -1, 1);
    out.append(char(0x3B));
    return out;
}
