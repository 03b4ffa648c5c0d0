#include "peunit.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QStringList>
#include <QTableWidget>
#include <array>
#include <utility>

#include "Contents.h"
#include "FormStyle.h"
#include "Imports.h"
#include "PEFullInfo.h"
#include "about.h"
#include "facts/FileFacts.h"
#include "forms/CurrentHeaders.h"
#include "inspection/detections/Detections.h"
#include "inspection/image/FileKind.h"
#include "inspection/io/InOutError.h"
#include "inspection/text/DisplayForms.h"
#include "inspection/text/HeaderText.h"
#include "platform/AntiDebug.h"
#include "platform/FileHandOver.h"
#include "platform/InspectedFile.h"
#include "platform/PendingMessages.h"
#include "platform/SignatureDatabase.h"
#include "ui_peunit.h"

TMainForm* MainForm = nullptr;

namespace {

using tarsik::TImageReport;
using tarsik::TInspectStage;
using tarsik::platform::TInstanceLock;
using tarsik::platform::TInstanceLockResult;

constexpr QSize ClientSize(332, 351);
constexpr int GridRowHeight = 16;
constexpr std::array GridColumnWidths{64, 80, 85, 78, 70, 72};
// The specified entry first and selected; the others spare typing the name of a library, a driver
// or a loader.
const char* const OpenFilters[] = {
    "exe (*.exe)", "PE images (*.exe *.dll *.sys *.ocx *.scr *.cpl *.efi *.drv *.node *.mui)",
    "All files (*)"};
const char* const GridTitles[] = {"Name",     "Virtual Size", "Virtual Offset",
                                  "Raw Size", "Raw Offset",   "Flags"};

QString Text(const std::string& text) { return QString::fromStdString(text); }
// Section and signature names are 8-bit text taken byte for byte.
QString ByteText(const std::string& bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// What the file's structure says made it, one finding a line, for the Information box's tooltip:
// the box itself keeps exactly the signature's answer. Empty when nothing was found.
QString FindingsText(const std::vector<tarsik::TDetection>& findings) {
    QStringList lines;
    for (const tarsik::TDetection& finding : findings) {
        QString line =
            Text(std::string(tarsik::KindName(finding.Kind))) + ": " + ByteText(finding.Name);
        if (finding.Version) line += " " + ByteText(*finding.Version);
        lines << line + " (" + ByteText(finding.Evidence) + ")";
    }
    return lines.join('\n');
}

// "Go 1.22 (structure)": the first finding that names what made the file, by the weight of what
// it says (the compiler before the linker); empty when none does. A packer without a name stays
// an indicator.
QString MakerText(const std::vector<tarsik::TDetection>& findings) {
    using tarsik::TDetectionKind;
    for (const TDetectionKind kind :
         {TDetectionKind::Installer, TDetectionKind::Compiler, TDetectionKind::Runtime,
          TDetectionKind::Format, TDetectionKind::Packer, TDetectionKind::Linker}) {
        for (const tarsik::TDetection& finding : findings) {
            if (finding.Kind != kind || finding.Name.empty() || finding.Name == "unknown") continue;
            QString text = ByteText(finding.Name);
            if (finding.Version) text += QLatin1Char(' ') + ByteText(*finding.Version);
            return text + QStringLiteral(" (structure)");
        }
    }
    return {};
}

TInstanceLockResult TakeProcessLock() {
    // Held until the process ends; asking again after success answers from the lock we hold.
    static std::unique_ptr<TInstanceLock> held;
    if (held) return TInstanceLockResult::Acquired;
    auto lock = std::make_unique<TInstanceLock>("Tarsik");
    const TInstanceLockResult result = lock->Result();
    if (result == TInstanceLockResult::Acquired) held = std::move(lock);
    return result;
}

}  // namespace

TFormServices RealFormServices() {
    TFormServices services;
    services.ChooseFile = [](QFileDialog& dialog) -> std::optional<QString> {
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        const QStringList files = dialog.selectedFiles();
        if (files.isEmpty()) return std::nullopt;
        return files.front();
    };
    services.ShowMessage = [](const TMessageBoxRequest& request) {
        QMessageBox box(request.Icon == TMessageBoxRequest::TIcon::Stop ? QMessageBox::Critical
                                                                        : QMessageBox::NoIcon,
                        request.Caption, request.Text, QMessageBox::Ok);
        box.exec();
    };
    services.DebuggerAttached = [] { return tarsik::platform::DebuggerAttached(); };
    services.TakeInstanceLock = TakeProcessLock;
    services.Identify = [](const tarsik::TFileSource& file, std::uint32_t offset,
                           std::span<const std::filesystem::path> databases,
                           const tarsik::TScanControl& control) {
        return tarsik::platform::SignInfo(file, offset, databases, control);
    };
    services.HandOverChannel = []() -> std::optional<QString> {
        const auto channel = tarsik::platform::InstanceChannelName("Tarsik");
        if (!channel) return std::nullopt;
        return QString::fromStdString(*channel);
    };
    return services;
}

TFormServices& FormServices() {
    static TFormServices services = RealFormServices();
    return services;
}

void ShowDefaultErrorBox(const std::exception& error) {
    FormServices().ShowMessage({QStringLiteral("Tarsik"),
                                QString::fromLocal8Bit(tarsik::WithFullStop(error.what())),
                                TMessageBoxRequest::TIcon::Stop});
}

void RunGuarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        ShowDefaultErrorBox(error);
    } catch (...) {
        ShowDefaultErrorBox(std::runtime_error("Unknown error"));
    }
}

