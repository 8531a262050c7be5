// The capture files named on the command line. A first start opens them beside the main
// window and from then on takes the files of later starts; a later start hands its files
// to the copy that runs and ends.
#pragma once

#include <QStringList>
#include <cstdint>
#include <memory>

namespace platform {
class THandOverListener;
}

// The channel's name, one per user (and per logon session on Windows).
inline constexpr const char* kOpenChannelName = "zephyrion-debugger-open";
// How long a later start waits for the running copy to take its files.
inline constexpr std::uint32_t kHandOverWaitMs = 2000;

// The file arguments (everything after the program's name that Qt left), each made
// absolute against the current folder.
QStringList FileArguments(const QStringList& arguments);

// The running copy's side: from now on the files of later starts open in viewers here.
// Null when the channel cannot be made (later starts then open their files themselves).
std::unique_ptr<platform::THandOverListener> ListenForFiles();

// A later start with files: hands them to the running copy. What it did not take (nobody
// of ours listens: a sibling tool holds the single-instance name, or the copy did not
// answer in time) opens here, in viewers without the main window and without the device,
// and the loop runs until they are closed. The process's exit code.
int HandFilesOver(const QStringList& files);
