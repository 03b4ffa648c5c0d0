#pragma once

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QSaveFile>
#include <QStyle>
#include <QTableWidget>
#include <QTimerEvent>
#include <QWidget>

// For the smoke test of a cross-built program (under Wine no accessibility client reaches the
// window): with TARSIK_WINDOW_VALUES naming a file, the window's texts are written there as
// "name<TAB>text" lines, one per label, value box and grid cell, with " clipped" after a name whose
// text is wider than its place, each time they change once the "Information:" box has an answer.
// The file is replaced whole, so a reader never sees half of it. Off by default.
class TWindowValuesProbe : public QObject {
public:
    static void WatchIfAsked(QWidget* window) {
        const QString path = qEnvironmentVariable("TARSIK_WINDOW_VALUES");
        if (!path.isEmpty()) new TWindowValuesProbe(window, path);
    }

protected:
    void timerEvent(QTimerEvent* event) override {
        if (event->timerId() != timer_) return;
        // The box is emptied when an inspection starts and answered when it ends: a look while
        // the database is scanned would mix two files.
        const auto* info = window_->findChild<QLineEdit*>(QStringLiteral("InfoText"));
        if (info == nullptr || info->text().isEmpty()) return;
        const QString values = Values();
        if (values == written_) return;
        QSaveFile file(path_);
        if (!file.open(QIODevice::WriteOnly)) return;
        file.write(values.toUtf8());
        if (file.commit()) written_ = values;
    }

private:
    TWindowValuesProbe(QWidget* window, const QString& path)
        : QObject(window), window_(window), path_(path), timer_(startTimer(100)) {}

    static QString Line(const QWidget* widget, const QString& text, int room) {
        const bool clipped = widget->fontMetrics().horizontalAdvance(text) > room;
        return widget->objectName() + (clipped ? QStringLiteral(" clipped") : QString()) + u'\t' +
               text + u'\n';
    }

    QString Values() const {
        QString values;
        for (const QWidget* widget : window_->findChildren<QWidget*>()) {
            if (widget->window() != window_) continue;
            if (const auto* label = qobject_cast<const QLabel*>(widget)) {
                values += Line(label, label->text(), label->contentsRect().width());
            } else if (const auto* box = qobject_cast<const QLineEdit*>(widget)) {
                // The text's room inside the frame and the box's own inset of 2 on each side.
                const int frame = box->hasFrame() ? box->style()->pixelMetric(
                                                        QStyle::PM_DefaultFrameWidth, nullptr, box)
                                                  : 0;
                values += Line(box, box->text(), box->width() - 2 * frame - 4);
            } else if (const auto* grid = qobject_cast<const QTableWidget*>(widget)) {
                for (int row = 0; row < grid->rowCount(); ++row)
                    for (int column = 0; column < grid->columnCount(); ++column) {
                        const QTableWidgetItem* item = grid->item(row, column);
                        values += QStringLiteral("%1[%2,%3]\t%4\n")
                                      .arg(grid->objectName())
                                      .arg(row)
                                      .arg(column)
                                      .arg(item != nullptr ? item->text() : QString());
                    }
            }
        }
        return values;
    }

    QWidget* window_;
    QString path_;
    int timer_;
    QString written_;
};