TMainForm::TMainForm(QWidget* parent, const QString& givenFile)
    : QWidget(parent),
      ui_(std::make_unique<Ui::TMainForm>()),
      // Absolute, as a pick in the dialog is, and as the running instance takes it.
      givenFile_(givenFile.isEmpty() ? QString() : QFileInfo(givenFile).absoluteFilePath()) {
    // The font first: the controls then take it as they are made, and none has to be told again.
    ApplyWindowStyle(this, ClientSize);
    ui_->setupUi(this);
    Q_INIT_RESOURCE(tarsik);
    setWindowIcon(QIcon(QStringLiteral(":/tarsik.png")));
    for (QLineEdit* box :
         {ui_->FileNameText, ui_->linkerinfotext, ui_->subsystemtext, ui_->entrypointtext,
          ui_->firstbytestext, ui_->fileoffsettext, ui_->epsectiontext, ui_->InfoText})
        MakeValueBox(box);

    // Labels size themselves to their text from their left edge, short of the control beside them
    // ("EP Section:" has a fixed width).
    const std::pair<QLabel*, int> labels[] = {
        {ui_->Label1, 54}, {ui_->Label2, 54}, {ui_->Label3, 54},  {ui_->Label4, 54},
        {ui_->Label5, 54}, {ui_->Label7, 78}, {ui_->Label8, 180}, {ui_->Label9, 94}};
    for (const auto& [label, room] : labels) FitLabelText(label, room);
    FitLabelText(ui_->Label6, 57);
    ui_->Label6->resize(57, ui_->Label6->height());

    QTableWidget* grid = ui_->SectionInfo;
    // The style gives headers a font of their own; the grid's titles use the window's.
    grid->horizontalHeader()->setFont(font());
    // The titles live in the grid's own header, which stays a header whatever the row count.
    grid->horizontalHeader()->setFixedHeight(GridRowHeight + 1);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grid->horizontalHeader()->setStretchLastSection(false);
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->verticalHeader()->setDefaultSectionSize(GridRowHeight);
    for (int column = 0; column < static_cast<int>(GridColumnWidths.size()); ++column)
        grid->setColumnWidth(column, GridColumnWidths[static_cast<std::size_t>(column)]);

    processMessages_ = tarsik::platform::ThrottledMessagePump();

    // Files dropped anywhere on the window reach it: the read-only boxes take no drops of their
    // own, which would otherwise swallow them.
    setAcceptDrops(true);
    for (QWidget* child : findChildren<QWidget*>())
        if (child->window() == this) child->setAcceptDrops(false);  // not the open dialog's own

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect placed(QPoint(), ClientSize);
        placed.moveCenter(screen->availableGeometry().center());
        move(placed.topLeft());
    }

    const auto guarded = [this](void (TMainForm::*handler)()) {
        return [this, handler] { RunGuarded([this, handler] { (this->*handler)(); }); };
    };
    connect(ui_->Button1, &QPushButton::clicked, this, guarded(&TMainForm::Button1Click));
    connect(ui_->ExitBtn, &QPushButton::clicked, this, guarded(&TMainForm::ExitBtnClick));
    connect(ui_->fullinfoBtn, &QPushButton::clicked, this, guarded(&TMainForm::fullinfoBtnClick));
    connect(ui_->DirBtn, &QPushButton::clicked, this, guarded(&TMainForm::DirBtnClick));
    connect(ui_->AboutBtn, &QPushButton::clicked, this, guarded(&TMainForm::AboutBtnClick));
    connect(ui_->contentsBtn, &QPushButton::clicked, this, guarded(&TMainForm::contentsBtnClick));

    RunGuarded([this] { FormCreate(); });
}

