#include "reading/ExpressionShape.h"

#include <algorithm>

#include "reading/ByteSearch.h"

namespace reading {

// An expression run once over many lines joined by '\n', with ^ and $ at every line's
// ends, finds a line the way it runs over the line alone, when nothing in it looks
// past the line's ends or depends on where the search began: no look-around, no
// \A \z \Z \G \K, no option or verb that changes what a line end is, and no atomic
// group, possessive repeat, \R or \X (atomic too, taking "\r\n" whole) that could
// swallow the '\n' and then fail. (A match that runs across a '\n' is checked again on
// its first line alone, and the search goes on from the next line, so nothing else can
// cross.) Seen conservatively: anything like those sends the expression line by line,
// which is slower but exact.
bool JoinedSearchIsExact(const QString& e) {
  const qsizetype n = e.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = e.at(i);
    const QChar next = i + 1 < n ? e.at(i + 1) : QChar();
    if (c == u'\\' && QStringView(u"AzZGKRX").contains(next)) return false;
    if (c == u'(' && next == u'*') return false;
    if ((c == u'*' || c == u'+' || c == u'?' || c == u'}') && next == u'+') return false;
    if (c == u'(' && next == u'?') {
      const QChar kind = i + 2 < n ? e.at(i + 2) : QChar();
      const QChar after = i + 3 < n ? e.at(i + 3) : QChar();
      const bool named = (kind == u'<' && after != u'=' && after != u'!') || kind == u'\'' ||
                         (kind == u'P' && after == u'<');
      if (!(kind == u':' || kind == u'|' || kind == u'#' || named)) return false;
    }
  }
  return true;
}

// Whether ^ or $ may stand in the expression as line anchors (seen conservatively: a
// '^' that does not negate a class, any '$').
bool HasLineAnchors(const QString& e) {
  for (qsizetype i = 0; i < e.size(); ++i) {
    if (e.at(i) == u'$') return true;
    if (e.at(i) == u'^' && (i == 0 || e.at(i - 1) != u'[')) return true;
  }
  return false;
}

