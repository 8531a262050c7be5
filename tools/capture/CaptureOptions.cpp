/*
 * Turns the arguments of zephyrion-capture into a TParseResult and builds the help text.
 * ParseCaptureOptions walks the arguments once and stores plain values directly, but keeps the
 * source list and the settings path aside until the walk is over, so that conflicts are found in
 * whatever order the options came. Only then does it call ParseSourceNames or ReadSettingsSources,
 * which both yield a set indexed by the slots of kMessageSources. Failures travel back as text in
 * Error; nothing is printed here and the process is not ended.
 */
#include "CaptureOptions.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <limits>
#include <utility>

#include "CaptureSystem.h"
#include "device/DriverBinding.h"
#include "platform/NativePath.h"
#include "settings/ProfileFile.h"
#include "settings/Settings.h"

namespace {

// The cast to unsigned char matters: std::toupper is undefined for negative values, which a plain
// char can hold for bytes above 127.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Only spaces and tabs are cut, and text made of nothing else gives an empty string. For " TCP "
// first is 1 and last is 3, so three characters are kept.
std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string KnownSourceNames() {
  std::string list;
  for (const TMessageSource& source : kMessageSources) {
    if (!list.empty()) list += ", ";
    list += std::string(source.Flag) + " (" + source.Key + ")";
  }
  return list;
}

// Takes bare decimal digits, with no sign or blank. Eighteen digits at most stay below 10^18, well
// within 64 bits, so the loop cannot overflow. Zero is accepted here and refused by the callers.
std::optional<std::uint64_t> ParseCount(const std::string& text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// The set kept in a settings file, read the way the window reads it; the file is
// never written.
std::optional<TSourceSet> ReadSettingsSources(const std::string& path, std::string& error) {
  const TProfileFile file(path);
  // Read before the state is looked at, but used only in the Read case, so a missing file is an
  // error and does not quietly become a set of defaults.
  const TSettingsValues values = ReadSettingsValues(file);
  switch (file.State()) {
    case TProfileFile::TState::Read:
      return values.Sources;
    case TProfileFile::TState::Missing:
      error = "settings file '" + platform::NativePath(path) + "' does not exist";
      return std::nullopt;
    case TProfileFile::TState::Unreadable:
      break;
  }
  error = "settings file '" + platform::NativePath(path) + "' cannot be read";
  return std::nullopt;
}

}  // namespace

TSourceSet DefaultSourceSet() {
  TSourceSet set{};
  // Indexed by the entry's Slot, not by its place in the table; a slot that no entry names stays
  // 0.
  for (const TMessageSource& source : kMessageSources) set[source.Slot] = source.DefaultOn ? 1 : 0;
  return set;
}

std::optional<TSourceSet> ParseSourceNames(const std::string& text, std::string& error) {
  TSourceSet set{};
  bool any = false;
  std::size_t start = 0;
  // With "<=" the piece after the last comma is handled too, even when empty. For "TCP,UDP" start
  // goes 0, 4, then 8, which is past the size of 7 and ends the loop.
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::string name =
        Upper(Trimmed(text.substr(start, comma == std::string::npos ? comma : comma - start)));
    start = comma == std::string::npos ? text.size() + 1 : comma + 1;
    // Empty pieces are skipped, so "TCP,,UDP" means two names, while "," alone leaves nothing and
    // is refused after the loop.
    if (name.empty()) continue;
    const TMessageSource* match = nullptr;
    for (const TMessageSource& source : kMessageSources) {
      // The typed name is in capitals by now, so a table entry must be in capitals to be found.
      if (name == source.Flag || name == source.Key) match = &source;
    }
    if (match == nullptr) {
      error = "unknown message source '" + name + "'; known sources: " + KnownSourceNames();
      return std::nullopt;
    }
    // Naming a source twice, or once by flag and once by key, just sets the same slot again.
    set[match->Slot] = 1;
    any = true;
  }
  if (!any) {
    error = "--sources needs at least one name; known sources: " + KnownSourceNames();
    return std::nullopt;
  }
  return set;
}

