// Text of the device's debug output: one line per sequence number, reading like
// the module's own output for the line's category.
#pragma once

#include <cstdint>
#include <string>

namespace zsim {

inline constexpr int kMinLineLength = 16;
inline constexpr int kMaxLineLength = 65536;

// "SSSSSSSS [KEY] text\r\n": an 8-digit sequence number (modulo 10^8), the
// category's settings key, and a message of that category. lineLength 0 keeps the
// message's own length; otherwise the line, CR LF included, is cut or padded with
// '.' to exactly that many bytes.
std::string MakeDebugLine(std::uint32_t seq, int sourceIndex, int lineLength);

}  // namespace zsim
