#pragma once

#include <QDialog>

#include "inspection/ImageReport.h"

class TDirForm : public QDialog {
    Q_OBJECT

public:
    explicit TDirForm(QWidget* parent = nullptr);
    ~TDirForm() override;
    // Writes the values of headers into the boxes; called each time before the window is shown.
    void FillBoxes(const tarsik::THeaderBlock& headers);
};

extern TDirForm* DirForm;
