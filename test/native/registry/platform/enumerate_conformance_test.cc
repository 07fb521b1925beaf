// The value listing against the backend of the build: the store of .reg files on Linux, the
// registry itself under Windows (Wine). Fixtures are written through the platform layer into a
// scratch key.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "registry/enumerate.h"
#include "registry/platform.h"
#include "registry/platform/scratch_key.h"

namespace winsys::registry {
namespace {

using platform::KeyHandle;
using testing::AnyOf;
using testing::Eq;
using testing::UnorderedElementsAreArray;
using Pairs = std::vector<std::pair<std::string, std::string>>;

void SetBytes(const KeyHandle& key, const std::u16string& name, uint32_t type,
              const std::vector<uint8_t>& bytes) {
  ASSERT_EQ(platform::SetValue(key, name, type, bytes.data(), static_cast<uint32_t>(bytes.size())),
            platform::kSuccess);
}

std::vector<uint8_t> WideBytes(const std::u16string& text) {
  std::vector<uint8_t> bytes(text.size() * sizeof(char16_t));
  if (!bytes.empty()) std::memcpy(bytes.data(), text.data(), bytes.size());
  return bytes;
}

// Wide text stored as it stands: the caller spells out every terminator it wants.
void SetWide(const KeyHandle& key, const std::u16string& name, uint32_t type,
             const std::u16string& text) {
  SetBytes(key, name, type, WideBytes(text));
}

void SetSz(const KeyHandle& key, const std::u16string& name, const std::u16string& text) {
  SetWide(key, name, platform::kRegSz, text + u'\0');
}

// A REG_SZ of `text` alone. The registry adds the terminator that a caller left out of the count
// when the unit behind the counted data is NUL, so that unit is not.
void SetUnterminatedSz(const KeyHandle& key, const std::u16string& name,
                       const std::u16string& text) {
  const std::u16string buffer = text + u'X';
  ASSERT_EQ(platform::SetValue(key, name, platform::kRegSz,
                               reinterpret_cast<const uint8_t*>(buffer.data()),
                               static_cast<uint32_t>(text.size() * sizeof(char16_t))),
            platform::kSuccess);
}

// `base`, then separators and segments of `fill` up to exactly `units` UTF-16 units.
std::u16string PathOfUnits(std::u16string path, size_t units, char16_t fill) {
  constexpr size_t kSegmentUnits = 100;
  while (path.size() < units) {
    const size_t room = units - path.size() - 1;
    size_t segment = std::min(room, kSegmentUnits);
    if (room - segment == 1) --segment;  // leaves a separator and one character for the end
    path += u'\\';
    path.append(segment, fill);
  }
  return path;
}

std::string Repeat(const std::string& text, size_t count) {
  std::string repeated;
  for (size_t i = 0; i < count; ++i) repeated += text;
  return repeated;
}

Pairs List(const std::u16string& path) {
  std::vector<std::string> names;
  std::vector<std::string> data;
  enumKeyValues(WideToUtf8(path), names, data);
  EXPECT_EQ(names.size(), data.size());
  Pairs pairs;
  for (size_t k = 0; k < std::min(names.size(), data.size()); ++k) {
    pairs.emplace_back(names[k], data[k]);
  }
  return pairs;
}

const std::u16string kRootValueName = u"winsys-enumerate-root";

// One scratch tree for the whole table: under Wine each key costs time, and the store chooses
// its folder from the environment, which is set for the suite.
class EnumerateConformance : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new fixtures::ScratchKey(u"enumerate");
    const fixtures::ScratchKey& s = *scratch_;

    s.Create(u"Empty");

