#pragma once

#include <QDialog>

#include "inspection/ImageReport.h"

class TSecForm : public QDialog {
    Q_OBJECT

public:
    explicit TSecForm(QWidget* parent = nullptr);
    ~TSecForm() override;
    // Writes the values of headers into the boxes; called each time before the window is shown.
    void FillBoxes(const tarsik::THeaderBlock& headers);
};

extern TSecForm* SecForm;
