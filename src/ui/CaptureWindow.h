// The capture viewer: a window of its own for one capture file, read-only, beside
// the main window and never in its way. It works with no device attached.
//
// Its parts: the filter field above the rows, the find bar below them, and a status
// line with the counts, the last message beside them, and the progress of the scan in
// hand (indexing, a filter, a find count, a save), which can be cancelled.
#pragma once

#include <QMainWindow>
#include <QString>
#include <cstdint>

class QLabel;
class QProgressBar;
class QToolButton;
class TCaptureDocument;
class TCaptureView;
class TFilterBox;
class TFindBar;

class TCaptureWindow : public QMainWindow {
  Q_OBJECT
 public:
  // The document is opened already.
  explicit TCaptureWindow(TCaptureDocument* document, QWidget* parent = nullptr);
  ~TCaptureWindow() override;

  TCaptureDocument* Document() const { return FDoc; }
  TCaptureView* View() const { return FView; }
  class TMarksFile* MarksFile() const { return FMarks; }
  TFilterBox* FilterField() const { return FFilter; }
  TFindBar* FindBar() const { return FFind; }
  void ScrollToRow(std::uint64_t row);

  // Asks for a time and shows the first record at or after it.
  void GoToTime();
  // Goes to the first record at or after this time (YYYYMMDDHHNNSSzzz); false when
  // every record is earlier.
  bool GoToStamp(std::int64_t stampKey);
  // Asks where, then writes the shown records there.
  // The marked records alone, when `marked`.
  void SaveShown(bool marked = false);
  void SaveShownTo(const QString& path, bool marked = false);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildMenu();
  void ShowProgress();
  void ShowCounts();
  // A message beside the counts; gone after `ms` when given.
  void ShowNote(const QString& text, int ms = 0);

  TCaptureDocument* FDoc;
  class TMarksFile* FMarks = nullptr;
  TCaptureView* FView;
  TFilterBox* FFilter;
  TFindBar* FFind;
  QLabel* FCounts;
  QLabel* FNote;
  class QTimer* FNoteTimer;
  QLabel* FTask;
  QProgressBar* FProgress;
  QToolButton* FCancel;
};

// Opens a viewer window for the file and shows it. When the file cannot be opened
// the user is told why and nullptr comes back.
TCaptureWindow* OpenCaptureWindow(const QString& path);
