#pragma once
// Fetching a URL (http, https or file) into a file, as one blocking step of the caller.
#include <QString>

struct DownloadOptions {
    // A transfer that makes no progress for this long has failed.
    int stallTimeoutMs = 30000;
    // Larger bodies are refused, so a hostile server cannot fill the disk.
    qint64 maxBytes = qint64(1) << 30;
};

// Writes the body to a new file beside fileName and renames it over fileName in one
// step, so a file or link already there is replaced, never followed or written through.
// While the transfer runs the windows keep repainting, user input is held back and the
// cursor shows that the program is busy. False on any failure (bad URL, network error,
// HTTP error status, stall, too large, write or rename error); any earlier file stays.
bool DownloadUrlToFile(const QString& url, const QString& fileName, const DownloadOptions& options = {});
