#include "platform/download.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <memory>

namespace {

// Restores the cursor however the transfer ends.
struct BusyCursor {
    BusyCursor()
    {
        if (qobject_cast<QApplication*>(QCoreApplication::instance()))
            QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~BusyCursor()
    {
        if (qobject_cast<QApplication*>(QCoreApplication::instance()))
            QApplication::restoreOverrideCursor();
    }
};

} // namespace

bool DownloadUrlToFile(const QString& link, const QString& fileName, const DownloadOptions& options)
{
    QUrl url(link, QUrl::StrictMode);
    if (!url.isValid())
        url = QUrl::fromUserInput(link);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "http" && scheme != "https" && scheme != "file"))
        return false;

    QFileInfo target(fileName);
    QTemporaryFile part(target.absolutePath() + "/." + target.fileName() + ".XXXXXX");
    if (!part.open())
        return false;

    BusyCursor busy;
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(10);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));

    QEventLoop loop;
    QTimer stall;
    stall.setSingleShot(true);
    stall.setInterval(options.stallTimeoutMs);
    bool failed = false;
    qint64 written = 0;
    auto fail = [&] {
        failed = true;
        reply->abort();
    };
    QObject::connect(&stall, &QTimer::timeout, &loop, fail);
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        stall.start();
        QByteArray chunk = reply->readAll();
        written += chunk.size();
        if (written > options.maxBytes || part.write(chunk) != chunk.size())
            fail();
    });
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &loop, [&] { stall.start(); });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    stall.start();
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    if (failed || reply->error() != QNetworkReply::NoError)
        return false;
    QByteArray rest = reply->readAll();
    if (written + rest.size() > options.maxBytes || part.write(rest) != rest.size())
        return false;
    QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (status.toInt() < 200 || status.toInt() >= 300))
        return false;
    if (!part.flush())
        return false;

    // rename() replaces a planted file or link as a directory entry; it never opens it.
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(part.fileName().toStdU16String()),
                            std::filesystem::path(target.absoluteFilePath().toStdU16String()), ec);
    if (ec)
        return false;
    part.setAutoRemove(false);
    return true;
}
