#include "PEFullInfo.h"

#include <QLineEdit>
#include <QList>

#include "FormStyle.h"
#include "inspection/image/HeaderFields.h"
#include "ui_PEFullInfo.h"

TSecForm* SecForm = nullptr;

TSecForm::TSecForm(QWidget* parent, TBuild build)
    : TSecondaryWindow(parent, QSize(420, 265)), ui_(std::make_unique<Ui::TSecForm>()) {
    if (build == TBuild::Now) EnsureBuilt();
}

void TSecForm::BuildContents() {
    ui_->setupUi(this);
    SetUpWindow(ui_->CloseBtn);
    for (const tarsik::THeaderFieldRow& row : tarsik::HeaderFieldTable)
        if (const QLineEdit* box = ValueBox(ui_->GroupBox1, row.Box)) NameBox(this, box, row.Label);
    FitLabelTexts();
    const QList<QLineEdit*> boxes = ui_->GroupBox1->findChildren<QLineEdit*>();
    for (QLineEdit* box : boxes) MakeValueBox(box);
    FillBoxes(tarsik::CurrentHeaders());
}

TSecForm::~TSecForm() = default;

void TSecForm::FillBoxes(const tarsik::THeaderBlock& headers) {
    EnsureBuilt();
    const tarsik::THeaderFields fields(headers);
    for (const tarsik::THeaderFieldRow& row : tarsik::HeaderFieldTable) {
        if (QLineEdit* box = ValueBox(ui_->GroupBox1, row.Box))
            ShowFitted(box, QString::fromStdString(tarsik::FieldText(fields, row)));
    }
}
