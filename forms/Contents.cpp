#include "Contents.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QHideEvent>
#include <QImageReader>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "EntropyChart.h"
#include "EntryCodeTab.h"
#include "HeadersTab.h"
#include "HexView.h"
#include "KeptState.h"
#include "ListFilter.h"
#include "OverviewTab.h"
#include "SavePiece.h"
#include "StringsTab.h"
#include "ViewHelpers.h"
#include "facts/FileFacts.h"
#include "inspection/detections/Detections.h"
#include "inspection/directories/Clr.h"
#include "inspection/directories/Debug.h"
#include "inspection/directories/Exports.h"
#include "inspection/directories/Imports.h"
#include "inspection/directories/Resources.h"
#include "inspection/directories/Tls.h"
#include "inspection/image/HeaderFields.h"
#include "inspection/image/ImageContext.h"
#include "inspection/image/ImageReport.h"
#include "inspection/image/RichHeader.h"
#include "inspection/image/RichProducts.h"
#include "inspection/io/CachedSource.h"
#include "inspection/io/InOutError.h"
#include "inspection/signatures/Signatures.h"
#include "inspection/text/DisplayForms.h"
#include "inspection/text/HeaderText.h"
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
QString ByteText(std::string_view bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString OffsetHex(std::uint64_t value) { return Text(tarsik::OffsetHex(value)); }

QString EntropyText(double entropy) {
    return Text(tarsik::EntropyText(entropy, tarsik::LikelyPacked(entropy)));
}

// The section's name; its number from 1, as a table is read, where it has none.
QString SectionLabel(const TImageReport& report, std::size_t row) {
    const std::string& name = report.Sections[row].Name;
    return name.empty() ? QStringLiteral("#") + QString::number(row + 1) : ByteText(name);
}

// Lists up to this many rows, children included, are shown expanded.
constexpr int MaxExpandedRows = 400;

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
    std::vector<std::filesystem::path> Databases;
    std::atomic<bool> Cancelled{false};
};

