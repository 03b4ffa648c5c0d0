// The header detail window, the directory window and the About window.
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStringList>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "FormStyle.h"
#include "Imports.h"
#include "PEFullInfo.h"
#include "about.h"
#include "forms/CurrentHeaders.h"
#include "inspection/image/ImageReport.h"
#include "inspection/io/FileSource.h"
#include "platform/SignatureDatabase.h"
#include "tests/support/PeBuilder.h"
#include "tests/support/UserData.h"

namespace {

// The values also index WindowNames, so the two must keep the same order. Data rows carry a kind
// as int, and the test casts it back before calling MakeWindow.
enum TWindowKind { SecWindow, DirWindow, AboutWindow };

// The header detail window's label and box pairs, in tab order, with the fixture's value of each
// field: every field differs from the others, so a box showing the wrong field is caught.
struct TFieldRow {
    const char* label;
    int labelLeft;
    int top;
    const char* box;
    int boxLeft;
    // The block starts with the 4-byte signature and the 20-byte file header, so offsets from 24
    // on lie in the optional header: the entry point is at 24 + 16 = 40.
    std::size_t offset;  // in the NT header block
    // Either 16 or 32; it chooses between Field16 and Field32 when the fixture is built. The box
    // shows eight digits in both cases, so the 16-bit 0x010B appears as 0000010B.
    int bits;
    std::uint32_t value;
    // Must stay equal to value written as eight upper-case hex digits. Shifted also parses it back
    // to a number, so it may hold nothing but hex digits.
    const char* shown;
};

// The row order is what tabOrder expects, so moving a row changes that test. The offsets are those
// of a 32-bit header; FixtureHeaders64 names the ones it must not fill from here.
constexpr TFieldRow FieldRows[] = {
    {"EntryPoint:", 16, 24, "eptext", 96, 40, 32, 0x00401A2B, "00401A2B"},
    {"ImageBase:", 16, 48, "imgbasetext", 96, 52, 32, 0x10400000, "10400000"},
    {"SizeOfImage:", 16, 72, "sizeimgtext", 96, 80, 32, 0x0005E000, "0005E000"},
    {"BaseOfCode:", 16, 96, "basecodetext", 96, 44, 32, 0x00001C00, "00001C00"},
    {"BaseOfData:", 16, 120, "basedatatext", 96, 48, 32, 0x00033000, "00033000"},
    {"SectionAlignment:", 16, 144, "sectaligntext", 96, 56, 32, 0x00004000, "00004000"},
    {"FileAlignment:", 16, 168, "filealigntext", 96, 60, 32, 0x00000600, "00000600"},
    {"Magic:", 16, 192, "magictext", 96, 24, 16, 0x010B, "0000010B"},
    {"SubSystem:", 192, 24, "subsystemtext", 304, 92, 16, 0x0002, "00000002"},
    {"NumberOfSections:", 192, 48, "numsectext", 304, 6, 16, 0x0003, "00000003"},
    {"TimeDateStamp:", 192, 72, "timedatetext", 304, 8, 32, 0x5F3C2A19, "5F3C2A19"},
    {"SizeOfHeaders:", 192, 96, "sizeheadtext", 304, 84, 32, 0x00000400, "00000400"},
    {"Characteristics:", 192, 120, "chartext", 304, 22, 16, 0x818F, "0000818F"},
    {"Checksum:", 192, 144, "checksumtext", 304, 88, 32, 0x0006D3F1, "0006D3F1"},
    {"SizeOfOptionalHeader:", 192, 168, "optheadertext", 304, 20, 16, 0x00E0, "000000E0"},
    {"NumOfRvaAndSizes:", 192, 192, "rvatext", 304, 116, 32, 0x00000010, "00000010"},
};

// The directory window's rows, top to bottom. The fixture fills all sixteen directory entries,
// entry i with address 0x10203000 + i * 0x01000100 and size 0x00405000 + i * 0x00010001.
struct TDirRow {
    const char* label;
    int top;
    // The row's label must have this box as its buddy; the size box has no label tied to it.
    const char* addressBox;
    const char* sizeBox;
    const char* address;
    const char* size;
};

// The rows do not follow the order of the entries: TLSTable is entry 9 and Debug is entry 6. For
// TLSTable the address is 0x10203000 + 9 * 0x01000100 = 0x19203900 and the size 0x00405000 + 9 *
// 0x00010001 = 0x00495009.
constexpr TDirRow DirRows[] = {
    {"ExportTable:", 32, "exporttabletext", "exporttablesize", "10203000", "00405000"},
    {"ImportTable:", 56, "importtabletext", "importtablesize", "11203100", "00415001"},
    {"Resource:", 80, "restext", "ressize", "12203200", "00425002"},
    {"TLSTable:", 104, "tlstext", "tlssize", "19203900", "00495009"},
    {"Debug:", 128, "debugtext", "debugsize", "16203600", "00465006"},
};

// The remaining controls; a width of zero leaves width and height unchecked.
struct TPlacement {
    TWindowKind window;
    const char* control;  // object name, or the text of an unnamed label
    // Relative to the window itself, which the test requires to be the control's direct parent.
    QRect geometry;
};

// CloseBtn occurs once for each window, so a control's name identifies a row only together with
// its window; the test row names are built from both.
const TPlacement OtherPlacements[] = {
    {SecWindow, "GroupBox1", QRect(8, 8, 401, 225)},
    {SecWindow, "CloseBtn", QRect(168, 240, 75, 17)},
    {DirWindow, "RVA", QRect(112, 8, 0, 0)},
    {DirWindow, "SIZE", QRect(216, 8, 0, 0)},
    {DirWindow, "CloseBtn", QRect(104, 160, 75, 17)},
    {AboutWindow, "Label1", QRect(8, 8, 231, 52)},
    {AboutWindow, "Label2", QRect(8, 64, 0, 0)},
    {AboutWindow, "Label3", QRect(8, 80, 0, 0)},
    {AboutWindow, "Label4", QRect(8, 104, 0, 0)},
    {AboutWindow, "CloseBtn", QRect(80, 136, 75, 17)},
};

// Indexed by TWindowKind; used only to name test rows.
const char* const WindowNames[] = {"header detail", "directory", "about"};

// Builds a whole image file in memory and runs it through the real inspection, so the windows are
// filled with headers that came the same way as those of a file. The shift is added to every table
// value and directory entry, which gives a second set of headers that differs in every box; zero
// gives the values in the tables.
tarsik::TWindowHeaderBlock FixtureHeaders(std::uint32_t shift = 0) {
    tarsik::test::TPeBuilder builder;
    for (const TFieldRow& row : FieldRows) {
        const std::uint32_t value = row.value + shift;
        // Offset 6 is the section count, which goes through the builder's own call instead of a
        // plain field write.
        if (row.offset == 6) {
            builder.NumberOfSections(static_cast<std::uint16_t>(value));
        } else if (row.bits == 16) {
            // The narrowing loses nothing as long as value plus shift stays below 0x10000; the
            // largest 16-bit row with the shift used here is 0x818F + 0x11 = 0x81A0.
            builder.Field16(row.offset, static_cast<std::uint16_t>(value));
        } else {
            builder.Field32(row.offset, value);
        }
    }
    // Non-zero neighbours of 16-bit fields, so that reading one as 32 bits shows.
    builder.Field8(26, 6).Field16(94, 0x8140);
    // In a 32-bit header the directory begins at 120, eight bytes an entry, address first and size
    // four bytes on. Entry 9 is therefore written at 192 and 196. All sixteen are filled, so a
    // window that takes a neighbouring entry shows a different number.
    for (std::uint32_t entry = 0; entry < 16; ++entry) {
        builder.Field32(120 + 8 * entry, 0x10203000 + entry * 0x01000100 + shift);
        builder.Field32(124 + 8 * entry, 0x00405000 + entry * 0x00010001 + shift);
    }
    const std::vector<std::byte> file = builder.Build();
    const tarsik::TImageReport report = tarsik::InspectImage(tarsik::TMemorySource(file));
    // QVERIFY cannot be used in a function that returns a value, so a broken fixture ends the
    // whole run here. This must hold for shifted headers too, where even Magic changes: 0x010B +
    // 0x11 = 0x011C.
    if (report.Stage != tarsik::TInspectStage::PeImage) qFatal("the fixture is no PE image");
    return report.Headers;
}

// A 64-bit image with the same values in the fields that do not move. Its moved fields all
// differ from what the 32-bit places hold: the 32-bit BaseOfData and ImageBase places hold the
// halves of a base above 4 GiB, and the 32-bit count and directory places hold other entries.
tarsik::TWindowHeaderBlock FixtureHeaders64() {
    tarsik::test::TPeBuilder builder;
    builder.Pe32Plus();
    for (const TFieldRow& row : FieldRows) {
        if (row.offset == 6) {
            builder.NumberOfSections(static_cast<std::uint16_t>(row.value));
        } else if (row.offset == 48 || row.offset == 52 || row.offset == 116 || row.offset == 24 ||
                   row.offset == 20) {
            // These are BaseOfData, ImageBase, NumOfRvaAndSizes, Magic and SizeOfOptionalHeader.
            // Writing the 32-bit values would spoil the wide layout, for instance by putting a
            // 32-bit base into the upper half of the 64-bit one.
            continue;  // set by Pe32Plus or below
        } else if (row.bits == 16) {
            builder.Field16(row.offset, static_cast<std::uint16_t>(row.value));
        } else {
            builder.Field32(row.offset, row.value);
        }
    }
    // The 64-bit base fills offsets 48 to 55, so a reader using 32-bit places would find 1A2B0000
    // as BaseOfData and 00007FF6 as ImageBase. Offset 116, where a 32-bit header has its directory
    // count, gets a value that cannot pass for sixteen.
    builder.Field64(48, 0x00007FF61A2B0000).Field32(116, 0x00100000);
    builder.Field32(120, 0x00001000).Field32(128, 0x7F7F7F7F);  // heap commit, loader flags
    // The directory begins 16 bytes later than in a 32-bit header, so each 32-bit place holds the
    // entry two before it. Reading Resource at its 32-bit place, 120 + 2 * 8 = 136, gives entry 0
    // and 20203000 instead of 22203200.
    for (std::uint32_t entry = 0; entry < 14; ++entry) {
        builder.Field32(136 + 8 * entry, 0x20203000 + entry * 0x01000100);
        builder.Field32(140 + 8 * entry, 0x00506000 + entry * 0x00010001);
    }
    const std::vector<std::byte> file = builder.Build();
    const tarsik::TImageReport report = tarsik::InspectImage(tarsik::TMemorySource(file));
    if (report.Stage != tarsik::TInspectStage::PeImage) qFatal("the fixture is no PE image");
    return report.Headers;
}

// The 64-bit fixture's boxes that differ from the 32-bit one's.
const std::pair<const char*, const char*> Moved64[] = {
    {"imgbasetext", "00007FF61A2B0000"}, {"basedatatext", ""},    {"magictext", "0000020B"},
    {"optheadertext", "000000F0"},       {"rvatext", "00000010"},
};

// Must have as many rows as DirRows: the 64-bit test picks one of the two arrays with a
// conditional expression and loops over the result, which compiles only while both have the same
// type. Entry i has address 0x20203000 + i * 0x01000100 and size 0x00506000 + i * 0x00010001.
const TDirRow DirRows64[] = {
    {"ExportTable:", 32, "exporttabletext", "exporttablesize", "20203000", "00506000"},
    {"ImportTable:", 56, "importtabletext", "importtablesize", "21203100", "00516001"},
    {"Resource:", 80, "restext", "ressize", "22203200", "00526002"},
    {"TLSTable:", 104, "tlstext", "tlssize", "29203900", "00596009"},
    {"Debug:", 128, "debugtext", "debugsize", "26203600", "00566006"},
};

// Whether the box's whole text shows inside its frame.
bool TextFits(const QLineEdit* box) {
    constexpr int innerMargin = 2;  // the line edit's own margin inside the frame, each side
    // Asked of the box's own style, because the frame width differs from one style to another.
    const int frame = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, box);
    const QMargins margins = box->textMargins();
    // Frame and inner margin count on both sides. With a frame of 2 and no text margins, a box 89
    // wide has 89 - 4 - 4 = 81 pixels for its text.
    const int room = box->width() - 2 * frame - 2 * innerMargin - margins.left() - margins.right();
    return QFontMetrics(box->font()).horizontalAdvance(box->text()) <= room;
}

