// The file contents window: each tab filled from a fixture, the work off the user-interface
// thread (cancelled, superseded), a file changed since its inspection, and the keyboard.
#include <QClipboard>
#include <QCryptographicHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "Contents.h"
#include "EntropyChart.h"
#include "SavePiece.h"
#include "forms/CurrentHeaders.h"
#include "inspection/text/DisplayForms.h"
#include "peunit.h"
#include "platform/InspectedFile.h"
#include "tests/support/PeBuilder.h"
#include "tests/support/SectionImage.h"
#include "tests/support/TestFiles.h"

using tarsik::test::TPeBuilder;
using tarsik::test::TSectionImage;
using tarsik::test::TTempDir;

namespace {

constexpr std::uint32_t BuildTime = 0x60000000;

// Two sections, the second all 256 byte values (entropy 8), and 0x100 bytes of overlay; the
// entry point's bytes match the first three lines of the database below.
std::vector<std::byte> FixturePe() {
    std::vector<std::uint8_t> everyByte(256);
    for (std::size_t i = 0; i < everyByte.size(); ++i) everyByte[i] = static_cast<std::uint8_t>(i);
    return TPeBuilder()
        .Field32(8, BuildTime)
        .EntryPoint(0x1010)
        .Section(".text", 0x1000, 0x200, 0x200, 0x200, 0x60000020)
        .Section(".data", 0x2000, 0x100, 0x400, 0x100, 0xC0000040)
        .BytesAt(0x210, {0x55, 0x8B, 0xEC, 0x90})
        .BytesAt(0x400, everyByte)
        .FileSize(0x600)
        .Build();
}

// One section, and a Rich header at 0x80 under a key that is not its checksum.
std::vector<std::byte> RichPe() {
    constexpr std::uint32_t key = 0x11223344;
    const std::uint32_t dwords[] = {0x536E6144 ^ key,
                                    key,
                                    key,
                                    key,
                                    ((0x0104u << 16) | 30133) ^ key,
                                    12 ^ key,
                                    ((0x0F00u << 16) | 7) ^ key,
                                    3 ^ key,
                                    0x68636952 /* "Rich" */,
                                    key};
    std::vector<std::uint8_t> rich;
    for (const std::uint32_t dword : dwords)
        for (int i = 0; i < 4; ++i) rich.push_back(static_cast<std::uint8_t>(dword >> (8 * i)));
    return TPeBuilder()
        .Lfanew(0xB0)
        .EntryPoint(0x1000)
        .Section(".text", 0x1000, 0x100, 0x200, 0x100)
        .BytesAt(0x80, rich)
        .FileSize(0x300)
        .Build();
}

// Two imported modules (a function by name, one by ordinal) and two exports (one by name, one
// forwarded), written by RVA into one section.
std::vector<std::byte> DirectoriesPe() {
    TSectionImage image;
    image.Directory(1, 0x1000, 60);
    image.Put32(0x1000, 0x1100).Put32(0x100C, 0x1300).Put32(0x1010, 0x1180);
    image.Put32(0x1014 + 12, 0x1310).Put32(0x1014 + 16, 0x1200);
    image.Put32(0x1100, 0x1320).Put32(0x1104, 0x80000011).Put32(0x1200, 0x1340);
    image.PutText(0x1300, "KERNEL32.dll").PutText(0x1310, "WS2_32.DLL");
    image.Put16(0x1320, 0x1A5).PutText(0x1322, "ExitProcess");
    image.Put16(0x1340, 7).PutText(0x1342, "WSAStartup");
    image.Directory(0, 0x1800, 0x100);
    image.Put32(0x180C, 0x1840).Put32(0x1810, 5).Put32(0x1814, 2).Put32(0x1818, 1);
    image.Put32(0x181C, 0x18A0).Put32(0x1820, 0x18B0).Put32(0x1824, 0x18C0);
    image.PutText(0x1840, "lib.dll").PutText(0x1880, "NTDLL.RtlExit");
    image.Put32(0x18A0, 0x1234).Put32(0x18A4, 0x1880).Put32(0x18B0, 0x18D0).Put16(0x18C0, 0);
    image.PutText(0x18D0, "Begin");
    image.Context();
    return image.Bytes();
}

std::filesystem::path Sample(const char* name) {
    return std::filesystem::path(TARSIK_SAMPLES_DIR) / name;
}

constexpr std::string_view Database = "[First=558BEC]\n[Second=55]\n[=55]\n[Other=90]\n";

QString Hex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex()); }
QString Digest(std::span<const std::byte> bytes, QCryptographicHash::Algorithm algorithm) {
    return Hex(QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<qsizetype>(bytes.size())),
                                        algorithm));
}

