// Typed data: the bytes each type is stored as, what each stored form reads as, and what is
// refused before a write.
#include "registry/ext/typed_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "registry/ext/platform.h"

namespace winsys::registry::ext {
namespace {

namespace p = platform;

struct RoundTrip {
  const char* label;
  uint32_t type;
  Data data;
  Bytes bytes;  // exactly what Windows stores, as regedit exports it
};

TEST(TypedData, EachTypeIsStoredAsWindowsStoresItAndReadsBackTheSame) {
  const RoundTrip cases[] = {
      {"REG_SZ with its terminator", p::kRegSz, std::u16string(u"hé"), {'h', 0, 0xe9, 0, 0, 0}},
      {"REG_SZ empty", p::kRegSz, std::u16string(), {0, 0}},
      {"REG_EXPAND_SZ", p::kRegExpandSz, std::u16string(u"%A%"), {'%', 0, 'A', 0, '%', 0, 0, 0}},
      {"REG_SZ beyond the BMP", p::kRegSz, std::u16string(u"😀"), {0x3d, 0xd8, 0x00, 0xde, 0, 0}},
      {"REG_MULTI_SZ",
       p::kRegMultiSz,
       TextList{u"a", u"bc"},
       {'a', 0, 0, 0, 'b', 0, 'c', 0, 0, 0, 0, 0}},
      {"REG_MULTI_SZ empty: the list's terminator alone", p::kRegMultiSz, TextList{}, {0, 0}},
      {"REG_DWORD little-endian", p::kRegDword, uint32_t{0x01020304}, {4, 3, 2, 1}},
      {"REG_DWORD largest", p::kRegDword, uint32_t{0xffffffff}, {0xff, 0xff, 0xff, 0xff}},
      {"REG_DWORD_BIG_ENDIAN", p::kRegDwordBigEndian, uint32_t{0x01020304}, {1, 2, 3, 4}},
      {"REG_QWORD", p::kRegQword, uint64_t{0x0102030405060708}, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"REG_QWORD largest", p::kRegQword, std::numeric_limits<uint64_t>::max(), Bytes(8, 0xff)},
      {"REG_BINARY", p::kRegBinary, Bytes{0, 1, 0xff}, {0, 1, 0xff}},
      {"REG_BINARY empty", p::kRegBinary, Bytes{}, {}},
      {"REG_NONE", p::kRegNone, Bytes{7}, {7}},
      {"REG_LINK as bytes", p::kRegLink, Bytes{'a', 0}, {'a', 0}},
      {"an unnamed type as bytes", 0x20000, Bytes{1, 2}, {1, 2}},
  };
  for (const RoundTrip& entry : cases) {
    EXPECT_EQ(EncodeData(entry.type, entry.data), entry.bytes) << entry.label;
    EXPECT_EQ(DecodeData(entry.type, entry.bytes), entry.data) << entry.label;
  }
}

struct Read {
  const char* label;
  uint32_t type;
  Bytes bytes;
  Data data;
};

TEST(TypedData, StoredFormsThatOthersWriteReadWithoutLoss) {
  const Read cases[] = {
      {"a string without its terminator keeps every character",
       p::kRegSz,
       {'a', 0, 'b', 0},
       std::u16string(u"ab")},
      {"an odd last byte is dropped", p::kRegSz, {'a', 0, 'b'}, std::u16string(u"a")},
      {"NULs inside a string stay",
       p::kRegSz,
       {'a', 0, 0, 0, 'b', 0, 0, 0},
       std::u16string(u"a\0b", 3)},
      {"no data is the empty string", p::kRegExpandSz, {}, std::u16string()},
      {"a list without terminators keeps its last text",
       p::kRegMultiSz,
       {'a', 0, 0, 0, 'b', 0},
       TextList{u"a", u"b"}},
      {"a list ends at its first empty text",
       p::kRegMultiSz,
       {'a', 0, 0, 0, 0, 0, 'b', 0, 0, 0, 0, 0},
       TextList{u"a"}},
      {"a list of no bytes is empty", p::kRegMultiSz, {}, TextList{}},
      {"a list of two NULs is empty", p::kRegMultiSz, {0, 0, 0, 0}, TextList{}},
      {"a REG_DWORD of 3 bytes reads as its bytes", p::kRegDword, {1, 2, 3}, Bytes{1, 2, 3}},
      {"a REG_DWORD of 8 bytes reads as its bytes", p::kRegDword, Bytes(8, 1), Bytes(8, 1)},
      {"a REG_QWORD of 4 bytes reads as its bytes", p::kRegQword, {1, 0, 0, 0}, Bytes{1, 0, 0, 0}},
  };
  for (const Read& entry : cases) {
    EXPECT_EQ(DecodeData(entry.type, entry.bytes), entry.data) << entry.label;
  }
}

TEST(TypedData, EachTypeHasItsKindAndItsWin32Name) {
  const std::pair<uint32_t, DataKind> kinds[] = {
      {p::kRegSz, DataKind::kText},
      {p::kRegExpandSz, DataKind::kText},
      {p::kRegMultiSz, DataKind::kTextList},
      {p::kRegDword, DataKind::kNumber32},
      {p::kRegDwordBigEndian, DataKind::kNumber32},
      {p::kRegQword, DataKind::kNumber64},
      {p::kRegBinary, DataKind::kBytes},
      {p::kRegNone, DataKind::kBytes},
      {p::kRegLink, DataKind::kBytes},
      {p::kRegResourceList, DataKind::kBytes},
      {12, DataKind::kBytes},
  };
  for (const auto& [type, kind] : kinds) EXPECT_EQ(KindOfType(type), kind) << type;
  for (uint32_t type = 0; type <= 11; ++type) {
    const std::string_view name = TypeName(type);
    ASSERT_FALSE(name.empty()) << type;
    EXPECT_EQ(TypeByName(name), type) << name;
  }
  EXPECT_EQ(TypeName(p::kRegDwordBigEndian), "REG_DWORD_BIG_ENDIAN");
  EXPECT_EQ(TypeName(p::kRegQword), "REG_QWORD");
  EXPECT_EQ(TypeName(12), "");
  EXPECT_FALSE(TypeByName("reg_sz"));  // exactly as Win32 writes it
  EXPECT_FALSE(TypeByName("REG_QWORD_LITTLE_ENDIAN"));
  EXPECT_FALSE(TypeByName(""));
}

TEST(TypedData, ListsThatWouldNotReadBackTheSameAreRefused) {
  EXPECT_EQ(TextListRefusal({}), nullptr);
  EXPECT_EQ(TextListRefusal({u"a", u"b c"}), nullptr);
  EXPECT_NE(TextListRefusal({u"a", u""}), nullptr);
  EXPECT_NE(TextListRefusal({u""}), nullptr);
  EXPECT_NE(TextListRefusal({std::u16string(u"a\0b", 3)}), nullptr);
}

TEST(TypedData, ADwordIsAnIntegerFromZeroTo2To32Minus1) {
  EXPECT_EQ(Number32FromScript(0), 0u);
  EXPECT_EQ(Number32FromScript(-0.0), 0u);
  EXPECT_EQ(Number32FromScript(4294967295.0), 0xffffffffu);
  EXPECT_EQ(Number32FromScript(123), 123u);
  const double refused[] = {-1,
                            4294967296.0,
                            0.5,
                            -0.5,
                            1e308,
                            std::nan(""),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()};
  for (const double number : refused) EXPECT_FALSE(Number32FromScript(number)) << number;
}

}  // namespace
}  // namespace winsys::registry::ext