    {
      const KeyHandle key = s.Create(u"Order");
      SetSz(key, u"b", u"second letter");
      SetSz(key, u"a", u"first letter");
      SetSz(key, u"c", u"third letter");
    }
    {
      const KeyHandle key = s.Create(u"Names");
      SetSz(key, std::u16string(254, u'n'), u"254 units");
      SetSz(key, std::u16string(255, u'm'), u"255 units");
      SetSz(key, u"", u"unnamed");
    }
    {
      const KeyHandle key = s.Create(u"Data");
      SetBytes(key, u"binary-8191", platform::kRegBinary, std::vector<uint8_t>(8191, 'b'));
      SetBytes(key, u"binary-8192", platform::kRegBinary, std::vector<uint8_t>(8192, 'c'));
      SetWide(key, u"multi", platform::kRegMultiSz, std::u16string(u"one\0two\0\0", 9));
      SetWide(key, u"expand", platform::kRegExpandSz, std::u16string(u"%PATH%\\bin\0", 11));
      SetBytes(key, u"dword-65", platform::kRegDword, {65, 0, 0, 0});
      SetBytes(key, u"dword-1", platform::kRegDword, {1, 0, 0, 0});
      SetBytes(key, u"dword-0", platform::kRegDword, {0, 0, 0, 0});
    }
    {
      // Strings count in UTF-16 units, 8191 with the terminator; the whole multi-string counts.
      const KeyHandle key = s.Create(u"Strings");
      SetSz(key, u"sz-8190", std::u16string(8190, u'a'));
      SetSz(key, u"sz-8191", std::u16string(8191, u'a'));
      SetSz(key, u"sz-4095-cjk", std::u16string(4095, u'\u4e2d'));
      SetUnterminatedSz(key, u"unterminated-8191", std::u16string(8191, u'u'));
      SetUnterminatedSz(key, u"unterminated-8192", std::u16string(8192, u'u'));
      std::vector<uint8_t> odd = WideBytes(std::u16string(8191, u'o'));
      odd.push_back('z');
      SetBytes(key, u"odd-8191", platform::kRegSz, odd);
      odd.insert(odd.begin(), {'o', 0});
      SetBytes(key, u"odd-8192", platform::kRegSz, odd);
      SetWide(key, u"expand-8190", platform::kRegExpandSz, std::u16string(8190, u'%') + u'\0');
      SetWide(key, u"expand-8191", platform::kRegExpandSz, std::u16string(8191, u'%') + u'\0');
      const std::u16string first(u"first\0", 6);
      SetWide(key, u"multi-8191", platform::kRegMultiSz,
              first + std::u16string(8183, u'm') + std::u16string(2, u'\0'));
      SetWide(key, u"multi-8192", platform::kRegMultiSz,
              first + std::u16string(8184, u'm') + std::u16string(2, u'\0'));
    }
    {
      // Named so that the longer value comes first both in creation and in name order.
      const KeyHandle key = s.Create(u"Dword");
      SetBytes(key, u"a-long", platform::kRegBinary, std::vector<uint8_t>(16, 'x'));
      SetBytes(key, u"b-dword", platform::kRegDword, {'A', 'B', 'C', 'D'});
    }
    {
      const KeyHandle key = s.Create(u"\u041a\u043b\u044e\u0447-\u00e9\U0001F511");
      SetSz(key, u"\u540d\u524d\u20ac", u"\u30c7\u30fc\u30bf\U0001F600");
    }
    for (const size_t units : {259, 260}) {
      const KeyHandle key = s.Create(RelativeOfUnits(units, u'p'));
      SetSz(key, u"depth", u"listed");
    }
    {
      const KeyHandle key = s.Create(RelativeOfUnits(259, u'\u00e9'));
      SetSz(key, u"depth", u"listed");
    }
    {
      scratch_->RemoveRootValueAtEnd(kRootValueName);
      KeyHandle root;
      ASSERT_EQ(platform::CreateKey(RootKey::kCurrentUser, u"",
                                    platform::kKeyRead | platform::kKeySetValue, root),
                platform::kSuccess);
      SetSz(root, kRootValueName, u"at the root");
    }
  }

  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }

  static std::u16string Path(std::u16string_view relative) {
    return scratch_->subkey() + u'\\' + std::u16string(relative);
  }

  // The part below the scratch key of a full path of `units` units.
  static std::u16string RelativeOfUnits(size_t units, char16_t fill) {
    const std::u16string base = scratch_->subkey() + u"\\Long";
    return PathOfUnits(base, units, fill).substr(scratch_->subkey().size() + 1);
  }

  static fixtures::ScratchKey* scratch_;
};

