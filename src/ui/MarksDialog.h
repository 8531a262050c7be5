// "Метки...": the marks of a view in a list, with each one's number, time, line and note;
// the note is edited in place, a mark can be removed, and a double click (or "Перейти")
// shows its row.
#pragma once

#include <QDialog>

class QTableWidget;
class TCaptureView;

class TMarksDialog : public QDialog {
  Q_OBJECT
 public:
  TMarksDialog(TCaptureView* view, QWidget* parent);

  QTableWidget* Table() const { return FTable; }
  // Fills the list from the document's marks.
  void Refill();

 private:
  void GoToSelected();
  void RemoveSelected();

  TCaptureView* FView;
  QTableWidget* FTable;
  bool FFilling = false;
};
