// The tabs of "File contents" that read the file themselves: strings, bytes and entry code.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>

#include "EntryCodeTab.h"
#include "HexView.h"
#include "ListFilter.h"
#include "SavePiece.h"
#include "StringsTab.h"
#include "inspection/code/EntryCode.h"

namespace {

QString Sample(const char* name) {
    return QString::fromStdString(
        (std::filesystem::path(TARSIK_TEST_DATA_DIR) / "samples" / name).string());
}

}  // namespace

class LookInsideTabsTest : public QObject {
    Q_OBJECT

private slots:
    void StringsAreFoundAndFiltered() {
        TStringsTab tab;
        QSignalSpy ended(&tab, &TStringsTab::ScanEnded);
        tab.ShowFile(Sample("nsis-x86-unicode-zlib.exe"));
        QCOMPARE(ended.count(), 0);  // nothing is read before the tab is shown
        tab.show();
        QVERIFY(ended.wait(10000));
        auto* table = tab.findChild<QTableView*>("stringsTable");
        auto* counts = tab.findChild<QLabel*>("stringsCounts");
        const int all = table->model()->rowCount();
        QVERIFY(all > 100);
        QCOMPARE(counts->text(), QString("%1 shown of %1 found").arg(all));

        auto* filter = tab.findChild<QLineEdit*>("stringsFilter");
        filter->setText("CANNOT BE RUN");  // without regard to case
        QCOMPARE(table->model()->rowCount(), 1);
        QCOMPARE(counts->text(), QString("1 shown of %1 found").arg(all));
        tab.findChild<QCheckBox*>()->setChecked(true);
        filter->setText("^\\.[a-z]+$");
        QVERIFY(table->model()->rowCount() >= 5);  // the section names in the header
        filter->setText("(");
        QCOMPARE(counts->text(), QString("not a valid expression"));
    }

    void BytesGoToOffsetsAndAddresses() {
        THexView view;
        view.resize(700, 400);
        view.show();
        view.ShowFile(Sample("gcc-x86-64-console-O2.exe"));
        THexArea* area = view.Area();
        const auto size = area->Size();
        QVERIFY(size > 0);
        view.GoToOffset(size - 1);
        QCOMPARE(area->Cursor(), size - 1);
        auto* where = view.findChild<QLabel*>("hexWhere");
        QVERIFY2(where->text().contains("overlay"), qPrintable(where->text()));
        // The entry point by its RVA: at file offset 0xAD0.
        view.findChild<QComboBox*>()->setCurrentIndex(1);
        auto* box = view.findChild<QLineEdit*>("hexGoTo");
        box->setText("14D0");
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(area->Cursor(), quint64{0xAD0});
        QVERIFY2(where->text().contains("RVA 000014D0") && where->text().contains(".text"),
                 qPrintable(where->text()));
        box->setText("FFFFFF");
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(area->Cursor(), quint64{0xAD0});  // an address outside the image is said so
        QVERIFY(where->text().contains("no section"));
        // Only the pages shown were read, never the whole file.
        QVERIFY(area->PagesRead() <= 4);
    }

    void ListFilterCountsPerGroupAndInAll() {
        QTreeWidget view;
        view.setObjectName("importsView");
        view.setColumnCount(2);
        auto* kernel = new QTreeWidgetItem(&view, {"KERNEL32.dll"});
        for (const char* name : {"CreateFileW", "CreateThread", "ExitProcess"})
            new QTreeWidgetItem(kernel, {name, "1"});
        auto* user = new QTreeWidgetItem(&view, {"USER32.dll"});
        new QTreeWidgetItem(user, {"MessageBoxW", "2"});
        TListFilter filter(&view, "functions");
        filter.Apply();
        auto* counts = filter.findChild<QLabel*>("importsViewCounts");
        QCOMPARE(counts->text(), QString("4 functions"));
        filter.findChild<QLineEdit*>()->setText("create");
        QCOMPARE(kernel->text(0), QString("KERNEL32.dll, 2 of 3"));
        QVERIFY(kernel->child(2)->isHidden() && !kernel->child(0)->isHidden());
        QVERIFY(user->isHidden());
        QCOMPARE(counts->text(), QString("2 of 4 functions"));
        filter.findChild<QLineEdit*>()->setText("user32");  // a module's name shows all of it
        QCOMPARE(user->text(0), QString("USER32.dll, 1 of 1"));
        QVERIFY(kernel->isHidden());
        filter.findChild<QLineEdit*>()->clear();
        QCOMPARE(kernel->text(0), QString("KERNEL32.dll"));
        QCOMPARE(view.topLevelItem(0), kernel);  // still in the file's order
    }

    void SavingAPieceWritesItsBytesOnlyWhereTheDialogSays() {
        const QString path = Sample("nsis-x86-unicode-zlib.exe");
        const auto pieces = FilePieces(path);
        const auto overlay = std::find_if(pieces.begin(), pieces.end(), [](const auto& piece) {
            return piece.Kind == tarsik::TPieceKind::Overlay;
        });
        QVERIFY(overlay != pieces.end());
        QTemporaryDir dir;
        const QString target = dir.filePath("saved.bin");
        QString suggested;
        SetChooseSavePath([&](QWidget*, const QString& offered) {
            suggested = offered;
            return std::optional<QString>(target);
        });
        SavePiece(nullptr, path, *overlay);
        QVERIFY(suggested.endsWith("nsis-x86-unicode-zlib_overlay.bin"));
        {
            // Closed before the file is removed below, as Windows asks.
            QFile source(path), saved(target);
            QVERIFY(source.open(QIODevice::ReadOnly) && saved.open(QIODevice::ReadOnly));
            source.seek(static_cast<qint64>(overlay->Offset));
            QCOMPARE(saved.readAll(), source.read(static_cast<qint64>(overlay->Size)));
        }
        // A cancelled dialog writes nothing.
        SetChooseSavePath([](QWidget*, const QString&) { return std::optional<QString>(); });
        QFile::remove(target);
        SavePiece(nullptr, path, *overlay);
        QVERIFY(!QFile::exists(target));
    }

    void EntryCodeNamesImports() {
        TEntryCodeTab tab;
        QSignalSpy shown(&tab, &TEntryCodeTab::CodeShown);
        // Read away from the window's thread: a file asked for later supersedes the first.
        tab.ShowFile(Sample("nsis-x86-unicode-zlib.exe"));
        tab.ShowFile(Sample("mcs-x86-console.exe"));
        QVERIFY(shown.wait(20000));
        QTest::qWait(50);
        QCOMPARE(shown.count(), 1);
        auto* list = tab.findChild<QTreeWidget*>("entryCodeList");
        if (!tarsik::DisassemblyAvailable()) {
            QCOMPARE(list->topLevelItemCount(), 0);
            return;
        }
        QVERIFY(list->topLevelItemCount() > 0);
        QCOMPARE(list->topLevelItem(0)->text(3), QString("mscoree.dll!_CorExeMain"));
    }
};

QTEST_MAIN(LookInsideTabsTest)
#include "LookInsideTabsTest.moc"