TContentsForm::TContentsForm(QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::TContentsForm>()),
      databases_(tarsik::platform::DatabaseSequence()) {
    ui_->setupUi(this);
    setModal(false);
    setSizeGripEnabled(true);
    setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
    for (QLineEdit* box : findChildren<QLineEdit*>()) box->setReadOnly(true);
    for (QTreeWidget* view : findChildren<QTreeWidget*>()) {
        view->header()->setStretchLastSection(true);
        view->setAllColumnsShowFocus(true);
    }
    // The line that stands in for an empty list takes the list's room, so that a tab without
    // rows reads from the top instead of spreading its labels over the page.
    for (QLabel* none : findChildren<QLabel*>(QRegularExpression(QStringLiteral("^no.*Text$")))) {
        none->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        none->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    // What the file is at a glance comes first; every header decoded beside the structure.
    overview_ = new TOverviewTab(this);
    ui_->contentsTabs->insertTab(0, overview_, QStringLiteral("Overview"));
    headers_ = new THeadersTab(this);
    ui_->contentsTabs->insertTab(ui_->contentsTabs->indexOf(ui_->structureTab), headers_,
                                 QStringLiteral("Headers"));
    ui_->contentsTabs->setCurrentIndex(0);
    connect(overview_, &TOverviewTab::EvidenceRequested, this, &TContentsForm::ShowEvidence);
    SplitStructure();
    for (QTreeWidget* view : ui_->contentsTabs->findChildren<QTreeWidget*>())
        if (view->contextMenuPolicy() != Qt::CustomContextMenu) AddCopyMenu(view);
    // The Overview's boxes have their menu already: a second would open when the first closes.
    for (QLineEdit* box : findChildren<QLineEdit*>())
        if (box->contextMenuPolicy() != Qt::CustomContextMenu) AddCopyMenu(box);
    // Digests are read digit by digit.
    for (QLineEdit* box :
         {ui_->md5Text, ui_->sha1Text, ui_->sha256Text, ui_->imphashText, ui_->richHashText})
        UseMonospace(box);
    ui_->hashProgress->hide();
    ui_->cancelBtn->hide();
    connect(ui_->cancelBtn, &QPushButton::clicked, this, &TContentsForm::cancelBtnClick);
    connect(ui_->closeBtn, &QPushButton::clicked, this, &TContentsForm::closeBtnClick);
    AddLookInsideTabs();
    SetUpKeyboard();
    ShowUnavailable(QStringLiteral("No file has been inspected yet: pick one in the main window."));
    FitTabNames();
    RestoreState();
}

void TContentsForm::FitTabNames() {
    // At the default size every tab shows its name without scroll arrows, whatever the font:
    // the window opens as wide as its tab bar asks, though never wider than the screen.
    const QMargins margins = layout()->contentsMargins();
    const int wanted = ui_->contentsTabs->tabBar()->sizeHint().width() + margins.left() +
                       margins.right() + 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 8;
    int widest = wanted;
    if (const QScreen* screen = this->screen(); screen != nullptr)
        widest = screen->availableGeometry().width();
    resize(std::max(width(), std::min(wanted, widest)), height());
}

void TContentsForm::SplitStructure() {
    QWidget* page = ui_->structurePage;
    auto* layout = qobject_cast<QVBoxLayout*>(page->layout());
    structureTabs_ = new QTabWidget(ui_->structureTab);
    structureTabs_->setObjectName(QStringLiteral("structureTabs"));
    struct TPart {
        const char* Title;
        QLabel* Label;
        std::vector<QWidget*> Widgets;
    };
    const TPart parts[] = {
        {"Signature", ui_->certificateLabel, {ui_->certificateView, ui_->noCertificateText}},
        {"Rich header", ui_->richLabel, {ui_->richSummary, ui_->richView, ui_->noRichText}},
        {"Debug", ui_->debugLabel, {ui_->debugView, ui_->noDebugText}},
        {"TLS", ui_->tlsLabel, {ui_->tlsView, ui_->noTlsText}},
        {".NET", ui_->clrLabel, {ui_->clrView, ui_->noClrText}},
    };
    for (const TPart& part : parts) {
        auto* tab = new QWidget(structureTabs_);
        auto* tabLayout = new QVBoxLayout(tab);
        for (QWidget* widget : {static_cast<QWidget*>(part.Label)}) {
            layout->removeWidget(widget);
            tabLayout->addWidget(widget);
        }
        for (QWidget* widget : part.Widgets) {
            layout->removeWidget(widget);
            tabLayout->addWidget(widget);
        }
        structureTabs_->addTab(tab, QString::fromLatin1(part.Title));
    }
    ui_->structureTabLayout->removeWidget(ui_->structureScroll);
    ui_->structureScroll->hide();
    ui_->structureTabLayout->addWidget(structureTabs_);
}

void TContentsForm::ShowEvidence(const QString& id, int place, qulonglong row, bool hasRow) {
    using tarsik::TEvidencePlace;
    switch (static_cast<TEvidencePlace>(place)) {
        case TEvidencePlace::Headers: {
            ui_->contentsTabs->setCurrentWidget(headers_);
            const char* field = id == QLatin1String("checksum-mismatch")    ? "CheckSum"
                                : id.startsWith(QLatin1String("timestamp")) ? "TimeDateStamp"
                                : id.startsWith(QLatin1String("entry"))     ? "AddressOfEntryPoint"
                                                                            : "DllCharacteristics";
            headers_->SelectField(field);
            break;
        }
        case TEvidencePlace::Sections:
            ui_->contentsTabs->setCurrentWidget(headers_);
            headers_->SelectSection(hasRow ? static_cast<std::size_t>(row) : 0);
            break;
        case TEvidencePlace::Imports: {
            ui_->contentsTabs->setCurrentWidget(ui_->importsTab);
            QTreeWidget* view = ui_->importsView;
            if (hasRow && row < static_cast<qulonglong>(view->topLevelItemCount())) {
                view->setCurrentItem(view->topLevelItem(static_cast<int>(row)));
                view->scrollToItem(view->currentItem());
            }
            view->setFocus();
            break;
        }
        case TEvidencePlace::Tls:
            ui_->contentsTabs->setCurrentWidget(ui_->structureTab);
            structureTabs_->setCurrentIndex(3);
            break;
        case TEvidencePlace::Signature:
            ui_->contentsTabs->setCurrentWidget(ui_->structureTab);
            structureTabs_->setCurrentIndex(0);
            break;
        case TEvidencePlace::Overlay:
            ui_->contentsTabs->setCurrentWidget(ui_->contentTab);
            ui_->overlayText->setFocus();
            break;
    }
}

void TContentsForm::RestoreState() {
    const QSettings settings = KeptState();
    const QByteArray geometry = settings.value(QStringLiteral("contents/geometry")).toByteArray();
    if (!geometry.isEmpty()) restoreGeometry(geometry);
    const int tab = settings.value(QStringLiteral("contents/tab"), 0).toInt();
    if (tab >= 0 && tab < ui_->contentsTabs->count()) ui_->contentsTabs->setCurrentIndex(tab);
}

void TContentsForm::SaveState() const {
    QSettings settings = KeptState();
    settings.setValue(QStringLiteral("contents/geometry"), saveGeometry());
    settings.setValue(QStringLiteral("contents/tab"), ui_->contentsTabs->currentIndex());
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
    // They work whichever of the program's windows is in front, as after a hand-over brought the
    // main window forward; only while this window is open.
    const auto shortcut = [this](const QKeySequence& key) {
        auto* made = new QShortcut(key, this);
        made->setContext(Qt::ApplicationShortcut);
        return made;
    };
    for (const QKeySequence& key :
         {QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)})
        connect(shortcut(key), &QShortcut::activated, this, [this, step] {
            if (isVisible()) step(1);
        });
    for (const QKeySequence& key : {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
                                    QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
                                    QKeySequence(Qt::CTRL | Qt::Key_PageUp)})
        connect(shortcut(key), &QShortcut::activated, this, [this, step] {
            if (isVisible()) step(-1);
        });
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
    strings_->ShowFile(version.Path);
    bytes_->ShowFile(version.Path);
    entryCode_->ShowFile(version.Path);
    facts_.reset();
    if (isVisible()) StartWork();
}

