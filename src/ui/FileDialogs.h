// What the program's file dialogs share: they open only in a regular folder
// (platform/RegularFolder.h), never in one Qt remembered by itself, and Qt's own dialog
// lists a folder without reading its files.
//
// Qt's dialog asks the type of every file it lists, and the type of a name that says
// nothing was read from the file's first bytes, on the GUI thread: in /proc, /proc/kmsg
// holds that read until the kernel logs something, and the window with it.
#pragma once

#include <QString>
#include <initializer_list>

class QFileDialog;

// Whether the folder is a regular one; false for a missing one too.
bool IsRegularFolder(const QString& folder);
// Whether the folder is there, but is one of the system's own (/proc and its kind).
bool IsSpecialFolder(const QString& folder);
// The folder a dialog opens in: the first of `folders` that is a regular folder, else
// the home folder.
QString DialogFolder(std::initializer_list<QString> folders);
// Types and icons of the listed files from their names alone.
void ListByNamesOnly(QFileDialog& dialog);
// Said when a chosen file lies in a special folder (its name in the user's form).
QString SpecialFolderText(const QString& folder);
