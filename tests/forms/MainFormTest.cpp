// The main window: its layout, one whole browse click on fixture files, and its error boxes.
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMimeData>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "forms/CurrentHeaders.h"
#include "inspection/image/ImageReport.h"
#include "inspection/io/InOutError.h"
#include "inspection/text/DisplayForms.h"
#include "inspection/text/HeaderText.h"
#include "peunit.h"
#include "platform/FileHandOver.h"
#include "platform/HostSystem.h"
#include "tests/support/PeBuilder.h"
#ifndef _WIN32
#include "tests/support/FifoGuard.h"
#endif
#include "tests/support/TestFiles.h"
#include "tests/support/UserData.h"

using tarsik::test::TPeBuilder;
using tarsik::test::TTempDir;

namespace {

// The window as laid out: one row per control, in tab order where it takes part (tab > 0).
struct TControlPlace {
    const char* name;
    const char* className;
    int x, y, width, height;  // width and height -1: the label sizes itself to its text
    const char* text;
    int tab;
};

const TControlPlace Controls[] = {
    {"FileNameText", "QLineEdit", 8, 16, 273, 17, "", 2},
    {"Button1", "QPushButton", 288, 16, 33, 17, "...", 1},
    {"Label1", "QLabel", 8, 56, -1, -1, "Linker Info:", 0},
    {"linkerinfotext", "QLineEdit", 64, 56, 89, 17, "", 3},
    {"Label2", "QLabel", 168, 56, -1, -1, "Subsystem:", 0},
    {"subsystemtext", "QLineEdit", 224, 56, 81, 17, "", 4},
    {"fullinfoBtn", "QPushButton", 312, 56, 17, 17, ">", 11},
    {"Label3", "QLabel", 8, 88, -1, -1, "Entrypoint:", 0},
    {"entrypointtext", "QLineEdit", 64, 88, 89, 17, "", 5},
    {"Label4", "QLabel", 168, 88, -1, -1, "First bytes:", 0},
    {"firstbytestext", "QLineEdit", 224, 88, 81, 17, "", 9},
    {"Label5", "QLabel", 8, 120, -1, -1, "File OIffset:", 0},
    {"fileoffsettext", "QLineEdit", 64, 120, 89, 17, "", 8},
    {"Label6", "QLabel", 160, 120, 57, -1, "EP Section:", 0},
    {"epsectiontext", "QLineEdit", 224, 120, 81, 17, "", 10},
    {"DirBtn", "QPushButton", 88, 160, 75, 17, "Directory", 14},
    {"AboutBtn", "QPushButton", 168, 160, 75, 17, "About", 13},
    {"ExitBtn", "QPushButton", 248, 160, 75, 17, "Exit", 12},
    {"Label7", "QLabel", 8, 168, -1, -1, "Information:", 0},
    {"InfoText", "QLineEdit", 8, 184, 313, 21, "", 6},
    {"Label8", "QLabel", 8, 216, -1, -1, "Sections:", 0},
    {"Label9", "QLabel", 192, 216, -1, -1, "Number of sections:", 0},
    {"secnum", "QLabel", 288, 216, -1, -1, "", 0},
    {"SectionInfo", "QTableWidget", 8, 240, 313, 105, "", 7},
    {"contentsBtn", "QPushButton", 312, 88, 17, 17, "+", 15},
};

QString WidgetText(QWidget* widget) {
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
    if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text();
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    return {};
}

// The boxes a browse click writes, in one order for the expectations below.
const char* const FactBoxes[] = {"linkerinfotext", "subsystemtext",  "entrypointtext",
                                 "fileoffsettext", "firstbytestext", "epsectiontext",
                                 "InfoText",       "secnum"};

// A PE32 file with two sections; its entry point lies 0x10 into ".text".
std::vector<std::byte> TwoSectionPe() {
    return TPeBuilder()
        .Field8(26, 6)  // linker 6.0
        .Field8(27, 0)
        .Field16(92, 5)  // a subsystem without a name
        .EntryPoint(0x1010)
        .Section(".text", 0x1000, 0x200, 0x200, 0x200, 0x60000020)
        .Section(".data", 0x2000, 0x100, 0x400, 0x100, 0xC0000040)
        .BytesAt(0x210, {0x55, 0x8B, 0xEC, 0x90})
        .FileSize(0x500)
        .Build();
}

// The file shown before each case, so that what a case leaves behind is visible.
std::vector<std::byte> PreviousPe() {
    return TPeBuilder()
        .Field8(26, 2)
        .Field8(27, 25)
        .Field16(92, 2)
        .EntryPoint(0x3004)
        .Section(".prev", 0x3000, 0x100, 0x600, 0x100)
        .Section(".two", 0x4000, 0x100, 0x700, 0x100)
        .Section(".three", 0x5000, 0x100, 0x800, 0x100)
        .BytesAt(0x604, {0xAA, 0xBB, 0xCC, 0xDD})
        .FileSize(0x900)
        .Build();
}

QString HexOf(std::span<const std::byte> bytes) {
    return QString::fromStdString(tarsik::StrToHex(bytes));
}

}  // namespace

class MainFormTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TTempDir> dir_;
    std::unique_ptr<TMainForm> form_;
    std::optional<QString> nextChoice_;
    int choices_ = 0;
    QStringList dialogFilters_;
    QStringList dialogPreset_;
    QString dialogSelectedFilter_;
    std::vector<TMessageBoxRequest> messages_;
    std::vector<std::uint32_t> identifiedOffsets_;
    std::function<std::optional<std::string>(const tarsik::TScanControl&)> identify_;

    template <class T = QWidget>
    T* Control(const char* name) {
        auto* widget = form_->findChild<T*>(QString::fromLatin1(name));
        if (widget == nullptr) qFatal("no control %s", name);
        return widget;
    }
    QTableWidget* Grid() { return Control<QTableWidget>("SectionInfo"); }

    // One whole click on "...", the dialog answering with name.
    void Browse(const std::optional<QString>& name) {
        nextChoice_ = name;
        QTest::mouseClick(Control<QPushButton>("Button1"), Qt::LeftButton);
    }
    void Browse(const std::filesystem::path& path) {
        Browse(std::optional<QString>(QString::fromStdString(path.string())));
    }
    // Drops these items on the window as a file manager would; whether the window took the
    // entering drag and the drop. The drop is sent even when the entry was refused, as when a drag
    // that entered earlier is let go during an identification.
    std::pair<bool, bool> Drop(const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        const QPoint at(160, 300);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form_.get(), &enter);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form_.get(), &drop);
        // The dropped file is inspected once the drop is over.
        QCoreApplication::processEvents();
        return {enter.isAccepted(), drop.isAccepted()};
    }
    static QUrl FileUrl(const std::filesystem::path& path) {
        return QUrl::fromLocalFile(QString::fromStdString(path.string()));
    }
    // The test's own hand-over channel: a socket in its folder; on Windows a pipe named after that
    // folder, since pipe names are global and take no backslash.
    QString TestChannel() const {
#ifdef _WIN32
        return QStringLiteral("tarsik-test-") +
               QString::fromStdString(dir_->Path().filename().string());
#else
        return QString::fromStdString((dir_->Path() / "channel").string());
#endif
    }
    QStringList Facts() {
        QStringList facts;
        for (const char* box : FactBoxes) facts << WidgetText(Control(box));
        return facts;
    }

