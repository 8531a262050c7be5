// A held capture file that reaches a file-size limit in the middle of a batch: the
// records before it stay, the torn one is cut off again, and once there is room the
// next batch starts clean.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "CaptureTestFolder.h"
#include "capture/CaptureAppender.h"

namespace {

TEST(CaptureAppenderLimitTest, aBatchCutByTheLimitKeepsItsWholeRecords) {
  const std::string dir = MakeCaptureTestFolder();
  ASSERT_FALSE(dir.empty());
  const std::string path = CaptureTestPath(dir, "limited.txt");
  const std::string stamp = "04-01-2027 10:11:12 ";
  TCaptureRecords batch;
  for (const char* line : {"first line", "second line", "third line"}) {
    batch.Add(stamp, line, std::char_traits<char>::length(line));
  }
  const std::size_t limit = batch.Ends()[1] + 5;  // inside the third record

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = limit;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  TCaptureAppender appender(path);
  const auto cut = appender.Append(batch, 0);
  ::setrlimit(RLIMIT_FSIZE, &saved);

  EXPECT_EQ(cut.Status, TCaptureStatus::WriteFailed);
  EXPECT_EQ(cut.Error, EFBIG);
  EXPECT_EQ(cut.Kept, 2u);
  const std::string twoRecords = batch.Bytes().substr(0, batch.Ends()[1]);
  EXPECT_EQ(ReadCaptureTestFile(path), twoRecords);

  TCaptureRecords next;
  next.Add(stamp, "fourth line", 11);
  ASSERT_TRUE(appender.Append(next, 1));
  EXPECT_EQ(ReadCaptureTestFile(path), twoRecords + next.Bytes());
  RemoveCaptureTestFolder(dir);
}

}  // namespace
