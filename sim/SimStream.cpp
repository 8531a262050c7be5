#include "SimStream.h"

#include <array>
#include <cstdio>

#include "protocol/MessageSources.h"

namespace zsim {
namespace {

// Up to three messages per category, in table order. Each takes four numbers,
// drawn from the sequence number, so the text varies without looking random.
using TMessages = std::array<const char*, 3>;
constexpr std::array<TMessages, kMessageSources.size()> kMessages{{
    {"sys_timeout: %u msecs, handler tcp_tmr arg 0x%08x", "sys_untimeout: handler 0x%08x arg %u",
     "timers: cyclic timer fired after %u ms (%u)"},
    {"etharp_request: sending ARP request for 192.168.%u.%u",
     "etharp_update_arp_entry: 192.168.1.%u - 02:1a:%02x:%02x:00:%02x",
     "etharp_timer: expired stable entry %u"},
    {"netif_set_ipaddr: netif address being changed (%u)", "netif: link up on wl%u, mtu %u",
     "netif_set_gw: GW address of interface wl0 set to 192.168.1.%u"},
    {"pbuf_alloc(length=%u) == 0x%08x", "pbuf_free(0x%08x): deallocating, ref %u",
     "pbuf_header: old 0x%08x new 0x%08x (%u)"},
    {"netconn_recv: received %u bytes on conn 0x%08x", "netconn_write: conn 0x%08x, %u bytes",
     "netconn_delete: conn 0x%08x (%u)"},
    {"api_msg: do_connect conn 0x%08x to port %u", "api_msg: do_recv conn 0x%08x len %u",
     "api_msg: do_close conn 0x%08x state %u"},
    {"sock_recvfrom(%u, 0x%08x, %u, 0x0, ..)", "sock_send(%u, data=0x%08x, size=%u, flags=0x0)",
     "sock_close(%u)"},
    {"icmp_input: ping from 192.168.1.%u, seq %u", "icmp_input: type %u code %u len %u",
     "icmp_dest_unreach: port %u"},
    {"inet_chksum_pseudo(): checksum 0x%04x, len %u", "inet_chksum: %u bytes sum 0x%04x",
     "inet_chksum_pseudo(): odd length %u"},
    {"ip_input: packet accepted on interface wl len %u id %u",
     "ip_output_if: wl0 proto %u len %u ttl 255", "ip_forward: dropping packet, ttl %u"},
    {"ip_reass: matching previous fragment id 0x%04x offset %u",
     "ip_reass: new packet id 0x%04x len %u", "ip_reass_tmr: timing out fragments (%u)"},
    {"raw_input: pcb 0x%08x matched proto %u", "raw_sendto: sent %u bytes to 192.168.1.%u",
     "raw_remove: pcb 0x%08x"},
    {"mem_malloc: allocated %u bytes at 0x%08x", "mem_free: 0x%08x (%u bytes)",
     "mem_trim: shrinking 0x%08x to %u bytes"},
    {"memp_malloc: pool TCP_PCB used %u of %u", "memp_free: pool PBUF elem 0x%08x (%u)",
     "memp_malloc: pool UDP_PCB used %u of %u"},
    {"sys_mbox_post: mbox 0x%08x msg 0x%08x", "sys_sem_signal: sem 0x%08x count %u",
     "sys_thread_new: tcpip prio %u stack %u"},
    {"tcp_process: SYN_RCVD -> ESTABLISHED pcb 0x%08x port %u",
     "tcp_close: ESTABLISHED -> FIN_WAIT_1 pcb 0x%08x (%u)",
     "tcp_process: FIN_WAIT_2 -> TIME_WAIT pcb 0x%08x port %u"},
    {"tcp_receive: received %u bytes, seqno %u", "tcp_input: packed for LISTENing port %u (%u)",
     "tcp_receive: ACK for %u, unacked %u"},
    {"tcp_receive: dupacks %u (%u), fast retransmit %u", "tcp_receive: fast recovery ends, cwnd %u",
     "tcp_rexmit_fast: seqno %u (%u)"},
    {"tcp_slowtmr: rtime %u pcb->rto %u", "tcp_rexmit_rto: pcb 0x%08x nrtx %u",
     "tcp_receive: experienced rtt %u ticks (%u msec)"},
    {"tcp_receive: slow start cwnd %u ssthresh %u",
     "tcp_receive: congestion avoidance cwnd %u (%u)", "tcp_slowtmr: cwnd %u ssthresh %u"},
    {"tcp_update_rcv_ann_wnd: wnd %u lastack %u", "tcp_receive: window update %u (%u)",
     "tcp_recved: received %u bytes, wnd %u"},
    {"tcp_output: snd_wnd %u, cwnd %u, wnd %u, seqno %u", "tcp_output_segment: %u:%u",
     "tcp_enqueue: queueing %u:%u"},
    {"tcp_rst: seqno %u ackno %u", "tcp_input: sending RST to port %u (%u)",
     "tcp_abandon: sending RST for pcb 0x%08x"},
    {"tcp_enqueue: queuelen: %u (before)", "tcp_enqueue: %u (after enqueued)",
     "tcp_receive: queuelen %u ... %u (after freeing unacked)"},
    {"udp_input: received datagram of length %u from port %u", "udp_send: sent %u bytes to port %u",
     "udp_bind(ipaddr = 0.0.0.0, port = %u)"},
    {"tcpip_thread: API message 0x%08x (%u)", "tcpip_thread: PACKET 0x%08x len %u",
     "tcpip_thread: CALLBACK 0x%08x"},
    {"dhcp_discover(): set state SELECTING, xid 0x%08x", "dhcp_select(): REQUESTING 192.168.1.%u",
     "dhcp_bind(): t1 renewal timer %u secs, t2 %u secs"},
    {"sys_arch_sem_wait: sem 0x%08x waited %u ms", "sys_arch_mbox_fetch: mbox 0x%08x (%u)",
     "sys_arch_protect: level %u"},
    {"bgw: rx frame len %u rssi -%u ch %u", "bgw: tx done, id %u status %u",
     "bgw: event ASSOC_OK, aid %u, rate %u Mbps"},
    {"data_send: queued %u bytes to 192.168.1.%u:%u", "data_send: block %u acknowledged (%u)",
     "data_send: buffer %u of %u in use"},
}};

// A cheap integer hash, so neighbouring lines carry unrelated-looking numbers.
std::uint32_t Mix(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

}  // namespace

std::string MakeDebugLine(std::uint32_t seq, int sourceIndex, int lineLength) {
  const auto& source = kMessageSources[static_cast<std::size_t>(sourceIndex)];
  const std::uint32_t h = Mix(seq);
  const char* format = kMessages[static_cast<std::size_t>(sourceIndex)][h % 3];
  const unsigned a = (h >> 4) % 1460 + 1;
  const unsigned b = 0x20000000u + ((h >> 2) & 0xfffcu);
  const unsigned c = (h >> 12) % 254 + 1;
  const unsigned d = (h >> 20) % 65536;

  char text[192];
  int n = std::snprintf(text, sizeof text, "%08u [%s] ", seq % 100000000u, source.Key);
  // The formats differ in how many numbers they take; unused ones are ignored.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
  n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), format, a, b, c, d);
#pragma GCC diagnostic pop
  std::string line(text, static_cast<std::size_t>(n));
  if (lineLength > 0) {
    const std::size_t body = static_cast<std::size_t>(lineLength) - 2;
    if (line.size() > body) {
      line.resize(body);
    } else if (line.size() < body) {
      line += ' ';
      line.resize(body, '.');
    }
  }
  line += "\r\n";
  return line;
}

}  // namespace zsim
