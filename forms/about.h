#pragma once

#include <QDialog>

#include "inspection/ImageReport.h"

class TAboutForm : public QDialog {
    Q_OBJECT

public:
    explicit TAboutForm(QWidget* parent = nullptr);
    ~TAboutForm() override;
};

extern TAboutForm* AboutForm;
