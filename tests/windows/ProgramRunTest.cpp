// The program as Windows runs it: one copy at a time through "RadiodeskBaseMutex", the
// caption from its version resource, the settings written when its window is closed, and
// its driver never taken from the current folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "platform/NamedMutex.h"

namespace {

// Whether some process holds the single-instance name right now.
bool NameHeld() {
  auto probe = platform::TNamedMutex::Create("RadiodeskBaseMutex");
  if (!probe) return false;
  if (probe->Wait(0) == platform::TWaitResult::WaitTimeout) return true;
  probe->Release();
  return false;
}

bool AwaitNameHeld() {
  for (int i = 0; i < 1000 && !NameHeld(); ++i) QThread::msleep(10);
  return NameHeld();
}

struct TWindowSearch {
  DWORD Pid;
  std::wstring Title;
};

// The caption of a shown top-level window of that process whose caption starts so.
QString WindowTitle(qint64 pid, const wchar_t* prefix) {
  TWindowSearch search{static_cast<DWORD>(pid), prefix};
  ::EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto* s = reinterpret_cast<TWindowSearch*>(context);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        wchar_t text[256] = {};
        ::GetWindowTextW(window, text, 256);
        if (owner != s->Pid || !::IsWindowVisible(window) ||
            std::wstring(text).rfind(s->Title, 0) != 0)
          return TRUE;
        s->Title = std::wstring(L"=") + text;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  if (search.Title.empty() || search.Title[0] != L'=') return {};
  return QString::fromStdWString(search.Title.substr(1));
}

// A copy of the program in a folder of its own, so that its settings file lands there; no
// driver beside it unless a case puts one there.
class ProgramRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    Program = Dir.filePath(QStringLiteral("zephyrion-debugger.exe"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(PROGRAM_FILE), Program));
  }
  void TearDown() override {
    for (QProcess* p : {&First, &Second}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->kill();
      p->waitForFinished(5000);
    }
  }
  void Start(QProcess& process, const QString& folder = {}) {
    process.setWorkingDirectory(folder.isEmpty() ? Dir.path() : folder);
    process.start(Program, {});
    ASSERT_TRUE(process.waitForStarted(10000));
  }

  QTemporaryDir Dir;
  QString Program;
  QProcess First;
  QProcess Second;
};

TEST_F(ProgramRunTest, aSecondCopyEndsSilentlyWhileTheFirstRuns) {
  Start(First);  // no driver: it waits in its message box, holding the name
  ASSERT_TRUE(AwaitNameHeld()) << "the first copy never took the name";

  QElapsedTimer took;
  took.start();
  Start(Second);
  ASSERT_TRUE(Second.waitForFinished(10000)) << "the second copy kept running";
  EXPECT_EQ(Second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(Second.exitCode(), 0);
  EXPECT_EQ(WindowTitle(Second.processId(), L""), QString());

  EXPECT_EQ(First.state(), QProcess::Running);
  EXPECT_TRUE(NameHeld());
}

TEST_F(ProgramRunTest, aSiblingHoldingTheNameKeepsTheProgramFromStarting) {
  // A sibling tool takes the name with the system's own calls.
  HANDLE sibling = ::CreateMutexA(nullptr, FALSE, "RadiodeskBaseMutex");
  ASSERT_NE(sibling, nullptr);
  ASSERT_EQ(::WaitForSingleObject(sibling, 0), WAIT_OBJECT_0);

  Start(First);
  ASSERT_TRUE(First.waitForFinished(10000));
  EXPECT_EQ(First.exitCode(), 0);
  // It never got as far as its window: no settings were written at its end.
  EXPECT_FALSE(QFile::exists(Dir.filePath(QStringLiteral("Zelkora.ini"))));
  ::ReleaseMutex(sibling);
  ::CloseHandle(sibling);
}

TEST_F(ProgramRunTest, theCaptionShowsTheResourceVersionAndClosingWritesTheSettings) {
  ASSERT_TRUE(QFile::copy(QStringLiteral(ZEPHYRION_SIM_LIBRARY), Dir.filePath("ftd2xx.dll")));
  Start(First);
  QString title;
  for (int i = 0; i < 1500 && title.isEmpty(); ++i) {
    QThread::msleep(10);
    title = WindowTitle(First.processId(), L"Zephyrion USB debugger");
  }
  EXPECT_EQ(title, QStringLiteral("Zephyrion USB debugger 1.1.0"));

  First.terminate();  // WM_CLOSE to its windows, as the close box
  ASSERT_TRUE(First.waitForFinished(15000));
  EXPECT_EQ(First.exitCode(), 0);
  const QString settings = Dir.filePath(QStringLiteral("Zelkora.ini"));
  QFile file(settings);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "no settings beside the program";
  const QByteArray text = file.readAll();
  for (const char* key : {"[COMMON]", "MainForm=", "AutoFind=0", "[SOURCE]"})
    EXPECT_TRUE(text.contains(key)) << key;
}

TEST_F(ProgramRunTest, theDriverIsTakenFromBesideTheProgramNeverFromTheCurrentFolder) {
  // In the current folder only: never loaded, so no driver and the no-driver box.
  QTemporaryDir current;
  ASSERT_TRUE(QFile::copy(QStringLiteral(CANARY_LIBRARY), current.filePath("ftd2xx.dll")));
  Start(First, current.path());
  ASSERT_TRUE(AwaitNameHeld());
  QString box;
  for (int i = 0; i < 1500 && box.isEmpty(); ++i) {
    QThread::msleep(10);
    box = WindowTitle(First.processId(), L"Zephyrion Radiodesk");
  }
  EXPECT_EQ(box, QStringLiteral("Zephyrion Radiodesk")) << "no no-driver box";
  EXPECT_FALSE(QFile::exists(current.filePath("canary-loaded")));
  First.kill();
  First.waitForFinished(5000);

  // Beside the program: taken (and, lacking the entry points, released again).
  ASSERT_TRUE(QFile::copy(QStringLiteral(CANARY_LIBRARY), Dir.filePath("ftd2xx.dll")));
  Start(Second, current.path());
  QElapsedTimer waited;
  waited.start();
  while (!QFile::exists(current.filePath("canary-loaded")) && waited.elapsed() < 15000)
    QThread::msleep(10);
  EXPECT_TRUE(QFile::exists(current.filePath("canary-loaded")));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
