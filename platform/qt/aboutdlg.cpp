/*
 * Lays out the about box in the constructor: a label with name, version and build above an OK
 * button that accepts the dialog, which owns its children.
 */
#include "aboutdlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

CAboutDlg::CAboutDlg(const QString& programName, const QString& build, QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("About"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(programName + "\nVersion " QUENTA_VERSION "\nVER_" + build, this));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}
