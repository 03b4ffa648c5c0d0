#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace tarsik::platform {

// The longest message, in UTF-8 bytes, that one connection may hand over: room for the longest
// path either system allows.
inline constexpr qsizetype MaxHandedPathBytes = 4 * 32768;

// The path a hand-over message names: exactly one absolute path in UTF-8, no NUL, within the
// length cap. Nothing for anything else.
std::optional<QString> HandedPath(const QByteArray& message);

// Hands an absolute path to the instance listening on channel, as one message on a connection of
// its own; true once it was delivered.
bool HandOverFile(const QString& channel, const QString& path);

// Listens, for the instance that holds the single-instance lock, for paths handed over by later
// starts of the same user: one path per connection, taken when the sender closes it. A malformed,
// over-long or stalled message is dropped; the server keeps listening. Connections past a few
// open at once are dropped as they come, and when the server stops listening for any reason (the
// process ran out of descriptors, say), it listens again as soon as it can.
class TFileHandOverServer : public QObject {
    Q_OBJECT

public:
    explicit TFileHandOverServer(QObject* parent = nullptr);

    // Listens on channel, open to this user only; a socket left behind by an instance that
    // crashed is replaced, as the caller holds the lock.
    bool Listen(const QString& channel);

    // Connections being read at once; the ones past it are closed unread.
    static constexpr int MaxOpenConnections = 16;

signals:
    void FileHandedOver(const QString& path);

private:
    void TakePending();
    void Take(QLocalSocket* socket);
    void ListenAgain();

    QLocalServer* server_;
    QString channel_;  // empty until Listen succeeds
    int open_ = 0;
};

}  // namespace tarsik::platform