// Gives the text a box should show for a table value raised by shift: the hex text is parsed,
// added to and padded with zeros to eight digits. "0000010B" with 0x11 becomes "0000011C". The
// final toUpper is needed because arg writes hex letters in lower case.
QString Shifted(const char* shown, std::uint32_t shift) {
    return QStringLiteral("%1")
        .arg(QString::fromLatin1(shown).toUInt(nullptr, 16) + shift, 8, 16, QLatin1Char('0'))
        .toUpper();
}

// Searches at every depth below parent and returns the first label whose whole text is equal, or
// null. Callers must check for null before using it.
QLabel* LabelWithText(const QWidget* parent, const QString& text) {
    const QList<QLabel*> labels = parent->findChildren<QLabel*>();
    for (QLabel* label : labels) {
        if (label->text() == text) return label;
    }
    return nullptr;
}

// The object name is tried first and the label text second, so a widget named like some label's
// text would be found instead of that label. Null when neither matches.
QWidget* Control(const QWidget* window, const char* nameOrText) {
    if (auto* named = window->findChild<QWidget*>(QString::fromLatin1(nameOrText))) return named;
    return LabelWithText(window, QString::fromLatin1(nameOrText));
}

// A missing box gives a text that no box would show, so the caller's comparison fails with the
// box's name in its message and no null pointer is followed.
QString BoxText(const QWidget* window, const char* name) {
    const auto* box = window->findChild<QLineEdit*>(QString::fromLatin1(name));
    return box != nullptr ? box->text() : QStringLiteral("<no box %1>").arg(name);
}