std::optional<std::uint64_t> ParseDuration(const std::string& text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // Text with no leading digit gives an empty string here, which ParseCount refuses. "5m" splits
  // into 5 and "m" and ends as 300000; "1.5h" leaves the unit ".5h" and is refused below.
  const auto number = ParseCount(text.substr(0, digits));
  if (!number) return std::nullopt;
  const std::string unit = text.substr(digits);
  std::uint64_t scale = 0;
  if (unit.empty() || unit == "s")
    scale = 1000;
  else if (unit == "ms")
    scale = 1;
  else if (unit == "m")
    scale = 60'000;
  else if (unit == "h")
    scale = 3'600'000;
  else
    return std::nullopt;
  // Checked by division before multiplying, so the product cannot wrap; the extra half keeps the
  // result within half the 64-bit range. For "h" the largest number accepted is 2562047788015.
  if (*number == 0 || *number > std::numeric_limits<std::uint64_t>::max() / scale / 2)
    return std::nullopt;
  return *number * scale;
}

// The first error ends the walk, and a repeated option overwrites its earlier value.
TParseResult ParseCaptureOptions(const std::vector<std::string>& args) {
  TParseResult result;
  TCaptureOptions& o = result.Options;
  std::string sources;
  std::string settings;
  bool haveSources = false;
  bool haveSettings = false;
  // Returns a copy of the result with the options gathered so far, so a caller has to look at
  // Error before using Options.
  const auto fail = [&](std::string message) {
    result.Error = std::move(message);
    return result;
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inlineValue;
    if (name.rfind("--", 0) == 0) {
      // Split at the first "=", so "--output=a=b" gives the value "a=b". Short options are not
      // split: "-o=x" stays whole and is refused as unknown.
      if (const auto eq = name.find('='); eq != std::string::npos) {
        inlineValue = name.substr(eq + 1);
        name.resize(eq);
      }
    }
    // The option's value: after "=" or the next argument.
    const auto value = [&](std::string& out) {
      if (inlineValue) {
        out = *inlineValue;
        return true;
      }
      if (i + 1 >= args.size()) return false;
      // The next argument is taken even if it starts with a dash. Advancing i keeps the loop from
      // reading it again as an option.
      out = args[++i];
      return true;
    };
    // The options that take no value.
    const std::pair<const char*, bool*> flags[] = {
        {"--help", &o.Help},     {"-h", &o.Help},           {"--version", &o.Version},
        {"--list", &o.List},     {"--stdout", &o.ToStdout}, {"--raw", &o.Raw},
        {"--resume", &o.Resume}, {"--ms", &o.Ms},
    };
    // The table holds pointers into the options, so a match sets its field directly and "-h"
    // shares one with "--help".
    const auto flag = std::find_if(std::begin(flags), std::end(flags),
                                   [&](const auto& f) { return name == f.first; });
    std::string text;
    if (flag != std::end(flags)) {
      if (inlineValue) return fail("option '" + name + "' takes no value");
      *flag->second = true;
    } else if (name == "--serial") {
      if (!value(o.Serial) || o.Serial.empty())
        return fail("option '--serial' needs a serial number");
      if (o.Serial.size() > 15) return fail("serial number '" + o.Serial + "' is too long");
    } else if (name == "--sources") {
      if (!value(sources)) return fail("option '--sources' needs a list of names");
      // Kept apart from the text because "--sources=" gives an empty list, which must still reach
      // ParseSourceNames to be refused.
      haveSources = true;
    } else if (name == "--settings") {
      if (!value(settings) || settings.empty()) return fail("option '--settings' needs a file");
      haveSettings = true;
    } else if (name == "--output" || name == "-o") {
      if (!value(o.Output) || o.Output.empty()) return fail("option '--output' needs a file");
    } else if (name == "--duration") {
      if (!value(text)) return fail("option '--duration' needs a time");
      o.DurationMs = ParseDuration(text);
      if (!o.DurationMs)
        return fail("bad duration '" + text + "' (examples: 90, 90s, 1500ms, 5m, 2h)");
    } else if (name == "--lines") {
      if (!value(text)) return fail("option '--lines' needs a count");
      o.Lines = ParseCount(text);
      if (!o.Lines || *o.Lines == 0) return fail("bad line count '" + text + "'");
    } else if (name.rfind('-', 0) == 0 && name.size() > 1) {
      return fail("unknown option '" + name + "'");
    } else {
      return fail("unexpected argument '" + name + "'");
    }
  }
  // Help and version skip the checks between options below, but a bad argument anywhere on the
  // line has already been refused.
  if (o.Help || o.Version) return result;

  if (haveSources && haveSettings) return fail("give either --sources or --settings, not both");
  if (o.List && (haveSources || haveSettings || !o.Output.empty() || o.ToStdout || o.Raw ||
                 o.DurationMs || o.Lines || o.Resume)) {
    return fail("--list takes no other option than --serial");
  }
  if (!o.List) {
    // Must come before the --raw check: "--raw" alone then passes, while "--raw --output FILE"
    // without --stdout is refused.
    if (o.Output.empty()) o.ToStdout = true;
    if (o.Raw && !o.ToStdout) {
      return fail("--raw applies to standard output only; add --stdout or leave out --output");
    }
  }
  if (haveSources) {
    // The parser writes its message straight into the result, so returning the result is enough on
    // failure.
    auto set = ParseSourceNames(sources, result.Error);
    if (!set) return result;
    o.Sources = set;
    o.SourcesFrom = "--sources";
  } else if (haveSettings) {
    auto set = ReadSettingsSources(settings, result.Error);
    if (!set) return result;
    o.Sources = set;
    o.SourcesFrom = settings;
  }
  return result;
}

