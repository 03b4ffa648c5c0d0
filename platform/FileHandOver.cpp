#include "FileHandOver.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringDecoder>
#include <QTimer>
#include <memory>

namespace tarsik::platform {

namespace {

// A sender that neither finishes nor closes is cut off after this long.
constexpr int MessageTimeoutMs = 5000;
constexpr int SendTimeoutMs = 2000;
// How often a server that stopped listening tries again.
constexpr int ListenAgainMs = 500;

}  // namespace

std::optional<QString> HandedPath(const QByteArray& message) {
    if (message.isEmpty() || message.size() > MaxHandedPathBytes) return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString path = utf8.decode(message);
    if (utf8.hasError() || path.contains(QChar(u'\0')) || !QDir::isAbsolutePath(path))
        return std::nullopt;
    return path;
}

bool HandOverFile(const QString& channel, const QString& path) {
    const QByteArray message = path.toUtf8();
    if (!HandedPath(message)) return false;
    QLocalSocket socket;
    socket.connectToServer(channel, QIODevice::WriteOnly);
    if (!socket.waitForConnected(SendTimeoutMs)) return false;
    if (socket.write(message) != message.size()) return false;
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(SendTimeoutMs)) return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(SendTimeoutMs);
    return true;
}

TFileHandOverServer::TFileHandOverServer(QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)) {
    connect(server_, &QLocalServer::newConnection, this, &TFileHandOverServer::TakePending);
    // The server closes itself, and removes its socket, when a connection cannot be accepted
    // (no descriptor left); nothing announces it, so it is looked for.
    auto* watch = new QTimer(this);
    connect(watch, &QTimer::timeout, this, &TFileHandOverServer::ListenAgain);
    watch->start(ListenAgainMs);
}

bool TFileHandOverServer::Listen(const QString& channel) {
    QLocalServer::removeServer(channel);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(channel)) return false;
    channel_ = channel;
    return true;
}

void TFileHandOverServer::ListenAgain() {
    if (channel_.isEmpty() || server_->isListening()) return;
    // This instance still holds the lock: the place is its own to take again.
    QLocalServer::removeServer(channel_);
    server_->listen(channel_);
}

void TFileHandOverServer::TakePending() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // A burst must not use up the descriptors: past the cap a connection is closed at once.
        if (open_ >= MaxOpenConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++open_;
        connect(socket, &QObject::destroyed, this, [this] { --open_; });
        Take(socket);
    }
    ListenAgain();
}

void TFileHandOverServer::Take(QLocalSocket* socket) {
    struct TMessage {
        QByteArray bytes;
        bool done = false;
    };
    auto message = std::make_shared<TMessage>();
    // Reads no more than one byte past the cap: enough to know the message is over-long.
    const auto readSome = [socket, message] {
        message->bytes += socket->read(MaxHandedPathBytes + 1 - message->bytes.size());
    };
    const auto drop = [socket, message] {
        message->done = true;
        socket->abort();
        socket->deleteLater();
    };
    const auto finish = [this, socket, message, readSome] {
        socket->deleteLater();
        if (message->done) return;
        message->done = true;  // one message per connection
        readSome();
        if (const std::optional<QString> path = HandedPath(message->bytes))
            emit FileHandedOver(*path);
    };
    connect(socket, &QLocalSocket::readyRead, this, [message, readSome, drop] {
        if (message->done) return;
        readSome();
        if (message->bytes.size() > MaxHandedPathBytes) drop();
    });
    connect(socket, &QLocalSocket::disconnected, this, finish);
    QTimer::singleShot(MessageTimeoutMs, socket, drop);
    // The sender may have written and closed before the connection was taken.
    if (socket->state() == QLocalSocket::UnconnectedState) finish();
}

}  // namespace tarsik::platform
