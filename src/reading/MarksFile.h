// A capture file's marks, kept beside it in a small text file of the program's own,
// "<file>.marks": one line per mark with the record's offset, its stamp, the note and the
// start of its line. Written whole (a new file moved into place) whenever the marks
// change, read when the file is opened again; a mark whose record is no longer at its
// offset (the file was rotated or cut) is looked for by its stamp and text, and dropped,
// with a word, when it is not found.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "reading/CaptureDocument.h"

class TMarksFile : public QObject {
  Q_OBJECT
 public:
  // Keeps the marks of the document's file; call Load() once it is open.
  explicit TMarksFile(TCaptureDocument* document, QObject* parent = nullptr);

  static QString PathFor(const QString& capturePath);
  // Reads the marks file, if any; the marks are placed as the index reaches their records.
  void Load();
  // Marks read but not placed yet.
  std::size_t Pending() const { return FPending.size(); }
  // What it said last (said()), for whoever was not listening then.
  const QString& LastSaid() const { return FLastSaid; }

 Q_SIGNALS:
  // Something the user should know: marks dropped, or the marks file not written.
  void said(const QString& message);

 private:
  struct TPending {
    std::uint64_t Offset = 0;
    QString Stamp;
    QString Note;
    QString Text;
  };
  void Place();
  bool PlaceOne(const TPending& mark, bool final);
  void Save();

  TCaptureDocument* FDoc;
  std::vector<TPending> FPending;
  int FDropped = 0;
  bool FPlacing = false;
  bool FHadFile = false;
  QString FLastSaid;
};
