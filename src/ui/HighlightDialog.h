// "Подсветка": the program's colour rules edited as a list, in their order. While the
// dialog is open the views show the rules as they are being edited; "Отмена" puts back
// the rules there were. OK keeps them once every rule can stand: an expression must
// compile, and a text must fit on one line of the settings file. Rules left without a
// text are dropped.
#pragma once

#include <QDialog>
#include <functional>

#include "reading/Highlights.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

class THighlightDialog : public QDialog {
  Q_OBJECT
 public:
  explicit THighlightDialog(QWidget* parent = nullptr);

  // The rules as they stand in the dialog.
  const THighlightRules& EditedRules() const { return FRules; }

  QListWidget* List() { return FList; }
  QLineEdit* Text() { return FText; }
  QCheckBox* MatchCase() { return FMatchCase; }
  QCheckBox* Regex() { return FRegex; }
  QPushButton* ColourButton() { return FColour; }
  QRadioButton* WholeRow() { return FWholeRow; }
  QRadioButton* MatchesOnly() { return FMatchesOnly; }
  QPushButton* AddButton() { return FAdd; }
  QPushButton* RemoveButton() { return FRemove; }
  QPushButton* UpButton() { return FUp; }
  QPushButton* DownButton() { return FDown; }
  QLabel* Problem() { return FProblem; }

  void accept() override;
  void reject() override;

  // Tests answer the colour question with this instead of a window: it gets the colour
  // there is and gives the one chosen (an invalid one: cancelled).
  static void SetColourHook(std::function<QColor(const QColor& current)> hook);

 private:
  void Add();
  void Remove();
  void Move(int by);
  void PickColour();
  // The current rule into the editor, or an empty, disabled editor without one.
  void ShowCurrent();
  // The editor's values into the current rule.
  void TakeEdits();
  void ShowItem(int row);
  void UpdateButtons();
  // The views show the rules as they stand.
  void Preview();
  // Why rule `row` cannot be kept; empty when it can.
  QString ProblemOf(int row) const;

  THighlightRules FBefore;
  THighlightRules FRules;
  bool FShowing = false;  // the editor is being filled, not edited
  QListWidget* FList;
  QLineEdit* FText;
  QCheckBox* FMatchCase;
  QCheckBox* FRegex;
  QPushButton* FColour;
  QRadioButton* FWholeRow;
  QRadioButton* FMatchesOnly;
  QPushButton* FAdd;
  QPushButton* FRemove;
  QPushButton* FUp;
  QPushButton* FDown;
  QLabel* FProblem;
};

// Opens the dialog over `parent` and waits for it.
void EditHighlights(QWidget* parent);
