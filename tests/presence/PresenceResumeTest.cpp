// Resume after replug, driven by real device-change notices: a session lost with its
// device starts again when the same device is back, and only then.
#include <QtTest>

#include "PresenceBed.h"
#include "PresenceSim.h"

namespace {

const QString kConnected = QStringLiteral("Устройство подключено");
// The log gets this line once a session's push is over, so its count tells how many sessions have
// got that far: 2 stands for the first and the resumed one.
const QString kPushDone = QStringLiteral("Установка источников сообщений завершена успешно");
const QString kWaiting = QStringLiteral(
    "Связь с устройством ZD000123 потеряна: сеанс возобновится, когда оно снова будет найдено");
const QString kResumed = QStringLiteral("Устройство ZD000123 снова подключено: сеанс возобновлён");

// Builds the settings file in one section. Resume off leaves the key out instead of writing 0, and
// an empty capture path leaves out both capture keys, so Settings(true, true, {}) is
// "[COMMON]\nAutoFind=1\nResumeAfterReplug=1\n".
QByteArray Settings(bool autoFind, bool resume, const QString& capture) {
  QByteArray text = "[COMMON]\nAutoFind=" + QByteArray(autoFind ? "1" : "0") + "\n";
  if (!capture.isEmpty()) text += "AutoWrite=1\nLastFile=" + capture.toUtf8() + "\n";
  if (resume) text += "ResumeAfterReplug=1\n";
  return text;
}

// The capture file's lines without their time stamps.
QStringList CapturedLines(const QString& path) {
  QFile file(path);
  QStringList lines;
  // A file that cannot be opened yet counts as one without lines, so a caller that polls simply
  // asks again.
  if (!file.open(QIODevice::ReadOnly)) return lines;
  // The stamp and the space after it take the first 20 bytes; trimmed() then drops the CR left by
  // splitting at LF. Records of 20 bytes or less are skipped, among them the empty piece after the
  // last LF.
  for (const QByteArray& record : file.readAll().split('\n'))
    if (record.size() > 20) lines << QString::fromUtf8(record.mid(20)).trimmed();
  return lines;
}

}  // namespace

// Every data row runs between init and cleanup with a fresh simulator and window, while FFolder
// lasts for the whole suite, so capture files need a name per row. The checks inside the static
// helpers return from the helper alone: a test whose helper failed runs on, already marked as
// failed.
class PresenceResumeTest : public QObject {
  Q_OBJECT

  TSimProgram FProgram;
  QTemporaryDir FFolder;

  // Starts a session on the found device and lets a line through it.
  static void StartSession(TMainForm& f, int dev, const char* line) {
    // The device has to be found before the click, and this exact text also requires it to be the
    // only one of ours: with two plugged in the label reads otherwise.
    QTRY_COMPARE_WITH_TIMEOUT(f.lblStatus->text(), kConnected, kPatienceMs);
    f.btnStartPoll->click();
    QTRY_VERIFY_WITH_TIMEOUT(f.reLog->Lines().count(kPushDone) >= 1, kPatienceMs);
    Inject(f, dev, line);
  }
  static void Inject(TMainForm& f, int dev, const char* line) {
    // The wait below looks for the text anywhere in the log, so each call needs a line not logged
    // before, or it would pass at once. The text must be plain ASCII, being compared as Latin-1.
    const QByteArray bytes = QByteArray(line) + "\r\n";
    zsim_inject(dev, bytes.constData(), static_cast<size_t>(bytes.size()));
    QTRY_VERIFY_WITH_TIMEOUT(f.reLog->Lines().contains(QLatin1String(line)), kPatienceMs);
  }
  // Unplugs the device and waits for the session to have ended.
  static void Lose(TMainForm& f, TNoticeCounter& notices, int dev) {
    devbed::Unplug(dev);
    // One unplug may raise more than one notice, hence the count from the bed. The reader ends on
    // its own time, so the session's end is awaited separately.
    QVERIFY(notices.Await(devbed::NoticesPerPlug()));
    QTRY_VERIFY_WITH_TIMEOUT(ReadProcess == nullptr, kPatienceMs);
    QCOMPARE(f.lblStatus->text(), QStringLiteral("Устройство отключено"));
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY2(RuntimeFolderIsOurs(), "the named mutexes must live in the process's own folder");
    QVERIFY(SharedBed().IsReady());
    QVERIFY(FFolder.isValid());
  }
  void init() { QVERIFY(FProgram.Prepare()); }
  void cleanup() {
    // The window closes first, so that whatever a still running session does to the driver while
    // ending is in the misuse count too.
    FProgram.Close();
    QCOMPARE(zsim_misuse_count(), 0);
  }

