// The toolkit side of the windows: dialog-unit geometry, modal boxes that any
// thread may show, and the headless mode of the simulation launchers.
#pragma once

#include <QRect>
#include <QString>

class QWidget;

namespace platform::qt {

// Headless: every message box is answered with OK at once.
void SetHeadless(bool headless);
bool Headless();

// Dialog units of the "MS Shell Dlg" 9 font to pixels. Its base units are
// 7 x 15 pixels at 96 dpi: x pixels = units * 7 / 4, y pixels = units * 15 / 8.
int DluX(int units);
int DluY(int units);
QRect DluRect(int x, int y, int w, int h);

// A modal box with an OK button, owned by `owner`. Called off the owner's
// thread it runs on the owner's thread and blocks the caller until closed;
// the owner's thread must therefore never wait for the caller.
void ShowMessageBox(QWidget* owner, const QString& caption, const QString& text);

}  // namespace platform::qt
