// A storm of plugs and unplugs, each raised as a notice through umockdev's test bed as
// fast as the window takes them: first with the device idle, then with debug sessions
// running, lost, stopped and started in between. Nothing may crash, no handle may be
// left open and the driver must see no misuse. Prints its figures; asserts no times.
#include <QElapsedTimer>
#include <QtTest>
#include <cstdio>
#include <optional>

#include "../support/VirtualClock.h"
#include "PresenceBed.h"
#include "PresenceSim.h"

namespace {

const QString kConnected = QStringLiteral("Устройство подключено");
const QString kDisconnected = QStringLiteral("Устройство отключено");
const QString kPushDone = QStringLiteral("Установка источников сообщений завершена успешно");

int CyclesFromEnvironment() {
  const int asked = qEnvironmentVariableIntValue("ZEPHYRION_STORM_CYCLES");
  return asked > 0 ? asked : 300;
}

QByteArray Where(int cycle, const TMainForm& f) {
  return QStringLiteral("cycle %1: %2").arg(cycle).arg(DisplayOf(f)).toUtf8();
}

void PrintFigures(const char* storm, int cycles, qint64 ms, qsizetype checks, int dev,
                  const char* extra) {
  const zsim_device_status s = SimStatus(dev);
  std::printf(
      "storm %s: %d cycles in %lld ms, %lld checks, opens %u closes %u, "
      "status queries %u, misuse %d%s\n",
      storm, cycles, static_cast<long long>(ms), static_cast<long long>(checks), s.opens, s.closes,
      s.status_queries, zsim_misuse_count(), extra);
  std::fflush(stdout);
}

}  // namespace

class PresenceStormTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TNoticeBed> FBed;
  TSimProgram FProgram;
  int FCycles = 0;
  int FDev = -1;
  std::string FOther;
  int FNames = 0;

  void AddDevices() {
    // On the bed before the window listens: their own announcements go unheard.
    FDev = devbed::Add("Zephyrion WiFi Debug", "ZD000123");
    FOther = FBed->Add(("8-" + QByteArray::number(++FNames)).constData(), kOtherVendor);
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY2(RuntimeFolderIsOurs(), "the named mutexes must live in the process's own folder");
    FBed = std::make_unique<TNoticeBed>();
    QVERIFY(FBed->IsReady());
    FCycles = CyclesFromEnvironment();
  }
  void init() { QVERIFY(FProgram.Prepare()); }
  void cleanup() {
    FProgram.Close();
    char report[4096] = {};
    zsim_misuse_report(report, sizeof report);
    QVERIFY2(zsim_misuse_count() == 0, report);
    const zsim_device_status s = SimStatus(FDev);
    QVERIFY(!s.open);
    QCOMPARE(s.opens, s.closes);
  }

  // No session: one thread, so the virtual clock makes every version read instant.
  void idleDeviceFollowsEveryPlugAndUnplug() {
    TVirtualClock clock;
    AddDevices();
    TMainForm& f = FProgram.Show(kAutoFindOn);
    TNoticeCounter notices(f);
    QVERIFY(notices.IsListening());
    QTRY_COMPARE(f.lblStatus->text(), kConnected);

    QElapsedTimer elapsed;
    elapsed.start();
    for (int i = 0; i < FCycles; ++i) {
      if (i % 10 == 3) {
        // Out and back in before the window takes either notice: both checks find the
        // device there and only probe it.
        devbed::Unplug(FDev);
        devbed::Plug(FDev);
        QVERIFY2(notices.Await(2 * devbed::NoticesPerPlug()), Where(i, f));
        QVERIFY2(f.lblStatus->text() == kConnected, Where(i, f));
        continue;
      }
      devbed::Unplug(FDev);
      QVERIFY2(notices.Await(devbed::NoticesPerPlug()), Where(i, f));
      QVERIFY2(f.lblStatus->text() == kDisconnected && f.FLink.FDeviceFound.load() == 0,
               Where(i, f));
      if (i % 10 == 7) {
        // Another device while ours is away: a search that finds nothing.
        FBed->Send(FOther, "remove");
        FBed->Send(FOther, "add");
        QVERIFY2(notices.Await(2), Where(i, f));
        QVERIFY2(f.lblStatus->text() == kDisconnected, Where(i, f));
      }
      devbed::Plug(FDev);
      QVERIFY2(notices.Await(devbed::NoticesPerPlug()), Where(i, f));
      QVERIFY2(f.lblStatus->text() == kConnected && f.btnStartPoll->isEnabled(), Where(i, f));
    }
    PrintFigures("idle", FCycles, elapsed.elapsed(), notices.Taken(), FDev, "");
  }

  // A session's reader runs on real time; the virtual clock is used only between
  // sessions, for the search and version read after a loss.
  void sessionsSurviveNoticesLossesAndRestarts() {
    AddDevices();
    // Replies without delay or the link's pace keep each source push short; a steady
    // stream keeps the reader reading while the checks query the handle's status.
    zsim_set_reply_delay_us(0);
    zsim_set_stream(100, 0, 0);
    std::optional<TVirtualClock> clock(std::in_place);
    TMainForm& f = FProgram.Show(kAutoFindOn);
    TNoticeCounter notices(f);
    QVERIFY(notices.IsListening());
    QTRY_COMPARE(f.lblStatus->text(), kConnected);
    clock.reset();

    int sessions = 0;
    int losses = 0;
    int refusedSearches = 0;
    bool otherPlugged = true;
    // Another device comes or goes, `count` times in a row.
    const auto other = [&](int count) {
      for (int n = 0; n < count; ++n) {
        otherPlugged = !otherPlugged;
        FBed->Send(FOther, otherPlugged ? "add" : "remove");
      }
      return notices.Await(count);
    };
    const auto start = [&] {
      f.btnClearClick();
      f.btnStartPoll->click();
      ++sessions;
    };
    const auto pushDone = [&] { return f.reLog->Lines().contains(kPushDone); };
    const auto ended = [] { return ReadProcess == nullptr; };
    const auto running = [&] {
      return ReadProcess != nullptr && f.lblStatus->text() == kConnected &&
             f.btnStartPoll->text() == QStringLiteral("Отключиться");
    };

    QElapsedTimer elapsed;
    elapsed.start();
    start();
    QVERIFY(ServeUntil(pushDone));
    for (int i = 0; i < FCycles; ++i) {
      const int phase = i % 60;
      if (phase < 50) {
        // Notices while the reader polls and reads: a status query each.
        QVERIFY2(other(phase % 5 == 0 ? 4 : 1), Where(i, f));
        QVERIFY2(running(), Where(i, f));
      } else if (phase < 58) {
        // Stopped by a click, then short sessions started and stopped at once. Notices
        // come one after another through the reader's opening, its closing exchange
        // and close, up to the report of its end: none of those checks may open the
        // device, so the only open is the session's own.
        const std::uint32_t opens = SimStatus(FDev).opens;
        std::uint32_t probedAfterEnd = 0;
        int taken = 0;
        if (phase > 50) {
          start();
          while (SimStatus(FDev).opens == opens && ReadProcess != nullptr && ++taken < 1000)
            QVERIFY2(other(1), Where(i, f));
        }
        f.btnStartPoll->click();
        QVERIFY2(f.btnStartPoll->text() == QStringLiteral("Отключение..."), Where(i, f));
        while (ReadProcess != nullptr && ++taken < 2000) {
          const std::uint32_t before = SimStatus(FDev).opens;
          QVERIFY2(other(1), Where(i, f));
          const std::uint32_t probed = SimStatus(FDev).opens - before;
          // Once the end has been reported the device is idle, and a check probes it.
          if (ReadProcess == nullptr) probedAfterEnd = probed;
          QVERIFY2(ReadProcess == nullptr || probed == 0, Where(i, f));
        }
        QVERIFY2(ended(), Where(i, f));
        QVERIFY2(SimStatus(FDev).opens == opens + (phase > 50 ? 1 : 0) + probedAfterEnd,
                 Where(i, f));
        QVERIFY2(f.lblStatus->text() == kConnected && f.btnStartPoll->isEnabled(), Where(i, f));
      } else if (phase == 58) {
        start();
        QVERIFY2(other(2), Where(i, f));
        QVERIFY2(ServeUntil(pushDone), Where(i, f));
        QVERIFY2(running(), Where(i, f));
      } else {
        // Ours pulled out during the session.
        ++losses;
        devbed::Unplug(FDev);
        QVERIFY2(notices.Await(devbed::NoticesPerPlug()), Where(i, f));
        QVERIFY2(f.lblStatus->text() == kDisconnected && !f.btnStartPoll->isEnabled(), Where(i, f));
        const bool atOnce = (i / 60) % 2 == 1;
        if (atOnce) {
          // Back in at once: the search meets the ended session still holding the
          // device and is refused, unless the reader has closed it already.
          devbed::Plug(FDev);
          QVERIFY2(notices.Await(devbed::NoticesPerPlug()), Where(i, f));
        }
        QVERIFY2(ServeUntil(ended), Where(i, f));
        clock.emplace();
        if (!atOnce) {
          devbed::Plug(FDev);
          QVERIFY2(notices.Await(devbed::NoticesPerPlug()), Where(i, f));
        } else if (f.lblStatus->text() != kConnected) {
          ++refusedSearches;
          QVERIFY2(other(1), Where(i, f));  // the next notice finds it
        }
        clock.reset();
        QVERIFY2(f.lblStatus->text() == kConnected, Where(i, f));
        start();
        QVERIFY2(ServeUntil(pushDone), Where(i, f));
      }
    }
    if (ReadProcess != nullptr) f.btnStartPoll->click();
    QVERIFY(ServeUntil(ended));
    char extra[128];
    std::snprintf(extra, sizeof extra, ", %d sessions, %d lost, %d replug searches refused",
                  sessions, losses, refusedSearches);
    PrintFigures("session", FCycles, elapsed.elapsed(), notices.Taken(), FDev, extra);
  }
};

ZEPHYRION_PRESENCE_MAIN(PresenceStormTest)
#include "PresenceStormTest.moc"
