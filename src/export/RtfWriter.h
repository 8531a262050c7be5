// The log export: the log's lines as a rich-text (RTF 1.x) document, the format the log
// view was saved in, so that word processors open it with the same lines.
//
// Log text is data, never markup: every character that RTF gives a meaning is escaped,
// so no line can start a group or a control word of its own.
#pragma once

#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <string>
#include <vector>

namespace logexport {

// The document in pieces, for a log too long to be held whole: the header, each line
// in turn, the footer. Together they are RtfDocument's bytes.
std::string RtfHeader();
// The header with a colour table of these colours (0xRRGGBB), for lines with a background:
// the first is colour 1. With none it is RtfHeader().
std::string RtfHeader(const std::vector<std::uint32_t>& colours);
// Appends one line, escaped, and the \par that ends it. Non-ASCII characters are written
// as \uN with a Windows-1251 fallback byte ('?' when the character has none); a tab
// becomes \tab; other control characters are dropped.
void AppendRtfLine(std::string& out, const QString& line);

// A stretch of a line, in UTF-16 units.
struct TRtfSpan {
  int Start = 0;
  int Length = 0;
};
// The same with a background: the line's own (colour `background` of the header's table,
// 0 for none), and over it colour `spanColour` behind each stretch (in order, none
// overlapping). Each coloured stretch is a group of its own, {\chshdng0\chcbpatN\cbN ...}:
// \chcbpat for Word, \cb for the readers that take it. Without colours the bytes are
// AppendRtfLine's.
void AppendRtfLine(std::string& out, QStringView line, int background,
                   const std::vector<TRtfSpan>& spans, int spanColour);
std::string RtfFooter();

// The whole document: Windows-1251 header, Tahoma 8 pt, each line ended by \par.
std::string RtfDocument(const QStringList& lines);

// Replaces the file at `path` (in the locale's encoding) with the document. The file is
// written beside its target and renamed over it, so a failed export leaves the old file
// as it was. On failure returns false and, when `error` is given, a readable reason.
bool WriteRtf(const std::string& path, const QStringList& lines, std::string* error);

}  // namespace logexport
