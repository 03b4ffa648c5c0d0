#include "peunit.h"

TMainForm* MainForm = nullptr;

TMainForm::TMainForm(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Tarsik"));
}

TMainForm::~TMainForm() = default;
