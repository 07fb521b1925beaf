// The text form of the Linux store's hive files: parsing every form regedit writes or reads,
// writing back in the same form, and what is refused.
#include "registry/hive/hive.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/text.h"
#include "registry/hive/hive_text.h"
#include "registry/hive/parser.h"
#include "registry/hive/writer.h"
#include "support/reg_files.h"

namespace winsys::registry::hive {
namespace {

using testing_support::Utf16File;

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

// The key's values, in order, are exactly `expected`.
void ExpectValues(const Key& key, const std::vector<Value>& expected) {
  ASSERT_EQ(key.values.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(key.values[i].name, expected[i].name);
    EXPECT_EQ(key.values[i].type, expected[i].type);
    EXPECT_EQ(key.values[i].data, expected[i].data);
  }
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

  std::vector<uint8_t> long_data;
  for (uint8_t byte = 0; byte < 0x1c; ++byte) long_data.push_back(byte);
  const std::vector<Value> expected = {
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
  ExpectValues(*example, expected);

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

// One hive, as every form of file that regedit writes or reads holds it.
constexpr std::u16string_view kSampleText =
    u"Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER]\n\n"
    u"[HKEY_CURRENT_USER\\K]\n\"Caf\u00e9 "
    u"\u2615\"=\"\u65e5\u672c\u8a9e\"\n\"n\"=dword:0000002a\n\n";

std::string WithCrLf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::u16string WithCrLf(std::u16string_view text) {
  std::u16string out;
  for (char16_t c : text) {
    if (c == u'\n') out += u'\r';
    out += c;
  }
  return out;
}

TEST(HiveParse, ReadsEveryEncodingAndLineEndAndWritesEachBackAsItCame) {
  const std::string utf8 = WideToUtf8(kSampleText);
  struct Case {
    const char* what;
    std::string file;
    TextEncoding encoding;
    LineEnd line_end;
  };
  const std::vector<Case> cases = {
      {"UTF-8", utf8, TextEncoding::kUtf8, LineEnd::kLf},
      {"UTF-8, CRLF", WithCrLf(utf8), TextEncoding::kUtf8, LineEnd::kCrLf},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + utf8, TextEncoding::kUtf8WithByteOrderMark, LineEnd::kLf},
      {"UTF-8 with BOM, CRLF", "\xEF\xBB\xBF" + WithCrLf(utf8),
       TextEncoding::kUtf8WithByteOrderMark, LineEnd::kCrLf},
      {"UTF-16LE", Utf16File(kSampleText), TextEncoding::kUtf16LittleEndian, LineEnd::kLf},
      {"UTF-16LE, CRLF", Utf16File(WithCrLf(kSampleText)), TextEncoding::kUtf16LittleEndian,
       LineEnd::kCrLf},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    Key root = ParseOrFail(test.file);
    EXPECT_EQ(root.form.encoding, test.encoding);
    EXPECT_EQ(root.form.line_end, test.line_end);
    const Key* key = root.FindSubkey(u"K");
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(key->values.size(), 2u);
    EXPECT_EQ(key->values[0].name, u"Caf\u00e9 \u2615");
    EXPECT_EQ(key->values[0].data, Bytes({"\xe5\x65\x2c\x67\x9e\x8a\0\0", 8}));
    EXPECT_EQ(SerializeHive(root, kRoot), test.file);

    // A change keeps the form, so that a file regedit wrote stays one that it imports.
    root.FindSubkey(u"K")->SetValue(u"added", 4, {1, 0, 0, 0});
    const std::string changed = SerializeHive(root, kRoot);
    const Key reread = ParseOrFail(changed);
    EXPECT_EQ(reread.form.encoding, test.encoding);
    EXPECT_EQ(reread.form.line_end, test.line_end);
    EXPECT_EQ(reread.FindSubkey(u"K")->values.size(), 3u);
    EXPECT_EQ(changed.substr(0, 2) == "\xFF\xFE",
              test.encoding == TextEncoding::kUtf16LittleEndian);
  }
}

TEST(HiveParse, RegeditsOwnExportComesBackByteForByte) {
  const std::string exported = ReadFixture("regedit_export.reg");
  const Key root = ParseOrFail(exported);
  const Key* key = root.FindSubkey(u"Software")->FindSubkey(u"Winsys Fixture");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->FindValue(u"")->data, Bytes({"d\0e\0f\0a\0u\0l\0t\0\0\0", 16}));
  EXPECT_EQ(key->FindValue(u"Caf\u00e9 \u2615")->data,
            Bytes({"\xe5\x65\x2c\x67\x9e\x8a \0n\0a\0\xef\0v\0e\0\0\0", 20}));
  EXPECT_EQ(key->FindValue(u"Count")->data, (std::vector<uint8_t>{0x2a, 0, 0, 0}));
  EXPECT_EQ(key->FindValue(u"Quad")->type, 11u);
  EXPECT_EQ(key->FindValue(u"Long")->data.size(), 48u);
  EXPECT_EQ(key->FindSubkey(u"Deeper")->FindValue(u"where")->type, 1u);

  // The export leaves out the sections above its key, which the store writes.
  const std::string parents =
      Utf16File(u"[HKEY_CURRENT_USER]\r\n\r\n[HKEY_CURRENT_USER\\Software]\r\n\r\n");
  const size_t header_end = exported.find(Utf16File(u"\r\n\r\n").substr(2));
  ASSERT_NE(header_end, std::string::npos);
  std::string expected = exported;
  expected.insert(header_end + 8, parents.substr(2));
  EXPECT_EQ(SerializeHive(root, kRoot), expected);
}

TEST(HiveParse, AcceptsTheSlipsThatRegeditAccepts) {
  const std::string header = "Windows Registry Editor Version 5.00\n";
  const std::string plain = header + "[HKEY_CURRENT_USER\\K]\n\"a\"=\"b\"\n\"d\"=hex:01,02\n";
  const std::string expected = SerializeHive(ParseOrFail(plain), kRoot);
  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"space and tab after ']'",
       header + "[HKEY_CURRENT_USER\\K] \t\n\"a\"=\"b\"\n\"d\"=hex:01,02\n"},
      {"indented lines",
       "  " + header + "\t[HKEY_CURRENT_USER\\K]\n  \"a\"=\"b\"\n\t\"d\"=hex:01,02\n"},
      {"space around '='", header + "[HKEY_CURRENT_USER\\K]\n\"a\" = \"b\"\n\"d\"\t=\thex:01,02\n"},
      {"space after the data",
       header + "[HKEY_CURRENT_USER\\K]\n\"a\"=\"b\" \n\"d\"=hex:01,02\t\n"},
      {"space around a continuation",
       header + "[HKEY_CURRENT_USER\\K]\n\"a\"=\"b\"\n\"d\"=hex:01,\\ \n\t02 \n"},
      {"REGEDIT4", "REGEDIT4\r\n[HKEY_CURRENT_USER\\K]\r\n\"a\"=\"b\"\r\n\"d\"=hex:01,02\r\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    Key root = ParseOrFail(test.text);
    root.form = FileForm{};  // compared as a new file would be written
    EXPECT_EQ(SerializeHive(root, kRoot), expected);
  }

