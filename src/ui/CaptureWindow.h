// The capture viewer: a window of its own for one capture file, read-only, beside
// the main window and never in its way.
#pragma once

#include <QString>
#include <QWidget>

class TCaptureWindow;

// Opens a viewer window for the file and shows it. When the file cannot be opened
// the user is told why and nullptr comes back.
TCaptureWindow* OpenCaptureWindow(const QString& path);
