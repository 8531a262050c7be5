// Runs of the program as the user has them: a program folder of its own with the
// simulated driver beside the program, the two windows as start-up creates them,
// and the message-source dialog answered from inside its modal loop.
#pragma once

#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

#include "../support/UiFixture.h"
#include "ui/Globals.h"
#include "ui/MainForm.h"
#include "ui/SourcesForm.h"

// The settings keys of section SOURCE, in the order of the source table; the
// check box cbN carries the N-th of them as its caption.
inline const QByteArrayList kSourceKeys = {
    "TIMERS", "ARP",    "IF",      "BUF",      "API1",       "API2",     "SOCKETS", "ICMP",
    "INET",   "IP",     "REASS",   "RAW",      "MEM",        "MEMP",     "SYS",     "TCP",
    "TCP_IN", "TCP_FR", "TCP_RTO", "TCP_CWND", "TCP_WND",    "TCP_OUT",  "TCP_RST", "TCP_QLEN",
    "UDP",    "TCPIP",  "DHCP",    "SYS_ARCH", "WLN_DRIVER", "DATA_SEND"};

class TProgramRun {
 public:
  TProgramRun() {
    QVERIFY(FDir.isValid());
    QVERIFY(QFile::link(QStringLiteral(ZEPHYRION_SIM_LIBRARY), Path("libftd2xx.so")));
    FSourcesForm = std::make_unique<TSourcesForm>();
    SourcesForm = FSourcesForm.get();
    AppVersion = {1, 1, 0};
  }
  ~TProgramRun() {
    End();
    SourcesForm = nullptr;
  }

  QString Path(const QString& name) const { return FDir.filePath(name); }
  QString Path(const char* name) const { return Path(QString::fromUtf8(name)); }
  QString SettingsPath() const { return Path("Zelkora.ini"); }

  // Creates and shows the main window: its first show loads the settings.
  TMainForm& Start() {
    Form = std::make_unique<TMainForm>();
    MainForm = Form.get();
    Form->ProgramPath = ProgramFolder(FDir);
    Form->show();
    return *Form;
  }

  // Closes the window after letting it settle, then destroys it: the settings are
  // written as at the end of the process.
  void End() {
    if (!Form) return;
    QTest::qWait(50);
    Form->close();
    Form.reset();
    MainForm = nullptr;
  }

  std::unique_ptr<TMainForm> Form;

 private:
  QTemporaryDir FDir;
  std::unique_ptr<TSourcesForm> FSourcesForm;
};

// Opens the dialog from the menu and runs `answer` on it once it is up. The answer
// must end the dialog; if it does not, the dialog is closed so the test can go on,
// and false comes back.
inline bool AnswerSourcesDialog(TMainForm& form, const std::function<void(TSourcesForm&)>& answer) {
  bool answered = false;
  bool leftOpen = false;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!SourcesForm->isVisible()) return;
    poll.stop();
    answered = true;
    answer(*SourcesForm);
    if (SourcesForm->isVisible()) {
      leftOpen = true;
      SourcesForm->reject();
    }
  });
  poll.start();
  form.mSource->trigger();
  poll.stop();
  return answered && !leftOpen;
}

// The captions of the dialog's checked boxes, from cb1 to cb30.
inline QByteArrayList CheckedCaptions(const TSourcesForm& dialog) {
  QByteArrayList captions;
  for (int n = 1; n <= 30; ++n) {
    if (dialog.Box(n)->isChecked()) captions << dialog.Box(n)->text().toLatin1();
  }
  return captions;
}