// The widgets that Tab visits, in the order it visits them.
QStringList TabOrder(QWidget* window) {
    QStringList names;
    // The focus chain is a ring through the window and its children, so the walk ends when it
    // comes back to the window. Labels and group boxes are in the ring too and are passed over by
    // their focus policy. Visibility is not looked at, so the window need not be shown first.
    for (QWidget* widget = window->nextInFocusChain(); widget != window;
         widget = widget->nextInFocusChain()) {
        if ((widget->focusPolicy() & Qt::TabFocus) != 0 && widget->isEnabled()) {
            names << widget->objectName();
        }
    }
    return names;
}

// Whether a line of the about window names place after prefix: whole, or shortened in its middle
// as the label does with a place too long for it (the tooltip has it whole).
bool ShowsPlace(const QString& line, const QString& prefix, const QString& place) {
    if (!line.startsWith(prefix)) return false;
    const QString shown = line.mid(prefix.size());
    if (shown == place) return true;
    // U+2026 is the ellipsis that replaces the cut-out middle. For "/data/tarsik/Signs.txt" shown
    // as "/data/…/Signs.txt" the cut is at 6: "/data/" must begin the place and "/Signs.txt" must
    // end it. An ellipsis at the very start, or none, is refused, and the shown text must be
    // shorter than the place.
    const qsizetype cut = shown.indexOf(QChar(0x2026));
    return cut > 0 && shown.size() < place.size() && place.startsWith(shown.left(cut)) &&
           place.endsWith(shown.mid(cut + 1));
}

}  // namespace

// Qt Test calls the private slots in the order they are declared, and runs a test once for each
// row that the slot of the same name ending in _data adds. The tests share mainWindow_ and the
// program's current headers; each makes its own windows, so none depends on what another test did
// to a window.
class TSecondaryWindowsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test knows this slot and the next by name: one runs once before the first test, the other
    // once after the last.
    void initTestCase();
    void cleanupTestCase();

    void boxesShowZerosBeforeAnyFile();
    void secFormShowsEachField_data();
    void secFormShowsEachField();
    void dirFormShowsEachDirectory_data();
    void dirFormShowsEachDirectory();
    void sixtyFourBitImageShownFromItsOwnPlaces();

    void fieldRowsAreLaidOut_data();
    void fieldRowsAreLaidOut();
    void directoryRowsAreLaidOut_data();
    void directoryRowsAreLaidOut();
    void otherControlsAreLaidOut_data();
    void otherControlsAreLaidOut();
    void tabOrder();

    void windowsShareTheLook_data();
    void windowsShareTheLook();
    void windowsOpenCentred_data();
    void windowsOpenCentred();
    void closeHidesAndReopensAfresh_data();
    void closeHidesAndReopensAfresh();
    void enterAndEscLeaveOpen_data();
    void enterAndEscLeaveOpen();

    void builtWhenFirstShownAsWhenMade_data();
    void builtWhenFirstShownAsWhenMade();

    void aboutNamesTheProduct();
    void aboutNamesTheDatabasesInUse();
    void aboutLinksOpenTheirAddress_data();
    void aboutLinksOpenTheirAddress();

