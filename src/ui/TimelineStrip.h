// The timeline beside a capture view's scroll bar: the whole file or session over time,
// a bucket of time per pixel row (reading/Timeline.h). Each row shows how many records
// came then, as a bar, and over it the rows the filter shows, the find's hits, the marks
// and the session's events; a gap in time is hatched, and the part in view is outlined.
// A bucket's time and counts come as its tooltip; a click (or a drag) goes to the first
// shown row at or after its start.
//
// It is made again as the document changes: at once for a new filter, find or marks,
// at most every kSteadyMs while records come.
#pragma once

#include <QTimer>
#include <QWidget>

#include "reading/Timeline.h"

class TCaptureView;

class TTimelineStrip : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 26;
  static constexpr int kInset = 2;  // above the first bucket and below the last
  static constexpr int kSteadyMs = 200;

  explicit TTimelineStrip(TCaptureView* view);

  const reading::TTimeline& Timeline() const { return FTimeline; }
  // Makes it again now, from the document as it stands.
  void Rebuild();

  // The bucket at a height of the strip, or -1; and where a bucket's rows begin (one row
  // each, or a few when the time is shorter than the strip's rows in milliseconds).
  int BucketAt(int y) const;
  int TopOfBucket(int bucket) const;
  // The buckets the rows in view fall in, first and last; false when there are none.
  bool ViewBuckets(int* first, int* last) const;
  // What the tooltip says of a bucket.
  QString BucketText(int bucket) const;

 Q_SIGNALS:
  void rebuilt();

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // A new build asked for: `now` goes through the event loop at once, else at most every
  // kSteadyMs.
  void Ask(bool now);
  void GoTo(int bucket);

  TCaptureView* FView;
  QWidget* FRows;  // the view's viewport
  reading::TTimeline FTimeline;
  QTimer FSteady;
  bool FWaiting = false;     // a build waits for FSteady
  bool FQueued = false;      // one is queued already
  bool FStale = true;        // the document changed while the strip was hidden
  bool FWasIndexed = false;  // the document had been read to its end when it last said
  int FGoneTo = -1;          // the bucket a press or drag went to last
};
