#include "ui/Globals.h"

TMainForm* MainForm = nullptr;
TSourcesForm* SourcesForm = nullptr;
std::unique_ptr<TDriverModule> DriverModule;
TReadProcess* ReadProcess = nullptr;
platform::TAppVersion AppVersion;
QString AppTitle;
int ViewTimeShown = 0;
bool ViewTimeline = true;
