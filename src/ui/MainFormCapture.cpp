// The main window's capture line: the capture file and what the line sink has
// written to it, shown under the log while automatic saving is on. In "Записывать
// только в файл" it is the one sign of the session's lines.
#include "ui/CaptureLabel.h"
#include "ui/Globals.h"
#include "ui/MainForm.h"

void TMainForm::BuildCaptureLabel(QWidget* client) {
  lblCapture = new TCaptureLabel(
      [this] {
        TCaptureLabel::TState state;
        state.FileName = SaveDialog.FileName;
        state.Running = ReadProcess != nullptr;
        // The counts are the file's the sink last wrote to: a file chosen since has
        // nothing from this program yet.
        if (FCaptureTally.Path() == SaveDialog.Path()) {
          state.Lines = FCaptureTally.Lines();
          state.Bytes = FCaptureTally.Bytes();
        }
        return state;
      },
      client);
  lblCapture->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  lblCapture->hide();
  // Not through the option's own handler, which the settings detach while they
  // restore the box: the line follows the box whichever way it changed.
  connect(cbAutoWriteFile, &QCheckBox::toggled, lblCapture, [this](bool on) {
    lblCapture->setVisible(on);
    PlaceControls(centralWidget()->size());
  });
}

void TMainForm::PlaceCaptureLabel() {
  if (lblCapture == nullptr || !cbAutoWriteFile->isChecked()) return;
  // The bottom of the log's place, as the find bar takes it, next to the file options.
  const int height = lblCapture->fontMetrics().height() + 2;
  const QRect log = reLog->geometry();
  lblCapture->setGeometry(log.left(), log.bottom() + 1 - height, log.width(), height);
  reLog->setGeometry(log.adjusted(0, 0, 0, -(height + 2)));
}
