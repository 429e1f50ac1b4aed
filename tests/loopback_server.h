#pragma once
// A web server on loopback for the link tests, run inside the test process.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <map>

// A tiny HTTP server: path -> (status line, headers, body). "/stall" never answers.
class LoopbackServer : public QTcpServer {
public:
    struct Reply {
        QByteArray status = "200 OK";
        QByteArray headers;
        QByteArray body;
    };
    std::map<QByteArray, Reply> routes;
    QList<QByteArray> requested;

    LoopbackServer()
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    QByteArray request = s->peek(4096);
                    if (!request.contains("\r\n\r\n"))
                        return;
                    s->readAll();
                    QByteArray path = request.split(' ').value(1);
                    requested << path;
                    if (path == "/stall")
                        return;
                    auto it = routes.find(path);
                    Reply r = it != routes.end() ? it->second : Reply{"404 Not Found", {}, "no such thing"};
                    s->write("HTTP/1.1 " + r.status + "\r\nContent-Length: " + QByteArray::number(r.body.size())
                             + "\r\nConnection: close\r\n" + r.headers + "\r\n" + r.body);
                    s->disconnectFromHost();
                });
            }
        });
    }
    QString Url(const char* path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(QLatin1String(path));
    }
};
