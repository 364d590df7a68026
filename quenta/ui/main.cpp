// The station program: no arguments, the system root "/".
#include <QApplication>

#include "quentadlg.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  {
    CQuentaDlg dlg;
    dlg.DoModal();
  }
  return 0;
}
