// The devices the end-to-end suites attach. Built twice: against the simulated driver
// alone, and (ZEPHYRION_TTY_BACKEND) with the tty driver beside the program, where every
// simulated device sits behind a USB serial bridge on umockdev's bed and speaks to the
// tty driver over a pseudo-terminal: the same device model, reached the way a real device
// is. The suites steer and observe the devices through the simulator's own calls; only
// adding, plugging and unplugging go through here.
#pragma once

#include <QString>
#include <QStringList>
#include <string>

#include "../../sim/ZephyrionSim.h"

class TTtyBed;

namespace devbed {

// The driver library the program is to load from beside itself, and its folder.
std::string DriverLibrary();
std::string DriverFolder();

// Puts the driver beside a program in that folder, so that the program binds the very
// library this process steers (Linux: a link to it; Windows: nothing, since the system hands
// a program the DLL of that name it has loaded already). The file names it put there.
bool PlaceDriver(const QString& folder);
QStringList PlacedDriverFiles();

// No devices, default scenario, no bridges.
void Reset();
// A plugged device; announced with "add" when the notice bed is in use (or the tty
// driver needs its node). Returns the simulator's slot.
int Add(const char* description, const char* serial);
// Unplug and plug again: the simulator and, where they are in use, the node and the
// notices follow.
void Unplug(int dev);
void Plug(int dev);
// Notices the window takes for one plug or unplug of a slot: its USB device, and through
// the tty driver its serial port too.
int NoticesPerPlug();
// Unplugged with no notice, as on a system that sends none.
void UnplugQuietly(int dev);

// The bed that announces the devices: in use from the first call on (SharedBed()).
// Through the tty driver it is always in use.
TTtyBed& Bed();

// Lets every bridge catch up with what the program did to its node (open, write,
// close), then reads the simulator's status of the slot.
void Settle();
zsim_device_status Status(int dev);

// CPU time the slot's bridge thread has used so far, in microseconds; -1 when it has none.
// For figures that keep the bridge (the kernel and the device) apart from the program.
long long BridgeCpuUs(int dev);

}  // namespace devbed