// The exit status list repeats the values of TCaptureExit and has to change along with them.
std::string CaptureUsage() {
  std::string text = R"(Usage: zephyrion-capture [OPTION]...
Runs a debug session with a Zephyrion device and writes every debug line, with no
window: to standard output, or to a capture file with the desktop tool's records
("DD-MM-YYYY HH:NN:SS " + line + CR LF, appended). Unlike the window, which opens
and closes its file for every line, it holds the file open between writes and
opens the name again when the file was moved or removed (log rotation).

Device:
      --list            list the attached devices (serial number, tab, description)
      --serial SERIAL   the device with this serial number (default: the first found)
      --resume          after an unplug, wait for the same device and go on

Message sources (default: the set the desktop tool starts with, BGW_DRIVER_DEBUG
and DATA_SEND_DEBUG):
      --sources NAMES   comma-separated device flag names (TCP_DEBUG) or their
                        short names (TCP), in any letter case
      --settings FILE   the set kept in a Zelkora.ini (read only, never written)

Output:
  -o, --output FILE     append the records to FILE
      --stdout          with --output, write to standard output as well
      --raw             standard output gets the bare lines, each ended by LF
                        (the file always gets the full records)
      --ms              stamp the records to the millisecond:
                        "DD-MM-YYYY HH:NN:SS.zzz " + line + CR LF

Stop:
      --duration TIME   stop after TIME (90, 90s, 1500ms, 5m, 2h)
      --lines N         stop after N lines
)";
  text += StopHelpText();
  text += R"(
  -h, --help            this text
      --version         the program's version

On a terminal, standard error shows one line of progress.

Exit status:
  0  stopped as asked (signal, --duration, --lines), or --list found devices
  1  the device was found but did not open or refused to start a session
  2  bad arguments (unknown option or source name, bad value, unreadable --settings)
  3  no device attached (or none with the serial number asked for)
  4  the driver library ()";
  // The bracket ending the literal above and the one opening the literal below are printed text,
  // so the file name appears in brackets.
  text += kDriverFileName;
  text += R"() could not be loaded
  5  the device was lost (unplugged) and --resume was not given
  6  the output file cannot be opened, or standard output was closed
)";
  return text;
}
