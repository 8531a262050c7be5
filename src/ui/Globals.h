// Process-wide values shared by the windows.
#pragma once

#include <cstdint>
#include <QString>
#include <memory>

#include "device/DriverBinding.h"
#include "platform/ProgramVersion.h"

class TMainForm;
class TSourcesForm;
class TReadProcess;

extern TMainForm* MainForm;
extern TSourcesForm* SourcesForm;
// The bound driver library, null until bound; never released.
extern std::unique_ptr<TDriverModule> DriverModule;
// The running reader thread, null when no debug session runs. GUI thread only.
extern TReadProcess* ReadProcess;
// The program's version numbers, read from its own version block at start.
extern platform::TAppVersion AppVersion;
// The application's title: the main window's caption, also the caption of the
// application's own message boxes.
extern QString AppTitle;
// What the views' time column shows (TCaptureView::TTimeShown as a number), kept in the
// settings as COMMON/TimeColumn: views opened from now on start with it.
extern int ViewTimeShown;
// Whether the views show their timeline, kept as COMMON/Timeline: views opened from now on
// start with it.
extern bool ViewTimeline;
