// The log export: the log's lines as a rich-text (RTF 1.x) document, the format the log
// view was saved in, so that word processors open it with the same lines.
//
// Log text is data, never markup: every character that RTF gives a meaning is escaped,
// so no line can start a group or a control word of its own.
#pragma once

#include <QStringList>
#include <string>

namespace logexport {

// The document in pieces, for a log too long to be held whole: the header, each line
// in turn, the footer. Together they are RtfDocument's bytes.
std::string RtfHeader();
// Appends one line, escaped, and the \par that ends it. Non-ASCII characters are written
// as \uN with a Windows-1251 fallback byte ('?' when the character has none); a tab
// becomes \tab; other control characters are dropped.
void AppendRtfLine(std::string& out, const QString& line);
std::string RtfFooter();

// The whole document: Windows-1251 header, Tahoma 8 pt, each line ended by \par.
std::string RtfDocument(const QStringList& lines);

// Replaces the file at `path` (in the locale's encoding) with the document. The file is
// written beside its target and renamed over it, so a failed export leaves the old file
// as it was. On failure returns false and, when `error` is given, a readable reason.
bool WriteRtf(const std::string& path, const QStringList& lines, std::string* error);

}  // namespace logexport
