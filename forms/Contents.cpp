#include "Contents.h"

#include <QApplication>
#include <QClipboard>
#include <QHideEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QShowEvent>
#include <QThread>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "EntropyChart.h"
#include "inspection/image/HeaderFields.h"
#include "inspection/image/ImageReport.h"
#include "inspection/image/RichHeader.h"
#include "inspection/image/RichProducts.h"
#include "inspection/io/InOutError.h"
#include "inspection/signatures/Signatures.h"
#include "inspection/text/DisplayForms.h"
#include "platform/Content.h"
#include "platform/FileHashes.h"
#include "platform/InspectedFile.h"
#include "platform/SignatureDatabase.h"
#include "ui_Contents.h"

TContentsForm* ContentsForm = nullptr;

namespace {

using tarsik::TImageReport;
using tarsik::TInspectStage;

QString Text(const std::string& text) { return QString::fromStdString(text); }
// Section and signature names are 8-bit text taken byte for byte.
QString ByteText(const std::string& bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Eight digits as everywhere else; sixteen for the offsets and sizes of files past 4 GiB.
QString OffsetHex(std::uint64_t value) {
    return Text(value <= 0xFFFFFFFFu ? tarsik::HexOf32(static_cast<std::uint32_t>(value))
                                     : tarsik::HexOf64(value));
}

QString EntropyText(double entropy) {
    QString text = QString::number(tarsik::RoundedEntropy(entropy), 'f', 2);
    if (tarsik::LikelyPacked(entropy)) text += QStringLiteral(", likely packed or encrypted");
    return text;
}

// The section's name; its number from 1, as a table is read, where it has none.
QString SectionLabel(const TImageReport& report, std::size_t row) {
    const std::string& name = report.Sections[row].Name;
    return name.empty() ? QStringLiteral("#") + QString::number(row + 1) : ByteText(name);
}

const QString NotRead = QStringLiteral("Not available: this version does not read them");

// Selected rows of a view as tab-separated lines, in the order they are shown; the current row
// when none is selected.
QString SelectedRowsText(const QTreeWidget* view) {
    QStringList lines;
    const auto rowText = [view](const QTreeWidgetItem* item) {
        QStringList cells;
        for (int column = 0; column < view->columnCount(); ++column) cells << item->text(column);
        return cells.join(QLatin1Char('\t'));
    };
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(view)); *it; ++it)
        if ((*it)->isSelected()) lines << rowText(*it);
    if (lines.isEmpty() && view->currentItem() != nullptr) lines << rowText(view->currentItem());
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

// One gathering of facts for one version of a file.
struct TContentsForm::TJob {
    TInspectedVersion Version;
    std::filesystem::path Database;
    std::atomic<bool> Cancelled{false};
};

// What the file gives without a pass over every byte.
struct TContentsForm::TStructure {
    TImageReport Report;
    std::string Identification;  // empty before the "MZ" check passed
    // Every matching database line; none when there is no database.
    std::optional<std::vector<tarsik::TSignatureMatch>> Matches;
    std::optional<tarsik::TRichHeader> Rich;
    std::string RichHash;  // MD5 of the decoded header; empty when nothing was decoded
};

TContentsForm::TContentsForm(QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::TContentsForm>()),
      database_(tarsik::platform::DefaultDatabasePath()) {
    ui_->setupUi(this);
    setModal(false);
    setSizeGripEnabled(true);
    setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
    for (QLineEdit* box : findChildren<QLineEdit*>()) box->setReadOnly(true);
    for (QTreeWidget* view : findChildren<QTreeWidget*>()) {
        view->header()->setStretchLastSection(true);
        view->setAllColumnsShowFocus(true);
    }
    ui_->hashProgress->hide();
    ui_->cancelBtn->hide();
    connect(ui_->cancelBtn, &QPushButton::clicked, this, &TContentsForm::cancelBtnClick);
    connect(ui_->closeBtn, &QPushButton::clicked, this, &TContentsForm::closeBtnClick);
    SetUpKeyboard();
    ShowUnavailable(QStringLiteral("No file has been inspected yet: pick one in the main window."));
}

TContentsForm::~TContentsForm() {
    if (ContentsForm == this) ContentsForm = nullptr;
    CancelWork();
    for (QThread* thread : threads_) {
        thread->wait();
        delete thread;
    }
}

void TContentsForm::SetUpKeyboard() {
    // Ctrl+Tab reaches every tab from anywhere in the window, also from inside a list.
    const auto step = [this](int by) {
        const int count = ui_->contentsTabs->count();
        ui_->contentsTabs->setCurrentIndex((ui_->contentsTabs->currentIndex() + by + count) %
                                           count);
    };
    for (const QKeySequence& key :
         {QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)})
        connect(new QShortcut(key, this), &QShortcut::activated, this, [step] { step(1); });
    for (const QKeySequence& key : {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
                                    QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
                                    QKeySequence(Qt::CTRL | Qt::Key_PageUp)})
        connect(new QShortcut(key, this), &QShortcut::activated, this, [step] { step(-1); });
    for (QTreeWidget* view : findChildren<QTreeWidget*>()) {
        auto* copy = new QShortcut(QKeySequence::Copy, view, nullptr, nullptr, Qt::WidgetShortcut);
        connect(copy, &QShortcut::activated, view,
                [view] { QGuiApplication::clipboard()->setText(SelectedRowsText(view)); });
    }
}

