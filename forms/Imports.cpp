#include "Imports.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QList>
#include <QRect>
#include <QScreen>
#include <QShowEvent>

#include "FormStyle.h"
#include "ui_Imports.h"

TDirForm* DirForm = nullptr;

TDirForm::TDirForm(QWidget* parent)
    : TSecondaryWindow(parent), ui_(std::make_unique<Ui::TDirForm>()) {
    ui_->setupUi(this);
    SetUpWindow(QSize(290, 185), ui_->CloseBtn);
    FitLabelTexts();
    const QList<QLineEdit*> boxes = findChildren<QLineEdit*>();
    for (QLineEdit* box : boxes) MakeValueBox(box);
    FillBoxes(tarsik::CurrentHeaders());
}

TDirForm::~TDirForm() = default;

void TDirForm::FillBoxes(const tarsik::THeaderBlock& headers) {
    using Fields = tarsik::THeaderFields;
    const Fields fields(headers);
    ShowHex(ui_->exporttabletext, fields.DirectoryAddress(Fields::Export));
    ShowHex(ui_->importtabletext, fields.DirectoryAddress(Fields::Import));
    ShowHex(ui_->restext, fields.DirectoryAddress(Fields::Resource));
    ShowHex(ui_->tlstext, fields.DirectoryAddress(Fields::Tls));
    ShowHex(ui_->debugtext, fields.DirectoryAddress(Fields::Debug));
    ShowHex(ui_->exporttablesize, fields.DirectorySize(Fields::Export));
    ShowHex(ui_->importtablesize, fields.DirectorySize(Fields::Import));
    ShowHex(ui_->ressize, fields.DirectorySize(Fields::Resource));
    ShowHex(ui_->tlssize, fields.DirectorySize(Fields::Tls));
    ShowHex(ui_->debugsize, fields.DirectorySize(Fields::Debug));
}

void TDirForm::showEvent(QShowEvent* event) {
    TSecondaryWindow::showEvent(event);  // centres on the main window
    if (event->spontaneous()) return;
    // Unlike the other secondary windows, this one opens in the middle of the desktop.
    QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : this->screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
    setAttribute(Qt::WA_Moved, false);  // not a position of the user's choosing
}
