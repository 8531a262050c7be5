// The find bar under a log view or a capture viewer: what to look for, how, how many lines match,
// and the way to the previous and next match. Enter goes to the next match,
// Shift+Enter to the previous, Esc closes the bar.
#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;
class TLineSearch;

class TFindBar : public QWidget {
  Q_OBJECT
 public:
  explicit TFindBar(TLineSearch* view, QWidget* parent = nullptr);

  // Shows the bar with the field focused and its text selected; a selection of
  // one line in the view becomes the text looked for.
  void Open();
  // Hides the bar, takes the highlights away and gives the focus back to the view.
  void Close();
  bool IsOpen() const { return FOpen; }

  QLineEdit* Field() { return FField; }
  QCheckBox* MatchCase() { return FMatchCase; }
  QCheckBox* Regex() { return FRegex; }
  QLabel* Count() { return FCount; }
  QToolButton* PreviousButton() { return FPrevious; }
  QToolButton* NextButton() { return FNext; }

 Q_SIGNALS:
  void openChanged(bool open);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // Gives the view the pattern as it stands and shows what it found.
  void Apply();
  void ShowCount();
  // Gives the count the room of its widest text.
  void FitCount();

  TLineSearch* FView;
  QLineEdit* FField;
  QCheckBox* FMatchCase;
  QCheckBox* FRegex;
  QToolButton* FPrevious;
  QToolButton* FNext;
  QLabel* FCount;
  QToolButton* FClose;
  bool FInvalid = false;
  bool FOpen = false;
};