fixtures::ScratchKey* EnumerateConformance::scratch_ = nullptr;

TEST_F(EnumerateConformance, KeepsTheBackendsOrderWithEachNameBesideItsData) {
  const Pairs listed = List(Path(u"Order"));
  const Pairs created = {{"b", "second letter"}, {"a", "first letter"}, {"c", "third letter"}};
#ifdef _WIN32
  // Windows lists values in creation order, Wine sorted by name; the listing keeps either.
  Pairs sorted = created;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_THAT(listed, AnyOf(Eq(created), Eq(sorted)));
#else
  EXPECT_EQ(listed, created);
#endif
}

struct ListingCase {
  const char* label;
  std::u16string path;  // below the scratch key unless `absolute`
  Pairs expected;
  bool absolute = false;
};

TEST_F(EnumerateConformance, ListsEachKeyOfTheTable) {
  const std::u16string long_259 = RelativeOfUnits(259, u'p');
  const std::u16string long_260 = RelativeOfUnits(260, u'p');
  const std::u16string non_ascii_259 = RelativeOfUnits(259, u'\u00e9');
  ASSERT_EQ(Path(long_259).size(), 259u);
  ASSERT_EQ(Path(long_260).size(), 260u);
  ASSERT_EQ(Path(non_ascii_259).size(), 259u);
  ASSERT_GT(WideToUtf8(Path(non_ascii_259)).size(), 259u);
  {
    // The backend holds the 260-unit key; only the listing's own limit leaves it out.
    KeyHandle key;
    ASSERT_EQ(platform::OpenKey(RootKey::kCurrentUser, Path(long_260), platform::kKeyRead, key),
              platform::kSuccess);
  }

  const std::vector<ListingCase> cases = {
      {"key without values", u"Empty", {}},
      {"missing key", u"Missing", {}},
      {"name of 254 units listed, 255 not; the unnamed value as \"\"",
       u"Names",
       {{std::string(254, 'n'), "254 units"}, {"", "unnamed"}}},
      {"data of 8191 bytes listed, 8192 not; strings and numbers as text",
       u"Data",
       {{"binary-8191", std::string(8191, 'b')},
        {"multi", "one"},
        {"expand", "%PATH%\\bin"},
        {"dword-65", "A"},
        {"dword-1", "\x01"},
        {"dword-0", ""}}},
      {"strings of 8191 units listed, 8192 not, whatever their terminator",
       u"Strings",
       {{"sz-8190", std::string(8190, 'a')},
        {"sz-4095-cjk", Repeat("\xE4\xB8\xAD", 4095)},
        {"unterminated-8191", std::string(8191, 'u')},
        {"odd-8191", std::string(8191, 'o')},
        {"expand-8190", std::string(8190, '%')},
        {"multi-8191", "first"}}},
      {"dword without a zero byte after a longer value",
       u"Dword",
       {{"a-long", std::string(16, 'x')}, {"b-dword", "ABCD"}}},
      {"non-ASCII path, name and data",
       u"\u041a\u043b\u044e\u0447-\u00e9\U0001F511",
       {{"\xE5\x90\x8D\xE5\x89\x8D\xE2\x82\xAC",
         "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF\xF0\x9F\x98\x80"}}},
      {"path of 259 units", long_259, {{"depth", "listed"}}},
      {"path of 260 units", long_260, {}},
      {"path of 259 units in more than 259 bytes", non_ascii_259, {{"depth", "listed"}}},
      {"root prefix is a literal subkey", u"HKEY_CURRENT_USER\\" + Path(u"Data"), {}, true},
      {"other root prefix is a literal subkey", u"HKEY_LOCAL_MACHINE\\" + Path(u"Data"), {}, true},
  };
  for (const ListingCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_THAT(List(c.absolute ? c.path : Path(c.path)), UnorderedElementsAreArray(c.expected));
  }
}

TEST_F(EnumerateConformance, EmptyPathListsTheRootOfTheHive) {
  EXPECT_THAT(List(u""),
              testing::Contains(Pairs::value_type{WideToUtf8(kRootValueName), "at the root"}));
}

}  // namespace
}  // namespace winsys::registry
