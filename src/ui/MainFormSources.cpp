// The main window's side of the message-source dialog.
#include "capture/ReadThread.h"
#include "protocol/MessageSources.h"
#include "ui/Globals.h"
#include "ui/MainForm.h"
#include "ui/SourcesForm.h"

void TMainForm::mSourceClick() {
  for (const TMessageSource& source : kMessageSources) {
    SourcesForm->Box(source.CheckBox)->setChecked(FSources[source.Slot] != 0);
  }
  if (SourcesForm->exec() != TSourcesForm::mrOk) return;
  for (const TMessageSource& source : kMessageSources) {
    FSources[source.Slot] = SourcesForm->Box(source.CheckBox)->isChecked() ? 1 : 0;
  }
  // Every confirmation during a session pushes the whole set again.
  if (ReadProcess != nullptr) ReadProcess->RequestApplySources();
}