QString PathText(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// The version an inspection of path sees now.
TInspectedVersion Inspected(const std::filesystem::path& path) {
    std::error_code error;
    const auto file = tarsik::platform::TInspectedFile::Open(path, error);
    if (!file) qFatal("cannot open %s", path.string().c_str());
    return {PathText(path), file->Stamp()};
}

// A file of size bytes, sparse past its PE header: enough to hash for a while.
std::filesystem::path LargeFile(const TTempDir& dir, std::uint64_t size) {
    const auto path = dir.Write("large.exe", FixturePe());
    std::filesystem::resize_file(path, size);
    return path;
}

QStringList Rows(const QTreeWidget* view) {
    QStringList rows;
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
        QStringList cells;
        for (int column = 0; column < view->columnCount(); ++column)
            cells << view->topLevelItem(i)->text(column);
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

}  // namespace

class ContentsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TTempDir> dir_;
    std::unique_ptr<TContentsForm> form_;
    std::filesystem::path database_;

    template <class T = QWidget>
    T* Control(const char* name) {
        auto* widget = form_->findChild<T*>(QString::fromLatin1(name));
        if (widget == nullptr) qFatal("no control %s", name);
        return widget;
    }
    QString BoxText(const char* name) { return Control<QLineEdit>(name)->text(); }
    // Shows version and waits until the window has everything it will show of it.
    bool ShowAndWait(const TInspectedVersion& version) {
        QSignalSpy ended(form_.get(), &TContentsForm::ContentEnded);
        form_->FollowInspection(version);
        form_->show();
        return ended.wait(20000);
    }

private slots:
    void init() {
        dir_ = std::make_unique<TTempDir>();
        database_ = dir_->Write("Signs.txt", Database);
        form_ = std::make_unique<TContentsForm>();
        form_->UseDatabases({database_});
    }
    void cleanup() {
        form_.reset();
        dir_.reset();
    }

    void identificationAndContentShowTheFile() {
        const std::vector<std::byte> bytes = FixturePe();
        const auto path = dir_->Write("fixture.exe", bytes);
        QVERIFY(ShowAndWait(Inspected(path)));

        QCOMPARE(BoxText("fileText"), PathText(path));
        QCOMPARE(BoxText("signatureText"), QStringLiteral("First"));
        const QString database = PathText(database_);
        QCOMPARE(Rows(Control<QTreeWidget>("matchesView")),
                 QStringList(
                     {"1|First|" + database, "2|Second|" + database, "3|(no name)|" + database}));
        QVERIFY(Control("noMatchesText")->isHidden());

        QCOMPARE(BoxText("md5Text"), Digest(bytes, QCryptographicHash::Md5));
        QCOMPARE(BoxText("sha1Text"), Digest(bytes, QCryptographicHash::Sha1));
        QCOMPARE(BoxText("sha256Text"), Digest(bytes, QCryptographicHash::Sha256));
        QCOMPARE(BoxText("overlayText"), QStringLiteral("offset 00000500, size 00000100"));
        QCOMPARE(BoxText("buildTimeText"),
                 QString::fromStdString(*tarsik::TimeStampUtc(BuildTime)));
        QVERIFY(!BoxText("entropyText").isEmpty());
        const auto& bars = Control<TEntropyChart>("sectionEntropyChart")->Bars();
        QCOMPARE(bars.size(), std::size_t{2});
        QCOMPARE(bars[0].Name, QStringLiteral(".text"));
        QCOMPARE(bars[1].Name, QStringLiteral(".data"));
        QCOMPARE(*bars[1].Entropy, 8.0);
        QVERIFY(Control("noSectionsText")->isHidden());
        QVERIFY(Control("hashProgress")->isHidden());
        QVERIFY(!form_->Working());
    }

    void importsAndExportsShowTheDirectories() {
        const auto path = dir_->Write("directories.exe", DirectoriesPe());
        QVERIFY(ShowAndWait(Inspected(path)));
        auto* imports = Control<QTreeWidget>("importsView");
        QCOMPARE(Rows(imports), QStringList({"KERNEL32.dll||", "WS2_32.DLL||"}));
        const auto children = [](const QTreeWidgetItem* module) {
            QStringList rows;
            for (int i = 0; i < module->childCount(); ++i)
                rows << module->child(i)->text(0) + '|' + module->child(i)->text(1) + '|' +
                            module->child(i)->text(2);
            return rows;
        };
        QCOMPARE(children(imports->topLevelItem(0)),
                 QStringList({"ExitProcess|421|", "(by ordinal)||17"}));
        QCOMPARE(children(imports->topLevelItem(1)), QStringList({"WSAStartup|7|"}));
        QCOMPARE(
            BoxText("imphashText"),
            Hex(QCryptographicHash::hash("kernel32.exitprocess,kernel32.ord17,ws2_32.wsastartup",
                                         QCryptographicHash::Md5)));
        QVERIFY(Control("noImportsText")->isHidden());

        auto* exports = Control<QTreeWidget>("exportsView");
        QCOMPARE(BoxText("exportNameText"), QStringLiteral("lib.dll"));
        QCOMPARE(BoxText("ordinalBaseText"), QStringLiteral("5"));
        QCOMPARE(Rows(exports), QStringList({"5|Begin|00001234|", "6||00001880|NTDLL.RtlExit"}));
        exports->sortByColumn(1, Qt::DescendingOrder);
        QCOMPARE(exports->topLevelItem(0)->text(1), QStringLiteral("Begin"));
        QVERIFY(exports->isSortingEnabled());

        // A file without them says so.
        const auto plain = dir_->Write("plain.exe", FixturePe());
        QVERIFY(ShowAndWait(Inspected(plain)));
        for (const char* none : {"noImportsText", "noExportsText", "noResourcesText",
                                 "noVersionText", "noManifestText", "noIconText", "noDebugText",
                                 "noTlsText", "noClrText", "noCertificateText"})
            QVERIFY2(!Control(none)->isHidden(), none);
        QCOMPARE(Control<QLabel>("noExportsText")->text(), QStringLiteral("No exports"));
    }

    // Real programs: an installer stub with icons and a manifest, a .NET assembly with version
    // information and its runtime header.
    void resourcesAndStructureOfRealPrograms() {
        QVERIFY(ShowAndWait(Inspected(Sample("nsis-x86-unicode-zlib.exe"))));
        auto* resources = Control<QTreeWidget>("resourcesView");
        QStringList types;
        for (int i = 0; i < resources->topLevelItemCount(); ++i)
            types << resources->topLevelItem(i)->text(0);
        QVERIFY2(types.contains("RT_ICON") && types.contains("RT_MANIFEST"),
                 qPrintable(types.join(',')));
        QVERIFY(Control<QPlainTextEdit>("manifestText")->toPlainText().contains("<assembly"));
        QVERIFY(!Control<QLabel>("iconView")->pixmap().isNull());
        QVERIFY(Control("noIconText")->isHidden());

        QVERIFY(ShowAndWait(Inspected(Sample("mcs-x86-console.exe"))));
        const QStringList version = Rows(Control<QTreeWidget>("versionView"));
        QVERIFY2(!version.isEmpty() && version.front().startsWith("File version|"),
                 qPrintable(version.join(',')));
        const QStringList clr = Rows(Control<QTreeWidget>("clrView"));
        QVERIFY2(clr.contains("Metadata version|v4.0.30319"), qPrintable(clr.join(',')));
        const QStringList detections = Rows(Control<QTreeWidget>("detectionsView"));
        QVERIFY2(std::any_of(detections.begin(), detections.end(),
                             [](const QString& row) {
                                 return row.startsWith("format|.NET") && row.contains("v4.0.30319");
                             }),
                 qPrintable(detections.join(',')));
    }

    // Right-click where a piece is shown: "Save..." writes its bytes where the dialog says.
    void piecesAreSavedFromWhereTheyAreShown() {
        const std::filesystem::path sample = Sample("nsis-x86-unicode-zlib.exe");
        const QString path = PathText(sample);
        QVERIFY(ShowAndWait(Inspected(sample)));
        auto* sections = form_->findChild<QTreeWidget*>("sectionsView");
        QVERIFY(sections != nullptr && sections->topLevelItemCount() > 1);
        sections->setCurrentItem(sections->topLevelItem(1));
        auto* contentOverlay =
            form_->findChild<QWidget*>("contentTab")->findChild<QLineEdit*>("overlayText");
        QVERIFY(contentOverlay != nullptr);
        const struct {
            QWidget* Widget;
            tarsik::TPieceKind Kind;
        } cases[] = {
            {Control("iconView"), tarsik::TPieceKind::Icon},
            {Control("manifestText"), tarsik::TPieceKind::Manifest},
            {contentOverlay, tarsik::TPieceKind::Overlay},
            {sections, tarsik::TPieceKind::Section},
        };
        const auto pieces = FilePieces(path);
        QTemporaryDir out;
        for (const auto& c : cases) {
            const auto piece = std::find_if(pieces.begin(), pieces.end(), [&](const auto& p) {
                return p.Kind == c.Kind && (c.Kind != tarsik::TPieceKind::Section || p.Index == 1u);
            });
            QVERIFY(piece != pieces.end());
            const auto actions = c.Widget->actions();
            const auto save = std::find_if(actions.begin(), actions.end(), [](QAction* action) {
                return action->text() == QStringLiteral("Save...");
            });
            QVERIFY2(save != actions.end(), qPrintable(c.Widget->objectName()));
            const QString target = out.filePath(QString::fromStdString(piece->Name));
            // Cancelled: nothing written; chosen: the piece's bytes.
            SetChooseSavePath([](QWidget*, const QString&) { return std::optional<QString>(); });
            (*save)->trigger();
            QVERIFY(!QFile::exists(target));
            SetChooseSavePath([&](QWidget*, const QString&) { return std::optional(target); });
            (*save)->trigger();
            QFile source(path), saved(target);
            QVERIFY(source.open(QIODevice::ReadOnly) && saved.open(QIODevice::ReadOnly));
            if (piece->Made) {
                QCOMPARE(saved.readAll(), QByteArray(reinterpret_cast<const char*>(piece->Made->data()),
                                                     static_cast<qsizetype>(piece->Made->size())));
            } else {
                source.seek(static_cast<qint64>(piece->Offset));
                QCOMPARE(saved.readAll(), source.read(static_cast<qint64>(piece->Size)));
            }
        }
    }

    // What the import, export and resource readers found wrong, a line under each list.
    void readersNotesShowUnderTheirLists() {
        const auto outside = dir_->Write("outside.exe", TPeBuilder()
                                                            .DataSection()
                                                            .Directory(0, 0x90000, 40)
                                                            .Directory(1, 0x90000, 40)
                                                            .Directory(2, 0x90000, 16)
                                                            .Build());
        QVERIFY(ShowAndWait(Inspected(outside)));
        for (const char* notes : {"importNotesText", "exportNotesText", "resourceNotesText"}) {
            QVERIFY2(!Control(notes)->isHidden(), notes);
            QVERIFY2(Control<QLabel>(notes)->text().startsWith("Notes: "), notes);
        }
        QVERIFY(ShowAndWait(Inspected(dir_->Write("plain.exe", FixturePe()))));
        for (const char* notes : {"importNotesText", "exportNotesText", "resourceNotesText"})
            QVERIFY2(Control(notes)->isHidden(), notes);
    }

    void structureShowsTheRichHeader() {
        const auto path = dir_->Write("rich.exe", RichPe());
        QVERIFY(ShowAndWait(Inspected(path)));
        const QStringList rows = Rows(Control<QTreeWidget>("richView"));
        QCOMPARE(rows.size(), 2);
        QVERIFY2(rows[0].startsWith("260|30133|12|") && !rows[0].endsWith("|unknown"),
                 qPrintable(rows[0]));
        QCOMPARE(rows[1], QStringLiteral("3840|7|3|unknown"));
        QVERIFY(BoxText("richKeyText").startsWith("11223344, checksum does not match"));
        QCOMPARE(BoxText("richHashText").size(), 32);
        QVERIFY(Control("noRichText")->isHidden());

        // Without one, the tab says so.
        const auto plain = dir_->Write("plain.exe", FixturePe());
        QVERIFY(ShowAndWait(Inspected(plain)));
        QVERIFY(Control("richView")->isHidden());
        QVERIFY(Control("richSummary")->isHidden());
        QCOMPARE(Control<QLabel>("noRichText")->text(), QStringLiteral("No Rich header"));
    }

    // A tab without rows says so in words; the views it would fill are hidden.
    void emptyListsSayTheyHaveNone_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("withDatabase");
        QTest::addColumn<QString>("matches");
        QTest::addColumn<bool>("sections");
        const auto raw = [](const std::vector<std::byte>& file) {
            return QByteArray(reinterpret_cast<const char*>(file.data()),
                              static_cast<qsizetype>(file.size()));
        };
        const auto noSections = TPeBuilder().EntryPoint(0x10).FileSize(0x200).Build();
        QTest::newRow("no line matches")
            << raw(noSections) << true << "No database line matches" << false;
        QTest::newRow("no database")
            << raw(FixturePe()) << false << "No signature database beside the program" << true;
        QTest::newRow("not an executable")
            << QByteArray("plain text") << true << "No database lines: the file was not identified"
            << false;
    }
    void emptyListsSayTheyHaveNone() {
        QFETCH(QByteArray, file);
        QFETCH(bool, withDatabase);
        QFETCH(QString, matches);
        QFETCH(bool, sections);
        if (!withDatabase) form_->UseDatabases({dir_->Path() / "missing.txt"});
        const auto path = dir_->Write(
            "file.exe", std::string_view(file.data(), static_cast<std::size_t>(file.size())));
        QVERIFY(ShowAndWait(Inspected(path)));
        QVERIFY(Control("matchesView")->isHidden());
        QVERIFY(!Control("noMatchesText")->isHidden());
        QCOMPARE(Control<QLabel>("noMatchesText")->text(), matches);
        QCOMPARE(Control("noSectionsText")->isHidden(), sections);
        QVERIFY(!BoxText("md5Text").isEmpty());
        // No tab is ever a blank page.
        for (QLabel* none : form_->findChildren<QLabel*>(QRegularExpression("^no.*Text$")))
            QVERIFY2(!none->text().isEmpty(), qPrintable(none->objectName()));
    }

    void cancelStopsTheHashing() {
        const auto path = LargeFile(*dir_, std::uint64_t{1} << 30);
        QSignalSpy structure(form_.get(), &TContentsForm::StructureShown);
        QSignalSpy ended(form_.get(), &TContentsForm::ContentEnded);
        form_->FollowInspection(Inspected(path));
        form_->show();
        QVERIFY(structure.wait(20000));
        QVERIFY(form_->Working());
        QVERIFY(!Control("hashProgress")->isHidden());
        QTest::mouseClick(Control<QPushButton>("cancelBtn"), Qt::LeftButton);
        QVERIFY(ended.wait(20000));
        QCOMPARE(Control<QLabel>("statusText")->text(), QStringLiteral("Hashing cancelled."));
        QVERIFY(BoxText("md5Text").isEmpty());
        QCOMPARE(BoxText("signatureText"), QStringLiteral("First"));  // what was found stays
        QVERIFY(Control("hashProgress")->isHidden());
        QVERIFY(!form_->Working());
    }

    // A new inspection while the old file is hashed: the old work's results never appear.
    void newInspectionSupersedesTheOldWork() {
        const auto large = LargeFile(*dir_, std::uint64_t{1} << 30);
        const std::vector<std::byte> bytes = FixturePe();
        const auto small = dir_->Write("small.exe", bytes);
        QSignalSpy structure(form_.get(), &TContentsForm::StructureShown);
        form_->FollowInspection(Inspected(large));
        form_->show();
        QVERIFY(structure.wait(20000));
        QVERIFY(ShowAndWait(Inspected(small)));
        QCOMPARE(BoxText("fileText"), PathText(small));
        QCOMPARE(BoxText("md5Text"), Digest(bytes, QCryptographicHash::Md5));
        // Whatever the superseded work still hands back is dropped.
        QTest::qWait(200);
        QCOMPARE(BoxText("fileText"), PathText(small));
        QCOMPARE(BoxText("md5Text"), Digest(bytes, QCryptographicHash::Md5));
    }

    void changedFileIsSaid_data() {
        QTest::addColumn<int>("change");
        QTest::addColumn<QString>("says");
        QTest::newRow("rewritten, same size")
            << 0
            << "The file changed since it was inspected: inspect it again to see what it "
               "holds now.";
        QTest::newRow("grown") << 1
                               << "The file changed since it was inspected: inspect it again to "
                                  "see what it holds now.";
        QTest::newRow("removed") << 2 << "The file can no longer be opened: ";
    }
    void changedFileIsSaid() {
        QFETCH(int, change);
        QFETCH(QString, says);
        std::vector<std::byte> bytes = FixturePe();
        const auto path = dir_->Write("fixture.exe", bytes);
        const TInspectedVersion seen = Inspected(path);
        if (change == 0) {
            bytes[0x220] = std::byte{0x42};
            std::ofstream(path, std::ios::binary | std::ios::in)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        } else if (change == 1) {
            std::ofstream(path, std::ios::binary | std::ios::app) << "more";
        } else {
            std::filesystem::remove(path);
        }
        QVERIFY(ShowAndWait(seen));
        QVERIFY(Control<QLabel>("statusText")->text().startsWith(says));
        QVERIFY(!Control("contentsTabs")->isEnabled());
        for (const char* box : {"signatureText", "md5Text", "sha256Text", "buildTimeText"})
            QVERIFY2(BoxText(box).isEmpty(), box);
        QCOMPARE(Control<QTreeWidget>("matchesView")->topLevelItemCount(), 0);
    }

    void keyboardReachesEveryTabCopiesAndCloses() {
        const auto path = dir_->Write("fixture.exe", FixturePe());
        QVERIFY(ShowAndWait(Inspected(path)));
        form_->activateWindow();
        auto* tabs = Control<QTabWidget>("contentsTabs");
        QCOMPARE(tabs->count(), 11);
        tabs->setCurrentIndex(0);
        auto* matches = Control<QTreeWidget>("matchesView");
        matches->setFocus();
        QStringList seen;
        for (int i = 0; i < tabs->count(); ++i) {
            seen << tabs->tabText(tabs->currentIndex());
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : form_.get(),
                            Qt::Key_Tab, Qt::ControlModifier);
        }
        QCOMPARE(seen, QStringList({"Overview", "Identification", "Imports", "Exports", "Resources",
                                    "Content", "Headers", "Structure", "Strings", "Bytes",
                                    "Entry code"}));
        QCOMPARE(tabs->currentIndex(), 0);

        tabs->setCurrentWidget(Control("identificationTab"));
        matches->setFocus();
        matches->selectAll();
        QTest::keyClick(matches, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("1\tFirst\t%1\n2\tSecond\t%1\n3\t(no name)\t%1")
                     .arg(PathText(database_)));

        QVERIFY(form_->isVisible());
        QTest::keyClick(form_.get(), Qt::Key_Escape);
        QVERIFY(!form_->isVisible());
    }

    // At the window's default size, every value of the Overview, Content and Structure tabs fits
    // its box, for the sample programs and the shared corpus: nothing is read cut off.
    void valueBoxesFitTheirText() {
        std::vector<std::filesystem::path> files = tarsik::test::FilesIn(TARSIK_SAMPLES_DIR);
        if (const auto corpus = tarsik::test::CorpusDir())
            for (const auto& path : tarsik::test::FilesIn(*corpus)) files.push_back(path);
        auto* tabs = Control<QTabWidget>("contentsTabs");
        QStringList cut;
        for (const auto& path : files) {
            if (path.extension() == ".tsv") continue;
            QVERIFY2(ShowAndWait(Inspected(path)), path.string().c_str());
            for (const char* tab : {"Overview", "Content", "Structure"}) {
                for (int i = 0; i < tabs->count(); ++i)
                    if (tabs->tabText(i) == QLatin1String(tab)) tabs->setCurrentIndex(i);
                // The Rich header's sub-tab holds the Structure tab's value boxes.
                if (QLatin1String(tab) == QLatin1String("Structure"))
                    Control<QTabWidget>("structureTabs")->setCurrentIndex(1);
                QApplication::processEvents();
                for (QLineEdit* box : tabs->currentWidget()->findChildren<QLineEdit*>()) {
                    if (!box->isVisibleTo(form_.get()) || box->text().isEmpty()) continue;
                    const int frame =
                        box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, box);
                    const int room = box->width() - 2 * frame - 4;
                    const int needed = QFontMetrics(box->font()).horizontalAdvance(box->text());
                    if (needed > room)
                        cut << QStringLiteral("%1: %2 (%3 > %4): %5")
                                   .arg(QString::fromStdString(path.filename().string()),
                                        box->objectName())
                                   .arg(needed)
                                   .arg(room)
                                   .arg(box->text());
                }
            }
        }
        QVERIFY2(cut.isEmpty(), qPrintable(cut.mid(0, 20).join(QLatin1Char('\n'))));
    }

    // At the default size the tab bar names every tab without scroll arrows, unless the screen is
    // too narrow for that (the offscreen platform's is 800 pixels), when the window takes its
    // whole width.
    void tabBarShowsEveryTabName() {
        const auto path = dir_->Write("fixture.exe", FixturePe());
        QVERIFY(ShowAndWait(Inspected(path)));
        QTabBar* bar = Control<QTabWidget>("contentsTabs")->tabBar();
        QCOMPARE(bar->count(), 11);
        const int screen = form_->screen()->availableGeometry().width();
        if (form_->width() < screen) {
            QVERIFY2(bar->sizeHint().width() <= bar->width(),
                     qPrintable(
                         QStringLiteral("%1 > %2").arg(bar->sizeHint().width()).arg(bar->width())));
            QVERIFY(bar->tabRect(bar->count() - 1).right() < bar->width());
        } else {
            QCOMPARE(form_->width(), screen);
        }
    }

    // With the main window in front (as a hand-over leaves it), Ctrl+Tab still steps through the
    // contents window's tabs.
    void tabKeysWorkFromTheMainWindow() {
        const auto path = dir_->Write("fixture.exe", FixturePe());
        QVERIFY(ShowAndWait(Inspected(path)));
        auto* tabs = Control<QTabWidget>("contentsTabs");
        tabs->setCurrentIndex(0);
        QWidget main;
        main.show();
        QApplication::setActiveWindow(&main);
        QVERIFY(QTest::qWaitForWindowActive(&main));
        QTest::keyClick(&main, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(tabs->currentIndex(), 1);
        QTest::keyClick(&main, Qt::Key_PageUp, Qt::ControlModifier);
        QCOMPARE(tabs->currentIndex(), 0);
        // Closed, the window takes no keys.
        form_->hide();
        QTest::keyClick(&main, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(tabs->currentIndex(), 0);
    }

    void valuesHaveTheirLabels() {
        for (QLineEdit* box : form_->findChildren<QLineEdit*>()) {
            const auto labels = form_->findChildren<QLabel*>();
            QVERIFY2(std::any_of(labels.begin(), labels.end(),
                                 [box](const QLabel* label) { return label->buddy() == box; }),
                     qPrintable(box->objectName()));
        }
        for (QTreeWidget* view : form_->findChildren<QTreeWidget*>())
            QVERIFY2(!view->headerItem()->text(0).isEmpty(), qPrintable(view->objectName()));
    }

    // The main window's "+" opens the window, which then follows every inspection; the window
    // opens again at the next start when it was open as the program ended.
    void mainWindowOpensAndFeedsIt() {
        form_.reset();
        std::optional<QString> choice;
        TFormServices& services = FormServices();
        services.ChooseFile = [&choice](QFileDialog&) { return choice; };
        services.ShowMessage = [](const TMessageBoxRequest&) {};
        services.DebuggerAttached = [] { return false; };
        services.TakeInstanceLock = [] { return tarsik::platform::TInstanceLockResult::Acquired; };
        services.HandOverChannel = [] { return std::optional<QString>(); };
        services.Identify =
            [](const tarsik::TFileSource&, std::uint32_t, std::span<const std::filesystem::path>,
               const tarsik::TScanControl&) { return std::optional<std::string>("Found"); };
        auto main = std::make_unique<TMainForm>();
        const auto first = dir_->Write("first.exe", FixturePe());
        const auto second = dir_->Write("second.exe", TPeBuilder::DosProgram());
        choice = PathText(first);
        QTest::mouseClick(main->findChild<QPushButton*>("Button1"), Qt::LeftButton);
        QVERIFY(ContentsForm == nullptr);  // made when first asked for

        QTest::mouseClick(main->findChild<QPushButton*>("contentsBtn"), Qt::LeftButton);
        QVERIFY(ContentsForm != nullptr);
        QVERIFY(ContentsForm->isVisible());
        QVERIFY(!ContentsForm->isModal());
        QVERIFY(ContentsForm->minimumSize() != ContentsForm->maximumSize());
        auto* fileText = ContentsForm->findChild<QLineEdit*>("fileText");
        QCOMPARE(fileText->text(), PathText(first));

        QSignalSpy ended(ContentsForm, &TContentsForm::ContentEnded);
        choice = PathText(second);
        QTest::mouseClick(main->findChild<QPushButton*>("Button1"), Qt::LeftButton);
        QCOMPARE(fileText->text(), PathText(second));
        QVERIFY(ended.wait(20000));
        QCOMPARE(ContentsForm->findChild<QLineEdit*>("md5Text")->text(),
                 Digest(TPeBuilder::DosProgram(), QCryptographicHash::Md5));

        main.reset();
        QVERIFY(ContentsForm == nullptr);

        // Open as the program ended, it opens again at the next start, the main window in front;
        // closed by the user, it stays closed.
        QVERIFY(TContentsForm::WasOpen());
        main = std::make_unique<TMainForm>();
        main->show();
        main->ReopenContents();
        QVERIFY(ContentsForm != nullptr && ContentsForm->isVisible());
        QTest::mouseClick(ContentsForm->findChild<QPushButton*>("closeBtn"), Qt::LeftButton);
        QVERIFY(!ContentsForm->isVisible());
        main.reset();
        QVERIFY(!TContentsForm::WasOpen());
        main = std::make_unique<TMainForm>();
        main->ReopenContents();
        QVERIFY(ContentsForm == nullptr);
        main.reset();
        FormServices() = RealFormServices();
        tarsik::ResetCurrentHeaders();
    }
};

QTEST_MAIN(ContentsTest)
#include "ContentsTest.moc"