private:
    std::unique_ptr<TSecondaryWindow> MakeWindow(
        TWindowKind kind, TSecondaryWindow::TBuild build = TSecondaryWindow::TBuild::Now) const;
    // Owned by the test object from initTestCase to cleanupTestCase. The windows are its Qt
    // children but are held by the tests, as locals or unique pointers, and must be gone before it
    // is deleted, or they would be destroyed twice.
    QWidget* mainWindow_ = nullptr;
};

void TSecondaryWindowsTest::initTestCase() {
    // A stand-in for the main window: the parent the windows centre on and take their font from.
    mainWindow_ = new QWidget;
    ApplyWindowStyle(mainWindow_, QSize(332, 351));
    // Places the window away from the middle of the desktop. windowsOpenCentred needs the two
    // centres to differ, since otherwise it could not tell which one a window was centred on.
    mainWindow_->move(150, 100);
    mainWindow_->show();
    // The frame position that the centring test reads is settled only once the window system has
    // shown the window.
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow_));
}

void TSecondaryWindowsTest::cleanupTestCase() { delete mainWindow_; }

std::unique_ptr<TSecondaryWindow> TSecondaryWindowsTest::MakeWindow(
    TWindowKind kind, TSecondaryWindow::TBuild build) const {
    // The about case leaves the switch and shares the final return, so every path returns a window
    // and the compiler can still warn when a new kind has no case.
    switch (kind) {
        case SecWindow:
            return std::make_unique<TSecForm>(mainWindow_, build);
        case DirWindow:
            return std::make_unique<TDirForm>(mainWindow_, build);
        case AboutWindow:
            break;
    }
    return std::make_unique<TAboutForm>(mainWindow_, build);
}

void TSecondaryWindowsTest::builtWhenFirstShownAsWhenMade_data() {
    QTest::addColumn<int>("kind");
    for (TWindowKind kind : {SecWindow, DirWindow, AboutWindow})
        QTest::newRow(WindowNames[kind]) << int(kind);
}

// Start-up makes the windows without their controls; shown (or filled) later, they are the same
// windows, every control showing.
void TSecondaryWindowsTest::builtWhenFirstShownAsWhenMade() {
    QFETCH(int, kind);
    // Both windows must start from the same state, whatever headers an earlier test left behind.
    tarsik::ResetCurrentHeaders();
    const auto made = MakeWindow(TWindowKind(kind));
    const auto later = MakeWindow(TWindowKind(kind), TSecondaryWindow::TBuild::WhenFirstNeeded);
    // Filling before showing makes these two windows build their boxes early and keep the values.
    // The about window has nothing to fill, so for it the show call alone must bring the controls.
    if (auto* sec = dynamic_cast<TSecForm*>(later.get())) sec->FillBoxes(FixtureHeaders());
    if (auto* dir = dynamic_cast<TDirForm*>(later.get())) dir->FillBoxes(FixtureHeaders());
    later->show();
    QVERIFY(QTest::qWaitForWindowExposed(later.get()));

    // Describes each label, box and button as name, position and size, such as "CloseBtn 168,240
    // 75x17". The list is sorted, so the order of creation does not count. Texts are left out on
    // purpose of the comparison: one window has been filled and the other has not.
    const auto controls = [](const QWidget* window) {
        QStringList found;
        for (const QWidget* control : window->findChildren<QWidget*>())
            if (qobject_cast<const QLabel*>(control) || qobject_cast<const QLineEdit*>(control) ||
                qobject_cast<const QPushButton*>(control))
                found << QStringLiteral("%1 %2,%3 %4x%5")
                             .arg(control->objectName())
                             .arg(control->x())
                             .arg(control->y())
                             .arg(control->width())
                             .arg(control->height());
        found.sort();
        return found;
    };
    QCOMPARE(controls(later.get()), controls(made.get()));
    // Qt keeps a child hidden when it is added to a parent that is already visible, so controls
    // built too late would have the right geometry and still not show.
    for (const QWidget* control : later->findChildren<QWidget*>())
        if (control->parentWidget() == later.get())
            QVERIFY2(control->isVisible(), qPrintable(control->objectName()));
    if (kind != AboutWindow) {
        const QList<QLineEdit*> boxes = later->findChildren<QLineEdit*>();
        // Geometry alone would also match if the values had been lost on the way to boxes built
        // late. One box other than zeros proves the fill arrived; an empty list fails as well.
        QVERIFY(std::any_of(boxes.begin(), boxes.end(), [](const QLineEdit* box) {
            return box->text() != QStringLiteral("00000000");
        }));
    }
    later->hide();
}

void TSecondaryWindowsTest::boxesShowZerosBeforeAnyFile() {
    // The windows are not filled here, so what they show is what they start with when no file has
    // been read.
    tarsik::ResetCurrentHeaders();
    for (TWindowKind kind : {SecWindow, DirWindow}) {
        const auto window = MakeWindow(kind);
        const QList<QLineEdit*> boxes = window->findChildren<QLineEdit*>();
        // Sixteen field rows, and five directory rows with two boxes each.
        QCOMPARE(boxes.size(), kind == SecWindow ? 16 : 10);
        for (const QLineEdit* box : boxes) QCOMPARE(box->text(), QStringLiteral("00000000"));
    }
}

void TSecondaryWindowsTest::secFormShowsEachField_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("shown");
    for (const TFieldRow& row : FieldRows) {
        // Rows are named after the box, so a failure names the field and a single one can be run
        // by itself.
        QTest::newRow(row.box) << QString::fromLatin1(row.box) << QString::fromLatin1(row.shown);
    }
}

