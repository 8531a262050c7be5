/* Control of the simulated Zephyrion device (libftd2xx.so, ftd2xx.dll) from a test or a
 * benchmark in the same process. Link the library (target ftd2xx_sim) and call
 * these; the tool's own binding dlopen()s the same file and so talks to the same
 * devices.
 *
 * Device numbers ("dev") are stable slots in the order the devices were added;
 * the driver's list index counts only plugged devices. Functions taking a device
 * return -1 for an unknown slot (zsim_enabled_categories: 0). Times are microseconds on the
 * simulator's clock (CLOCK_MONOTONIC unless a time source is set). */
#ifndef ZEPHYRION_SIM_H
#define ZEPHYRION_SIM_H

#include <stddef.h>
#include <stdint.h>

#include "FtExport.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZSIM_API FTAPI_VISIBLE

/* --- scenario --------------------------------------------------------------- */

/* Back to the start-up scenario: the devices of ZEPHYRION_SIM_DEVICES (or the one
 * default device), default replies, stream and faults; every handle is dropped,
 * the misuse report and command logs are cleared. The time source is kept. */
ZSIM_API void zsim_reset(void);
/* Removes every device (handles on them become stale). */
ZSIM_API void zsim_clear_devices(void);
/* Adds a plugged device; returns its slot. Description is cut to 63 bytes, serial
 * to 15. */
ZSIM_API int zsim_add_device(const char* description, const char* serial);
ZSIM_API int zsim_device_count(void);
/* Unplug: the device leaves the list, an open handle's I/O calls fail, the
 * device's queue, output and categories are lost. Plug: listed again as a freshly
 * powered device (power-on link settings). */
ZSIM_API int zsim_unplug(int dev);
ZSIM_API int zsim_plug(int dev);

/* --- the device's side of the protocol ------------------------------------- */

/* Reply to "FL_READ_VERSION$"; n < 0 takes strlen. dev < 0: every device. */
ZSIM_API int zsim_set_version_reply(int dev, const char* bytes, int n);
/* Delay between a command's write and its reply entering the link (default 2000). */
ZSIM_API void zsim_set_reply_delay_us(int64_t us);
/* CHANGE_DEBUG for this flag name is answered "SET_ERR\r\n" and changes nothing.
 * NULL clears every refusal. */
ZSIM_API void zsim_refuse_flag(const char* flag);
/* The next command that begins with command_prefix is answered with these bytes
 * instead (n < 0 takes strlen); bytes == NULL means no reply at all. Scripts are
 * used once each, first in first out. The command still takes effect. */
ZSIM_API int zsim_script_reply(int dev, const char* command_prefix, const char* bytes, int n);
/* Raw bytes for the receive queue: they land at once, or right after a line that is
 * still on the wire, and skip the link's pace. */
ZSIM_API int zsim_inject(int dev, const void* bytes, size_t n);
/* Switches the debug output on or off without a command (a device that was
 * already streaming when the tool opened it). */
ZSIM_API int zsim_set_output(int dev, int on);
/* Categories by message-source slot: bit s set = slot s on (slots 26, 27 unused).
 * Power-on state: the sources that default to on. */
ZSIM_API uint32_t zsim_enabled_categories(int dev);
ZSIM_API int zsim_set_categories(int dev, uint32_t slot_bits);
/* Every command the device received, in order, each one exactly as written,
 * joined by '\n' into buf (NUL-terminated when n > 0). Returns the full length. */
ZSIM_API size_t zsim_commands_seen(int dev, char* buf, size_t n);
ZSIM_API int zsim_command_count(int dev);
ZSIM_API int zsim_clear_commands(int dev);

/* --- debug stream ------------------------------------------------------------ */

/* Lines per second while the output is on (0: silent), line length in bytes with
 * its CR LF (0: each line's natural length, else 16..65536), throttle 1 = limited
 * to the link (460800 baud 8N1, 46080 bytes/s), 0 = unthrottled. Default 50, 0, 1. */
ZSIM_API void zsim_set_stream(double lines_per_s, int line_len, int throttle);
/* Puts n lines into the receive queue now, after finishing whatever is in flight,
 * output on or off. Returns the sequence number of the first. */
