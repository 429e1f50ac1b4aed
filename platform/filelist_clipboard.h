#pragma once
// File lists on the clipboard, in the forms file managers use: text/uri-list, GNOME's
// x-special/gnome-copied-files and KDE's application/x-kde4-urilist.
#include <QMimeData>
#include <QStringList>
#include <memory>

// The local file paths that data offers as a copied file list, in order; empty when it
// offers none.
QStringList FileListFromMimeData(const QMimeData* data);
// Whether the clipboard offers a file list now.
bool ClipboardHasFileList();
QStringList ClipboardFileList();

// A file list that only grows. Put on the clipboard, it answers a paste with the list as
// it stands at that moment, not as it was when it was copied.
class FileListSource {
public:
    FileListSource();
    void Append(const QString& path);
    QStringList Files() const { return *files_; }
    // Makes this list the clipboard's content as a copy operation.
    void CopyToClipboard();
    // Clipboard data that reads this list when asked (the clipboard takes ownership).
    QMimeData* CreateMimeData() const;

private:
    std::shared_ptr<QStringList> files_;
};

// The clipboard data behind FileListSource.
class FileListMimeData : public QMimeData {
    Q_OBJECT
public:
    explicit FileListMimeData(std::shared_ptr<const QStringList> files) : files_(std::move(files)) {}
    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    std::shared_ptr<const QStringList> files_;
};
