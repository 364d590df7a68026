// The binding tool: no arguments, the system root "/".
#include <QApplication>

#include "velbinddlg.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  {
    CVelbindDlg dlg;
    dlg.DoModal();
  }
  return 0;
}
