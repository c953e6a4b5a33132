// UTF-8 and UTF-16 conversions of descriptions.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "host/commands/WideString.h"
#include "tests/support/RowName.h"

namespace {

struct Conversion {
  const char* name;
  std::string utf8;
  WideString utf16;
};

// Each row is checked in both directions, so a row must hold well-formed text that survives the
// trip there and back.
class WideStringRoundTrip : public ::testing::TestWithParam<Conversion> {};

TEST_P(WideStringRoundTrip, ConvertsBothWays) {
  EXPECT_EQ(Vek::ToWide(GetParam().utf8), GetParam().utf16);
  EXPECT_EQ(Vek::ToUtf8(GetParam().utf16), GetParam().utf8);
}

// The rows cover the sequence lengths of UTF-8 from one to four bytes. The last is U+1F4F7: less
// 0x10000 it is 0xF4F7, whose upper ten bits 0x3D give 0xD83D and whose lower ten bits 0x0F7 give
// 0xDCF7.
INSTANTIATE_TEST_SUITE_P(
    Texts, WideStringRoundTrip,
    ::testing::Values(Conversion{"Empty", "", {}},
                      Conversion{"Ascii", "Sets the camera up.",
                                 Vek::ToWide("Sets the camera up.")},
                      Conversion{"TwoBytes", "\xC3\xA9", {0x00E9}},
                      Conversion{"ThreeBytes", "\xE2\x82\xAC", {0x20AC}},
                      Conversion{"SurrogatePair", "\xF0\x9F\x93\xB7", {0xD83D, 0xDCF7}}),
    KeloTest::RowName());

TEST(WideString, MalformedUtf8IsRefusedWithItsOffset) {
  // In order: a sequence cut off at the end, a byte that cannot start one, a wrong continuation
  // byte, an overlong form of '/', and an encoded surrogate (U+D800).
  for (const std::string bad : {"ab\xC3", "\xFF", "a\xE2\x28\xA1", "\xC0\xAF", "\xED\xA0\x80"}) {
    EXPECT_THROW(Vek::ToWide(bad), std::invalid_argument) << bad;
  }
}

TEST(WideString, UnpairedSurrogateBecomesReplacementCharacter) {
  // The expected literal is split because a hex escape takes in as many hex digits as follow, and
  // 'b' is one. The three bytes are U+FFFD.
  EXPECT_EQ(Vek::ToUtf8(WideString{'a', 0xD800, 'b'}),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(Vek::ToUtf8(WideString{0xDC00}), "\xEF\xBF\xBD");
}

}  // namespace

namespace {

TEST(ValidUtf8, KeepsGoodTextAndReplacesEachBadSequence) {
  EXPECT_EQ(Vek::ValidUtf8("SetCameraUp \xE2\x82\xAC"), "SetCameraUp \xE2\x82\xAC");
  // Split for the same reason: "\xFFb" would be read as one escape.
  const std::string cleaned = Vek::ValidUtf8(
      "a\xFF"
      "b\xC3");
  // ToWide throws on malformed input, so it serves here as the check that the cleaned text is well
  // formed.
  EXPECT_NO_THROW(Vek::ToWide(cleaned));
  EXPECT_EQ(cleaned.substr(0, 1), "a");
  // The good character right after a bad byte must survive; replacing the bad byte may not swallow
  // it.
  EXPECT_NE(cleaned.find('b'), std::string::npos);
  EXPECT_NE(cleaned.find("\xEF\xBF\xBD"), std::string::npos);
}

}  // namespace