ZSIM_API int64_t zsim_preload(int dev, uint32_t n);
/* Sequence number the next generated line will carry (lines start at 0). */
ZSIM_API int64_t zsim_stream_next_seq(int dev);
/* When the last byte of line seq entered the receive queue; -1 when it has not
 * (not yet, dropped, or too old to remember: the last 2^21 lines are kept). */
ZSIM_API int64_t zsim_stream_arrival_us(int dev, uint32_t seq);
/* Receive-queue size (default 1 MiB); bytes that do not fit are lost and counted. */
ZSIM_API void zsim_set_rx_capacity(size_t bytes);

/* --- link settings ----------------------------------------------------------- */

/* 1 (the default, and after zsim_reset): every FT_Open starts from the bridge's
 * power-on link settings (9600 baud, latency 16 ms, read time-out 0, which waits
 * for the whole count), as real drivers do. 0: settings made on one open are kept
 * for the next. */
ZSIM_API void zsim_set_open_resets_link(int on);

/* --- faults ------------------------------------------------------------------ */

/* The next count calls of an entry point fail ("FT_GetStatus", "FT_Read",
 * "FT_Open", "FT_SetBaudRate", ...; the "FT_" is optional). count < 0: until
 * cleared; 0 clears. "FT_ListDevices:<i>" fails only the listing of index i. */
ZSIM_API int zsim_fail(const char* call, int count);

/* --- observation ------------------------------------------------------------- */

typedef struct zsim_link_settings {
  uint32_t baud_rate;
  uint16_t divisor;
  uint8_t word_length;
  uint8_t stop_bits;
  uint8_t parity;
  uint16_t flow_control;
  uint8_t xon;
  uint8_t xoff;
  uint8_t latency_ms;
  uint32_t read_timeout_ms; /* 0: a read waits for its whole count */
  uint32_t write_timeout_ms;
} zsim_link_settings;

typedef struct zsim_device_status {
  int plugged;
  int open;
  int output_on;
  uint32_t rx_queued;
  uint64_t lost_bytes; /* dropped because the receive queue was full */
  uint32_t opens, closes, resets, purges_rx, reads, writes, status_queries;
} zsim_device_status;

ZSIM_API int zsim_get_link(int dev, zsim_link_settings* out);
ZSIM_API int zsim_get_status(int dev, zsim_device_status* out);

/* Misuse of the driver (a call on a closed or unknown handle, a second open, a
 * close while a read waits, bad arguments): counted, described one per line, and
 * printed to stderr as it happens. */
ZSIM_API int zsim_misuse_count(void);
ZSIM_API size_t zsim_misuse_report(char* buf, size_t n);

/* --- the device's own CPU time ------------------------------------------------ */

/* The device has no thread: its work runs inside the driver's entry points, on the
 * callers' threads. On (1), the CPU time those threads spend inside the 17 entry
 * points is added up (the thread's CPU clock at entry and exit: CLOCK_THREAD_CPUTIME_ID;
 * on Windows GetThreadTimes, which moves in scheduler ticks), from zero; 0 stops it, the
 * total stays readable. Off by default; zsim_reset keeps it as it is. */
ZSIM_API void zsim_cpu_account(int on);
ZSIM_API int64_t zsim_cpu_used_us(void);

/* --- time and outside control ------------------------------------------------ */

/* The simulator's clock in microseconds. */
ZSIM_API int64_t zsim_now_us(void);
/* Runs the simulator on a millisecond tick and sleep of the caller's (the same
 * functions as the tool's clock hooks); NULLs restore the real clock. Waits then
 * go through sleep_ms. Time stays continuous across the switch. */
ZSIM_API void zsim_set_time_source(uint32_t (*now_ms)(void), void (*sleep_ms)(uint32_t));
/* The control socket for zephyrion-simctl: started on the first FT_ListDevices
 * unless ZEPHYRION_SIM_NO_CONTROL is set or this was called with 0. 1 starts it
 * now, 0 stops it and keeps it off. Returns 1 while it listens. */
ZSIM_API int zsim_control_enable(int on);
/* Runs one control command, its arguments separated by '\x1f' (as zephyrion-simctl
 * sends them); the answer, ending with "ok" or "error: ..." on its last line, goes
 * to out. Returns 0 on ok. */
ZSIM_API int zsim_control_execute(const char* request, char* out, size_t n);

#ifdef __cplusplus
}
#endif

#endif
