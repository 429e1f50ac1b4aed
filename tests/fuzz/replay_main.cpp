// Runs the reader harness once over files without mutation: every file named, and every
// file found (recursively) in every folder named. "--ext=a,b" limits the folders that
// follow it to those extensions ("--ext=" lifts the limit); "--optional" lets the folders
// that follow be absent (the shared sample pictures are not in every clone);
// "--max-seconds=N" fails the run when one file takes longer (a reader that stalls);
// "--reader=NAME", first, names the harness's reader. Used where the fuzzer runtime is
// absent: one executable for every reader, a link step rather than one per reader.
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
QByteArray reader;
}

const char* FuzzReaderName() { return reader.constData(); }

int main(int argc, char** argv)
{
    if (argc < 2 || std::strncmp(argv[1], "--reader=", 9) != 0) {
        std::fprintf(stderr, "usage: %s --reader=NAME [--ext=A,B] [--optional] [--max-seconds=N] FILE|FOLDER...\n", argv[0]);
        return 2;
    }
    reader = QByteArray(argv[1] + 9);
    LLVMFuzzerInitialize(&argc, &argv);
    QStringList files;
    QStringList extensions;
    bool optional = false;
    double maxSeconds = 0;
    for (int i = 2; i < argc; ++i) {
        QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QLatin1String("--ext="))) {
            extensions = arg.mid(6).split(',', Qt::SkipEmptyParts);
            continue;
        }
        if (arg.startsWith(QLatin1String("--max-seconds="))) {
            maxSeconds = arg.mid(14).toDouble();
            continue;
        }
        if (arg == QLatin1String("--optional")) {
            optional = true;
            continue;
        }
        QFileInfo info(arg);
        if (info.isDir()) {
            QStringList found;
            QDirIterator it(arg, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QString path = it.next();
                if (extensions.isEmpty() || extensions.contains(QFileInfo(path).suffix().toLower()))
                    found << path;
            }
            found.sort();
            files << found;
        } else if (info.isFile()) {
            files << arg;
        } else if (optional) {
            std::fprintf(stderr, "skipped (absent): %s\n", argv[i]);
        } else {
            std::fprintf(stderr, "not found: %s\n", argv[i]);
            return 2;
        }
    }
    int slow = 0;
    for (const QString& path : files) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
            return 2;
        }
        const QByteArray read = f.readAll();
        // An exactly sized copy, as libFuzzer passes it, so that a read past the end is caught.
        const std::vector<uint8_t> bytes(read.cbegin(), read.cend());
        std::fprintf(stderr, "%s\n", qPrintable(path));
        QElapsedTimer timer;
        timer.start();
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        double seconds = timer.elapsed() / 1000.0;
        if (maxSeconds > 0 && seconds > maxSeconds) {
            std::fprintf(stderr, "TOO SLOW: %s took %.1f s (limit %.1f s)\n", qPrintable(path), seconds, maxSeconds);
            ++slow;
        }
    }
    std::printf("replayed %lld files\n", (long long)files.size());
    return slow ? 1 : 0;
}