bool TContentsForm::Working() const { return job_ != nullptr; }

void TContentsForm::FollowInspection(const TInspectedVersion& version) {
    CancelWork();
    version_ = version;
    complete_ = false;
    if (isVisible()) StartWork();
}

void TContentsForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (version_ && !complete_ && !job_) StartWork();
}

void TContentsForm::hideEvent(QHideEvent* event) {
    // Nobody looks at a closed window: its work stops, and starts again when it opens.
    if (job_) {
        CancelWork();
        complete_ = false;
    }
    QDialog::hideEvent(event);
}

void TContentsForm::closeBtnClick() { close(); }

void TContentsForm::cancelBtnClick() {
    if (job_) job_->Cancelled = true;
}

void TContentsForm::CancelWork() {
    if (!job_) return;
    job_->Cancelled = true;
    job_.reset();
    ui_->hashProgress->hide();
    ui_->cancelBtn->hide();
}

void TContentsForm::StartWork() {
    ClearFacts();
    ui_->fileText->setText(version_->Path);
    ui_->statusText->setText(QStringLiteral("Reading the file..."));
    ui_->contentsTabs->setEnabled(true);
    auto job = std::make_shared<TJob>();
    job->Version = *version_;
    job->Database = database_;
    job_ = job;
    ui_->hashProgress->setValue(0);
    ui_->hashProgress->show();
    ui_->cancelBtn->show();

    // Threads that ended are let go; those of cancelled work end soon after.
    std::erase_if(threads_, [](QThread* thread) {
        if (!thread->isFinished()) return false;
        delete thread;
        return true;
    });
    QThread* thread = QThread::create([this, job] { Gather(this, job); });
    threads_.push_back(thread);
    thread->start(QThread::LowPriority);
}

void TContentsForm::Post(const std::shared_ptr<TJob>& job, std::function<void()> update) {
    QMetaObject::invokeMethod(
        this,
        [this, job, update = std::move(update)] {
            if (job == job_) update();
        },
        Qt::QueuedConnection);
}

