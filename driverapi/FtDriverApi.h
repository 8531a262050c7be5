// The driver side of the USB bridge's driver interface: the types, status values and
// flags of the 17 entry points, and the entry points themselves, as a driver library
// exports them. Shared by the driver libraries of this project (the simulated device and
// the one over the kernel's serial driver); the tool binds the same interface through its
// own declarations, so that a fault in one side's tables shows against the other.
#pragma once

#include <cstdint>

#include "FtExport.h"

namespace ftapi {

using Handle = void*;
using Status = std::uint32_t;
using Dword = std::uint32_t;

// Status values.
inline constexpr Status kOk = 0;
inline constexpr Status kInvalidHandle = 1;
inline constexpr Status kDeviceNotFound = 2;
inline constexpr Status kDeviceNotOpened = 3;
inline constexpr Status kIoError = 4;
inline constexpr Status kInsufficientResources = 5;
inline constexpr Status kInvalidParameter = 6;
inline constexpr Status kInvalidBaudRate = 7;
inline constexpr Status kNotSupported = 17;
inline constexpr Status kOtherError = 18;

// FT_ListDevices flags.
inline constexpr Dword kListNumberOnly = 0x80000000u;
inline constexpr Dword kListByIndex = 0x40000000u;
inline constexpr Dword kListAll = 0x20000000u;
inline constexpr Dword kBySerialNumber = 1;
inline constexpr Dword kByDescription = 2;
// Buffer sizes the interface promises for listed texts, terminator included.
inline constexpr unsigned kSerialSize = 16;
inline constexpr unsigned kDescriptionSize = 64;

// FT_Purge mask.
inline constexpr Dword kPurgeRx = 1;
inline constexpr Dword kPurgeTx = 2;

// FT_SetDataCharacteristics.
inline constexpr std::uint8_t kBits8 = 8;
inline constexpr std::uint8_t kBits7 = 7;
inline constexpr std::uint8_t kStopBits1 = 0;
inline constexpr std::uint8_t kStopBits2 = 2;
inline constexpr std::uint8_t kParityNone = 0;
inline constexpr std::uint8_t kParityOdd = 1;
inline constexpr std::uint8_t kParityEven = 2;
inline constexpr std::uint8_t kParityMark = 3;
inline constexpr std::uint8_t kParitySpace = 4;

// FT_SetFlowControl.
inline constexpr std::uint16_t kFlowNone = 0x0000;
inline constexpr std::uint16_t kFlowRtsCts = 0x0100;
inline constexpr std::uint16_t kFlowDtrDsr = 0x0200;
inline constexpr std::uint16_t kFlowXonXoff = 0x0400;

// FT_GetDeviceInfo: the device type of the 232R family, and vendor << 16 | product.
inline constexpr Dword kDeviceType232R = 5;
inline constexpr std::uint16_t kBridgeVendor = 0x0403;

}  // namespace ftapi

#define FTAPI_EXPORT extern "C" FTAPI_VISIBLE

// The entry points, as every driver library of the project defines them.
FTAPI_EXPORT ftapi::Status FT_ListDevices(void* arg1, void* arg2, ftapi::Dword flags);
FTAPI_EXPORT ftapi::Status FT_Open(int deviceNumber, ftapi::Handle* handle);
FTAPI_EXPORT ftapi::Status FT_Close(ftapi::Handle handle);
FTAPI_EXPORT ftapi::Status FT_ResetDevice(ftapi::Handle handle);
FTAPI_EXPORT ftapi::Status FT_Purge(ftapi::Handle handle, ftapi::Dword mask);
FTAPI_EXPORT ftapi::Status FT_Read(ftapi::Handle handle, void* buffer, ftapi::Dword toRead,
                                   ftapi::Dword* returned);
FTAPI_EXPORT ftapi::Status FT_Write(ftapi::Handle handle, void* buffer, ftapi::Dword toWrite,
                                    ftapi::Dword* written);
FTAPI_EXPORT ftapi::Status FT_SetDivisor(ftapi::Handle handle, std::uint16_t divisor);
FTAPI_EXPORT ftapi::Status FT_SetTimeouts(ftapi::Handle handle, ftapi::Dword readTimeout,
                                          ftapi::Dword writeTimeout);
FTAPI_EXPORT ftapi::Status FT_SetBaudRate(ftapi::Handle handle, ftapi::Dword baudRate);
FTAPI_EXPORT ftapi::Status FT_GetDeviceInfo(ftapi::Handle handle, ftapi::Dword* type,
                                            ftapi::Dword* id, char* serialNumber, char* description,
                                            void* reserved);
FTAPI_EXPORT ftapi::Status FT_GetStatus(ftapi::Handle handle, ftapi::Dword* rxBytes,
                                        ftapi::Dword* txBytes, ftapi::Dword* eventStatus);
FTAPI_EXPORT ftapi::Status FT_GetQueueStatus(ftapi::Handle handle, ftapi::Dword* rxBytes);
FTAPI_EXPORT ftapi::Status FT_SetRts(ftapi::Handle handle);
FTAPI_EXPORT ftapi::Status FT_SetDataCharacteristics(ftapi::Handle handle, std::uint8_t wordLength,
                                                     std::uint8_t stopBits, std::uint8_t parity);
FTAPI_EXPORT ftapi::Status FT_SetFlowControl(ftapi::Handle handle, std::uint16_t flowControl,
                                             std::uint8_t xon, std::uint8_t xoff);
FTAPI_EXPORT ftapi::Status FT_SetLatencyTimer(ftapi::Handle handle, std::uint8_t milliseconds);
