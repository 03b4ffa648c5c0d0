#include "SecondaryWindow.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QShowEvent>

#include "FormStyle.h"

TSecondaryWindow::TSecondaryWindow(QWidget* parent, QSize clientSize) : QDialog(parent) {
    // Before the layout is built: the controls take the font as they are made.
    ApplyWindowStyle(this, clientSize);
}

void TSecondaryWindow::CloseBtnClick() { done(QDialog::Rejected); }

void TSecondaryWindow::EnsureBuilt() {
    if (built_) return;
    built_ = true;
    BuildContents();
}

void TSecondaryWindow::setVisible(bool visible) {
    // Before the window shows: children made once it is visible would stay hidden.
    if (visible) EnsureBuilt();
    QDialog::setVisible(visible);
}

void TSecondaryWindow::SetUpWindow(QPushButton* closeBtn) {
    // A dialog makes its buttons default ones when they take the focus; these windows have none.
    const QList<QPushButton*> buttons = findChildren<QPushButton*>();
    for (QPushButton* button : buttons) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(closeBtn, &QPushButton::clicked, this, &TSecondaryWindow::CloseBtnClick);
}

void TSecondaryWindow::FitLabelTexts() {
    const QList<QLabel*> labels = findChildren<QLabel*>();
    for (QLabel* label : labels)
        if (!label->wordWrap()) NarrowToFit(label, label->width());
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
