/*
 * Turns the settings file's keys into a TSettingsValues and back, and converts the small text
 * forms that colours and window placement use. Reading takes each key with a default and then
 * forces the numeric settings into range. Saving goes through the file key by key in a fixed
 * order, and it also looks optional keys up first, to decide whether they belong in the file at
 * all. The placement passes through both directions as plain text; ScanPlacement and
 * FormatPlacement convert it for callers that need the four numbers.
 */
#include "settings/Settings.h"

#include <algorithm>

#include <cstdio>
#include <initializer_list>

#include "platform/NativePath.h"
#include "settings/ProfileFile.h"
#include "settings/ProfileText.h"

namespace {

// Section and key names used by both the reader and the writer; a spelling changed here moves both
// at once, and values stored under the old name are no longer found.
constexpr const char* kCommon = "COMMON";
constexpr const char* kSource = "SOURCE";
constexpr const char* kResumeKey = "ResumeAfterReplug";
constexpr const char* kCaptureMsKey = "CaptureMs";
constexpr const char* kTimeColumnKey = "TimeColumn";
constexpr const char* kTimelineKey = "Timeline";
constexpr const char* kOpenFolderKey = "OpenFolder";
constexpr const char* kPreferredDeviceKey = "PreferredDevice";
constexpr const char* kHighlight = "HIGHLIGHT";
constexpr const char* kHighlightCount = "Count";

// Rule numbers start at 1 in the file: RuleKey(3, "Case") gives "Rule3Case", and an empty part
// gives "Rule3", the key of the rule's text.
std::string RuleKey(std::size_t n, const char* part) {
  return "Rule" + std::to_string(n) + part;
}

// "#rrggbb", either case; false for anything else.
bool ParseColour(const std::string& text, std::uint32_t* rgb) {
  // The exact length makes the fixed loop over positions 1 to 6 valid without further bounds
  // checks.
  if (text.size() != 7 || text[0] != '#') return false;
  std::uint32_t value = 0;
  for (std::size_t i = 1; i < 7; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    // Leaves *rgb untouched, so the caller's value survives a bad digit.
    if (digit < 0) return false;
    // Each digit pushes the earlier ones up four bits, so "#0000ff" ends as 0xF * 16 + 0xF = 255.
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  *rgb = value;
  return true;
}

std::string FormatColour(std::uint32_t rgb) {
  char text[8];
  // The mask limits the number to six digits; with "#" and the terminating zero that fills the 8
  // bytes exactly.
  std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(rgb & 0xFFFFFF));
  return text;
}

THighlightRules ReadHighlights(const TProfileFile& file) {
  THighlightRules rules;
  const std::int32_t count = file.ReadInteger(kHighlight, kHighlightCount, 0);
  // The sign is tested before the cast, since a negative count would become a huge unsigned one
  // and pass as the maximum.
  const std::size_t n =
      count <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(count), kMaxHighlightRules);
  for (std::size_t i = 1; i <= n; ++i) {
    const std::string text = file.ReadString(kHighlight, RuleKey(i, ""), "");
    // The gap closes in memory: with Rule2 empty, Rule3 becomes the second element, and the next
    // save writes it as Rule2.
    if (text.empty()) continue;
    THighlightRule rule;
    rule.Pattern.Text = QString::fromStdString(text);
    rule.Pattern.MatchCase = file.ReadBool(kHighlight, RuleKey(i, "Case"), false);
    rule.Pattern.Regex = file.ReadBool(kHighlight, RuleKey(i, "Regex"), false);
    std::uint32_t rgb = 0;
    // On failure rule.Rgb keeps the default it was constructed with.
    if (ParseColour(file.ReadString(kHighlight, RuleKey(i, "Color"), ""), &rgb)) rule.Rgb = rgb;
    rule.WholeRow = file.ReadBool(kHighlight, RuleKey(i, "Row"), true);
    rules.push_back(std::move(rule));
  }
  return rules;
}

