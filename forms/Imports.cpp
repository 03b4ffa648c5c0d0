#include "Imports.h"

TDirForm* DirForm = nullptr;

TDirForm::TDirForm(QWidget* parent) : QDialog(parent) { setWindowTitle(QStringLiteral("Directory Information")); }

TDirForm::~TDirForm() = default;

void TDirForm::FillBoxes(const tarsik::THeaderBlock&) {}