  // Key names are taken as they stand inside the brackets, as regedit takes them.
  EXPECT_NE(ParseOrFail(header + "[HKEY_CURRENT_USER\\K ]\n").FindSubkey(u"K "), nullptr);

  const Key empty = ParseOrFail("");
  EXPECT_TRUE(empty.values.empty());
  EXPECT_TRUE(empty.subkeys.empty());
  EXPECT_EQ(empty.form.encoding, TextEncoding::kUtf8);
}

TEST(HiveParse, ReadsARegedit4FileAsAnsiAndWritesItBackAsUnicode) {
  const Key root = ParseOrFail(
      "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\K]\r\n\"caf\xe9\"=\"\x80 \x81\"\r\n"
      "\"x\"=hex(2):25,50,25,00\r\n\"m\"=hex(7):61,00,e9,00,00\r\n\"z\"=hex(1):61,62\r\n"
      "\"e\"=hex(1):\r\n\"b\"=hex:e9\r\n");
  const Key* key = root.FindSubkey(u"K");
  ASSERT_NE(key, nullptr);
  // As Wine's regedit imports the same file: the string types become UTF-16 with a NUL.
  const std::vector<Value> expected = {
      {u"caf\u00e9", 1, {0xac, 0x20, ' ', 0, 0x81, 0, 0, 0}},
      {u"x", 2, Bytes({"%\0P\0%\0\0\0", 8})},
      {u"m", 7, Bytes({"a\0\0\0\xe9\0\0\0\0\0", 10})},
      {u"z", 1, Bytes({"a\0b\0\0\0", 6})},
      {u"e", 1, {}},
      {u"b", 3, {0xe9}},
  };
  ExpectValues(*key, expected);
  EXPECT_EQ(root.form.encoding, TextEncoding::kUtf16LittleEndian);
  const std::string written = SerializeHive(root, kRoot);
  EXPECT_EQ(written.substr(0, 6), Utf16File(u"Wi"));
  const Key reread = ParseOrFail(written);
  EXPECT_EQ(reread.FindSubkey(u"K")->values.size(), expected.size());
  EXPECT_EQ(SerializeHive(reread, kRoot), written);
}

TEST(HiveParse, CommentLinesStayInTheirPlaceThroughAChange) {
  const std::string file =
      "Windows Registry Editor Version 5.00\n\n; at the top\n[HKEY_CURRENT_USER]\n\n"
      "; before K\n  ;   indented \xe2\x98\x95\n[HKEY_CURRENT_USER\\K]\n\"a\"=\"b\"\n; before c\n"
      "\"c\"=dword:00000001\n\n[HKEY_CURRENT_USER\\K\\L]\n\n; at the end\n";
  Key root = ParseOrFail(file);
  EXPECT_EQ(SerializeHive(root, kRoot), file);

  bool created = false;
  Key& key = *root.FindSubkey(u"K");
  key.SetValue(u"a", 3, {7});
  key.SetValue(u"new", 3, {8});
  key.FindOrAddSubkey(u"M", created);
  EXPECT_EQ(SerializeHive(root, kRoot),
            "Windows Registry Editor Version 5.00\n\n; at the top\n[HKEY_CURRENT_USER]\n\n"
            "; before K\n  ;   indented \xe2\x98\x95\n[HKEY_CURRENT_USER\\K]\n\"a\"=hex:07\n"
            "; before c\n\"c\"=dword:00000001\n\"new\"=hex:08\n\n[HKEY_CURRENT_USER\\K\\L]\n\n"
            "[HKEY_CURRENT_USER\\K\\M]\n\n; at the end\n");

  // Before the first section they go to the top; a repeated section and a repeated value keep
  // theirs with the first.
  const Key merged = ParseOrFail(
      "Windows Registry Editor Version 5.00\n; one\n[HKEY_CURRENT_USER\\K]\n\"a\"=\"1\"\n"
      "; two\n[HKEY_CURRENT_USER\\K]\n; three\n\"a\"=\"2\"\n");
  EXPECT_EQ(SerializeHive(merged, kRoot),
            "Windows Registry Editor Version 5.00\n\n; one\n[HKEY_CURRENT_USER]\n\n"
            "; two\n[HKEY_CURRENT_USER\\K]\n; three\n\"a\"=\"2\"\n\n");
}

TEST(HiveRemove, TakesOutOneEntryAndKeepsTheOrderTheIndexAndTheComments) {
  Key root = ParseOrFail(
      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\K]\n; before a\n\"a\"=\"1\"\n"
      "; before b\n\"b\"=\"2\"\n; before c\n\"c\"=\"3\"\n\n[HKEY_CURRENT_USER\\K\\L]\n\n"
      "[HKEY_CURRENT_USER\\K\\L\\Deep]\n\n[HKEY_CURRENT_USER\\K\\M]\n\n");
  Key& key = *root.FindSubkey(u"K");
  EXPECT_TRUE(key.RemoveValue(u"B"));  // any ASCII case
  EXPECT_FALSE(key.RemoveValue(u"b"));
  EXPECT_TRUE(key.RemoveSubkey(u"l"));
  EXPECT_FALSE(key.RemoveSubkey(u"Deep"));  // only a subkey of this key
  EXPECT_EQ(SerializeHive(root, kRoot),
            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER]\n\n"
            "[HKEY_CURRENT_USER\\K]\n; before a\n\"a\"=\"1\"\n; before b\n; before c\n"
            "\"c\"=\"3\"\n\n[HKEY_CURRENT_USER\\K\\M]\n\n");
  EXPECT_TRUE(key.RemoveValue(u"c"));  // the last: its comments still stay
  EXPECT_EQ(SerializeHive(root, kRoot),
            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER]\n\n"
            "[HKEY_CURRENT_USER\\K]\n; before a\n\"a\"=\"1\"\n; before b\n; before c\n\n"
            "[HKEY_CURRENT_USER\\K\\M]\n\n");

  // Long lists are indexed: after a removal every name is still found where it now stands.
  Key many;
  bool created = false;
  for (int i = 0; i < 40; ++i) {
    const std::u16string name = Utf8ToWide("n" + std::to_string(i));
    many.SetValue(name, 4, {static_cast<uint8_t>(i)});
    many.FindOrAddSubkey(name, created);
  }
  EXPECT_TRUE(many.RemoveValue(u"n3"));
  EXPECT_TRUE(many.RemoveSubkey(u"n3"));
  many.SetValue(u"n40", 4, {40});
  many.FindOrAddSubkey(u"n40", created);
  EXPECT_TRUE(created);
  for (int i = 0; i <= 40; ++i) {
    const std::u16string name = Utf8ToWide("n" + std::to_string(i));
    SCOPED_TRACE(i);
    const Value* value = many.FindValue(name);
    const Key* subkey = many.FindSubkey(name);
    if (i == 3) {
      EXPECT_EQ(value, nullptr);
      EXPECT_EQ(subkey, nullptr);
      continue;
    }
    ASSERT_NE(value, nullptr);
    ASSERT_NE(subkey, nullptr);
    EXPECT_EQ(value->data, std::vector<uint8_t>{static_cast<uint8_t>(i)});
    EXPECT_EQ(subkey->name, name);
  }
  EXPECT_EQ(many.values.size(), 40u);
  EXPECT_EQ(many.values[3].name, u"n4");
}

