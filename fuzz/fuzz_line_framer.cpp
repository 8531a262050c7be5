// Byte soup in, lines out, held against a plain model of the framing. The first
// byte chooses how the input is split into reads and whether a silence flush
// falls between reads, so lines crossing reads and flushes are covered too.
//
// Both sides write their lines into one string each, every line behind its
// length, so one comparison checks count, order, bytes and borders. The model
// and that bookkeeping carry no coverage: the fuzzer is steered by the framer's
// branches alone, and the per-byte model costs no comparison tracing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "capture/LineFramer.h"

#define NO_COVERAGE __attribute__((no_sanitize("coverage"), noinline))

namespace {

NO_COVERAGE void AppendLine(std::string& lines, const char* line, std::size_t length) {
  lines += static_cast<char>(length >> 8);
  lines += static_cast<char>(length & 0xFF);
  lines.append(line, length);
}

// One byte at a time, as the framing is described.
struct TModel {
  char Line[kMaxLineLength];
  std::size_t Length = 0;
  std::string Lines;

  NO_COVERAGE void Scan(const std::uint8_t* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t byte = bytes[i];
      if (byte == '\r' || byte == '\n') {
        Flush();
      } else if (Length < kMaxLineLength) {
        Line[Length++] = static_cast<char>(byte);
      }
    }
  }
  NO_COVERAGE void Flush() {
    if (Length != 0) AppendLine(Lines, Line, Length);
    Length = 0;
  }
};

struct TDelivered {
  std::string Lines;

  NO_COVERAGE void operator()(const char* line, std::size_t length) {
    CHECK(length > 0 && length <= kMaxLineLength);
    CHECK(line[length] == '\0');
    AppendLine(Lines, line, length);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::uint8_t* bytes = data + 1;
  const std::size_t n = size - 1;
  const std::size_t readSize = 1 + (mode & 0x3F) * 37u;
  const bool silenceBetweenReads = (mode & 0x40) != 0;

  TLineFramer framer;
  TModel model;
  TDelivered delivered;
  delivered.Lines.reserve(3 * n);  // a line of one byte costs three
  model.Lines.reserve(3 * n);

  for (std::size_t at = 0; at < n; at += readSize) {
    const std::size_t count = n - at < readSize ? n - at : readSize;
    framer.Scan(bytes + at, count, delivered);
    model.Scan(bytes + at, count);
    if (silenceBetweenReads) {
      CHECK(framer.Flush(delivered) == (model.Length != 0));
      model.Flush();
    }
    CHECK(framer.Length() == model.Length);
  }

  CHECK(delivered.Lines == model.Lines);
  CHECK(framer.Length() == model.Length &&
        std::memcmp(framer.Data(), model.Line, model.Length) == 0);
  if ((mode & 0x80) != 0) {
    framer.Clear();
    CHECK(framer.Length() == 0 && !framer.Flush(delivered));
  }
  return 0;
}
