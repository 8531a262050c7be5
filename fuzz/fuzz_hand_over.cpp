// What reaches the running copy through the hand-over channel is arbitrary bytes from
// whoever connected. The header and the body are each decoded; whatever decodes must
// be within the limits and only absolute, NUL-free paths, and must come out the same
// when encoded and decoded again.
#include <QDir>
#include <cstddef>
#include <cstdint>

#include "FuzzCheck.h"
#include "platform/HandOver.h"

using namespace platform::handover;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* bytes = reinterpret_cast<const char*>(data);
  if (size >= kHeaderBytes) {
    const std::optional<std::size_t> body = BodySize(bytes);
    if (body) CHECK(*body <= kMaxBodyBytes);
  }
  const std::size_t from = size >= kHeaderBytes ? kHeaderBytes : 0;
  const std::optional<QStringList> paths =
      DecodeBody(QByteArrayView(bytes + from, static_cast<qsizetype>(size - from)));
  if (!paths) return 0;
  CHECK(static_cast<std::size_t>(paths->size()) <= kMaxPaths);
  for (const QString& path : *paths) {
    CHECK(!path.isEmpty());
    CHECK(!path.contains(QChar(0)));
    CHECK(QDir::isAbsolutePath(path));
    CHECK(static_cast<std::size_t>(path.toUtf8().size()) <= kMaxPathBytes);
  }
  if (FittingCount(*paths, 0) == paths->size() && !paths->isEmpty()) {
    const QByteArray message = Encode(*paths);
    CHECK(message.size() >= static_cast<qsizetype>(kHeaderBytes));
    const std::optional<std::size_t> body = BodySize(message.constData());
    CHECK(body && *body + kHeaderBytes == static_cast<std::size_t>(message.size()));
    const std::optional<QStringList> again = DecodeBody(QByteArrayView(message).sliced(kHeaderBytes));
    CHECK(again && *again == *paths);
  }
  return 0;
}