bool IsScanBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One "%d": blanks, optional sign, at least one digit.
bool ScanNumber(const std::string& text, std::size_t& pos, std::int32_t& value) {
  while (pos < text.size() && IsScanBlank(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  std::int64_t magnitude = 0;
  // Counted apart from the magnitude, so that a lone sign fails while "0" succeeds.
  std::size_t digits = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++digits) {
    magnitude = magnitude * 10 + (text[pos] - '0');
    // Checked after every digit, so the 64-bit sum cannot overflow however long the text is. The
    // limit is 2147483648 because that is still valid after a minus sign.
    if (magnitude > 2147483648LL) return false;
  }
  if (digits == 0) return false;
  // Without a minus the largest value is one less: "-2147483648" passes, "2147483648" does not.
  if (!negative && magnitude > 2147483647LL) return false;
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return true;
}

}  // namespace

TSettingsValues ReadSettingsValues(const TProfileFile& file) {
  TSettingsValues values;
  values.Placement = file.ReadString(kCommon, "MainForm", "");
  values.AutoFind = file.ReadBool(kCommon, "AutoFind", false);
  values.AutoWrite = file.ReadBool(kCommon, "AutoWrite", false);
  values.FileOnly = file.ReadBool(kCommon, "FileOnly", false);
  values.LastFile = file.ReadString(kCommon, "LastFile", "");
  values.ResumeAfterReplug = file.ReadBool(kCommon, kResumeKey, false);
  values.CaptureMs = file.ReadBool(kCommon, kCaptureMsKey, false);
  values.TimeColumn = file.ReadInteger(kCommon, kTimeColumnKey, 0);
  if (values.TimeColumn < 0 || values.TimeColumn > 2) values.TimeColumn = 0;
  values.Timeline = file.ReadBool(kCommon, kTimelineKey, true);
  values.OpenFolder = file.ReadString(kCommon, kOpenFolderKey, "");
  values.PreferredDevice = file.ReadString(kCommon, kPreferredDeviceKey, "");
  values.SessionLogMB = file.ReadInteger(kCommon, "SessionLogMB", 2048);
  // Zero or a negative size means the default, while a small positive one is raised to the
  // minimum: 0 gives 2048, 5 gives 16.
  if (values.SessionLogMB <= 0) values.SessionLogMB = 2048;
  values.SessionLogMB = std::max(values.SessionLogMB, 16);
  // One past the last slot filled. This relies on the table being in ascending slot order: after
  // slot 4, an entry for slot 7 first clears 5 and 6.
  int expectedSlot = 0;
  for (const TMessageSource& source : kMessageSources) {
    // Slots the table skips (the reserved pair) are cleared where they fall.
    for (; expectedSlot < source.Slot; ++expectedSlot) values.Sources[expectedSlot] = 0;
    values.Sources[source.Slot] = file.ReadBool(kSource, source.Key, source.DefaultOn) ? 1 : 0;
    expectedSlot = source.Slot + 1;
  }
  values.Highlights = ReadHighlights(file);
  return values;
}

