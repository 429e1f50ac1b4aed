#include "platform/filelist_clipboard.h"
#include "platform/clipboardtime.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>

namespace {

const QString kUriList = QStringLiteral("text/uri-list");
const QString kGnome = QStringLiteral("x-special/gnome-copied-files");
const QString kKde = QStringLiteral("application/x-kde4-urilist");

// Local paths from lines of URLs; comment lines (#) and blank lines are skipped.
QStringList PathsFromUriLines(const QList<QByteArray>& lines)
{
    QStringList paths;
    for (QByteArray line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
        if (url.isValid() && url.isLocalFile())
            paths << url.toLocalFile();
    }
    return paths;
}

QByteArray UriLines(const QStringList& files, const char* separator)
{
    QByteArray out;
    for (const QString& f : files) {
        if (!out.isEmpty())
            out += separator;
        out += QUrl::fromLocalFile(f).toEncoded();
    }
    return out;
}

} // namespace

QStringList FileListFromMimeData(const QMimeData* data)
{
    if (!data)
        return {};
    if (data->hasFormat(kGnome)) {
        // First line is the operation ("copy" or "cut"), then one URL a line.
        QList<QByteArray> lines = data->data(kGnome).split('\n');
        if (!lines.isEmpty())
            lines.removeFirst();
        QStringList paths = PathsFromUriLines(lines);
        if (!paths.isEmpty())
            return paths;
    }
    for (const QString& format : {kUriList, kKde})
        if (data->hasFormat(format)) {
            QStringList paths = PathsFromUriLines(data->data(format).split('\n'));
            if (!paths.isEmpty())
                return paths;
        }
    return {};
}

bool ClipboardHasFileList()
{
    return !ClipboardFileList().isEmpty();
}

QStringList ClipboardFileList()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? FileListFromMimeData(clipboard->mimeData()) : QStringList();
}

FileListSource::FileListSource() : files_(std::make_shared<QStringList>()) {}

void FileListSource::Append(const QString& path)
{
    files_->append(path);
}

QMimeData* FileListSource::CreateMimeData() const
{
    return new FileListMimeData(files_);
}

void FileListSource::CopyToClipboard()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    FreshenClipboardTime();
    clipboard->setMimeData(CreateMimeData());
}

QStringList FileListMimeData::formats() const
{
    return {kUriList, kGnome, kKde};
}

bool FileListMimeData::hasFormat(const QString& mimeType) const
{
    return formats().contains(mimeType);
}

QVariant FileListMimeData::retrieveData(const QString& mimeType, QMetaType) const
{
    if (mimeType == kUriList || mimeType == kKde)
        return UriLines(*files_, "\r\n") + "\r\n";
    if (mimeType == kGnome)
        return QByteArray("copy\n") + UriLines(*files_, "\n");
    return QVariant();
}
