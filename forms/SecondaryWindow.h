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
    // When a window builds its controls: at once, or the first time it is shown or filled, as
    // start-up makes them, so that the main window shows sooner.
    enum class TBuild { Now, WhenFirstNeeded };

    // clientSize: the window's fixed client area, in pixels at 96 dots per inch.
    TSecondaryWindow(QWidget* parent, QSize clientSize);

    void CloseBtnClick();
    // Builds the controls unless they are built already.
    void EnsureBuilt();
    void setVisible(bool visible) override;

protected:
    // Makes the controls and gives them their first contents; runs once.
    virtual void BuildContents() = 0;
    // Makes no button a default one and wires closeBtn; call once after setupUi.
    void SetUpWindow(QPushButton* closeBtn);
    // Narrows the font of each label whose text is wider than the label; call once the texts are
    // set. Where the system lacks the program's small font, its substitute can be too wide for
    // the fixed layout, and a narrower label reads better than a cut one.
    void FitLabelTexts();

    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool built_ = false;
};