void TSecondaryWindowsTest::secFormShowsEachField() {
    QFETCH(QString, box);
    QFETCH(QString, shown);
    TSecForm window(mainWindow_);
    window.FillBoxes(FixtureHeaders());
    QCOMPARE(BoxText(&window, box.toLatin1().constData()), shown);
}

void TSecondaryWindowsTest::dirFormShowsEachDirectory_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("shown");
    for (const TDirRow& row : DirRows) {
        // Address and size are separate rows, so one wrong box does not hide the result of the
        // other.
        QTest::newRow(row.addressBox)
            << QString::fromLatin1(row.addressBox) << QString::fromLatin1(row.address);
        QTest::newRow(row.sizeBox)
            << QString::fromLatin1(row.sizeBox) << QString::fromLatin1(row.size);
    }
}

void TSecondaryWindowsTest::dirFormShowsEachDirectory() {
    QFETCH(QString, box);
    QFETCH(QString, shown);
    TDirForm window(mainWindow_);
    window.FillBoxes(FixtureHeaders());
    QCOMPARE(BoxText(&window, box.toLatin1().constData()), shown);
}

void TSecondaryWindowsTest::sixtyFourBitImageShownFromItsOwnPlaces() {
    TSecForm secForm(mainWindow_);
    TDirForm dirForm(mainWindow_);
    // Taken before any filling and from a box whose text is eight digits in both formats; it is
    // the font that imgbasetext must have again after the 64-bit pass.
    const QFont windowFont = secForm.findChild<QLineEdit*>(QStringLiteral("eptext"))->font();
    // A 32-bit file before and after, so that nothing of the 64-bit showing stays behind.
    for (const bool wide : {false, true, false}) {
        secForm.FillBoxes(wide ? FixtureHeaders64() : FixtureHeaders());
        dirForm.FillBoxes(wide ? FixtureHeaders64() : FixtureHeaders());
        secForm.show();
        for (const TFieldRow& row : FieldRows) {
            // The 32-bit text is expected unless the image is wide and the box is listed in
            // Moved64. Then magictext, for example, changes from 0000010B to 0000020B, and
            // basedatatext must be empty, as a 64-bit header has no BaseOfData.
            QString shown = QString::fromLatin1(row.shown);
            for (const auto& [box, text] : Moved64)
                if (wide && qstrcmp(box, row.box) == 0) shown = QString::fromLatin1(text);
            QCOMPARE(BoxText(&secForm, row.box), shown);
        }
        for (const TDirRow& row : wide ? DirRows64 : DirRows) {
            QCOMPARE(BoxText(&dirForm, row.addressBox), QString::fromLatin1(row.address));
            QCOMPARE(BoxText(&dirForm, row.sizeBox), QString::fromLatin1(row.size));
        }
        // All sixteen digits of a 64-bit base show, in the fixed layout; eight keep the font.
        const auto* base = secForm.findChild<QLineEdit*>(QStringLiteral("imgbasetext"));
        QVERIFY(TextFits(base));
        QCOMPARE(base->geometry(), QRect(96, 48, 89, 17));
        // In the third pass this fails if a font changed for sixteen digits is kept for eight.
        if (!wide) QCOMPARE(base->font(), windowFont);
        secForm.hide();
    }
}

void TSecondaryWindowsTest::fieldRowsAreLaidOut_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QPoint>("labelPos");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QRect>("boxGeometry");
    for (const TFieldRow& row : FieldRows) {
        QTest::newRow(row.box) << QString::fromLatin1(row.label) << QPoint(row.labelLeft, row.top)
                               << QString::fromLatin1(row.box)
                               << QRect(row.boxLeft, row.top, 89, 17);
    }
}

// Positions are relative to the group box, as the labels and boxes stand inside it.
void TSecondaryWindowsTest::fieldRowsAreLaidOut() {
    QFETCH(QString, label);
    QFETCH(QPoint, labelPos);
    QFETCH(QString, box);
    QFETCH(QRect, boxGeometry);
    TSecForm window(mainWindow_);
    const auto* group = window.findChild<QGroupBox*>(QStringLiteral("GroupBox1"));
    // This check has to come before the title is read; QVERIFY returns from the test on failure,
    // so the null pointer is not used.
    QVERIFY(group != nullptr);
    QCOMPARE(group->title(), QStringLiteral("Basic Information"));

    // Only a direct child will do, because geometry is given relative to the parent; a box nested
    // deeper could have matching numbers and stand elsewhere.
    const auto* boxWidget = group->findChild<QLineEdit*>(box, Qt::FindDirectChildrenOnly);
    QVERIFY(boxWidget != nullptr);
    QCOMPARE(boxWidget->geometry(), boxGeometry);
    QVERIFY(boxWidget->isReadOnly());

    const QLabel* labelWidget = LabelWithText(group, label);
    QVERIFY(labelWidget != nullptr);
    QCOMPARE(labelWidget->parentWidget(), group);
    QCOMPARE(labelWidget->pos(), labelPos);
    QVERIFY(labelWidget->buddy() == boxWidget);  // tools that read the window name the box by it
    // The whole text shows, and it ends before its box.
    QVERIFY(labelWidget->sizeHint().width() <= labelWidget->width());
    // right() is the last pixel inside the label, so a label may touch its box: one at 16 and 80
    // wide ends at 95, just before a box at 96.
    QVERIFY(labelWidget->geometry().right() < boxWidget->x());
}

void TSecondaryWindowsTest::directoryRowsAreLaidOut_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("top");
    QTest::addColumn<QString>("addressBox");
    QTest::addColumn<QString>("sizeBox");
    for (const TDirRow& row : DirRows) {
        QTest::newRow(row.label) << QString::fromLatin1(row.label) << row.top
                                 << QString::fromLatin1(row.addressBox)
                                 << QString::fromLatin1(row.sizeBox);
    }
}

