/*
 * Writes straight to the descriptors, past the C and C++ stream buffers and with no translation,
 * so PrepareStdStreams has nothing to set up.
 */
#include <unistd.h>

#include <cerrno>

#include "ConsoleIo.h"

namespace {

int Fd(TStdStream stream) {
  return stream == TStdStream::Out ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

void PrepareStdStreams() {}

int WriteAll(TStdStream stream, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // A write may take only part: if 60 of 100 bytes go out, the next pass sends the other 40.
    // EPIPE can be returned only while SIGPIPE does not end the process.
    const ssize_t n = ::write(Fd(stream), data + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 becomes EIO, so the loop cannot spin without progress.
    return n < 0 ? errno : EIO;
  }
  return 0;
}

void WriteText(TStdStream stream, const std::string& text) {
  WriteAll(stream, text.data(), text.size());
}

bool IsTerminal(TStdStream stream) {
  return ::isatty(Fd(stream)) == 1;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  // The locale's bytes, taken as they come, as every other program here takes them.
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}
