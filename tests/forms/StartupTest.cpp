// Start-up as the program runs it: the windows, their order, and the ways it ends at once.
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>
#include <cstdlib>
#include <filesystem>

#include "Imports.h"
#include "PEFullInfo.h"
#include "about.h"
#include "peunit.h"
#include "platform/FileHandOver.h"
#include "platform/HostSystem.h"
#include "platform/SingleInstance.h"
#include "tarsik.h"
#include "tests/support/PeBuilder.h"
#include "tests/support/TestFiles.h"

using tarsik::platform::TInstanceLockResult;

namespace {

constexpr int TimedOut = 99;

// Runs start-up with a safety net: a loop nobody ends returns TimedOut instead of hanging.
int RunWithTimeout(const QStringList& arguments = {}) {
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(TimedOut); });
    return RunTarsik(*qobject_cast<QApplication*>(QCoreApplication::instance()), arguments);
}

QString FileNameShown() {
    return MainForm->findChild<QLineEdit*>(QStringLiteral("FileNameText"))->text();
}

void ClickExit() {
    QTest::mouseClick(MainForm->findChild<QPushButton*>(QStringLiteral("ExitBtn")), Qt::LeftButton);
}

// A runtime folder of the test's own for the lock and the hand-over channel, so that no Tarsik
// the user runs is met.
class TOwnRuntimeDir {
public:
    TOwnRuntimeDir() : previous_(qgetenv("XDG_RUNTIME_DIR")) {
        std::filesystem::permissions(dir_.Path(), std::filesystem::perms::owner_all);
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(dir_.Path().string()));
    }
    ~TOwnRuntimeDir() { qputenv("XDG_RUNTIME_DIR", previous_); }
    TOwnRuntimeDir(const TOwnRuntimeDir&) = delete;
    TOwnRuntimeDir& operator=(const TOwnRuntimeDir&) = delete;

    const std::filesystem::path& Path() const { return dir_.Path(); }

private:
    tarsik::test::TTempDir dir_;
    QByteArray previous_;
};

std::filesystem::path WritePe(const tarsik::test::TTempDir& dir, std::string_view name) {
    return dir.Write(name, tarsik::test::TPeBuilder()
                               .EntryPoint(0x1000)
                               .Section(".text", 0x1000, 0x200, 0x200, 0x200)
                               .FileSize(0x400)
                               .Build());
}

}  // namespace

class StartupTest : public QObject {
    Q_OBJECT

private:
    QStringList calls_;
    std::vector<TMessageBoxRequest> messages_;

    void UseFakeServices(bool debugger) {
        calls_.clear();
        messages_.clear();
        TFormServices& services = FormServices();
        services.ChooseFile = [](QFileDialog&) { return std::optional<QString>(); };
        services.ShowMessage = [this](const TMessageBoxRequest& request) {
            calls_ << QStringLiteral("message");
            messages_.push_back(request);
        };
        services.DebuggerAttached = [this, debugger] {
            calls_ << QStringLiteral("debugger");
            return debugger;
        };
        services.TakeInstanceLock = [this] {
            calls_ << QStringLiteral("lock");
            return TInstanceLockResult::Acquired;
        };
        services.Identify =
            [](const tarsik::TFileSource&, std::uint32_t, std::span<const std::filesystem::path>,
               const tarsik::TScanControl&) { return std::optional<std::string>("Found"); };
        services.HandOverChannel = [] { return std::optional<QString>(); };
    }

private slots:
    void cleanup() {
        DestroyForms();
        FormServices() = RealFormServices();
    }

    // Another instance holds the real lock (in a runtime folder of the test's own): the message,
    // then the remaining steps of start-up, then the loop ends as soon as it runs. A file given
    // when the running instance takes none changes nothing of that.
    void secondInstanceSaysSoAndEnds_data() {
        QTest::addColumn<bool>("withFile");
        QTest::newRow("no file") << false;
        QTest::newRow("file, nobody listening") << true;
    }

    void secondInstanceSaysSoAndEnds() {
        QFETCH(bool, withFile);
        UseFakeServices(false);
        TOwnRuntimeDir runtime;
        {
            tarsik::platform::TInstanceLock first("Tarsik");
            QCOMPARE(first.Result(), TInstanceLockResult::Acquired);
            FormServices().TakeInstanceLock = RealFormServices().TakeInstanceLock;
            FormServices().HandOverChannel = RealFormServices().HandOverChannel;
            QCOMPARE(
                RunWithTimeout(withFile ? QStringList{QStringLiteral("/bin/sh")} : QStringList{}),
                0);
        }

        QCOMPARE(messages_.size(), std::size_t{1});
        QCOMPARE(messages_[0], (TMessageBoxRequest{QStringLiteral("Ошибка!"),
                                                   QStringLiteral("Данная программа уже запущена!"),
                                                   TMessageBoxRequest::TIcon::None}));
        QVERIFY(MainForm->EndRequested());
        QVERIFY(MainForm->isVisible());  // shown for a moment
        QVERIFY(SecForm != nullptr && AboutForm != nullptr && DirForm != nullptr);
        QVERIFY(FileNameShown().isEmpty());
    }

