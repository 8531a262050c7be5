/*
 * Checks that DecodeDeviceText turns Windows-1251 bytes into the right Unicode text. Chosen
 * samples have their text written out, while the full byte range is compared with what
 * SystemWindows1251 gives for the same bytes. The last test repeats single-byte calls, one of them
 * on another thread, to show that no call depends on an earlier one.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "SystemCodec.h"
#include "capture/DeviceText.h"

namespace {

struct TDecodeCase {
  std::string Bytes;
  const char16_t* Text;
};

class DeviceTextCases : public ::testing::TestWithParam<TDecodeCase> {};

TEST_P(DeviceTextCases, decodesWindows1251) {
  const TDecodeCase& c = GetParam();
  EXPECT_EQ(DecodeDeviceText(c.Bytes.data(), c.Bytes.size()), QString::fromUtf16(c.Text));
}

INSTANTIATE_TEST_SUITE_P(Bytes, DeviceTextCases,
                         ::testing::Values(TDecodeCase{"TCP_DEBUG ok", u"TCP_DEBUG ok"},
                                           TDecodeCase{"\xc0\xc1\xc2\xdf", u"АБВЯ"},
                                           TDecodeCase{"\xe0\xe1\xe2\xff", u"абвя"},
                                           TDecodeCase{"\xa8\xb8", u"Ёё"},
                                           TDecodeCase{"\x80\x81\x88\x96\xb9", u"ЂЃ€–№"},
                                           TDecodeCase{"\xcf\xf0\xe8\xe2\xe5\xf2", u"Привет"},
                                           TDecodeCase{"", u""}));

TEST(DeviceTextTest, windows1251CodecIsAvailable) {
  EXPECT_TRUE(TDeviceTextDecoder().HasCodec());
}

TEST(DeviceTextTest, everyByteDecodesAsTheCodecDecodesItInALine) {
  std::string bytes;
  // Zero is among the bytes, so the text must be decoded by its length and not up to a terminator.
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  const QString expected = SystemWindows1251(bytes);
  ASSERT_EQ(expected.size(), 256);  // one character a byte, the unassigned one included
  EXPECT_EQ(DecodeDeviceText(bytes.data(), bytes.size()), expected);
}

TEST(DeviceTextTest, wholeUpperHalfDecodesToCyrillicLetters) {
  std::string bytes;
  for (int b = 0xC0; b <= 0xFF; ++b) bytes += static_cast<char>(b);
  const QString text = DecodeDeviceText(bytes.data(), bytes.size());
  ASSERT_EQ(text.size(), 64);
  // The 64 letters run without a gap in both sets: 0xC0 is U+0410, 0xDF (i = 31) is U+042F and
  // 0xFF (i = 63) is U+044F. Ё lies outside this run and has its own case above.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(text.at(i).unicode(), 0x0410 + i) << i;
}

TEST(DeviceTextTest, eachCallDecodesOnItsOwnAndOnEveryThread) {
  const std::string first = "\xc0";
  const std::string second = "\xff";
  EXPECT_EQ(DecodeDeviceText(first.data(), first.size()), QString(QChar(0x0410)));
  EXPECT_EQ(DecodeDeviceText(second.data(), second.size()), QString(QChar(0x044F)));
  QString onOther;
  // The join completes within this statement, so onOther is written before it is compared.
  std::thread([&] { onOther = DecodeDeviceText(second.data(), second.size()); }).join();
  EXPECT_EQ(onOther, QString(QChar(0x044F)));
}

}  // namespace