  void aSessionLostWithItsDeviceGoesOnInTheSameCaptureFile_data() {
    QTest::addColumn<bool>("autoFind");
    QTest::newRow("found by the notice") << true;
    QTest::newRow("found by the search button") << false;
  }
  void aSessionLostWithItsDeviceGoesOnInTheSameCaptureFile() {
    QFETCH(bool, autoFind);
    const QString capture = FFolder.filePath(QStringLiteral("resume-%1.log").arg(autoFind));
    const int dev = devbed::Add("Zephyrion WiFi Debug", "ZD000123");
    // Auto-find is on in both rows, as StartSession relies on it for the first search. The row's
    // own value is set through the check box once the session runs.
    TMainForm& f = FProgram.Show(Settings(true, true, capture));
    TNoticeCounter notices(f);
    QVERIFY(f.mResume->isChecked());
    StartSession(f, dev, "before the unplug");
    f.cbAutoFind->setChecked(autoFind);

    Lose(f, notices, dev);
    QVERIFY(f.reLog->Lines().contains(kWaiting));
    devbed::Plug(dev);
    QVERIFY(notices.Await(devbed::NoticesPerPlug()));
    // Without auto-find the plug notice must change nothing: the session waits until the button's
    // search finds the device.
    if (!autoFind) {
      QCOMPARE(f.lblStatus->text(), QStringLiteral("Устройство отключено"));
      QVERIFY(ReadProcess == nullptr);
      f.btnFindDev->click();
    }
    QTRY_VERIFY_WITH_TIMEOUT(ReadProcess != nullptr, kPatienceMs);
    QCOMPARE(f.btnStartPoll->text(), QStringLiteral("Отключиться"));
    QVERIFY(f.reLog->Lines().contains(kResumed));
    // The log is not cleared in between, so exactly 2 means one push before the loss and one
    // after. Only then is the second line sent, into a session that is fully set up.
    QTRY_COMPARE_WITH_TIMEOUT(f.reLog->Lines().count(kPushDone), 2, kPatienceMs);
    Inject(f, dev, "after the plug");
    // The device streams all along: ours are two lines among its own, once each and in order.
    const auto ours = [&] {
      // The two endings do not overlap: "before the unplug" does not end in " the plug". A lost,
      // repeated or swapped line therefore shows up as a different list.
      QStringList found;
      for (const QString& line : CapturedLines(capture))
        if (line.endsWith(QLatin1String(" the unplug")) || line.endsWith(QLatin1String(" the plug")))
          found << line;
      return found;
    };
    // The file is read anew at each try, since writing may lag behind the log. Finding the first
    // line there proves that the resumed session did not start the file over.
    QTRY_COMPARE_WITH_TIMEOUT(ours(), QStringList({"before the unplug", "after the plug"}),
                              kPatienceMs);
  }

  void noSessionStartsWithoutALostOneOfThatDevice_data() {
    QTest::addColumn<bool>("resume");
    QTest::addColumn<bool>("stopFirst");
    QTest::addColumn<QString>("cameBack");
    // Each row removes one condition of a resume: the option, a session cut off by the loss, or
    // the same serial number.
    QTest::newRow("option off") << false << false << QStringLiteral("ZD000123");
    QTest::newRow("stopped by the user") << true << true << QStringLiteral("ZD000123");
    QTest::newRow("another device came back") << true << false << QStringLiteral("ZD000999");
  }
  void noSessionStartsWithoutALostOneOfThatDevice() {
    QFETCH(bool, resume);
    QFETCH(bool, stopFirst);
    QFETCH(QString, cameBack);
    const int dev = devbed::Add("Zephyrion WiFi Debug", "ZD000123");
    TMainForm& f = FProgram.Show(Settings(true, resume, {}));
    TNoticeCounter notices(f);
    StartSession(f, dev, "a line");
    if (stopFirst) {
      f.btnStartPoll->click();
      QTRY_VERIFY_WITH_TIMEOUT(ReadProcess == nullptr, kPatienceMs);
    }
    devbed::Unplug(dev);
    QVERIFY(notices.Await(devbed::NoticesPerPlug()));
    QTRY_VERIFY_WITH_TIMEOUT(ReadProcess == nullptr, kPatienceMs);
    // Only the last row lost a running session with the option on, so it alone announces a wait;
    // in the second the session had ended before the unplug.
    QCOMPARE(f.reLog->Lines().contains(kWaiting), resume && !stopFirst);

    int back = dev;
    if (cameBack == QLatin1String("ZD000123")) {
      devbed::Plug(dev);
    } else {
      // A device added while the window is shown announces itself like a plug, so the same wait
      // below serves both branches.
      back = devbed::Add("Zephyrion WiFi Debug", cameBack.toLatin1().constData());
    }
    QVERIFY(notices.Await(devbed::NoticesPerPlug()));
    QCOMPARE(f.lblStatus->text(), kConnected);
    QCOMPARE(f.SerNum->text(), cameBack);
    QTest::qWait(300);  // a resume would start from the event loop
    QVERIFY(ReadProcess == nullptr);
    QCOMPARE(f.reLog->Lines().count(kPushDone), 1);
    // Asks the simulator itself: after the search the device must be left closed, whatever the
    // window shows.
    QVERIFY(!SimStatus(back).open);
    // Only the row with the other serial number gets here. Meeting a stranger must not use up the
    // wait, so the right device still resumes the session afterwards.
    if (back != dev) {
      QVERIFY(f.reLog->Lines().contains(QStringLiteral(
          "Найдено другое устройство (ZD000999): сеанс не возобновлён, ожидается ZD000123")));
      // The lost device is still waited for.
      devbed::Unplug(back);
      QVERIFY(notices.Await(devbed::NoticesPerPlug()));
      devbed::Plug(dev);
      QVERIFY(notices.Await(devbed::NoticesPerPlug()));
      QTRY_VERIFY_WITH_TIMEOUT(ReadProcess != nullptr, kPatienceMs);
      QCOMPARE(f.SerNum->text(), QStringLiteral("ZD000123"));
    }
  }

