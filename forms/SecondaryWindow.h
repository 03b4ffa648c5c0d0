#pragma once

#include <QDialog>
#include <QSize>

class QKeyEvent;
class QPushButton;
class QShowEvent;
class QWidget;

// A window that the main window shows modally and that lives until the program ends: "Close" and
// the system menu's close only hide it, and neither Enter nor Esc closes it, as it has no default
// button.
class TSecondaryWindow : public QDialog {
    Q_OBJECT

public:
    // clientSize: the window's fixed client area, in pixels at 96 dots per inch.
    TSecondaryWindow(QWidget* parent, QSize clientSize);

    void CloseBtnClick();

protected:
    // Makes no button a default one and wires closeBtn; call once after setupUi.
    void SetUpWindow(QPushButton* closeBtn);
    // Narrows the font of each label whose text is wider than the label; call once the texts are
    // set. Where the system lacks the program's small font, its substitute can be too wide for
    // the fixed layout, and a narrower label reads better than a cut one.
    void FitLabelTexts();

    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
};
