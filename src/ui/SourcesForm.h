// The message-source dialog: one check box per debug category, created once at
// start and reused; its caller does the exchange with the source set.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QPushButton>
#include <array>
#include <memory>

#include "ui/Anchors.h"

class TSourcesForm : public QDialog {
  Q_OBJECT
 public:
  explicit TSourcesForm(QWidget* parent = nullptr);
  ~TSourcesForm() override;

  // The check box cbN, N from 1 to 30.
  QCheckBox* Box(int n) const { return FBoxes.at(static_cast<std::size_t>(n - 1)); }

  QGroupBox* GroupBox1 = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;
  // Tick every box, or none; the set still changes only with "ОК".
  QPushButton* btnAll = nullptr;
  QPushButton* btnNone = nullptr;

  static constexpr int mrOk = 1;
  static constexpr int mrCancel = 2;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Puts the boxes in their rows and columns below the group box's caption.
  void PlaceBoxes();
  void CheckAll(bool checked);

  std::array<QCheckBox*, 30> FBoxes{};
  std::unique_ptr<TAnchorLayout> FAnchors;
};
