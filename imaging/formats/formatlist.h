#pragma once
// What each picture format says about itself (its kinds, extensions, the rows it adds to
// the registry, MIME types, writer, the text the dialogs show for it), and the one list of
// them that the registry, the fixed table, saving, the dialogs, the clipboard, the launcher
// entries and the reader harnesses read. Each descriptor sits at the end of its format's unit.
#include "imaging/graphic.h"

#include <QString>
#include <span>

class TBitmap;

using TGraphicClassOf = TGraphicClass (*)();

// Extensions are lower case and separated by spaces unless said otherwise.
struct FormatDescriptor {
    // The format's unit, for messages and look-ups by name.
    const char* name;
    // The usual extension, without dot: the one written and offered in dialogs.
    const char* extension = "";

    // The fixed table: the extensions the programs open with this kind, whatever the
    // registry holds. None: the format is read through the registry only.
    struct Fixed {
        const char* extensions = "";
        TGraphicClassOf kind = nullptr;
    } fixed = {};

    // Rows of the general set the codec library registers, without description. A row's
    // place is its position in that library's order, counted from 1; rows without a place
    // come after all placed ones, in the list's order.
    struct GeneralRow {
        const char* extensions;
        TGraphicClassOf kind;
        int place = 0;
    };
    std::span<const GeneralRow> general = {};

    // The format's own component, which each program registers at its own time (see
    // registry.cpp). Extensions as the component spells them; an empty one is the reader
    // that goes by content.
    struct Component {
        const char* extensions = nullptr;
        const char* description = "";
        TGraphicClassOf kind = nullptr;
    } component = {};

    // Where a MIME type is used: the launcher entries' MimeType lines, the clipboard's
    // reading of offered types, or both.
    enum MimeUse { kLauncher = 1, kClipboard = 2, kBoth = 3 };
    struct Mime {
        const char* type;
        const char* extension; // with dot: the name the clipboard reads data of this type as
        MimeUse use = kBoth;
    };
    std::span<const Mime> mimeTypes = {};

    // Writing a bitmap in this format under `extension`, or none.
    struct Writer {
        void (*write)(const TBitmap* bitmap, const QString& fileName) = nullptr;
        // The label in Orvane Capture's Save dialog; null: not offered there.
        const char* saveFilterLabel = nullptr;
    } writer = {};

    // The label in the floating window's open dialog; null: not offered there.
    const char* openFilterLabel = nullptr;

    // The reader harnesses (tests/fuzz/readers.txt) of this format's kinds.
    struct Harness {
        const char* name;
        TGraphicClassOf kind;
        const char* fileName; // carries the extension the programs choose the kind by
    };
    std::span<const Harness> harnesses = {};
};

// Every format, in the order the programs list them (launcher entries, dialogs).
std::span<const FormatDescriptor* const> PictureFormats();
// The format of that name; nullptr when there is none.
const FormatDescriptor* FindPictureFormat(const char* name);

// The extensions of a space-separated field, as given.
QStringList FormatExtensions(const char* extensions);
// Whether ext (no dot) is one of a space-separated field's, in any letter case.
bool FormatExtensionsContain(const char* extensions, QStringView ext);
// Whether lowerExt (with dot) is the usual extension of a format with a writer, and which.
const FormatDescriptor* FindWritableFormat(const QString& lowerExt);
// The launcher entries' MIME types, in list order.
QStringList LauncherMimeTypes();
// The format one of whose kinds (fixed, general, component or harness) is kind; nullptr
// when there is none.
const FormatDescriptor* FormatOfKind(TGraphicClass kind);
// The reader harness of that name; nullptr when there is none.
const FormatDescriptor::Harness* FindReaderHarness(const char* name);
