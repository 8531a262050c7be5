// What the library and zephyrion-simctl share of the control channel on every system.
#include "SimControlPath.h"

#include <cctype>

namespace zsim {

std::string DecodeEscapes(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash that ends the text has nothing to escape, so it is kept as an ordinary
    // character.
    if (text[i] != '\\' || i + 1 == text.size()) {
      bytes += text[i];
      continue;
    }
    const char c = text[++i];
    switch (c) {
      case 'r':
        bytes += '\r';
        break;
      case 'n':
        bytes += '\n';
        break;
      case 't':
        bytes += '\t';
        break;
      case '0':
        bytes += '\0';
        break;
      case '\\':
        bytes += '\\';
        break;
      case 'x': {
        // After a final \x this starts at the end of the text, which substr allows and answers
        // with an empty string.
        const std::string hex = text.substr(i + 1, 2);
        if (hex.size() == 2 && std::isxdigit(static_cast<unsigned char>(hex[0])) &&
            std::isxdigit(static_cast<unsigned char>(hex[1]))) {
          bytes += static_cast<char>(std::stoi(hex, nullptr, 16));
          i += 2;
        } else {
          // Only these two characters are written; the loop reads what follows as ordinary text,
          // so \xZZ comes out unchanged.
          bytes += "\\x";
        }
        break;
      }
      default:
        bytes += '\\';
        bytes += c;
    }
  }
  return bytes;
}

}  // namespace zsim