TMainForm::~TMainForm() = default;

void TMainForm::FormCreate() {
    const TFormServices& services = FormServices();
    if (services.DebuggerAttached()) RequestEnd();
    CheckExeCopy();
    QStringList titles;
    for (const char* title : GridTitles) titles << QString::fromLatin1(title);
    ui_->SectionInfo->setHorizontalHeaderLabels(titles);
    // The file named on the command line, inspected once the window runs, as a pick would be.
    if (!endRequested_ && !givenFile_.isEmpty())
        QMetaObject::invokeMethod(
            this, [this] { RunGuarded([this] { OpenGivenFile(givenFile_); }); },
            Qt::QueuedConnection);
}

void TMainForm::CheckExeCopy() {
    const TFormServices& services = FormServices();
    const TInstanceLockResult lock = services.TakeInstanceLock();
    if (lock == TInstanceLockResult::Acquired) ListenForHandOver();
    // Any outcome but "another holder" lets this instance run on.
    if (lock != TInstanceLockResult::AlreadyHeld) return;
    // A file goes to the running instance, and this start ends without a word.
    if (!givenFile_.isEmpty()) {
        const std::optional<QString> channel = services.HandOverChannel();
        if (channel && tarsik::platform::HandOverFile(*channel, givenFile_)) {
            handedOver_ = true;
            RequestEnd();
            return;
        }
    }
    services.ShowMessage({QStringLiteral("Ошибка!"),
                          QStringLiteral("Данная программа уже запущена!"),
                          TMessageBoxRequest::TIcon::None});
    RequestEnd();
}

void TMainForm::ListenForHandOver() {
    const std::optional<QString> channel = FormServices().HandOverChannel();
    if (!channel) return;
    auto* server = new tarsik::platform::TFileHandOverServer(this);
    if (!server->Listen(*channel)) {
        delete server;  // the program runs on, taking no files from later starts
        return;
    }
    connect(server, &tarsik::platform::TFileHandOverServer::FileHandedOver, this,
            [this](const QString& path) { RunGuarded([this, &path] { FormHandOver(path); }); });
}

void TMainForm::FormHandOver(const QString& path) {
    if (isMinimized()) showNormal();
    // The contents window, when open, comes forward with the main window, which takes the keys.
    if (ContentsForm != nullptr && ContentsForm->isVisible()) ContentsForm->raise();
    raise();
    activateWindow();
    // The latest file waits for the running identification; refusing it would lose it.
    if (identifying_) {
        pendingHandOver_ = path;
        return;
    }
    OpenGivenFile(path);
}

void TMainForm::ResumeHandOver() {
    if (!pendingHandOver_) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!pendingHandOver_ || identifying_) return;
            const QString path = *std::exchange(pendingHandOver_, std::nullopt);
            RunGuarded([this, &path] { FormHandOver(path); });
        },
        Qt::QueuedConnection);
}

void TMainForm::RequestEnd() {
    if (endRequested_) return;
    endRequested_ = true;
    // Taken by the message loop when it next runs, also when it has not started yet.
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void TMainForm::closeEvent(QCloseEvent* event) {
    event->accept();
    RequestEnd();
}

bool TMainForm::EndedForDebugger() {
    if (!FormServices().DebuggerAttached()) return false;
    RequestEnd();
    return true;
}

void TMainForm::Button1Click() {
    // One inspection at a time: a nested one would show one file's facts under another's name.
    if (identifying_) return;
    if (EndedForDebugger()) return;

    // Made at the first click: building the dialog costs more than the rest of the window.
    if (OpenDialog == nullptr) CreateOpenDialog();
    if (!previousChoice_.isEmpty()) OpenDialog->selectFile(previousChoice_);
    const std::optional<QString> chosen = FormServices().ChooseFile(*OpenDialog);
    if (!chosen) return;
    InspectChosen(*chosen);
}

void TMainForm::CreateOpenDialog() {
    OpenDialog = new QFileDialog(this);
    QStringList filters;
    for (const char* filter : OpenFilters) filters << QString::fromLatin1(filter);
    OpenDialog->setNameFilters(filters);
    OpenDialog->selectNameFilter(filters.front());
    OpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
    // A typed name of a missing file comes back, and then fails to open.
    OpenDialog->setFileMode(QFileDialog::AnyFile);
    OpenDialog->setWindowModality(Qt::ApplicationModal);
}

void TMainForm::FormDropFiles(const QString& path) { OpenGivenFile(path); }

void TMainForm::OpenGivenFile(const QString& path) {
    if (identifying_) return;
    if (EndedForDebugger()) return;
    InspectChosen(path);
}

std::optional<QString> TMainForm::DroppedFile(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) return std::nullopt;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) return url.toLocalFile();
    return std::nullopt;
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) { dragMoveEvent(event); }

