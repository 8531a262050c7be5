// The device's side of the protocol and its debug stream.
#include <set>
#include <sstream>

#include "SimFixture.h"
#include "protocol/MessageSources.h"

namespace simtest {
namespace {

// One parsed line of the debug stream. Seq is the decimal sequence number the tests count on from
// zsim_stream_next_seq, Key the category between the brackets, Text the rest without its CR LF.
struct TLine {
  std::uint32_t Seq;
  std::string Key;
  std::string Text;
};

// Cuts CR LF lines and reads "SSSSSSSS [KEY] text" from each.
std::vector<TLine> Lines(const std::string& bytes) {
  // Bytes after the last CR LF are dropped, so callers pass whole lines with the command replies
  // already cut off.
  std::vector<TLine> lines;
  std::size_t begin = 0;
  for (std::size_t end; (end = bytes.find("\r\n", begin)) != std::string::npos; begin = end + 2) {
    const std::string line = bytes.substr(begin, end - begin);
    const std::size_t close = line.find("] ");
    // The size check comes first, so that positions 8 and 9 exist when they are read. A malformed
    // line fails the test but parsing goes on with the next one.
    if (line.size() < 12 || line[8] != ' ' || line[9] != '[' || close == std::string::npos) {
      ADD_FAILURE() << "not a stream line: " << line;
      continue;
    }
    // In "00000042 [TCP] abc" the bracket closes at 13: the key is the 3 characters from 10, the
    // text starts at 15.
    lines.push_back({static_cast<std::uint32_t>(std::stoul(line.substr(0, 8))),
                     line.substr(10, close - 10), line.substr(close + 2)});
  }
  return lines;
}

TEST_F(ZephyrionSimTest, eachCommandIsAnsweredAFewMillisecondsAfterItsWrite) {
  // Rate 0 matters because DEV_START_DEBUG below really switches the output on; stream lines would
  // mix with the replies and break the exact comparisons.
  zsim_set_stream(0, 0, 1);  // keep the output silent around the replies
  FT_HANDLE h = OpenConfigured();
  const std::vector<std::pair<std::string, std::string>> exchanges = {
      {"FL_READ_VERSION$", "ZWF-2.15 rc1\r\n"},
      {"DEV_START_DEBUG", "STARTED\r\n"},
      {"DEV_STOP_DEBUG", "STOPPED\r\n"},
      {"CHANGE_DEBUG:TIMERS_DEBUG=ON", "SET_OK\r\n"},
      {"CHANGE_DEBUG:DATA_SEND_DEBUG=OFF", "SET_OK\r\n"},
      {"CHANGE_DEBUG:NO_SUCH_DEBUG=ON", "SET_ERR\r\n"},
      {"CHANGE_DEBUG:TCP_DEBUG=MAYBE", "SET_ERR\r\n"},
      {"DEV_START_DEBUG\r\n", ""},  // with a line end it is not the command
      {"HELLO", ""},
  };
  std::string expectedLog;
  for (const auto& [command, reply] : exchanges) {
    Write(h, command);
    EXPECT_EQ(Waiting(h), 0u) << command;
    // Nothing may be there after 1 ms and the whole reply must be after 3 ms; the 50 ms that
    // follow show that no second reply comes.
    Pass(1);
    EXPECT_EQ(Waiting(h), 0u) << command;
    Pass(2);
    EXPECT_EQ(Read(h, Waiting(h)), reply) << command;
    Pass(50);
    EXPECT_EQ(Waiting(h), 0u) << command;
    // The log holds commands joined by a single line feed, including those that got no answer.
    expectedLog += (expectedLog.empty() ? "" : "\n") + command;
  }
  EXPECT_EQ(CommandsSeen(), expectedLog);
  EXPECT_EQ(zsim_command_count(0), static_cast<int>(exchanges.size()));

  // The reply comes back exactly as given, with no line end added.
  zsim_set_version_reply(0, "Unknown", -1);
  EXPECT_EQ(Exchange(h, "FL_READ_VERSION$"), "Unknown");
  EXPECT_EQ(D.FT_Close(h), FT_OK);
}

TEST_F(ZephyrionSimTest, sourceChangesSwitchCategoriesAndARefusedFlagChangesNothing) {
  FT_HANDLE h = OpenConfigured();
  std::uint32_t all = 0;
  for (const auto& source : kMessageSources) {
    EXPECT_EQ(Exchange(h, std::string("CHANGE_DEBUG:") + source.Flag + "=ON"), "SET_OK\r\n");
    // Collects one bit per source slot, the layout zsim_enabled_categories reports.
    all |= 1u << source.Slot;
  }
  EXPECT_EQ(zsim_enabled_categories(0), all);
  // No message source uses slots 26 and 27.
  EXPECT_EQ(all & ((1u << 26) | (1u << 27)), 0u);

  zsim_refuse_flag("PBUF_DEBUG");
  EXPECT_EQ(Exchange(h, "CHANGE_DEBUG:PBUF_DEBUG=OFF"), "SET_ERR\r\n");
  EXPECT_EQ(Exchange(h, "CHANGE_DEBUG:TCP_DEBUG=OFF"), "SET_OK\r\n");
  // Only bit 15, TCP, has gone: the refused PBUF_DEBUG left its bit 3 set.
  EXPECT_EQ(zsim_enabled_categories(0), all & ~(1u << 15));
  zsim_refuse_flag(nullptr);
  EXPECT_EQ(Exchange(h, "CHANGE_DEBUG:PBUF_DEBUG=OFF"), "SET_OK\r\n");
  EXPECT_EQ(zsim_enabled_categories(0), all & ~(1u << 15) & ~(1u << 3));
  EXPECT_EQ(D.FT_Close(h), FT_OK);
}

TEST_F(ZephyrionSimTest, scriptedRepliesReplaceTheNextMatchingReplyOnce) {
  zsim_set_stream(0, 0, 1);
  FT_HANDLE h = OpenConfigured();
  const std::string big(1500, 'S');
  zsim_script_reply(0, "DEV_START_DEBUG", big.data(), static_cast<int>(big.size()));
  // Two scripts for one prefix queue up and are used in order: first silence (no bytes at all),
  // then "STARTE", then the normal reply again. The prefix matches both =ON and =OFF.
  zsim_script_reply(0, "CHANGE_DEBUG:PBUF_DEBUG=", nullptr, 0);
  zsim_script_reply(0, "CHANGE_DEBUG:PBUF_DEBUG=", "STARTE", -1);

  // An oversized reply crosses the link at its pace: 1500 bytes take about 33 ms.
  Write(h, "DEV_START_DEBUG");
  // At 460800 baud and 10 bits a byte the link carries 46080 bytes a second, so after 12 ms only
  // part of the 1500 bytes can be in.
  Pass(12);
  const FT_DWORD early = Waiting(h);
  EXPECT_GT(early, 0u);
  EXPECT_LT(early, 1500u);
  Pass(40);
  EXPECT_EQ(Read(h, Waiting(h)), big);
  EXPECT_EQ(Exchange(h, "DEV_START_DEBUG"), "STARTED\r\n");

  // A scripted reply changes only what the device says, not what it does.
  EXPECT_EQ(Exchange(h, "CHANGE_DEBUG:PBUF_DEBUG=ON"), "");
  EXPECT_NE(zsim_enabled_categories(0) & (1u << 3), 0u);
  EXPECT_EQ(Exchange(h, "CHANGE_DEBUG:PBUF_DEBUG=OFF"), "STARTE");
  EXPECT_EQ(zsim_enabled_categories(0) & (1u << 3), 0u);
  EXPECT_EQ(Exchange(h, "CHANGE_DEBUG:PBUF_DEBUG=ON"), "SET_OK\r\n");
  EXPECT_EQ(D.FT_Close(h), FT_OK);
}

TEST_F(ZephyrionSimTest, theStreamKeepsItsSequenceAcrossReadsAndEndsWithTheStopReply) {
  zsim_set_stream(1000, 0, 1);
  FT_HANDLE h = OpenConfigured();
  // The two categories switched off here would otherwise add keys to the exact set checked at the
  // end.
  EXPECT_EQ(Exchange(h, "CHANGE_DEBUG:BGW_DRIVER_DEBUG=OFF"), "SET_OK\r\n");
  EXPECT_EQ(Exchange(h, "CHANGE_DEBUG:DATA_SEND_DEBUG=OFF"), "SET_OK\r\n");
  EXPECT_EQ(Exchange(h, "CHANGE_DEBUG:TCP_DEBUG=ON"), "SET_OK\r\n");
  EXPECT_EQ(Exchange(h, "CHANGE_DEBUG:DHCP_DEBUG=ON"), "SET_OK\r\n");
  // Taken before the start command, so it is the number of the first line sent.
  const std::int64_t firstSeq = zsim_stream_next_seq(0);
  Write(h, "DEV_START_DEBUG");

  // Reads of an odd size cut lines anywhere; the joined bytes must still be whole.
  std::string bytes;
  while (bytes.size() < 200000) bytes += Read(h, 997);
  // No read comes between the stop and the pause, so what was still under way is collected along
  // with the stop reply.
  Write(h, "DEV_STOP_DEBUG");
  Pass(100);
  bytes += Read(h, Waiting(h));
  Pass(100);
  EXPECT_EQ(Waiting(h), 0u);  // silent after the stop

  ASSERT_EQ(bytes.rfind("STARTED\r\n", 0), 0u);
  const std::string stop = "STOPPED\r\n";
  // Guards the subtraction in the next check, which would wrap on a shorter string.
  ASSERT_GE(bytes.size(), stop.size());
  ASSERT_EQ(bytes.substr(bytes.size() - stop.size()), stop);
  // Removes the 9 bytes of "STARTED\r\n" in front and the 9 of the stop reply behind, leaving
  // stream lines only.
  const auto lines = Lines(bytes.substr(9, bytes.size() - 9 - stop.size()));
  ASSERT_GT(lines.size(), 2000u);
  std::set<std::string> keys;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Numbers must rise by exactly one per line, so a lost, doubled or torn line shows up at its
    // place.
    ASSERT_EQ(lines[i].Seq, static_cast<std::uint32_t>(firstSeq + static_cast<std::int64_t>(i)));
    keys.insert(lines[i].Key);
    if (lines[i].Key == "DHCP") {
      EXPECT_NE(lines[i].Text.find("dhcp"), std::string::npos);
    }
  }
  EXPECT_EQ(keys, (std::set<std::string>{"TCP", "DHCP"}));
  // The device numbered no line that was not delivered before the stop reply.
  EXPECT_EQ(zsim_stream_next_seq(0), firstSeq + static_cast<std::int64_t>(lines.size()));
  EXPECT_EQ(D.FT_Close(h), FT_OK);
}

TEST_F(ZephyrionSimTest, theThrottleHoldsTheStreamToTheLinkRateUnlessTurnedOff) {
  struct TCase {
    double Rate;
    int Throttle;
    double BytesPerSecond;
  };
  // The first case asks for 100000 lines of 100 bytes a second and is held to 46080 bytes; the
  // second makes 200000 bytes a second, beyond the link rate, and gets them all unthrottled.
  for (const TCase& c : {TCase{100000, 1, 46080}, TCase{2000, 0, 2000 * 100.0}}) {
    zsim_set_stream(c.Rate, 100, c.Throttle);
    FT_HANDLE h = OpenConfigured();
    zsim_set_output(0, 1);
    Pass(100);  // settle into the steady pace
    Read(h, Waiting(h));
    std::size_t total = 0;
    // 100 steps of 10 ms are one virtual second, so the total is the rate itself, allowed to be
    // off by one 100-byte line.
    for (int i = 0; i < 100; ++i) {
      Pass(10);
      total += Read(h, Waiting(h)).size();
    }
    EXPECT_NEAR(static_cast<double>(total), c.BytesPerSecond, 100.0) << "rate " << c.Rate;
    zsim_set_output(0, 0);
    EXPECT_EQ(D.FT_Close(h), FT_OK);
  }
}

TEST_F(ZephyrionSimTest, arrivalTimesTellWhenEachLineWasWhollyQueued) {
  zsim_set_stream(100, 50, 1);
  FT_HANDLE h = OpenConfigured();
  const std::int64_t first = zsim_stream_next_seq(0);
  zsim_set_output(0, 1);
  const std::int64_t start = zsim_now_us();
  // 35 ms cover the lines completed at about 1.1, 11.1, 21.1 and 31.1 ms; the fifth, due at 41.1
  // ms, is still unknown and gives -1.
  Pass(35);
  const std::int64_t now = zsim_now_us();
  // Lines leave every 10 ms and need 50 bytes of link time (about 1.1 ms) each.
  for (int k = 0; k < 4; ++k) {
    const std::int64_t at = zsim_stream_arrival_us(0, static_cast<std::uint32_t>(first + k));
    EXPECT_NEAR(static_cast<double>(at - start), 10000.0 * k + 1085.0, 2.0) << k;
  }
  EXPECT_EQ(zsim_stream_arrival_us(0, static_cast<std::uint32_t>(first + 4)), -1);
  EXPECT_LE(zsim_stream_arrival_us(0, static_cast<std::uint32_t>(first + 3)), now);
  EXPECT_EQ(Waiting(h), 4u * 50u);
  EXPECT_EQ(D.FT_Close(h), FT_OK);
}

TEST_F(ZephyrionSimTest, preloadQueuesLinesAtOnceAndOnlyOnAnOpenDevice) {
  zsim_set_stream(50, 64, 1);
  // Refused while the device is closed; the sequence number read below is where the successful
  // preload starts.
  EXPECT_EQ(zsim_preload(0, 10), -1);
  FT_HANDLE h = OpenConfigured();
  const std::int64_t first = zsim_stream_next_seq(0);
  EXPECT_EQ(zsim_preload(0, 1000), first);
  EXPECT_EQ(Waiting(h), 64000u);
  // Preloaded lines take no link time: even the last of the 64000 bytes has arrived at the current
  // virtual time.
  EXPECT_EQ(zsim_stream_arrival_us(0, static_cast<std::uint32_t>(first + 999)), zsim_now_us());
  const auto lines = Lines(Read(h, 64000));
  ASSERT_EQ(lines.size(), 1000u);
  EXPECT_EQ(lines.back().Seq, first + 999);
  EXPECT_EQ(D.FT_Close(h), FT_OK);
}

}  // namespace
}  // namespace simtest
