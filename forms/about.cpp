#include "about.h"

TAboutForm* AboutForm = nullptr;

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent) { setWindowTitle(QStringLiteral("About...")); }

TAboutForm::~TAboutForm() = default;

