#include "SecondaryWindow.h"

#include <QFont>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QShowEvent>

#include "FormStyle.h"

TSecondaryWindow::TSecondaryWindow(QWidget* parent) : QDialog(parent) {}

void TSecondaryWindow::CloseBtnClick() { done(QDialog::Rejected); }

void TSecondaryWindow::SetUpWindow(QSize clientSize, QPushButton* closeBtn) {
    ApplyWindowStyle(this, clientSize);
    // A dialog makes its buttons default ones when they take the focus; these windows have none.
    const QList<QPushButton*> buttons = findChildren<QPushButton*>();
    for (QPushButton* button : buttons) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(closeBtn, &QPushButton::clicked, this, &TSecondaryWindow::CloseBtnClick);
}

void TSecondaryWindow::FitLabelTexts() {
    constexpr int narrowestStretch = 50;  // below half width the text is no longer legible
    const QList<QLabel*> labels = findChildren<QLabel*>();
    for (QLabel* label : labels) {
        const int needed = label->sizeHint().width();
        if (label->wordWrap() || needed <= label->width()) continue;
        QFont font = label->font();
        for (int stretch = 100 * label->width() / needed; stretch >= narrowestStretch; --stretch) {
            font.setStretch(stretch);
            label->setFont(font);
            if (label->sizeHint().width() <= label->width()) break;
        }
    }
}

void TSecondaryWindow::keyPressEvent(QKeyEvent* event) {
    // Esc would reject the dialog; the system menu's close still goes through reject().
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TSecondaryWindow::showEvent(QShowEvent* event) {
    // The dialog centres itself on the main window only until it has been moved; these windows
    // open centred every time.
    if (!event->spontaneous()) setAttribute(Qt::WA_Moved, false);
    QDialog::showEvent(event);
}
