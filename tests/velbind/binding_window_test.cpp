// The binding window on Qt's offscreen platform, on a simulated root with
// simulated terminals (DIAG and AT ports and the USB device together).
#include <cstdlib>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QtTest>
#include <QApplication>
#include <QAbstractButton>
#include <QLabel>
#include <QTimer>
#include <cstring>
#include <filesystem>
#include <memory>

#include "hostile_texts.h"
#include "ini_text.h"
#include "location.h"
#include "shown.h"
#include "simroot.h"
#include "system.h"
#include "test_support.h"
#include "texts.h"
#include "velbinddlg.h"
#include "window_bridge.h"

using testsupport::TempDir;

namespace {

class RecordingDlg : public CVelbindDlg {
 public:
  QStringList boxes;
  QStringList captions;

 protected:
  void ShowBox(const std::string& text, const std::string& caption) override {
    boxes << QString::fromStdString(text);
    captions << QString::fromStdString(caption);
  }
};

QString Cell(RecordingDlg& dlg, int row, int column) { return QString::fromStdString(dlg.Cell(row, column)); }

}  // namespace

class BindingWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TempDir> m_root;
  std::unique_ptr<simroot::SimRoot> m_sim;
  std::unique_ptr<RecordingDlg> m_dlg;

  std::string Station() const { return *m_root / "station"; }

  // A fresh root, station folder and window, the hound past its first pass.
  void Open(const std::string& devPath = {}) {
    m_dlg.reset();
    m_root = std::make_unique<TempDir>();
    m_sim = std::make_unique<simroot::SimRoot>(m_root->path());
    m_sim->Prepare();
    testsupport::LinkHelperLibrary(Station());
    if (!devPath.empty()) testsupport::WriteFile(Station() + "/DevPath.ini", devPath);
    std::filesystem::create_symlink(testsupport::BinDir() + "/libPorvex.so", Station() + "/libPorvex.so");
    platform::SetSystemRoot(m_root->path());
    platform::SetProgramFolderOverride(Station());
    std::memset(g_openedDevices, 0, sizeof g_openedDevices);
    m_dlg = std::make_unique<RecordingDlg>();
    QVERIFY(m_dlg->OnInitDialog());
    QTest::qWait(400);  // past the hound's first pass, with room on a busy machine
  }
  // A terminal at `location`: DIAG on COM<diag>, AT on COM<at>, USB device.
  void Plug(const std::string& location, int diag, int at, const std::string& serial = "") {
    m_sim->PinComNumber(location + ":1.0", at);
    m_sim->PinComNumber(location + ":1.1", diag);
    simroot::UsbDeviceInfo device;
    device.serial = serial;
    m_sim->Plug(location, device, {{simroot::kAtDescription, "/dev/null"}, {simroot::kDiagDescription, "/dev/null"}});
  }
  void Mode(int id) { QVERIFY(m_dlg->Click(id)); }

 private slots:
  void cleanup() {
    m_dlg.reset();
    platform::SetSystemRoot("/");
    platform::SetProgramFolderOverride("");
  }

  void startState() {
    Open();
    QCOMPARE(m_dlg->List()->rowCount(), 16);
    QCOMPARE(m_dlg->List()->columnCount(), 4);
    QCOMPARE(m_dlg->List()->horizontalHeaderItem(2)->text(), QString("Port0 port"));
    QCOMPARE(m_dlg->List()->item(15, 0)->text(), QString("16"));
    QVERIFY(m_dlg->findChild<QRadioButton*>("1004")->isChecked());
    QVERIFY(QRegularExpression(R"(^TK21D Port Configuration Tool VER_\d{8}_\d{4}$)")
                .match(m_dlg->windowTitle())
                .hasMatch());
    QCOMPARE(g_nDiagCount + g_nAtCount + g_nZelCount, 0);
  }

  // The about box names the tool, its version and build, and closes with its OK.
  void aboutBoxHasTheNameTheBuildAndOk() {
    Open();
    RecordingDlg& dlg = *m_dlg;
    QString text;
    bool closed = false;
    QTimer::singleShot(0, [&] {
      QWidget* about = QApplication::activeModalWidget();
      if (!about) return;
      if (const char* shots = std::getenv("QUENTA_SCREENSHOTS")) about->grab().save(QString(shots) + "/binding-about.png");
      for (QLabel* label : about->findChildren<QLabel*>()) text += label->text();
      for (QAbstractButton* b : about->findChildren<QAbstractButton*>())
        if (b->text().remove('&') == "OK") {
          b->click();
          closed = true;
        }
    });
    dlg.OnSysCommand(CVelbindDlg::kSysCommandAbout);
    QVERIFY(closed);
    QVERIFY2(text.contains("TK21D Port Configuration Tool"), qPrintable(text));
    QVERIFY2(text.contains("VER_" + platform::qt::BuildStampCompact()), qPrintable(text));
    QVERIFY2(text.contains("Version " QUENTA_VERSION), qPrintable(text));
  }

  void missingLibraries() {
    for (bool helperMissing : {false, true}) {
      m_root = std::make_unique<TempDir>();
      platform::SetSystemRoot(m_root->path());
      platform::SetProgramFolderOverride(Station());
      testsupport::MakeDirs(Station());
      if (helperMissing) {
        std::filesystem::create_symlink(testsupport::BinDir() + "/libPorvex.so", Station() + "/libPorvex.so");
      } else {
        testsupport::LinkHelperLibrary(Station());
      }
      RecordingDlg dlg;
      QCOMPARE(dlg.DoModal(), int(QDialog::Rejected));
      QCOMPARE(dlg.boxes,
               QStringList{helperMissing ? "Load Util Dll Failed to load!" : "Porvex.dllFailed to load!"});
      QCOMPARE(dlg.captions, QStringList{"TK21D Port Configuration Tool"});
    }
  }

  void diagRowsAndRepeats() {
    Open();
    Plug("1-1", 7, 8);
    QTRY_COMPARE(Cell(*m_dlg, 0, 1), QString("COM7"));
    QCOMPARE(g_nDiagCount, 1);
    QCOMPARE(Cell(*m_dlg, 0, 2), QString());  // the AT port is not of this mode
    m_sim->Unplug("1-1");
    QTest::qWait(100);
    QCOMPARE(g_nDiagCount, 1);  // a removal changes nothing
    Plug("1-1", 7, 8);
    QTRY_COMPARE(m_dlg->boxes, QStringList{"The port is configured"});
    QCOMPARE(g_nDiagCount, 1);
  }

  void modesKeepTheirColumnsAndZelIgnoresComPorts() {
    Open();
    Plug("1-1", 3, 4);
    QTRY_COMPARE(g_nDiagCount, 1);
    Plug("1-2", 5, 6);
    QTRY_COMPARE(g_nDiagCount, 2);
    Mode(velbind_ids::kAt);
    Plug("1-3", 9, 10);
    QTRY_COMPARE(Cell(*m_dlg, 0, 2), QString("COM10"));
    QCOMPARE(Cell(*m_dlg, 2, 1), QString());
    Mode(velbind_ids::kZel);
    // The three terminals' own lookups land now that Zel mode is on.
    QTRY_COMPARE_WITH_TIMEOUT(g_nZelCount, 3, 10000);
    m_sim->PinComNumber("1-4:1.0", 12);
    m_sim->Plug("1-4", simroot::UsbDeviceInfo{"1234", "5678", "Other", "Other", ""},
                {{simroot::kAtDescription, "/dev/null"}});
    QTest::qWait(2500);
    QCOMPARE(g_nAtCount, 1);   // COM ports are not of Zel mode
    QCOMPARE(g_nZelCount, 3);  // nor is a USB device of another vendor
  }

  void seventeenthPortIsRefused() {
    Open();
    Mode(velbind_ids::kAt);
    for (int i = 0; i < 17; ++i) {
      Plug("3-" + std::to_string(i), 100 + i, 200 + i);
      QTRY_COMPARE(g_nAtCount + static_cast<int>(m_dlg->boxes.size()), i + 1);
    }
    QCOMPARE(g_nAtCount, 16);
    QCOMPARE(m_dlg->boxes, QStringList{"All 16 rows are filled"});
  }

  void saveInAtModeThenTheStationReadsIt() {
    Open();
    testsupport::WriteFile(Station() + "/DevPath.ini", "[DATABASE]\nRSA_E=10001\n[COUNTS]\nDIAG=4\n");
    Mode(velbind_ids::kAt);
    for (int i = 0; i < 3; ++i) {
      Plug("1-" + std::to_string(i + 1), 20 + i, 30 + i);
      QTRY_COMPARE(g_nAtCount, i + 1);
    }
    QVERIFY(m_dlg->Click(velbind_ids::kSave));
    QCOMPARE(m_dlg->boxes, QStringList{"Port configuration is successful"});
    QCOMPARE(m_dlg->result(), int(QDialog::Accepted));
    ini::IniText ini(testsupport::ReadFile(Station() + "/DevPath.ini"));
    QCOMPARE(ini.Get("COUNTS", "AT").value_or(""), std::string("3"));
    QCOMPARE(ini.Get("BINDINGAT", "2").value_or(""), std::string("COM32"));
    QCOMPARE(ini.Get("COUNTS", "DIAG").value_or(""), std::string("4"));
    QCOMPARE(ini.Get("DATABASE", "RSA_E").value_or(""), std::string("10001"));
    const bindingfile::AtBindings read = bindingfile::ReadAtBindings();
    QCOMPARE(read.names, (std::vector<std::string>{"COM30", "COM31", "COM32"}));
  }

  void saveWithNothingAndFailingCountWrite() {
    Open();
    QVERIFY(m_dlg->Click(velbind_ids::kSave));
    QCOMPARE(m_dlg->boxes, QStringList{"Device serial port not detected"});
    QCOMPARE(ini::IniText(testsupport::ReadFile(Station() + "/DevPath.ini")).Get("COUNTS", "DIAG").value_or(""),
             std::string("0"));
    testsupport::RemoveTree(Station() + "/DevPath.ini");
    testsupport::MakeDirs(Station() + "/DevPath.ini");  // every write fails
    QVERIFY(m_dlg->Click(velbind_ids::kSave));
    QCOMPARE(m_dlg->boxes.last(), QString("Port configuration failed"));
    QVERIFY(m_dlg->result() != int(QDialog::Accepted));
  }

  void zelLocationsAndRepeats() {
    Open();
    Mode(velbind_ids::kZel);
    // Two matching devices within two seconds: two lookups, one after the other.
    Plug("4-1", 40, 41, "SERIAL1");
    Plug("4-2", 42, 43);
    QTRY_COMPARE_WITH_TIMEOUT(g_nZelCount, 2, 15000);
    QStringList rows{Cell(*m_dlg, 0, 3), Cell(*m_dlg, 1, 3)};
    rows.sort();
    QCOMPARE(rows, (QStringList{"4-1", "4-2"}));
    // The same device back in its port: dropped by the lookup, no box.
    m_sim->Unplug("4-1");
    QTest::qWait(200);
    Plug("4-1", 40, 41, "SERIAL1");
    QTest::qWait(2600);
    QCOMPARE(g_nZelCount, 2);
    QVERIFY(m_dlg->boxes.isEmpty());
    // Another port: a new row.
    Plug("4-3", 44, 45);
    QTRY_COMPARE_WITH_TIMEOUT(g_nZelCount, 3, 10000);
    QCOMPARE(Cell(*m_dlg, 2, 3), QString("4-3"));
    QVERIFY(m_dlg->Click(velbind_ids::kSave));
    ini::IniText ini(testsupport::ReadFile(Station() + "/DevPath.ini"));
    QCOMPARE(ini.Get("COUNTS", "Zel").value_or(""), std::string("3"));
    QCOMPARE(ini.Get("LOCATION INFO", "2").value_or(""), std::string("4-3"));
  }

  void closeWhileALookupSleeps() {
    Open();
    Mode(velbind_ids::kZel);
    Plug("5-1", 50, 51);
    QTest::qWait(300);  // the lookup is in its two-second sleep
    QElapsedTimer t;
    t.start();
    QVERIFY(m_dlg->Click(velbind_ids::kClose));
    m_dlg.reset();  // waits for the lookup, which ends without reaching the window
    QVERIFY(t.elapsed() < 2500);
    QCOMPARE(g_nZelCount, 0);
  }

  void overLongOrForeignDeviceNamesStartNoLookup() {
    Open();
    Mode(velbind_ids::kZel);
    Plug("6-1", 60, 61);  // present, so a lookup would find it
    const std::string tail = "#{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
    m_dlg->OnDeviceChange(true, "\\\\?\\USB#VID_02E3&PID_0702#" + std::string(300, 'A') + "6-1" + tail);
    m_dlg->OnDeviceChange(true, "\\\\?\\USB#VID_1234&PID_0702#6-1" + tail);
    QTest::qWait(100);
    m_sim->Unplug("6-1");
    QTest::qWait(2500);
    QCOMPARE(g_nZelCount, 0);
  }

  // A location is the device's own text: saved as it came, shown as text.
  void aLocationIsShownAsText() {
    Open();
    Mode(velbind_ids::kZel);
    auto* list = m_dlg->findChild<QTableWidget*>(QString::number(velbind_ids::kList));
    QVERIFY(list);
    int row = 0;
    for (const testsupport::HostileText& h : testsupport::HostileTexts()) {
      const std::string sent = h.raw.c_str();  // a C string reaches the window
      m_dlg->OnAddItem_Zel(1, reinterpret_cast<intptr_t>(sent.c_str()));
      QCOMPARE(m_dlg->Cell(row, 3), sent);
      QVERIFY(list->item(row, 3));
      QCOMPARE(list->item(row, 3)->text(), QString::fromStdString(say::Shown(sent)));
      QVERIFY2(say::ShownAsIs(list->item(row, 3)->text().toStdString()), h.name);
      ++row;
    }
  }

  // The binding tool at work, in each language, into the build's
  // screenshots folder: two application ports bound, a box.
  void screensInBothLanguages() {
    platform::UseProgramTranslations();
    const std::string shots = testsupport::ScreenshotsDir();
    for (const char* language : {"en", "zh-CN"}) {
      Open(std::string("[STATION]\nLanguage=") + language + "\n");
      const bool chinese = std::string(language) == "zh-CN";
      Mode(velbind_ids::kAt);
      Plug("7-1", 71, 72);
      Plug("7-2", 73, 74);
      QTRY_COMPARE_WITH_TIMEOUT(g_nAtCount, 2, 10000);
      m_dlg->show();
      QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
      QTest::qWait(100);
      QVERIFY(m_dlg->grab().toImage().save(QString::fromStdString(shots + "/binding-qt-" + language + ".png")));
      auto* save = m_dlg->findChild<QPushButton*>(QString::number(velbind_ids::kSave));
      QCOMPARE(save->text(), QString(chinese ? "保存" : "Save"));
      QCOMPARE(m_dlg->List()->horizontalHeaderItem(2)->text(), QString(chinese ? "Port0 端口" : "Port0 port"));
      QVERIFY(m_dlg->Click(velbind_ids::kSave));
      QCOMPARE(m_dlg->boxes.last(), QString(chinese ? "端口配置成功" : "Port configuration is successful"));
      QCOMPARE(m_dlg->captions.last(), QString(chinese ? "提示" : "Tips"));
    }
    say::UseCatalog(nullptr);
  }
};

QTEST_MAIN(BindingWindowTest)
#include "binding_window_test.moc"
