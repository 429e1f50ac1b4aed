#pragma once
// Pictures on the clipboard: a copy is offered as PNG and BMP (a metafile also in its
// own format), converted only when a program pastes; pasting reads the first offered
// format that a picture kind can read.
#include <QMimeData>
#include <QStringList>
#include <map>
#include <memory>

class TGraphic;

// Clipboard data holding a copy of a picture. The copy shares pixels with the original
// until either changes, so making it costs next to nothing.
class PictureMimeData : public QMimeData {
    Q_OBJECT
public:
    explicit PictureMimeData(const TGraphic& graphic);
    ~PictureMimeData() override;
    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    QByteArray Render(const QString& mimeType) const;
    std::unique_ptr<TGraphic> graphic_;
    QStringList formats_;
    mutable std::map<QString, QByteArray> rendered_;
};

// Empties the clipboard and offers graphic on it; nothing but emptying without one.
void CopyPictureToClipboard(const TGraphic* graphic);

// The reader's file extension (with dot) for a picture mime type, or an empty string.
QString PictureExtensionForMimeType(const QString& mimeType);
// Whether data offer a picture in a format some picture kind reads.
bool MimeDataHasPicture(const QMimeData* data);
// The first offered format, in data's own order, that reads as a picture; nullptr when
// none does.
std::unique_ptr<TGraphic> PictureFromMimeData(const QMimeData* data);

bool ClipboardHasPicture();
std::unique_ptr<TGraphic> PictureFromClipboard();
