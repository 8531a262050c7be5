#include "reading/MarksFile.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "capture/DeviceText.h"
#include "reading/RecordScan.h"

namespace {

constexpr const char* kHeader = "# Zephyrion marks 1";
// Of a marked record's line this much is kept to know it again.
constexpr int kTextKept = 200;
// How far from the first record of its second a moved mark is looked for.
constexpr std::size_t kLookAround = 4096;

QString Escaped(QString text) {
  text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  text.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
  text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
  text.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
  return text;
}

QString Unescaped(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c != QLatin1Char('\\') || i + 1 == text.size()) {
      out += c;
      continue;
    }
    const QChar next = text[++i];
    out += next == QLatin1Char('t') ? QChar('\t')
           : next == QLatin1Char('n') ? QChar('\n')
           : next == QLatin1Char('r') ? QChar('\r')
                                      : next;
  }
  return out;
}

struct TSeen {
  QString Stamp;
  QString Text;
};

TSeen SeenOf(const TCaptureRow& row) {
  TSeen seen;
  if (row.HasStamp())
    seen.Stamp = QString::fromLatin1(row.Bytes.data(), static_cast<qsizetype>(row.StampLength) - 1);
  const std::size_t start = std::min(row.LineStart(), row.Bytes.size());
  seen.Text = DecodeDeviceText(row.Bytes.data() + start, row.Bytes.size() - start).left(kTextKept);
  return seen;
}

}  // namespace

TMarksFile::TMarksFile(TCaptureDocument* document, QObject* parent)
    : QObject(parent), FDoc(document) {
  connect(FDoc, &TCaptureDocument::marksChanged, this, [this] {
    if (!FPlacing) Save();
  });
  connect(FDoc, &TCaptureDocument::recordsAdded, this, &TMarksFile::Place);
  connect(FDoc, &TCaptureDocument::progressChanged, this, &TMarksFile::Place);
  // A file read again from its start lost its marks: they are looked for again.
  connect(FDoc, &TCaptureDocument::reopened, this, [this] { Load(); });
}

QString TMarksFile::PathFor(const QString& capturePath) {
  return capturePath + QStringLiteral(".marks");
}

void TMarksFile::Load() {
  FPending.clear();
  FDropped = 0;
  QFile file(PathFor(FDoc->Path()));
  FHadFile = file.exists();
  if (!file.open(QIODevice::ReadOnly)) return;
  const QList<QByteArray> lines = file.readAll().split('\n');
  // Closed before the marks are placed: placing may write the file again, and a file
  // still open cannot be replaced on every system.
  file.close();
  for (const QByteArray& raw : lines) {
    const QString line = QString::fromUtf8(raw).remove(QLatin1Char('\r'));
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    const QStringList fields = line.split(QLatin1Char('\t'));
    bool ok = false;
    const std::uint64_t offset = fields.value(0).toULongLong(&ok);
    if (!ok || fields.size() < 4) {
      ++FDropped;  // not a line of ours
      continue;
    }
    FPending.push_back({offset, Unescaped(fields[1]), Unescaped(fields[2]), Unescaped(fields[3])});
  }
  Place();
}

bool TMarksFile::PlaceOne(const TPending& mark, bool final) {
  // At its offset, as written.
  const std::int64_t at = FDoc->RecordAtOffset(mark.Offset);
  if (at >= 0) {
    for (const TCaptureRow& row : FDoc->ReadRecords(static_cast<std::uint64_t>(at), 1)) {
      const TSeen seen = SeenOf(row);
      if (seen.Stamp == mark.Stamp && seen.Text == mark.Text) {
        FDoc->SetMark(row.Record, mark.Note);
        return true;
      }
    }
  }
  if (!final) return false;
  // Moved: among the records of its second, by its text.
  const std::string stamp = mark.Stamp.toLatin1().toStdString();
  const std::int64_t key = TCaptureDocument::StampKey(stamp.data(), stamp.size());
  if (key < 0) return false;
  const std::uint64_t row = FDoc->RowAtOrAfter(key);
  if (row >= FDoc->RowCount()) return false;
  const std::uint64_t from = FDoc->RecordOfRow(row);
  for (const TCaptureRow& candidate : FDoc->ReadRecords(from, kLookAround)) {
    const TSeen seen = SeenOf(candidate);
    if (seen.Stamp == mark.Stamp && seen.Text == mark.Text) {
      FDoc->SetMark(candidate.Record, mark.Note);
      return true;
    }
    if (!seen.Stamp.isEmpty() && seen.Stamp.left(19) != mark.Stamp.left(19)) break;
  }
  return false;
}

void TMarksFile::Place() {
  if (FPending.empty()) return;
  const bool final = FDoc->Indexed();
  FPlacing = true;
  std::vector<TPending> waiting;
  for (const TPending& mark : FPending) {
    // A record not indexed yet waits for the index, unless the whole file is read.
    if (!final && mark.Offset >= FDoc->IndexedBytes()) {
      waiting.push_back(mark);
      continue;
    }
    if (PlaceOne(mark, final)) continue;
    if (final)
      ++FDropped;
    else
      waiting.push_back(mark);
  }
  FPlacing = false;
  FPending = std::move(waiting);
  if (FPending.empty() && FDropped > 0) {
    FLastSaid = QStringLiteral("Меток не найдено в изменившемся файле: %1; они сняты.").arg(FDropped);
    Q_EMIT said(FLastSaid);
    FDropped = 0;
    Save();  // the file says what is marked now
  }
}

void TMarksFile::Save() {
  const QString path = PathFor(FDoc->Path());
  const std::vector<std::uint64_t> marks = FDoc->MarkedRecords();
  if (marks.empty() && FPending.empty()) {
    if (FHadFile) QFile::remove(path);
    FHadFile = false;
    return;
  }
  QByteArray text = QByteArray(kHeader) + "\n";
  for (const std::uint64_t record : marks) {
    const std::int64_t offset = FDoc->RecordOffset(record);
    if (offset < 0) continue;
    for (const TCaptureRow& row : FDoc->ReadRecords(record, 1)) {
      const TSeen seen = SeenOf(row);
      text += QString::number(offset).toUtf8() + '\t' + Escaped(seen.Stamp).toUtf8() + '\t' +
              Escaped(FDoc->MarkNote(record)).toUtf8() + '\t' + Escaped(seen.Text).toUtf8() + '\n';
    }
  }
  // Marks still looked for are kept as they were read.
  for (const TPending& mark : FPending)
    text += QString::number(mark.Offset).toUtf8() + '\t' + Escaped(mark.Stamp).toUtf8() + '\t' +
            Escaped(mark.Note).toUtf8() + '\t' + Escaped(mark.Text).toUtf8() + '\n';
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit()) {
    FLastSaid = QStringLiteral("Метки не сохранены в %1: %2").arg(QDir::toNativeSeparators(path), out.errorString());
    Q_EMIT said(FLastSaid);
    return;
  }
  FHadFile = true;
}