void TContentsForm::Gather(TContentsForm* form, std::shared_ptr<TJob> job) {
    const auto unavailable = [form, job](const QString& why) {
        form->Post(job, [form, why] {
            form->ShowUnavailable(why);
            form->job_.reset();
            emit form->StructureShown();
            emit form->ContentEnded();
        });
    };
    const QString changed = QStringLiteral(
        "The file changed since it was inspected: inspect it again to see what it holds now.");
    try {
        std::error_code error;
        const auto file = tarsik::platform::TInspectedFile::Open(
            std::filesystem::path(job->Version.Path.toStdU16String()), error);
        if (!file)
            return unavailable(QStringLiteral("The file can no longer be opened: ") +
                               QString::fromLocal8Bit(error.message()) + QLatin1Char('.'));
        const auto sameVersion = [&] {
            return !job->Version.Stamp || file->Stamp() == job->Version.Stamp;
        };
        if (!sameVersion()) return unavailable(changed);

        auto structure = std::make_shared<TStructure>();
        structure->Report = tarsik::InspectImage(*file);
        if (structure->Report.Stage != TInspectStage::NoDosHeader) {
            structure->Matches =
                tarsik::platform::SignMatches(*file, structure->Report.EpFileOffset, job->Database);
            structure->Identification = structure->Matches
                                            ? tarsik::IdentificationOf(*structure->Matches)
                                            : std::string(tarsik::UnknownName);
            structure->Rich = tarsik::ReadRichHeader(*file);
            if (structure->Rich && !structure->Rich->Decoded.empty()) {
                tarsik::platform::THasher hasher;
                hasher.Update(structure->Rich->Decoded);
                structure->RichHash = std::move(hasher).Finish().Md5;
            }
        }
        form->Post(job, [form, structure] {
            form->ShowStructure(*structure);
            emit form->StructureShown();
        });
        if (job->Cancelled) return;

        // Progress in tenths of a percent, handed back only when it moved.
        int shownPermille = -1;
        const auto progress = [&](std::uint64_t done, std::uint64_t size) {
            const int permille = size == 0 ? 1000 : static_cast<int>(done * 1000 / size);
            if (permille != shownPermille) {
                shownPermille = permille;
                form->Post(job, [form, permille] { form->ShowProgress(permille); });
            }
            return !job->Cancelled;
        };
        auto content = std::make_shared<std::optional<tarsik::platform::TContentFacts>>(
            tarsik::platform::MeasureContent(*file, structure->Report, progress));
        if (job->Cancelled) {
            return form->Post(job, [form] {
                form->ShowContentEnd(QStringLiteral("Hashing cancelled."));
                emit form->ContentEnded();
            });
        }
        // A file cut, grown or rewritten during the pass gives facts of no one version.
        if (!*content || !sameVersion()) return unavailable(changed);
        form->Post(job, [form, structure, content] {
            const TImageReport& report = structure->Report;
            const tarsik::platform::TContentFacts& facts = **content;
            form->ui_->md5Text->setText(Text(facts.Hashes.Md5));
            form->ui_->sha1Text->setText(Text(facts.Hashes.Sha1));
            form->ui_->sha256Text->setText(Text(facts.Hashes.Sha256));
            form->ui_->entropyText->setText(EntropyText(facts.Entropy.File));
            form->ui_->overlayText->setText(
                facts.Overlay
                    ? QStringLiteral("offset %1, size %2")
                          .arg(OffsetHex(facts.Overlay->Offset), OffsetHex(facts.Overlay->Size))
                    : QStringLiteral("none"));
            std::vector<TEntropyChart::TBar> bars;
            for (std::size_t i = 0; i < report.Sections.size(); ++i)
                bars.push_back({SectionLabel(report, i), i < facts.Entropy.Sections.size()
                                                             ? facts.Entropy.Sections[i]
                                                             : std::nullopt});
            form->ui_->sectionEntropyChart->SetBars(std::move(bars));
            form->ShowContentEnd({});
            form->complete_ = true;
            emit form->ContentEnded();
        });
    } catch (const std::exception& failure) {
        // A read, database or digest failure: facts from it would look plausible and be wrong.
        unavailable(QStringLiteral("The file's contents cannot be shown: ") +
                    QString::fromLocal8Bit(tarsik::WithFullStop(failure.what())));
    }
}

void TContentsForm::ClearFacts() {
    for (QLineEdit* box : findChildren<QLineEdit*>()) box->clear();
    for (QTreeWidget* view : findChildren<QTreeWidget*>()) view->clear();
    ui_->manifestText->clear();
    ui_->iconView->clear();
    ui_->sectionEntropyChart->SetBars({});
    ui_->statusText->clear();
}

void TContentsForm::ShowUnavailable(const QString& why) {
    CancelWork();
    ClearFacts();
    if (version_) ui_->fileText->setText(version_->Path);
    ui_->statusText->setText(why);
    ui_->contentsTabs->setEnabled(false);
}

void TContentsForm::ShowProgress(int permille) { ui_->hashProgress->setValue(permille); }

void TContentsForm::ShowContentEnd(const QString& why) {
    job_.reset();
    ui_->hashProgress->hide();
    ui_->cancelBtn->hide();
    ui_->statusText->setText(why);
    if (!why.isEmpty()) {
        for (QLineEdit* box :
             {ui_->md5Text, ui_->sha1Text, ui_->sha256Text, ui_->entropyText, ui_->overlayText})
            box->setPlaceholderText(why);
    }
}

namespace {

// A list and the line that stands in its place when it has no rows.
void ShowList(QWidget* view, QLabel* none, bool any, const QString& noneText = {}) {
    view->setVisible(any);
    none->setVisible(!any);
    if (!noneText.isEmpty()) none->setText(noneText);
}

QTreeWidgetItem* Row(QTreeWidget* view, const QStringList& cells) {
    return new QTreeWidgetItem(view, cells);
}

}  // namespace

