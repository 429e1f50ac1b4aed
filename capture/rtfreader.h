#pragma once
// A reader of the rich-text subset that readme files use: groups, font table, font sizes,
// bold, italic, underline, colours, paragraphs and their alignment, indents and left tab stops, tabs, line
// breaks, Unicode and code-page escapes, tables as tab-separated rows, and embedded PNG
// and JPEG pictures. Everything else is skipped.
#include <QByteArray>
#include <QString>

class QTextDocument;

// Replaces doc's content with the text. Input that does not start as rich text is
// shown as plain text. Never throws for malformed rich text: it shows what it can.
void ReadRtf(const QByteArray& data, QTextDocument* doc);
// Reads a file; the open error "Cannot open file "%s". %s" when it cannot be read.
void ReadRtfFile(const QString& fileName, QTextDocument* doc);
