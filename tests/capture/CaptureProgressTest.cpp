// The figures a capture's progress reads in, for the capture command's terminal line
// and the window's capture line alike.
#include <gtest/gtest.h>

#include "capture/CaptureProgress.h"

namespace {

TEST(CaptureProgressTest, aSizeReadsInTheUnitItsCountCallsFor) {
  const struct {
    std::uint64_t Bytes;
    const char* Text;
  } cases[] = {
      {0, "0 B"},
      {9999, "9999 B"},
      {10000, "9.8 KiB"},
      {10188, "9.9 KiB"},
      {10189, "10.0 KiB"},  // a tenth rounded half up carries into the whole
      {9999999, "9765.6 KiB"},
      {10000000, "9.5 MiB"},
      {31509709, "30.1 MiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatCaptureSize(c.Bytes), c.Text) << c.Bytes;
  EXPECT_EQ(FormatCaptureSize(10189, {"Б", "КБ", "МБ", ','}), "10,0 КБ");
}

TEST(CaptureProgressTest, theRateIsTheLinesSinceTheLastLook) {
  TLineRate rate;
  EXPECT_EQ(rate.Look(50, 1000), 50.0);
  EXPECT_EQ(rate.Look(80, 250), 120.0);
  EXPECT_EQ(rate.Look(80, 0), 120.0);   // no time gone by: the last rate stands
  EXPECT_EQ(rate.Look(10, 500), 20.0);  // counted again from nothing, never negative
}

}  // namespace
