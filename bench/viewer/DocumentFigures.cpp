// The reading side without a window: indexing a whole file, and a filter and a
// find count over it, each timed from the call to the end of its scan.
#include <QElapsedTimer>
#include <memory>

#include "ViewerBench.h"
#include "reading/CaptureDocument.h"

namespace {

double MsSince(const QElapsedTimer& clock) {
  return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

}  // namespace

std::unique_ptr<TCaptureDocument> OpenIndexed(const QString& path, TTimedCount* run) {
  auto document = std::make_unique<TCaptureDocument>();
  QString error;
  QElapsedTimer clock;
  clock.start();
  if (!document->Open(path, &error)) {
    run->Note = QStringLiteral("Open failed: ") + error;
    return nullptr;
  }
  if (!WaitUntil([&] { return document->Indexed(); }, kScanTimeoutMs)) {
    run->Note = QStringLiteral("not indexed in %1 s").arg(kScanTimeoutMs / 1000);
    return nullptr;
  }
  run->Ms = MsSince(clock);
  run->Count = static_cast<long long>(document->RecordCount());
  return document;
}

namespace {

// One scan: `start` begins it, `done` comes with its signal, `count` reads the result.
TTimedCount TimeScan(TCaptureDocument& document, const std::function<bool()>& start,
                     void (TCaptureDocument::*signal)(bool),
                     const std::function<long long()>& count) {
  TTimedCount run;
  bool finished = false;
  bool cancelled = false;
  const QMetaObject::Connection connection =
      QObject::connect(&document, signal, [&](bool wasCancelled) {
        finished = true;
        cancelled = wasCancelled;
      });
  QElapsedTimer clock;
  clock.start();
  if (!start()) {
    run.Note = QStringLiteral("refused");
  } else if (!WaitUntil([&] { return finished; }, kScanTimeoutMs)) {
    run.Note = QStringLiteral("not done in %1 s").arg(kScanTimeoutMs / 1000);
    document.CancelTask();
  } else if (cancelled) {
    run.Note = QStringLiteral("cancelled");
  } else {
    run.Ms = MsSince(clock);
    run.Count = count();
  }
  QObject::disconnect(connection);
  return run;
}

}  // namespace

TTimedCount TimeFilter(TCaptureDocument& document, const TTextPattern& pattern) {
  const TTimedCount run = TimeScan(
      document, [&] { return document.SetFilter(pattern); }, &TCaptureDocument::filterDone,
      [&] { return static_cast<long long>(document.RowCount()); });
  document.SetFilter(TTextPattern());
  return run;
}

TDocumentTimes TimeDocument(const QString& path, const std::vector<TSearchCase>& cases) {
  TDocumentTimes times;
  times.Searches.resize(cases.size());
  std::vector<TTimedCount> indexings(kRounds);
  std::unique_ptr<TCaptureDocument> document;
  for (TTimedCount& run : indexings) {
    document.reset();  // the last one is kept for the searches
    document = OpenIndexed(path, &run);
  }
  times.Index = Best(indexings);
  if (!document) {
    for (TSearchTimes& t : times.Searches) t.Filter.Note = t.Find.Note = times.Index.Note;
    return times;
  }
  const TTextPattern none;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const TTextPattern& pattern = cases[i].Pattern;
    std::vector<TTimedCount> filters, finds;
    // Rounds interleaved, so a slow spell of the shared machine hits both alike.
    for (int r = 0; r < kRounds; ++r) {
      // Each from no filter and no find, so every round scans the whole file.
      filters.push_back(TimeScan(
          *document, [&] { return document->SetFilter(pattern); }, &TCaptureDocument::filterDone,
          [&] { return static_cast<long long>(document->RowCount()); }));
      document->SetFilter(none);
      finds.push_back(TimeScan(
          *document, [&] { return document->SetFindPattern(pattern); }, &TCaptureDocument::findDone,
          [&] { return static_cast<long long>(document->FindCount()); }));
      document->SetFindPattern(none);
    }
    times.Searches[i].Filter = Best(filters);
    times.Searches[i].Find = Best(finds);
  }
  return times;
}