namespace {

bool IsQuantifier(const QString& e, qsizetype i, qsizetype* after) {
  const qsizetype n = e.size();
  if (i >= n) return false;
  qsizetype j = i;
  if (e[j] == u'?' || e[j] == u'*' || e[j] == u'+') {
    ++j;
  } else if (e[j] == u'{') {
    ++j;
    while (j < n && (e[j].isDigit() || e[j] == u',')) ++j;
    if (j >= n || e[j] != u'}' || j == i + 1) return false;
    ++j;
  } else {
    return false;
  }
  if (j < n && (e[j] == u'?' || e[j] == u'+')) ++j;  // lazy or possessive
  *after = j;
  return true;
}

// Where "[:", "[." or "[=" at i inside a class ends, as the expression compiler reads it:
// past its closing ":]" (".]", "=]"), or i when the '[' stands for itself.
qsizetype PastPosixName(const QString& e, qsizetype i) {
  const qsizetype n = e.size();
  const QChar terminator = e[i + 1];
  for (qsizetype j = i + 2; j + 1 < n; ++j) {
    if (e[j] == u'\\' && (e[j + 1] == u']' || e[j + 1] == u'\\'))
      ++j;
    else if ((e[j] == u'[' && e[j + 1] == terminator) || e[j] == u']')
      return i;
    else if (e[j] == terminator && e[j + 1] == u']')
      return j + 2;
  }
  return i;
}

// Past a group or a class that begins at i; beyond the end (n + 1) when it does not end
// or cannot be read for certain.
qsizetype SkipBracket(const QString& e, qsizetype i) {
  const qsizetype n = e.size();
  if (e[i] == u'[') {
    qsizetype j = i + 1;
    if (j < n && e[j] == u'^') ++j;
    if (j < n && e[j] == u']') ++j;  // a ']' first is itself
    for (; j < n; ++j) {
      if (e[j] == u'\\') {
        if (j + 1 < n && e[j + 1] == u'Q') return n + 1;  // quoted, ']' among it
        if (j + 1 < n && e[j + 1] == u'c') ++j;           // \c takes the next one, even ']'
        ++j;
      } else if (e[j] == u'[' && j + 1 < n && QStringView(u":.=").contains(e[j + 1])) {
        // A name's ":]" ends no class; a '[' that starts none stands for itself.
        if (const qsizetype past = PastPosixName(e, j); past > j) j = past - 1;
      } else if (e[j] == u']') {
        return j + 1;
      }
    }
    return n + 1;
  }
  int depth = 0;
  for (qsizetype j = i; j < n; ++j) {
    if (e[j] == u'\\') {
      if (j + 1 < n && e[j + 1] == u'c') ++j;  // \c) is a character, not the group's end
      ++j;
    } else if (e[j] == u'[') {
      j = SkipBracket(e, j) - 1;
    } else if (e[j] == u'(') {
      ++depth;
    } else if (e[j] == u')' && --depth == 0) {
      return j + 1;
    }
  }
  return n + 1;
}

bool IsHexDigit(QChar c) {
  return c.isDigit() || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Past what follows "\x" at i for a letter or digit x: its braces, its name, its
// character or its digits (more hex digits than it takes are passed over too, which
// only drops plain text).
qsizetype PastEscapeTail(const QString& e, qsizetype i, QChar x) {
  const qsizetype n = e.size();
  if (i >= n) return i;
  const auto pastClose = [&](QChar close) {
    const qsizetype end = e.indexOf(close, i + 1);
    return end < 0 ? n : end + 1;
  };
  const QChar c = e[i];
  if (c == u'{') return pastClose(u'}');
  if ((x == u'g' || x == u'k') && c == u'<') return pastClose(u'>');
  if ((x == u'g' || x == u'k') && c == u'\'') return pastClose(u'\'');
  if (x == u'p' || x == u'P' || x == u'c') return i + 1;  // \pL, \cZ
  if (x == u'g' && (c == u'+' || c == u'-')) ++i;
  while (i < n && IsHexDigit(e[i])) ++i;
  return i;
}

}  // namespace

// Only a plain sequence is read: no alternation, no inline options or verbs, no \E (a
// repeat after it repeats the character before it), groups and classes passed over, a
// character with a repeat after it dropped. What is left between them must be in every
// match.
QString RequiredText(const QString& e) {
  if (e.contains(u'|') || e.contains(QStringLiteral("(?")) || e.contains(QStringLiteral("(*")) ||
      e.contains(QStringLiteral("\\Q")) || e.contains(QStringLiteral("\\E")))
    return {};
  QString best, run;
  auto endRun = [&] {
    if (run.size() > best.size()) best = run;
    run.clear();
  };
  const qsizetype n = e.size();
  for (qsizetype i = 0; i < n;) {
    const QChar c = e[i];
    bool literal = false;
    QChar character;
    if (c == u'\\') {
      if (i + 1 >= n) return {};
      const QChar x = e[i + 1];
      i += 2;
      if (x.unicode() < 128 && !x.isLetterOrNumber()) {
        literal = true;
        character = x;
      } else {
        // \d, \x41, \x{41}, \p{L}, \pL, \cZ, \1, \g<1> and the like: passed over
        // with what they take.
        i = PastEscapeTail(e, i, x);
      }
    } else if (c == u'[' || c == u'(') {
      i = SkipBracket(e, i);
      if (i > n) return {};
    } else if (c == u')') {
      return {};
    } else if (c == u'.' || c == u'^' || c == u'$' || c == u'{' || c == u'?' || c == u'*' ||
               c == u'+') {
      ++i;
    } else {
      literal = true;
      character = c;
      ++i;
    }
    qsizetype after = i;
    if (IsQuantifier(e, i, &after)) {
      endRun();
      i = after;
      continue;
    }
    if (literal && !character.isSurrogate())
      run += character;
    else
      endRun();
  }
  endRun();
  return best.left(32);
}

}  // namespace reading

