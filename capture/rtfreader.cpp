/*
 * Turns RTF bytes into a QTextDocument in one forward pass, and shows input without the RTF
 * opening as plain UTF-8 text. Braces save and restore a formatting state, control words change
 * it, and the current destination decides whether bytes become text, table entries, picture data
 * or nothing. Text with the same format is gathered into a run and inserted when the format
 * changes, a group opens or closes, or a paragraph ends. Font and colour tables are consulted as
 * text arrives, so they take effect only for text that follows them. Pictures are collected byte
 * by byte and decoded when their group closes.
 */
#include "capture/rtfreader.h"
#include "imaging/errors.h"
#include "imaging/graphic.h"
#include "imaging/pixelbudget.h"

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QStringDecoder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>
#include <QUrl>
#include <algorithm>
#include <climits>
#include <vector>

namespace {

// Deeper nesting than any real document uses; groups beyond it are skipped whole so a
// hostile file cannot grow the state stack without bound.
constexpr int kMaxDepth = 200;
// Twips (1/1440 inch) to pixels at 96 dpi.
constexpr double kTwipsPerPixel = 15.0;

// Says where the content of the current group goes. It is part of State, so a destination ends by
// itself when its group closes and the outer value comes back.
enum class Dest { Text, Skip, FontTable, ColorTable, Picture };
enum class PictKind { None, Png, Jpeg };

// Everything that a closing brace must undo. openGroup() copies the whole struct and closeGroup()
// puts it back, so a property kept outside it would leak from an inner group into the text after
// it.
struct State {
    Dest dest = Dest::Text;
    // Negative means that no font has been picked yet, and charFormat() then uses defaultFont_.
    int font = -1;
    // Sizes are in half points, so 24 is 12 points.
    int halfPoints = 24;
    bool bold = false, italic = false, underline = false, strike = false, hidden = false;
    int vertical = 0; // -1 subscript, 1 superscript
    // Indexes into colors_. Zero stands for the automatic colour, for which charFormat() sets
    // nothing.
    int fg = 0, bg = 0;
    int ucSkip = 1;
    // Paragraph properties travel with the group, as the format defines.
    Qt::Alignment align = Qt::AlignLeft;
    int leftIndent = 0, rightIndent = 0, firstIndent = 0, spaceBefore = 0, spaceAfter = 0;
    // Left tab stops in twips from the left margin; none means the default stops.
    std::vector<int> tabStops;
};

// More stops than a line can use are ignored, so a hostile file cannot grow the list.
constexpr size_t kMaxTabStops = 64;

// Windows-1252's characters at 0x80..0x9F; the rest of the code page is Latin-1.
const char16_t kCp1252High[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                  0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

// One parser serves one Run(): the position, the tables and the state are not reset at its start.
// The input is held by reference, so the caller's bytes must outlive the parser.
class RtfParser {
public:
    RtfParser(const QByteArray& data, QTextDocument* doc) : data_(data), doc_(doc), cursor_(doc) {}

    void Run()
    {
        doc_->clear();
        cursor_ = QTextCursor(doc_);
        // Counts each brace, including those of skipped groups that never reach stack_, so the end
        // of the document is found at any nesting. For {\rtf1 a{b}c} it goes 1, 2, 1, 0, and
        // whatever follows is not read.
        int rootDepth = 0;
        while (pos_ < data_.size()) {
            const char c = data_.at(pos_);
            if (c == '{') {
                ++pos_;
                openGroup();
                ++rootDepth;
            } else if (c == '}') {
                ++pos_;
                closeGroup();
                if (--rootDepth <= 0)
                    break; // the document's own group has ended
            } else if (c == '\\') {
                ++pos_;
                controlWord();
            } else {
                ++pos_;
                if (skippedDepth_ > 0)
                    continue;
                // Line ends in the source are only layout; paragraphs come from \par and its
                // relatives.
                if (c == '\r' || c == '\n')
                    continue;
                plainByte(static_cast<unsigned char>(c));
            }
        }
        // Matters for input that stops before its last brace: closeGroup() has not run, and text
        // may still be waiting in run_.
        flush();
        cursor_.setBlockFormat(blockFormat());
    }

private:
    // ---- groups ----
    void openGroup()
    {
        pendingSkip_ = 0;
        // Once one group is skipped, the groups inside it are only counted, so reading resumes
        // exactly at the brace that closes the outermost skipped one. With 200 states saved, the
        // 201st nested group is the first to be skipped.
        if (skippedDepth_ > 0 || static_cast<int>(stack_.size()) >= kMaxDepth) {
            ++skippedDepth_;
            return;
        }
        flush();
        stack_.push_back(st_);
        nextIsIgnorable_ = false;
    }

    void closeGroup()
    {
        pendingSkip_ = 0;
        if (skippedDepth_ > 0) {
            --skippedDepth_;
            return;
        }
        flush();
        // Groups nested inside a picture inherit its destination, so the picture is complete only
        // when the enclosing state is not a picture. This has to run before st_ is restored, as it
        // looks at the destination being left.
        if (st_.dest == Dest::Picture && (stack_.empty() || stack_.back().dest != Dest::Picture))
            finishPicture();
        // Stores a font name whose entry ended without a semicolon.
        if (st_.dest == Dest::FontTable && !fontName_.isEmpty())
            finishFont();
        // A closing brace with no saved state has nothing to restore, so the current state stays.
        if (stack_.empty())
            return;
        st_ = stack_.back();
        stack_.pop_back();
    }

    // ---- control words and symbols ----
    void controlWord()
    {
        if (pos_ >= data_.size())
            return;
        const char c = data_.at(pos_);
        if (!isAsciiLetter(c)) {
            ++pos_;
            controlSymbol(c);
            return;
        }
        const qsizetype start = pos_;
        // A name is cut at 32 letters, which bounds the word that is copied out.
        while (pos_ < data_.size() && isAsciiLetter(data_.at(pos_)) && pos_ - start < 32)
            ++pos_;
        const QByteArray word = data_.mid(start, pos_ - start);
        bool hasParam = false;
        long long param = 0;
        bool negative = false;
        if (pos_ < data_.size() && data_.at(pos_) == '-') {
            negative = true;
            ++pos_;
        }
        int digits = 0;
        while (pos_ < data_.size() && data_.at(pos_) >= '0' && data_.at(pos_) <= '9') {
            // Digits after the tenth are passed over but not added, so the value cannot overflow
            // long long. The number 99999999999 is read as 9999999999 and later clamped to
            // INT_MAX.
            if (digits < 10)
                param = param * 10 + (data_.at(pos_) - '0');
            ++digits;
            ++pos_;
        }
        hasParam = digits > 0;
        if (negative)
            param = -param;
        // One space after a control word is its delimiter and not text; a second space would be
        // shown.
        if (pos_ < data_.size() && data_.at(pos_) == ' ')
            ++pos_;
        if (skippedDepth_ > 0)
            return;
        // Handled before the fallback count, because the raw bytes must be stepped over by length:
        // a brace or backslash among them would otherwise be parsed. The length is limited to the
        // bytes that are left.
        if (word == "bin") {
            // Raw bytes follow; they are picture data or nothing we show.
            const qsizetype n = qBound<qsizetype>(0, param, data_.size() - pos_);
            if (st_.dest == Dest::Picture)
                pictData_.append(data_.mid(pos_, n));
            pos_ += n;
            return;
        }
        if (pendingSkip_ > 0) {
            --pendingSkip_;
            return;
        }
        keyword(word, hasParam, static_cast<int>(std::clamp<long long>(param, INT_MIN, INT_MAX)));
    }

    void controlSymbol(char c)
    {
        if (skippedDepth_ > 0)
            return;
        switch (c) {
        // Only sets a mark. The next word that reaches keyword() uses it up, and its group is
        // dropped if the word is not one that is read through.
        case '*':
            nextIsIgnorable_ = true;
            return;
        case '\'': {
            int hi = pos_ < data_.size() ? hexValue(data_.at(pos_)) : -1;
            int lo = pos_ + 1 < data_.size() ? hexValue(data_.at(pos_ + 1)) : -1;
            if (hi < 0 || lo < 0) {
                // A broken escape: drop what there is of it.
                pos_ += hi < 0 ? 0 : 1;
                return;
            }
            pos_ += 2;
            if (pendingSkip_ > 0) {
                --pendingSkip_;
                return;
            }
            codePageByte(static_cast<unsigned char>(hi * 16 + lo));
            return;
        }
        // A backslash right before a line end means the same as \par.
        case '\r':
        case '\n':
            paragraph();
            return;
        default:
            break;
        }
        if (pendingSkip_ > 0) {
            --pendingSkip_;
            return;
        }
        switch (c) {
        case '\\':
        case '{':
        case '}':
            text(QChar::fromLatin1(c));
            break;
        case '~':
            text(QChar(0x00A0));
            break;
        case '_':
            text(QChar(0x2011));
            break;
        case '-': // optional hyphen: nothing to show
        default:
            break;
        }
    }

    // The order of the tests matters: destinations come first, then the font table, colour table
    // and picture each consume the remaining words, and only plain text gets as far as the
    // formatting words. Hence \f names an entry inside the font table but selects a font
    // elsewhere.
    void keyword(const QByteArray& w, bool hasParam, int p)
    {
        const bool ignorable = nextIsIgnorable_;
        nextIsIgnorable_ = false;
        // Switches such as \b turn on without a number or with a nonzero one; \b0 turns off.
        const bool on = !hasParam || p != 0;
        // Inner groups inherit Skip through the copied state, so the whole group stays silent
        // until its closing brace.
        if (st_.dest == Dest::Skip)
            return;

        // Destinations.
        if (w == "fonttbl") {
            st_.dest = Dest::FontTable;
            return;
        }
        if (w == "colortbl") {
            st_.dest = Dest::ColorTable;
            colorRed_ = colorGreen_ = colorBlue_ = 0;
            colorSet_ = false;
            return;
        }
        if (w == "pict") {
            st_.dest = Dest::Picture;
            // The picture fields are shared by all pictures, so each new one must start by
            // clearing what the previous one left, including half a hex byte.
            pictKind_ = PictKind::None;
            pictData_.clear();
            pictHighNibble_ = -1;
            pictW_ = pictH_ = pictGoalW_ = pictGoalH_ = 0;
            pictScaleX_ = pictScaleY_ = 100;
            return;
        }
        static const QByteArray skipped[] = {"stylesheet", "info", "header", "headerl", "headerr", "headerf",
                                             "footer", "footerl", "footerr", "footerf", "footnote", "annotation",
                                             "fldinst", "nonshppict", "object", "listtable", "listoverridetable",
                                             "revtbl", "rsidtbl", "filetbl", "themedata", "colorschememapping",
                                             "latentstyles", "datastore", "xmlnstbl", "generator", "pgdsctbl",
                                             "shpinst", "bkmkstart", "bkmkend", "pn", "xe", "tc", "txe", "atnid",
                                             "atnauthor", "objdata", "mmathPr", "userprops", "docvar"};
        for (const QByteArray& s : skipped)
            if (w == s) {
                st_.dest = Dest::Skip;
                return;
            }
        // Destinations whose content is text we show, or groups we read through.
        static const QByteArray readThrough[] = {"shppict", "fldrslt", "field", "listtext", "pntext", "shp",
                                                 "shprslt", "upr", "ud"};
        bool known = false;
        for (const QByteArray& s : readThrough)
            known = known || w == s;
        // Reached only by words that did not already open a destination above, so a marked \pict
        // is still read as a picture.
        if (ignorable && !known) {
            st_.dest = Dest::Skip;
            return;
        }

        if (st_.dest == Dest::FontTable) {
            if (w == "f") {
                // A new number begins a new entry, so a name still open is stored under the old
                // number first.
                if (!fontName_.isEmpty())
                    finishFont();
                currentFontNumber_ = p;
            }
            return;
        }
        if (st_.dest == Dest::ColorTable) {
            if (w == "red")
                colorRed_ = p, colorSet_ = true;
            else if (w == "green")
                colorGreen_ = p, colorSet_ = true;
            else if (w == "blue")
                colorBlue_ = p, colorSet_ = true;
            return;
        }
        if (st_.dest == Dest::Picture) {
            if (w == "pngblip")
                pictKind_ = PictKind::Png;
            else if (w == "jpegblip")
                pictKind_ = PictKind::Jpeg;
            else if (w == "picw")
                pictW_ = p;
            else if (w == "pich")
                pictH_ = p;
            else if (w == "picwgoal")
                pictGoalW_ = p;
            else if (w == "pichgoal")
                pictGoalH_ = p;
            else if (w == "picscalex")
                pictScaleX_ = p;
            else if (w == "picscaley")
                pictScaleY_ = p;
            return;
        }

        // Document settings.
        if (w == "ansicpg") {
            setCodePage(p);
        } else if (w == "deff") {
            defaultFont_ = p;
        } else if (w == "uc") {
            st_.ucSkip = qBound(0, p, 10);
        } else if (w == "u") {
            int unit = p < 0 ? p + 65536 : p;
            text(QChar(static_cast<char16_t>(unit & 0xFFFF)));
            pendingSkip_ = st_.ucSkip;
        }
        // Character properties.
        else if (w == "plain") {
            st_.font = defaultFont_;
            st_.halfPoints = 24;
            st_.bold = st_.italic = st_.underline = st_.strike = st_.hidden = false;
            st_.vertical = 0;
            st_.fg = st_.bg = 0;
        } else if (w == "b") {
            st_.bold = on;
        } else if (w == "i") {
            st_.italic = on;
        } else if (w == "ul" || w == "uld" || w == "uldb" || w == "ulw" || w == "uldash" || w == "ulth" ||
                   w == "ulwave") {
            st_.underline = on;
        } else if (w == "ulnone") {
            st_.underline = false;
        } else if (w == "strike") {
            st_.strike = on;
        } else if (w == "v") {
            st_.hidden = on;
        } else if (w == "super") {
            st_.vertical = 1;
        } else if (w == "sub") {
            st_.vertical = -1;
        } else if (w == "nosupersub") {
            st_.vertical = 0;
        } else if (w == "f") {
            st_.font = p;
        } else if (w == "fs") {
            // The limits allow 1 to 1638 points; \fs without a number gives 12.
            st_.halfPoints = qBound(2, hasParam ? p : 24, 3276);
        } else if (w == "cf") {
            st_.fg = p;
        } else if (w == "cb" || w == "highlight" || w == "chcbpat") {
            st_.bg = p;
        }
        // Paragraph properties.
        else if (w == "pard") {
            // Clears paragraph properties only, so bold or a colour carries on into the next
            // paragraph.
            st_.align = Qt::AlignLeft;
            st_.leftIndent = st_.rightIndent = st_.firstIndent = st_.spaceBefore = st_.spaceAfter = 0;
            st_.tabStops.clear();
        } else if (w == "ql") {
            st_.align = Qt::AlignLeft;
        } else if (w == "qc") {
            st_.align = Qt::AlignHCenter;
        } else if (w == "qr") {
            st_.align = Qt::AlignRight;
        } else if (w == "qj") {
            st_.align = Qt::AlignJustify;
        } else if (w == "li") {
            st_.leftIndent = p;
        } else if (w == "ri") {
            st_.rightIndent = p;
        } else if (w == "fi") {
            st_.firstIndent = p;
        } else if (w == "sb") {
            st_.spaceBefore = p;
        } else if (w == "sa") {
            st_.spaceAfter = p;
        } else if (w == "tx") {
            if (st_.tabStops.size() < kMaxTabStops)
                st_.tabStops.push_back(qBound(0, p, 31680)); // 22 inches
        }
        // Breaks and special characters.
        else if (w == "par" || w == "sect" || w == "page" || w == "row") {
            // Section and page breaks are shown as plain paragraph ends. A table row becomes one
            // paragraph, with a tab after each cell.
            paragraph();
        } else if (w == "line") {
            text(QChar(QChar::LineSeparator));
        } else if (w == "tab" || w == "cell" || w == "nestcell") {
            text(QChar(u'\t'));
        } else if (w == "emdash") {
            text(QChar(0x2014));
        } else if (w == "endash") {
            text(QChar(0x2013));
        } else if (w == "bullet") {
            text(QChar(0x2022));
        } else if (w == "lquote") {
            text(QChar(0x2018));
        } else if (w == "rquote") {
            text(QChar(0x2019));
        } else if (w == "ldblquote") {
            text(QChar(0x201C));
        } else if (w == "rdblquote") {
            text(QChar(0x201D));
        } else if (w == "emspace" || w == "enspace" || w == "qmspace") {
            text(QChar(u' '));
        }
    }

    // ---- text ----
    void plainByte(unsigned char c)
    {
        // Counts for the table and picture destinations too, since it comes before the switch.
        if (pendingSkip_ > 0) {
            --pendingSkip_;
            return;
        }
        switch (st_.dest) {
        case Dest::FontTable:
            if (c == ';')
                finishFont();
            else
                fontName_ += QChar::fromLatin1(static_cast<char>(c));
            return;
        case Dest::ColorTable:
            // An entry without any colour word is stored as an invalid QColor so that later
            // indexes stay right. The table ;\red255\green0\blue0; gives an automatic entry 0 and
            // red as entry 1.
            if (c == ';') {
                colors_.push_back(colorSet_ ? QColor(qBound(0, colorRed_, 255), qBound(0, colorGreen_, 255),
                                                     qBound(0, colorBlue_, 255))
                                            : QColor());
                colorRed_ = colorGreen_ = colorBlue_ = 0;
                colorSet_ = false;
            }
            return;
        case Dest::Picture: {
            int v = hexValue(static_cast<char>(c));
            // Anything that is not a hex digit, such as a space, is ignored between digits.
            if (v < 0)
                return;
            // Two digits make one byte, and the first waits here for the second, even across a
            // line break: 8 then 9 gives 8 * 16 + 9 = 137.
            if (pictHighNibble_ < 0) {
                pictHighNibble_ = v;
            } else {
                pictData_.append(static_cast<char>(pictHighNibble_ * 16 + v));
                pictHighNibble_ = -1;
            }
            return;
        }
        case Dest::Skip:
            return;
        case Dest::Text:
            break;
        }
        if (c == '\t')
            text(QChar(u'\t'));
        else
            codePageByte(c);
    }

    // Shared by plain text bytes and \' escapes. Only escapes reach the font table branch, as
    // plainByte() adds that table's ordinary characters itself; in colour tables and pictures an
    // escape is dropped.
    void codePageByte(unsigned char c)
    {
        if (st_.dest == Dest::FontTable) {
            fontName_ += decodeByte(c);
            return;
        }
        if (st_.dest != Dest::Text)
            return;
        text(decodeByte(c));
    }

    QString decodeByte(unsigned char c)
    {
        if (c < 0x80)
            return QString(QChar::fromLatin1(static_cast<char>(c)));
        // A default-made decoder is not valid, and that is how setCodePage() selects the built-in
        // 1252 table.
        if (decoder_.isValid()) {
            const char b = static_cast<char>(c);
            QString s = decoder_.decode(QByteArrayView(&b, 1));
            if (!s.isEmpty())
                return s;
        }
        // For example 0x92 is entry 18, the quote U+2019. From 0xA0 upwards the byte is already
        // the character's number, so 0xE9 is U+00E9.
        if (c >= 0x80 && c < 0xA0)
            return QString(QChar(kCp1252High[c - 0x80]));
        return QString(QChar(static_cast<char16_t>(c)));
    }

    void setCodePage(int cp)
    {
        // 1252 has its own table; other single-byte pages come from the system when it has them.
        if (cp == 1252 || cp <= 0) {
            decoder_ = QStringDecoder();
            return;
        }
        const QByteArray name = "windows-" + QByteArray::number(cp);
        decoder_ = QStringDecoder(name.constData());
        // An unknown page falls back to the 1252 table.
        if (!decoder_.isValid())
            decoder_ = QStringDecoder();
    }

    // Appends to the waiting run while the format stays equal, which avoids one document edit per
    // character. When the format differs, the old run must be inserted first, since run_ has only
    // the one runFormat_. Hidden text is dropped here.
    void text(const QString& s)
    {
        if (st_.dest != Dest::Text || st_.hidden)
            return;
        QTextCharFormat f = charFormat();
        if (!run_.isEmpty() && f != runFormat_)
            flush();
        runFormat_ = f;
        run_ += s;
    }

    void flush()
    {
        if (run_.isEmpty())
            return;
        cursor_.insertText(run_, runFormat_);
        run_.clear();
    }

    void paragraph()
    {
        if (st_.dest != Dest::Text)
            return;
        flush();
        // The paragraph takes the properties in force at its end, so in \pard a\qc\par the letter
        // is centred although \qc comes after it. The new block starts with the same format, and
        // its own end sets it again.
        cursor_.setBlockFormat(blockFormat());
        cursor_.insertBlock(blockFormat(), charFormat());
    }

    QTextCharFormat charFormat() const
    {
        QTextCharFormat f;
        // The lookup happens for each piece of text, so a font number missing from the table
        // simply leaves the family unset.
        auto font = fonts_.constFind(st_.font >= 0 ? st_.font : defaultFont_);
        if (font != fonts_.constEnd() && !font->isEmpty())
            f.setFontFamilies({*font});
        f.setFontPointSize(st_.halfPoints / 2.0);
        f.setFontWeight(st_.bold ? QFont::Bold : QFont::Normal);
        f.setFontItalic(st_.italic);
        f.setFontUnderline(st_.underline);
        f.setFontStrikeOut(st_.strike);
        if (st_.vertical != 0)
            f.setVerticalAlignment(st_.vertical > 0 ? QTextCharFormat::AlignSuperScript
                                                    : QTextCharFormat::AlignSubScript);
        // Zero, an index past the table and an automatic entry all leave the document's default
        // colour.
        if (st_.fg > 0 && st_.fg < static_cast<int>(colors_.size()) && colors_[st_.fg].isValid())
            f.setForeground(colors_[st_.fg]);
        if (st_.bg > 0 && st_.bg < static_cast<int>(colors_.size()) && colors_[st_.bg].isValid())
            f.setBackground(colors_[st_.bg]);
        return f;
    }

    QTextBlockFormat blockFormat() const
    {
        QTextBlockFormat b;
        b.setAlignment(st_.align);
        // A left indent of 720 twips becomes 48 pixels. A negative first-line indent is passed on
        // as it is and gives a hanging indent.
        b.setLeftMargin(st_.leftIndent / kTwipsPerPixel);
        b.setRightMargin(st_.rightIndent / kTwipsPerPixel);
        b.setTextIndent(st_.firstIndent / kTwipsPerPixel);
        b.setTopMargin(st_.spaceBefore / kTwipsPerPixel);
        b.setBottomMargin(st_.spaceAfter / kTwipsPerPixel);
        if (!st_.tabStops.empty()) {
            QList<QTextOption::Tab> tabs;
            for (int twips : st_.tabStops)
                tabs << QTextOption::Tab(twips / kTwipsPerPixel, QTextOption::LeftTab);
            b.setTabPositions(tabs);
        }
        return b;
    }

    void finishFont()
    {
        QString name = fontName_.trimmed();
        // A raw semicolon ends the entry in plainByte(), so one can only be in the name if it came
        // as an escape.
        if (name.endsWith(QLatin1Char(';')))
            name.chop(1);
        // The first name stored for a number wins, so stray text after an entry's semicolon cannot
        // replace it.
        if (currentFontNumber_ >= 0 && !fonts_.contains(currentFontNumber_))
            fonts_.insert(currentFontNumber_, name);
        fontName_.clear();
    }

    void finishPicture()
    {
        if (pictKind_ == PictKind::None || pictData_.isEmpty())
            return;
        QBuffer buffer(&pictData_);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, pictKind_ == PictKind::Png ? "png" : "jpeg");
        // The size is taken from the image header, so the budget is checked before memory for the
        // pixels is claimed. An image whose size cannot be told is left out.
        const QSize size = reader.size();
        if (!size.isValid() || size.isEmpty())
            return;
        QImage image;
        try {
            CheckPixelBudget(size.width(), size.height(), 32);
        } catch (const Exception&) {
            return; // too large to hold: left out
        }
        if (!reader.read(&image) || image.isNull())
            return;
        // The counter gives each picture its own resource name; the image format holds only that
        // name, and the document finds the pixels through it.
        const QString name = QStringLiteral("rtfpicture:%1").arg(++pictureCount_);
        doc_->addResource(QTextDocument::ImageResource, QUrl(name), image);
        QTextImageFormat f;
        f.setName(name);
        double w = image.width(), h = image.height();
        // The goal size, in twips, replaces the pixel size only if both sides are given; the
        // percentages apply after that. A goal width of 2880 is 192 pixels, and at 50 percent it
        // is 96.
        if (pictGoalW_ > 0 && pictGoalH_ > 0) {
            w = pictGoalW_ / kTwipsPerPixel;
            h = pictGoalH_ / kTwipsPerPixel;
        }
        w = w * qBound(1, pictScaleX_, 10000) / 100.0;
        h = h * qBound(1, pictScaleY_, 10000) / 100.0;
        f.setWidth(qBound(1.0, w, 20000.0));
        f.setHeight(qBound(1.0, h, 20000.0));
        // The picture sits in the text of the group around it.
        Dest saved = st_.dest;
        st_.dest = Dest::Text;
        flush();
        cursor_.insertImage(f);
        st_.dest = saved;
        pictData_.clear();
    }

    static bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    // Gives -1 for a byte that is not a hex digit, which callers need to tell it from the digit 0.
    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    const QByteArray& data_;
    qsizetype pos_ = 0;
    QTextDocument* doc_;
    QTextCursor cursor_;
    State st_;
    // Holds the states of the enclosing groups only; the current one is in st_.
    std::vector<State> stack_;
    // Number of open groups being skipped. While it is above zero, only braces have an effect.
    int skippedDepth_ = 0;
    bool nextIsIgnorable_ = false;
    int pendingSkip_ = 0;
    QString run_;
    QTextCharFormat runFormat_;
    QStringDecoder decoder_;

    QHash<int, QString> fonts_;
    int defaultFont_ = 0;
    int currentFontNumber_ = -1;
    QString fontName_;

    std::vector<QColor> colors_;
    int colorRed_ = 0, colorGreen_ = 0, colorBlue_ = 0;
    bool colorSet_ = false;

    PictKind pictKind_ = PictKind::None;
    QByteArray pictData_;
    int pictHighNibble_ = -1;
    int pictW_ = 0, pictH_ = 0, pictGoalW_ = 0, pictGoalH_ = 0, pictScaleX_ = 100, pictScaleY_ = 100;
    int pictureCount_ = 0;
};

bool LooksLikeRtf(const QByteArray& data)
{
    qsizetype i = 0;
    while (i < data.size() && (data.at(i) == ' ' || data.at(i) == '\t' || data.at(i) == '\r' || data.at(i) == '\n'))
        ++i;
    // On input with fewer than five bytes left, mid() returns what there is and the comparison
    // fails, so short or empty data is not taken for RTF.
    return data.mid(i, 5) == "{\\rtf";
}

} // namespace

void ReadRtf(const QByteArray& data, QTextDocument* doc)
{
    if (!LooksLikeRtf(data)) {
        doc->setPlainText(QString::fromUtf8(data));
        return;
    }
    RtfParser parser(data, doc);
    parser.Run();
}

// The file is read before ReadRtf() is entered, so an exception while reading would leave the
// document as it was.
void ReadRtfFile(const QString& fileName, QTextDocument* doc) { ReadRtf(ReadWholeFile(fileName), doc); }
