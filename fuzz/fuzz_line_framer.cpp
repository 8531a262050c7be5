// Byte soup in, lines out, held against a plain model of the framing. The first
// byte chooses how the input is split into reads and whether a silence flush
// falls between reads, so lines crossing reads and flushes are covered too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/LineFramer.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// One byte at a time, as the framing is described.
struct TModel {
  std::string Line;
  std::vector<std::string> Lines;

  void Scan(std::uint8_t byte) {
    if (byte == '\r' || byte == '\n') {
      Flush();
    } else if (Line.size() < kMaxLineLength) {
      Line += static_cast<char>(byte);
    }
  }
  void Flush() {
    if (!Line.empty()) Lines.push_back(Line);
    Line.clear();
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
  std::vector<std::string> lines;
  const auto sink = [&lines](const char* line, std::size_t length) {
    Check(length > 0 && length <= kMaxLineLength);
    Check(line[length] == '\0');
    for (std::size_t i = 0; i < length; ++i) Check(line[i] != '\r' && line[i] != '\n');
    lines.emplace_back(line, length);
  };

  for (std::size_t at = 0; at < n; at += readSize) {
    const std::size_t count = n - at < readSize ? n - at : readSize;
    framer.Scan(bytes + at, count, sink);
    for (std::size_t i = 0; i < count; ++i) model.Scan(bytes[at + i]);
    if (silenceBetweenReads) {
      framer.Flush(sink);
      model.Flush();
    }
    Check(framer.Length() == model.Line.size());
  }

  Check(lines == model.Lines);
  Check(std::string(framer.Data(), framer.Length()) == model.Line);
  if ((mode & 0x80) != 0) {
    framer.Clear();
    Check(framer.Length() == 0 && !framer.Flush(sink));
  }
  return 0;
}
