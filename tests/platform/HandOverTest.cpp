// The hand-over channel between a later start and the copy that runs: paths arrive whole
// (Cyrillic, blanks, more than one message's worth), a listener that is only starting is
// still reached, a message that is malformed or over the limits is dropped whole without
// harm to the listener, and a caller that says nothing holds up neither the loop nor the
// next caller.
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>
#include <future>

#include "HandOverCaller.h"
#include "platform/HandOver.h"

using platform::THandOverListener;
namespace handover = platform::handover;

namespace {

QByteArray Size32(std::uint32_t n) {
  QByteArray bytes;
  for (int shift = 0; shift < 32; shift += 8) bytes.append(static_cast<char>((n >> shift) & 0xFF));
  return bytes;
}

// A message with the given body, its header made to fit.
QByteArray Message(const QByteArray& body) {
  return QByteArray(handover::kMagic, sizeof handover::kMagic) +
         Size32(static_cast<std::uint32_t>(body.size())) + body;
}

// A body of the given paths' bytes, as they stand.
QByteArray Body(const QList<QByteArray>& paths) {
  QByteArray body = Size32(static_cast<std::uint32_t>(paths.size()));
  for (const QByteArray& path : paths)
    body += Size32(static_cast<std::uint32_t>(path.size())) + path;
  return body;
}

// An absolute path on this system.
QString Absolute(const QString& name) {
  return QDir(QDir::tempPath()).absoluteFilePath(name);
}

// Every path that arrived, in order.
QStringList Arrived(const QSignalSpy& spy) {
  QStringList paths;
  for (const QList<QVariant>& call : spy) paths += call.at(0).toStringList();
  return paths;
}

// The sender blocks until answered, so it runs beside the loop that serves the listener.
std::future<qsizetype> HandOverBeside(const std::string& name, const QStringList& paths,
                                      std::uint32_t timeoutMs) {
  return std::async(std::launch::async, [=] { return platform::HandOver(name, paths, timeoutMs); });
}

qsizetype Result(std::future<qsizetype>& sent, int timeoutMs = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (sent.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
         clock.elapsed() < timeoutMs)
    QTest::qWait(5);
  return sent.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready ? sent.get() : -1;
}

}  // namespace

class HandOverTest : public QObject {
  Q_OBJECT

  std::string FName;
  std::unique_ptr<THandOverListener> FListener;

  // A message sent as raw bytes goes no further than the listener: it is not answered,
  // the caller is let go, and nothing arrives.
  void ExpectRefused(const QByteArray& bytes, int closeWithinMs) {
    QSignalSpy spy(FListener.get(), &THandOverListener::filesArrived);
    TRawCaller caller(FName);
    QVERIFY(caller.Connected());
    caller.Send(bytes);  // a listener that gave up early may no longer take it all
    bool closed = false;
    QByteArray answer;
    QElapsedTimer clock;
    clock.start();
    while (!closed && clock.elapsed() < closeWithinMs) {
      answer += caller.Answer(10, &closed);
      QTest::qWait(5);
    }
    QVERIFY2(closed, "the listener kept the caller");
    QCOMPARE(answer, QByteArray());
    QTest::qWait(50);
    QCOMPARE(spy.count(), 0);
  }

  // The listener still takes a good message.
  void ExpectServing() {
    QSignalSpy spy(FListener.get(), &THandOverListener::filesArrived);
    const QStringList paths{Absolute(QStringLiteral("after.log"))};
    std::future<qsizetype> sent = HandOverBeside(FName, paths, 5000);
    QCOMPARE(Result(sent), qsizetype{1});
    QTRY_COMPARE(Arrived(spy), paths);
  }

 private Q_SLOTS:
  void init() {
    FName = UniqueChannelName("handover");
    std::string error;
    FListener = THandOverListener::Listen(FName, &error);
    QVERIFY2(FListener != nullptr, error.c_str());
  }
  void cleanup() { FListener.reset(); }

  void pathsArriveWhole_data() {
    QTest::addColumn<QStringList>("paths");
    QTest::newRow("cyrillic and blanks")
        << QStringList{Absolute(QStringLiteral("Записи за неделю/первая запись.log")),
                       Absolute(QStringLiteral("  blanks  before and after  .txt")),
                       Absolute(QStringLiteral("журнал"))};
    QStringList many;
    for (int i = 0; i < 300; ++i) many << Absolute(QStringLiteral("часть %1.log").arg(i));
    QTest::newRow("more than one message holds") << many;
    QTest::newRow("one long path")
        << QStringList{Absolute(QString(4000, QChar(0x0416)))};  // 8000 bytes of UTF-8
  }
  void pathsArriveWhole() {
    QFETCH(QStringList, paths);
    QSignalSpy spy(FListener.get(), &THandOverListener::filesArrived);
    std::future<qsizetype> sent = HandOverBeside(FName, paths, 5000);
    QCOMPARE(Result(sent), paths.size());
    QTRY_COMPARE(Arrived(spy), paths);
    // Each message within the limits.
    for (const QList<QVariant>& call : spy)
      QVERIFY(call.at(0).toStringList().size() <= qsizetype{handover::kMaxPaths});
  }

