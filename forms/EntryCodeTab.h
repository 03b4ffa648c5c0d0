#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QTreeWidget;

// The "Entry code" tab of "File contents": the first instructions at the entry point, with their
// addresses and bytes and the imports that calls and jumps reach. Activating a row whose target
// lies in the file asks to see that place.
class TEntryCodeTab : public QWidget {
    Q_OBJECT

public:
    explicit TEntryCodeTab(QWidget* parent = nullptr);

    // Reads the file's entry point now: a few hundred bytes.
    void ShowFile(const QString& path);

signals:
    void OffsetActivated(quint64 offset);

private:
    QLabel* state_;
    QTreeWidget* code_;
};