void TSecondaryWindowsTest::directoryRowsAreLaidOut() {
    QFETCH(QString, label);
    QFETCH(int, top);
    QFETCH(QString, addressBox);
    QFETCH(QString, sizeBox);
    TDirForm window(mainWindow_);
    const auto* address = window.findChild<QLineEdit*>(addressBox);
    const auto* size = window.findChild<QLineEdit*>(sizeBox);
    const QLabel* labelWidget = LabelWithText(&window, label);
    // All three are checked together before the first of them is used below.
    QVERIFY(address != nullptr && size != nullptr && labelWidget != nullptr);
    QCOMPARE(address->geometry(), QRect(80, top, 89, 17));
    // The address box ends at 80 + 89 = 169, which leaves 15 pixels before the size column.
    QCOMPARE(size->geometry(), QRect(184, top, 89, 17));
    QVERIFY(address->isReadOnly() && size->isReadOnly());
    QCOMPARE(labelWidget->pos(), QPoint(16, top));
    QVERIFY(labelWidget->buddy() == address);
    QVERIFY(labelWidget->sizeHint().width() <= labelWidget->width());
    QVERIFY(labelWidget->geometry().right() < address->x());
}

void TSecondaryWindowsTest::otherControlsAreLaidOut_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("geometry");
    for (const TPlacement& placement : OtherPlacements) {
        // addRow formats the name as printf does, giving for example "directory CloseBtn".
        QTest::addRow("%s %s", WindowNames[placement.window], placement.control)
            << int(placement.window) << QString::fromLatin1(placement.control)
            << placement.geometry;
    }
}

void TSecondaryWindowsTest::otherControlsAreLaidOut() {
    QFETCH(int, kind);
    QFETCH(QString, control);
    QFETCH(QRect, geometry);
    const auto window = MakeWindow(TWindowKind(kind));
    const QWidget* widget = Control(window.get(), control.toLatin1().constData());
    QVERIFY(widget != nullptr);
    QCOMPARE(widget->parentWidget(), window.get());
    // A zero width marks a label whose size depends on its text and font, so only its corner is
    // compared: QRect(8, 64, 0, 0) asks for position 8,64.
    if (geometry.width() == 0) {
        QCOMPARE(widget->pos(), geometry.topLeft());
    } else {
        QCOMPARE(widget->geometry(), geometry);
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        // The size hint is what the text needs. A label smaller than that would cut its text, and
        // one reaching the window's edge would be cut by the window.
        QVERIFY(label->sizeHint().width() <= label->width());
        QVERIFY(label->sizeHint().height() <= label->height());
        QVERIFY(label->geometry().right() < window->width());
    }
    if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
        QCOMPARE(button->text(), QStringLiteral("Close"));
    }
}

void TSecondaryWindowsTest::tabOrder() {
    QStringList secOrder;
    for (const TFieldRow& row : FieldRows) secOrder << QString::fromLatin1(row.box);
    secOrder << QStringLiteral("CloseBtn");
    TSecForm secForm(mainWindow_);
    QCOMPARE(TabOrder(&secForm), secOrder);

    // Unlike in the header detail window, the Close button comes first here, and Tab then goes
    // down the whole address column before the size column, not across each row.
    QStringList dirOrder{QStringLiteral("CloseBtn")};
    for (const TDirRow& row : DirRows) dirOrder << QString::fromLatin1(row.addressBox);
    for (const TDirRow& row : DirRows) dirOrder << QString::fromLatin1(row.sizeBox);
    TDirForm dirForm(mainWindow_);
    QCOMPARE(TabOrder(&dirForm), dirOrder);
}

void TSecondaryWindowsTest::windowsShareTheLook_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QSize>("clientSize");
    QTest::newRow("header detail")
        << int(SecWindow) << QStringLiteral("PE full info") << QSize(420, 265);
    QTest::newRow("directory") << int(DirWindow) << QStringLiteral("Directory Information")
                               << QSize(290, 185);
    QTest::newRow("about") << int(AboutWindow) << QStringLiteral("About...") << QSize(245, 157);
}

void TSecondaryWindowsTest::windowsShareTheLook() {
    QFETCH(int, kind);
    QFETCH(QString, caption);
    QFETCH(QSize, clientSize);
    const auto window = MakeWindow(TWindowKind(kind));
    QCOMPARE(window->windowTitle(), caption);
    QCOMPARE(window->size(), clientSize);
    // With minimum and maximum both equal to the size, the user cannot resize the window.
    QCOMPARE(window->minimumSize(), clientSize);
    QCOMPARE(window->maximumSize(), clientSize);
    const Qt::WindowFlags flags = window->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(window->font(), mainWindow_->font());
    QCOMPARE(window->palette().color(QPalette::Window), window->palette().color(QPalette::Button));
    const QList<QLineEdit*> boxes = window->findChildren<QLineEdit*>();
    // A window without line edits goes through this loop with nothing to check.
    for (const QLineEdit* box : boxes) {
        QVERIFY(box->isReadOnly());
        QCOMPARE(box->palette().color(QPalette::Base), box->palette().color(QPalette::Button));
        QCOMPARE(box->minimumHeight(), 17);
        QCOMPARE(box->maximumHeight(), 17);
    }
}

// Two more tests take their rows from this function and fetch only the kind, so a kind added here
// is tested there as well.
void TSecondaryWindowsTest::windowsOpenCentred_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("onMainWindow");  // otherwise on the desktop
    QTest::newRow("header detail") << int(SecWindow) << true;
    QTest::newRow("directory") << int(DirWindow) << false;
    QTest::newRow("about") << int(AboutWindow) << true;
}

