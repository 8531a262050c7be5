// Reading a capture file in order, a few megabytes at a time into one buffer, cut
// at record ends (TChunkReader); and reading single records from where the index
// says they begin (TRecordCursor).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "reading/ReadOnlyFile.h"

namespace reading {

// What a chunk reader hands out: whole records, or a piece of a record longer than
// its buffer.
struct TChunk {
  const char* Data = nullptr;
  std::size_t Size = 0;
  std::uint64_t Offset = 0;  // where Data lies in the file
  bool Piece = false;        // a piece of one long record, not whole records
  bool First = false;        // the piece begins the record
  bool Last = false;         // the piece ends the record (with its LF, or the file)
};

class TChunkReader {
 public:
  // Reads [from, to) of the file; `from` must be where a record begins.
  TChunkReader(const TReadOnlyFile& file, std::uint64_t from, std::uint64_t to,
               std::size_t bufferSize);
  // The next chunk, valid until the next call; false at the end or on a read error.
  // Whole records end with their LF, but for the file's last when it is torn.
  bool Next(TChunk* chunk);
  bool Failed() const { return FFailed; }
  // Chunks handed out so far end here.
  std::uint64_t Position() const { return FBufferOffset + FStart; }

 private:
  const TReadOnlyFile& FFile;
  std::uint64_t FTo;
  std::vector<char> FBuffer;
  std::uint64_t FBufferOffset;  // where FBuffer[0] lies in the file
  std::size_t FStart = 0;       // not yet handed out: [FStart, FEnd)
  std::size_t FEnd = 0;
  bool FAtEnd = false;
  bool FInLong = false;
  bool FFailed = false;
};

// Reads records one after the other from a place the index gives, through a small
// window of the file, up to `end` (the bytes the index knows of).
class TRecordCursor {
 public:
  TRecordCursor(const TReadOnlyFile& file, std::uint64_t end);
  void Seek(std::uint64_t offset, std::uint64_t record);
  std::uint64_t Record() const { return FRecord; }
  // Where record Record() begins (after a Seek or a whole Next).
  std::uint64_t Offset() const { return FOffset; }
  // The record at the cursor, its first `cap` bytes without the line end (null to
  // skip it); false at the end or on a read error.
  bool Next(std::string* bytes, std::size_t cap);
  bool Failed() const { return FFailed; }

 private:
  bool Window(std::uint64_t at);
  bool SkipRest();
  const TReadOnlyFile& FFile;
  std::uint64_t FEnd;
  std::uint64_t FOffset = 0;
  std::uint64_t FRecord = 0;
  bool FMidRecord = false;  // FOffset lies inside record FRecord - 1
  std::vector<char> FWindow;
  std::uint64_t FWindowOffset = 0;
  std::size_t FWindowSize = 0;
  bool FFailed = false;
};

}  // namespace reading
