#pragma once

class QApplication;

// Start-up: titles the application, creates the four windows (the main one first, the others
// hidden), shows the main window and runs the message loop; returns the loop's exit code. The
// windows stay until DestroyForms.
int RunTarsik(QApplication& app);
void DestroyForms();
