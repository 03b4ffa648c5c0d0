#include "PEFullInfo.h"

#include <QLineEdit>
#include <QList>

#include "FormStyle.h"
#include "forms/CurrentHeaders.h"
#include "inspection/image/HeaderFields.h"
#include "ui_PEFullInfo.h"

TSecForm* SecForm = nullptr;

namespace {
constexpr bool BoxesFollowTheTable() {
    for (std::size_t i = 0; i < HeaderFieldBoxes.size(); ++i)
        if (HeaderFieldBoxes[i].Field != tarsik::HeaderFieldTable[i].Field) return false;
    return true;
}
static_assert(BoxesFollowTheTable(), "one box for each header field, in the table's order");

std::string_view BoxOf(const tarsik::THeaderFieldRow& row) {
    return HeaderFieldBoxes[static_cast<std::size_t>(row.Field)].Box;
}
}  // namespace

TSecForm::TSecForm(QWidget* parent, TBuild build)
    : TSecondaryWindow(parent, QSize(420, 265)), ui_(std::make_unique<Ui::TSecForm>()) {
    if (build == TBuild::Now) EnsureBuilt();
}

void TSecForm::BuildContents() {
    ui_->setupUi(this);
    SetUpWindow(ui_->CloseBtn);
    for (const tarsik::THeaderFieldRow& row : tarsik::HeaderFieldTable)
        if (const QLineEdit* box = ValueBox(ui_->GroupBox1, BoxOf(row)))
            NameBox(this, box, row.Label);
    FitLabelTexts();
    const QList<QLineEdit*> boxes = ui_->GroupBox1->findChildren<QLineEdit*>();
    for (QLineEdit* box : boxes) MakeValueBox(box);
    FillBoxes(tarsik::CurrentHeaders());
}

TSecForm::~TSecForm() = default;

void TSecForm::FillBoxes(const tarsik::TWindowHeaderBlock& headers) {
    EnsureBuilt();
    const tarsik::THeaderFields fields(headers);
    for (const tarsik::THeaderFieldRow& row : tarsik::HeaderFieldTable) {
        if (QLineEdit* box = ValueBox(ui_->GroupBox1, BoxOf(row)))
            ShowFitted(box, QString::fromStdString(tarsik::FieldText(fields, row)));
    }
}
