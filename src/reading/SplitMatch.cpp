#include "reading/SplitMatch.h"

#include <QThread>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "reading/RecordMatcher.h"
#include "reading/RecordScan.h"

namespace reading {

namespace {

// A piece is at least this many buffers long: a shorter one costs more in threads than
// it saves.
constexpr std::size_t kMinPieceBuffers = 4;
// More pieces than threads, so that a thread whose pieces went faster (fewer hits, less
// expression work) takes on another instead of all waiting for the slowest.
constexpr std::uint64_t kPiecesPerWorker = 8;
constexpr std::size_t kBoundaryRead = 64 * 1024;
// How often the watching thread passes a cancel on and adds up the progress.
constexpr auto kWatchEvery = std::chrono::milliseconds(5);

// Where the first record that begins in [at, limit) begins (after the first LF from
// at - 1 on; at > 0), `limit` when none does. A read error or the file's end gives
// `limit` too: the piece before then runs into them itself, as one scan would.
std::uint64_t RecordStartIn(const TReadOnlyFile& file, std::uint64_t at, std::uint64_t limit,
                            std::vector<char>& window) {
  for (std::uint64_t p = at - 1; p + 1 < limit;) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(window.size(), limit - 1 - p));
    const std::int64_t got = file.ReadAt(p, window.data(), want);
    if (got <= 0) break;
    if (const char* lf = FindLineFeed(window.data(), static_cast<std::size_t>(got)))
      return p + static_cast<std::uint64_t>(lf - window.data()) + 1;
    p += static_cast<std::uint64_t>(got);
  }
  return limit;
}

struct TPiece {
  TMatchRun Run;         // records numbered from 0 within the piece
  TScanControl Control;  // its own, so that RunMatch stays as it is
  bool Ran = false;      // set by its thread before it counts itself finished
  bool Ok = false;
};

}  // namespace

int DefaultMatchWorkers() {
  return std::clamp(QThread::idealThreadCount(), 1, kMaxMatchWorkers);
}

bool RunMatchSplit(const TReadOnlyFile& file, const TTextMatcher& matcher, std::size_t bufferSize,
                   int workers, TScanControl& control, TMatchRun& run) {
  const std::uint64_t total = run.To > run.From ? run.To - run.From : 0;
  const std::uint64_t minPiece = kMinPieceBuffers * std::max<std::size_t>(bufferSize, 16);
  const std::uint64_t count =
      workers <= 1
          ? 1
          : std::min(total / minPiece, static_cast<std::uint64_t>(workers) * kPiecesPerWorker);
  if (count < 2) return RunMatch(file, matcher, bufferSize, control, run);
  const auto n = static_cast<std::size_t>(count);

  // Cut from the end backwards, so that each boundary's search stops at the next one: a
  // stretch with few line feeds is read once at most.
  std::vector<std::uint64_t> starts(n + 1);
  starts[0] = run.From;
  starts[n] = run.To;
  std::vector<char> window(std::min<std::uint64_t>(kBoundaryRead, total));
  for (std::size_t i = n - 1; i > 0; --i)
    starts[i] = RecordStartIn(file, run.From + total * i / n, starts[i + 1], window);
  std::vector<TPiece> pieces(n);
  for (std::size_t i = 0; i < n; ++i) {
    pieces[i].Run.From = starts[i];
    pieces[i].Run.To = starts[i + 1];
  }

  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable wake;
  int finished = 0;
  const int threads = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(workers), n));
  std::vector<std::unique_ptr<QThread>> team;
  for (int t = 0; t < threads; ++t) {
    // Each thread compiles the pattern anew from a text of its own: no expression, and no
    // string, is shared between them.
    TTextPattern own = matcher.Pattern();
    own.Text = QString(own.Text.constData(), own.Text.size());
    team.emplace_back(QThread::create([&, own] {
      const TTextMatcher mine(own);
      TRecordMatcher records(mine);
      for (std::size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) {
        if (control.Cancel.load(std::memory_order_relaxed)) break;
        TPiece& piece = pieces[i];
        piece.Ok = RunMatch(file, records, bufferSize, piece.Control, piece.Run);
        piece.Ran = true;
      }
      // Told under the lock: once the watcher sees the count, this thread no longer
      // touches the condition, which ends with the call.
      const std::lock_guard<std::mutex> lock(mutex);
      ++finished;
      wake.notify_one();
    }));
    team.back()->start();
  }
  const auto addUp = [&] {
    std::uint64_t done = 0;
    for (const TPiece& piece : pieces) done += piece.Control.Done.load(std::memory_order_relaxed);
    control.Done.store(done, std::memory_order_relaxed);
  };
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (finished < threads) {
      wake.wait_for(lock, kWatchEvery);
      if (control.Cancel.load())
        for (TPiece& piece : pieces) piece.Control.Cancel = true;
      addUp();
    }
  }
  for (const std::unique_ptr<QThread>& thread : team) thread->wait();
  addUp();

  // Joined in order, as one scan would have gone through them.
  run.Bits = TRecordBits();
  run.Records = 0;
  run.CompleteRecords = run.FirstRecord;
  run.CompleteEnd = run.From;
  run.End = run.From;
  run.Failed = false;
  for (const TPiece& piece : pieces) {
    if (!piece.Ran) break;  // cancelled before it began
    run.Bits.Place(run.Records, piece.Run.Bits);
    run.CompleteRecords = run.FirstRecord + run.Records + piece.Run.CompleteRecords;
    run.Records += piece.Run.Records;
    run.CompleteEnd = piece.Run.CompleteEnd;
    run.End = piece.Run.End;
    run.Failed = piece.Run.Failed;
    // A piece that stopped short of its end (cancelled, a read error, the file shorter
    // now, or changed so that its end no longer follows a line feed) is the last one
    // joined: the pieces after it do not begin where one scan would have gone on.
    if (!piece.Ok || piece.Run.CompleteEnd != piece.Run.To) break;
  }
  return !run.Failed && !control.Cancel.load();
}

}  // namespace reading
