// The pattern table: each pattern as a filter (SetFilter to filterDone) on one core
// and on two, beside `rg -c` and `LC_ALL=C grep -a -c` on one core, medians of five
// with the commands taking turns. The tools see whole records (stamp, line, CR), the
// reader the line alone, so each tool pattern is written to count what the reader
// counts: the stamp skipped where a pattern could match in it, the CR allowed where
// one ends at $, Cyrillic folded by hand over the Windows-1251 bytes.
#include <sched.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "ViewerBench.h"
#include "reading/CaptureDocument.h"

namespace {

constexpr int kTableRounds = 5;
// A stamp, to the second or to the millisecond, with its blank: ERE and ripgrep alike.
const char* const kStamp = "[0-9]{2}-[0-9]{2}-[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]{3})? ";

struct TTableCase {
  QString Name;
  TTextPattern Pattern;
  QStringList Grep;  // after "grep -a -c", before the file
  QStringList Rg;    // after "rg -a -c"
};

TTextPattern Pattern(const QString& text, bool matchCase, bool regex) {
  TTextPattern p;
  p.Text = text;
  p.MatchCase = matchCase;
  p.Regex = regex;
  return p;
}

// Windows-1251 has the 64 letters А..я in order from 0xC0.
unsigned char Cp1251Letter(QChar c) {
  return static_cast<unsigned char>(0xC0 + (c.unicode() - 0x0410));
}

// A Cyrillic word in any case: for grep a pattern file of byte classes (its arguments
// pass through no encoding that way), for rg the same classes as byte escapes.
TTableCase CyrillicAnyCase(const QString& word, const QString& dir) {
  QByteArray grepPattern;
  QString rgPattern = QStringLiteral("(?-u:");
  for (const QChar c : word) {
    const unsigned char upper = Cp1251Letter(c.toUpper());
    const unsigned char lower = Cp1251Letter(c.toLower());
    grepPattern += '[';
    grepPattern += static_cast<char>(upper);
    grepPattern += static_cast<char>(lower);
    grepPattern += ']';
    rgPattern += QStringLiteral("[\\x%1\\x%2]").arg(upper, 2, 16).arg(lower, 2, 16);
  }
  rgPattern += QLatin1Char(')');
  const QString file = QDir(dir).filePath(QStringLiteral("cyrillic.grep"));
  QFile out(file);
  if (out.open(QIODevice::WriteOnly)) out.write(grepPattern + '\n');
  return {word + QStringLiteral(", any case"),
          Pattern(word, false, false),
          {QStringLiteral("-E"), QStringLiteral("-f"), file},
          {QStringLiteral("-e"), rgPattern}};
}

std::vector<TTableCase> TableCases(const QString& dir) {
  const QString stamp = QString::fromLatin1(kStamp);
  const auto text = [](const char* t, bool matchCase) {
    const QString s = QString::fromLatin1(t);
    QStringList args{QStringLiteral("-F")};
    if (!matchCase) args << QStringLiteral("-i");
    args << QStringLiteral("-e") << s;
    return TTableCase{QLatin1Char('"') + s + QLatin1Char('"') +
                          (matchCase ? QString() : QStringLiteral(", any case")),
                      Pattern(s, matchCase, false), args, args};
  };
  // The same expression for both tools; -E for grep.
  const auto same = [](const char* t) {
    const QString s = QString::fromLatin1(t);
    return TTableCase{s,
                      Pattern(s, true, true),
                      {QStringLiteral("-E"), QStringLiteral("-e"), s},
                      {QStringLiteral("-e"), s}};
  };
  std::vector<TTableCase> cases{
      text("timer 205 ", true),
      text("tcp_receive", true),
      text("] ", true),
      text("EthArp", false),
      same("tcp_receive|udp_input"),
      // The line's start is after the stamp; a stamp never begins with four digits.
      {QStringLiteral("^0900"),
       Pattern(QStringLiteral("^0900"), true, true),
       {QStringLiteral("-E"), QStringLiteral("-e"), QStringLiteral("^(%1)?0900").arg(stamp)},
       {QStringLiteral("-e"), QStringLiteral("^(%1)?0900").arg(stamp)}},
      same("0x2000[0-9a-f]{4}"),
      same("192\\.168\\.1\\.[0-9]{3}"),
      // Every stamp holds a \W, and so does the CR: counted as the records that are not
      // a stamp (or none) and word characters alone up to the line end.
      {QStringLiteral("\\W"),
       Pattern(QStringLiteral("\\W"), true, true),
       {QStringLiteral("-E"), QStringLiteral("-v"), QStringLiteral("-e"),
        QStringLiteral("^(%1)?[A-Za-z0-9_]*\r?$").arg(stamp)},
       {QStringLiteral("-v"), QStringLiteral("-e"),
        QStringLiteral("^(%1)?[A-Za-z0-9_]*\\r?$").arg(stamp)}},
      same("[0-9]{6}"),
      // $ is before the CR for the tools. (?-u): rg's classes and '.' then take any byte,
      // as the reader's take any Windows-1251 character.
      {QStringLiteral("a[^ ]*z$"),
       Pattern(QStringLiteral("a[^ ]*z$"), true, true),
       {QStringLiteral("-E"), QStringLiteral("-e"), QStringLiteral("a[^ ]*z\r?$")},
       {QStringLiteral("-e"), QStringLiteral("(?-u)a[^ ]*z\\r?$")}},
      {QStringLiteral("^.*$"),
       Pattern(QStringLiteral("^.*$"), true, true),
       {QStringLiteral("-E"), QStringLiteral("-e"), QStringLiteral("^.*$")},
       {QStringLiteral("-e"), QStringLiteral("(?-u)^.*$")}},
      same("(ab|cd)[0-9]+x"),
  };
  cases.push_back(CyrillicAnyCase(QStringLiteral("Ошибка"), dir));
  return cases;
}

// Every thread of this process, and so every thread and child it starts later, on
// these processors only.
bool PinProcess(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int cpu : cpus) CPU_SET(cpu, &set);
  bool ok = true;
  for (const QString& task :
       QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    ok = sched_setaffinity(task.toInt(), sizeof set, &set) == 0 && ok;
  return ok;
}

std::vector<unsigned long long> IdleTicks() {
  std::vector<unsigned long long> idle;
  QFile stat(QStringLiteral("/proc/stat"));
  if (!stat.open(QIODevice::ReadOnly)) return idle;
  for (const QByteArray& line : stat.readAll().split('\n')) {
    const QList<QByteArray> f = line.simplified().split(' ');
    if (f.size() < 5 || !f[0].startsWith("cpu") || f[0] == "cpu") continue;
    const int cpu = f[0].mid(3).toInt();
    if (cpu >= static_cast<int>(idle.size())) idle.resize(static_cast<std::size_t>(cpu) + 1);
    idle[static_cast<std::size_t>(cpu)] = f[4].toULongLong();
  }
  return idle;
}

// The two allowed processors idlest over half a second: the machine is shared.
std::vector<int> IdlestTwo() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  const std::vector<unsigned long long> before = IdleTicks();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::vector<unsigned long long> after = IdleTicks();
  std::vector<std::pair<unsigned long long, int>> idle;
  for (std::size_t c = 0; c < after.size() && c < before.size(); ++c)
    if (CPU_ISSET(c, &allowed)) idle.emplace_back(after[c] - before[c], static_cast<int>(c));
  std::sort(idle.rbegin(), idle.rend());
  std::vector<int> two;
  for (std::size_t i = 0; i < idle.size() && i < 2; ++i) two.push_back(idle[i].second);
  return two;
}