private slots:
    void init() {
        dir_ = std::make_unique<TTempDir>();
        nextChoice_.reset();
        choices_ = 0;
        messages_.clear();
        identifiedOffsets_.clear();
        identify_ = [](const tarsik::TScanControl&) { return std::optional<std::string>("Found"); };
        tarsik::ResetCurrentHeaders();

        TFormServices& services = FormServices();
        services.ChooseFile = [this](QFileDialog& dialog) {
            ++choices_;
            dialogFilters_ = dialog.nameFilters();
            dialogPreset_ = dialog.selectedFiles();
            dialogSelectedFilter_ = dialog.selectedNameFilter();
            return nextChoice_;
        };
        services.ShowMessage = [this](const TMessageBoxRequest& request) {
            messages_.push_back(request);
        };
        services.DebuggerAttached = [] { return false; };
        services.TakeInstanceLock = [] { return tarsik::platform::TInstanceLockResult::Acquired; };
        services.HandOverChannel = [] { return std::optional<QString>(); };
        services.Identify = [this](const tarsik::TFileSource&, std::uint32_t offset,
                                   std::span<const std::filesystem::path>,
                                   const tarsik::TScanControl& control) {
            identifiedOffsets_.push_back(offset);
            return identify_(control);
        };
        form_ = std::make_unique<TMainForm>();
    }

    void cleanup() {
        form_.reset();
        dir_.reset();
        FormServices() = RealFormServices();
    }

    void layoutMatchesTheDesign() {
        QCOMPARE(form_->windowTitle(), QStringLiteral("Tarsik"));
        QCOMPARE(form_->size(), QSize(332, 351));
        QCOMPARE(form_->minimumSize(), form_->maximumSize());
        QVERIFY(!(form_->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(form_->windowFlags() & Qt::WindowMinimizeButtonHint);
        QCOMPARE(form_->font().pixelSize(), 11);
        const QImage icon(QStringLiteral(":/tarsik.png"));
        QCOMPARE(icon.size(), QSize(32, 32));
        QVERIFY(icon.hasAlphaChannel());
        QVERIFY(!form_->windowIcon().isNull());

        std::vector<std::pair<int, QWidget*>> tabbed;
        for (const TControlPlace& place : Controls) {
            QWidget* widget = Control(place.name);
            const QByteArray name(place.name);
            QVERIFY2(widget->inherits(place.className), name);
            QCOMPARE(widget->pos(), QPoint(place.x, place.y));
            if (place.width >= 0) QCOMPARE(widget->width(), place.width);
            if (place.height >= 0) QCOMPARE(widget->height(), place.height);
            QVERIFY2(widget->geometry().right() < 332 && widget->geometry().bottom() < 351, name);
            QCOMPARE(WidgetText(widget), QString::fromUtf8(place.text));
            if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
                QVERIFY2(edit->isReadOnly(), name);
                QCOMPARE(edit->minimumHeight(), edit->maximumHeight());
            }
            if (place.tab > 0) tabbed.emplace_back(place.tab, widget);
        }

        // Nothing else stands in the window.
        for (QWidget* child : form_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child->isWindow()) continue;  // the open dialog
            QVERIFY2(std::any_of(std::begin(Controls), std::end(Controls),
                                 [child](const TControlPlace& place) {
                                     return child->objectName() == QLatin1String(place.name);
                                 }),
                     qPrintable(child->objectName()));
        }
        QVERIFY(Control("contentsBtn")->toolTip().contains(QStringLiteral("File contents")));

        // Tab order: following the focus chain from Button1 meets the controls in this order.
        std::sort(tabbed.begin(), tabbed.end());
        QWidget* at = tabbed.front().second;
        for (std::size_t i = 1; i < tabbed.size(); ++i) {
            QWidget* next = at->nextInFocusChain();
            while (std::none_of(tabbed.begin(), tabbed.end(),
                                [next](const auto& entry) { return entry.second == next; }))
                next = next->nextInFocusChain();
            QCOMPARE(next->objectName(), tabbed[i].second->objectName());
            at = next;
        }
    }

    void gridStartsWithTitlesAndSettings() {
        QTableWidget* grid = Grid();
        const QStringList titles{"Name",     "Virtual Size", "Virtual Offset",
                                 "Raw Size", "Raw Offset",   "Flags"};
        const int widths[] = {64, 80, 85, 78, 70, 72};
        QCOMPARE(grid->columnCount(), 6);
        for (int column = 0; column < 6; ++column) {
            QCOMPARE(grid->horizontalHeaderItem(column)->text(), titles[column]);
            QCOMPARE(grid->columnWidth(column), widths[column]);
        }
        QCOMPARE(grid->verticalHeader()->defaultSectionSize(), 16);
        QCOMPARE(grid->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(grid->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
        for (const char* box : FactBoxes) QVERIFY(WidgetText(Control(box)).isEmpty());
    }

    void browseShowsTheChosenFile_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QStringList>("facts");  // in the order of FactBoxes
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("headersKept");  // CurrentHeaders holds the new file's block

        const auto bytes = [](const std::vector<std::byte>& file) {
            return QByteArray(reinterpret_cast<const char*>(file.data()),
                              static_cast<qsizetype>(file.size()));
        };
        const auto pe = TwoSectionPe();
        const auto dos = TPeBuilder::DosProgram(128);
        const QStringList peFacts{"6.0",      "Unknown", "00001010", "00000210",
                                  "558BEC90", ".text",   "Found",    "2"};
        const QStringList none{"", "", "", "", "", "", "", ""};
        QTest::newRow("PE with two sections") << bytes(pe) << false << peFacts << 2 << true;
        QTest::newRow("read-only PE") << bytes(pe) << true << peFacts << 2 << true;
        QTest::newRow("DOS program")
            << bytes(dos) << false
            << QStringList{"", "", "", "00000000", HexOf(std::span(dos).first(4)), "", "Found", ""}
            << 0 << true;
        QTest::newRow("no MZ") << QByteArray(64, 'X') << false << none << 0 << false;
        QTest::newRow("empty file") << QByteArray() << false << none << 0 << false;
    }

    void browseShowsTheChosenFile() {
        QFETCH(QByteArray, file);
        QFETCH(bool, readOnly);
        QFETCH(QStringList, facts);
        QFETCH(int, rows);
        QFETCH(bool, headersKept);

        Browse(dir_->Write("previous.exe", PreviousPe()));
        QCOMPARE(Grid()->rowCount(), 3);

        const auto path = dir_->Write(
            "chosen.exe", std::span(reinterpret_cast<const std::byte*>(file.constData()),
                                    static_cast<std::size_t>(file.size())));
        if (readOnly) std::filesystem::permissions(path, std::filesystem::perms::owner_read);
        Browse(path);

        QCOMPARE(Control<QLineEdit>("FileNameText")->text(), QString::fromStdString(path.string()));
        QCOMPARE(Facts(), facts);
        QCOMPARE(Grid()->rowCount(), rows);
        QVERIFY(messages_.empty());
        // The title row stays a header whatever the row count.
        QCOMPARE(Grid()->horizontalHeaderItem(0)->text(), QStringLiteral("Name"));

        const auto& current = tarsik::CurrentHeaders();
        const bool zero = std::all_of(current.begin(), current.end(),
                                      [](std::byte b) { return b == std::byte{0}; });
        QCOMPARE(!zero, headersKept);
        if (!headersKept)
            QCOMPARE(identifiedOffsets_.size(), std::size_t{1});  // the previous file only
        if (QTest::currentDataTag() == QByteArray("DOS program"))
            QCOMPARE(identifiedOffsets_.back(), 0u);
        if (rows == 2) {
            const QStringList second{".data",    "00000100", "00002000",
                                     "00000100", "00000400", "C0000040"};
            for (int column = 0; column < 6; ++column)
                QCOMPARE(Grid()->item(1, column)->text(), second[column]);
        }
    }

    // A running program's executable: asking for write access, as the old design did, fails on it
    // even for the superuser; reading works.
    void runningProgramIsInspected() {
        const QString self = QCoreApplication::applicationFilePath();
        Browse(std::optional<QString>(self));
        QCOMPARE(Control<QLineEdit>("FileNameText")->text(), QDir::toNativeSeparators(self));
        QVERIFY(messages_.empty());
    }

    void cancelAndFailedOpenChangeNothing() {
        Browse(dir_->Write("previous.exe", PreviousPe()));
        const QString name = Control<QLineEdit>("FileNameText")->text();
        const QStringList facts = Facts();

        Browse(std::optional<QString>());  // cancelled
        Browse(dir_->Path() / "missing.exe");
        // The previous choice is filled in.
        QCOMPARE(QDir::toNativeSeparators(dialogPreset_.value(0)),
                 QString::fromStdString((dir_->Path() / "previous.exe").string()));
        Browse(dir_->Path());  // a folder
        QCOMPARE(Control<QLineEdit>("FileNameText")->text(), name);
        QCOMPARE(Facts(), facts);
        QCOMPARE(Grid()->rowCount(), 3);
        QVERIFY(messages_.empty());
    }

    // A drop is a pick in the dialog: the first local file of the drop, with the same checks.
    void dropShowsTheFirstDroppedFile() {
        const auto previous = dir_->Write("previous.exe", PreviousPe());
        Browse(previous);
        const QStringList previousFacts = Facts();
        const auto dropped = dir_->Write("dropped.exe", TwoSectionPe());
        const auto name = [this] { return Control<QLineEdit>("FileNameText")->text(); };

        // Nothing that is a local file: refused.
        QCOMPARE(Drop({QUrl(QStringLiteral("https://example.org/a.exe"))}),
                 std::pair(false, false));
        QCOMPARE(name(), QString::fromStdString(previous.string()));
        QCOMPARE(Facts(), previousFacts);

        QCOMPARE(Drop({QUrl(QStringLiteral("https://example.org/a.exe")), FileUrl(dropped),
                       FileUrl(previous)}),
                 std::pair(true, true));
        QCOMPARE(name(), QString::fromStdString(dropped.string()));
        QCOMPARE(Facts(), (QStringList{"6.0", "Unknown", "00001010", "00000210", "558BEC90",
                                       ".text", "Found", "2"}));
        QCOMPARE(identifiedOffsets_, (std::vector<std::uint32_t>{0x604, 0x210}));

        // A file that cannot be opened changes nothing, as in the dialog.
        QCOMPARE(Drop({FileUrl(dir_->Path() / "missing.exe")}), std::pair(true, true));
        QCOMPARE(name(), QString::fromStdString(dropped.string()));
        QCOMPARE(Facts()[6], QStringLiteral("Found"));
        QVERIFY(messages_.empty());

        // The dialog then offers the last dropped name, as after a pick.
        Browse(std::optional<QString>());
        QCOMPARE(QDir::toNativeSeparators(dialogPreset_.value(0)),
                 QString::fromStdString((dir_->Path() / "missing.exe").string()));
    }

    // The boxes and the grid take no drops of their own, so a drop anywhere reaches the window.
    void dropsReachTheWindowOverEveryControl() {
        QVERIFY(form_->acceptDrops());
        for (const TControlPlace& place : Controls) {
            QWidget* target = Control(place.name);
            while (!target->acceptDrops() && !target->isWindow()) target = target->parentWidget();
            QVERIFY2(target == form_.get(), place.name);
        }
    }

    void unusableNameGivesAnEmptyBox() {
        Browse(dir_->Write("previous.exe", PreviousPe()));
        // A name the file system cannot take: converting it raises an error.
        const QString name = QStringLiteral("bad") + QChar(0xD800) + QStringLiteral(".exe");
        Browse(std::optional<QString>(name));
        QCOMPARE(messages_.size(), std::size_t{1});
        QCOMPARE(messages_[0], TMessageBoxRequest{});
        QCOMPARE(Control<QLineEdit>("FileNameText")->text(), name);
        QCOMPARE(Facts(), QStringList(8, QString()));
    }

    void databaseErrorShowsTheDefaultBox_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("sharing violation") << 32 << QStringLiteral("I/O error 32.");
        QTest::newRow("access denied") << 5 << QStringLiteral("File access denied.");
    }

    void databaseErrorShowsTheDefaultBox() {
        QFETCH(int, code);
        QFETCH(QString, text);
        identify_ = [](const tarsik::TScanControl&) { return std::optional<std::string>("Old"); };
        Browse(dir_->Write("previous.exe", PreviousPe()));
        identify_ = [code](const tarsik::TScanControl&) -> std::optional<std::string> {
            throw tarsik::EInOutError(code);
        };
        Browse(dir_->Write("chosen.exe", TwoSectionPe()));

        QCOMPARE(messages_.size(), std::size_t{1});
        QCOMPARE(messages_[0], (TMessageBoxRequest{QStringLiteral("Tarsik"), text,
                                                   TMessageBoxRequest::TIcon::Stop}));
        QStringList facts{"6.0", "Unknown", "00001010", "00000210", "558BEC90", ".text", "", "2"};
        QCOMPARE(Facts(), facts);
        // The error ended that click only: the next one works.
        identify_ = [](const tarsik::TScanControl&) { return std::optional<std::string>("New"); };
        Browse(dir_->Write("again.exe", TwoSectionPe()));
        QCOMPARE(Control<QLineEdit>("InfoText")->text(), QStringLiteral("New"));
    }

    // The user's own database is read before the shipped one beside the program: its line names
    // the file first; without it, or with a loop of links in its place, the shipped line does.
    void userDatabaseNamesAFileBeforeTheShippedOne() {
        FormServices().Identify = RealFormServices().Identify;
        const std::filesystem::path user = tarsik::test::TestUserDatabase();
        struct TRemoved {
            std::filesystem::path folder;
            ~TRemoved() {
                std::error_code ignored;
                std::filesystem::remove_all(folder, ignored);
            }
        } removed{user.parent_path()};
        std::filesystem::create_directories(user.parent_path());
        std::ofstream(user) << "[Mine=C705]\n";
        // The shipped database names this sample; the user's line names it too.
        const auto sample = dir_->Path() / "sample.exe";
        std::filesystem::copy_file(
            std::filesystem::path(TARSIK_TEST_DATA_DIR) / "mingw-x86-gui.exe", sample);
        Browse(sample);
        QCOMPARE(Control<QLineEdit>("InfoText")->text(), QStringLiteral("Mine"));
        std::filesystem::remove(user);
        Browse(sample);
        QCOMPARE(Control<QLineEdit>("InfoText")->text(),
                 QStringLiteral("MinGW-w64 CRT (x86, GUI)"));
        QVERIFY(messages_.empty());
#ifndef _WIN32
        // A link to itself leads to no file, as a dangling link does: skipped, as the command
        // line skips it.
        std::filesystem::remove(user);
        std::filesystem::create_symlink(user, user);
        Browse(sample);
        QCOMPARE(Control<QLineEdit>("InfoText")->text(),
                 QStringLiteral("MinGW-w64 CRT (x86, GUI)"));
        QVERIFY(messages_.empty());
#endif
    }

    // No database line: the structure's maker stands in the box, marked as such, and a DLL says
    // so beside its subsystem; a file that neither names stays "Unknown!".
    void structureAnswersWhenTheDatabaseDoesNot() {
        identify_ = [](const tarsik::TScanControl&) {
            return std::optional<std::string>("Unknown!");
        };
        const auto go = dir_->Path() / "go.dll";
        std::filesystem::copy_file(
            std::filesystem::path(TARSIK_TEST_DATA_DIR) / "samples" / "go-amd64-dll.dll", go);
        Browse(go);
        const QLineEdit* info = Control<QLineEdit>("InfoText");
        QVERIFY2(info->text().startsWith(QStringLiteral("Go ")) &&
                     info->text().endsWith(QStringLiteral(" (structure)")),
                 qPrintable(info->text()));
        QCOMPARE(Control<QLineEdit>("subsystemtext")->text(), QStringLiteral("Win32 Console, DLL"));
        Browse(dir_->Write("two.exe", TwoSectionPe()));
        QCOMPARE(info->text(), QStringLiteral("Unknown!"));
        QVERIFY(!Control<QLineEdit>("subsystemtext")->text().contains(QStringLiteral("DLL")));

        // A Native image is a driver by its WDM flag or, without it, by importing the kernel.
        const struct {
            const char* Module;
            std::uint16_t DllCharacteristics;
            bool Driver;
        } natives[] = {{"ntoskrnl.exe", 0, true},
                       {"HAL.dll", 0, true},
                       {"ntdll.dll", 0, false},
                       {"ntdll.dll", tarsik::DllWdmDriver, true}};
        for (const auto& native : natives) {
            // One import descriptor at the data section's start, its lookup table at 0x40, its
            // address table at 0x50, the module's name at 0x60 and the function's at 0x70.
            constexpr std::uint32_t At = TPeBuilder::DataOffset, Rva = TPeBuilder::DataRva;
            const auto bytes = TPeBuilder()
                                   .DataSection()
                                   .Field16(92, 1)
                                   .Field16(94, native.DllCharacteristics)
                                   .Directory(1, Rva, 0x28)
                                   .Words32At(At, {Rva + 0x40, 0, 0, Rva + 0x60, Rva + 0x50})
                                   .Words32At(At + 0x40, {Rva + 0x70, 0})
                                   .Words32At(At + 0x50, {Rva + 0x70, 0})
                                   .TextAt(At + 0x60, native.Module)
                                   .TextAt(At + 0x72, "IoCreateDevice")
                                   .Build();
            Browse(dir_->Write("native.sys", bytes));
            const QString subsystem = Control<QLineEdit>("subsystemtext")->text();
            QVERIFY2(
                subsystem.endsWith(QStringLiteral(", driver")) == native.Driver,
                qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(native.Module), subsystem)));
        }
    }

    // The Information box keeps the signature's answer; what the file's structure says made it is
    // its tooltip, and a file without such marks leaves none behind.
    void findingsAreTheInformationTooltip() {
        const auto sample = dir_->Path() / "sample.exe";
        std::filesystem::copy_file(
            std::filesystem::path(TARSIK_TEST_DATA_DIR) / "mingw-x86-gui.exe", sample);
        Browse(sample);
        const QLineEdit* info = Control<QLineEdit>("InfoText");
        QVERIFY2(info->toolTip().contains(QStringLiteral("linker: GNU ld")),
                 qPrintable(info->toolTip()));
        QVERIFY(!info->toolTip().contains(info->text()));
        Browse(dir_->Write("two.exe", TwoSectionPe()));
        QVERIFY2(!info->toolTip().contains(QStringLiteral("GNU ld")), qPrintable(info->toolTip()));
    }

