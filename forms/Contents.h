#pragma once

#include <QDialog>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "inspection/io/FileSource.h"
#include "platform/FileStamp.h"

namespace Ui {
class TContentsForm;
}
namespace tarsik::facts {
struct TFileFacts;
}

class QHideEvent;
class QShowEvent;
class QTabWidget;
class THeadersTab;
class TOverviewTab;
class QThread;
class TEntryCodeTab;
class THexView;
class TListFilter;
class TStringsTab;

// The version of a file that one inspection saw: its path, and its stamp as taken while the
// inspection held it open.
struct TInspectedVersion {
    QString Path;
    std::optional<tarsik::platform::TFileStamp> Stamp;  // none: the system could not tell

    bool operator==(const TInspectedVersion&) const = default;
};

// "File contents": everything the core finds in the last inspected file beyond the main window's
// header facts. Resizable and not modal, so that it can stay open beside the main window, which
// it follows: after each inspection it shows the new file. It opens the file again by its path
// and gathers the facts off the user-interface thread; the pass over every byte (hashes and
// entropies) reports its progress and can be cancelled. When the file is no longer the version
// the inspection saw, it says so instead of showing facts of another version.
class TContentsForm : public QDialog {
    Q_OBJECT

public:
    explicit TContentsForm(QWidget* parent = nullptr);
    ~TContentsForm() override;

    // The main window's latest inspection. Work for the file shown before is cancelled; the new
    // file's facts are gathered now when the window is open, else once it opens.
    void FollowInspection(const TInspectedVersion& version);
    // Stops the pass over the file's bytes; the facts already shown stay.
    void cancelBtnClick();
    void closeBtnClick();

    // Whether facts for the file are still being gathered.
    bool Working() const;
    // The signature databases whose matching lines are shown, in order; the user's own and the
    // shipped one unless told otherwise.
    void UseDatabases(std::vector<std::filesystem::path> databases) {
        databases_ = std::move(databases);
    }
    // The facts shown, once every stage of their gathering ended; null before.
    const tarsik::facts::TFileFacts* Facts() const { return facts_.get(); }
    // Whether the window was open when the program last ended (or is open now).
    static bool WasOpen();

signals:
    // The facts that need no pass over every byte are on screen (or the reason there are none).
    void StructureShown();
    // The pass over every byte ended: its facts are shown, or why there are none.
    void ContentEnded();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // Closed by the user (Close, Escape, the title bar): it stays closed at the next start.
    void done(int result) override;

private:
    struct TJob;

    void StartWork();
    void CancelWork();
    // Runs on a worker thread; hands every result back to the window's thread.
    static void Gather(TContentsForm* form, std::shared_ptr<TJob> job);
    // Runs update on the window's thread, unless job has been superseded meanwhile.
    void Post(const std::shared_ptr<TJob>& job, std::function<void()> update);

    void ClearFacts();
    void ShowStructure(const tarsik::facts::TFileFacts& facts);
    void ShowRichHeader(const tarsik::facts::TFileFacts& facts);
    void ShowImports(const tarsik::facts::TFileFacts& facts);
    void ShowExports(const tarsik::facts::TFileFacts& facts);
    void ShowResources(const tarsik::facts::TFileFacts& facts);
    void ShowDebugAndTls(const tarsik::facts::TFileFacts& facts);
    void ShowClrHeader(const tarsik::facts::TFileFacts& facts);
    void ShowSignature(const tarsik::facts::TFileFacts& facts);
    // Whether the file's digest is the signed one, once the pass over the bytes made it.
    void ShowDigestVerdict(std::optional<bool> matches);
    // What the pass over every byte gave, and what builds on it.
    void ShowContent(const tarsik::facts::TFileFacts& facts);
    void ShowProgress(int permille);
    void ShowContentEnd(const QString& why);
    void ShowUnavailable(const QString& why);
    void SetUpKeyboard();
    // The Structure tab's parts, each on a sub-tab of its own rather than one scrolling page.
    void SplitStructure();
    // Brings the tab and row that hold an indicator's evidence to view.
    void ShowEvidence(const QString& id, int place, qulonglong row, bool hasRow);
    // The window's size, place and tab, kept between runs.
    void FitTabNames();
    void RestoreState();
    void SaveState() const;
    // Strings, bytes and entry code: tabs that read the file themselves, as they are shown.
    void AddLookInsideTabs();

    std::unique_ptr<Ui::TContentsForm> ui_;
    TOverviewTab* overview_ = nullptr;
    THeadersTab* headers_ = nullptr;
    QTabWidget* structureTabs_ = nullptr;
    std::optional<TInspectedVersion> version_;
    std::vector<std::filesystem::path> databases_;
    std::shared_ptr<TJob> job_;
    bool complete_ = false;  // the facts shown are all there are for version_
    std::shared_ptr<const tarsik::facts::TFileFacts> facts_;  // when complete_
    std::vector<QThread*> threads_;
    TStringsTab* strings_ = nullptr;
    THexView* bytes_ = nullptr;
    TEntryCodeTab* entryCode_ = nullptr;
    TListFilter* importsFilter_ = nullptr;
    TListFilter* exportsFilter_ = nullptr;
    TListFilter* resourcesFilter_ = nullptr;
};

extern TContentsForm* ContentsForm;
