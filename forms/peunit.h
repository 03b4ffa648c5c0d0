#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Contents.h"
#include "inspection/image/ImageReport.h"
#include "inspection/io/FileSource.h"
#include "inspection/signatures/Signatures.h"
#include "platform/SingleInstance.h"

class QFileDialog;
class QCloseEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;

namespace Ui {
class TMainForm;
}

// A message box as the program shows them: caption, text, icon and an OK button only.
struct TMessageBoxRequest {
    enum class TIcon { None, Stop };
    QString Caption;
    QString Text;
    TIcon Icon = TIcon::None;

    bool operator==(const TMessageBoxRequest&) const = default;
};

// Where the windows meet the user and the system outside their own controls. Start-up uses the
// real ones; tests replace them so that no modal window blocks and no system state is needed.
struct TFormServices {
    // Shows the configured open dialog modally; the chosen name, or nothing when cancelled.
    std::function<std::optional<QString>(QFileDialog& dialog)> ChooseFile;
    std::function<void(const TMessageBoxRequest&)> ShowMessage;
    std::function<bool()> DebuggerAttached;
    // Takes the single-instance lock "Tarsik" for the life of the process.
    std::function<tarsik::platform::TInstanceLockResult()> TakeInstanceLock;
    // One identification: the matcher over the databases, read in this order as one sequence.
    std::function<std::optional<std::string>(const tarsik::TFileSource& file, std::uint32_t offset,
                                             std::span<const std::filesystem::path> databases,
                                             const tarsik::TScanControl& control)>
        Identify;
    // Where the running instance takes files from later starts of the same user; nothing: it
    // takes none.
    std::function<std::optional<QString>()> HandOverChannel;
};

// The services in use; start-up leaves the real ones in place.
TFormServices& FormServices();
TFormServices RealFormServices();

// The application's default error box for an error no handler finished: the error's message with
// the full stop rule, captioned "Tarsik", with a stop icon.
void ShowDefaultErrorBox(const std::exception& error);
// Runs one handler; an error it raises ends that handler only and is shown in the default box.
void RunGuarded(const std::function<void()>& handler);

class TMainForm : public QWidget {
    Q_OBJECT

public:
    // givenFile: the file named on the command line, inspected once the window runs, or handed to
    // the instance already running; empty for none.
    explicit TMainForm(QWidget* parent = nullptr, const QString& givenFile = {});
    ~TMainForm() override;

    // Handlers, by the controls and events they answer.
    void FormCreate();
    void CheckExeCopy();
    void Button1Click();
    void ExitBtnClick();
    void fullinfoBtnClick();
    void DirBtnClick();
    void AboutBtnClick();
    void contentsBtnClick();
    // Opens "File contents" beside the main window when it was open as the program last ended;
    // the main window stays in front.
    void ReopenContents();
    // A file dropped on the window: inspected as if it had been picked in the open dialog.
    void FormDropFiles(const QString& path);
    // A file handed over by a later start: the window comes to the front and inspects it, once
    // a running identification is over.
    void FormHandOver(const QString& path);

    // The file a drop would open: the first local file among the dropped items.
    static std::optional<QString> DroppedFile(const QMimeData* data);

    // Names the open file by the bytes at offset, from the user's own database and then the one
    // beside the executable; nothing when the scan was stopped because the program is ending.
    std::optional<std::string> SignInfo(const tarsik::TFileSource& file, std::uint32_t offset);

    // True once something asked the program to end; a running identification then stops.
    bool EndRequested() const { return endRequested_; }
    bool Identifying() const { return identifying_; }
    // True when this start handed its file to the running instance and ends without a word.
    bool HandedOver() const { return handedOver_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void RequestEnd();
    bool EndedForDebugger();
    void CreateOpenDialog();
    void OpenGivenFile(const QString& path);
    void InspectChosen(const QString& chosen);
    void ListenForHandOver();
    void ResumeHandOver();
    // kindWord: "DLL", "driver" or empty, said beside the subsystem.
    void ShowInspection(const tarsik::TImageReport& report, std::string_view kindWord);
    void ClearFacts();
    void ShowSectionRows(const std::vector<tarsik::TSectionRow>& rows);

    std::unique_ptr<Ui::TMainForm> ui_;
    QFileDialog* OpenDialog = nullptr;
    QString previousChoice_;
    // The file of the last inspection that opened one, for the contents window.
    std::optional<TInspectedVersion> lastInspected_;
    QString givenFile_;
    std::optional<QString> pendingHandOver_;
    std::function<void()> processMessages_;
    bool endRequested_ = false;
    bool identifying_ = false;
    bool handedOver_ = false;
};

extern TMainForm* MainForm;
