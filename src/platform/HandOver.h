// The way a second start hands the files it was given to the copy that already runs.
//
// The channel belongs to the user alone: on Linux a Unix socket in the private runtime
// folder whose listener also checks each caller's uid; on Windows a local named pipe,
// named after the user's SID and logon session, that only this user may open. What comes
// through it is one small framed list of UTF-8 paths, which the listener only ever hands
// on to be opened read-only; a message that is malformed or over the limits is dropped
// whole. The listener runs on the GUI thread's loop and never waits there for a caller.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

namespace handover {

// A message: "ZHO1", the body's size (32 bits, little-endian), the body. The body: the
// number of paths, then each path as its size and its UTF-8 bytes (sizes 32 bits,
// little-endian). The listener answers a message it took with kAck.
inline constexpr char kMagic[4] = {'Z', 'H', 'O', '1'};
inline constexpr char kAck[4] = {'Z', 'H', 'O', 'K'};
inline constexpr std::size_t kHeaderBytes = 8;
inline constexpr std::size_t kMaxPaths = 256;
// Any path the systems can open fits: Windows' longest is 32767 UTF-16 units.
inline constexpr std::size_t kMaxPathBytes = 3 * 32767;
inline constexpr std::size_t kMaxBodyBytes = std::size_t{1} << 20;
// How long a caller may take over its message, and the listener over its answer.
inline constexpr std::uint32_t kClientLimitMs = 2000;
// Callers served at once; more are turned away until one is done.
inline constexpr int kMaxClients = 16;

// The body's size from a message's first kHeaderBytes bytes; nullopt when they are not
// our header or announce more than kMaxBodyBytes.
std::optional<std::size_t> BodySize(const char* header);
// The paths of a body; nullopt when it is malformed in any way: a count or size out of
// the limits, bytes left over or missing, a path that is not valid UTF-8, holds a NUL or
// is not absolute.
std::optional<QStringList> DecodeBody(QByteArrayView body);
// How many of paths[from..] fit in one message (0 when paths[from] alone does not).
qsizetype FittingCount(const QStringList& paths, qsizetype from);
// The whole message for paths (all of which must fit, see FittingCount).
QByteArray Encode(const QStringList& paths);

}  // namespace handover

class THandOverListener : public QObject {
  Q_OBJECT
 public:
  // Starts listening under `name` (letters, digits, '.', '-', '_') for this user. Null
  // when the channel cannot be made or another process serves it; `error` says why.
  static std::unique_ptr<THandOverListener> Listen(const std::string& name,
                                                   std::string* error = nullptr);
  // Stops listening; the name is free again.
  ~THandOverListener() override;

 Q_SIGNALS:
  // The paths one caller handed over, after the caller was told they were taken.
  void filesArrived(const QStringList& paths);

 private:
  THandOverListener();
  struct TState;
  std::unique_ptr<TState> F;
};

// Where the channel of `name` lives, for messages and tests: the socket's path, the pipe's
// name. Empty when it cannot be told.
std::string HandOverAddress(const std::string& name);

// Hands the paths to the listener under `name`, in as many messages as the limits need,
// each answered before the next goes. Waits up to timeoutMs in all, also for a listener
// that is only starting. Returns how many of the paths, from the front, were taken: all
// of them, or fewer when nobody of ours listens or the listener did not answer in time.
qsizetype HandOver(const std::string& name, const QStringList& paths, std::uint32_t timeoutMs);

}  // namespace platform
