#pragma once

#include <QString>
#include <QWidget>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;
class QThread;
class TStringsModel;

// The "Strings" tab of "File contents": the file's ASCII and UTF-16LE strings with their offsets,
// places and kinds, found off the window's thread in one pass over the file and shown as they
// come, with a filter (plain text or regular expression) and the count shown and found.
class TStringsTab : public QWidget {
    Q_OBJECT

public:
    explicit TStringsTab(QWidget* parent = nullptr);
    ~TStringsTab() override;

    // The file to list; it is scanned when the tab is first shown.
    void ShowFile(const QString& path);
    void Cancel();
    bool Working() const { return job_ != nullptr; }

signals:
    void ScanEnded();
    // A row was activated: the string's file offset.
    void OffsetActivated(quint64 offset);

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct TJob;
    void Start();
    void ApplyFilter();
    void ShowCounts();

    QLineEdit* filter_;
    QCheckBox* regex_;
    QLabel* counts_;
    QProgressBar* progress_;
    QPushButton* cancel_;
    QTableView* table_;
    TStringsModel* model_;
    QSortFilterProxyModel* proxy_;
    QString path_;
    bool scanned_ = false;
    QString end_;  // what the last scan's end says: the cap, a cancel, an error
    std::shared_ptr<TJob> job_;
    QThread* thread_ = nullptr;
};