TSaveResult SaveSettingsValues(TProfileFile& file, const TSettingsValues& values,
                               bool placementChanged) {
  TSaveResult result;
  // Fills in the same result that collects refused keys, so those found before the failed write
  // are still reported.
  const auto fail = [&] {
    result.Ok = false;
    result.Message = "Unable to write to " + platform::NativePath(file.FileName());
    result.InUse = file.InUse();
    return result;
  };
  // A text that cannot stand on one line (a file name with a line break or NUL
  // byte) costs only its own key: the file keeps that key's line, and every other
  // key is written. Unchanged from the file, it is no failure at all.
  const auto writeText = [&](const char* section, const char* key, const std::string& text) {
    if (profile::IsWritableValue(text)) return file.WriteString(section, key, text);
    if (file.ReadString(section, key, "") != text) {
      result.Ok = false;
      // The list holds std::string, so the name is copied here; for rule keys the pointer comes
      // from a temporary that is gone after the call.
      result.RefusedKeys.push_back(key);
    }
    // A refused text counts as handled, so false from writeText means a failed write and nothing
    // else.
    return true;
  };
  if (placementChanged && !writeText(kCommon, "MainForm", values.Placement)) return fail();
  for (const auto& [key, on] : {std::pair<const char*, bool>{"AutoFind", values.AutoFind},
                                {"AutoWrite", values.AutoWrite},
                                {"FileOnly", values.FileOnly}}) {
    if (!file.WriteBool(kCommon, key, on)) return fail();
  }
  if (!writeText(kCommon, "LastFile", values.LastFile)) return fail();
  // A line break serves as the default because a value read from one line cannot contain it.
  // Getting it back therefore means the key is absent, whereas an empty default would look the
  // same as a key present with no value.
  const bool resumeKnown =
      values.ResumeAfterReplug || file.ReadString(kCommon, kResumeKey, "\n") != "\n";
  if (resumeKnown && !file.WriteBool(kCommon, kResumeKey, values.ResumeAfterReplug)) return fail();
  const bool msKnown = values.CaptureMs || file.ReadString(kCommon, kCaptureMsKey, "\n") != "\n";
  if (msKnown && !file.WriteBool(kCommon, kCaptureMsKey, values.CaptureMs)) return fail();
  const bool timeKnown =
      values.TimeColumn != 0 || file.ReadString(kCommon, kTimeColumnKey, "\n") != "\n";
  if (timeKnown && !file.WriteString(kCommon, kTimeColumnKey, std::to_string(values.TimeColumn)))
    return fail();
  // The test is inverted because this option is on by default: off is the state that has to be
  // recorded.
  const bool timelineKnown =
      !values.Timeline || file.ReadString(kCommon, kTimelineKey, "\n") != "\n";
  if (timelineKnown && !file.WriteBool(kCommon, kTimelineKey, values.Timeline)) return fail();
  const bool openFolderKnown =
      !values.OpenFolder.empty() || file.ReadString(kCommon, kOpenFolderKey, "\n") != "\n";
  if (openFolderKnown && !writeText(kCommon, kOpenFolderKey, values.OpenFolder)) return fail();
  const bool deviceKnown = !values.PreferredDevice.empty() ||
                           file.ReadString(kCommon, kPreferredDeviceKey, "\n") != "\n";
  if (deviceKnown && !writeText(kCommon, kPreferredDeviceKey, values.PreferredDevice))
    return fail();
  for (const TMessageSource& source : kMessageSources) {
    if (!file.WriteBool(kSource, source.Key, values.Sources[source.Slot] != 0)) return fail();
  }
  const THighlightRules& rules = values.Highlights;
  // When the section exists, an empty list still goes on to write Count=0; otherwise the old rules
  // would come back at the next start.
  if (rules.empty() && !file.HasSection(kHighlight)) return result;
  if (!file.WriteString(kHighlight, kHighlightCount, std::to_string(rules.size()))) return fail();
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const THighlightRule& rule = rules[i];
    const std::size_t n = i + 1;
    // The chain stops at the first write that fails, leaving this rule's later keys as they were.
    if (!writeText(kHighlight, RuleKey(n, "").c_str(), rule.Pattern.Text.toStdString()) ||
        !file.WriteBool(kHighlight, RuleKey(n, "Case"), rule.Pattern.MatchCase) ||
        !file.WriteBool(kHighlight, RuleKey(n, "Regex"), rule.Pattern.Regex) ||
        !file.WriteString(kHighlight, RuleKey(n, "Color"), FormatColour(rule.Rgb)) ||
        !file.WriteBool(kHighlight, RuleKey(n, "Row"), rule.WholeRow))
      return fail();
  }
  return result;
}

int ScanPlacement(const std::string& text, std::int32_t out[4]) {
  std::size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      // At this point i numbers have been stored, so i is the count to return: "10,20" gives 2,
      // and "10 ,20" gives 1 because a blank stands before the comma.
      if (pos >= text.size() || text[pos] != ',') return i;
      ++pos;
    }
    std::int32_t value = 0;
    if (!ScanNumber(text, pos, value)) return i;
    out[i] = value;
  }
  return 4;
}

std::string FormatPlacement(std::int32_t top, std::int32_t left, std::int32_t width,
                            std::int32_t height) {
  // Four 32-bit numbers take at most 11 characters each, which with three commas and the
  // terminating zero makes 48 bytes.
  char text[64];
  std::snprintf(text, sizeof text, "%d,%d,%d,%d", static_cast<int>(top), static_cast<int>(left),
                static_cast<int>(width), static_cast<int>(height));
  return text;
}
