#include "sysident/bios_serial.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sysident/logic/fake_platform.h"

namespace winsys::sysident {
namespace {

// Values reach this logic as text already: a number becomes its string where the property is
// read, which the Windows layer's tests cover under Wine.
// A null SerialNumber, or one that Get or VariantChangeType could not deliver.
const std::optional<std::u16string> kNoSerial = std::nullopt;

struct FirmwareCase {
  const char* name;
  std::vector<std::optional<std::u16string>> serials;
  std::string expected;
};

void PrintTo(const FirmwareCase& c, std::ostream* os) { *os << c.name; }

class FirmwareTable : public ::testing::TestWithParam<FirmwareCase> {};

TEST_P(FirmwareTable, TrimsDropsSortsAndJoins) {
  fake::State().firmware = {GetParam().serials, false};
  EXPECT_EQ(ReadBiosId(), GetParam().expected);
  EXPECT_EQ(fake::State().firmware_enumerations, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Serials, FirmwareTable,
    ::testing::Values(FirmwareCase{"OnlySpacesAndTabsTrimmed", {u"  ABC\t"}, "ABC"},
                      FirmwareCase{"LineFeedsKept", {u"\nA\n"}, "\nA\n"},
                      FirmwareCase{"OtherBlanksKept", {u"\r\v\fA\u00a0"}, "\r\v\fA\xc2\xa0"},
                      FirmwareCase{"InnerBlanksKept", {u" A \t B "}, "A \t B"},
                      FirmwareCase{"BlankOnlyIsDropped", {u" \t \t"}, ""},
                      FirmwareCase{"SortedAscending", {u"B2", u"A1"}, "A1B2"},
                      FirmwareCase{"UpperCaseSortsFirst", {u"abc", u"ABC"}, "ABCabc"},
                      FirmwareCase{"PrefixSortsFirst", {u"AB", u"A"}, "AAB"},
                      FirmwareCase{"DuplicatesKept", {u"X", u"X"}, "XX"},
                      FirmwareCase{"NullAndBlankSkipped", {u"C", kNoSerial, u"  "}, "C"},
                      FirmwareCase{"TrimmedBeforeSorting", {u"B", u" \tA"}, "AB"},
                      // Its first UTF-8 byte is 0xC3, above every ASCII byte.
                      FirmwareCase{
                          "NonAsciiSortsAfterAscii", {u"\u00e9x", u"z", u"~"}, "z~\xc3\xa9x"},
                      // A system string ends at its first NUL; what is left is then trimmed.
                      FirmwareCase{"CutAtNul", {std::u16string(u"AB \0CD", 6)}, "AB"},
                      FirmwareCase{"NoInstances", {}, ""},
                      FirmwareCase{"OnlyNulls", {kNoSerial, kNoSerial}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BiosId, FailureAfterTwoSerialsDropsThem) {
  fake::State().firmware = {{u"A1", u"B2"}, true};
  EXPECT_EQ(ReadBiosId(), "");
}

TEST(BiosId, FailureBeforeAnyInstanceGivesNothing) {
  fake::State().firmware = {{}, true};
  EXPECT_EQ(ReadBiosId(), "");
}

TEST(BiosId, EveryCallEnumeratesAgain) {
  fake::State().firmware = {{u"S1"}, false};
  EXPECT_EQ(ReadBiosId(), "S1");
  fake::State().firmware = {{u"S2"}, false};
  EXPECT_EQ(ReadBiosId(), "S2");
  EXPECT_EQ(fake::State().firmware_enumerations, 2);
}

}  // namespace
}  // namespace winsys::sysident
