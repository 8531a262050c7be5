// Where the control channel lives, shared by the library and zephyrion-simctl.
#pragma once

#include <cstddef>
#include <string>

namespace zsim {

inline constexpr const char* kSocketName = "zephyrion-sim.sock";
inline constexpr char kArgSeparator = '\x1f';
// The listener reads a request up to its first line end or this many bytes.
inline constexpr std::size_t kMaxRequest = 1 << 16;

// The channel's address, UTF-8 (per system: SimControlPath_unix.cpp, _win.cpp).
// Unix socket: ZEPHYRION_SIM_SOCKET if set; else in $XDG_RUNTIME_DIR when that is a
// private folder; else in a private 0700 folder zephyrion-<uid> under $TMPDIR or /tmp,
// created if missing and refused if it is a link, is not ours or is open to others.
// Windows named pipe: ZEPHYRION_SIM_SOCKET when it names a pipe (\\.\pipe\...), else
// the pipe zephyrion-sim-<value> with its backslashes as slashes; without it
// \\.\pipe\zephyrion-sim-<user's SID>-<session>, one per user and logon session.
// Empty, with the reason in error, on failure.
std::string ControlSocketPath(std::string& error);

// Turns \r \n \t \0 \\ and \xNN into their bytes; other text stays as it is.
std::string DecodeEscapes(const std::string& text);

}  // namespace zsim
