#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QTreeWidget;

// A filter box over a list of "File contents": rows whose text holds what is typed stay, in
// every group at once (a module's functions, a type's resources), with counts per group ("
// KERNEL32.dll, 74 of 112") and in all. It also lets the list be sorted by any column, starting
// in the order the file gives.
class TListFilter : public QWidget {
    Q_OBJECT

public:
    // noun names the rows counted: "functions", "resources".
    TListFilter(QTreeWidget* view, const QString& noun, QWidget* parent = nullptr);

    // Filters the list again, after it was filled anew.
    void Apply();

private:
    QTreeWidget* view_;
    QString noun_;
    QLineEdit* box_;
    QLabel* counts_;
};
