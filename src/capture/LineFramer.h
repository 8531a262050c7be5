// Cutting the device's debug stream into lines: CR or LF ends a line, empty
// lines are never delivered, and a line keeps at most its first 1022 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr std::size_t kLineBufferSize = 1024;
inline constexpr std::size_t kMaxLineLength = 1022;

// A line still open after more than this many milliseconds of silence is ended.
inline constexpr std::uint32_t kLineSilenceMs = 100;

class TLineFramer {
 public:
  // Scans the bytes in order. Every completed line goes to
  // sink(const char* line, std::size_t length) with line[length] == 0; the
  // pointer is valid only during the call. An unfinished line stays pending.
  template <typename TSink>
  void Scan(const std::uint8_t* bytes, std::size_t n, TSink&& sink) {
    const std::uint8_t* const end = bytes + n;
    while (bytes != end) {
      const std::uint8_t* stop = bytes;
      while (stop != end && *stop != '\r' && *stop != '\n') ++stop;
      Append(bytes, static_cast<std::size_t>(stop - bytes));
      if (stop == end) break;
      Flush(sink);
      bytes = stop + 1;
    }
  }

  // Delivers the pending line, if any (the silence flush). True when a line went out.
  template <typename TSink>
  bool Flush(TSink&& sink) {
    if (FLength == 0) return false;
    const std::size_t length = FLength;
    FBuffer[length] = '\0';
    FLength = 0;
    sink(static_cast<const char*>(FBuffer.data()), length);
    return true;
  }

  std::size_t Length() const { return FLength; }
  const char* Data() const { return FBuffer.data(); }

  // Drops the pending line.
  void Clear() { FLength = 0; }

 private:
  // Stores what still fits; the rest of an over-long line is dropped up to its end.
  void Append(const std::uint8_t* bytes, std::size_t n) {
    const std::size_t room = kMaxLineLength - FLength;
    const std::size_t take = n < room ? n : room;
    if (take == 0) return;
    std::memcpy(FBuffer.data() + FLength, bytes, take);
    FLength += take;
  }

  std::array<char, kLineBufferSize> FBuffer{};
  std::size_t FLength = 0;
};

// Milliseconds from the tick `then` to `now` (or to the current tick), across the
// 32-bit wrap. Across the wrap this is one less than the modular difference; the
// silence test has always been computed this way and is kept.
std::uint32_t TicksSince(std::uint32_t then, std::uint32_t now);
std::uint32_t TicksSince(std::uint32_t then);