    // The first argument is inspected once the window runs; the others are ignored.
    void firstArgumentIsInspected() {
        UseFakeServices(false);
        tarsik::test::TTempDir dir;
        const QString given = QString::fromStdString(WritePe(dir, "given.exe").string());
        const QString other = QString::fromStdString(WritePe(dir, "other.exe").string());
        QString shown;
        QTimer::singleShot(200, qApp, [&] {
            shown = FileNameShown();
            ClickExit();
        });
        QCOMPARE(RunWithTimeout({given, other}), 0);
        QCOMPARE(shown, given);
        QCOMPARE(MainForm->findChild<QLineEdit*>(QStringLiteral("InfoText"))->text(),
                 QStringLiteral("Found"));
    }

    // The real program started again with a file hands it to this window and ends at once, with
    // status 0 and nothing said; this window inspects it.
    void secondStartHandsItsFileOver() {
        if (tarsik::platform::RunningUnderWine())
            QSKIP("Wine's pipes lose or hold up a hand-over now and then; under Wine the hand-over "
                  "is tried between two tarsik.exe by scripts/check-windows-window.sh instead");
        UseFakeServices(false);
        TOwnRuntimeDir runtime;
        tarsik::platform::TInstanceLock first("Tarsik");
        QCOMPARE(first.Result(), TInstanceLockResult::Acquired);
        FormServices().HandOverChannel = RealFormServices().HandOverChannel;
        tarsik::test::TTempDir dir;
        const QString handed = QString::fromStdString(WritePe(dir, "handed.exe").string());

        QProcess second;
        QTimer::singleShot(0, qApp, [&] {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            second.setProcessEnvironment(environment);
            // Relative to its own folder: the path handed over is absolute.
            second.setWorkingDirectory(QString::fromStdString(dir.Path().string()));
            second.start(QStringLiteral(TARSIK_GUI_PATH), {QStringLiteral("handed.exe")});
            QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 8000);
            QTRY_COMPARE_WITH_TIMEOUT(FileNameShown(), handed, 3000);
            ClickExit();
        });
        QCOMPARE(RunWithTimeout(), 0);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(second.readAllStandardOutput() + second.readAllStandardError(), QByteArray());
        QCOMPARE(FileNameShown(), handed);
        QVERIFY(messages_.empty());
    }

    // Asked for, the window writes its values once the file's inspection has answered, and
    // marks a text wider than its place.
    void windowValuesAreWrittenWhenAsked() {
        UseFakeServices(false);
        tarsik::test::TTempDir dir;
        const QString given = QString::fromStdString(WritePe(dir, "given.exe").string());
        const QString values = QString::fromStdString((dir.Path() / "values.txt").string());
        qputenv("TARSIK_WINDOW_VALUES", values.toUtf8());
        QByteArray written;
        QTimer::singleShot(0, qApp, [&] {
            MainForm->findChild<QLabel*>(QStringLiteral("Label8"))->setFixedWidth(4);
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(values), 5000);
            QFile file(values);
            QVERIFY(file.open(QIODevice::ReadOnly));
            written = file.readAll();
            ClickExit();
        });
        const int code = RunWithTimeout({given});
        qunsetenv("TARSIK_WINDOW_VALUES");
        QCOMPARE(code, 0);
        const QStringList lines = QString::fromUtf8(written).split(u'\n');
        QVERIFY(lines.contains(QStringLiteral("FileNameText clipped\t") + given) ||
                lines.contains(QStringLiteral("FileNameText\t") + given));
        for (const char* line :
             {"InfoText\tFound", "entrypointtext\t00001000", "secnum\t1", "SectionInfo[0,0]\t.text",
              "Label1\tLinker Info:", "Label8 clipped\tSections:"})
            QVERIFY2(lines.contains(QString::fromUtf8(line)), line);
    }

    void debuggerEndsAtTheLoop() {
        UseFakeServices(true);
        QCOMPARE(RunWithTimeout(), 0);
        QCOMPARE(calls_, (QStringList{"debugger", "lock"}));
        QVERIFY(messages_.empty());
        QVERIFY(SecForm != nullptr && AboutForm != nullptr && DirForm != nullptr);
    }

    void startsInOrderAndRunsUntilExit() {
        UseFakeServices(false);
        bool checked = false;
        QTimer::singleShot(0, qApp, [&] {
            QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Tarsik"));
            QVERIFY(MainForm != nullptr && MainForm->isVisible());
            auto* grid = MainForm->findChild<QTableWidget*>(QStringLiteral("SectionInfo"));
            QCOMPARE(grid->horizontalHeaderItem(5)->text(), QStringLiteral("Flags"));
            // The secondary windows are created hidden, in this order.
            QStringList dialogs;
            for (QObject* child : MainForm->children())
                if (auto* dialog = qobject_cast<QDialog*>(child);
                    dialog && child->parent() == MainForm)
                    if (!dialog->inherits("QFileDialog"))
                        dialogs << dialog->metaObject()->className();
            QCOMPARE(dialogs, (QStringList{"TSecForm", "TAboutForm", "TDirForm"}));
            QVERIFY(!SecForm->isVisible() && !AboutForm->isVisible() && !DirForm->isVisible());
            checked = true;
            QTest::mouseClick(MainForm->findChild<QPushButton*>(QStringLiteral("ExitBtn")),
                              Qt::LeftButton);
        });
        QCOMPARE(RunWithTimeout(), 0);
        QVERIFY(checked);
        QCOMPARE(calls_, (QStringList{"debugger", "lock"}));
    }
};

QTEST_MAIN(StartupTest)
#include "StartupTest.moc"
