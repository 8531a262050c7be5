// The device's 30 debug categories: one table binding slot, dialog check box,
// settings key (also the check box caption), device flag name and default.
// Every place that works on the source set iterates this table.
#pragma once

#include <array>
#include <cstdint>

inline constexpr int kSourceSlots = 32;

struct TMessageSource {
  int Slot;             // index into FSources
  int CheckBox;         // N of cbN in the message-source dialog
  const char* Key;      // settings key in section SOURCE, and the check box caption
  const char* Flag;     // device flag name sent in CHANGE_DEBUG
  bool DefaultOn;       // value when the settings file has no such key
};

// In table order: the order of the push, of the settings keys and of the dialog
// exchange. Slots 26 and 27 are reserved and appear nowhere.
inline constexpr std::array<TMessageSource, 30> kMessageSources{{
    {0, 1, "TIMERS", "TIMERS_DEBUG", false},
    {1, 2, "ARP", "ETHARP_DEBUG", false},
    {2, 3, "IF", "NETIF_DEBUG", false},
    {3, 4, "BUF", "PBUF_DEBUG", false},
    {4, 5, "API1", "API_LIB_DEBUG", false},
    {5, 6, "API2", "API_MSG_DEBUG", false},
    {6, 7, "SOCKETS", "SOCKETS_DEBUG", false},
    {7, 8, "ICMP", "ICMP_DEBUG", false},
    {8, 9, "INET", "INET_DEBUG", false},
    {9, 10, "IP", "IP_DEBUG", false},
    {10, 11, "REASS", "IP_REASS_DEBUG", false},
    {11, 12, "RAW", "RAW_DEBUG", false},
    {12, 13, "MEM", "MEM_DEBUG", false},
    {13, 14, "MEMP", "MEMP_DEBUG", false},
    {14, 15, "SYS", "SYS_DEBUG", false},
    {15, 16, "TCP", "TCP_DEBUG", false},
    {16, 17, "TCP_IN", "TCP_INPUT_DEBUG", false},
    {17, 18, "TCP_FR", "TCP_FR_DEBUG", false},
    {18, 19, "TCP_RTO", "TCP_RTO_DEBUG", false},
    {19, 20, "TCP_CWND", "TCP_CWND_DEBUG", false},
    {20, 21, "TCP_WND", "TCP_WND_DEBUG", false},
    {21, 22, "TCP_OUT", "TCP_OUTPUT_DEBUG", false},
    {22, 23, "TCP_RST", "TCP_RST_DEBUG", false},
    {23, 24, "TCP_QLEN", "TCP_QLEN_DEBUG", false},
    {24, 25, "UDP", "UDP_DEBUG", false},
    {25, 26, "TCPIP", "TCPIP_DEBUG", false},
    {28, 27, "DHCP", "DHCP_DEBUG", false},
    {29, 28, "SYS_ARCH", "SYS_ARCH_DEBUG", false},
    {30, 29, "WLN_DRIVER", "BGW_DRIVER_DEBUG", true},
    {31, 30, "DATA_SEND", "DATA_SEND_DEBUG", true},
}};

// The message-source set: 32 on/off slots. Readers treat any nonzero value as on;
// writers store exactly 0 or 1.
using TSourceSet = std::array<std::int32_t, kSourceSlots>;
