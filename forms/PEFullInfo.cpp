#include "PEFullInfo.h"

TSecForm* SecForm = nullptr;

TSecForm::TSecForm(QWidget* parent) : QDialog(parent) { setWindowTitle(QStringLiteral("PE full info")); }

TSecForm::~TSecForm() = default;

void TSecForm::FillBoxes(const tarsik::THeaderBlock&) {}