namespace {
const QString OpenKey = QStringLiteral("contents/open");
}  // namespace

bool TContentsForm::WasOpen() {
    return KeptState().value(OpenKey).toBool();
}

void TContentsForm::done(int result) {
    // The program ending leaves the window as it was: only the user's closing is kept.
    KeptState().setValue(OpenKey, false);
    QDialog::done(result);
}

void TContentsForm::showEvent(QShowEvent* event) {
    KeptState().setValue(OpenKey, true);
    QDialog::showEvent(event);
    if (version_ && !complete_ && !job_) StartWork();
}

void TContentsForm::hideEvent(QHideEvent* event) {
    SaveState();
    // Nobody looks at a closed window: its work stops, and starts again when it opens.
    if (job_) {
        CancelWork();
        complete_ = false;
        facts_.reset();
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
    job->Databases = databases_;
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

        // The window reads the structure while this thread measures the content: each stage
        // writes only its own members of the facts.
        auto facts = std::make_shared<tarsik::facts::TFileFacts>();
        tarsik::facts::GatherStructure(*file, *facts);
        if (facts->Report.Stage != TInspectStage::NoDosHeader) {
            facts->Matches =
                tarsik::platform::SignMatches(*file, facts->Report.EpFileOffset, job->Databases);
            facts->MatchDatabases = job->Databases;
            facts->Identification = facts->Matches ? tarsik::IdentificationOf(*facts->Matches)
                                                   : std::string(tarsik::UnknownName);
        }
        form->Post(job, [form, facts] {
            form->ShowStructure(*facts);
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
        const bool measured = tarsik::facts::GatherContent(*file, *facts, progress);
        if (job->Cancelled) {
            return form->Post(job, [form] {
                form->ShowContentEnd(QStringLiteral("Hashing cancelled."));
                emit form->ContentEnded();
            });
        }
        // A file cut, grown or rewritten during the pass gives facts of no one version.
        if (!measured || !sameVersion()) return unavailable(changed);
        form->Post(job, [form, facts] {
            form->ShowContent(*facts);
            form->ShowContentEnd({});
            form->facts_ = facts;
            form->complete_ = true;
            emit form->ContentEnded();
        });
    } catch (const std::exception& failure) {
        // A read, database or digest failure: facts from it would look plausible and be wrong.
        unavailable(QStringLiteral("The file's contents cannot be shown: ") +
                    QString::fromLocal8Bit(tarsik::WithFullStop(failure.what())));
    }
}

// The tabs that read the file themselves keep their own rows and boxes.
// Where a resource leaf of the list keeps its row in the file's resource list.
constexpr int ResourceIndexRole = Qt::UserRole + 42;

static bool InOwnTab(const QWidget* widget) {
    for (; widget != nullptr; widget = widget->parentWidget())
        if (widget->property("readsTheFile").toBool()) return true;
    return false;
}

void TContentsForm::AddLookInsideTabs() {
    strings_ = new TStringsTab(this);
    bytes_ = new THexView(this);
    entryCode_ = new TEntryCodeTab(this);
    for (QWidget* tab : {static_cast<QWidget*>(strings_), static_cast<QWidget*>(bytes_),
                         static_cast<QWidget*>(entryCode_)})
        tab->setProperty("readsTheFile", true);
    // Filter boxes over the lists, each right above its list.
    const auto filterOver = [](QTreeWidget* view, const QString& noun) {
        auto* filter = new TListFilter(view, noun, view->parentWidget());
        filter->setProperty("readsTheFile", true);
        auto* layout = qobject_cast<QBoxLayout*>(view->parentWidget()->layout());
        if (layout != nullptr) layout->insertWidget(layout->indexOf(view), filter);
        return filter;
    };
    importsFilter_ = filterOver(ui_->importsView, tr("functions"));
    exportsFilter_ = filterOver(ui_->exportsView, tr("functions"));
    resourcesFilter_ = filterOver(ui_->resourcesView, tr("resources"));
    // Right-click on a resource leaf saves its bytes.
    ui_->resourcesView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui_->resourcesView, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
        const QTreeWidgetItem* item = ui_->resourcesView->itemAt(at);
        if (item == nullptr || !version_) return;
        const QVariant index = item->data(0, ResourceIndexRole);
        if (!index.isValid()) return;
        for (const tarsik::TFilePiece& piece : FilePieces(version_->Path))
            if (piece.Kind == tarsik::TPieceKind::Resource && piece.Index == index.toULongLong()) {
                QMenu menu(this);
                menu.addAction(tr("Save..."), this,
                               [this, piece] { SavePiece(this, version_->Path, piece); });
                menu.exec(ui_->resourcesView->viewport()->mapToGlobal(at));
                return;
            }
    });
    // Right-click the piece where it is shown to save its bytes.
    const auto path = [this] { return version_ ? version_->Path : QString(); };
    const auto ofKind = [](tarsik::TPieceKind kind) {
        return [kind](const tarsik::TFilePiece& piece) { return piece.Kind == kind; };
    };
    OfferSaving(ui_->iconView, path, ofKind(tarsik::TPieceKind::Icon));
    OfferSaving(ui_->manifestText, path, ofKind(tarsik::TPieceKind::Manifest));
    OfferSaving(ui_->versionView, path, ofKind(tarsik::TPieceKind::VersionInfo));
    OfferSaving(ui_->overlayText, path, ofKind(tarsik::TPieceKind::Overlay));
    OfferSaving(ui_->certificateView, path, ofKind(tarsik::TPieceKind::CertificateTable));
    OfferSaving(overview_->findChild<QLineEdit*>(QStringLiteral("overlayText")), path,
                ofKind(tarsik::TPieceKind::Overlay));
    // A section: the row right-clicked in the Headers tab's section table.
    if (auto* sections = headers_->findChild<QTreeWidget*>(QStringLiteral("sectionsView")))
        OfferSaving(sections, path, [sections](const tarsik::TFilePiece& piece) {
            const int row = sections->indexOfTopLevelItem(sections->currentItem());
            return piece.Kind == tarsik::TPieceKind::Section && row >= 0 && piece.Index &&
                   *piece.Index == static_cast<std::size_t>(row);
        });
    ui_->contentsTabs->addTab(strings_, tr("Strings"));
    ui_->contentsTabs->addTab(bytes_, tr("Bytes"));
    ui_->contentsTabs->addTab(entryCode_, tr("Entry code"));
    const auto showBytes = [this](quint64 offset) {
        ui_->contentsTabs->setCurrentWidget(bytes_);
        bytes_->GoToOffset(offset);
    };
    connect(strings_, &TStringsTab::OffsetActivated, this, showBytes);
    connect(entryCode_, &TEntryCodeTab::OffsetActivated, this, showBytes);
}