void TSecondaryWindowsTest::windowsOpenCentred() {
    QFETCH(int, kind);
    QFETCH(bool, onMainWindow);
    const auto window = MakeWindow(TWindowKind(kind));
    const QPoint expected = onMainWindow ? mainWindow_->frameGeometry().center()
                                         : mainWindow_->screen()->availableGeometry().center();
    // If the two centres were the same point, the check below would pass for either choice and
    // prove nothing.
    QVERIFY(mainWindow_->frameGeometry().center() !=
            window->screen()->availableGeometry().center());
    for (int opening = 0; opening < 2; ++opening) {
        // open() shows the dialog as modal and returns at once, so the test can measure it; exec()
        // would block here.
        window->open();
        const QPoint centre = window->frameGeometry().center();
        // Centres are whole pixels, so halving odd sizes may be off by one in each direction. An
        // offset of 1,1 has length 2 and passes; 2,1 has length 3 and fails.
        QVERIFY2((centre - expected).manhattanLength() <= 2,
                 qPrintable(QStringLiteral("centre %1,%2 expected %3,%4 opening %5")
                                .arg(centre.x())
                                .arg(centre.y())
                                .arg(expected.x())
                                .arg(expected.y())
                                .arg(opening)));
        window->CloseBtnClick();
        window->move(0, 0);  // each opening centres it again
    }
}

void TSecondaryWindowsTest::closeHidesAndReopensAfresh_data() { windowsOpenCentred_data(); }

void TSecondaryWindowsTest::closeHidesAndReopensAfresh() {
    QFETCH(int, kind);
    const auto window = MakeWindow(TWindowKind(kind));
    auto* detail = dynamic_cast<TSecForm*>(window.get());
    auto* directory = dynamic_cast<TDirForm*>(window.get());
    // Fills whichever of the two header windows this is; for the about window both pointers are
    // null and the call does nothing.
    const auto fill = [&](const tarsik::TWindowHeaderBlock& headers) {
        if (detail != nullptr) detail->FillBoxes(headers);
        if (directory != nullptr) directory->FillBoxes(headers);
    };
    auto* closeBtn = window->findChild<QPushButton*>(QStringLiteral("CloseBtn"));
    QVERIFY(closeBtn != nullptr);
    // Turns null when the window is destroyed, which is how the test learns that closing only hid
    // it.
    QPointer<QWidget> alive(window.get());

    // The modal showing ends with "Close"; a guard ends it otherwise, with a code Close never
    // gives.
    fill(FixtureHeaders());
    // Both timers must be set before exec(), which does not return until the dialog ends; this one
    // fires as soon as the dialog's own event loop runs. The guard is tied to the window, so it is
    // dropped if the window is destroyed before the five seconds are over.
    QTimer::singleShot(0, closeBtn, [closeBtn] { closeBtn->click(); });
    QTimer::singleShot(5000, window.get(), [&window] { window->done(42); });
    QCOMPARE(window->exec(), int(QDialog::Rejected));
    QVERIFY(!window->isVisible());

    // The system menu's close hides it too; neither destroys it.
    window->open();
    QVERIFY(window->isVisible());
    QVERIFY(window->close());
    QVERIFY(!window->isVisible());
    // A window set to delete itself on close would be destroyed only by a later event. Sending
    // those events now makes it happen before the check on the next line.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!alive.isNull());

    // A second opening shows the headers it is filled with then, not those of the first.
    constexpr std::uint32_t shift = 0x11;
    // With this shift eptext, for one, must change from 00401A2B to 00401A3C; a window that kept
    // its first contents fails in every box.
    fill(FixtureHeaders(shift));
    window->open();
    if (detail != nullptr) {
        for (const TFieldRow& row : FieldRows) {
            QCOMPARE(BoxText(detail, row.box), Shifted(row.shown, shift));
        }
    }
    if (directory != nullptr) {
        for (const TDirRow& row : DirRows) {
            QCOMPARE(BoxText(directory, row.addressBox), Shifted(row.address, shift));
            QCOMPARE(BoxText(directory, row.sizeBox), Shifted(row.size, shift));
        }
    }
    window->CloseBtnClick();
}

void TSecondaryWindowsTest::enterAndEscLeaveOpen_data() { windowsOpenCentred_data(); }

// A QDialog by default rejects on Escape and presses its default button on Enter, and either would
// close the window. The keys go to the window, to its Close button and to a box, since the widget
// with the focus gets a key first.
void TSecondaryWindowsTest::enterAndEscLeaveOpen() {
    QFETCH(int, kind);
    const auto window = MakeWindow(TWindowKind(kind));
    window->open();
    QWidget* closeBtn = window->findChild<QPushButton*>(QStringLiteral("CloseBtn"));
    QWidget* firstBox = window->findChild<QLineEdit*>();
    for (QWidget* target : {static_cast<QWidget*>(window.get()), closeBtn, firstBox}) {
        // A window may have no line edit, in which case there is no first box to try.
        if (target == nullptr) continue;
        // Key_Return is the main key and Key_Enter the one on the keypad; Qt reports them as
        // different keys.
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            QTest::keyClick(target, key);
            QVERIFY2(
                window->isVisible(),
                qPrintable(
                    QStringLiteral("key %1 on %2").arg(int(key), 0, 16).arg(target->objectName())));
        }
    }
    window->CloseBtnClick();
}

