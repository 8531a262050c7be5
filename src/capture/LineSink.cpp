// The line sink: where every debug line of a session ends up, on the GUI thread.
#include <QByteArray>
#include <cstring>

#include "capture/CaptureFile.h"
#include "capture/DeviceText.h"
#include "capture/ReadThread.h"
#include "platform/Clock.h"
#include "platform/NativePath.h"

// Goes through the virtual AddLogLine, so a host that overrides only that one receives device
// lines too.
void TSessionHost::AddDeviceLine(const char* line, std::size_t length) {
  AddLogLine(DecodeDeviceText(line, length));
}

// The reader stays blocked in Synchronize until this returns, so FLine and the capture fields need
// no lock.
void TReadProcess::DeliverLine() {
  // The step takes no arguments, so the length is measured again: a framed line "AB", NUL, "CD" of
  // 5 bytes goes on as 2.
  const std::size_t length = ::strnlen(FLine, sizeof FLine);
  const bool shown = !FHost.WriteOnlyFile();
  if (shown) FHost.AddDeviceLine(FLine, length);
  if (!FHost.AutoWriteFile()) return;
  const QString name = platform::NativePath(FHost.CaptureFileName());
  const std::string path = FHost.CaptureFilePath();
  const TCaptureResult result =
      AppendCaptureRecord(path, FLine, length, &FCaptureTorn, FHost.CaptureStampForm());
  // Counted before the result is looked at, so failed records reach the tally too.
  if (FTally != nullptr) FTally->Add(path, result);
  if (result) {
    if (auto said = FCaptureReport.Written(name)) FHost.AddLogLine(*said);
    if (FCaptureFailing) {
      FCaptureFailing = false;
      FHost.SessionEvent(QStringLiteral("Файл записи %1 снова принимает строки").arg(name));
    }
    return;
  }
  // The flag holds until a record succeeds, so a run of failures raises one event.
  if (!FCaptureFailing) {
    FCaptureFailing = true;
    FHost.SessionEvent(
        result.Status == TCaptureStatus::OpenFailed
            ? QStringLiteral("Файл записи %1 не открывается: строки в него не попадают").arg(name)
            : QStringLiteral("Файл записи %1 не принимает строки: %2")
                  .arg(name, TCaptureReport::Reason(result.Error)));
  }
  // A line that reached neither the view nor the file goes to the view after all.
  if (!shown) FHost.AddDeviceLine(FLine, length);
  // Unlike the event, this notice repeats for each line that finds the file unopenable; other
  // failures pass through FCaptureReport, which may return nothing to log.
  if (result.Status == TCaptureStatus::OpenFailed) {
    FHost.AddLogLine(QStringLiteral("Не удалось открыть файл ") + name);
  } else if (auto said = FCaptureReport.Failed(name, result.Error, platform::GetTickCount())) {
    FHost.AddLogLine(*said);
  }
}