TEST(HiveCount, CountsKeysBelowTheRootAndEveryValue) {
  const EntryCounts counts = CountEntries(ParseOrFail(ReadFixture("hand_written.reg")));
  EXPECT_EQ(counts.keys, 4u);  // Software, Example, Deeper, Deepest
  EXPECT_EQ(counts.values, 14u);
}

TEST(HiveParse, RefusesWhatItCannotReadExactly) {
  const std::string header = "Windows Registry Editor Version 5.00\n";
  struct Case {
    const char* what;
    std::string text;
    size_t line;
  };
  const std::vector<Case> cases = {
      // regedit refuses these headers too.
      {"header with trailing space", "Windows Registry Editor Version 5.00 \n", 1},
      {"UTF-8 REGEDIT4", "\xEF\xBB\xBFREGEDIT4\n", 1},
      {"only line ends", "\n\n", 1},
      {"invalid UTF-8", header + "\n[HKEY_CURRENT_USER\\\xC3]\n", 3},
      {"UTF-16 lone surrogate", Utf16File(u"Windows Registry Editor Version 5.00\r\n\xD800\r\n"),
       2},
      {"UTF-16 half a unit", Utf16File(u"Windows Registry Editor Version 5.00\n") + "x", 2},
      // regedit ignores what follows a section's ']' and a value, and takes '#' lines as
      // comments; here they are more likely a slip that would change a name or lose a line.
      {"text after section", header + "[HKEY_CURRENT_USER\\a]x\n", 2},
      {"comment after value", header + "[HKEY_CURRENT_USER]\n\"a\"=\"b\" ; c\n", 3},
      {"hash line", header + "[HKEY_CURRENT_USER]\n# c\n", 3},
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
      {"unterminated string", header + "[HKEY_CURRENT_USER]\n\"a\"=\"b\n", 3},
      {"text after string", header + "[HKEY_CURRENT_USER]\n\"a\"=\"b\" x\n", 3},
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

// "\\k" `depth` times.
std::string DeepPath(size_t depth) {
  std::string path;
  for (size_t level = 0; level < depth; ++level) path += "\\k";
  return path;
}

// A check of the bytes alone gives the parse's verdict and its first fault, whatever came before
// the fault: sections, values of every form, comments, continuations, other encodings.
TEST(HiveParse, ACheckWithoutTheTreeGivesTheParsesVerdictAndFirstFault) {
  const std::string header = "Windows Registry Editor Version 5.00\n";
  const std::string body =
      "; a comment\n[HKEY_CURRENT_USER\\Software\\A]\n\"s\"=\"text\"\n\"d\"=dword:0000002a\n"
      "\"b\"=hex:01,02,\\\n  03\n@=hex(7):61,00,00,00\n[HKEY_CURRENT_USER\\Software\\A]\n"
      "\"s\"=\"again\"\n";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"hand-written fixture", ReadFixture("hand_written.reg")},
      {"every form", header + body},
      {"UTF-16", Utf16File(u"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\A]\r\n"
                           u"\"\u00e9\"=\"\U0001F600\"\r\n")},
      {"REGEDIT4", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"a\"=hex(2):41,42\n\"\xE9\"=\"\xE9\"\n"},
      {"empty", ""},
      {"fault after values", header + body + "\"x\"=dword:1\n"},
      {"fault in a continuation", header + body + "\"x\"=hex:01,\\\n 0g\n"},
      {"continuation at the end", header + body + "\"x\"=hex:01,\\\n"},
      {"other root after sections", header + body + "[HKEY_LOCAL_MACHINE\\A]\n"},
      {"invalid UTF-8 late", header + body + "\"\xC3\"=\"\"\n"},
      {"UTF-16 lone surrogate late",
       Utf16File(
           u"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"a\"=\"\xDC00\"\n")},
      {"NUL in a name late", header + body + std::string("\"a\0\"=\"\"\n", 7)},
      {"deeper than allowed",
       header + body + "[HKEY_CURRENT_USER" + DeepPath(kMaxKeyDepth + 1) + "]\n"},
  };
  size_t accepted = 0;
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    Key root;
    ParseError parse_error;
    ParseError check_error;
    const bool parsed = ParseHive(text, kRoot, root, parse_error);
    EXPECT_EQ(CheckHive(text, kRoot, check_error), parsed);
    EXPECT_EQ(check_error.line, parse_error.line);
    EXPECT_EQ(check_error.reason, parse_error.reason);
    accepted += parsed ? 1 : 0;
  }
  EXPECT_EQ(accepted, 5u);  // the first five; the rest each have their fault
}

