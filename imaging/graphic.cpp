#include "imaging/graphic.h"
#include "imaging/largebuffer.h"
#include "imaging/errors.h"
#include "imaging/system.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <cmath>
#include <limits>
#include <QFileInfo>
#include <QSaveFile>

TGraphic::TGraphic(const TGraphic& other) : transparent_(other.transparent_) {}

TGraphic& TGraphic::operator=(const TGraphic& other)
{
    transparent_ = other.transparent_;
    return *this;
}

TGraphic::~TGraphic() = default;

void TGraphic::SetWidth(int w) { Q_UNUSED(w); }
void TGraphic::SetHeight(int h) { Q_UNUSED(h); }

void TGraphic::SetTransparent(bool on)
{
    if (on != transparent_) {
        transparent_ = on;
        Changed();
    }
}

void TGraphic::Changed()
{
    if (OnChange)
        OnChange();
}

void TGraphic::Progress(int percent)
{
    if (OnProgress)
        OnProgress(percent);
}

void TGraphic::LoadFromStream(QIODevice& stream)
{
    QString name;
    if (auto* f = qobject_cast<QFile*>(&stream))
        name = f->fileName();
    QByteArray data = stream.readAll();
    ReadData(data, name);
    Changed();
}

void TGraphic::LoadFromFile(const QString& fileName)
{
    ReadData(ReadWholeFile(fileName), fileName);
    Changed();
}

void TGraphic::LoadFromBytes(const QByteArray& data, const QString& fileName)
{
    ReadData(data, fileName);
    Changed();
}

void TGraphic::SaveToFile(const QString& fileName) const
{
    WriteFileAtomically(fileName, [this](QIODevice& out) { SaveToStream(out); });
}

void TGraphic::DrawChecked(QPainter& painter, const QRectF& target) const
{
    const QRectF device = painter.deviceTransform().mapRect(target);
    PrepareDraw(QSize(int(std::ceil(std::abs(device.width()))), int(std::ceil(std::abs(device.height())))));
    Draw(painter, target);
}

void TGraphic::Assign(const TGraphic& source)
{
    if (&source == this)
        return;
    if (AssignFrom(source) || source.AssignTo(*this)) {
        Changed();
        return;
    }
    RaiseAssignError(&source, *this);
}

void RaiseAssignError(const TGraphic* source, const TGraphic& dest)
{
    QString sourceName = source ? source->ClassName() : QStringLiteral("nil");
    throw EConvertError(QStringLiteral("Cannot assign a %1 to a %2").arg(sourceName, dest.ClassName()));
}

QByteArray ReadWholeFile(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, f.errorString()));
    auto failed = [&] {
        return EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, f.errorString()));
    };
    const qint64 size = f.size();
    if (f.isSequential() || size <= 0 || size >= std::numeric_limits<qsizetype>::max() / 2) {
        QByteArray data = f.readAll();
        if (f.error() != QFileDevice::NoError)
            throw failed();
        return data;
    }
    // Read straight into a buffer of the file's size: no growing, no second copy.
    QByteArray data = NewLargeByteArray(qsizetype(size));
    qint64 got = 0;
    while (got < size) {
        const qint64 n = f.read(data.data() + got, size - got);
        if (n < 0)
            throw failed();
        if (n == 0)
            break; // the file shrank while being read
        got += n;
    }
    if (got < size)
        data.truncate(qsizetype(got));
    else
        data += f.readAll(); // or grew
    if (f.error() != QFileDevice::NoError)
        throw failed();
    return data;
}

void WriteFileAtomically(const QString& fileName, const std::function<void(QIODevice&)>& writer)
{
    auto fail = [&](const QString& why) {
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, why));
    };
    QFileInfo target(fileName);
    if (target.isDir())
        fail(QStringLiteral("Is a directory"));
    // A read-only target stays: replacing it by rename would bypass its protection.
    // The permission bits count too: an administrator's access test passes any file, but
    // a file marked read-only is not replaced, as on Windows.
    const auto writeBits = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    if (target.exists() && (!target.isWritable() || !(target.permissions() & writeBits)))
        fail(QStringLiteral("Permission denied"));
    QSaveFile out(fileName);
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly))
        fail(out.errorString());
    try {
        writer(out);
    } catch (...) {
        out.cancelWriting();
        throw;
    }
    KeepOwnerOf(fileName, out);
    if (!out.commit())
        fail(out.errorString());
}
