// The binding tool: no arguments, the system root "/".
#include <QApplication>

#include "texts.h"
#include "velbinddlg.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  platform::UseProgramTranslations();
  {
    CVelbindDlg dlg;
    dlg.DoModal();
  }
  return 0;
}
