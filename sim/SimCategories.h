// The debug categories the simulated module's firmware knows: its own list, kept apart
// from the tool's, so that a fault in the tool's table shows up against the device.
#pragma once

#include <array>

namespace zsim {

struct TCategory {
  int Bit;            // the category's bit in the firmware's enable mask
  const char* Label;  // the tag its lines carry: "[TCP] ..."
  const char* Flag;   // the name CHANGE_DEBUG takes
  bool DefaultOn;     // on after power-on
};

// In the firmware's order; bits 26 and 27 are unused.
inline constexpr std::array<TCategory, 30> kCategories{{
    {0, "TIMERS", "TIMERS_DEBUG", false},
    {1, "ARP", "ETHARP_DEBUG", false},
    {2, "IF", "NETIF_DEBUG", false},
    {3, "BUF", "PBUF_DEBUG", false},
    {4, "API1", "API_LIB_DEBUG", false},
    {5, "API2", "API_MSG_DEBUG", false},
    {6, "SOCKETS", "SOCKETS_DEBUG", false},
    {7, "ICMP", "ICMP_DEBUG", false},
    {8, "INET", "INET_DEBUG", false},
    {9, "IP", "IP_DEBUG", false},
    {10, "REASS", "IP_REASS_DEBUG", false},
    {11, "RAW", "RAW_DEBUG", false},
    {12, "MEM", "MEM_DEBUG", false},
    {13, "MEMP", "MEMP_DEBUG", false},
    {14, "SYS", "SYS_DEBUG", false},
    {15, "TCP", "TCP_DEBUG", false},
    {16, "TCP_IN", "TCP_INPUT_DEBUG", false},
    {17, "TCP_FR", "TCP_FR_DEBUG", false},
    {18, "TCP_RTO", "TCP_RTO_DEBUG", false},
    {19, "TCP_CWND", "TCP_CWND_DEBUG", false},
    {20, "TCP_WND", "TCP_WND_DEBUG", false},
    {21, "TCP_OUT", "TCP_OUTPUT_DEBUG", false},
    {22, "TCP_RST", "TCP_RST_DEBUG", false},
    {23, "TCP_QLEN", "TCP_QLEN_DEBUG", false},
    {24, "UDP", "UDP_DEBUG", false},
    {25, "TCPIP", "TCPIP_DEBUG", false},
    {28, "DHCP", "DHCP_DEBUG", false},
    {29, "SYS_ARCH", "SYS_ARCH_DEBUG", false},
    {30, "WLN_DRIVER", "BGW_DRIVER_DEBUG", true},
    {31, "DATA_SEND", "DATA_SEND_DEBUG", true},
}};

}  // namespace zsim