void TSecondaryWindowsTest::aboutNamesTheProduct() {
    TAboutForm window(mainWindow_);
    const auto* product = window.findChild<QLabel*>(QStringLiteral("Label1"));
    QVERIFY(product != nullptr);
    const QStringList lines = product->text().split(QLatin1Char('\n'));
    QVERIFY(lines.size() <= 4);
    // The version macro is a string literal that the compiler joins with its neighbours, so the
    // expected text follows the version being built.
    QVERIFY(lines.at(0).startsWith(QStringLiteral("Tarsik " TARSIK_VERSION ",")));
    const QRegularExpression datePattern(QStringLiteral("\\d{4}-\\d{2}-\\d{2}"));
    const QRegularExpressionMatch date = datePattern.match(product->text());
    QVERIFY(date.hasMatch());
    // The pattern accepts any digits in that shape, such as 2000-99-99; only parsing shows that it
    // is a real calendar day.
    QVERIFY(QDate::fromString(date.captured(), Qt::ISODate).isValid());
    const auto* further = window.findChild<QLabel*>(QStringLiteral("Label4"));
    QVERIFY(further != nullptr);
    QVERIFY(further->text().startsWith(QStringLiteral("MIT licence")));
    QVERIFY(!further->text().contains(QLatin1Char('\n')));
}

// The text label names the signature databases, the user's own first, as they are each time the
// window opens; the tooltip gives their places whole.
void TSecondaryWindowsTest::aboutNamesTheDatabasesInUse() {
    // The first half of the test expects no file here, so nothing may leave one behind.
    const std::filesystem::path user = tarsik::test::TestUserDatabase();
    const QString shipped =
        QDir::toNativeSeparators(QFileInfo(tarsik::platform::DefaultDatabasePath()).filePath());
#ifdef _WIN32
    const QString shownUser = QDir::toNativeSeparators(QString::fromStdString(user.string()));
#else
    // The test's home folder is its own data folder.
    const QString shownUser = QStringLiteral("~/tarsik/Signs.txt");
#endif
    TAboutForm window(mainWindow_);
    const auto* product = window.findChild<QLabel*>(QStringLiteral("Label1"));
    QVERIFY(product != nullptr);
    QStringList lines = product->text().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 4);
    QVERIFY2(ShowsPlace(lines.at(2), QStringLiteral("Yours: none at "), shownUser),
             qPrintable(lines.at(2)));
    QVERIFY(lines.at(3).startsWith(QStringLiteral("Shipped: ")));
    QVERIFY(!lines.at(3).contains(QStringLiteral("none")));
    QCOMPARE(product->toolTip(),
             QStringLiteral("Signature databases, read in this order:\nYours: ") + shownUser +
                 QStringLiteral(" (not there)\nShipped: ") + shipped);

    std::filesystem::create_directories(user.parent_path());
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the window opens and looks for it.
    std::ofstream(user) << "[Mine=4D5A]\n";
    window.open();
    lines = product->text().split(QLatin1Char('\n'));
    // Removed before the checks, because a failing check returns at once and would leave the file
    // for the next run, whose first half expects none. The label's text has already been read.
    std::filesystem::remove_all(user.parent_path());
    // A text still saying "none at" fails here too, since what follows the prefix would then not
    // begin like the place.
    QVERIFY2(ShowsPlace(lines.at(2), QStringLiteral("Yours: "), shownUser),
             qPrintable(lines.at(2)));
    QCOMPARE(product->toolTip().split(QLatin1Char('\n')).at(1),
             QStringLiteral("Yours: ") + shownUser);
    QCOMPARE(product->accessibleDescription(), product->toolTip());
    window.CloseBtnClick();
}

void TSecondaryWindowsTest::aboutLinksOpenTheirAddress_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("prefix");  // of the label's text, before the address
    QTest::addColumn<QString>("scheme");  // put before the address when it is opened
    QTest::newRow("web") << QStringLiteral("Label2") << QStringLiteral("www:: ") << QString();
    QTest::newRow("mail") << QStringLiteral("Label3") << QStringLiteral("mail:: ")
                          << QStringLiteral("mailto:");
    // The empty prefix marks a label that is not a link: it must keep the arrow cursor and open
    // nothing.
    QTest::newRow("further label") << QStringLiteral("Label4") << QString() << QString();
}

void TSecondaryWindowsTest::aboutLinksOpenTheirAddress() {
    QFETCH(QString, label);
    QFETCH(QString, prefix);
    QFETCH(QString, scheme);
    TAboutForm window(mainWindow_);
    QList<QUrl> opened;
    // Collects the addresses in a list, so the clicks start no browser or mail program and the
    // test can see exactly what would have been opened.
    window.SetLinkOpener([&opened](const QUrl& url) { opened << url; });
    window.open();
    auto* labelWidget = window.findChild<QLabel*>(label);
    QVERIFY(labelWidget != nullptr);
    const bool isLink = !prefix.isEmpty();

    QCOMPARE(labelWidget->cursor().shape(), isLink ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QTest::mouseClick(labelWidget, Qt::LeftButton);
    // The list must hold exactly one address afterwards, so a right click that also opened the
    // link would fail the test.
    QTest::mouseClick(labelWidget, Qt::RightButton);
    if (isLink) {
        QVERIFY(labelWidget->text().startsWith(prefix));
        const QString address = labelWidget->text().mid(prefix.size());
        QVERIFY(!address.isEmpty());
        // The web address is opened as it is written, while the mail address gets "mailto:" in
        // front, which the label itself does not show.
        QCOMPARE(opened, QList<QUrl>{QUrl(scheme + address)});
    } else {
        QVERIFY(opened.isEmpty());
    }
    QVERIFY(window.isVisible());
    window.CloseBtnClick();
}

// Provides main() with a QApplication, which widgets need. The moc file has to be included after
// the class because the class is declared in this source file and not in a header.
QTEST_MAIN(TSecondaryWindowsTest)
#include "SecondaryWindowsTest.moc"
