// The hand-over server against a burst of connections that are opened and held, with the
// process's descriptor limit lowered: above the cap on open connections the server never runs
// out; below it, the server runs out, stops listening, and listens again once it can. Either way
// the next hand-over is taken.
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstring>
#include <filesystem>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/FileHandOver.h"

using tarsik::platform::TFileHandOverServer;

namespace {

constexpr int BurstConnections = 300;
constexpr int HoldMs = 2000;

// The highest descriptor open in this process.
int HighestDescriptor() {
    int highest = 2;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    return highest;
}

// A child process that opens BurstConnections connections to path, sends nothing, holds them for
// HoldMs and exits.
pid_t StartBurst(const QString& path) {
    const QByteArray name = path.toUtf8();
    const pid_t child = ::fork();
    if (child != 0) return child;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(),
                std::min<std::size_t>(static_cast<std::size_t>(name.size()),
                                      sizeof address.sun_path - 1));
    ::usleep(100 * 1000);
    for (int i = 0; i < BurstConnections; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd >= 0) ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ::usleep(HoldMs * 1000);
    ::_exit(0);
}

}  // namespace

class FileHandOverTest : public QObject {
    Q_OBJECT

private slots:
    void aBurstLeavesTheHandOverWorking_data() {
        QTest::addColumn<int>("spare");
        QTest::addColumn<bool>("alwaysListening");
        QTest::newRow("descriptors above the cap") << TFileHandOverServer::MaxOpenConnections + 24
                                                   << true;
        QTest::newRow("descriptors below the cap") << 4 << false;
    }

    void aBurstLeavesTheHandOverWorking() {
        QFETCH(int, spare);
        QFETCH(bool, alwaysListening);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString channel = dir.filePath(QStringLiteral("channel"));
        TFileHandOverServer server;
        QVERIFY(server.Listen(channel));
        QSignalSpy handed(&server, &TFileHandOverServer::FileHandedOver);

        const pid_t burst = StartBurst(channel);
        QVERIFY(burst > 0);
        rlimit limit{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        const rlimit saved = limit;
        limit.rlim_cur = static_cast<rlim_t>(HighestDescriptor() + 1 + spare);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        bool listenedThroughout = true;
        for (int waited = 0; waited < HoldMs + 500; waited += 20) {
            QTest::qWait(20);
            listenedThroughout = listenedThroughout && QFileInfo::exists(channel);
        }
        int status = 0;
        ::waitpid(burst, &status, 0);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        if (alwaysListening) QVERIFY(listenedThroughout);

        // The held connections are gone with the child; the next hand-over is taken.
        const QString file = dir.filePath(QStringLiteral("next.exe"));
        bool delivered = false;
        for (int tries = 0; tries < 20 && !delivered; ++tries) {
            delivered = tarsik::platform::HandOverFile(channel, file);
            if (!delivered) QTest::qWait(500);
        }
        QVERIFY(delivered);
        QTRY_COMPARE(handed.size(), 1);
        QCOMPARE(handed.at(0).at(0).toString(), file);
    }
};

QTEST_GUILESS_MAIN(FileHandOverTest)
#include "FileHandOverTest.moc"
