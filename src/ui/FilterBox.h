// The filter field of a log view or a capture viewer: it shows only the lines that match what is
// typed here. Two trailing toggles choose match case ("Aa") and regular expression
// (".*"); Esc clears the field. Typing takes effect after a short pause, so that
// the view is not filtered again for every key of a fast typist.
#pragma once

#include <QIcon>
#include <QLineEdit>
#include <QTimer>

class QAction;
class TLineSearch;

class TFilterBox : public QLineEdit {
  Q_OBJECT
 public:
  static constexpr int kDelayMs = 150;

  explicit TFilterBox(TLineSearch* view, QWidget* parent = nullptr);

  QAction* MatchCaseAction() { return FMatchCase; }
  QAction* RegexAction() { return FRegex; }
  // Filters the view now with what the field holds, without the pause.
  void ApplyNow();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ShowState(bool valid, const QString& error);

  TLineSearch* FView;
  QAction* FMatchCase;
  QAction* FRegex;
  QIcon FCaseIcons[2];   // off, on
  QIcon FRegexIcons[2];  // off, on
  QTimer FDelay;
};
