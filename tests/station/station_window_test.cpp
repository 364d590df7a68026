// The station window on Qt's offscreen platform.
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTextEdit>
#include <QtTest>
#include <QTimer>
#include <QMenu>
#include <QContextMenuEvent>
#include <atomic>
#include <thread>

#include "hostile_texts.h"
#include "quentadlg.h"
#include "texts.h"
#include "system.h"
#include "test_support.h"

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Records the boxes instead of showing them.
class RecordingDlg : public CQuentaDlg {
 public:
  // Filled in step with captions: entry i of both lists comes from the same call, so last() on
  // each describes one box.
  QStringList boxes;
  QStringList captions;

 protected:
  // Returns at once instead of waiting for OK, so a test can read the lists right after the call.
  // The tests about a box holding up its job use CQuentaDlg itself, as they need the real boxes.
  void ShowModalBox(const std::string& text, const std::string& caption) override {
    boxes << QString::fromStdString(text);
    captions << QString::fromStdString(caption);
  }
};

// Controls are found by object name, which is the control's id in decimal. findChild gives null
// when the id is absent or the control is not a W, so W must match the real type of the control.
template <typename W>
W* Control(QWidget* dlg, int id) {
  return dlg->findChild<W*>(QString::number(id));
}

// Renders the whole widget afresh and reads one pixel of the result, so it shows what a paint
// gives now, not what is on the screen.
QColor PixelAt(QWidget* w, int x, int y) { return w->grab().toImage().pixelColor(x, y); }

