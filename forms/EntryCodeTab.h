#pragma once

#include <QString>
#include <QWidget>
#include <memory>

class QLabel;
class QThread;
class QTreeWidget;

// The "Entry code" tab of "File contents": the first instructions at the entry point, with their
// addresses and bytes and the imports that calls and jumps reach. Activating a row whose target
// lies in the file asks to see that place.
class TEntryCodeTab : public QWidget {
    Q_OBJECT

public:
    explicit TEntryCodeTab(QWidget* parent = nullptr);
    ~TEntryCodeTab() override;

    // Reads the file's headers and entry point away from the window's thread (a file on a slow
    // disk or share would otherwise hold the window), and shows the code when it is read.
    void ShowFile(const QString& path);

signals:
    void OffsetActivated(quint64 offset);
    // The code of the file last asked for is shown, or why there is none.
    void CodeShown();

private:
    struct TRead;
    void Show(const TRead& read);

    QLabel* state_;
    QTreeWidget* code_;
    QThread* thread_ = nullptr;
    std::shared_ptr<const int> current_;  // the read whose result is still wanted
};