  // Two of ours: the session's device goes while the other stays, which the search button
  // takes meanwhile; the lost one, back beside it, is taken again and its session goes on.
  void theLostDeviceBackBesideAnotherInUseIsTakenAndResumed() {
    const int dev = devbed::Add("Zephyrion WiFi Debug", "ZD000123");
    devbed::Add("Zephyrion WiFi Debug B", "ZD000999");
    TMainForm& f = FProgram.Show(Settings(true, true, {}));
    TNoticeCounter notices(f);
    // With two devices the label names the one taken and the total, so StartSession, which waits
    // for the plain text, does not fit here.
    QTRY_COMPARE_WITH_TIMEOUT(f.lblStatus->text(),
                              QStringLiteral("Устройство подключено: ZD000123 (одно из 2)"),
                              kPatienceMs);
    f.btnStartPoll->click();
    QTRY_VERIFY_WITH_TIMEOUT(f.reLog->Lines().count(kPushDone) >= 1, kPatienceMs);
    Inject(f, dev, "before the unplug");

    devbed::Unplug(dev);
    QVERIFY(notices.Await(devbed::NoticesPerPlug()));
    QTRY_VERIFY_WITH_TIMEOUT(ReadProcess == nullptr, kPatienceMs);
    // Through the tty driver the port's own notice comes after the device's and finds it.
    if (f.lblStatus->text() != kConnected) f.btnFindDev->click();  // one of ours: no choice
    QTRY_COMPARE_WITH_TIMEOUT(f.SerNum->text(), QStringLiteral("ZD000999"), kPatienceMs);
    QCOMPARE(f.lblStatus->text(), kConnected);
    QVERIFY(f.reLog->Lines().contains(QStringLiteral(
        "Найдено другое устройство (ZD000999): сеанс не возобновлён, ожидается ZD000123")));

    // The window is now on ZD000999 but has no session there, so the awaited device may take its
    // place.
    devbed::Plug(dev);
    QVERIFY(notices.Await(devbed::NoticesPerPlug()));
    QTRY_VERIFY_WITH_TIMEOUT(ReadProcess != nullptr, kPatienceMs);
    QCOMPARE(f.SerNum->text(), QStringLiteral("ZD000123"));
    QVERIFY(f.reLog->Lines().contains(kResumed));
    QTRY_COMPARE_WITH_TIMEOUT(f.reLog->Lines().count(kPushDone), 2, kPatienceMs);
    Inject(f, dev, "after the plug");
  }

  void turningTheOptionOffEndsTheWait() {
    const int dev = devbed::Add("Zephyrion WiFi Debug", "ZD000123");
    TMainForm& f = FProgram.Show(Settings(true, true, {}));
    TNoticeCounter notices(f);
    StartSession(f, dev, "a line");
    Lose(f, notices, dev);
    QVERIFY(f.reLog->Lines().contains(kWaiting));
    // trigger() acts as the user's own choice of the menu item: it flips the check mark and runs
    // what hangs on it.
    f.mResume->trigger();
    QVERIFY(!f.mResume->isChecked());
    devbed::Plug(dev);
    QVERIFY(notices.Await(devbed::NoticesPerPlug()));
    // The device has been found again, so the missing session below is due to the ended wait and
    // not to a failed search.
    QCOMPARE(f.lblStatus->text(), kConnected);
    QTest::qWait(300);
    QVERIFY(ReadProcess == nullptr);
  }
};

ZEPHYRION_PRESENCE_MAIN(PresenceResumeTest)
#include "PresenceResumeTest.moc"
