// The shell tools the reader is held against, and the helpers every part shares.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <algorithm>

#include "ViewerBench.h"

// A negative Ms marks a run that did not finish, so times of -1, 12 and 9 give the run with 9. On
// a tie the earlier run stays.
TTimedCount Best(const std::vector<TTimedCount>& runs) {
  TTimedCount best;
  for (const TTimedCount& run : runs)
    if (run.Ms >= 0 && (best.Ms < 0 || run.Ms < best.Ms)) best = run;
  if (best.Ms < 0 && !runs.empty()) best.Note = runs.front().Note;
  return best;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(1);
  // Without the tick, a loop with no other events would block in processEvents and never come back
  // to check the time.
  tick.start();
  while (!done()) {
    // Comes after done(), so a condition met while the last events were handled still counts, even
    // past the limit.
    if (clock.elapsed() > timeoutMs) return false;
    // Waits for the next event of any kind (a scan's signal, or the tick).
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

long long ProcStatusKb(const char* field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  // The colon keeps the key from matching a longer field name that starts the same way.
  const QByteArray key = QByteArray(field) + ':';
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(key))
      return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
  return -1;
}

// Sorts its own copy, so the caller's order stays. An even count gives the upper middle value: 1,
// 2, 3, 4 gives 3.
double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Ms is set only together with a valid count, so Best() passes over each failed run.
TTimedCount RunCountingTool(const QString& program, const QStringList& arguments, bool cLocale) {
  TTimedCount run;
  QProcess process;
  if (cLocale) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
  }
  process.setProcessChannelMode(QProcess::SeparateChannels);
  QElapsedTimer clock;
  clock.start();
  process.start(program, arguments);
  if (!process.waitForFinished(kScanTimeoutMs)) {
    // Read before kill(), which would replace the error with its own. A program that could not
    // start also ends up here.
    run.Note = program + QStringLiteral(": ") + process.errorString();
    process.kill();
    process.waitForFinished();
    return run;
  }
  const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  // grep -c says 1 for "no line matched" as an exit status, not as a failure.
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() > 1) {
    run.Note = program + QStringLiteral(" failed: ") +
               QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    return run;
  }
  bool ok = false;
  const QString output = QString::fromLatin1(process.readAllStandardOutput()).trimmed();
  // A tool that prints 0 itself goes on to the parsing below instead.
  if (output.isEmpty() && process.exitCode() == 1) {
    run.Count = 0;
    run.Ms = ms;
    return run;
  }
  // wc -l prints the file name after the number: "1200 a.log" gives 1200.
  run.Count = output.split(QLatin1Char(' ')).value(0).toLongLong(&ok);
  if (!ok) {
    // A failed toLongLong returns 0, which would read as a real count.
    run.Count = -1;
    run.Note = program + QStringLiteral(": no count in its output");
    return run;
  }
  run.Ms = ms;
  return run;
}

// The grep switches and the pattern flags have to agree: -i with matchCase false, -E with regex
// true. Otherwise the two sides count different lines.
std::vector<TSearchCase> SearchCases() {
  // None of them can match a time stamp, which only the shell tools see; the
  // reader matches the line alone.
  const auto pattern = [](const char* text, bool matchCase, bool regex) {
    TTextPattern p;
    // Latin-1 makes one character of each byte, so these texts have to stay ASCII.
    p.Text = QString::fromLatin1(text);
    p.MatchCase = matchCase;
    p.Regex = regex;
    return p;
  };
  return {
      {"text, match case",
       {QStringLiteral("-c"), QStringLiteral("tcp_receive")},
       pattern("tcp_receive", true, false)},
      {"text, any case",
       {QStringLiteral("-ci"), QStringLiteral("EthArp")},
       pattern("EthArp", false, false)},
      {"expression",
       {QStringLiteral("-cE"), QStringLiteral("192\\.168\\.1\\.[0-9]{3}")},
       pattern("192\\.168\\.1\\.[0-9]{3}", true, true)},
      {"text, most lines",
       {QStringLiteral("-c"), QStringLiteral("] ")},
       pattern("] ", true, false)},
  };
}