#ifndef _WIN32
    // A FIFO, or a link to one, typed in the Open dialog is refused at once, as a folder is: the
    // window never waits for a writer that may never come.
    void fifoIsRefusedWithoutWaiting() {
        Browse(dir_->Write("previous.exe", PreviousPe()));
        const QString name = Control<QLineEdit>("FileNameText")->text();
        const QStringList facts = Facts();
        tarsik::test::TFifoGuard fifo(dir_->Path() / "fifo.exe");
        QVERIFY(fifo.Made());
        std::filesystem::create_symlink(fifo.Path(), dir_->Path() / "link.exe");
        Browse(fifo.Path());
        Browse(dir_->Path() / "link.exe");
        QVERIFY2(!fifo.Finish(), "the window waited for a writer");
        QCOMPARE(Control<QLineEdit>("FileNameText")->text(), name);
        QCOMPARE(Facts(), facts);
        QVERIFY(messages_.empty());
    }
#endif

    // The chosen file's read fails part way, here in the identification after its headers were
    // shown: the error's message in the default box, and none of its facts left standing.
    void readErrorShowsTheDefaultBoxAndNoFacts() {
        Browse(dir_->Write("previous.exe", PreviousPe()));
        identify_ = [](const tarsik::TScanControl&) -> std::optional<std::string> {
            throw tarsik::EFileReadError(5, "Input/output error");
        };
        const auto chosen = dir_->Write("chosen.exe", TwoSectionPe());
        Browse(chosen);

        QCOMPARE(messages_.size(), std::size_t{1});
        QCOMPARE(messages_[0], (TMessageBoxRequest{QStringLiteral("Tarsik"),
                                                   QStringLiteral("Input/output error."),
                                                   TMessageBoxRequest::TIcon::Stop}));
        QCOMPARE(Control<QLineEdit>("FileNameText")->text(),
                 QString::fromStdString(chosen.string()));
        QCOMPARE(Facts(), QStringList(8, QString()));
        QCOMPARE(Grid()->rowCount(), 0);
        const auto& current = tarsik::CurrentHeaders();
        QVERIFY(std::all_of(current.begin(), current.end(),
                            [](std::byte b) { return b == std::byte{0}; }));
    }

    // Clicks and drops handled inside a running identification: a second browse and a drop are
    // refused, Exit stops the scan at once.
    void clicksDuringIdentification() {
        Browse(dir_->Write("previous.exe", PreviousPe()));
        const auto other = dir_->Write("other.exe", TwoSectionPe());
        const int choicesBefore = choices_;
        const std::size_t identifiedBefore = identifiedOffsets_.size();
        bool stoppedAtOnce = false;
        std::pair<bool, bool> dropTaken{true, true};
        identify_ = [&](const tarsik::TScanControl& control) -> std::optional<std::string> {
            QTest::mouseClick(Control<QPushButton>("Button1"), Qt::LeftButton);
            dropTaken = Drop({FileUrl(other)});
            if (control.StopRequested()) return std::nullopt;
            QTest::mouseClick(Control<QPushButton>("ExitBtn"), Qt::LeftButton);
            stoppedAtOnce = control.StopRequested();
            return std::nullopt;
        };
        Browse(dir_->Write("chosen.exe", TwoSectionPe()));
        QCOMPARE(choices_, choicesBefore + 1);  // the nested click never reached the dialog
        QCOMPARE(dropTaken, std::pair(false, false));
        QCoreApplication::processEvents();
        QCOMPARE(identifiedOffsets_.size(), identifiedBefore + 1);
        QVERIFY(Control<QLineEdit>("FileNameText")->text().endsWith(QStringLiteral("chosen.exe")));
        QVERIFY(stoppedAtOnce);
        QVERIFY(form_->EndRequested());
        QVERIFY(!form_->Identifying());
        QCOMPARE(Control<QLineEdit>("InfoText")->text(), QString());
    }

    // "exe" stays first and selected; the others spare typing a library's or a loader's name.
    void dialogOffersPeImagesAndAllFiles() {
        Browse(std::optional<QString>());
        QCOMPARE(dialogFilters_,
                 (QStringList{"exe (*.exe)",
                              "PE images (*.exe *.dll *.sys *.ocx *.scr *.cpl *.efi *.drv *.node "
                              "*.mui)",
                              "All files (*)"}));
        QCOMPARE(dialogSelectedFilter_, QStringLiteral("exe (*.exe)"));
    }

    // The file named on the command line is inspected once the window runs, as a pick is.
    void givenFileIsInspectedAsAPick_data() {
        QTest::addColumn<QString>("given");  // relative to the test's folder
        QTest::addColumn<bool>("inspected");
        QTest::newRow("PE") << QStringLiteral("given.exe") << true;
        QTest::newRow("relative path") << QStringLiteral("sub/../given.exe") << true;
        QTest::newRow("missing") << QStringLiteral("missing.exe") << false;
        QTest::newRow("folder") << QStringLiteral(".") << false;
    }

    void givenFileIsInspectedAsAPick() {
        QFETCH(QString, given);
        QFETCH(bool, inspected);
        const auto path = dir_->Write("given.exe", TwoSectionPe());
        std::filesystem::create_directory(dir_->Path() / "sub");
        const QString previous = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString(dir_->Path().string()));
        form_ = std::make_unique<TMainForm>(nullptr, given);
        QDir::setCurrent(previous);
        QVERIFY(Control<QLineEdit>("FileNameText")->text().isEmpty());  // not before the loop runs
        QCoreApplication::processEvents();

        QCOMPARE(Control<QLineEdit>("FileNameText")->text(),
                 inspected ? QDir::toNativeSeparators(
                                 QFileInfo(QString::fromStdString(path.string())).absoluteFilePath())
                           : QString());
        QCOMPARE(Facts()[6], inspected ? QStringLiteral("Found") : QString());
        QVERIFY(messages_.empty());
        QCOMPARE(choices_, 0);
    }

    // The running window takes one absolute path per connection and nothing else, and keeps
    // listening after whatever it dropped.
    void handOverTakesOneAbsolutePath_data() {
        // "@" stands for the absolute path of an existing file, garbage.exe, that must not be
        // shown.
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("relative path") << QByteArray("garbage.exe");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not UTF-8") << QByteArray("@\xff");
        QTest::newRow("NUL inside") << QByteArray("@\0/x", 4);
        QTest::newRow("over-long")
            << (QByteArray("@") + QByteArray(tarsik::platform::MaxHandedPathBytes, '/'));
    }

    void handOverTakesOneAbsolutePath() {
        QFETCH(QByteArray, message);
        if (tarsik::platform::RunningUnderWine())
            QSKIP("Wine's pipes lose or hold up a hand-over now and then; under Wine the hand-over "
                  "is tried between two tarsik.exe by scripts/check-windows-window.sh instead");
        const auto garbageFile = dir_->Write("garbage.exe", TwoSectionPe());
        message.replace('@', QByteArray::fromStdString(garbageFile.string()));
        const QString channel = TestChannel();
        FormServices().HandOverChannel = [channel] { return std::optional<QString>(channel); };
        form_ = std::make_unique<TMainForm>();
        const auto previous = dir_->Write("previous.exe", PreviousPe());
        Browse(previous);
        // A relative name would be found here.
        const QString cwd = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString(dir_->Path().string()));

        QLocalSocket garbage;
        garbage.connectToServer(channel);
        QVERIFY(garbage.waitForConnected(2000));
        garbage.write(message);
        garbage.flush();
        garbage.disconnectFromServer();
        // A sender that never finishes does not hold up the next one.
        QLocalSocket stalled;
        stalled.connectToServer(channel);
        QVERIFY(stalled.waitForConnected(2000));
        stalled.write(QByteArray::fromStdString(garbageFile.string()));
        stalled.flush();
        QTest::qWait(200);
        QDir::setCurrent(cwd);
        QCOMPARE(Control<QLineEdit>("FileNameText")->text(),
                 QString::fromStdString(previous.string()));

        const auto handed = dir_->Write("handed.exe", TwoSectionPe());
        // Sent from a thread of its own, as from another process: a Windows pipe takes a write
        // only as the window reads it, which needs this thread's event loop.
        bool delivered = false;
        const std::unique_ptr<QThread> sender(QThread::create([&] {
            delivered =
                tarsik::platform::HandOverFile(channel, QString::fromStdString(handed.string()));
        }));
        sender->start();
        QTRY_COMPARE(Control<QLineEdit>("FileNameText")->text(),
                     QString::fromStdString(handed.string()));
        QVERIFY(sender->wait(10000));
        QVERIFY(delivered);
        QCOMPARE(Facts()[0], QStringLiteral("6.0"));
        QVERIFY(messages_.empty());
    }

    // A file handed over during an identification is inspected once it is over, not lost.
    void handOverWaitsForTheRunningIdentification() {
        const auto handed = dir_->Write("handed.exe", TwoSectionPe());
        bool once = false;
        identify_ = [&](const tarsik::TScanControl&) {
            if (!std::exchange(once, true))
                form_->FormHandOver(QString::fromStdString(handed.string()));
            return std::optional<std::string>("Found");
        };
        Browse(dir_->Write("chosen.exe", PreviousPe()));
        QVERIFY(Control<QLineEdit>("FileNameText")->text().endsWith(QStringLiteral("chosen.exe")));
        QCoreApplication::processEvents();
        QCOMPARE(Control<QLineEdit>("FileNameText")->text(),
                 QString::fromStdString(handed.string()));
        QCOMPARE(identifiedOffsets_, (std::vector<std::uint32_t>{0x604, 0x210}));
    }
};

QTEST_MAIN(MainFormTest)
#include "MainFormTest.moc"
