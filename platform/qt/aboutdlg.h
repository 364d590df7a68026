#pragma once

#include <QDialog>

// The about box (template 100): icon, name and build, OK.
class CAboutDlg : public QDialog {
 public:
  CAboutDlg(const QString& programName, const QString& build, QWidget* parent = nullptr);
};
