/*
 * Builds the about box: one label with the program's name, version and build on three lines, above
 * an OK button that accepts the dialog. The widgets belong to the dialog and go with it.
 */
#include "aboutdlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

#include "text.h"

CAboutDlg::CAboutDlg(const QString& programName, const QString& build, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromStdString(say::Tr("Quenta", "About").Shown()));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(
      programName + "\n" + QString::fromStdString(say::Tr("Quenta", "Version %1").Arg(QUENTA_VERSION).Shown()) +
          "\nVER_" + build,
      this));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}
