/*
 * Cuts a file into records at line feeds, in two independent ways. TChunkReader::Next fills one
 * buffer, hands out the bytes up to its last line feed and carries the unfinished record into the
 * next fill. TRecordCursor::Next copies out one record at a time from a cached window, going on
 * from where Seek or the call before left it. Both return false at the end as well as on a read
 * error, so callers need Failed() to tell the two apart.
 */
#include "reading/RecordReader.h"

#include <algorithm>
#include <cstring>

#include "reading/RecordScan.h"

namespace reading {

namespace {
constexpr std::size_t kCursorWindow = 64 * 1024;
}

// The floor of 16 keeps the buffer from being empty: without room, Next would ask for 0 bytes
// short of FTo and loop for ever.
TChunkReader::TChunkReader(const TReadOnlyFile& file, std::uint64_t from, std::uint64_t to,
                           std::size_t bufferSize)
    : FFile(file), FTo(to), FBuffer(std::max<std::size_t>(bufferSize, 16)), FBufferOffset(from) {
  FAtEnd = from >= to;
}

bool TChunkReader::Next(TChunk* chunk) {
  char* buffer = FBuffer.data();
  for (;;) {
    // When the read after a piece brings no bytes, the long record still gets a closing piece of
    // Size 0, so that its Last reaches the caller.
    if (FStart < FEnd || (FInLong && FAtEnd)) {
      const std::size_t left = FEnd - FStart;
      *chunk = TChunk{};
      chunk->Data = buffer + FStart;
      chunk->Offset = FBufferOffset + FStart;
      if (FInLong) {
        const char* lf = FindLineFeed(buffer + FStart, left);
        chunk->Piece = true;
        chunk->Size = lf != nullptr ? static_cast<std::size_t>(lf - (buffer + FStart)) + 1 : left;
        chunk->Last = lf != nullptr || FAtEnd;
        FInLong = !chunk->Last;
        FStart += chunk->Size;
        return true;
      }
      if (FAtEnd) {
        chunk->Size = left;
        FStart = FEnd;
        return true;
      }
      if (const char* lf = FindLastLineFeed(buffer + FStart, left)) {
        chunk->Size = static_cast<std::size_t>(lf - (buffer + FStart)) + 1;
        FStart += chunk->Size;
        return true;
      }
      // With FStart > 0 the move below still makes room, so only a full buffer without a line feed
      // shows the record to be too long.
      if (FStart == 0 && FEnd == FBuffer.size()) {
        // A record longer than the buffer: handed out in pieces.
        chunk->Piece = chunk->First = true;
        chunk->Size = left;
        FInLong = true;
        FStart = FEnd;
        return true;
      }
    }
    if (FAtEnd) return false;
    // The start of a record not yet whole moves to the front, and the rest is read after it.
    const std::size_t carry = FEnd - FStart;
    if (carry > 0 && FStart > 0) std::memmove(buffer, buffer + FStart, carry);
    // FBufferOffset + FStart keeps its value, so Position() holds across the move. In a 16-byte
    // buffer filled from 0 with its last line feed at 9, FStart is 10: 6 bytes move to the front
    // and the next read asks for 10 bytes at 16.
    FBufferOffset += FStart;
    FStart = 0;
    FEnd = carry;
    const std::uint64_t at = FBufferOffset + carry;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(FBuffer.size() - carry, FTo - at));
    const std::int64_t got = want > 0 ? FFile.ReadAt(at, buffer + carry, want) : 0;
    if (got < 0) {
      FFailed = true;
      FAtEnd = true;
      return false;
    }
    FEnd = carry + static_cast<std::size_t>(got);
    // A short read counts as the end, even before FTo.
    FAtEnd = static_cast<std::size_t>(got) < want || at + static_cast<std::uint64_t>(got) >= FTo;
  }
}

TRecordCursor::TRecordCursor(const TReadOnlyFile& file, std::uint64_t end)
    : FFile(file), FEnd(end), FWindow(kCursorWindow) {}

// The window is kept, as it knows its own file offset: a seek that lands inside it costs no read.
void TRecordCursor::Seek(std::uint64_t offset, std::uint64_t record) {
  FOffset = offset;
  FRecord = record;
  FMidRecord = false;
}

// Callers make sure that at < FEnd; beyond it the unsigned FEnd - at would wrap.
bool TRecordCursor::Window(std::uint64_t at) {
  if (at >= FWindowOffset && at < FWindowOffset + FWindowSize) return true;
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(FWindow.size(), FEnd - at));
  const std::int64_t got = FFile.ReadAt(at, FWindow.data(), want);
  if (got <= 0) {
    FFailed = got < 0;
    FWindowSize = 0;
    return false;
  }
  FWindowOffset = at;
  FWindowSize = static_cast<std::size_t>(got);
  return true;
}

bool TRecordCursor::SkipRest() {
  while (FOffset < FEnd) {
    if (!Window(FOffset)) return false;
    const char* p = FWindow.data() + (FOffset - FWindowOffset);
    const auto available = static_cast<std::size_t>(FWindowOffset + FWindowSize - FOffset);
    if (const char* lf = FindLineFeed(p, available)) {
      FOffset += static_cast<std::uint64_t>(lf - p) + 1;
      break;
    }
    FOffset += available;
  }
  FMidRecord = false;
  return true;
}

bool TRecordCursor::Next(std::string* bytes, std::size_t cap) {
  if (FMidRecord && !SkipRest()) return false;
  if (FOffset >= FEnd) return false;
  ++FRecord;
  if (bytes == nullptr) {
    // Set before the skip, so that one cut short by a failed read is taken up again by the next
    // call.
    FMidRecord = true;
    return SkipRest();
  }
  bytes->clear();
  while (FOffset < FEnd) {
    if (!Window(FOffset)) return false;
    const char* p = FWindow.data() + (FOffset - FWindowOffset);
    const auto available = static_cast<std::size_t>(FWindowOffset + FWindowSize - FOffset);
    const std::size_t room = cap - bytes->size();
    const char* lf = FindLineFeed(p, std::min(available, room));
    if (lf != nullptr) {
      bytes->append(p, static_cast<std::size_t>(lf - p));
      FOffset += static_cast<std::uint64_t>(lf - p) + 1;
      // The CR of CR LF is no part of the record.
      if (!bytes->empty() && bytes->back() == '\r') bytes->pop_back();
      return true;
    }
    const std::size_t take = std::min(available, room);
    bytes->append(p, take);
    FOffset += take;
    // A line feed just past the cap is not seen: "abc" and its LF with cap 3 leave FOffset at 3,
    // and the next call's SkipRest steps over the LF alone.
    if (bytes->size() >= cap) {
      // The rest of a long record is passed over only when a later record is asked for.
      FMidRecord = true;
      return true;
    }
  }
  return true;
}

}  // namespace reading