// The median time of the runs, with the count they agreed on (-1 when they did not).
TTimedCount MedianOf(const std::vector<TTimedCount>& runs) {
  std::vector<double> ms;
  TTimedCount median;
  for (const TTimedCount& run : runs) {
    if (run.Ms < 0) {
      median.Note = run.Note;
      return median;
    }
    ms.push_back(run.Ms);
    if (median.Count != -1 && median.Count != run.Count)
      median.Note = QStringLiteral("counts vary");
    median.Count = run.Count;
  }
  median.Ms = Median(ms);
  return median;
}

// As a shell takes it back: quoted where needed, a CR as bash's $'\r'.
QString Shown(const QString& arg) {
  QString s = arg;
  if (s.contains(QLatin1Char('\r'))) {
    s.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    s.replace(QLatin1Char('\''), QLatin1String("\\'"));
    s.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return QLatin1String("$'") + s + QLatin1Char('\'');
  }
  if (s.contains(QRegularExpression(QStringLiteral("[^A-Za-z0-9_./=-]")))) {
    s.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    s = QLatin1Char('\'') + s + QLatin1Char('\'');
  }
  return s;
}

QString CommandLine(const QString& prefix, const QStringList& args) {
  QStringList shown;
  for (const QString& a : args) shown << Shown(a);
  return prefix + shown.join(QLatin1Char(' '));
}

QString Ms(const TTimedCount& run) {
  return run.Ms < 0 ? QStringLiteral("-") : QString::number(run.Ms, 'f', 0);
}

QString Times(double ours, double theirs) {
  return ours > 0 && theirs > 0 ? QString::number(theirs / ours, 'f', 2) : QStringLiteral("-");
}

}  // namespace

