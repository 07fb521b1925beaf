// The text form of the Linux store's hive files: parsing, writing back, and what is refused.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "registry/hive.h"

namespace winsys::registry::hive {
namespace {

constexpr std::u16string_view kRoot = u"HKEY_CURRENT_USER";

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string ReadFixture(const std::string& name) {
  std::ifstream file(std::string(WINSYS_TEST_DATA_DIR) + "/registry/" + name, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

Key ParseOrFail(const std::string& text) {
  Key root;
  ParseError error;
  EXPECT_TRUE(ParseHive(text, kRoot, root, error)) << "line " << error.line << ": " << error.reason;
  return root;
}

std::string Serialize(std::vector<Value> values) {
  Key root{std::u16string(kRoot), {}, {}};
  bool created = false;
  Key& key = root.FindOrAddSubkey(u"K", created);
  for (Value& value : values) key.SetValue(value.name, value.type, std::move(value.data));
  return SerializeHive(root, kRoot);
}

TEST(HiveParse, HandWrittenFixtureGivesEveryFormTypeAndByte) {
  const Key root = ParseOrFail(ReadFixture("hand_written.reg"));
  const Key* example = root.FindSubkey(u"software");
  ASSERT_NE(example, nullptr);
  EXPECT_EQ(example->name, u"Software");
  example = example->FindSubkey(u"EXAMPLE");
  ASSERT_NE(example, nullptr);

  struct Expected {
    std::u16string name;
    uint32_t type;
    std::vector<uint8_t> data;
  };
  std::vector<uint8_t> long_data;
  for (uint8_t byte = 0; byte < 0x1c; ++byte) long_data.push_back(byte);
  const std::vector<Expected> expected = {
      {u"", 1, Bytes({"d\0e\0f\0a\0u\0l\0t\0 \0t\0e\0x\0t\0\0\0", 26})},
      {u"Plain", 1, Bytes({"a\0 \0\"\0q\0u\0o\0t\0e\0d\0\"\0 \0C\0:\0\\\0p\0a\0t\0h\0\0\0", 38})},
      // The repeated section replaced the data and kept the first position.
      {u"Count", 4, {0xff, 0xff, 0xff, 0xff}},
      {u"Blob", 3, {0x01, 0x02, 0xff}},
      {u"Long", 3, long_data},
      {u"Unterminated", 1, {'a', 0, 'b', 0}},
      {u"Multi", 7, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
      {u"Expand", 2, Bytes({"%\0H\0O\0M\0E\0%\0\0\0", 14})},
      {u"Short dword", 4, {1, 2, 3}},
      {u"Quad", 11, {1, 0, 0, 0, 0, 0, 0, 0}},
      {u"Nothing", 0, {}},
      {u"Caf\u00e9 \u2615", 1, {'n', 0, 'a', 0, 0xef, 0, 'v', 0, 'e', 0, 0, 0}},
      {u"Added later", 1, {0, 0}},
  };
  ASSERT_EQ(example->values.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(example->values[i].name, expected[i].name);
    EXPECT_EQ(example->values[i].type, expected[i].type);
    EXPECT_EQ(example->values[i].data, expected[i].data);
  }

  const Key* deeper = example->FindSubkey(u"Deeper");
  ASSERT_NE(deeper, nullptr);
  EXPECT_TRUE(deeper->values.empty());
  const Key* deepest = deeper->FindSubkey(u"Deepest");
  ASSERT_NE(deepest, nullptr);
  ASSERT_EQ(deepest->values.size(), 1u);
  EXPECT_EQ(deepest->values[0].name, u"Where");
}

TEST(HiveParse, WrittenBackFixtureParsesToTheSameTree) {
  const Key first = ParseOrFail(ReadFixture("hand_written.reg"));
  const std::string text = SerializeHive(first, kRoot);
  const Key second = ParseOrFail(text);
  EXPECT_EQ(SerializeHive(second, kRoot), text);
  const Key* example = second.FindSubkey(u"Software")->FindSubkey(u"Example");
  EXPECT_EQ(example->values.size(), 13u);
  EXPECT_NE(example->FindSubkey(u"Deeper")->FindSubkey(u"Deepest"), nullptr);
}

TEST(HiveParse, AcceptsCrLfLineEndsAndAByteOrderMark) {
  const Key root = ParseOrFail(
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\A]\r\n"
      "\"v\"=hex:01,\\\r\n  02\r\n");
  const Value* value = root.FindSubkey(u"A")->FindValue(u"v");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->data, (std::vector<uint8_t>{1, 2}));
}

TEST(HiveParse, RefusesWhatItCannotReadExactly) {
  const std::string header = "Windows Registry Editor Version 5.00\n";
  struct Case {
    const char* what;
    std::string text;
    size_t line;
  };
  const std::vector<Case> cases = {
      {"empty file", "", 1},
      {"old header", "REGEDIT4\n", 1},
      {"header with trailing space", "Windows Registry Editor Version 5.00 \n", 1},
      {"invalid UTF-8", header + "[HKEY_CURRENT_USER\\\xC3]\n", 0},
      {"value before any section", header + "\"a\"=\"b\"\n", 2},
      {"other root", header + "[HKEY_LOCAL_MACHINE\\Software]\n", 2},
      {"root name as a prefix only", header + "[HKEY_CURRENT_USERS\\Software]\n", 2},
      {"section deletion", header + "[-HKEY_CURRENT_USER\\Software]\n", 2},
      {"unclosed section", header + "[HKEY_CURRENT_USER\\Software\n", 2},
      {"empty key name", header + "[HKEY_CURRENT_USER\\a\\\\b]\n", 2},
      {"trailing backslash in section", header + "[HKEY_CURRENT_USER\\a\\]\n", 2},
      {"stray text", header + "[HKEY_CURRENT_USER]\nname=\"x\"\n", 3},
      {"unterminated name", header + "[HKEY_CURRENT_USER]\n\"a=\"b\"\n", 3},
      {"unknown escape in name", header + "[HKEY_CURRENT_USER]\n\"a\\n\"=\"b\"\n", 3},
      {"NUL in name", header + std::string("[HKEY_CURRENT_USER]\n\"a\0b\"=\"c\"\n", 30), 3},
      {"space before =", header + "[HKEY_CURRENT_USER]\n\"a\" =\"b\"\n", 3},
      {"unterminated string", header + "[HKEY_CURRENT_USER]\n\"a\"=\"b\n", 3},
      {"text after string", header + "[HKEY_CURRENT_USER]\n\"a\"=\"b\" \n", 3},
      {"escaped closing quote", header + "[HKEY_CURRENT_USER]\n\"a\"=\"b\\\"\n", 3},
      {"value deletion", header + "[HKEY_CURRENT_USER]\n\"a\"=-\n", 3},
      {"unknown form", header + "[HKEY_CURRENT_USER]\n\"a\"=qword:01\n", 3},
      {"short dword", header + "[HKEY_CURRENT_USER]\n\"a\"=dword:2a\n", 3},
      {"dword not hex", header + "[HKEY_CURRENT_USER]\n\"a\"=dword:0000002g\n", 3},
      {"one-digit byte", header + "[HKEY_CURRENT_USER]\n\"a\"=hex:1,02\n", 3},
      {"not a hex byte", header + "[HKEY_CURRENT_USER]\n\"a\"=hex:zz\n", 3},
      {"trailing comma", header + "[HKEY_CURRENT_USER]\n\"a\"=hex:01,\n", 3},
      {"space in list", header + "[HKEY_CURRENT_USER]\n\"a\"=hex:01, 02\n", 3},
      {"empty hex type", header + "[HKEY_CURRENT_USER]\n\"a\"=hex():01\n", 3},
      {"type of nine digits", header + "[HKEY_CURRENT_USER]\n\"a\"=hex(100000000):01\n", 3},
      {"continuation at end", header + "[HKEY_CURRENT_USER]\n\"a\"=hex:01,\\\n", 3},
      {"continuation without a ','", header + "[HKEY_CURRENT_USER]\n\"a\"=hex:01\\\n  02\n", 3},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    Key root;
    ParseError error;
    EXPECT_FALSE(ParseHive(test.text, kRoot, root, error));
    EXPECT_EQ(error.line, test.line) << error.reason;
    EXPECT_FALSE(error.reason.empty());
  }
}

TEST(HiveParse, KeysNestAsDeepAsTheRegistryAllowsAndNoDeeper) {
  const auto section_of_depth = [](size_t depth) {
    std::string section = "[HKEY_CURRENT_USER";
    for (size_t level = 0; level < depth; ++level) section += "\\k";
    return "Windows Registry Editor Version 5.00\n" + section + "]\n";
  };
  const Key deepest = ParseOrFail(section_of_depth(kMaxKeyDepth));
  EXPECT_EQ(ParseOrFail(SerializeHive(deepest, kRoot)).subkeys.size(), 1u);
  Key root;
  ParseError error;
  EXPECT_FALSE(ParseHive(section_of_depth(kMaxKeyDepth + 1), kRoot, root, error));
  EXPECT_FALSE(ParseHive(section_of_depth(100000), kRoot, root, error));
  EXPECT_EQ(error.line, 2u);
}

TEST(HiveSerialize, ChoosesTheFormThatHoldsTheBytesExactly) {
  struct Case {
    const char* what;
    Value value;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"text and one NUL", {u"s", 1, Bytes({"a\0b\0\0\0", 6})}, "\"s\"=\"ab\""},
      {"empty text", {u"s", 1, {0, 0}}, "\"s\"=\"\""},
      {"quote and backslash", {u"s", 1, Bytes({"\"\0\\\0\0\0", 6})}, "\"s\"=\"\\\"\\\\\""},
      {"no terminator", {u"s", 1, Bytes({"a\0b\0", 4})}, "\"s\"=hex(1):61,00,62,00"},
      {"two terminators", {u"s", 1, Bytes({"a\0\0\0\0\0", 6})}, "\"s\"=hex(1):61,00,00,00,00,00"},
      {"odd byte count", {u"s", 1, Bytes({"a\0b", 3})}, "\"s\"=hex(1):61,00,62"},
      {"one byte", {u"s", 1, {0}}, "\"s\"=hex(1):00"},
      {"no bytes", {u"s", 1, {}}, "\"s\"=hex(1):"},
      {"line break", {u"s", 1, Bytes({"\n\0\0\0", 4})}, "\"s\"=hex(1):0a,00,00,00"},
      {"lone surrogate", {u"s", 1, {0x00, 0xd8, 0, 0}}, "\"s\"=hex(1):00,d8,00,00"},
      {"dword", {u"d", 4, {0x2a, 0, 0, 0}}, "\"d\"=dword:0000002a"},
      {"dword high byte", {u"d", 4, {1, 2, 3, 0xfe}}, "\"d\"=dword:fe030201"},
      {"3-byte dword", {u"d", 4, {1, 2, 3}}, "\"d\"=hex(4):01,02,03"},
      {"5-byte dword", {u"d", 4, {1, 2, 3, 4, 5}}, "\"d\"=hex(4):01,02,03,04,05"},
      {"binary", {u"b", 3, {1, 2}}, "\"b\"=hex:01,02"},
      {"empty binary", {u"b", 3, {}}, "\"b\"=hex:"},
      {"multi-string", {u"m", 7, {'a', 0, 0, 0, 0, 0}}, "\"m\"=hex(7):61,00,00,00,00,00"},
      {"expandable", {u"e", 2, {'a', 0, 0, 0}}, "\"e\"=hex(2):61,00,00,00"},
      {"big-endian dword", {u"d", 5, {0, 0, 0, 1}}, "\"d\"=hex(5):00,00,00,01"},
      {"qword", {u"q", 11, {1, 0, 0, 0, 0, 0, 0, 0}}, "\"q\"=hex(b):01,00,00,00,00,00,00,00"},
      {"largest type", {u"x", 0xffffffff, {7}}, "\"x\"=hex(ffffffff):07"},
      {"unnamed value", {u"", 1, {'v', 0, 0, 0}}, "@=\"v\""},
      {"name with quote and backslash", {u"a\"b\\c]", 3, {}}, "\"a\\\"b\\\\c]\"=hex:"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const std::string text = Serialize({test.value});
    EXPECT_EQ(text,
              "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER]\n\n"
              "[HKEY_CURRENT_USER\\K]\n" +
                  test.line + "\n\n");
    const Key root = ParseOrFail(text);
    ASSERT_EQ(root.FindSubkey(u"K")->values.size(), 1u);
    const Value& back = root.FindSubkey(u"K")->values[0];
    EXPECT_EQ(back.name, test.value.name);
    EXPECT_EQ(back.type, test.value.type);
    EXPECT_EQ(back.data, test.value.data);
  }
}

TEST(HiveSerialize, LongDataWrapsWithinEightyColumnsAndComesBackWhole) {
  std::vector<uint8_t> data;
  for (int i = 0; i < 5000; ++i) data.push_back(static_cast<uint8_t>(i * 7));
  const std::u16string long_name(300, u'n');
  const std::string text = Serialize({{long_name, 7, data}, {u"short", 3, data}});
  std::istringstream lines(text);
  size_t continuation_lines = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("\"nnn", 0) == 0) continue;  // the long name alone passes the width
    EXPECT_LE(line.size(), 80u) << line;
    if (line.rfind("  ", 0) == 0) ++continuation_lines;
  }
  EXPECT_GT(continuation_lines, 100u);
  const Key root = ParseOrFail(text);
  const Key* key = root.FindSubkey(u"K");
  EXPECT_EQ(key->FindValue(long_name)->data, data);
  EXPECT_EQ(key->FindValue(u"short")->data, data);
}

TEST(HiveNames, MatchIgnoringAsciiCaseOnlyAndKeepTheirFirstCase) {
  EXPECT_TRUE(NamesEqual(u"Software\u00e9", u"SOFTWARE\u00e9"));
  EXPECT_FALSE(NamesEqual(u"\u00e9", u"\u00c9"));  // no folding outside ASCII
  EXPECT_FALSE(NamesEqual(u"[", u"{"));  // 0x5B and 0x7B differ by 0x20 but are not letters
  EXPECT_FALSE(NamesEqual(u"ab", u"abc"));

  Key key;
  key.SetValue(u"Zeta", 4, {1});
  key.SetValue(u"alpha", 4, {2});
  key.SetValue(u"ZETA", 3, {3});
  ASSERT_EQ(key.values.size(), 2u);
  EXPECT_EQ(key.values[0].name, u"Zeta");
  EXPECT_EQ(key.values[0].type, 3u);
  EXPECT_EQ(key.values[0].data, std::vector<uint8_t>{3});
  EXPECT_EQ(key.values[1].name, u"alpha");

  bool created = false;
  key.FindOrAddSubkey(u"Second", created);
  EXPECT_TRUE(created);
  key.FindOrAddSubkey(u"first", created);
  key.FindOrAddSubkey(u"SECOND", created);
  EXPECT_FALSE(created);
  ASSERT_EQ(key.subkeys.size(), 2u);
  EXPECT_EQ(key.subkeys[0].name, u"Second");
  EXPECT_EQ(key.subkeys[1].name, u"first");
}

TEST(HiveNames, OnlyNamesWithALosslessTextFormAreStorable) {
  EXPECT_TRUE(IsStorableName(u""));
  EXPECT_TRUE(IsStorableName(u"a \"b\" \\ ] [ \t \U0001F600"));
  EXPECT_FALSE(IsStorableName(u"a\nb"));
  EXPECT_FALSE(IsStorableName(u"a\rb"));
  EXPECT_FALSE(IsStorableName(std::u16string(u"a\0b", 3)));
  EXPECT_FALSE(IsStorableName(u"\xd800"));
  EXPECT_FALSE(IsStorableName(u"\xdc00x"));
  EXPECT_TRUE(IsStorableKeyName(u"a]b"));
  EXPECT_FALSE(IsStorableKeyName(u""));
  EXPECT_FALSE(IsStorableKeyName(u"a\\b"));
}

}  // namespace
}  // namespace winsys::registry::hive
