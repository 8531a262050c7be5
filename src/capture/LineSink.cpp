// The line sink: where every debug line of a session ends up, on the GUI thread.
#include <QByteArray>
#include <cstring>

#include "capture/CaptureFile.h"
#include "capture/DeviceText.h"
#include "capture/ReadThread.h"

void TReadProcess::DeliverLine() {
  const std::size_t length = ::strnlen(FLine, sizeof FLine);
  if (!FHost.WriteOnlyFile()) FHost.AddLogLine(DecodeDeviceText(FLine, length));
  if (!FHost.AutoWriteFile()) return;
  const QString name = FHost.CaptureFileName();
  if (!AppendCaptureRecord(name.toLocal8Bit().toStdString(), FLine, length)) {
    FHost.AddLogLine(QStringLiteral("Не удалось открыть файл ") + name);
  }
}
