// The log view's find and filter on a full view: how long each answer holds the
// GUI thread, the repaint it causes included.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextBlock>
#include <QWindow>
#include <algorithm>
#include <functional>

#include "PipelineRig.h"
#include "Scenarios.h"
#include "ui/LogView.h"

namespace {

// Lines like the device's, 38 characters (40 bytes with CR LF on the wire), of
// five kinds by the sequence number.
QString SampleLine(int seq) {
  // The kind follows seq % 5, so each kind is exactly one line in five: seq 7 gives "00000007
  // [DHCP] dhcp_bind(): t1 1". The step names below count on these shares.
  static const char* const kKinds[] = {"[TCP] tcp_output: snd_wnd 4", "[UDP] udp_send: sent 12 b",
                                       "[DHCP] dhcp_bind(): t1 1", "[WIFI] bgw: rx frame 64",
                                       "[DATA_SEND] data_send: q"};
  QString line =
      QStringLiteral("%1 %2").arg(seq, 8, 10, QLatin1Char('0')).arg(QLatin1String(kKinds[seq % 5]));
  // The texts come out shorter than 38 characters, so this pads them with dots to one common
  // length.
  line.resize(38, QLatin1Char('.'));
  return line;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values (index 2 of 4); there must be at least one value, so repeats has to be 1 or
// more.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

TFindFilterResult RunFindFilter(int repeats) {
  TFindFilterResult result;
  TLogView view;
  if (!ShowLogView(view)) return result;
  for (int i = 0; i < TLogView::kCapacity; ++i) view.AddLine(SampleLine(i));
  view.Flush();
  QCoreApplication::processEvents();
  result.Lines = view.HeldLineCount();

  // Each step is timed from its call to the end of a repaint of the view.
  const auto step = [&](const QString& name, const std::function<void()>& before,
                        const std::function<void()>& action) {
    std::vector<double> times;
    for (int r = 0; r < repeats; ++r) {
      before();
      // Paints what before() changed while the clock is not yet running, so that its cost is not
      // charged to the action.
      view.viewport()->repaint();
      QElapsedTimer clock;
      clock.start();
      action();
      view.viewport()->repaint();
      times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    // The two counts are read after the last repeat and so describe the view as the action left
    // it.
    result.Steps.push_back({name, Median(times), *std::max_element(times.begin(), times.end()),
                            view.ShownLineCount(), static_cast<int>(view.FindMatchCount())});
  };
  const TTextPattern none;
  const TTextPattern udp{QStringLiteral("[udp]"), false, false};
  // Matches the numbers that end in four zeros: 00000000, 00010000, 00020000 and so on.
  const TTextPattern sparse{QStringLiteral("^\\d{4}0000 "), false, true};  // 1 in 10,000
  const TTextPattern wide{QStringLiteral("\\[(TCP|UDP)\\]|data_send"), false, true};
  const auto noFilter = [&] { view.SetFilter(none); };
  const auto noFind = [&] { view.SetFindPattern(none); };

  view.SetFollowing(true);
  step(QStringLiteral("filter on: text, 1 line in 5"), noFilter, [&] { view.SetFilter(udp); });
  step(
      QStringLiteral("filter off from 1 in 5"), [&] { view.SetFilter(udp); }, noFilter);
  step(QStringLiteral("filter on: expression, 1 in 10,000"), noFilter,
       [&] { view.SetFilter(sparse); });
  step(
      QStringLiteral("filter off from 1 in 10,000"), [&] { view.SetFilter(sparse); }, noFilter);
  // The find steps reset only the find pattern; they rely on the step before having ended with the
  // filter off.
  step(QStringLiteral("find with count: text"), noFind, [&] { view.SetFindPattern(udp); });
  step(QStringLiteral("find with count: expression, 3 in 5"), noFind,
       [&] { view.SetFindPattern(wide); });
  step(
      QStringLiteral("find cleared"), [&] { view.SetFindPattern(wide); }, noFind);
  step(
      QStringLiteral("find with count, filter on"),
      [&] {
        view.SetFindPattern(none);
        view.SetFilter(udp);
      },
      [&] { view.SetFindPattern(wide); });
  // From the first match to the next, 10,000 lines on.
  step(
      QStringLiteral("next match, 10,000 lines away"),
      [&] {
        view.SetFilter(none);
        view.SetFindPattern(sparse);
        view.setTextCursor(QTextCursor(view.document()->findBlockByNumber(1)));
      },
      [&] { view.FindNext(); });
  // Stays last: the added lines push the oldest ones out of the full view and start again at
  // number 0, which would spoil the distances the step above needs.
  step(
      QStringLiteral("lines added, 1 in 5 shown, per 400"),
      [&] {
        view.SetFindPattern(none);
        view.SetFilter(udp);
      },
      [&] {
        // Of these 400 lines the 80 with seq % 5 == 1 pass the filter.
        for (int i = 0; i < 400; ++i) view.AddLine(SampleLine(i));
        view.Flush();
      });
  result.Ran = true;
  return result;
}
