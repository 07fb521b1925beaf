// A hive file kept as its text and index: every key as the parsed tree holds it, found as the
// registry finds names, and a bad file refused as the parse refuses it.
#include "registry/hive/hive_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "registry/hive/parser.h"
#include "support/reg_files.h"

namespace winsys::registry::hive {
namespace {

using testing_support::Utf16File;

constexpr std::u16string_view kRoot = u"HKEY_CURRENT_USER";
const std::string kHeader = "Windows Registry Editor Version 5.00\n";

std::string ReadFixture(const std::string& name) {
  std::ifstream file(std::string(WINSYS_TEST_DATA_DIR) + "/registry/" + name, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::shared_ptr<const HiveText> ReadOrFail(const std::string& bytes) {
  ParseError error;
  std::shared_ptr<const HiveText> text = HiveText::Read(bytes, kRoot, error);
  EXPECT_NE(text, nullptr) << "line " << error.line << ": " << error.reason;
  return text;
}

// `key`, at `path` in the parsed tree, as `text` gives it, and each subkey in turn.
void ExpectAsInTree(const HiveText& text, const Key& key, const std::u16string& path) {
  SCOPED_TRACE(std::string(path.begin(), path.end()));
  const Key* found = text.FindKey(path);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->name, key.name);
  ASSERT_EQ(found->values.size(), key.values.size());
  for (size_t i = 0; i < key.values.size(); ++i) {
    EXPECT_EQ(found->values[i].name, key.values[i].name);
    EXPECT_EQ(found->values[i].type, key.values[i].type);
    EXPECT_EQ(found->values[i].data, key.values[i].data);
  }
  ASSERT_EQ(found->subkeys.size(), key.subkeys.size());
  for (size_t i = 0; i < key.subkeys.size(); ++i) {
    const Key& subkey = key.subkeys[i];
    EXPECT_EQ(found->subkeys[i].name, subkey.name);
    ExpectAsInTree(text, subkey, path.empty() ? subkey.name : path + u'\\' + subkey.name);
  }
}

TEST(HiveText, GivesEveryKeyAsTheParsedTreeHoldsIt) {
  const std::vector<std::pair<const char*, std::string>> files = {
      {"hand-written fixture", ReadFixture("hand_written.reg")},
      {"regedit's export", ReadFixture("regedit_export.reg")},
      {"a section twice, a name set twice, parents only implied",
       kHeader + "[HKEY_CURRENT_USER\\A\\B\\C]\n\"x\"=\"1\"\n[HKEY_CURRENT_USER\\a]\n\"y\"=dword:"
                 "00000002\n"
                 "[HKEY_CURRENT_USER\\A\\b\\c]\n\"X\"=\"3\"\n\"z\"=hex:01,\\\n  02\n"
                 "[HKEY_CURRENT_USER]\n@=\"root\"\n[HKEY_CURRENT_USER\\D]\n"},
      {"comments and blank lines between sections",
       kHeader + "; top\n\n[HKEY_CURRENT_USER\\K]\n; before a\n\"a\"=\"1\"\n\n; end\n"},
      {"UTF-16 with CRLF",
       Utf16File(u"Windows Registry Editor Version 5.00\r\n\r\n"
                 u"[HKEY_CURRENT_USER\\\u00c9t\u00e9]\r\n\"\u00e9\"=\"\U0001F600\"\r\n")},
      {"UTF-8 with a byte order mark",
       "\xEF\xBB\xBF" + kHeader + "[HKEY_CURRENT_USER\\K]\n\"a\"=\"b\"\n"},
      {"REGEDIT4", "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"a\"=hex(2):41,42\n\"\xE9\"=\"\xE9\"\n"},
      {"only the header", kHeader},
      {"empty", ""},
  };
  for (const auto& [what, bytes] : files) {
    SCOPED_TRACE(what);
    Key tree;
    ParseError error;
    ASSERT_TRUE(ParseHive(bytes, kRoot, tree, error)) << error.line << ": " << error.reason;
    const std::shared_ptr<const HiveText> text = ReadOrFail(bytes);
    ASSERT_NE(text, nullptr);
    ExpectAsInTree(*text, tree, u"");
  }
}

TEST(HiveText, FindsKeysAsTheRegistryComparesNames) {
  const std::shared_ptr<const HiveText> text =
      ReadOrFail(kHeader +
                 "[HKEY_CURRENT_USER\\Software\\Example]\n\"a\"=\"1\"\n"
                 "[HKEY_CURRENT_USER\\Software\\\xC3\x89t\xC3\xA9]\n");
  ASSERT_NE(text, nullptr);
  const Key* example = text->FindKey(u"software\\EXAMPLE");
  ASSERT_NE(example, nullptr);
  EXPECT_EQ(example->name, u"Example");                     // as first written
  EXPECT_EQ(text->FindKey(u"Software\\Example"), example);  // the same key at each call
  EXPECT_EQ(text->FindKey(u"")->name, kRoot);
  EXPECT_NE(text->FindKey(u"Software\\\u00c9t\u00e9"), nullptr);
  // Only ASCII letters fold; a lone surrogate, an empty name or a missing key name nothing.
  EXPECT_EQ(text->FindKey(u"Software\\\u00e9t\u00e9"), nullptr);
  EXPECT_EQ(text->FindKey(u"Software\\\xD800"), nullptr);
  EXPECT_EQ(text->FindKey(u"Software\\\\Example"), nullptr);
  EXPECT_EQ(text->FindKey(u"Software\\Example\\Missing"), nullptr);
  EXPECT_EQ(text->FindKey(u"Example"), nullptr);
}

TEST(HiveText, RefusesWhatTheParseRefusesAtTheSameLine) {
  for (const std::string& bytes :
       {kHeader + "[HKEY_CURRENT_USER\\K]\n\"a\"=\"1\"\n\"b\"=dword:1\n",
        kHeader + "[HKEY_LOCAL_MACHINE\\K]\n", std::string("REGEDIT5\n")}) {
    Key tree;
    ParseError parse_error;
    ParseError error;
    EXPECT_FALSE(ParseHive(bytes, kRoot, tree, parse_error));
    EXPECT_EQ(HiveText::Read(bytes, kRoot, error), nullptr);
    EXPECT_EQ(error.line, parse_error.line);
    EXPECT_EQ(error.reason, parse_error.reason);
  }
}

// Threads that ask for a key at once, of one text that they share, get the one parse of it.
TEST(HiveText, ThreadsThatAskForAKeyAtOnceGetTheSameParse) {
  std::string bytes = kHeader;
  for (int key = 0; key < 50; ++key) {
    bytes += "[HKEY_CURRENT_USER\\K" + std::to_string(key) + "]\n\"v\"=\"x\"\n";
  }
  const std::shared_ptr<const HiveText> text = ReadOrFail(bytes);
  ASSERT_NE(text, nullptr);
  constexpr int kThreads = 8;
  std::vector<std::vector<const Key*>> found(kThreads);
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&text, &found, thread] {
      for (int key = 0; key < 50; ++key) {
        const std::string name = "K" + std::to_string(key);
        found[thread].push_back(text->FindKey(std::u16string(name.begin(), name.end())));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const Key* key : found[0]) EXPECT_NE(key, nullptr);
  for (int thread = 1; thread < kThreads; ++thread) EXPECT_EQ(found[thread], found[0]);
}

}  // namespace
}  // namespace winsys::registry::hive
