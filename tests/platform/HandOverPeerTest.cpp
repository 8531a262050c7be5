// The hand-over channel on Linux, where it is a socket in the private runtime folder: the
// listener takes nothing from a caller of another user, even one that could reach the
// socket; a socket or a link that a dead copy left at the name is replaced, never followed;
// and the name goes with the listener.
#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <future>

#include "platform/HandOver.h"

using platform::THandOverListener;

namespace {

constexpr const char* kName = "zephyrion-test-peer";

sockaddr_un AddressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), std::min(path.size() + 1, sizeof address.sun_path));
  return address;
}

// What the child saw: the caller's own exit code.
enum TSeen { kRefused = 0, kNoConnect = 2, kAnswered = 3, kFailed = 4 };

// A child that hands one message over, as `uid` when it is not 0. It keeps the right to pass
// any folder's permissions, so that only the listener's own check can turn it away.
int CallAs(uid_t uid, const sockaddr_un& address, const QByteArray& message) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  if (uid != 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    data[0].permitted = data[0].effective = 1u << CAP_DAC_OVERRIDE;
    if (::prctl(PR_SET_KEEPCAPS, 1) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 ||
        ::setuid(uid) != 0 || ::syscall(SYS_capset, &header, data) != 0)
      ::_exit(kFailed);
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    ::_exit(kNoConnect);
  if (::send(fd, message.constData(), static_cast<std::size_t>(message.size()), MSG_NOSIGNAL) !=
      message.size())
    ::_exit(kRefused);  // let go before it was all taken
  char answer[4];
  const ssize_t got = ::recv(fd, answer, sizeof answer, MSG_WAITALL);
  ::_exit(got == 4 ? kAnswered : kRefused);
}

// Serves the loop until the child has ended; its exit code, or -1.
int Outcome(pid_t child) {
  int status = 0;
  for (int i = 0; i < 1000; ++i) {
    if (::waitpid(child, &status, WNOHANG) == child)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    QTest::qWait(10);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return -1;
}

}  // namespace

class HandOverPeerTest : public QObject {
  Q_OBJECT

  std::string FPath;
  QStringList FPaths{QStringLiteral("/tmp/peer.log")};

  void ExpectServing(THandOverListener& listener) {
    QSignalSpy spy(&listener, &THandOverListener::filesArrived);
    auto sent =
        std::async(std::launch::async, [this] { return platform::HandOver(kName, FPaths, 5000); });
    while (sent.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
      QTest::qWait(5);
    QCOMPARE(sent.get(), FPaths.size());
    QTRY_COMPARE(spy.count(), 1);
  }

 private Q_SLOTS:
  void init() {
    FPath = platform::HandOverAddress(kName);
    QVERIFY(!FPath.empty());
    QVERIFY(FPath.size() < sizeof(sockaddr_un::sun_path));
  }

  void aCallerOfAnotherUserIsRefused() {
    if (::geteuid() != 0) QSKIP("needs root to call as another user");
    auto listener = THandOverListener::Listen(kName);
    QVERIFY(listener != nullptr);
    QSignalSpy spy(listener.get(), &THandOverListener::filesArrived);
    const QByteArray message = platform::handover::Encode(FPaths);
    const sockaddr_un address = AddressOf(FPath);

    // The same child as root is taken: the way in works, only the user differs below.
    QCOMPARE(Outcome(CallAs(0, address, message)), int{kAnswered});
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(Outcome(CallAs(65534, address, message)), int{kRefused});
    QTest::qWait(50);
    QCOMPARE(spy.count(), 1);
    ExpectServing(*listener);
  }

  void aSocketADeadCopyLeftIsReplaced() {
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = AddressOf(FPath);
    QCOMPARE(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(stale);  // bound, never listening, its owner gone
    auto listener = THandOverListener::Listen(kName);
    QVERIFY(listener != nullptr);
    ExpectServing(*listener);
  }

  void aLinkAtTheNameIsReplacedNotFollowed() {
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("target"));
    {
      QFile file(target);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("kept");
    }
    QVERIFY(QFile::link(target, QString::fromStdString(FPath)));
    auto listener = THandOverListener::Listen(kName);
    QVERIFY(listener != nullptr);
    struct stat st {};
    QCOMPARE(::lstat(FPath.c_str(), &st), 0);
    QVERIFY(S_ISSOCK(st.st_mode));
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("kept"));
    ExpectServing(*listener);
  }

  void theNameGoesWithTheListener() {
    auto listener = THandOverListener::Listen(kName);
    QVERIFY(listener != nullptr);
    QVERIFY(QFileInfo::exists(QString::fromStdString(FPath)));
    listener.reset();
    QVERIFY(!QFileInfo::exists(QString::fromStdString(FPath)));
  }
};

QTEST_GUILESS_MAIN(HandOverPeerTest)
#include "HandOverPeerTest.moc"
