// The contents window and the command line show one gathering of a file's facts: for every file
// of the shared corpus and every sample, what the window gathered is what the command line
// gathers, written by the report's own writers so that every fact is compared.
#include <QSignalSpy>
#include <QtTest>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Contents.h"
#include "cli/BatchDatabase.h"
#include "cli/Report.h"
#include "facts/FileFacts.h"
#include "platform/InspectedFile.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> Inputs() {
    std::vector<fs::path> files = tarsik::test::FilesIn(TARSIK_SAMPLES_DIR);
    for (const fs::path& file : tarsik::test::FilesIn(fs::path(TARSIK_SAMPLES_DIR).parent_path()))
        if (file.extension() == ".exe") files.push_back(file);
    if (const auto corpus = tarsik::test::CorpusDir())
        for (const fs::path& file : tarsik::test::FilesIn(*corpus)) files.push_back(file);
    return files;
}

// The report of facts as tarsik-cli writes it, both forms, every list whole.
std::string Written(const tarsik::facts::TFileFacts& facts) {
    std::ostringstream out;
    tarsik::cli::WriteJsonLine(out, facts);
    tarsik::cli::WriteTextBlock(out, facts, {.All = true});
    return out.str();
}

}  // namespace

class FactsParityTest : public QObject {
    Q_OBJECT

private slots:
    void windowAndCommandLineGatherTheSameFacts() {
        const fs::path database = TARSIK_DATABASE;
        const tarsik::cli::TBatchDatabase batch({database}, tarsik::cli::TDatabaseOrigin::Named,
                                                tarsik::cli::TRunKind::Batch);
        TContentsForm form;
        form.UseDatabases({database});
        form.show();
        std::size_t compared = 0;
        for (const fs::path& path : Inputs()) {
            const std::string name = path.string();
            std::error_code error;
            const auto file = tarsik::platform::TInspectedFile::Open(path, error);
            QVERIFY2(file, name.c_str());

            // As tarsik-cli --matches gathers them.
            tarsik::facts::TFileFacts gathered;
            gathered.Path = path.string();
            tarsik::facts::GatherStructure(*file, gathered);
            if (gathered.Report.Stage != tarsik::TInspectStage::NoDosHeader) {
                tarsik::cli::TIdentification found =
                    batch.Identify(*file, gathered.Report.EpFileOffset, true);
                gathered.Identification = std::move(found.Name);
                gathered.Matches = std::move(found.Matches);
                gathered.MatchDatabases = {database};
            }
            QVERIFY2(tarsik::facts::GatherContent(*file, gathered), name.c_str());

            QSignalSpy ended(&form, &TContentsForm::ContentEnded);
            form.FollowInspection({QString::fromStdString(path.string()), file->Stamp()});
            QVERIFY2(ended.wait(60000), name.c_str());
            QVERIFY2(form.Facts() != nullptr, name.c_str());
            tarsik::facts::TFileFacts shown = *form.Facts();
            shown.Path = gathered.Path;
            QCOMPARE(Written(shown), Written(gathered));
            // The one fact only the window shows.
            QVERIFY2(shown.Icon == gathered.Icon, name.c_str());
            ++compared;
        }
        QVERIFY(compared > 0);
    }
};

QTEST_MAIN(FactsParityTest)
#include "FactsParityTest.moc"