void TContentsForm::ShowStructure(const TStructure& facts) {
    const TImageReport& report = facts.Report;
    ui_->statusText->clear();
    for (QLineEdit* box : findChildren<QLineEdit*>()) box->setPlaceholderText({});

    // Identification.
    const bool image = report.Stage != TInspectStage::NoDosHeader;
    ui_->signatureText->setText(image ? ByteText(facts.Identification)
                                      : QStringLiteral("(not an executable: no \"MZ\" mark)"));
    if (facts.Matches)
        for (const tarsik::TSignatureMatch& match : *facts.Matches)
            Row(ui_->matchesView,
                {QString::number(match.Line),
                 match.Name.empty() ? QStringLiteral("(no name)") : ByteText(match.Name)});
    ShowList(ui_->matchesView, ui_->noMatchesText, ui_->matchesView->topLevelItemCount() > 0,
             !image           ? QStringLiteral("No database lines: the file was not identified")
             : !facts.Matches ? QStringLiteral("No signature database beside the program")
                              : QStringLiteral("No database line matches"));
    ShowList(ui_->detectionsView, ui_->noDetectionsText, false, NotRead);

    // The directories' contents.
    ui_->imphashText->setPlaceholderText(NotRead);
    ShowList(ui_->importsView, ui_->noImportsText, false, NotRead);
    ShowList(ui_->exportsView, ui_->noExportsText, false, NotRead);
    ShowList(ui_->resourcesView, ui_->noResourcesText, false, NotRead);
    ShowList(ui_->versionView, ui_->noVersionText, false, NotRead);
    ShowList(ui_->manifestText, ui_->noManifestText, false, NotRead);
    ShowList(ui_->iconView, ui_->noIconText, false, NotRead);
    ShowRichHeader(facts);
    ShowList(ui_->debugView, ui_->noDebugText, false, NotRead);
    ShowList(ui_->tlsView, ui_->noTlsText, false, NotRead);
    ShowList(ui_->clrView, ui_->noClrText, false, NotRead);
    ShowList(ui_->certificateView, ui_->noCertificateText, false, NotRead);

    // Content: what the headers claim now, what the pass over the bytes finds later.
    const tarsik::THeaderFields headers(report.Headers);
    const std::optional<std::string> built = report.Stage == TInspectStage::PeImage
                                                 ? tarsik::TimeStampUtc(headers.TimeDateStamp())
                                                 : std::nullopt;
    ui_->buildTimeText->setText(built ? Text(*built) : QStringLiteral("none"));
    ShowList(ui_->sectionEntropyChart, ui_->noSectionsText, !report.Sections.empty());
    for (QLineEdit* box :
         {ui_->md5Text, ui_->sha1Text, ui_->sha256Text, ui_->entropyText, ui_->overlayText})
        box->setPlaceholderText(QStringLiteral("Hashing..."));
}

void TContentsForm::ShowRichHeader(const TStructure& facts) {
    ui_->richSummary->setVisible(facts.Rich.has_value());
    ShowList(ui_->richView, ui_->noRichText, facts.Rich.has_value(),
             QStringLiteral("No Rich header"));
    if (!facts.Rich) return;
    const tarsik::TRichHeader& rich = *facts.Rich;
    QString key;
    if (rich.CutShort()) {
        key = QStringLiteral("none: the header is cut short");
    } else {
        key = Text(tarsik::HexOf32(rich.Key)) +
              (rich.ChecksumMatches
                   ? QStringLiteral(", checksum matches")
                   : QStringLiteral(", checksum does not match (") +
                         Text(tarsik::HexOf32(rich.Checksum)) + QStringLiteral(" computed)"));
        if (rich.Malformed()) key += QStringLiteral(", malformed");
    }
    ui_->richKeyText->setText(key);
    ui_->richHashText->setText(Text(facts.RichHash));
    for (const tarsik::TRichEntry& entry : rich.Entries) {
        const tarsik::TRichProduct product = tarsik::RichProductOf(entry.ProductId, entry.Build);
        QStringList toolchain;
        if (product.Tool != tarsik::TRichTool::Unknown)
            toolchain << Text(std::string(tarsik::RichToolText(product.Tool)));
        if (!product.Toolset.empty()) toolchain << Text(std::string(product.Toolset));
        if (product.Release) toolchain << Text(std::string(*product.Release));
        Row(ui_->richView, {QString::number(entry.ProductId), QString::number(entry.Build),
                            QString::number(entry.Count),
                            toolchain.isEmpty() ? QStringLiteral("unknown")
                                                : toolchain.join(QStringLiteral(", "))});
    }
}