void TContentsForm::ClearFacts() {
    overview_->Clear();
    headers_->Clear();
    for (QLineEdit* box : findChildren<QLineEdit*>())
        if (!InOwnTab(box)) box->clear();
    for (QTreeWidget* view : findChildren<QTreeWidget*>())
        if (!InOwnTab(view)) view->clear();
    ui_->manifestText->clear();
    ui_->iconView->clear();
    ui_->sectionEntropyChart->SetBars({});
    ui_->statusText->clear();
    for (QLabel* notes : {ui_->importNotesText, ui_->exportNotesText, ui_->resourceNotesText})
        notes->hide();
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
        ui_->noDetectionsText->setText(QStringLiteral("No detections: they follow the hashing. ") +
                                       why);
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

// What a reader found cut short or malformed, on one line under its list; hidden when nothing.
void ShowNotes(QLabel* line, const tarsik::TParseNotes& notes) {
    QStringList messages;
    for (const std::string& note : tarsik::facts::NoteLines(notes))
        messages << QString::fromStdString(note);
    line->setText(messages.isEmpty()
                      ? QString()
                      : QStringLiteral("Notes: ") + messages.join(QStringLiteral("; ")));
    line->setVisible(!messages.isEmpty());
}

}  // namespace

void TContentsForm::ShowStructure(const tarsik::facts::TFileFacts& facts) {
    const TImageReport& report = facts.Report;
    ui_->statusText->clear();
    for (QLineEdit* box : findChildren<QLineEdit*>())
        if (!InOwnTab(box)) box->setPlaceholderText({});

    // Identification.
    const bool image = report.Stage != TInspectStage::NoDosHeader;
    ui_->signatureText->setText(image ? ByteText(facts.Identification)
                                      : QStringLiteral("(not an executable: no \"MZ\" mark)"));
    if (facts.Matches)
        for (const tarsik::TSignatureMatch& match : *facts.Matches)
            Row(ui_->matchesView,
                {QString::number(match.Line),
                 match.Name.empty() ? QStringLiteral("(no name)") : ByteText(match.Name),
                 match.Database < facts.MatchDatabases.size()
                     ? QString::fromStdU16String(facts.MatchDatabases[match.Database].u16string())
                     : QString()});
    ShowList(ui_->matchesView, ui_->noMatchesText, ui_->matchesView->topLevelItemCount() > 0,
             !image           ? QStringLiteral("No database lines: the file was not identified")
             : !facts.Matches ? QStringLiteral("No signature database beside the program")
                              : QStringLiteral("No database line matches"));
    // The detections take the section entropies the pass over every byte measures.
    ShowList(ui_->detectionsView, ui_->noDetectionsText, false,
             QStringLiteral("Detections follow once the file is hashed..."));

    ShowImports(facts);
    ShowExports(facts);
    ShowResources(facts);
    ShowRichHeader(facts);
    ShowDebugAndTls(facts);
    ShowClrHeader(facts);
    ShowSignature(facts);
    overview_->ShowStructure(
        {facts.Report,
         facts.Kind,
         facts.Identification,
         {},
         facts.Signature.has_value() && tarsik::facts::AuthenticodeOf(facts.Signature) != nullptr,
         facts.FileSize,
         facts.Now});
    headers_->Show(facts);

    // Short lists open whole; every column but the last as wide as what it holds, and a cell cut
    // at the list's width shows its whole text in its tooltip.
    for (QTreeWidget* view : ui_->contentsTabs->findChildren<QTreeWidget*>()) {
        if (view->parent() && (overview_->isAncestorOf(view) || headers_->isAncestorOf(view)))
            continue;
        int rows = 0;
        for (QTreeWidgetItemIterator it(view); *it && rows <= MaxExpandedRows; ++it) ++rows;
        if (rows <= MaxExpandedRows) view->expandAll();
        FinishView(view);
    }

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

void TContentsForm::ShowContent(const tarsik::facts::TFileFacts& facts) {
    const TImageReport& report = facts.Report;
    const tarsik::facts::TContentFacts& content = facts.Content;
    ui_->md5Text->setText(Text(content.Hashes.Md5));
    ui_->sha1Text->setText(Text(content.Hashes.Sha1));
    ui_->sha256Text->setText(Text(content.Hashes.Sha256));
    ui_->entropyText->setText(EntropyText(content.Entropy.File));
    ui_->overlayText->setText(content.Overlay ? QStringLiteral("offset %1, size %2")
                                                    .arg(OffsetHex(content.Overlay->Offset),
                                                         OffsetHex(content.Overlay->Size))
                                              : QStringLiteral("none"));
    std::vector<TEntropyChart::TBar> bars;
    for (std::size_t i = 0; i < report.Sections.size(); ++i)
        bars.push_back({SectionLabel(report, i), i < content.Entropy.Sections.size()
                                                     ? content.Entropy.Sections[i]
                                                     : std::nullopt});
    ui_->sectionEntropyChart->SetBars(std::move(bars));
    ShowDigestVerdict(tarsik::facts::DigestMatches(facts.Signature, content));
    for (const tarsik::TDetection& detection : facts.Detections)
        Row(ui_->detectionsView,
            {Text(std::string(tarsik::KindName(detection.Kind))), ByteText(detection.Name),
             detection.Version ? ByteText(*detection.Version) : QString(),
             ByteText(detection.Evidence)});
    ShowList(ui_->detectionsView, ui_->noDetectionsText, !facts.Detections.empty(),
             QStringLiteral("No detections: the file's structure names no toolchain"));
    FinishView(ui_->detectionsView);
    overview_->ShowStructure({facts.Report, facts.Kind, facts.Identification, facts.Detections,
                              tarsik::facts::AuthenticodeOf(facts.Signature) != nullptr,
                              facts.FileSize, facts.Now});
    overview_->ShowContent(tarsik::facts::DigestMatches(facts.Signature, content), facts.Overlay,
                           facts.Indicators);
    headers_->ShowChecksum(content.Checksum);
}

void TContentsForm::ShowRichHeader(const tarsik::facts::TFileFacts& facts) {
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

namespace {

QString ResourceIdText(const tarsik::TResourceId& id, bool type) {
    if (id.Name) return QString::fromStdString(*id.Name);
    if (type) {
        const std::string_view name = tarsik::ResourceTypeName(id.Id);
        if (!name.empty()) return Text(std::string(name));
    }
    return QStringLiteral("#") + QString::number(id.Id);
}

// The child of parent (or the top-level item of view) with this text, made when missing.
QTreeWidgetItem* Branch(QTreeWidget* view, QTreeWidgetItem* parent, const QString& text) {
    const int count = parent ? parent->childCount() : view->topLevelItemCount();
    for (int i = count - 1; i >= 0; --i) {
        QTreeWidgetItem* item = parent ? parent->child(i) : view->topLevelItem(i);
        if (item->text(0) == text) return item;
    }
    return parent ? new QTreeWidgetItem(parent, {text}) : new QTreeWidgetItem(view, {text});
}

// The largest image of an .ico file, at most 64 pixels wide, or the first one.
QPixmap LargestIcon(const std::vector<std::byte>& ico) {
    QByteArray bytes(reinterpret_cast<const char*>(ico.data()), static_cast<qsizetype>(ico.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    QImage best;
    for (int i = 0; i < std::max(1, reader.imageCount()); ++i) {
        if (!reader.jumpToImage(i) && i > 0) break;
        const QImage image = reader.read();
        if (image.isNull()) continue;
        if (best.isNull() || (image.width() <= 64 && image.width() > best.width())) best = image;
    }
    return QPixmap::fromImage(best);
}

// An item that sorts by number in the columns given as numbers.
class TNumberedItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override {
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        const QVariant mine = data(column, Qt::UserRole);
        const QVariant theirs = other.data(column, Qt::UserRole);
        if (mine.isValid() && theirs.isValid()) return mine.toULongLong() < theirs.toULongLong();
        return QTreeWidgetItem::operator<(other);
    }
};

}  // namespace

void TContentsForm::ShowImports(const tarsik::facts::TFileFacts& facts) {
    const tarsik::TImports& imports = facts.Imports.ValueOrEmpty();
    ui_->imphashText->setText(facts.ImportHash ? Text(*facts.ImportHash) : QString());
    ui_->imphashText->setPlaceholderText(QStringLiteral("none"));
    for (const tarsik::TImportedModule& module : imports.Modules) {
        QString name = ByteText(module.Name);
        if (module.Delayed) name += QStringLiteral(" (delay-loaded)");
        auto* item = new QTreeWidgetItem(ui_->importsView, {name});
        for (const tarsik::TImportedFunction& function : module.Functions) {
            if (const std::optional<std::string_view> functionName = module.NameOf(function))
                new QTreeWidgetItem(item,
                                    {ByteText(*functionName), QString::number(function.Hint), {}});
            else
                new QTreeWidgetItem(
                    item, {QStringLiteral("(by ordinal)"), {}, QString::number(function.Ordinal)});
        }
    }
    ShowList(ui_->importsView, ui_->noImportsText, !imports.Modules.empty(),
             QStringLiteral("No imports"));
    importsFilter_->Apply();
    ShowNotes(ui_->importNotesText, facts.Imports.Notes);
}

void TContentsForm::ShowExports(const tarsik::facts::TFileFacts& facts) {
    const bool any = facts.Exports.has_value();
    ui_->exportNameText->setText(any ? ByteText(facts.Exports->ModuleName) : QString());
    ui_->ordinalBaseText->setText(any ? QString::number(facts.Exports->OrdinalBase) : QString());
    for (QLineEdit* box : {ui_->exportNameText, ui_->ordinalBaseText})
        box->setPlaceholderText(QStringLiteral("none"));
    QTreeWidget* view = ui_->exportsView;
    view->setSortingEnabled(false);
    if (any) {
        for (const tarsik::TExportedFunction& function : facts.Exports->Functions) {
            auto* item = new TNumberedItem(
                view, {QString::number(function.Ordinal),
                       function.Name ? ByteText(*function.Name) : QString(),
                       Text(tarsik::HexOf32(function.Rva)),
                       function.Forwarder ? ByteText(*function.Forwarder) : QString()});
            item->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(function.Ordinal));
            item->setData(2, Qt::UserRole, QVariant::fromValue<qulonglong>(function.Rva));
        }
    }
    view->setSortingEnabled(true);
    view->sortByColumn(0, Qt::AscendingOrder);
    ShowList(view, ui_->noExportsText, any && !facts.Exports->Functions.empty(),
             QStringLiteral("No exports"));
    exportsFilter_->Apply();
    ShowNotes(ui_->exportNotesText, facts.Exports.Notes);
}

void TContentsForm::ShowResources(const tarsik::facts::TFileFacts& facts) {
    QTreeWidget* view = ui_->resourcesView;
    for (const tarsik::TResourceEntry& entry : facts.Resources.ValueOrEmpty().Entries) {
        QTreeWidgetItem* type = Branch(view, nullptr, ResourceIdText(entry.Type, true));
        QTreeWidgetItem* name = Branch(view, type, ResourceIdText(entry.Name, false));
        auto* leaf = new QTreeWidgetItem(
            name,
            {QStringLiteral("language ") +
                 (entry.Language.Name
                      ? ResourceIdText(entry.Language, false)
                      : Text(tarsik::LanguageName(static_cast<std::uint16_t>(entry.Language.Id))) +
                            QStringLiteral(" (") + QString::number(entry.Language.Id) +
                            QLatin1Char(')')),
             QString::number(entry.Size) + QStringLiteral(" bytes"),
             entry.FileOffset ? QStringLiteral("0x") + OffsetHex(*entry.FileOffset)
                              : QStringLiteral("not in the file")});
        leaf->setData(0, ResourceIndexRole,
                      QVariant::fromValue<qulonglong>(static_cast<qulonglong>(
                          &entry - facts.Resources.ValueOrEmpty().Entries.data())));
    }
    ShowList(view, ui_->noResourcesText, !facts.Resources.ValueOrEmpty().Entries.empty(),
             QStringLiteral("No resources"));
    resourcesFilter_->Apply();
    ShowNotes(ui_->resourceNotesText, facts.Resources.Notes);

    if (facts.VersionInfo) {
        const tarsik::TVersionInfo& info = *facts.VersionInfo;
        if (info.FileVersion)
            Row(ui_->versionView,
                {QStringLiteral("File version"), Text(tarsik::VersionText(*info.FileVersion))});
        if (info.ProductVersion)
            Row(ui_->versionView, {QStringLiteral("Product version"),
                                   Text(tarsik::VersionText(*info.ProductVersion))});
        std::set<std::string> tables;
        for (const auto& string : info.Strings) tables.insert(string.Table);
        for (const tarsik::TVersionString& string : info.Strings) {
            QString key = QString::fromStdString(string.Key);
            if (tables.size() > 1)
                key +=
                    QStringLiteral(" (") + QString::fromStdString(string.Table) + QLatin1Char(')');
            Row(ui_->versionView, {key, QString::fromStdString(string.Value)});
        }
    }
    ShowList(ui_->versionView, ui_->noVersionText, ui_->versionView->topLevelItemCount() > 0,
             QStringLiteral("No version information"));

    ui_->manifestText->setPlainText(facts.Manifest ? QString::fromStdString(facts.Manifest->Text)
                                                   : QString());
    ShowList(ui_->manifestText, ui_->noManifestText, facts.Manifest.has_value(),
             QStringLiteral("No manifest"));

    QPixmap icon;
    if (facts.Icon) icon = LargestIcon(*facts.Icon);
    ui_->iconView->setPixmap(icon);
    ShowList(ui_->iconView, ui_->noIconText, !icon.isNull(), QStringLiteral("No icon"));
}

void TContentsForm::ShowDebugAndTls(const tarsik::facts::TFileFacts& facts) {
    for (const tarsik::TDebugRecord& record : facts.Debug.ValueOrEmpty().Records) {
        const std::string_view type = tarsik::DebugTypeName(record.Type);
        QStringList cells{type.empty() ? QString::number(record.Type) : Text(std::string(type))};
        if (record.CodeView) {
            const tarsik::TCodeView& view = *record.CodeView;
            cells << QString::fromStdString(std::string(view.Path.Text))
                  << (view.Format == "RSDS"
                          ? Text(tarsik::GuidText(view.Guid))
                          : QStringLiteral("signature ") + Text(tarsik::HexOf32(view.Signature)))
                  << QString::number(view.Age);
        }
        Row(ui_->debugView, cells);
    }
    ShowList(ui_->debugView, ui_->noDebugText, !facts.Debug.ValueOrEmpty().Records.empty(),
             QStringLiteral("No debug records"));

    if (facts.Tls) {
        for (const std::uint64_t callback : facts.Tls->Callbacks)
            Row(ui_->tlsView,
                {Text(facts.Tls->Is64Bit ? tarsik::HexOf64(callback)
                                         : tarsik::HexOf32(static_cast<std::uint32_t>(callback)))});
        if (facts.Tls.Notes.CutShort)
            Row(ui_->tlsView, {QStringLiteral("(the list does not end here: cut short)")});
    }
    QString none = facts.Tls ? QStringLiteral("No TLS callbacks (a TLS directory without any)")
                             : QStringLiteral("No TLS callbacks");
    // A directory the file does not hold says so.
    if (!facts.Tls && !facts.Tls.Notes.Malformed.empty())
        none += QStringLiteral(": ") + QString::fromStdString(facts.Tls.Notes.Malformed.front());
    ShowList(ui_->tlsView, ui_->noTlsText, ui_->tlsView->topLevelItemCount() > 0, none);
}

void TContentsForm::ShowClrHeader(const tarsik::facts::TFileFacts& facts) {
    if (facts.Clr) {
        const tarsik::TClrHeader& clr = *facts.Clr;
        QTreeWidget* view = ui_->clrView;
        Row(view,
            {QStringLiteral("Runtime version"),
             QStringLiteral("%1.%2").arg(clr.MajorRuntimeVersion).arg(clr.MinorRuntimeVersion)});
        QStringList flags;
        const std::pair<std::uint32_t, const char*> named[] = {
            {tarsik::ClrIlOnly, "IL only"},
            {tarsik::Clr32BitRequired, "32 bits required"},
            {tarsik::ClrIlLibrary, "IL library"},
            {tarsik::ClrStrongNameSigned, "strong-name signed"},
            {tarsik::ClrNativeEntryPoint, "native entry point"},
            {tarsik::ClrTrackDebugData, "track debug data"},
            {tarsik::Clr32BitPreferred, "32 bits preferred"}};
        for (const auto& [flag, name] : named)
            if ((clr.Flags & flag) != 0) flags << QString::fromLatin1(name);
        Row(view,
            {QStringLiteral("Flags"),
             Text(tarsik::HexOf32(clr.Flags)) +
                 (flags.isEmpty() ? QString() : QStringLiteral(" (") + flags.join(", ") + ")")});
        Row(view, {QStringLiteral("Entry point"), Text(tarsik::HexOf32(clr.EntryPoint))});
        if (clr.Metadata) {
            Row(view, {QStringLiteral("Metadata version"),
                       QString::fromStdString(clr.Metadata->Version)});
            QStringList streams;
            for (const tarsik::TClrStream& stream : clr.Metadata->Streams)
                streams << QString::fromStdString(stream.Name);
            Row(view, {QStringLiteral("Streams"), streams.join(QLatin1Char(' '))});
        } else {
            Row(view, {QStringLiteral("Metadata"), QStringLiteral("none in the file")});
        }
    }
    ShowList(ui_->clrView, ui_->noClrText, facts.Clr.has_value(), QStringLiteral("No .NET header"));
}

void TContentsForm::ShowSignature(const tarsik::facts::TFileFacts& facts) {
    QTreeWidget* view = ui_->certificateView;
    if (facts.Signature) {
        for (const tarsik::TCertificateEntry& entry : facts.Signature->Table.Entries) {
            const std::string_view type = tarsik::CertificateTypeName(entry.Type);
            Row(view, {QStringLiteral("Certificate entry"),
                       QStringLiteral("revision %1, type %2, %3 bytes at %4")
                           .arg(Text(tarsik::HexOf16(entry.Revision)),
                                type.empty() ? Text(tarsik::HexOf16(entry.Type))
                                             : Text(std::string(type)))
                           .arg(entry.Length)
                           .arg(OffsetHex(entry.Offset))});
        }
        if (const tarsik::platform::TAuthenticode* signature =
                tarsik::facts::AuthenticodeOf(facts.Signature)) {
            const std::string_view algorithm =
                tarsik::DigestAlgorithmName(signature->DigestAlgorithmOid);
            Row(view, {QStringLiteral("Signer"), QString::fromStdString(signature->Signer)});
            Row(view, {QStringLiteral("Issuer"), QString::fromStdString(signature->Issuer)});
            Row(view,
                {QStringLiteral("Digest algorithm"),
                 Text(algorithm.empty() ? signature->DigestAlgorithmOid : std::string(algorithm))});
            // A file signed more than once names every signer, each with its digest algorithm.
            for (const tarsik::platform::TFurtherSigner& further : signature->FurtherSigners) {
                const std::string_view name =
                    tarsik::DigestAlgorithmName(further.DigestAlgorithmOid);
                Row(view,
                    {QStringLiteral("Also signed by"),
                     QStringLiteral("%1 (%2)").arg(
                         QString::fromStdString(further.Signer),
                         Text(name.empty() ? further.DigestAlgorithmOid : std::string(name)))});
                Row(view, {QStringLiteral("Issuer"), QString::fromStdString(further.Issuer)});
            }
            // The verdict first: it is what a reader of the block wants to know.
            view->insertTopLevelItem(
                0, new QTreeWidgetItem(QStringList{QStringLiteral("File digest"),
                                                   QStringLiteral("being checked...")}));
        } else if (facts.Signature->Authenticode) {
            Row(view, {QStringLiteral("Authenticode"),
                       QStringLiteral("malformed: ") +
                           QString::fromStdString(facts.Signature->Authenticode->Problem)});
        }
    }
    ShowList(view, ui_->noCertificateText, facts.Signature.has_value(),
             QStringLiteral("No signature"));
}

void TContentsForm::ShowDigestVerdict(std::optional<bool> matches) {
    // Trust in the certificates is not judged: only whether the digest fits the file.
    const auto found =
        ui_->certificateView->findItems(QStringLiteral("File digest"), Qt::MatchExactly, 0);
    for (QTreeWidgetItem* item : found)
        item->setText(1, !matches   ? QStringLiteral("not checked (an unknown algorithm)")
                         : *matches ? QStringLiteral("digest matches")
                                    : QStringLiteral("digest does not match"));
}
