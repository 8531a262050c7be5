// Where the control socket lives, shared by the library and zephyrion-simctl.
#pragma once

#include <string>

namespace zsim {

inline constexpr const char* kSocketName = "zephyrion-sim.sock";
inline constexpr char kArgSeparator = '\x1f';

// ZEPHYRION_SIM_SOCKET if set; else in $XDG_RUNTIME_DIR when that is a private
// folder; else in a private 0700 folder zephyrion-<uid> under $TMPDIR or /tmp,
// created if missing and refused if it is a link, is not ours or is open to others.
// Empty, with the reason in error, on failure.
std::string ControlSocketPath(std::string& error);

// Turns \r \n \t \0 \\ and \xNN into their bytes; other text stays as it is.
std::string DecodeEscapes(const std::string& text);

}  // namespace zsim
