// The station program: no arguments, the system root "/".
#include <QApplication>

#include "quentadlg.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  CQuentaDlg dlg;
  // A start that failed (helper library, another station) is an error.
  return dlg.DoModal() == -1 ? 1 : 0;
}
