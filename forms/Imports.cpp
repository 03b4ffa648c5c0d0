#include "Imports.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QList>
#include <QRect>
#include <QScreen>
#include <QShowEvent>

#include "FormStyle.h"
#include "forms/CurrentHeaders.h"
#include "inspection/image/HeaderFields.h"
#include "ui_Imports.h"

TDirForm* DirForm = nullptr;

namespace {
constexpr bool BoxesFollowTheTable() {
    for (std::size_t i = 0; i < DirectoryBoxes.size(); ++i)
        if (DirectoryBoxes[i].Entry != tarsik::DirectoryTable[i].Entry) return false;
    return true;
}
static_assert(BoxesFollowTheTable(), "one box pair for each shown directory, in its order");
}  // namespace

TDirForm::TDirForm(QWidget* parent, TBuild build)
    : TSecondaryWindow(parent, QSize(290, 185)), ui_(std::make_unique<Ui::TDirForm>()) {
    if (build == TBuild::Now) EnsureBuilt();
}

void TDirForm::BuildContents() {
    ui_->setupUi(this);
    SetUpWindow(ui_->CloseBtn);
    for (std::size_t i = 0; i < DirectoryBoxes.size(); ++i)
        if (const QLineEdit* box = ValueBox(this, DirectoryBoxes[i].AddressBox))
            NameBox(this, box, tarsik::DirectoryTable[i].Label);
    FitLabelTexts();
    const QList<QLineEdit*> boxes = findChildren<QLineEdit*>();
    for (QLineEdit* box : boxes) MakeValueBox(box);
    FillBoxes(tarsik::CurrentHeaders());
}

TDirForm::~TDirForm() = default;

void TDirForm::FillBoxes(const tarsik::TWindowHeaderBlock& headers) {
    EnsureBuilt();
    const tarsik::THeaderFields fields(headers);
    // The five addresses first, then the five sizes.
    for (const TDirectoryBoxes& row : DirectoryBoxes)
        if (auto* box = ValueBox(this, row.AddressBox))
            ShowHex(box, fields.DirectoryAddress(row.Entry));
    for (const TDirectoryBoxes& row : DirectoryBoxes)
        if (auto* box = ValueBox(this, row.SizeBox)) ShowHex(box, fields.DirectorySize(row.Entry));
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
