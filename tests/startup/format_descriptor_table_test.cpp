#include "inferium/startup/format_descriptor_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>

#include "inferium/units/framework/pixel_formats.hpp"

namespace inferium::startup {
namespace {

using blocks = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

blocks pairs_of(const std::vector<format_descriptor::plain16>& list) {
  blocks out;
  for (const auto& p : list) out.emplace_back(p.low, p.high);
  return out;
}

const format_descriptor& row(std::int32_t code) {
  const format_descriptor* d = find_format_descriptor(code);
  EXPECT_NE(d, nullptr) << code;
  static const format_descriptor none;
  return d ? *d : none;
}

// The storage families: their counts (batch, feature, spatial, group) and member codes.
struct family {
  std::uint64_t counts[4];
  std::vector<std::int32_t> codes;
};

std::vector<family> families() {
  return {
      {{1, 1, 2, 0}, {0,  1,  6,  7,  8,  9,  10, 11, 12, 14, 15, 16, 18, 20, 22, 23,
                      26, 29, 30, 31, 33, 35, 37, 39, 41, 44, 45, 48, 52, 53, 54}},
      {{1, 1, 3, 0}, {2, 13, 17, 19, 21, 24, 25, 27, 28, 32, 34, 36, 38, 40, 42, 43, 46, 47}},
      {{1, 1, 4, 0}, {3}},
      {{1, 1, 5, 0}, {4}},
      {{1, 1, 6, 0}, {5}},
      {{1, 1, 0, 0}, {49, 50, 51}},
      {{1, 1, 2, 0}, {55, 56, 57, 60, 61, 62, 63, 64, 65, 66, 67, 69, 71, 73,  76,  77,  79,  80,  81,
                      82, 83, 84, 85, 86, 87, 88, 90, 92, 95, 96, 97, 99, 100, 102, 103, 104, 105, 106}},
      {{1, 1, 3, 0}, {58, 59, 68, 70, 72, 74, 75, 78, 89, 91, 93, 94, 98, 101}},
      {{1, 1, 0, 0}, {107, 108, 109}},
      {{1, 1, 2, 1},
       {110, 111, 112, 115, 116, 117, 118, 120, 122, 124, 126, 134, 135, 136, 137, 138, 139, 140}},
      {{1, 1, 3, 1}, {113, 114, 119, 121, 123, 125, 127, 128, 129, 130, 131, 132, 133}},
  };
}

TEST(FormatDescriptorTable, HoldsExactlyCodesZeroTo140) {
  const auto& table = format_descriptor_table();
  ASSERT_EQ(table.size(), 141u);
  std::int32_t expected = 0;
  for (const auto& [code, d] : table) EXPECT_EQ(code, expected++);
  EXPECT_EQ(find_format_descriptor(141), nullptr);
  EXPECT_EQ(find_format_descriptor(-1), nullptr);
  // The codes the second plugin's layout names give for unknown names and the any-layout names.
  EXPECT_EQ(find_format_descriptor(gfx::layout_by_name("nchw").code), nullptr);
  EXPECT_EQ(find_format_descriptor(gfx::layout_by_name("any").code), nullptr);
  EXPECT_EQ(described_layout_format(141).descriptor, nullptr);
}

TEST(FormatDescriptorTable, CountsOrdersAndNames) {
  std::set<std::string> names;
  for (const auto& [code, d] : format_descriptor_table()) {
    names.insert(d.name);
    EXPECT_EQ(d.counts[0], 1u) << code;
    EXPECT_EQ(d.counts[1], 1u) << code;
    const std::uint64_t length = d.counts[0] + d.counts[1] + d.counts[2] + d.counts[3];
    ASSERT_EQ(d.values.size(), length) << code;
    std::vector<std::uint64_t> sorted = d.values;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::uint64_t> identity(length);
    std::iota(identity.begin(), identity.end(), 0);
    EXPECT_EQ(sorted, identity) << code << " is not a permutation";
    if (d.counts[3] == 1) {
      EXPECT_EQ(d.values.front(), 0u) << code << ": the group is outermost";
    }
  }
  EXPECT_EQ(names.size(), 141u);
  // The four layout names' codes order b f y x as the letters of their names.
  const std::pair<std::int32_t, const char*> layouts[] = {{0, "bfyx"}, {7, "byxf"}, {9, "fyxb"}, {6, "yxfb"}};
  for (const auto& [code, letters] : layouts) {
    std::vector<std::uint64_t> order;
    for (const char* c = letters; *c; ++c) order.push_back(std::string("bfyx").find(*c));
    EXPECT_EQ(row(code).values, order) << letters;
    EXPECT_EQ(gfx::layout_by_name(letters).code, code);
  }
  EXPECT_EQ(row(1).values, (std::vector<std::uint64_t>{0, 1, 3, 2}));
  EXPECT_EQ(row(13).values, (std::vector<std::uint64_t>{0, 2, 3, 4, 1}));
  EXPECT_EQ(row(112).values, (std::vector<std::uint64_t>{0, 3, 4, 2, 1}));
  EXPECT_EQ(row(87).values, (std::vector<std::uint64_t>{3, 1, 0, 2}));
  // The four-character name of code 53 is the pixel-format name of code 3 of the units.
  EXPECT_EQ(row(53).name.size(), 4u);
  EXPECT_EQ(units::lookup_code_by_name(row(53).name), 3);
}

TEST(FormatDescriptorTable, FamiliesShareOneStorageText) {
  std::set<std::string> storage_texts;
  std::set<std::int32_t> seen;
  std::set<std::string> names;
  for (const auto& [code, d] : format_descriptor_table()) names.insert(d.name);
  for (const family& f : families()) {
    const std::string& text = row(f.codes.front()).text_b;
    EXPECT_TRUE(storage_texts.insert(text).second) << "family texts differ: " << text;
    for (const std::int32_t code : f.codes) {
      EXPECT_TRUE(seen.insert(code).second) << code;
      EXPECT_EQ(row(code).text_b, text) << code;
      for (int i = 0; i < 4; ++i) EXPECT_EQ(row(code).counts[i], f.counts[i]) << code;
    }
  }
  EXPECT_EQ(seen.size(), 141u);
  EXPECT_EQ(row(0).text_b, row(1).name) << "the four-dimension family's storage text is format 1's name";
  for (const std::string& text : storage_texts) {
    if (text != row(1).name) {
      EXPECT_EQ(names.count(text), 0u) << text;
    }
  }
  // The blocked variants of codes 16 to 47 take their base format's name as order text.
  for (std::int32_t code = 16; code <= 47; ++code) {
    EXPECT_EQ(row(code).text_a, row(row(code).counts[2] == 2 ? 0 : 2).name) << code;
  }
  EXPECT_EQ(row(49).text_a, row(49).text_b);
  EXPECT_EQ(row(107).text_a, row(107).text_b);
  EXPECT_EQ(row(48).text_a, row(8).name);
  EXPECT_EQ(row(104).text_a, row(60).name);
  EXPECT_EQ(row(128).text_a, row(133).text_a);
  EXPECT_EQ(names.count(row(128).text_a), 0u);
  EXPECT_EQ(row(84).text_a, row(85).text_a);
  EXPECT_NE(row(86).text_a, row(87).text_a);
}

// The canonical list restates the storage list in the other numbering. Storage: batch 0, feature
// 1, spatial from the innermost outward at 2, group 8. Canonical: (group,) batch, feature, then the
// spatial dimensions from the outermost.
TEST(FormatDescriptorTable, CanonicalBlocksFollowFromStorageBlocks) {
  for (const auto& [code, d] : format_descriptor_table()) {
    const std::uint64_t spatial = d.counts[2];
    const bool grouped = d.counts[3] == 1;
    blocks derived;
    for (const auto& [dim, size] : pairs_of(d.list_a)) {
      std::uint64_t canonical = 0;
      if (dim == 8) {
        canonical = 0;
      } else if (dim < 2) {
        canonical = dim + (grouped ? 1 : 0);
        if (code >= 128 && code <= 133 && dim == 1) canonical = 5;  // these rows name dimension 5
      } else {
        ASSERT_LT(dim - 2, spatial) << code;
        canonical = (grouped ? 3 : 2) + (spatial - 1 - (dim - 2));
      }
      derived.emplace_back(canonical, size);
    }
    EXPECT_EQ(pairs_of(d.list_b), derived) << code;
    const bool differ = d.list_a.size() != d.list_b.size() || pairs_of(d.list_a) != pairs_of(d.list_b);
    if (!grouped) {
      EXPECT_EQ(differ, code == 104 || code == 105) << code;
    } else {
      EXPECT_EQ(differ, !d.list_a.empty()) << code;
    }
  }
  const blocks longest = {{0, 4}, {1, 8}, {0, 8}, {1, 4}};
  EXPECT_EQ(pairs_of(row(94).list_a), longest);
  EXPECT_EQ(pairs_of(row(95).list_a), longest);
  std::size_t most = 0;
  for (const auto& [code, d] : format_descriptor_table()) most = std::max(most, d.list_a.size());
  EXPECT_EQ(most, 4u);
  EXPECT_EQ(pairs_of(row(104).list_a), (blocks{{2, 2}, {0, 8}}));
  EXPECT_EQ(pairs_of(row(104).list_b), (blocks{{3, 2}, {0, 8}}));
  EXPECT_EQ(pairs_of(row(140).list_b), (blocks{{4, 2}, {1, 16}}));
  EXPECT_EQ(pairs_of(row(77).list_a), (blocks{{1, 8}, {0, 16}, {1, 2}}));
  EXPECT_TRUE(row(0).list_a.empty());
}

TEST(FormatDescriptorTable, DuplicatesDifferOnlyByName) {
  const std::vector<std::vector<std::int32_t>> groups = {{0, 53, 54}, {55, 81, 82, 83}, {69, 79, 103},
                                                         {71, 80},    {84, 85},         {99, 100},
                                                         {118, 136},  {120, 137},       {123, 127}};
  auto same_but_name = [](const format_descriptor& a, const format_descriptor& b) {
    return std::equal(std::begin(a.counts), std::end(a.counts), std::begin(b.counts)) &&
           a.values == b.values && a.text_a == b.text_a && a.text_b == b.text_b &&
           pairs_of(a.list_a) == pairs_of(b.list_a) && pairs_of(a.list_b) == pairs_of(b.list_b);
  };
  for (const auto& group : groups) {
    for (const std::int32_t code : group) {
      EXPECT_TRUE(same_but_name(row(group.front()), row(code))) << group.front() << " and " << code;
      if (code != group.front()) {
        EXPECT_NE(row(group.front()).name, row(code).name);
      }
    }
  }
  EXPECT_FALSE(same_but_name(row(0), row(55))) << "families with equal counts differ in their texts";
}

TEST(FormatDescriptorTable, DescribedFormatsOwnIndependentCopies) {
  gfx::layout_format first = described_layout_format(94);
  ASSERT_NE(first.descriptor, nullptr);
  EXPECT_EQ(first.code, 94);
  gfx::layout_format copy = first;
  ASSERT_NE(copy.descriptor, nullptr);
  EXPECT_NE(copy.descriptor.get(), first.descriptor.get());
  copy.descriptor->list_a.clear();
  copy.descriptor->values.push_back(9);
  copy.descriptor->name = "changed";
  EXPECT_EQ(first.descriptor->list_a.size(), 4u);
  EXPECT_EQ(first.descriptor->values.size(), 5u);
  EXPECT_EQ(row(94).name, first.descriptor->name);
  EXPECT_EQ(row(94).list_a.size(), 4u);
}

}  // namespace
}  // namespace inferium::startup
