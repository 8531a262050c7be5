#include "export/RtfWriter.h"

#include <QFile>
#include <QSaveFile>
#include <algorithm>
#include <cstdint>

#include "platform/NativePath.h"
#include "settings/FileAccess.h"

namespace logexport {
namespace {

// Unicode of the Windows-1251 bytes 0x80-0xBF (0 where the byte is unassigned); 0xC0-0xFF
// are U+0410-U+044F in order.
constexpr char16_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0,      0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// The Windows-1251 byte of a non-ASCII character, or '?' when it has none.
unsigned char Cp1251Byte(char16_t c) {
  if (c >= 0x0410 && c <= 0x044F) return static_cast<unsigned char>(0xC0 + (c - 0x0410));
  for (unsigned i = 0; i < 64; ++i)
    if (kCp1251High[i] == c) return static_cast<unsigned char>(0x80 + i);
  return '?';
}

void AppendEscaped(std::string& out, QStringView line) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const QChar qc : line) {
    const char16_t c = qc.unicode();
    if (c == '\\' || c == '{' || c == '}') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\tab ";
    } else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      // Other C0/C1 controls have no visible form in a document: dropped.
    } else if (c == 0x2028) {  // the log view's own line break inside a line
      out += "\\line ";
    } else if (c == 0x2029) {
      out += "\\par ";
    } else {
      // \uN takes a signed 16-bit number; each UTF-16 unit of a surrogate pair goes alone.
      // With \uc1 a reader skips the one fallback byte that follows; readers without
      // Unicode show the byte. It is written as \'xx so that it never runs into the text.
      out += "\\u";
      out += std::to_string(static_cast<std::int16_t>(c));
      const unsigned char fallback = Cp1251Byte(c);
      out += "\\'";
      out += kHex[fallback >> 4];
      out += kHex[fallback & 0xF];
    }
  }
}

// A coloured stretch begins: the blank ends the control word, so the text may begin
// with anything.
void OpenColour(std::string& out, int colour) {
  const std::string n = std::to_string(colour);
  out += "{\\chshdng0\\chcbpat" + n + "\\cb" + n + " ";
}

}  // namespace

std::string RtfHeader() {
  return RtfHeader({});
}

std::string RtfHeader(const std::vector<std::uint32_t>& colours) {
  std::string header =
      "{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049"
      "{\\fonttbl{\\f0\\fswiss\\fcharset204 Tahoma;}}";
  if (!colours.empty()) {
    // Entry 0 is left empty, the reader's own colour.
    header += "{\\colortbl;";
    for (const std::uint32_t rgb : colours)
      header += "\\red" + std::to_string(rgb >> 16 & 0xFF) + "\\green" +
                std::to_string(rgb >> 8 & 0xFF) + "\\blue" + std::to_string(rgb & 0xFF) + ";";
    header += "}";
  }
  header += "\r\n\\uc1\\pard\\plain\\f0\\fs16\r\n";
  return header;
}

void AppendRtfLine(std::string& out, const QString& line) {
  AppendRtfLine(out, QStringView(line), 0, {}, 0);
}

void AppendRtfLine(std::string& out, QStringView line, int background,
                   const std::vector<TRtfSpan>& spans, int spanColour) {
  if (background > 0) OpenColour(out, background);
  qsizetype at = 0;
  if (spanColour > 0) {
    for (const TRtfSpan& span : spans) {
      const qsizetype start = std::max<qsizetype>(span.Start, at);
      const qsizetype end = std::min<qsizetype>(span.Start + qsizetype{span.Length}, line.size());
      if (start >= end) continue;
      AppendEscaped(out, line.sliced(at, start - at));
      OpenColour(out, spanColour);
      AppendEscaped(out, line.sliced(start, end - start));
      out += '}';
      at = end;
    }
  }
  AppendEscaped(out, line.sliced(at));
  if (background > 0) out += '}';
  // The line break keeps a digit at the start of the next line off the control word.
  out += "\\par\r\n";
}

std::string RtfFooter() {
  return "}\r\n";
}

std::string RtfDocument(const QStringList& lines) {
  std::string out = RtfHeader();
  for (const QString& line : lines) AppendRtfLine(out, line);
  out += RtfFooter();
  return out;
}

bool WriteRtf(const std::string& path, const QStringList& lines, std::string* error) {
  auto fail = [&](const QString& reason) {
    if (!error) return false;
    // Held open by another program (Windows): said plainly. QSaveFile has removed
    // its new file, and the old one is as it was.
    if (settings::IsFileInUse(path)) {
      *error = QStringLiteral(
                   "Файл «%1» открыт другой программой, и заменить его нельзя. "
                   "Его прежнее содержимое не изменено; закройте файл в той "
                   "программе или выберите другое имя.")
                   .arg(platform::NativePath(QString::fromStdString(path)))
                   .toStdString();
      return false;
    }
    *error = "Cannot write file \"" + platform::NativePath(path) + "\": " + reason.toStdString();
    return false;
  };
  const QString name = QString::fromStdString(path);
  if (name.isEmpty()) return fail(QStringLiteral("no file name"));
  const std::string document = RtfDocument(lines);
  QSaveFile file(name);
  if (!file.open(QIODevice::WriteOnly)) return fail(file.errorString());
  if (file.write(document.data(), static_cast<qint64>(document.size())) !=
      static_cast<qint64>(document.size()))
    return fail(file.errorString());
  if (!file.commit()) return fail(file.errorString());
  return true;
}

}  // namespace logexport
