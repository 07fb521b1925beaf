#include "sysident/disk_serial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "sysident/logic/fake_platform.h"

namespace winsys::sysident {
namespace {

std::string ReadThroughFake(const fake::DiskAnswer& answer) {
  fake::State().disk = answer;
  SerialBuffer buffer;
  buffer.fill('#');
  EXPECT_TRUE(ReadSystemDiskSerial(buffer));
  return std::string(buffer.data());
}

struct DecodeCase {
  const char* name;
  std::string driver_string;
  std::string expected;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, DecodesExchangesTrimsAndEscapes) {
  EXPECT_EQ(ReadThroughFake(fake::DiskWithSerial(GetParam().driver_string)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    DriverStrings, DecodeTable,
    ::testing::Values(DecodeCase{"PlainCopyWhenNoHexDigit", "S1Z2", "1S2Z"},
                      DecodeCase{"UnprintablePairFallsBackAndOddCountLosesLast", "ABC", "BA"},
                      DecodeCase{"HexPairs", "3a3b", ";:"},
                      DecodeCase{"HexWithLeadingSpacesTrimmed", "20204a4b4c", "KJ"},
                      DecodeCase{"ZeroByteMovesBehind", "004a", "J"},
                      DecodeCase{"ZeroByteMovesInFront", "4a00", ""},
                      DecodeCase{"LowerAndUpperHexAlikeA", "4a4B", "KJ"},
                      DecodeCase{"LowerAndUpperHexAlikeB", "4A4b", "KJ"},
                      DecodeCase{"SpacesCountAsZeroDigits", "   ", ""},
                      DecodeCase{"TabEndsBothAttempts", "A\tB", ""},
                      DecodeCase{"AllWhitespaceIsNotTrimmed", "  G", "  "},
                      DecodeCase{"InnerSpaceKept", " X Y ", "X Y"},
                      DecodeCase{"EscapedAfterExchange", "&AB<", "A&amp;&lt;B"},
                      DecodeCase{"EveryEntity", "&<>'\"x", "&lt;&amp;&apos;&gt;x&quot;"},
                      DecodeCase{"NonAsciiIsNotPrintable", "AB\xC3\xA9", ""},
                      DecodeCase{"EmptyString", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The descriptor's header begins at offset 0, so reading there would show its first bytes. With
// the usual Version of 40 they are "(" and a zero, which the exchange would empty anyway; a
// Version of 0x3A3B reads as ";:" and would show as ":;".
TEST(DiskSerial, NoSerialOffsetGivesTrueWithEmptyText) {
  for (const uint32_t version : {40u, 0x3A3Bu}) {
    for (const uint32_t offset : {0u, 0x80000000u, 0xFFFFFFFFu}) {
      fake::DiskAnswer answer = fake::DiskWithSerial("ignored", 40);
      for (size_t i = 0; i < 4; ++i) {
        answer.descriptor[0 + i] = static_cast<uint8_t>(version >> (8 * i));  // Version
        answer.descriptor[24 + i] = static_cast<uint8_t>(offset >> (8 * i));  // SerialNumberOffset
      }
      EXPECT_EQ(ReadThroughFake(answer), "") << "version " << version << ", offset " << offset;
    }
  }
}

// An empty text says which step gave nothing: each reason is that of the step that decided.
TEST(DiskSerial, AnEmptyTextSaysWhichStepGaveNothing) {
  fake::DiskAnswer no_offset = fake::DiskWithSerial("ignored", 40);
  std::fill_n(no_offset.descriptor.begin() + 24, 4, uint8_t{0});  // SerialNumberOffset
  const struct {
    fake::DiskAnswer answer;
    std::string why;
  } cases[] = {
      {no_offset, "the device reports no serial (SerialNumberOffset 0)"},
      {fake::DiskWithSerial("", platform::kDescriptorBufferSize),
       "SerialNumberOffset " + std::to_string(platform::kDescriptorBufferSize) +
           " lies beyond the " + std::to_string(platform::kDescriptorBufferSize) +
           "-byte descriptor"},
      {fake::DiskWithSerial("A\tB", 40), "the serial at SerialNumberOffset 40 decodes to no text"},
      {fake::DiskWithSerial("S1Z2", 40), ""},
  };
  for (const auto& c : cases) {
    std::string why;
    const std::string text = SerialTextFromDescriptor(c.answer.descriptor, &why);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(text.empty(), !c.why.empty()) << c.why;
  }
}

TEST(DiskSerial, FailedQueryLeavesBufferUnwritten) {
  SerialBuffer buffer;
  buffer.fill('#');
  EXPECT_FALSE(ReadSystemDiskSerial(buffer));
  EXPECT_EQ(fake::State().disk_queries, 1);
  EXPECT_EQ(buffer[0], '#');
}

TEST(DiskSerial, OffsetIsBoundedByTheBufferAlone) {
  // At the end of the buffer and past it there is no string.
  EXPECT_EQ(ReadThroughFake(fake::DiskWithSerial("", platform::kDescriptorBufferSize)), "");
  EXPECT_EQ(ReadThroughFake(fake::DiskWithSerial("", 0x7FFFFFFF)), "");
  // Anywhere inside it is read, however few bytes the driver says it wrote: that count is not
  // taken, so a driver that reports a short one still gives its serial.
  EXPECT_EQ(ReadThroughFake(fake::DiskWithSerial("XY", 9000)), "YX");
}

TEST(DiskSerial, StringWithoutTerminatorEndsAtBufferEnd) {
  // The last two bytes of the buffer, with no zero byte after them.
  const uint32_t offset = platform::kDescriptorBufferSize - 2;
  EXPECT_EQ(ReadThroughFake(fake::DiskWithSerial("PQ", offset)), "QP");
}

TEST(DiskSerial, LongTextsAreCutTo999Bytes) {
  // A plain string longer than the decode buffer keeps its first 999 characters; an even count
  // of them survives the exchange.
  const std::string letters(5000, 'x');
  EXPECT_EQ(ReadThroughFake(fake::DiskWithSerial(letters)), std::string(998, 'x'));

  // Hex input decodes into at most 999 bytes as well.
  std::string hex;
  for (int i = 0; i < 1500; ++i) hex += "41";
  EXPECT_EQ(ReadThroughFake(fake::DiskWithSerial(hex)), std::string(998, 'A'));

  // Escaping grows the text past 999 bytes; the cut may split an entity.
  const std::string ampersands(600, '&');
  const std::string escaped = ReadThroughFake(fake::DiskWithSerial(ampersands));
  ASSERT_EQ(escaped.size(), kMaxDecodedLength);
  EXPECT_EQ(escaped.substr(0, 10), "&amp;&amp;");
  EXPECT_EQ(escaped.substr(995), "&amp");
}

TEST(DiskSerial, UnprintableCharacterAfterTheCutStillEmptiesTheText) {
  std::string input(1200, 'x');
  input += '\x01';
  EXPECT_EQ(ReadThroughFake(fake::DiskWithSerial(input)), "");
}

TEST(ReplaceChar, SearchesOnBehindTheFirstInsertedCharacter) {
  std::string text = "a&b&";
  ReplaceChar(text, '&', "&amp;");
  EXPECT_EQ(text, "a&amp;b&amp;");
  std::string none = "abc";
  ReplaceChar(none, '<', "&lt;");
  EXPECT_EQ(none, "abc");
}

}  // namespace
}  // namespace winsys::sysident
