// Our own declarations of the 17 calls of the D2XX driver library that the tool
// binds at run time. Statuses and counts are 32-bit; a handle is an opaque pointer.
#pragma once

#include <cstdint>

using FT_HANDLE = void*;
using FT_STATUS = std::uint32_t;
using FT_DWORD = std::uint32_t;

inline constexpr FT_STATUS FT_OK = 0;
// Status values other than FT_OK that the simulated driver uses; callers only
// ever compare against FT_OK.
inline constexpr FT_STATUS FT_INVALID_HANDLE = 1;
inline constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;
inline constexpr FT_STATUS FT_DEVICE_NOT_OPENED = 3;
inline constexpr FT_STATUS FT_IO_ERROR = 4;
inline constexpr FT_STATUS FT_INVALID_PARAMETER = 6;
inline constexpr FT_STATUS FT_OTHER_ERROR = 18;

inline constexpr FT_DWORD FT_LIST_NUMBER_ONLY = 0x80000000u;
inline constexpr FT_DWORD FT_LIST_BY_INDEX = 0x40000000u;
inline constexpr FT_DWORD FT_LIST_ALL = 0x20000000u;
inline constexpr FT_DWORD FT_OPEN_BY_SERIAL_NUMBER = 1;
inline constexpr FT_DWORD FT_OPEN_BY_DESCRIPTION = 2;

inline constexpr FT_DWORD FT_PURGE_RX = 1;
inline constexpr FT_DWORD FT_PURGE_TX = 2;

inline constexpr std::uint8_t FT_BITS_8 = 8;
inline constexpr std::uint8_t FT_STOP_BITS_1 = 0;
inline constexpr std::uint8_t FT_PARITY_NONE = 0;
inline constexpr std::uint16_t FT_FLOW_NONE = 0;

// Signatures of the entry points, in the order the binding resolves them.
extern "C" {
using PFT_ListDevices = FT_STATUS (*)(void* arg1, void* arg2, FT_DWORD flags);
using PFT_Open = FT_STATUS (*)(int deviceNumber, FT_HANDLE* handle);
using PFT_Close = FT_STATUS (*)(FT_HANDLE handle);
using PFT_ResetDevice = FT_STATUS (*)(FT_HANDLE handle);
using PFT_Purge = FT_STATUS (*)(FT_HANDLE handle, FT_DWORD mask);
using PFT_Read = FT_STATUS (*)(FT_HANDLE handle, void* buffer, FT_DWORD toRead, FT_DWORD* returned);
using PFT_Write = FT_STATUS (*)(FT_HANDLE handle, void* buffer, FT_DWORD toWrite,
                                FT_DWORD* written);
using PFT_SetDivisor = FT_STATUS (*)(FT_HANDLE handle, std::uint16_t divisor);
using PFT_SetTimeouts = FT_STATUS (*)(FT_HANDLE handle, FT_DWORD readTimeout,
                                      FT_DWORD writeTimeout);
using PFT_SetBaudRate = FT_STATUS (*)(FT_HANDLE handle, FT_DWORD baudRate);
using PFT_GetDeviceInfo = FT_STATUS (*)(FT_HANDLE handle, FT_DWORD* type, FT_DWORD* id,
                                        char* serialNumber, char* description, void* reserved);
using PFT_GetStatus = FT_STATUS (*)(FT_HANDLE handle, FT_DWORD* rxBytes, FT_DWORD* txBytes,
                                    FT_DWORD* eventStatus);
using PFT_GetQueueStatus = FT_STATUS (*)(FT_HANDLE handle, FT_DWORD* rxBytes);
using PFT_SetRts = FT_STATUS (*)(FT_HANDLE handle);
using PFT_SetDataCharacteristics = FT_STATUS (*)(FT_HANDLE handle, std::uint8_t wordLength,
                                                 std::uint8_t stopBits, std::uint8_t parity);
using PFT_SetFlowControl = FT_STATUS (*)(FT_HANDLE handle, std::uint16_t flowControl,
                                         std::uint8_t xon, std::uint8_t xoff);
using PFT_SetLatencyTimer = FT_STATUS (*)(FT_HANDLE handle, std::uint8_t milliseconds);
}

// The bound library: one pointer per entry point. Only the binding fills it.
struct TD2xxApi {
  PFT_ListDevices FT_ListDevices = nullptr;
  PFT_Open FT_Open = nullptr;
  PFT_Close FT_Close = nullptr;
  PFT_ResetDevice FT_ResetDevice = nullptr;
  PFT_Purge FT_Purge = nullptr;
  PFT_Read FT_Read = nullptr;
  PFT_Write FT_Write = nullptr;
  PFT_SetDivisor FT_SetDivisor = nullptr;
  PFT_SetTimeouts FT_SetTimeouts = nullptr;
  PFT_SetBaudRate FT_SetBaudRate = nullptr;
  PFT_GetDeviceInfo FT_GetDeviceInfo = nullptr;
  PFT_GetStatus FT_GetStatus = nullptr;
  PFT_GetQueueStatus FT_GetQueueStatus = nullptr;
  PFT_SetRts FT_SetRts = nullptr;
  PFT_SetDataCharacteristics FT_SetDataCharacteristics = nullptr;
  PFT_SetFlowControl FT_SetFlowControl = nullptr;
  PFT_SetLatencyTimer FT_SetLatencyTimer = nullptr;
};
