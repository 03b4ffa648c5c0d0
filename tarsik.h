#pragma once

#include <QStringList>

class QApplication;

// Start-up: titles the application, creates the four windows (the main one first, the others
// hidden), shows the main window and runs the message loop; returns the loop's exit code. The
// windows stay until DestroyForms. arguments: the command line past the program's name; the
// first, when there is one, names the file to inspect, the rest are ignored.
int RunTarsik(QApplication& app, const QStringList& arguments = {});
void DestroyForms();
