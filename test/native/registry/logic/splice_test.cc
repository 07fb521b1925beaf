// A write that keeps the file's text: for each change, the spliced file parses to the tree that
// the whole-tree write gives, is byte for byte what SerializeHive writes for a file that it wrote,
// and keeps hand-written sections it did not touch; files it cannot splice are left to the
// whole-tree write.
#include "registry/hive/splice.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "registry/hive/parser.h"
#include "registry/hive/writer.h"
#include "registry/platform.h"
#include "support/reg_files.h"

namespace winsys::registry::hive {
namespace {

constexpr std::u16string_view kRoot = u"HKEY_CURRENT_USER";
const std::string kHeader = "Windows Registry Editor Version 5.00\n\n";

using Change = std::function<void(Key& root)>;

std::vector<uint8_t> Sz(std::u16string_view text) {
  std::vector<uint8_t> data;
  for (const char16_t unit : text) {
    data.push_back(static_cast<uint8_t>(unit));
    data.push_back(static_cast<uint8_t>(unit >> 8));
  }
  data.insert(data.end(), 2, 0);
  return data;
}

Key& AddKey(Key& root, std::u16string_view path) {
  Key* key = &root;
  ForEachName(path, [&key](std::u16string_view name) {
    bool created = false;
    key = &key->FindOrAddSubkey(name, created);
    return true;
  });
  return *key;
}

Change SetString(std::u16string path, std::u16string name, std::u16string text) {
  return [=](Key& root) { AddKey(root, path).SetValue(name, platform::kRegSz, Sz(text)); };
}
Change SetBinary(std::u16string path, std::u16string name, size_t size) {
  return [=](Key& root) {
    AddKey(root, path).SetValue(name, platform::kRegBinary, std::vector<uint8_t>(size, 0xAB));
  };
}
Change RemoveValue(std::u16string path, std::u16string name) {
  return [=](Key& root) { ASSERT_TRUE(FindKey(root, path)->RemoveValue(name)); };
}
Change RemoveKey(std::u16string parent, std::u16string name) {
  return [=](Key& root) { ASSERT_TRUE(FindKey(root, parent)->RemoveSubkey(name)); };
}
Change CreateKey(std::u16string path) {
  return [=](Key& root) { AddKey(root, path); };
}

void ExpectSameTree(const Key& left, const Key& right) {
  SCOPED_TRACE(std::string(left.name.begin(), left.name.end()));
  EXPECT_EQ(left.name, right.name);
  ASSERT_EQ(left.values.size(), right.values.size());
  for (size_t i = 0; i < left.values.size(); ++i) {
    EXPECT_EQ(left.values[i].name, right.values[i].name);
    EXPECT_EQ(left.values[i].type, right.values[i].type);
    EXPECT_EQ(left.values[i].data, right.values[i].data);
  }
  ASSERT_EQ(left.comments.size(), right.comments.size());
  for (size_t i = 0; i < left.comments.size(); ++i) {
    EXPECT_EQ(left.comments[i].position, right.comments[i].position);
    EXPECT_EQ(left.comments[i].line, right.comments[i].line);
  }
  ASSERT_EQ(left.subkeys.size(), right.subkeys.size());
  for (size_t i = 0; i < left.subkeys.size(); ++i)
    ExpectSameTree(left.subkeys[i], right.subkeys[i]);
}

Key ParseOrFail(const std::string& bytes) {
  Key root;
  ParseError error;
  EXPECT_TRUE(ParseHive(bytes, kRoot, root, error)) << error.line << ": " << error.reason;
  return root;
}

// Each key of `index` as `read` holds it: its name, its values as read from its sections and its
// subkeys.
void ExpectSameIndex(const HiveText& index, const HiveText& read,
                     const std::u16string& path = u"") {
  const Key* key = index.FindKey(path);
  const Key* expected = read.FindKey(path);
  ASSERT_NE(key, nullptr);
  ASSERT_NE(expected, nullptr);
  ExpectSameTree(*key, *expected);
  for (const Key& subkey : expected->subkeys) {
    ExpectSameIndex(index, read, path.empty() ? subkey.name : path + u'\\' + subkey.name);
  }
}

// What the whole-tree write gives for `change` of `bytes`.
std::string WrittenWhole(const std::string& bytes, const Change& change) {
  Key root = ParseOrFail(bytes);
  change(root);
  return SerializeHive(root, kRoot);
}

// The spliced file for `change` of the key at `path` in `bytes`; nullopt when the file is left to
// the whole-tree write.
std::optional<std::string> Spliced(const std::string& bytes, std::u16string_view path,
                                   const Change& change) {
  ParseError error;
  const std::shared_ptr<const HiveText> before = HiveText::Read(bytes, kRoot, error);
  EXPECT_NE(before, nullptr);
  std::unique_ptr<Key> along = KeysAlong(*before, path, kRoot);
  if (!along) return std::nullopt;
  change(*along);
  std::optional<SplicedHive> spliced = SpliceHive(*before, std::move(along), path);
  if (!spliced) return std::nullopt;
  // The index of the spliced text, moved or made anew, is the one its own reading makes.
  const std::string bytes = spliced->bytes;
  const std::shared_ptr<const HiveText> index = IndexOfSpliced(*before, *spliced, kRoot);
  ExpectSameIndex(*index, *HiveText::Read(bytes, kRoot, error));
  return bytes;
}

// `count` bytes as a hex list, long enough to wrap when written.
std::string HexList(size_t count) {
  std::string list;
  for (size_t i = 0; i < count; ++i) list += i == 0 ? "5a" : ",5a";
  return list;
}

struct Case {
  const char* what;
  std::u16string path;
  Change change;
};

// A file that SerializeHive wrote, with comments, subkeys at several depths, a wrapped hex list
// and closing comments.
std::string WrittenFile(FileForm form = {}) {
  Key root = ParseOrFail(kHeader +
                         "; before the root\n"
                         "[HKEY_CURRENT_USER]\n"
                         "\"Top\"=\"t\"\n"
                         "[HKEY_CURRENT_USER\\A]\n"
                         "; before a value\n"
                         "\"One\"=dword:00000001\n"
                         "\"Two\"=\"two\"\n"
                         "; before B\n"
                         "[HKEY_CURRENT_USER\\A\\B]\n"
                         "\"Long\"=hex:" +
                         HexList(40) + "\n" +
                         "[HKEY_CURRENT_USER\\A\\B\\C]\n"
                         "[HKEY_CURRENT_USER\\A\\D]\n"
                         "@=\"default\"\n"
                         "[HKEY_CURRENT_USER\\E]\n"
                         "\"x\"=\"y\"\n"
                         "; closing\n");
  root.form = form;
  return SerializeHive(root, kRoot);
}

const std::vector<Case>& Changes() {
  static const std::vector<Case> cases = {
      {"a new value in the root", u"", SetString(u"", u"New", u"n")},
      {"a value replaced in place", u"A", SetString(u"A", u"One", u"now text")},
      {"a value in a deep key", u"A\\B\\C", SetString(u"A\\B\\C", u"Deep", u"d")},
      {"a long hex list", u"A\\D", SetBinary(u"A\\D", u"Bin", 300)},
      {"the value after a comment removed", u"A", RemoveValue(u"A", u"One")},
      {"the last value removed", u"A", RemoveValue(u"A", u"Two")},
      {"the only value of the last key removed", u"E", RemoveValue(u"E", u"x")},
      {"a new key under a key with subkeys", u"A\\N", CreateKey(u"A\\N")},
      {"a new chain under the last key", u"E\\F\\G", SetString(u"E\\F\\G", u"v", u"w")},
      {"a new key under the root", u"Z", SetString(u"Z", u"v", u"w")},
      {"a new key under a leaf", u"A\\B\\C\\N", CreateKey(u"A\\B\\C\\N")},
      {"a key with subkeys removed", u"A\\B", RemoveKey(u"A", u"B")},
      {"a key with a comment before it removed", u"A\\B\\C", RemoveKey(u"A\\B", u"C")},
      {"the last key removed", u"E", RemoveKey(u"", u"E")},
      {"a key removed and its parent changed", u"A\\D",
       [](Key& root) {
         FindKey(root, u"A")->RemoveSubkey(u"D");
         FindKey(root, u"A")->SetValue(u"Three", platform::kRegSz, Sz(u"3"));
       }},
      {"nothing changed", u"A", [](Key&) {}},
  };
  return cases;
}

TEST(HiveSplice, GivesSerializeHivesBytesForEveryChangeOfAFileItWrote) {
  for (const FileForm& form : {FileForm{}, FileForm{TextEncoding::kUtf8, LineEnd::kCrLf, {}},
                               FileForm{TextEncoding::kUtf8WithByteOrderMark, LineEnd::kLf, {}}}) {
    const std::string file = WrittenFile(form);
    ASSERT_EQ(SerializeHive(ParseOrFail(file), kRoot), file);
    for (const Case& c : Changes()) {
      SCOPED_TRACE(c.what);
      const std::optional<std::string> spliced = Spliced(file, c.path, c.change);
      ASSERT_TRUE(spliced.has_value());
      EXPECT_EQ(*spliced, WrittenWhole(file, c.change));
    }
  }
}

// A hand-written file in the layout that the splice needs, but formatted as no writer would.
const std::string kHandWritten = kHeader +
                                 "[HKEY_CURRENT_USER]\r\n"
                                 "  \"Spaced\" = \"kept\"   \r\n"
                                 "\n"
                                 "\n"
                                 ";\tcomment, tab-indented\r\n"
                                 "[HKEY_CURRENT_USER\\A]\t\n"
                                 "\"One\"=hex:01,\\\n"
                                 "      02\n"
                                 "; after A's values\n"
                                 "[HKEY_CURRENT_USER\\A\\B]\n"
                                 "\"b\"=dword:0000000A\n"
                                 "[HKEY_CURRENT_USER\\Last]\n"
                                 "\"l\"=\"no line end at the end\"";

TEST(HiveSplice, KeepsWhatItDidNotTouchOfAHandWrittenFileAndParsesToTheChangedTree) {
  // The lines of each key, from its values to the next section line.
  const std::string root_lines = "  \"Spaced\" = \"kept\"   \r\n\n\n;\tcomment, tab-indented\r\n";
  const std::string a_lines = "\"One\"=hex:01,\\\n      02\n; after A's values\n";
  const std::string b_lines = "\"b\"=dword:0000000A\n";
  struct HandCase {
    Case change;
    std::vector<std::string> untouched;
  };
  for (const HandCase& c : std::vector<HandCase>{
           {{"a value of the root", u"", SetString(u"", u"New", u"n")}, {a_lines, b_lines}},
           {{"a value of a middle key", u"A", SetString(u"A", u"Two", u"2")},
            {root_lines, b_lines}},
           {{"a value of the last key", u"Last", SetString(u"Last", u"m", u"2")},
            {root_lines, a_lines, b_lines}},
           {{"a new key under the last key", u"Last\\N", SetString(u"Last\\N", u"m", u"2")},
            {root_lines, a_lines, b_lines}},
           {{"a new key under A", u"A\\N", CreateKey(u"A\\N")}, {root_lines, a_lines, b_lines}},
           // The comment before B's section is B's, and goes with it.
           {{"a key removed", u"A\\B", RemoveKey(u"A", u"B")},
            {root_lines, "\"One\"=hex:01,\\\n      02\n[HKEY_CURRENT_USER\\Last]"}},
           {{"the last key removed", u"Last", RemoveKey(u"", u"Last")},
            {root_lines, a_lines, b_lines}},
       }) {
    SCOPED_TRACE(c.change.what);
    const std::optional<std::string> spliced =
        Spliced(kHandWritten, c.change.path, c.change.change);
    ASSERT_TRUE(spliced.has_value());
    Key expected = ParseOrFail(kHandWritten);
    c.change.change(expected);
    ExpectSameTree(ParseOrFail(*spliced), expected);
    for (const std::string& lines : c.untouched) {
      EXPECT_NE(spliced->find(lines), std::string::npos) << lines;
    }
  }
}

TEST(HiveSplice, StartsItsLinesOnALineOfTheirOwnAfterALastLineWithoutItsEnd) {
  for (const std::string& file :
       {kHeader + "[HKEY_CURRENT_USER]\n\n[HKEY_CURRENT_USER\\Last]",
        kHeader + "[HKEY_CURRENT_USER]\n\n[HKEY_CURRENT_USER\\Last]\n\"v\"=\"w\"",
        kHeader +
            "[HKEY_CURRENT_USER]\r\n\r\n[HKEY_CURRENT_USER\\Last]\r\n\"v\"=hex:01,\\\r\n 02"}) {
    for (const Case& c : std::vector<Case>{
             {"a value", u"Last", SetString(u"Last", u"New", u"n")},
             {"a subkey", u"Last\\Sub", CreateKey(u"Last\\Sub")},
         }) {
      SCOPED_TRACE(file + ": " + c.what);
      const std::optional<std::string> spliced = Spliced(file, c.path, c.change);
      ASSERT_TRUE(spliced.has_value());
      Key expected = ParseOrFail(file);
      c.change(expected);
      ExpectSameTree(ParseOrFail(*spliced), expected);
    }
  }
}

// Files that scripts write: the sections of parents left out, a subkey's section before its
// parent's, comments before the first section.
TEST(HiveSplice, SplicesAFileThatLeavesOutTheSectionsOfParents) {
  const std::string files[] = {
      kHeader +
          "; the root's\n[HKEY_CURRENT_USER\\S\\A]\n\"v\"=\"1\"\n\n; B's\n"
          "[HKEY_CURRENT_USER\\S\\B]\n\n[HKEY_CURRENT_USER\\T\\C]\n\"w\"=\"2\"\n",
      kHeader +
          "[HKEY_CURRENT_USER\\S\\A\\B]\n\n[HKEY_CURRENT_USER\\S\\A]\n\"v\"=\"1\"\n\n"
          "[HKEY_CURRENT_USER\\S\\B]\n\n[HKEY_CURRENT_USER\\T\\C]\n\n",
  };
  for (const std::string& file : files) {
    for (const Case& c : std::vector<Case>{
             {"a value of the root", u"", SetString(u"", u"New", u"n")},
             {"a value of a key without a section", u"S", SetString(u"S", u"New", u"n")},
             {"a value of a key with one", u"S\\A", SetString(u"S\\A", u"New", u"n")},
             {"a key under one without a section", u"S\\N", CreateKey(u"S\\N")},
             {"the first stretch removed", u"S", RemoveKey(u"", u"S")},
             {"a first subkey removed", u"S\\A", RemoveKey(u"S", u"A")},
             {"the only subkey of a key without a section removed", u"T\\C", RemoveKey(u"T", u"C")},
             {"every subkey of the root removed", u"",
              [](Key& root) {
                root.RemoveSubkey(u"S");
                root.RemoveSubkey(u"T");
              }},
         }) {
      SCOPED_TRACE(file + ": " + c.what);
      const std::optional<std::string> spliced = Spliced(file, c.path, c.change);
      ASSERT_TRUE(spliced.has_value());
      Key expected = ParseOrFail(file);
      c.change(expected);
      ExpectSameTree(ParseOrFail(*spliced), ParseOrFail(SerializeHive(expected, kRoot)));
    }
  }
}

// A key's name keeps the case of the section that first named it, also when that section goes.
TEST(HiveSplice, KeepsTheCaseOfANameWhoseFirstSectionGoes) {
  const std::string file = kHeader +
                           "[HKEY_CURRENT_USER\\A\\B]\n\n"
                           "[hkey_current_user\\a]\n\"x\"=\"1\"\n\n"
                           "[HKEY_CURRENT_USER\\A\\C]\n\n";
  const std::optional<std::string> spliced = Spliced(file, u"A\\B", RemoveKey(u"A", u"B"));
  ASSERT_TRUE(spliced.has_value());
  Key expected = ParseOrFail(file);
  RemoveKey(u"A", u"B")(expected);
  ASSERT_EQ(expected.subkeys.at(0).name, u"A");
  ExpectSameTree(ParseOrFail(*spliced), expected);
}

TEST(HiveSplice, LeavesFilesItCannotSpliceToTheWholeTreeWrite) {
  const std::string a = "[HKEY_CURRENT_USER\\A]\n\"v\"=\"1\"\n\n";
  for (const auto& [what, bytes] : std::vector<std::pair<const char*, std::string>>{
           {"UTF-16", testing_support::Utf16File(u"Windows Registry Editor Version 5.00\n\n"
                                                 u"[HKEY_CURRENT_USER]\n\n")},
           {"REGEDIT4", "REGEDIT4\n\n[HKEY_CURRENT_USER]\n\n"},
           {"an empty file", ""},
           {"a header alone", kHeader},
           {"a key in two sections", kHeader + "[HKEY_CURRENT_USER]\n\n" + a + a},
           {"a key's subkeys apart", kHeader + "[HKEY_CURRENT_USER]\n\n" + a +
                                         "[HKEY_CURRENT_USER\\X]\n\n[HKEY_CURRENT_USER\\A\\B]\n\n"},
       }) {
    SCOPED_TRACE(what);
    ParseError error;
    const std::shared_ptr<const HiveText> text = HiveText::Read(bytes, kRoot, error);
    ASSERT_NE(text, nullptr) << error.reason;
    EXPECT_EQ(KeysAlong(*text, u"A", kRoot), nullptr);
  }
}

TEST(HiveSplice, RefusesAChangeThatMovedASubkeyOnItsWay) {
  const std::string file =
      kHeader + "[HKEY_CURRENT_USER]\n\n[HKEY_CURRENT_USER\\A]\n\n[HKEY_CURRENT_USER\\B]\n\n";
  EXPECT_FALSE(Spliced(file, u"", [](Key& root) {
                 Key moved = root.subkeys.front();
                 root.RemoveSubkey(u"A");
                 bool created = false;
                 root.FindOrAddSubkey(moved.name, created);
               }).has_value());
}

}  // namespace
}  // namespace winsys::registry::hive
