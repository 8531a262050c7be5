/*
 * Builds the text lines of the debug stream. A line depends only on sequence number, message
 * source and wanted length, with no stored state, so the same arguments give the same bytes again.
 * The sequence number is hashed once; the hash picks one of the source's three templates and
 * supplies the numbers put into it. The finished line is then cut or padded when a length is asked
 * for, and ends in CR LF.
 */
#include "SimStream.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "SimCategories.h"

namespace zsim {
namespace {

// Three messages per category, in table order. Placeholders take numbers drawn
// from the sequence number: {len} 1..1460, {addr} a RAM address, {n} 1..254,
// {port} 1024..65535, {hex} four hex digits.
using TMessages = std::array<const char*, 3>;
// Row i belongs to kCategories[i], and only the order ties them together. Too many rows fail to
// compile, but a missing row leaves null pointers that MakeDebugLine would dereference. A { needs
// its }, and an unknown placeholder name is filled like {hex}.
constexpr std::array<TMessages, kCategories.size()> kMessages{{
    {"sys_timeout: {len} msecs, handler tcp_tmr arg {addr}", "sys_untimeout: handler {addr}",
     "timers: cyclic timer {n} fired after {len} ms"},
    {"etharp_request: sending ARP request for 192.168.1.{n}",
     "etharp_update_arp_entry: 192.168.1.{n} - 02:1a:4c:{hex}", "etharp_timer: expired entry {n}"},
    {"netif_set_ipaddr: netif address being changed", "netif: link up on wl0, mtu 1500",
     "netif_set_gw: GW address of interface wl0 set to 192.168.1.{n}"},
    {"pbuf_alloc(length={len}) == {addr}", "pbuf_free({addr}): deallocating, ref {n}",
     "pbuf_header: old {addr} new {addr} ({n})"},
    {"netconn_recv: received {len} bytes on conn {addr}", "netconn_write: conn {addr}, {len} bytes",
     "netconn_delete: conn {addr}"},
    {"api_msg: do_connect conn {addr} to port {port}", "api_msg: do_recv conn {addr} len {len}",
     "api_msg: do_close conn {addr} state {n}"},
    {"sock_recvfrom({n}, {addr}, {len}, 0x0, ..)", "sock_send({n}, data={addr}, size={len})",
     "sock_close({n})"},
    {"icmp_input: ping from 192.168.1.{n}, seq {port}", "icmp_input: type 8 code 0 len {len}",
     "icmp_dest_unreach: port {port}"},
    {"inet_chksum_pseudo(): checksum 0x{hex}, len {len}", "inet_chksum: {len} bytes sum 0x{hex}",
     "inet_chksum_pseudo(): odd length {len}"},
    {"ip_input: packet accepted on interface wl, len {len}", "ip_output_if: wl0 proto 6 len {len}",
     "ip_forward: dropping packet, ttl 0 (id 0x{hex})"},
    {"ip_reass: matching previous fragment id 0x{hex}", "ip_reass: new packet id 0x{hex} len {len}",
     "ip_reass_tmr: timing out fragments of id 0x{hex}"},
    {"raw_input: pcb {addr} matched proto {n}", "raw_sendto: sent {len} bytes to 192.168.1.{n}",
     "raw_remove: pcb {addr}"},
    {"mem_malloc: allocated {len} bytes at {addr}", "mem_free: {addr} ({len} bytes)",
     "mem_trim: shrinking {addr} to {len} bytes"},
    {"memp_malloc: pool TCP_PCB used {n} of 255", "memp_free: pool PBUF elem {addr}",
     "memp_malloc: pool UDP_PCB used {n} of 255"},
    {"sys_mbox_post: mbox {addr} msg {addr}", "sys_sem_signal: sem {addr} count {n}",
     "sys_thread_new: thread {n} stack {len}"},
    {"tcp_process: SYN_RCVD -> ESTABLISHED pcb {addr} port {port}",
     "tcp_close: ESTABLISHED -> FIN_WAIT_1 pcb {addr}",
     "tcp_process: FIN_WAIT_2 -> TIME_WAIT pcb {addr} port {port}"},
    {"tcp_receive: received {len} bytes, seqno {port}", "tcp_input: packet for LISTEN port {port}",
     "tcp_receive: ACK for {port}, unacked {n}"},
    {"tcp_receive: dupacks {n}, fast retransmit {port}", "tcp_receive: fast recovery, cwnd {len}",
     "tcp_rexmit_fast: seqno {port}"},
    {"tcp_slowtmr: rtime {n} pcb->rto {n}", "tcp_rexmit_rto: pcb {addr} nrtx {n}",
     "tcp_receive: experienced rtt {n} ticks ({len} msec)"},
    {"tcp_receive: slow start cwnd {len}", "tcp_receive: congestion avoidance cwnd {len}",
     "tcp_slowtmr: cwnd {len} ssthresh {port}"},
    {"tcp_update_rcv_ann_wnd: wnd {port} lastack {port}", "tcp_receive: window update {port}",
     "tcp_recved: received {len} bytes, wnd {port}"},
    {"tcp_output: snd_wnd {port}, cwnd {len}, seqno {port}", "tcp_output_segment: {port}:{port}",
     "tcp_enqueue: queueing {port}:{port}"},
    {"tcp_rst: seqno {port} ackno {port}", "tcp_input: sending RST to port {port}",
     "tcp_abandon: sending RST for pcb {addr}"},
    {"tcp_enqueue: queuelen: {n} (before)", "tcp_enqueue: {n} (after enqueued)",
     "tcp_receive: queuelen {n} (after freeing unacked)"},
    {"udp_input: received datagram of length {len} from port {port}",
     "udp_send: sent {len} bytes to port {port}", "udp_bind(ipaddr = 0.0.0.0, port = {port})"},
    {"tcpip_thread: API message {addr}", "tcpip_thread: PACKET {addr} len {len}",
     "tcpip_thread: CALLBACK {addr}"},
    {"dhcp_discover(): set state SELECTING, xid 0x{hex}", "dhcp_select(): REQUESTING 192.168.1.{n}",
     "dhcp_bind(): t1 renewal timer {len} secs"},
    {"sys_arch_sem_wait: sem {addr} waited {n} ms", "sys_arch_mbox_fetch: mbox {addr}",
     "sys_arch_protect: level {n}"},
    {"bgw: rx frame len {len} rssi -{n} ch 6", "bgw: tx done, id {port} status 0",
     "bgw: event ASSOC_OK, aid {n}"},
    {"data_send: queued {len} bytes to 192.168.1.{n}:{port}",
     "data_send: block {port} acknowledged", "data_send: buffer {n} of 255 in use"},
}};

// A cheap integer hash, so neighbouring lines carry unrelated-looking numbers.
std::uint32_t Mix(std::uint32_t x) {
  // Each step can be undone modulo 2^32 (the multipliers are odd), so different inputs never
  // collide. Zero stays zero.
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

}  // namespace

// sourceIndex must be a valid index into kCategories. For seq 0 the hash is 0, so source 0 gives
// 00000000, the label in brackets and then "sys_timeout: 1 msecs, handler tcp_tmr arg 0x20000000".
std::string MakeDebugLine(std::uint32_t seq, int sourceIndex, int lineLength) {
  const auto& source = kCategories[static_cast<std::size_t>(sourceIndex)];
  const std::uint32_t h = Mix(seq);
  const char* format = kMessages[static_cast<std::size_t>(sourceIndex)][h % 3];
  char text[32];
  // The printed number wraps after 99999999 to hold the prefix at eight digits; the hash still
  // uses the full seq, so the message need not repeat with it.
  std::snprintf(text, sizeof text, "%08u [", seq % 100000000u);
  std::string line = std::string(text) + source.Label + "] ";
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '{') {
      line += *p;
      continue;
    }
    // Copies of one placeholder in a line get the same number, because h is fixed for the line:
    // {port}:{port} might read 5000:5000. {addr} is masked to multiples of 4 from 0x20000000 to
    // 0x2000fffc, and {port} adds at most 64511 to 1024, reaching 65535.
    const char* end = std::strchr(p, '}');
    const std::string name(p + 1, end);
    if (name == "len")
      std::snprintf(text, sizeof text, "%u", (h >> 4) % 1460 + 1);
    else if (name == "addr")
      std::snprintf(text, sizeof text, "0x%08x", 0x20000000u + ((h >> 2) & 0xfffcu));
    else if (name == "n")
      std::snprintf(text, sizeof text, "%u", (h >> 12) % 254 + 1);
    else if (name == "port")
      std::snprintf(text, sizeof text, "%u", 1024 + (h >> 16) % 64512);
    else
      std::snprintf(text, sizeof text, "%04x", (h >> 8) & 0xffffu);
    line += text;
    // Leaves p on the closing brace, which the loop's ++p then steps over.
    p = end;
  }
  if (lineLength > 0) {
    // lineLength counts the CR LF, so 64 leaves a body of 62. A longer line loses its tail.
    const std::size_t body = static_cast<std::size_t>(lineLength) - 2;
    if (line.size() > body) {
      line.resize(body);
    } else if (line.size() < body) {
      // One blank separates text and filler: a 50-character line in a body of 62 gets the blank
      // and 11 dots. A line one short gets the blank alone.
      line += ' ';
      line.resize(body, '.');
    }
  }
  line += "\r\n";
  return line;
}

}  // namespace zsim
