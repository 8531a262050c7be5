// The values kept in the settings file from one run to the next, read and
// written without any window, so the main window only moves them to and from
// its controls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/MessageSources.h"
#include "reading/Highlights.h"

class TProfileFile;

inline constexpr const char* kSettingsFileName = "Zelkora.ini";

// Text members hold the file's bytes (UTF-8 on this system), unconverted.
struct TSettingsValues {
  std::string Placement;  // COMMON/MainForm: "top,left,width,height"
  bool AutoFind = false;
  bool AutoWrite = false;
  bool FileOnly = false;
  std::string LastFile;
  // COMMON/ResumeAfterReplug: a session lost with its device starts again when the
  // same device is back. Written only once it was on or already in the file, so a
  // file that never used it stays as it was.
  bool ResumeAfterReplug = false;
  // COMMON/CaptureMs: the capture file's stamps carry milliseconds. Written only once it
  // was on or already in the file, as above.
  bool CaptureMs = false;
  // COMMON/TimeColumn: what the views' time column shows (0 the stamp, 1 the time since
  // the first record, 2 since the one before). Written only once not 0 or already in the
  // file, as above.
  int TimeColumn = 0;
  // COMMON/Timeline: the views show their timeline beside the scroll bar. Written only once
  // it was off or already in the file, as above.
  bool Timeline = true;
  // COMMON/SessionLogMB: how much disk the live session's log may take before its oldest
  // part is let go, in megabytes (at least 16). Read only: the program never writes it.
  int SessionLogMB = 2048;
  // COMMON/OpenFolder: the folder the open dialog for captures showed last. Written only
  // once a file was opened there or the key is already in the file, as above.
  std::string OpenFolder;
  // COMMON/PreferredDevice: the serial number of the device the search takes when it is
  // attached among several (the driver's bytes). Written only once a device was chosen or
  // the key is already in the file, as above.
  std::string PreferredDevice;
  TSourceSet Sources{};  // every slot 0 or 1; reserved slots 0
  // [HIGHLIGHT]: the views' colour rules, in order. Count=N, then for each rule n from 1
  // to N: Rule<n> its text (UTF-8), Rule<n>Case and Rule<n>Regex (0/1) its options,
  // Rule<n>Color "#rrggbb", Rule<n>Row 1 for the whole row, 0 for its matches alone. A rule
  // with no text is passed over, a colour not of that form read as the default, at most
  // kMaxHighlightRules read. Written only when there are rules or the section is already
  // in the file; a shorter list leaves the keys past its Count as they were, unread.
  THighlightRules Highlights;
};

struct TSaveResult {
  bool Ok = true;
  std::string Message;  // "Unable to write to <full path>" when a write failed
  // The write failed because another program holds the file open (Windows).
  bool InUse = false;
  // Keys left as the file had them because their text cannot stand on one line
  // (a line break or NUL byte); Ok is false and Message empty when only these failed.
  std::vector<std::string> RefusedKeys;
};

// The 35 keys, ResumeAfterReplug, CaptureMs, TimeColumn, Timeline, OpenFolder, PreferredDevice
// and the colour rules, each with its default when absent or not of its form. A file that cannot be
// read whole gives every default (the file's State() tells).
TSettingsValues ReadSettingsValues(const TProfileFile& file);

// Writes MainForm (only when placementChanged), AutoFind, AutoWrite, FileOnly, LastFile,
// ResumeAfterReplug, CaptureMs, TimeColumn, Timeline, OpenFolder and PreferredDevice (see above),
// then the source keys in table order, then the colour rules (see above), each by itself. A key
// whose text cannot be written is skipped and listed; a write that fails stops the save there, and
// the keys before it stay written.
TSaveResult SaveSettingsValues(TProfileFile& file, const TSettingsValues& values,
                               bool placementChanged);

// Scans "%d,%d,%d,%d" the way sscanf does: blanks may precede each number, each
// number has an optional sign, the commas must follow the numbers directly, and
// the scan stops at the first mismatch. Each number read is stored in out[i] in
// turn; the others are left alone. Returns how many were read (0 for empty text,
// where sscanf would say EOF). A number outside 32 bits ends the scan.
int ScanPlacement(const std::string& text, std::int32_t out[4]);
std::string FormatPlacement(std::int32_t top, std::int32_t left, std::int32_t width,
                            std::int32_t height);

// "Zelkora.ini" beside the program (exeDir, with or without a trailing separator)
// when that folder can be written, as a portable copy keeps its settings; otherwise the same name
// in the user's configuration folder
// ($XDG_CONFIG_HOME, else ~/.config) under "zephyrion-debugger", which is created.
std::string SettingsFilePath(const std::string& exeDir);