// True when a column in [x0, x1] holds a text pixel: white text is the only
// thing with a strong red share on a blue bar.
bool TextBetween(const QImage& img, int x0, int x1) {
  // Both ends count, so x1 must stay below the image width: 199 is the last column of a 200 pixel
  // bar. Blue has red 0 and white 255; a smoothed glyph edge counts once its red passes 128.
  for (int x = x0; x <= x1; ++x)
    for (int y = 0; y < img.height(); ++y)
      if (img.pixelColor(x, y).red() > 128) return true;
  return false;
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot named with _data supplies the rows for its
// namesake. There is no init or cleanup slot here, so process-wide state such as g_pStationDlg and
// the program folder carries over from one test to the next unless a test sets it.
class StationWindowTest : public QObject {
  Q_OBJECT

 private:
  // The folder the current test's station runs from. The next UseStation replaces it, so a window
  // using the old folder must be gone by then.
  std::unique_ptr<TempDir> m_station;

  // Points the program at a fresh folder. Call it before the window's OnInitDialog or DoModal,
  // which act on what the folder holds.
  void UseStation(const std::string& devPath, bool withLibrary = true) {
    m_station = std::make_unique<TempDir>();
    if (withLibrary) testsupport::LinkHelperLibrary(m_station->path());
    // An empty string means no DevPath.ini at all, not an empty one; logPaneShowsEvents waits for
    // the line that reports it missing.
    if (!devPath.empty()) WriteFile(*m_station / "DevPath.ini", devPath);
    platform::SetProgramFolderOverride(m_station->path());
  }

 private slots:
  void startState() {
    UseStation("");
    RecordingDlg dlg;
    QVERIFY(dlg.OnInitDialog());
    QCOMPARE(dlg.size(), dlg.CollapsedRect().size());
    QVERIFY(dlg.CollapsedRect().width() < dlg.ExpandedRect().width());
    for (unsigned i = 0; i < kSlotCount; ++i) {
      QCOMPARE(dlg.SlotBar(i)->Text(), std::string());
      QCOMPARE(dlg.SlotBar(i)->BackgroundColor(), QColor(207, 207, 207));
    }
    auto* download = Control<QCheckBox>(&dlg, quenta_ids::kDownload);
    QVERIFY(download->isChecked() && !download->isEnabled());
    auto* configure = Control<QRadioButton>(&dlg, quenta_ids::kConfigure);
    QVERIFY(configure->isChecked() && !configure->isEnabled());
    // isHidden, not !isVisible: the window is not shown here, so every child would count as not
    // visible. isHidden is true just for a control hidden explicitly.
    QVERIFY(Control<QCheckBox>(&dlg, quenta_ids::kBluetooth)->isHidden());
    auto* ports = Control<QComboBox>(&dlg, quenta_ids::kPortList);
    QCOMPARE(ports->count(), 10);
    QCOMPARE(ports->currentText(), QString("COM0"));
    QVERIFY(!ports->isEnabled());
    // The tail has the shape of the compiler's __DATE__ and __TIME__, where a day below 10 is
    // padded with a space: "Jan  5 2024" and "Jan 15 2024" both match [ 1-3]\d.
    QRegularExpression title(R"(^Firmware Upgrade Tool VER_[A-Z][a-z]{2} [ 1-3]\d \d{4} \d\d:\d\d:\d\d$)");
    QVERIFY2(title.match(dlg.windowTitle()).hasMatch(), qPrintable(dlg.windowTitle()));
    QVERIFY(dlg.boxes.isEmpty());
    // QCOMPARE wants the same type on both sides, hence the cast to the base class pointer.
    QCOMPARE(g_pStationDlg, static_cast<StationWindow*>(&dlg));
  }

  void logsToggleTwice() {
    UseStation("");
    RecordingDlg dlg;
    QVERIFY(dlg.OnInitDialog());
    auto* toggle = Control<QPushButton>(&dlg, quenta_ids::kLogsToggle);
    // click() runs the connected handler before it returns, so the new size can be compared at
    // once, without an event loop.
    toggle->click();
    QCOMPARE(toggle->text(), QString("Hide<<"));
    QCOMPARE(dlg.size(), dlg.ExpandedRect().size());
    toggle->click();
    QCOMPARE(toggle->text(), QString("Logs>>"));
    QCOMPARE(dlg.size(), dlg.CollapsedRect().size());
  }

  void removeWhileHidden() {
    UseStation("");
    RecordingDlg dlg;
    QVERIFY(dlg.OnInitDialog());
    auto* pane = Control<QTextEdit>(&dlg, quenta_ids::kLogPane);
    // The window starts collapsed, so this text is in a pane out of sight; Remove must empty it
    // all the same.
    pane->setPlainText("left over");
    Control<QPushButton>(&dlg, quenta_ids::kRemove)->click();
    QCOMPARE(pane->toPlainText(), QString());
  }

  // The event log: lines from any thread, in the pane's own format; Remove
  // empties it and the next line stands alone.
  void logPaneShowsEvents() {
    UseStation("");
    RecordingDlg dlg;
    QVERIFY(dlg.OnInitDialog());
    // Log lines are waited for with QTRY, which runs the event loop while it polls. The text is
    // matched up to "from " because the folder after it differs on each run.
    QTRY_VERIFY2(dlg.LogText().contains("Station: DevPath.ini is missing from "), qPrintable(dlg.LogText()));
    // Slots are counted from 0, so slot 2 is the one named Three. The call comes from a plain
    // thread because jobs log from theirs.
    std::thread job([&dlg] { dlg.LogEvent(2, 23, "terminal arrived"); });
    job.join();
    QTRY_VERIFY(dlg.LogText().contains("Three (COM23): terminal arrived"));
    const QStringList lines = dlg.LogText().split('\n');
    // Anchored at both ends, so the line must hold the time, slot, port and text and nothing else.
    QRegularExpression line(R"(^\d\d:\d\d:\d\d Three \(COM23\): terminal arrived$)");
    QVERIFY2(line.match(lines.last()).hasMatch(), qPrintable(lines.last()));

    Control<QPushButton>(&dlg, quenta_ids::kRemove)->click();
    QCOMPARE(dlg.LogText(), QString());
    // kSlotCount as the slot stands for "no slot": the line then names just the port. With port 0
    // as well, as in the next event, it begins with "Station".
    dlg.LogEvent(kSlotCount, 30, "refused: COM30 is bound to no slot");
    QTRY_VERIFY(!dlg.LogText().isEmpty());
    // No newline in the whole log proves that the first line after Remove does not leave an empty
    // line above itself.
    QVERIFY2(dlg.LogText().endsWith(" COM30: refused: COM30 is bound to no slot") && !dlg.LogText().contains('\n'),
             qPrintable(dlg.LogText()));
    // Whatever an event's text holds, it stays one line, read as written.
    dlg.LogEvent(kSlotCount, 0, "server said \"a\r\nb\tc\x1b[2J\"");
    // Each control character comes out as \x and two hex digits: CR as \x0D, LF as \x0A, tab as
    // \x09, ESC as \x1B. The quotes stay as they are.
    QTRY_VERIFY2(dlg.LogText().endsWith("Station: server said \"a\\x0D\\x0Ab\\x09c\\x1B[2J\""), qPrintable(dlg.LogText()));
    // Two events, two lines: the CR and LF inside the second event must not have split it.
    QCOMPARE(dlg.LogText().split('\n').size(), 2);
    auto* pane = Control<QTextEdit>(&dlg, quenta_ids::kLogPane);
    // A cursor at the end of the document reports the format of the text just before it, here the
    // newest log line.
    QTextCursor end(pane->document());
    end.movePosition(QTextCursor::End);
    QCOMPARE(end.charFormat().foreground().color(), QColor(0x29, 0x24, 0x21));
    QCOMPARE(end.charFormat().fontPointSize(), dlg.font().pointSizeF());
  }

  // A failure's line with its cause and next step, wider than the pane:
  // wrapped, all of it readable, the newest line in view.
  void logPaneWrapsLongLines() {
    UseStation("");
    RecordingDlg dlg;
    QVERIFY(dlg.OnInitDialog());
    dlg.OnLogsToggle();  // expanded: the pane shows
    dlg.show();
    auto* pane = Control<QTextEdit>(&dlg, quenta_ids::kLogPane);
    // The short lines fill the pane first. If everything fitted, the scroll bar's value and
    // maximum would both be 0 and the check that the newest line is in view would prove nothing.
    for (int i = 0; i < 30; ++i) dlg.LogEvent(2, 23, "terminal arrived " + std::to_string(i));
    dlg.LogEvent(2, 23,
                 "failed after 2.1 s: public key hash data error. Why: the terminal's key hash "
                 "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF matches none of KEYHASH-0 to "
                 "KEYHASH-4. Next: tell the line engineer: no group for this terminal's key.");
    QTRY_VERIFY(dlg.LogText().endsWith("no group for this terminal's key."));
    // A maximum of 0 means nothing reaches past the right edge, so no part of the long line is cut
    // off.
    QCOMPARE(pane->horizontalScrollBar()->maximum(), 0);
    // One event is one text block; wrapping shows as several layout lines inside it, not as
    // further blocks.
    QTextBlock last = pane->document()->lastBlock();
    QVERIFY2(last.layout()->lineCount() >= 3, qPrintable(QString::number(last.layout()->lineCount())));
    QTRY_COMPARE(pane->verticalScrollBar()->value(), pane->verticalScrollBar()->maximum());
    // Pictures are saved only when QUENTA_SCREENSHOTS names a folder; the checks do not depend on
    // them.
    if (const char* shots = std::getenv("QUENTA_SCREENSHOTS")) dlg.grab().save(QString(shots) + "/station-log-wrapped.png");
  }

  // count is what the file claims, expected what the station binds: 12 is cut to the ten slots,
  // and 0 binds nothing even though the file lists ports.
  void bindings_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("expected");
    QTest::newRow("three") << 3 << 3;
    QTest::newRow("twelve") << 12 << 10;
    QTest::newRow("none") << 0 << 0;
  }
  void bindings() {
    QFETCH(int, count);
    QFETCH(int, expected);
    std::string ini = "[COUNTS]\nAT=" + std::to_string(count) + "\n[BINDINGAT]\n";
    // All twelve ports, COM20 to COM31, are listed in each row, so the AT count alone decides how
    // many are used.
    for (int k = 0; k < 12; ++k) ini += std::to_string(k) + "=COM" + std::to_string(20 + k) + "\n";
    UseStation(ini);
    RecordingDlg dlg;
    QVERIFY(dlg.OnInitDialog());
    QCOMPARE(g_nBindingAtCount, static_cast<unsigned>(expected));
    for (int k = 0; k < expected; ++k)
      QCOMPARE(FindSlotByPort(20 + k), static_cast<unsigned>(k));
    // A port bound to no slot gives the number of bound slots, one past the last valid index: 3,
    // 10 and 0 in the three rows. A caller must compare the result with g_nBindingAtCount before
    // using it as a slot.
    QCOMPARE(FindSlotByPort(99), static_cast<unsigned>(expected));
  }

  void missingHelperLibrary() {
    UseStation("", /*withLibrary=*/false);
    // Cleared first, so that the null check below proves the failed start left the pointer unset,
    // whatever an earlier test's window did with it.
    g_pStationDlg = nullptr;
    RecordingDlg dlg;
    // The start fails before any event loop is entered; otherwise this call would wait for someone
    // to close the dialog.
    QCOMPARE(dlg.DoModal(), -1);  // the program exits non-zero on it
    QVERIFY(dlg.StartFailed());
    // Comparing whole lists also proves that there was exactly one box.
    QCOMPARE(dlg.boxes, QStringList{"Load Util Dll failed"});
    QCOMPARE(dlg.captions, QStringList{"Firmware Upgrade Tool"});
    QCOMPARE(g_pStationDlg, nullptr);
    QVERIFY(!dlg.isVisible());
  }

  void secondStationOnTheSameRootIsRefused() {
    UseStation("");
    // On the heap so that it can be destroyed in mid-test, which frees the claim on the station.
    auto first = std::make_unique<RecordingDlg>();
    QVERIFY(first->OnInitDialog());
    {
      RecordingDlg second;
      QCOMPARE(second.DoModal(), -1);
      QVERIFY(second.StartFailed());
      QCOMPARE(second.boxes, QStringList{"The download station is already running on this computer."});
      // The refused window must leave the global pointer with the station that is running.
      QCOMPARE(g_pStationDlg, static_cast<StationWindow*>(first.get()));
    }
    // The claim goes with the window, so a third station on the same root can start without a box.
    first.reset();
    RecordingDlg third;
    QVERIFY(third.OnInitDialog());
    QVERIFY(third.boxes.isEmpty());
  }

  // Another system root is another machine: the station's claim on one
  // leaves the other free. The root is set once per process in use, so this
  // runs with no window (and no hound thread reading the root) alive.
  void anotherRootIsAnotherMachine() {
    platform::InstanceClaim here;
    QVERIFY(here.Claim("station"));
    TempDir otherRoot;
    platform::SetSystemRoot(otherRoot.path());
    platform::InstanceClaim there;
    // The result is kept and checked only after the root is back at "/". A failing QVERIFY returns
    // from the test at once and would otherwise leave the other root set for the tests that
    // follow.
    const bool claimed = there.Claim("station");
    there.Release();
    platform::SetSystemRoot("/");
    QVERIFY(claimed);
    platform::InstanceClaim again;
    // here still holds the claim, so a second claim under the same name and root is refused, even
    // within one process.
    QVERIFY(!again.Claim("station"));
  }

  // Boxes from two jobs: each job goes on as soon as its own box is closed,
  // whichever is closed first, and the window repaints meanwhile.
  void jobBoxesCloseInAnyOrder_data() {
    QTest::addColumn<bool>("firstClosesFirst");
    QTest::newRow("A then B") << true;
    QTest::newRow("B then A") << false;
  }
  void jobBoxesCloseInAnyOrder() {
    QFETCH(bool, firstClosesFirst);
    UseStation("");
    // The real class, not RecordingDlg: MessageBox must hold its calling thread until the box is
    // closed.
    CQuentaDlg dlg;
    QVERIFY(dlg.OnInitDialog());
    dlg.show();
    std::atomic<bool> doneA{false}, doneB{false};
    std::thread a([&] {
      dlg.MessageBox("Failed to read the App, please contact the manufacturer!", SlotCaption(0, 21).English());
      doneA = true;
    });
    auto boxes = [&] { return dlg.findChildren<QMessageBox*>(); };
    // The wait also runs the event loop, which lets the window put up the box a job thread asked
    // for.
    QTRY_COMPARE_WITH_TIMEOUT(boxes().size(), qsizetype(1), 5000);
    std::thread b([&] {
      dlg.MessageBox("File acquisition failed, or MD5 checksum is incorrect", SlotCaption(2, 23).English());
      doneB = true;
    });
    QTRY_COMPARE_WITH_TIMEOUT(boxes().size(), qsizetype(2), 5000);
    QMessageBox* boxA = nullptr;
    QMessageBox* boxB = nullptr;
    // Each box goes to boxA or boxB by its title. Whatever is not "One (COM21)" lands in boxB, so
    // boxB's title is checked afterwards.
    for (QMessageBox* box : boxes()) (box->windowTitle() == "One (COM21)" ? boxA : boxB) = box;
    QVERIFY(boxA && boxB);
    QCOMPARE(boxB->windowTitle(), QString("Three (COM23)"));

    dlg.ShowSlotState(5, "Downloading firmware   [50 %]", 1);  // another job goes on
    // The bar turning blue while both boxes are open proves that neither of them stops the window
    // from repainting.
    QTRY_COMPARE_WITH_TIMEOUT(PixelAt(dlg.SlotBar(5), 3, 3), QColor(0, 0, 255), 5000);

    auto close = [](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); };
    // The flags follow the row: for "B then A", firstDone is doneB and the box closed first is
    // boxB.
    std::atomic<bool>& firstDone = firstClosesFirst ? doneA : doneB;
    std::atomic<bool>& secondDone = firstClosesFirst ? doneB : doneA;
    close(firstClosesFirst ? boxA : boxB);
    QTRY_VERIFY_WITH_TIMEOUT(firstDone.load(), 5000);
    // Time, with events running, for a wrongly released second job to finish; without it the next
    // check could pass merely by being early.
    QTest::qWait(100);
    QVERIFY(!secondDone.load());
    close(firstClosesFirst ? boxB : boxA);
    QTRY_VERIFY_WITH_TIMEOUT(secondDone.load(), 5000);
    a.join();
    b.join();
  }

  // A box still open when the window goes releases its job.
  void windowGoingReleasesAWaitingJob() {
    UseStation("");
    auto dlg = std::make_unique<CQuentaDlg>();
    QVERIFY(dlg->OnInitDialog());
    std::atomic<bool> done{false};
    std::thread job([&] {
      // The thread sets only done after this call returns and does not touch dlg again, since the
      // window may be gone by then.
      dlg->MessageBox("Firmware key N length is incorrect!", SlotCaption(0, 1).English());
      done = true;
    });
    QTRY_COMPARE_WITH_TIMEOUT(dlg->findChildren<QMessageBox*>().size(), qsizetype(1), 5000);
    // The window is destroyed while the job is still inside MessageBox. If that did not release
    // the job, done would stay false and the wait would time out.
    dlg.reset();
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), 5000);
    job.join();
  }

  void escapeAndEnterEndTheDialog() {
    UseStation("");
    for (auto key : {Qt::Key_Escape, Qt::Key_Return}) {
      RecordingDlg dlg;
      QVERIFY(dlg.OnInitDialog());
      // open() shows the dialog and returns, where exec() would block before the key could be
      // sent.
      dlg.open();
      // Focus goes to the dialog itself, so that a child control does not hold it when the key
      // arrives.
      dlg.setFocus();
      QTest::keyClick(&dlg, key);
      QCOMPARE(dlg.result(), key == Qt::Key_Escape ? int(QDialog::Rejected) : int(QDialog::Accepted));
      QVERIFY(!dlg.isVisible());
    }
  }

  void closeButtonEndsAsCancel() {
    UseStation("");
    RecordingDlg dlg;
    QVERIFY(dlg.OnInitDialog());
    dlg.open();
    Control<QPushButton>(&dlg, quenta_ids::kClose)->click();
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
  }

  void slotBarRendering() {
    CTextProgressCtrl bar;
    bar.resize(200, 24);
    bar.SetBackgroundColor(kSlotGrey);
    QCOMPARE(PixelAt(&bar, 100, 12), QColor(207, 207, 207));
    QImage empty = bar.grab().toImage();
    // Samples row 3 at every seventh column, 0 to 196: a bar without text is one flat colour.
    for (int x = 0; x < empty.width(); x += 7) QCOMPARE(empty.pixelColor(x, 3), QColor(207, 207, 207));

    bar.SetBackgroundTextColor(kWhite);
    bar.SetBackgroundColor(kSlotBlue);
    bar.SetText("Checking data..");
    QImage blue = bar.grab().toImage();
    QCOMPARE(blue.pixelColor(1, 1), QColor(0, 0, 255));
    // The middle of a 200 pixel bar is column 100. Text must appear around it and stay out of both
    // outer parts, which a text aligned left or right would reach.
    QVERIFY(TextBetween(blue, 90, 110));  // centred
    QVERIFY(!TextBetween(blue, 0, 30));
    QVERIFY(!TextBetween(blue, 170, 199));

    // Wider than the bar: its start stays (where its words begin), its end
    // gives way to an ellipsis inside the bar.
    bar.SetText(std::string(200, 'W'));
    QImage wide = bar.grab().toImage();
    // The text starts within the first nine columns, so the overflow is not shared between both
    // ends as plain centring would do.
    QVERIFY(TextBetween(wide, 0, 8));
    QVERIFY(!TextBetween(wide, 199, 199));
  }

  void slotBarSettersFromAnotherThread() {
    CTextProgressCtrl bar;
    bar.resize(120, 20);
    std::thread job([&bar] {
      // The last pass decides the final state: i = 199 is odd, so the bar ends red with the text
      // "step 199".
      for (int i = 0; i < 200; ++i) {
        bar.SetBackgroundColor(i % 2 ? kSlotRed : kSlotGreen);
        bar.SetText("step " + std::to_string(i));
      }
    });
    // Painting and event handling go on here while the thread changes the colour and text, so the
    // two really overlap.
    for (int i = 0; i < 50; ++i) {
      bar.grab();
      QCoreApplication::processEvents();
    }
    job.join();
    // Handles the updates still queued when the thread ended, before the final state is read.
    QCoreApplication::processEvents();
    QCOMPARE(bar.Text(), std::string("step 199"));
    QCOMPARE(PixelAt(&bar, 2, 2), QColor(255, 0, 0));
  }

  // The bars as the window shows them: nothing drawn over them tints the
  // colours.
  void barColoursExactInTheWindow() {
    UseStation("");
    RecordingDlg dlg;
    QVERIFY(dlg.OnInitDialog());
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // Empty text, so that the centre pixel compared below shows the bar's colour and not a letter.
    dlg.ShowSlotState(0, "", 1);
    QCoreApplication::processEvents();
    const QImage shot = dlg.grab().toImage();
    const QRect bar0 = dlg.SlotBar(0)->geometry();
    const QRect bar1 = dlg.SlotBar(1)->geometry();
    QCOMPARE(shot.pixelColor(bar0.center()), QColor(0, 0, 255));
    QCOMPARE(shot.pixelColor(bar0.left() + 2, bar0.top() + 2), QColor(0, 0, 255));
    QCOMPARE(shot.pixelColor(bar1.center()), QColor(207, 207, 207));
  }

  void lowerControlsFitTheirLabels() {
    UseStation("");
    RecordingDlg dlg;
    QVERIFY(dlg.OnInitDialog());
    auto* product = Control<QRadioButton>(&dlg, quenta_ids::kProductTest);
    auto* configure = Control<QRadioButton>(&dlg, quenta_ids::kConfigure);
    // Whether a label fits depends on the font the machine picks, so the failure message names the
    // font along with both widths.
    for (QRadioButton* r : {product, configure})
      QVERIFY2(r->sizeHint().width() <= r->width(), qPrintable(r->text() + QString(" %1 > %2 ").arg(r->sizeHint().width()).arg(r->width()) + QFontInfo(r->font()).family() + " " + QFontInfo(r->font()).styleName() + " " + r->font().family()));
    QVERIFY(!product->geometry().intersects(configure->geometry()));
    QVERIFY(configure->geometry().right() < dlg.CollapsedRect().width());
    const Qt::WindowFlags flags = dlg.windowFlags();
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
  }

  void showSlotStateColours() {
    UseStation("");
    RecordingDlg dlg;
    QVERIFY(dlg.OnInitDialog());
    dlg.ShowSlotState(1, "AT device insertion", 1);
    QCOMPARE(dlg.SlotBar(1)->BackgroundColor(), QColor(0, 0, 255));
    dlg.ShowSlotState(1, "Firmware downloaded successfully", 2);
    QCOMPARE(dlg.SlotBar(1)->BackgroundColor(), QColor(0, 255, 0));
    dlg.ShowSlotState(1, "update down error", 3);
    QCOMPARE(dlg.SlotBar(1)->BackgroundColor(), QColor(255, 0, 0));
    // A state outside 1 to 3 is shown as a failure: red, with its text kept.
    dlg.ShowSlotState(1, "other", 7);
    QCOMPARE(dlg.SlotBar(1)->BackgroundColor(), QColor(255, 0, 0));
    QCOMPARE(dlg.SlotBar(1)->Text(), std::string("other"));
    dlg.ShowSlotState(10, "nowhere", 1);  // no slot eleven: nothing happens
    dlg.ResetSlot(1);
    QCOMPARE(dlg.SlotBar(1)->Text(), std::string());
    QCOMPARE(dlg.SlotBar(1)->BackgroundColor(), QColor(207, 207, 207));
  }

  // A suspect slot is marked at its label, from a job's thread, and the
  // mark goes when it is cleared; the other slots and the bar are untouched.
  void suspectSlotIsMarkedAtItsLabel() {
    UseStation("");
    RecordingDlg dlg;
    QVERIFY(dlg.OnInitDialog());
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QLabel* seven = dlg.SlotLabel(6);
    // Kept from before the mark, to prove at the end that clearing it restores the label's exact
    // place and size.
    const QRect plain = seven->geometry();
    dlg.ShowSlotState(6, "update down error", 3);
    std::thread job([&] { dlg.ShowSlotSuspect(6, true); });
    job.join();
    QTRY_COMPARE(seven->text(), QString(" ! Seven"));
    QVERIFY(seven->font().bold());
    // The marked text is longer and bold, so the label must have grown enough to hold it, yet stay
    // between the window's left edge and the bar.
    QVERIFY2(seven->sizeHint().width() <= seven->width(), qPrintable(QString::number(seven->sizeHint().width())));
    QVERIFY(seven->geometry().right() < dlg.SlotBar(6)->geometry().left());
    QVERIFY(seven->geometry().left() > 0);
    QCoreApplication::processEvents();
    const QImage shot = dlg.grab().toImage();
    if (const char* shots = std::getenv("QUENTA_SCREENSHOTS")) shot.save(QString(shots) + "/station-suspect-slot.png");
    QCOMPARE(shot.pixelColor(seven->geometry().left() + 1, seven->geometry().top() + 1), QColor(255, 176, 0));
    // The bar was made red before the mark came, so this shows the amber stays on the label.
    QCOMPARE(shot.pixelColor(dlg.SlotBar(6)->geometry().left() + 2, dlg.SlotBar(6)->geometry().top() + 2), QColor(255, 0, 0));
    QCOMPARE(dlg.SlotLabel(5)->text(), QString("Six"));
    QVERIFY(!dlg.SlotLabel(5)->autoFillBackground());

    dlg.ShowSlotSuspect(6, false);
    QTRY_COMPARE(seven->text(), QString("Seven"));
    QVERIFY(!seven->font().bold());
    QCOMPARE(seven->geometry(), plain);
    QCoreApplication::processEvents();
    QVERIFY(dlg.grab().toImage().pixelColor(plain.left() + 1, plain.top() + 1) != QColor(255, 176, 0));
  }

  // The line engineer's word that a suspect slot is mended clears its mark
  // and its history, and the log says so; a slot that is not suspect is left.
  void aMendedSlotIsNoLongerSuspect() {
    UseStation("");
    RecordingDlg dlg;
    QVERIFY(dlg.OnInitDialog());
    // Three different units fail the same way in one slot, which points to the slot and not to a
    // unit. The key from JobStarted is handed back to JobEnded so that both speak of the same
    // unit.
    for (const char* unit : {"A1", "A2", "A3"}) {
      const shift::Unit u = dlg.Memory().JobStarted({6, unit, 0});
      dlg.Memory().JobEnded({6, unit, false, "unplugged", std::string("at ") + unit, 1000, 0, u.key});
    }
    // The jobs above went straight into the memory, which does not touch the window, so the mark
    // on the label is set separately.
    dlg.ShowSlotSuspect(6, true);
    QTRY_COMPARE(dlg.SlotLabel(6)->text(), QString(" ! Seven"));
    QVERIFY(dlg.SlotSuspect(6));
    dlg.SlotMended(5);  // not suspect: nothing happens
    dlg.SlotMended(6);
    QVERIFY(!dlg.SlotSuspect(6));
    QTRY_COMPARE(dlg.SlotLabel(6)->text(), QString("Seven"));
    QTRY_VERIFY(dlg.LogText().contains("Seven: the line engineer says the slot is mended; it is no longer suspect. "
                                       "(said at the station)"));
    // Slot Six was tried before Seven, so by the time Seven's line is in the log a line for Six
    // would be there too.
    QVERIFY(!dlg.LogText().contains("Six: the line engineer"));

    // From the slot's own menu, as the engineer does it: a right click on
    // the suspect slot's label offers the word first.
    for (const char* unit : {"B1", "B2", "B3"}) {
      // Being mended wiped the slot's history, so it takes three new failures, later in time, to
      // make it suspect again.
      const shift::Unit u = dlg.Memory().JobStarted({6, unit, 2000});
      dlg.Memory().JobEnded({6, unit, false, "unplugged", std::string("at ") + unit, 3000, 0, u.key});
    }
    dlg.ShowSlotSuspect(6, true);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QStringList offered;
    // Set up before the event is sent, because the open menu holds up sendEvent: the timer fires
    // while the menu is showing. If no menu opens, offered stays empty and the comparison below
    // fails.
    QTimer::singleShot(200, [&] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        for (QAction* a : menu->actions())
          if (!a->isSeparator()) offered << a->text();
        if (const char* shots = std::getenv("QUENTA_SCREENSHOTS")) menu->grab().save(QString(shots) + "/station-slot-menu.png");
        menu->actions().front()->trigger();
        // Closing the menu lets sendEvent return to the test.
        menu->close();
      }
    });
    // The event goes to the dialog, not to the label, so the dialog has to work out the slot from
    // the position.
    const QPoint at = dlg.SlotLabel(6)->geometry().center();
    QContextMenuEvent right(QContextMenuEvent::Mouse, at, dlg.mapToGlobal(at));
    QApplication::sendEvent(&dlg, &right);
    QCOMPARE(offered.value(0), QString("Slot Seven is mended (line engineer)"));
    QVERIFY(!dlg.SlotSuspect(6));
  }

  // The next step under the slot's own text, where the operator looks: each
  // one the station gives fits the bar in the bar's bold font, a new job
  // takes it away, and an idle suspect slot says what its mark means.
  void theNextStepIsShownAtTheSlot() {
    UseStation("");
    RecordingDlg dlg;
    QVERIFY(dlg.OnInitDialog());
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // Measured in bold because that is how the bar draws the next step; a plain font would give
    // widths that are too small.
    QFont bold = dlg.SlotBar(0)->font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    for (const char* next : {"plug it in again", "plug it into another slot", "set the terminal aside for repair",
                             "plug it into another slot; slot Seven needs the line engineer (its cable or USB port)",
                             "tell the line engineer: the package cannot be had", ""}) {
      for (bool suspect : {false, true}) {
        const QString words = QString::fromStdString(NextStepAtSlot(next, suspect).Shown());
        // Leaves 4 pixels beside the words. The height check after it needs room for two lines,
        // the slot's own text and the next step, with 2 pixels of tolerance.
        QVERIFY2(metrics.horizontalAdvance(words) + 4 <= dlg.SlotBar(0)->width(), qPrintable(words));
        QVERIFY2(metrics.height() * 2 <= dlg.SlotBar(0)->height() + 2, qPrintable(words));
      }
    }
    dlg.ShowSlotState(1, "update down error", 3);
    dlg.ShowNextStep(1, "plug it in again");
    dlg.ShowSlotState(3, "FAIL", 3);
    dlg.ShowNextStep(3, "set the terminal aside for repair");
    dlg.ShowSlotState(6, "update down error", 3);
    std::thread job([&] {
      dlg.ShowSlotSuspect(6, true);
      dlg.ShowNextStep(6, "plug it into another slot; slot Seven needs the line engineer (its cable or USB port)");
    });
    job.join();
    QTRY_COMPARE(dlg.SlotBar(1)->NextStep(), std::string("Next: plug it in again"));
    QCOMPARE(dlg.SlotBar(3)->NextStep(), std::string("Next: set the terminal aside for repair"));
    // The full sentence is too long for the bar, so the slot shows a short form that also explains
    // the "!" on its label.
    QCOMPARE(dlg.SlotBar(6)->NextStep(), std::string("Next: another slot; ! = needs line engineer"));
    QCoreApplication::processEvents();
    QTest::qWait(100);
    const QImage shot = dlg.grab().toImage();
    if (const char* shots = std::getenv("QUENTA_SCREENSHOTS")) shot.save(QString(shots) + "/station-next-steps.png");
    // The slot's own text stays as it was; the next step is a second line.
    QCOMPARE(dlg.SlotBar(1)->Text(), std::string("update down error"));
    // A new terminal in the slot: nothing left to do with the last one.
    dlg.ShowSlotState(1, "AT device insertion", 1);
    QCOMPARE(dlg.SlotBar(1)->NextStep(), std::string());
    // The slot's memory is the jobs' (here it was only shown): an idle slot
    // the station does not hold suspect says nothing.
    dlg.ResetSlot(6);
    QCOMPARE(dlg.SlotBar(6)->NextStep(), std::string());
  }

  // What a terminal, a file or a server wrote reaches the operator as text:
  // at the slot, in the log pane, in a box and in what a status page reads.
  void othersTextsAreShownAsText() {
    UseStation("");
    RecordingDlg dlg;
    QVERIFY(dlg.OnInitDialog());
    for (const testsupport::HostileText& h : testsupport::HostileTexts()) {
      const QString shown = QString::fromStdString(h.shown);
      dlg.ShowSlotState(2, h.raw, 3);
      QCOMPARE(dlg.SlotBar(2)->Text(), h.shown);
      // The snapshot must carry the same cleaned text as the bar, since a status page reads it
      // from there and not from the widgets.
      QCOMPARE(dlg.Snapshot().perSlot[2].text, h.shown);
      dlg.LogEvent(2, 23, "the terminal answered " + h.raw);
      QTRY_VERIFY2(dlg.LogText().endsWith("the terminal answered " + shown), qPrintable(h.name));
      QCOMPARE(QString::fromStdString(dlg.Snapshot().log.back()).endsWith("the terminal answered " + shown), true);
      dlg.MessageBox("[RECORDS] Ship=" + h.raw, "Three " + h.raw);
      // RecordingDlg notes what reaches ShowModalBox, so this proves that MessageBox has already
      // made the text and the caption showable before passing them on.
      QCOMPARE(dlg.boxes.last(), "[RECORDS] Ship=" + shown);
      QCOMPARE(dlg.captions.last(), "Three " + shown);
    }
  }

  // The window as an operator sees it, in each language, taken by the test
  // into the build's screenshots folder (and looked at by whoever changes
  // it): a flashed slot, one downloading, one of each next step, a suspect
  // slot, a step done while the job goes on, a station-side failure, the log
  // and a box.
  void screensInBothLanguages() {
    platform::UseProgramTranslations();
    const std::string shots = testsupport::ScreenshotsDir();
    for (const char* language : {"en", "zh-CN"}) {
      // The language is chosen the way a real station does it, by DevPath.ini, and the next checks
      // prove that starting the window applied it.
      UseStation(std::string("[STATION]\nLanguage=") + language + "\n");
      RecordingDlg dlg;
      QVERIFY(dlg.OnInitDialog());
      QCOMPARE(say::LanguageTag(say::ShownLanguage()), std::string(language));
      dlg.OnLogsToggle();
      using say::Tr;
      dlg.ShowSlotState(0, Tr("Quenta", "Firmware downloaded successfully"), 2);
      dlg.ShowSlotState(1, Tr("Quenta", "Downloading firmware   [%1 %]").Arg(45), 1);
      dlg.ShowSlotState(2, Tr("Quenta", "update down error"), 3);
      dlg.ShowNextStep(2, "plug it in again");
      // Verbatim text is shown as it stands in both languages, unlike the Tr texts around it.
      dlg.ShowSlotState(3, say::Text::Verbatim("FAIL"), 3);
      dlg.ShowNextStep(3, "plug it into another slot");
      dlg.ShowSlotState(4, say::Text::Verbatim("FAIL"), 3);
      dlg.ShowNextStep(4, "set the terminal aside for repair");
      dlg.ShowSlotState(5, Tr("Quenta", "Failed to read the App, please contact the manufacturer!"), 3);
      dlg.ShowNextStep(5, "tell the line engineer: the package of group 0 cannot be fetched (URLZel-0)");
      dlg.ShowSlotSuspect(6, true);
      dlg.ShowSlotState(6, Tr("Quenta", "update down error"), 3);
      dlg.ShowNextStep(6, "plug it into another slot; slot Seven needs the line engineer (its cable or USB port)");
      dlg.ShowSlotState(7, Tr("Quenta", "Switching channels..."), 2);
      // Texts nest: the block text fills the unplugged text, which fills the "Next" text and then
      // the failure line. In English this ends as "Why: unplugged at block 3 of 130. Next: plug it
      // in again."
      const say::Text unplugged = Tr("Quenta", "unplugged at %1").Arg(Tr("Quenta", "block %1 of %2").Arg(3).Arg(130));
      dlg.LogEvent(2, 23, "A2601047", Tr("Quenta", "terminal arrived"));
      dlg.LogEvent(2, 23, "A2601047",
                   Tr("Quenta", "failed after %1: %2. Why: %3")
                       .Arg("3.2 s")
                       .Arg(Tr("Quenta", "update down error"))
                       .Arg(Tr("Quenta", "%1. Next: %2.").Arg(unplugged).Arg(say::Text::Ours("Quenta", "plug it in again"))));
      dlg.LogEvent(5, 26,
                   Tr("Quenta", "package fetch failed after %1 ms: %2 (%3)")
                       .Arg(3)
                       .Arg("the server answered HTTP status 503, not 200")
                       .Arg("http://pkg.line/fw.pkg"));
      dlg.show();
      QVERIFY(QTest::qWaitForWindowExposed(&dlg));
      QTest::qWait(200);
      const QImage shot = dlg.grab().toImage();
      QVERIFY(shot.save(QString::fromStdString(shots + "/station-qt-" + language + ".png")));
      // A box as the station shows it, in the same language.
      QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(SlotCaption(5, 26).Shown()),
                      QString::fromStdString(Tr("Quenta", "Failed to read the App, please contact the manufacturer!").Shown()),
                      QMessageBox::Ok, &dlg);
      box.show();
      QVERIFY(QTest::qWaitForWindowExposed(&box));
      QVERIFY(box.grab().toImage().save(QString::fromStdString(shots + "/station-qt-box-" + language + ".png")));
      const bool chinese = std::string(language) == "zh-CN";
      QCOMPARE(Control<QPushButton>(&dlg, quenta_ids::kClose)->text(), QString(chinese ? "关闭" : "Close"));
      QCOMPARE(dlg.SlotLabel(0)->text(), QString(chinese ? "1号" : "One"));
      QCOMPARE(dlg.SlotBar(0)->Text(), std::string(chinese ? "固件下载成功" : "Firmware downloaded successfully"));
      // Qt may put an & in a button's text to mark its shortcut key, so it is removed before
      // comparing.
      QCOMPARE(box.button(QMessageBox::Ok)->text().remove('&'), QString(chinese ? "确定" : "OK"));
      // Checks the nested line as a whole: each inner part must be translated too, not just the
      // outer sentence.
      QVERIFY2(dlg.LogText().contains(chinese ? "原因：在第 3/130 块时被拔出。下一步：重新插入。"
                                              : "Why: unplugged at block 3 of 130. Next: plug it in again."),
               qPrintable(dlg.LogText()));
      // Collects every text that was shown without a translation, so that a failure lists them all
      // at once.
      std::string missed;
      for (const std::string& text : say::Untranslated()) missed += text + "\n";
      QVERIFY2(missed.empty(), missed.c_str());
    }
    // The last pass ran in Chinese; dropping the catalogue keeps that from reaching whatever runs
    // later in the process.
    say::UseCatalog(nullptr);
  }
};

// Supplies main with the QApplication that widgets need, then runs the private slots. They are
// found through the meta-object code in the .moc file included below, which is needed because the
// class is declared in a .cpp file.
QTEST_MAIN(StationWindowTest)
#include "station_window_test.moc"