namespace reading {

// Read piece by piece; anything but a single character (a group, an alternative, an
// anchor or assertion, [[:<:]] and [[:>:]] among them, a repeat other than {n}, a back
// reference, \R or \X, which may take two) gives up.
bool CharacterRun(const QString& e, std::vector<QString>* pieces) {
  pieces->clear();
  const qsizetype n = e.size();
  for (qsizetype i = 0; i < n;) {
    const QChar c = e[i];
    qsizetype end = i + 1;
    if (c == u'[') {
      end = SkipBracket(e, i);
      if (end > n || e[end - 1] != u']') return false;
      // The start and end of a word in the old spelling, which take no character.
      const QStringView bracket = QStringView(e).mid(i, end - i);
      if (bracket == u"[[:<:]]" || bracket == u"[[:>:]]") return false;
    } else if (c == u'\\') {
      if (i + 1 >= n) return false;
      const QChar x = e[i + 1];
      end = i + 2;
      if (x.unicode() < 128 && x.isLetterOrNumber()) {
        if (QStringView(u"dDwWsShHvVNntrfae").contains(x)) {
          // one character of a kind, or a control character
        } else if (x == u'p' || x == u'P' || x == u'x') {
          if (end < n && e[end] == u'{') {
            const qsizetype close = e.indexOf(u'}', end);
            if (close < 0) return false;
            end = close + 1;
          } else if (x == u'x') {
            while (end < n && end < i + 4 && IsHexDigit(e[end])) ++end;
          } else {
            ++end;  // \pL
          }
        } else {
          return false;
        }
      }
    } else if (QStringView(u"|()^$?*+{}").contains(c)) {
      return false;
    }
    const QString piece = e.mid(i, end - i);
    i = end;
    int times = 1;
    if (i < n && e[i] == u'{') {
      qsizetype close = i + 1;
      while (close < n && e[close].isDigit()) ++close;
      if (close == i + 1 || close >= n || e[close] != u'}') return false;
      times = e.mid(i + 1, close - i - 1).toInt();
      i = close + 1;
      if (times < 1 || times > 64) return false;
    }
    if (i < n && QStringView(u"?*+{").contains(e[i])) return false;
    for (int k = 0; k < times; ++k) pieces->push_back(piece);
    if (pieces->size() > 64) return false;
  }
  return !pieces->empty();
}

}  // namespace reading