// The check reads the rules apart from the parse, scanning eight bytes at a time and never joining
// a continued hex list: each case sits where such a reading could slip (a quote or escape at a
// block's edge, a piece of a byte on each line, a line that looks like a section inside a list, a
// CR that is not a line end, a fault that the depth or the root would hide). `line` is the
// parse's fault, 0 where it accepts; the check must give the same, with the same reason.
TEST(HiveParse, TheCheckAgreesWithTheParseOnHostileLines) {
  const std::string header = "Windows Registry Editor Version 5.00\n";
  const std::string key = header + "[HKEY_CURRENT_USER\\K]\n";
  struct Case {
    const char* what;
    std::string text;
    size_t line;
  };
  const std::vector<Case> cases = {
      {"quote at a block's last byte", key + "\"1234567\"=\"x\"\n", 0},
      {"escape across a block's edge", key + "\"123456\\\"\"=\"x\"\n", 0},
      {"escaped backslash before the quote", key + "\"a\"=\"0123456789abcde\\\\\"\n", 0},
      {"escaped quote that leaves the text open", key + "\"a\"=\"0123456789abcde\\\"\n", 3},
      {"unknown escape after a long run", key + "\"a\"=\"0123456789abcdef\\t\"\n", 3},
      {"backslash as the line's last byte", key + "\"a\"=\"0123456789\\\n", 3},
      {"quote inside the text", key + "\"a\"=\"01234567\"89\"\n", 3},
      {"empty value name", key + "\"\"=\"x\"\n", 0},
      {"unnamed value, spaces around '='", key + "@ \t= \tdword:0000ABcd \t\n", 0},
      {"unnamed value without '='", key + "@x\n", 3},
      {"CR inside a value name", key + "\"a\rb\"=\"x\"\n", 3},
      {"CR inside a text", key + "\"a\"=\"b\rc\"\n", 0},
      {"two CRs at a line's end", key + "\"a\"=\"b\"\r\r\n", 3},
      {"NUL in a long value name", key + std::string("\"0123456789\0\"=\"x\"\n", 17), 3},
      {"NUL in a text", key + std::string("\"a\"=\"b\0c\"\n", 10), 0},
      {"multi-byte characters around quotes", key + "\"\xC3\xA9\"=\"\xF0\x9F\x98\x80\\\"\"\n", 0},
      {"dword of nine digits", key + "\"a\"=dword:000000001\n", 3},
      {"dword with a space after ':'", key + "\"a\"=dword: 0000001\n", 3},
      {"dword with 'G'", key + "\"a\"=dword:0000000G\n", 3},
      {"form in upper case", key + "\"a\"=HEX:01\n", 3},
      {"nothing after '='", key + "\"a\"=\n", 3},
      {"hex type of eight digits", key + "\"a\"=hex(FFFFFFFF):01\n", 0},
      {"hex type without '):'", key + "\"a\"=hex(2:01\n", 3},
      {"hex type with text before '):'", key + "\"a\"=hex(2)x):01\n", 3},
      {"hex type 0, empty list", key + "\"a\"=hex(0):\n", 0},
      {"byte split over two lines", key + "\"a\"=hex:0\\\n1\n", 0},
      {"comma on the next line", key + "\"a\"=hex:01\\\n  ,02\n", 0},
      {"empty list continued to an empty line", key + "\"a\"=hex:\\\n\n", 0},
      {"continued list ending in ','", key + "\"a\"=hex:01,\\\n\n", 3},
      {"continuation onto a section line", key + "\"a\"=hex:01,\\\n[HKEY_CURRENT_USER\\B]\n", 3},
      {"continuation onto a comment", key + "\"a\"=hex:01,\\\n; 02\n", 3},
      {"continuation at the end after lines", key + "\"a\"=hex:01,\\\n02,\\\n", 4},
      {"three-digit byte over a line end", key + "\"a\"=hex:01,0\\\n02\n", 3},
      {"uppercase hex bytes", key + "\"a\"=hex:AB,cD,\\\n  eF\n", 0},
      {"indented section, spaces after ']'", header + " \t[HKEY_CURRENT_USER\\K] \t\r\n", 0},
      {"root in another case", header + "[hkey_current_user\\K]\n", 0},
      {"root alone", header + "[HKEY_CURRENT_USER]\n", 0},
      {"empty section", header + "[]\n", 2},
      {"a lone '['", header + "[\n", 2},
      {"root with a letter outside ASCII", header + "[HKEY_CURRENT_USE\xC5\x94]\n", 2},
      {"CR inside a key name", header + "[HKEY_CURRENT_USER\\a\rb]\n", 2},
      {"NUL inside a key name", header + std::string("[HKEY_CURRENT_USER\\a\0b]\n", 24), 2},
      {"empty name below the depth limit",
       header + "[HKEY_CURRENT_USER\\a\\\\b" + DeepPath(kMaxKeyDepth) + "]\n", 2},
      {"the deepest key", header + "[HKEY_CURRENT_USER" + DeepPath(kMaxKeyDepth) + "]\n", 0},
      {"one deeper, then an empty name",
       header + "[HKEY_CURRENT_USER" + DeepPath(kMaxKeyDepth) + "\\\\]\n", 2},
      {"value before any section after a comment", header + "; c\n@=\"x\"\n", 3},
      {"CRLF file, fault on its last line",
       "Windows Registry Editor Version 5.00\r\n"
       "[HKEY_CURRENT_USER\\K]\r\n\"a\"=\"b\"\r\n@",
       4},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    Key root;
    ParseError parse_error;
    ParseError check_error;
    const bool parsed = ParseHive(test.text, kRoot, root, parse_error);
    EXPECT_EQ(parsed, test.line == 0) << parse_error.line << ": " << parse_error.reason;
    if (!parsed) {
      EXPECT_EQ(parse_error.line, test.line) << parse_error.reason;
    }
    EXPECT_EQ(CheckHive(test.text, kRoot, check_error), parsed);
    EXPECT_EQ(check_error.line, parse_error.line);
    EXPECT_EQ(check_error.reason, parse_error.reason);
    // The store's reading refuses it whole, or indexes it, by that check.
    ParseError read_error;
    EXPECT_EQ(HiveText::Read(test.text, kRoot, read_error) != nullptr, parsed);
    EXPECT_EQ(read_error.line, parse_error.line);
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
