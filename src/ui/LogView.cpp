#include "ui/LogView.h"

#include "capture/DeviceText.h"

TLogView::TLogView(QWidget* parent) : TLogView(new TSessionLog, parent) {}

TLogView::TLogView(TSessionLog* log, QWidget* parent)
    : TCaptureView(log->Document(), parent), FLog(log) {
  FLog->setParent(this);
  SetFollowing(true);
}

TLogView::~TLogView() {
  // The log and its document go before the view's parts do.
  disconnect(FLog->Document(), nullptr, this, nullptr);
  delete FLog;
}

void TLogView::AddLine(const QString& line) {
  FLog->AddText(line);
}

void TLogView::AddDeviceLine(const char* bytes, std::size_t n) {
  FLog->AddLine(bytes, n);
}

void TLogView::AddEvent(const QString& text) {
  FLog->AddEvent(text);
}

void TLogView::Flush() {
  FLog->Flush();
  ShowRecordsAdded();
}

void TLogView::ClearLines() {
  FLog->Clear();
}

QStringList TLogView::Lines() {
  FLog->Flush();
  TCaptureDocument* doc = FLog->Document();
  QStringList lines;
  constexpr std::size_t kChunk = 4096;
  // Every record, whatever the filter shows.
  for (std::uint64_t record = 0; record < doc->RecordCount();) {
    const std::vector<TCaptureRow> rows = doc->ReadRecords(record, kChunk);
    if (rows.empty()) break;
    for (const TCaptureRow& row : rows) {
      if (row.Event) continue;
      const std::size_t start = std::min(row.LineStart(), row.Bytes.size());
      lines << DecodeDeviceText(row.Bytes.data() + start, row.Bytes.size() - start);
    }
    record += rows.size();
  }
  return lines;
}