namespace reading {

namespace {

// Folding an ASCII letter takes only its two cases among device text's characters: no
// byte stands for a character such as KELVIN SIGN that the 16-bit library folds with 'k'
// and the 8-bit one, on its ASCII tables, does not.
bool AsciiFoldsAlone() {
  static const bool alone = [] {
    for (char16_t c = u'a'; c <= u'z'; ++c) {
      TByteSet set{0, 0, 0, 0};
      if (!BytesTakenBy(QString(QChar(c)), QRegularExpression::CaseInsensitiveOption, &set))
        return false;
      const unsigned char lower = static_cast<unsigned char>(c);
      const unsigned char upper = static_cast<unsigned char>(c - 32);
      TByteSet two{0, 0, 0, 0};
      two[lower >> 6] |= std::uint64_t{1} << (lower & 63);
      two[upper >> 6] |= std::uint64_t{1} << (upper & 63);
      if (set != two) return false;
    }
    return true;
  }();
  return alone;
}

void AppendByteClass(const TByteSet& set, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  bool any = false;
  *out += '[';
  for (int b = 0; b < 256; ++b) {
    if (((set[static_cast<std::size_t>(b) >> 6] >> (b & 63)) & 1) == 0) continue;
    *out += "\\x";
    *out += kHex[b >> 4];
    *out += kHex[b & 15];
    any = true;
  }
  // No byte: a class no byte is in.
  if (!any) *out += "^\\x00-\\xff";
  *out += ']';
}

// The value of \x at i (just past the 'x'): hh, h or {h...}; where it ends. False when it
// cannot be read.
bool HexEscape(const QString& e, qsizetype i, char32_t* value, qsizetype* end) {
  const qsizetype n = e.size();
  *value = 0;
  if (i < n && e[i] == u'{') {
    const qsizetype close = e.indexOf(u'}', i + 1);
    if (close < 0 || close == i + 1 || close - i > 7) return false;
    for (qsizetype j = i + 1; j < close; ++j) {
      if (!IsHexDigit(e[j])) return false;
      *value = *value * 16 + static_cast<char32_t>(QStringView(e).mid(j, 1).toUInt(nullptr, 16));
    }
    *end = close + 1;
    return true;
  }
  qsizetype j = i;
  while (j < n && j < i + 2 && IsHexDigit(e[j])) {
    *value = *value * 16 + static_cast<char32_t>(QStringView(e).mid(j, 1).toUInt(nullptr, 16));
    ++j;
  }
  *end = j;
  return true;
}

// Inside a class [...] from i to end: ASCII only, escapes that mean on the bytes what
// they mean on the characters.
bool CopyClass(const QString& e, qsizetype i, qsizetype end, std::string* out) {
  for (qsizetype j = i; j < end; ++j) {
    const QChar c = e[j];
    if (c.unicode() >= 0x80) return false;
    if (c == u'\\') {
      if (j + 1 >= end) return false;
      const QChar x = e[j + 1];
      if (x.unicode() >= 0x80) return false;
      if (x.isLetterOrNumber()) {
        if (x == u'x') {
          char32_t value = 0;
          qsizetype past = 0;
          if (!HexEscape(e, j + 2, &value, &past) || value >= 0x80 || past > end) return false;
          for (qsizetype k = j; k < past; ++k) *out += static_cast<char>(e[k].unicode());
          j = past - 1;
          continue;
        }
        if (!QStringView(u"dDwWsSntrfeab").contains(x)) return false;
      }
      *out += '\\';
      *out += static_cast<char>(x.unicode());
      ++j;
      continue;
    }
    *out += static_cast<char>(c.unicode());
  }
  return true;
}

}  // namespace

// Read character by character. ASCII stands for itself (device text's bytes below 0x80 are
// ASCII) and the classes and escapes kept (\d \w \s \b and their opposites, POSIX names)
// take ASCII only on both sides, without Unicode properties. A character beyond ASCII, or
// \x for one, becomes the class of the bytes whose characters it takes. Given up: anything
// that reads characters as Unicode (\p \P \X \R \h \H \v \V \N), back references (they
// compare case by the library's own folding), \Q...\E and comments (text the mapping
// would see wrong), options and verbs (they could turn on Unicode properties, the extended
// form or another line end), octal and control escapes, and a class holding a character
// beyond ASCII.
bool ByteExpressionText(const QString& e, bool caseless, std::string* out) {
  out->clear();
  if (!DeviceTextIsWholeCharacters() || (caseless && !AsciiFoldsAlone())) return false;
  const QRegularExpression::PatternOptions options =
      caseless ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption;
  const qsizetype n = e.size();
  for (qsizetype i = 0; i < n;) {
    const QChar c = e[i];
    if (c.isSurrogate()) return false;
    if (c.unicode() >= 0x80) {
      TByteSet set{0, 0, 0, 0};
      if (!BytesTakenBy(QString(c), options, &set)) return false;
      AppendByteClass(set, out);
      ++i;
      continue;
    }
    if (c == u'[') {
      const qsizetype end = SkipBracket(e, i);
      if (end > n || !CopyClass(e, i, end, out)) return false;
      i = end;
      continue;
    }
    if (c == u'(' && i + 1 < n && e[i + 1] == u'*') return false;
    if (c == u'(' && i + 1 < n && e[i + 1] == u'?') {
      const QChar kind = i + 2 < n ? e[i + 2] : QChar();
      const QChar after = i + 3 < n ? e[i + 3] : QChar();
      const bool named = (kind == u'<' && after.unicode() < 0x80 && after.isLetter()) ||
                         (kind == u'P' && after == u'<') || kind == u'\'';
      const bool plain = QStringView(u":=!>|").contains(kind) ||
                         (kind == u'<' && (after == u'=' || after == u'!'));
      if (!plain && !named) return false;
      *out += "(?";
      i += 2;
      continue;
    }
    if (c == u'\\') {
      if (i + 1 >= n) return false;
      const QChar x = e[i + 1];
      if (x.isSurrogate()) return false;
      if (x.unicode() >= 0x80) {
        // An escaped character beyond ASCII is that character.
        TByteSet set{0, 0, 0, 0};
        if (!BytesTakenBy(QString(x), options, &set)) return false;
        AppendByteClass(set, out);
        i += 2;
        continue;
      }
      if (x == u'x') {
        char32_t value = 0;
        qsizetype past = 0;
        if (!HexEscape(e, i + 2, &value, &past)) return false;
        if (value < 0x80) {
          for (qsizetype k = i; k < past; ++k) *out += static_cast<char>(e[k].unicode());
        } else {
          TByteSet set{0, 0, 0, 0};
          if (!BytesTakenBy(e.mid(i, past - i), options, &set)) return false;
          AppendByteClass(set, out);
        }
        i = past;
        continue;
      }
      if (x.isLetterOrNumber() && !QStringView(u"dDwWsSbBntrfeaAzZGK").contains(x)) return false;
      *out += '\\';
      *out += static_cast<char>(x.unicode());
      i += 2;
      continue;
    }
    *out += static_cast<char>(c.unicode());
    ++i;
  }
  return true;
}

}  // namespace reading

namespace reading {

bool Alternatives(const QString& e, std::vector<QString>* alternatives) {
  alternatives->clear();
  const qsizetype n = e.size();
  qsizetype begin = 0;
  for (qsizetype i = 0; i < n; ++i) {
    if (e[i] == u'\\') {
      if (i + 1 < n && e[i + 1] == u'c') ++i;  // \c| is a character
      ++i;
    } else if (e[i] == u'[') {
      i = SkipBracket(e, i);
      if (i > n) return false;
      --i;
    } else if (e[i] == u'|') {
      alternatives->push_back(e.mid(begin, i - begin));
      begin = i + 1;
    }
  }
  alternatives->push_back(e.mid(begin));
  return alternatives->size() >= 2;
}

}  // namespace reading