void PrintPatternTable(const QString& path, double mb, std::vector<int> cpus) {
  QTemporaryDir scratch;
  cpu_set_t allowed;  // given back at the end
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  if (cpus.size() < 2) cpus = IdlestTwo();
  if (cpus.size() < 2 || !PinProcess({cpus[0]})) {
    std::printf("  pattern table: cannot pin to two processors\n");
    return;
  }
  const std::vector<int> one{cpus[0]};
  const std::vector<int> two{cpus[0], cpus[1]};
  const QString taskset = QStringLiteral("taskset -c %1 ").arg(cpus[0]);
  std::printf(
      "  pattern table: one core is processor %d, two are %d and %d (every thread of the bench "
      "pinned with sched_setaffinity; the tools inherit it, as taskset -c %d would pin them; "
      "a child says \"%s\"); medians of %d, the commands taking turns\n",
      cpus[0], cpus[0], cpus[1], cpus[0], qPrintable(QString::fromLatin1([]() {
        QProcess p;
        p.start(QStringLiteral("grep"),
                {QStringLiteral("Cpus_allowed_list"), QStringLiteral("/proc/self/status")});
        p.waitForFinished();
        return p.readAllStandardOutput().simplified();
      }())),
      kTableRounds);
  std::fflush(stdout);

  TTimedCount index;
  std::vector<TTimedCount> indexRuns, wcRuns;
  std::unique_ptr<TCaptureDocument> document;
  for (int r = 0; r < kTableRounds; ++r) {
    document.reset();
    document = OpenIndexed(path, &index);
    indexRuns.push_back(index);
    wcRuns.push_back(RunCountingTool(QStringLiteral("wc"), {QStringLiteral("-l"), path}));
  }
  if (!document) {
    std::printf("  pattern table: %s\n", qPrintable(index.Note));
    return;
  }
  const TTimedCount indexMedian = MedianOf(indexRuns);
  const TTimedCount wc = MedianOf(wcRuns);
  std::printf(
      "  index, one core: %s ms for %lld records (%.0f MB/s); %swc -l %s: %s ms, %lld line feeds\n",
      qPrintable(Ms(indexMedian)), indexMedian.Count,
      indexMedian.Ms > 0 ? mb / (indexMedian.Ms / 1000) : -1.0, qPrintable(taskset),
      qPrintable(Shown(path)), qPrintable(Ms(wc)), wc.Count);

  const std::vector<TTableCase> cases = TableCases(scratch.path());
  QStringList commands;
  std::printf(
      "\n| pattern | reader count | 1 core ms | 2 cores ms | 2 / 1 | grep ms | grep count | × grep "
      "| rg ms | rg count | × rg | |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  bool allMet = true;
  for (const TTableCase& c : cases) {
    std::vector<TTimedCount> ones, twos, greps, rgs;
    const QStringList grepArgs =
        QStringList{QStringLiteral("-a"), QStringLiteral("-c")} + c.Grep + QStringList{path};
    const QStringList rgArgs =
        QStringList{QStringLiteral("-a"), QStringLiteral("-c")} + c.Rg + QStringList{path};
    for (int r = 0; r < kTableRounds; ++r) {
      ones.push_back(TimeFilter(*document, c.Pattern));
      PinProcess(two);
      twos.push_back(TimeFilter(*document, c.Pattern));
      PinProcess(one);
      greps.push_back(RunCountingTool(QStringLiteral("grep"), grepArgs, true));
      rgs.push_back(RunCountingTool(QStringLiteral("rg"), rgArgs));
    }
    const TTimedCount o = MedianOf(ones), t = MedianOf(twos), g = MedianOf(greps),
                      rg = MedianOf(rgs);
    QStringList notes;
    if (o.Count != t.Count) notes << QStringLiteral("READER'S COUNTS DIFFER");
    if (g.Count != o.Count) notes << QStringLiteral("GREP COUNTS DIFFERENTLY");
    if (rg.Count != o.Count) notes << QStringLiteral("RG COUNTS DIFFERENTLY");
    for (const TTimedCount* run : {&o, &t, &g, &rg})
      if (!run->Note.isEmpty()) notes << run->Note;
    const bool met = o.Ms > 0 && rg.Ms >= o.Ms && g.Ms >= 1.5 * o.Ms;
    allMet = allMet && met;
    notes << (met ? QStringLiteral("target met") : QStringLiteral("target missed"));
    QString name = c.Name;  // a cell of a Markdown table
    name.replace(QLatin1Char('|'), QLatin1String("\\|"));
    std::printf("| `%s` | %lld | %s | %s | %s | %s | %lld | %s | %s | %lld | %s | %s |\n",
                qPrintable(name), o.Count, qPrintable(Ms(o)), qPrintable(Ms(t)),
                qPrintable(Times(t.Ms, o.Ms)), qPrintable(Ms(g)), g.Count,
                qPrintable(Times(o.Ms, g.Ms)), qPrintable(Ms(rg)), rg.Count,
                qPrintable(Times(o.Ms, rg.Ms)), qPrintable(notes.join(QStringLiteral("; "))));
    std::fflush(stdout);
    commands << CommandLine(QStringLiteral("LC_ALL=C ") + taskset + QStringLiteral("grep "),
                            grepArgs)
             << CommandLine(taskset + QStringLiteral("rg "), rgArgs);
  }
  std::printf(
      "\n  × grep, × rg: their time over the reader's one core (above 1: the reader is faster); "
      "2 / 1: one core's time over two cores'. Target (as fast as rg, 1.5 times grep) %s.\n"
      "  the commands (the Cyrillic pattern file holds Windows-1251 bytes):\n",
      allMet ? "met for every pattern" : "NOT met for every pattern");
  for (const QString& command : commands) std::printf("    %s\n", qPrintable(command));
  std::fflush(stdout);
  for (const QString& task :
       QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    sched_setaffinity(task.toInt(), sizeof allowed, &allowed);
}
