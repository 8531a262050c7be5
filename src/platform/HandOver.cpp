// The hand-over's message, the same on every system.
#include "platform/HandOver.h"

#include <QDir>
#include <QStringDecoder>
#include <cstring>

namespace platform::handover {
namespace {

// Goes through unsigned char because plain char may be signed, and a byte such as 0xFF would then
// fill the higher bits with ones.
std::uint32_t ReadSize(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
         std::uint32_t{b[3]} << 24;
}

void AppendSize(QByteArray& out, std::size_t size) {
  for (int shift = 0; shift < 32; shift += 8) out.append(static_cast<char>((size >> shift) & 0xFF));
}

// A path as it goes out; empty when it may not.
QByteArray PathBytes(const QString& path) {
  // An empty result is the refusal, and FittingCount stops at it. DecodeBody makes the same tests
  // and would drop a whole message over one such path.
  if (path.isEmpty() || path.contains(QChar(0)) || !QDir::isAbsolutePath(path)) return {};
  QByteArray bytes = path.toUtf8();
  if (static_cast<std::size_t>(bytes.size()) > kMaxPathBytes) return {};
  return bytes;
}

}  // namespace

std::optional<std::size_t> BodySize(const char* header) {
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return std::nullopt;
  // The caller must hold all kHeaderBytes bytes. A size of 0 passes here and is refused by
  // DecodeBody.
  const std::size_t size = ReadSize(header + 4);
  if (size > kMaxBodyBytes) return std::nullopt;
  return size;
}

std::optional<QStringList> DecodeBody(QByteArrayView body) {
  if (body.size() < 4) return std::nullopt;
  const std::size_t count = ReadSize(body.data());
  if (count == 0 || count > kMaxPaths) return std::nullopt;
  QStringList paths;
  qsizetype at = 4;
  for (std::size_t i = 0; i < count; ++i) {
    // `at` never passes the body's end, so the difference cannot be negative.
    if (body.size() - at < 4) return std::nullopt;
    const std::size_t size = ReadSize(body.data() + at);
    at += 4;
    if (size == 0 || size > kMaxPathBytes || static_cast<std::size_t>(body.size() - at) < size)
      return std::nullopt;
    const QByteArrayView bytes = body.sliced(at, static_cast<qsizetype>(size));
    at += static_cast<qsizetype>(size);
    if (bytes.contains('\0')) return std::nullopt;
    // Stateless makes a sequence cut off at the end an error instead of state kept for a next
    // call. hasError() tells something only after the conversion to QString has run.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString path = decoder.decode(bytes);
    if (decoder.hasError() || !QDir::isAbsolutePath(path)) return std::nullopt;
    paths << path;
  }
  if (at != body.size()) return std::nullopt;
  return paths;
}

qsizetype FittingCount(const QStringList& paths, qsizetype from) {
  // Starts with the 4 bytes of the path count; paths of 10 and 20 bytes bring it to 4 + 14 + 24 =
  // 42.
  std::size_t body = 4;
  qsizetype n = 0;
  for (qsizetype i = from; i < paths.size() && static_cast<std::size_t>(n) < kMaxPaths; ++i) {
    const QByteArray bytes = PathBytes(paths[i]);
    if (bytes.isEmpty() || body + 4 + static_cast<std::size_t>(bytes.size()) > kMaxBodyBytes) break;
    body += 4 + static_cast<std::size_t>(bytes.size());
    ++n;
  }
  return n;
}

// A path that PathBytes refuses would go out with size 0 and cost the whole message, so the list
// must be cut with FittingCount first.
QByteArray Encode(const QStringList& paths) {
  QByteArray body;
  AppendSize(body, static_cast<std::size_t>(paths.size()));
  for (const QString& path : paths) {
    const QByteArray bytes = PathBytes(path);
    AppendSize(body, static_cast<std::size_t>(bytes.size()));
    body += bytes;
  }
  QByteArray message(kMagic, sizeof kMagic);
  AppendSize(message, static_cast<std::size_t>(body.size()));
  return message + body;
}

}  // namespace platform::handover