void TMainForm::dragMoveEvent(QDragMoveEvent* event) {
    // Refused while a file is being identified, as the browse button is.
    if (!identifying_ && DroppedFile(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TMainForm::dropEvent(QDropEvent* event) {
    const std::optional<QString> path = DroppedFile(event->mimeData());
    if (identifying_ || !path) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Inspected once the drop is over, so that the program the file came from is not kept
    // waiting for the drop's answer while the database is scanned.
    QMetaObject::invokeMethod(
        this, [this, file = *path] { RunGuarded([this, &file] { FormDropFiles(file); }); },
        Qt::QueuedConnection);
}

void TMainForm::InspectChosen(const QString& chosen) {
    const TFormServices& services = FormServices();
    previousChoice_ = chosen;

    std::unique_ptr<tarsik::platform::TInspectedFile> file;
    try {
        const std::filesystem::path path(chosen.toStdU16String());
        std::error_code error;
        // Read access only, others free to read and write: read-only files and running programs
        // can be inspected too.
        file = tarsik::platform::TInspectedFile::Open(path, error);
        if (!file) return;
    } catch (const std::exception&) {
        services.ShowMessage({});
    }

    // Shown as the system writes paths: a Windows user reads C:\..., whatever the dialog gave.
    ui_->FileNameText->setText(QDir::toNativeSeparators(chosen));
    // The contents window follows every inspection that opened its file, once the click is done,
    // and compares what it reads then with the version seen now.
    if (file) lastInspected_ = TInspectedVersion{chosen, file->Stamp()};
    struct TFollow {
        const bool opened;
        const std::optional<TInspectedVersion>& seen;
        ~TFollow() {
            if (opened && seen && ContentsForm != nullptr) ContentsForm->FollowInspection(*seen);
        }
    } follow{file != nullptr, lastInspected_};

    // From here on the screen shows the new file's facts, or none.
    std::error_code error;
    if (!file || !file->MapView(error)) {
        ClearFacts();
        return;
    }
    try {
        const TImageReport report = tarsik::InspectImage(*file);
        if (report.Stage == TInspectStage::NoDosHeader) {
            ClearFacts();
            return;
        }
        tarsik::RememberHeaders(report);
        ShowInspection(report,
                       tarsik::FileKindWord(tarsik::facts::ClassifyInspected(*file, report).Kind));

        // Until the scan answers, the previous file's name must not stand beside this file's
        // facts; a database error leaves the box empty.
        ui_->InfoText->clear();
        const std::vector<tarsik::TDetection> findings = tarsik::Detect(*file, report);
        ui_->InfoText->setToolTip(FindingsText(findings));
        const std::optional<std::string> name = SignInfo(*file, report.EpFileOffset);
        // No database line, but the structure names the maker: said so, marked as the
        // structure's answer rather than the database's.
        const QString structure =
            name && *name == tarsik::UnknownName ? MakerText(findings) : QString();
        if (name) ui_->InfoText->setText(structure.isEmpty() ? ByteText(*name) : structure);
    } catch (const tarsik::EFileReadError&) {
        // Facts from a file that could not be read whole would be plausible and wrong: none stay
        // beside its name. The error box then says why.
        ClearFacts();
        throw;
    }
}

void TMainForm::ShowInspection(const TImageReport& report, std::string_view kindWord) {
    const tarsik::THeaderFields headers(report.Headers);
    if (report.Stage == TInspectStage::PeImage) {
        // A DLL or a driver is said beside its subsystem.
        const QString subsystem = Text(tarsik::SubsystemText(headers.Subsystem()));
        ShowFitted(ui_->subsystemtext, kindWord.empty() ? subsystem
                                                        : subsystem + QStringLiteral(", ") +
                                                              Text(std::string(kindWord)));
        ShowHex(ui_->entrypointtext, headers.AddressOfEntryPoint());
        ui_->linkerinfotext->setText(
            Text(tarsik::LinkerText(headers.MajorLinkerVersion(), headers.MinorLinkerVersion())));
        ui_->secnum->setText(QString::number(headers.NumberOfSections()));
    } else {
        // A DOS program has no such fields; the previous file's must not stay beside its name.
        ui_->subsystemtext->clear();
        ui_->entrypointtext->clear();
        ui_->linkerinfotext->clear();
        ui_->secnum->clear();
    }
    ShowSectionRows(report.Sections);
    ui_->epsectiontext->setText(ByteText(report.EpSectionName));
    ShowHex(ui_->fileoffsettext, report.EpFileOffset);
    ui_->firstbytestext->setText(Text(tarsik::StrToHex(report.FirstBytes)));
}

void TMainForm::ShowSectionRows(const std::vector<tarsik::TSectionRow>& rows) {
    QTableWidget* grid = ui_->SectionInfo;
    // Exactly the rows the reader returned: nothing of an earlier file survives between them.
    grid->clearContents();
    grid->setRowCount(static_cast<int>(rows.size()));
    int r = 0;
    for (const tarsik::TSectionRow& row : rows) {
        const QString cells[] = {ByteText(row.Name),
                                 Text(tarsik::HexOf32(row.VirtualSize)),
                                 Text(tarsik::HexOf32(row.VirtualAddress)),
                                 Text(tarsik::HexOf32(row.SizeOfRawData)),
                                 Text(tarsik::HexOf32(row.PointerToRawData)),
                                 Text(tarsik::HexOf32(row.Characteristics))};
        int column = 0;
        for (const QString& cell : cells) grid->setItem(r, column++, new QTableWidgetItem(cell));
        ++r;
    }
}

void TMainForm::ClearFacts() {
    for (QLineEdit* box :
         {ui_->linkerinfotext, ui_->subsystemtext, ui_->entrypointtext, ui_->firstbytestext,
          ui_->fileoffsettext, ui_->epsectiontext, ui_->InfoText})
        box->clear();
    ui_->InfoText->setToolTip({});
    ui_->secnum->clear();
    ShowSectionRows({});
    tarsik::ResetCurrentHeaders();
}

std::optional<std::string> TMainForm::SignInfo(const tarsik::TFileSource& file,
                                               std::uint32_t offset) {
    struct TIdentifying {
        TMainForm& form;
        explicit TIdentifying(TMainForm& f) : form(f) { form.identifying_ = true; }
        ~TIdentifying() {
            form.identifying_ = false;
            form.ResumeHandOver();
        }
        TIdentifying(const TIdentifying&) = delete;
        TIdentifying& operator=(const TIdentifying&) = delete;
    } identifying(*this);
    const tarsik::TScanControl control{processMessages_, [this] { return endRequested_; }};
    return FormServices().Identify(file, offset, tarsik::platform::DatabaseSequence(), control);
}

void TMainForm::ExitBtnClick() { RequestEnd(); }

void TMainForm::fullinfoBtnClick() {
    if (SecForm == nullptr) return;
    SecForm->FillBoxes(tarsik::CurrentHeaders());
    SecForm->exec();
}

void TMainForm::DirBtnClick() {
    if (DirForm == nullptr) return;
    DirForm->FillBoxes(tarsik::CurrentHeaders());
    DirForm->exec();
}

void TMainForm::AboutBtnClick() {
    if (AboutForm == nullptr) return;
    AboutForm->exec();
}

void TMainForm::ReopenContents() {
    if (!TContentsForm::WasOpen()) return;
    if (ContentsForm == nullptr) {
        ContentsForm = new TContentsForm(this);
        if (lastInspected_) ContentsForm->FollowInspection(*lastInspected_);
    }
    ContentsForm->show();
    raise();
    activateWindow();
}

void TMainForm::contentsBtnClick() {
    // Made when first asked for, so that start-up does not pay for a window it may never show.
    if (ContentsForm == nullptr) {
        ContentsForm = new TContentsForm(this);
        if (lastInspected_) ContentsForm->FollowInspection(*lastInspected_);
    }
    ContentsForm->show();
    ContentsForm->raise();
    ContentsForm->activateWindow();
}
