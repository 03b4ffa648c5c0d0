#include "PEFullInfo.h"

#include <QLineEdit>
#include <QList>

#include "FormStyle.h"
#include "ui_PEFullInfo.h"

TSecForm* SecForm = nullptr;

TSecForm::TSecForm(QWidget* parent)
    : TSecondaryWindow(parent), ui_(std::make_unique<Ui::TSecForm>()) {
    ui_->setupUi(this);
    SetUpWindow(QSize(420, 265), ui_->CloseBtn);
    FitLabelTexts();
    const QList<QLineEdit*> boxes = ui_->GroupBox1->findChildren<QLineEdit*>();
    for (QLineEdit* box : boxes) MakeValueBox(box);
    FillBoxes(tarsik::CurrentHeaders());
}

TSecForm::~TSecForm() = default;

void TSecForm::FillBoxes(const tarsik::THeaderBlock& headers) {
    const tarsik::THeaderFields fields(headers);
    ShowHex(ui_->eptext, fields.AddressOfEntryPoint());
    ShowHex(ui_->imgbasetext, fields.ImageBase());
    ShowHex(ui_->sizeimgtext, fields.SizeOfImage());
    ShowHex(ui_->basecodetext, fields.BaseOfCode());
    ShowHex(ui_->basedatatext, fields.BaseOfData());
    ShowHex(ui_->sectaligntext, fields.SectionAlignment());
    ShowHex(ui_->filealigntext, fields.FileAlignment());
    ShowHex(ui_->magictext, fields.Magic());
    ShowHex(ui_->subsystemtext, fields.Subsystem());
    ShowHex(ui_->numsectext, fields.NumberOfSections());
    ShowHex(ui_->timedatetext, fields.TimeDateStamp());
    ShowHex(ui_->sizeheadtext, fields.SizeOfHeaders());
    ShowHex(ui_->chartext, fields.Characteristics());
    ShowHex(ui_->checksumtext, fields.CheckSum());
    ShowHex(ui_->optheadertext, fields.SizeOfOptionalHeader());
    ShowHex(ui_->rvatext, fields.NumberOfRvaAndSizes());
}
