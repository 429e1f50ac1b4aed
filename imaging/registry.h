#pragma once
// The picture format registry: every format the codec components register at start-up,
// oldest first. Filled once per program before any window exists, read-only afterwards.
#include "imaging/graphic.h"

#include <QString>
#include <vector>

class TTntPicture;

struct RegistryEntry {
    QString extension;   // lower case, no dot; may be empty (the system reader)
    QString description; // may be empty
    TGraphicClass reader = nullptr;
};

// Fill the process's registry as the capture viewer or the desktop picture program does.
void FillRegistryForCapture();
void FillRegistryForDesktop();
// By program name, "orvanecapture" or "pavisk"; any other name throws.
void FillRegistryForProgram(const QString& program);

// "*.ext" of every entry with an extension, newest first, joined by ";".
QString RegisteredExtensionMask();
// The open dialog's default filter built from the same entries.
QString RegisteredFormatFilter();
// The reader of the newest entry with this extension (compared in lower case), or nullptr.
TGraphicClass FindGraphicClassByExtension(const QString& ext);
// Reads fileName with the registered reader of its extension and hands the picture to
// the holder. On any failure the holder keeps what it had.
void LoadFromFileByRegistry(TTntPicture* picture, const QString& fileName);

// The entries, oldest first (for tests and tools).
std::vector<RegistryEntry> RegistryEntries();