  void aListenerThatIsOnlyStartingIsReached() {
    FListener.reset();
    const QStringList paths{Absolute(QStringLiteral("early.log"))};
    std::future<qsizetype> sent = HandOverBeside(FName, paths, 5000);
    QTest::qWait(300);
    FListener = THandOverListener::Listen(FName);
    QVERIFY(FListener != nullptr);
    QSignalSpy spy(FListener.get(), &THandOverListener::filesArrived);
    QCOMPARE(Result(sent), qsizetype{1});
    QTRY_COMPARE(Arrived(spy), paths);
  }

  void withNobodyListeningNothingIsTaken() {
    FListener.reset();
    std::future<qsizetype> sent =
        HandOverBeside(FName, {Absolute(QStringLiteral("lost.log"))}, 300);
    QCOMPARE(Result(sent), qsizetype{0});
  }

  void theNameIsServedByOneListenerAtATime() {
    QVERIFY(THandOverListener::Listen(FName) == nullptr);
    FListener.reset();
    FListener = THandOverListener::Listen(FName);
    QVERIFY(FListener != nullptr);
    ExpectServing();
  }

  void aMalformedMessageIsDroppedWhole_data() {
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray good = Absolute(QStringLiteral("good.log")).toUtf8();
    QTest::newRow("not our header") << QByteArray("GET / HTTP/1.0\r\n\r\n");
    QTest::newRow("body over the limit")
        << QByteArray(handover::kMagic, 4) + Size32(handover::kMaxBodyBytes + 1) + Body({good});
    QTest::newRow("no paths") << Message(Body({}));
    QList<QByteArray> tooMany;
    for (std::size_t i = 0; i <= handover::kMaxPaths; ++i) tooMany << good;
    QTest::newRow("too many paths") << Message(Body(tooMany));
    QTest::newRow("an empty path") << Message(Body({good, QByteArray()}));
    QTest::newRow("a path over the limit")
        << Message(Body({"/" + QByteArray(handover::kMaxPathBytes, 'a')}));
    QTest::newRow("a path's size past the body") << Message(Size32(1) + Size32(100) + good);
    QTest::newRow("bytes left over") << Message(Body({good}) + "x");
    QTest::newRow("a relative path") << Message(Body({good, "records/a.log"}));
    QTest::newRow("a NUL byte") << Message(Body({good + QByteArray("\0.log", 5)}));
    QTest::newRow("not UTF-8") << Message(Body({good + "\xc3\x28"}));
    QTest::newRow("an overlong NUL") << Message(Body({good + "\xc0\x80"}));
    QTest::newRow("an encoded surrogate") << Message(Body({good + "\xed\xa0\x80"}));
    QTest::newRow("cut short") << Message(Body({good})).chopped(3);
  }
  void aMalformedMessageIsDroppedWhole() {
    QFETCH(QByteArray, bytes);
    // A message cut short waits for the rest until the caller's time is up.
    ExpectRefused(bytes, static_cast<int>(handover::kClientLimitMs) + 3000);
    ExpectServing();
  }

  void aSilentCallerHoldsUpNobody() {
    TRawCaller silent(FName);
    QVERIFY(silent.Connected());
    TRawCaller halfHeader(FName);
    QVERIFY(halfHeader.Connected());
    QVERIFY(halfHeader.Send(QByteArray(handover::kMagic, 4)));
    // Served while both wait, well within their time limit.
    QElapsedTimer clock;
    clock.start();
    ExpectServing();
    QVERIFY(clock.elapsed() < handover::kClientLimitMs);
    // And both are let go once their time is up.
    bool closed = false;
    for (TRawCaller* caller : {&silent, &halfHeader}) {
      while (!closed && clock.elapsed() < handover::kClientLimitMs + 3000) {
        caller->Answer(10, &closed);
        QTest::qWait(5);
      }
      QVERIFY2(closed, "a silent caller was kept past its time");
      closed = false;
    }
  }

  void callersBeyondTheLimitAreTurnedAway() {
    std::vector<std::unique_ptr<TRawCaller>> waiting;
    for (int i = 0; i < handover::kMaxClients; ++i) {
      waiting.push_back(std::make_unique<TRawCaller>(FName));
      QVERIFY(waiting.back()->Connected());
    }
    QTest::qWait(100);  // all of them taken in
    ExpectRefused(Message(Body({Absolute(QStringLiteral("one too many.log")).toUtf8()})), 1000);
    waiting.clear();
    ExpectServing();
  }
};

QTEST_GUILESS_MAIN(HandOverTest)
#include "HandOverTest.moc"
