/*
 * Checks the hashes, the ordering and the bookkeeping that decide which layers belong to one
 * group. The expected hash values come from a separate copy of the byte hash and the combining
 * step, so a changed seed or field order in the tested functions shows up as a different number.
 * The fixture builds a chain of four single-node layers, on which the tests set keys and groups by
 * hand before splitting groups by key. The last part covers a helper that adds rewrite steps to a
 * sweep.
 */
#include "inferium/plugin/layer_graph/grouping_keys.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "inferium/plugin/layer_graph/connection_description_order.hpp"
#include "inferium/plugin/layer_graph/group_bookkeeping.hpp"
#include "inferium/plugin/layer_graph/layer_graph_construction.hpp"
#include "inferium/plugin/layer_graph/layer_reachability.hpp"
#include "tests/plugin/layer_graph/layer_test_models.hpp"

namespace inferium::transformations {
namespace {

using layer_testing::model_builder;

constexpr std::uint64_t basis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t prime = 0x100000001b3ULL;
constexpr std::uint64_t golden = 0x9e3779b9ULL;

// Reference FNV-1a and combining step, written out here.
std::uint64_t fnv(const std::string& text) {
  std::uint64_t h = basis;
  // The bytes are taken as unsigned char. A signed char of 0x80 or above would be sign-extended
  // and would flip the upper bits of the hash too.
  for (unsigned char c : text) h = (h ^ c) * prime;
  return h;
}
std::uint64_t fnv_u64(std::uint64_t v) {
  std::uint64_t h = basis;
  // The value is fed in as eight bytes, lowest first, whatever the byte order of the machine. For
  // v = 2 that is one byte 2 followed by seven zero bytes.
  for (int i = 0; i < 8; ++i) h = (h ^ ((v >> (8 * i)) & 0xff)) * prime;
  return h;
}
// The result depends on the order of the calls, because h is shifted and mixed in. With h = 0 it
// is just v + golden, and with h = 1 it is 1 ^ (v + golden + 64), since 1 << 6 is 64 and 1 >> 2 is
// 0.
std::uint64_t combine(std::uint64_t h, std::uint64_t v) { return h ^ (v + golden + (h << 6) + (h >> 2)); }

TEST(GroupingHashes, PublishedFnvVectorsAndEmptyKeys) {
  EXPECT_EQ(core::fnv1a_64(std::string()), 0xcbf29ce484222325ULL);
  EXPECT_EQ(core::fnv1a_64(std::string("a")), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(core::fnv1a_64(std::string("foobar")), 0x85944171f73967e8ULL);
  EXPECT_EQ(connection_signature_hash({}), 0u);
  EXPECT_EQ(layer_key_hash(layer_signature_key{}), combine(basis + golden, basis));
  EXPECT_EQ(group_list_hash({}), 0u);
}

TEST(GroupingHashes, OneElementSignatureAndGroupOrder) {
  auto g1 = std::make_shared<layer_group>();
  auto g2 = std::make_shared<layer_group>();
  layer_connection_description d{"prod", {g1, g2}, 1, "cons", {g2}, 2};
  auto group_hash = [](const layer_group_list& list) {
    // The hash of a group list starts from its length and then takes in the address of each group,
    // in list order. It is therefore only meaningful within one run of the program.
    std::uint64_t h = list.size();
    for (const auto& g : list) h = combine(h, fnv_u64(reinterpret_cast<std::uintptr_t>(g.get())));
    return h;
  };
  // Each of the six fields is combined with a zero start value, which gives its hash plus golden,
  // and the six results are joined by XOR. The order of the fields does not matter for this value.
  const std::uint64_t x = (group_hash({g1, g2}) + golden) ^ (group_hash({g2}) + golden) ^
                          (fnv_u64(2) + golden) ^ (fnv_u64(1) + golden) ^ (fnv("cons") + golden) ^
                          (fnv("prod") + golden);
  // The outer hash starts from the number of descriptions, here 1, and then combines in the hash
  // of each one.
  EXPECT_EQ(connection_signature_hash({d}), combine(1, x));
  layer_connection_description swapped = d;
  // The same two groups in the other order must give another hash, and so must the same two
  // descriptions in the other order.
  swapped.producer_groups = {g2, g1};
  EXPECT_NE(connection_signature_hash({d}), connection_signature_hash({swapped}));
  EXPECT_NE(connection_signature_hash({d, swapped}), connection_signature_hash({swapped, d}));
  layer_signature_key key{"name", {"b", "a"}, "sig"};
  // The signature goes in first, then the name, then the labels. The labels were given as b, a but
  // are hashed as a, b, so the order in which they were added has no effect.
  EXPECT_EQ(layer_key_hash(key),
            combine(combine(combine(fnv("sig") + golden, fnv("name")), fnv("a")), fnv("b")));
}

TEST(ConnectionDescriptionOrder, FieldOrderIsNotDeclarationOrder) {
  auto low = std::make_shared<layer_group>();
  auto high = std::make_shared<layer_group>();
  // Groups are ordered by their addresses, which the allocator picks, so the two are swapped if
  // needed to make low really the smaller one.
  if (reinterpret_cast<std::uintptr_t>(low.get()) > reinterpret_cast<std::uintptr_t>(high.get()))
    std::swap(low, high);
  layer_connection_description base{"p", {low}, 0, "c", {low}, 0};
  struct order_case {
    const char* what;
    layer_connection_description a;
    layer_connection_description b;
  };
  // Copies the base description and changes one field, so a case differs from the base only where
  // its lambda says so.
  auto with = [&](auto change) {
    layer_connection_description d = base;
    change(d);
    return d;
  };
  // Where both sides are changed, the case shows which field is compared first. For example, a has
  // the higher producer group and b the higher output index; a still sorts first, so the output
  // index is looked at before the producer groups.
  const std::vector<order_case> cases = {
      {"consumer groups", base, with([&](auto& d) { d.consumer_groups = {high}; })},
      {"output index before producer groups", with([&](auto& d) { d.producer_groups = {high}; }),
       with([&](auto& d) { d.output_index = 1; })},
      {"empty group list first", with([&](auto& d) { d.producer_groups = {}; }), base},
      {"prefix text first", with([&](auto& d) { d.producer_text = "p"; }),
       with([&](auto& d) { d.producer_text = "pp"; })},
      {"unsigned bytes", with([&](auto& d) { d.producer_text = "a"; }),
       with([&](auto& d) { d.producer_text = "\xe9"; })},
      {"input index before consumer text", with([&](auto& d) { d.consumer_text = "z"; }),
       with([&](auto& d) { d.input_index = 1; })},
      {"shorter group list first", base, with([&](auto& d) {
         // The first elements are equal, so the length decides: one group sorts before two.
         d.consumer_groups = {low, low};
       })},
  };
  for (const order_case& c : cases) {
    EXPECT_TRUE(connection_description_less(c.a, c.b)) << c.what;
    // Both directions are checked, because a comparison that said true both ways would pass the
    // first check and still be no valid order for sorting.
    EXPECT_FALSE(connection_description_less(c.b, c.a)) << c.what;
  }
  EXPECT_FALSE(connection_description_less(base, base));
}

struct group_fixture : ::testing::Test {
  model_builder m;
  std::shared_ptr<grouping_context> context;
  void SetUp() override {
    auto x = m.input("x");
    graph::node_ptr last = x;
    // The variable starts as x, so a reads x twice, while b, c and d each read the node before
    // them and x. This gives four layers in one chain.
    for (const char* n : {"a", "b", "c", "d"}) last = m.add(last, x, n);
    m.result(last, "out");
    context = layer_testing::context_for(m.build(), 0);
    build_layer_graph(*context);
  }
  layer_ptr L(const char* n) { return context->layer_of_node(m[n]); }
};

TEST_F(group_fixture, NoGroupsMeansNothingToSplit) {
  EXPECT_TRUE(layers_by_group(*context).empty());
  split_groups_by_key(*context);
  EXPECT_TRUE(layers_by_group(*context).empty());
}

TEST_F(group_fixture, DistinctKeysGetGroupsOfTheirOwn) {
  auto g = std::make_shared<layer_group>();
  // The keys are now 1 for a and b, 2 for c, and nothing appended for d. The split must turn the
  // one group g into three: {a, b}, {c} and {d}.
  L("a")->append_key({1});
  L("b")->append_key({1});
  L("c")->append_key({2});
  for (const char* n : {"a", "b", "c", "d"}) L(n)->set_group(g);
  auto before = layers_by_group(*context);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before.at(g).size(), 4u);
  split_groups_by_key(*context);
  auto after = layers_by_group(*context);
  EXPECT_EQ(after.size(), 3u);
  // No layer keeps the old group after a split; even the largest part gets a new one.
  EXPECT_EQ(after.count(g), 0u);
  EXPECT_EQ(L("a")->group(), L("b")->group());
  EXPECT_NE(L("a")->group(), L("c")->group());
  EXPECT_NE(L("c")->group(), L("d")->group());
  EXPECT_NE(L("a")->group(), L("d")->group());
  for (const char* n : {"a", "b", "c", "d"}) {
    // A member remembers its groups in order, so the history holds g first and the new group
    // second.
    EXPECT_EQ(L(n)->groups_of_member(m[n]), (layer_group_list{g, L(n)->group()})) << n;
    EXPECT_TRUE(L(n)->group()->is_open());
  }
}

TEST_F(group_fixture, EqualKeysAndSingleLayersKeepTheirGroup) {
  auto g = std::make_shared<layer_group>();
  auto lone = std::make_shared<layer_group>();
  L("a")->set_group(g);
  L("b")->set_group(g);
  // A key alone does not cause a split. The group of c has one layer, so there is nothing to tell
  // it apart from.
  L("c")->append_key({7});
  L("c")->set_group(lone);
  split_groups_by_key(*context);
  EXPECT_EQ(L("a")->group(), g);
  EXPECT_EQ(L("b")->group(), g);
  EXPECT_EQ(L("c")->group(), lone);
  // The history still has one entry, so a group that is kept is not recorded a second time.
  EXPECT_EQ(L("a")->groups_of_member(m["a"]).size(), 1u);
}

TEST(GroupingKeyHash, SignExtendsElements) {
  grouping_key_type key{-1, 2};
  std::uint64_t h = 2;
  // The hash starts from the element count 2. The 32-bit -1 is widened to 64 bits with its sign,
  // giving all ones; widening it without the sign would give 0xffffffff and another hash.
  h = combine(h, 0xffffffffffffffffULL);
  h = combine(h, 2);
  EXPECT_EQ(grouping_key_hash()(key), static_cast<std::size_t>(h));
}

TEST_F(group_fixture, MemberCountOrdersLayers) {
  layer_ptr a = L("a");
  // Layer a now has two members against one in b. The last check compares two layers of equal
  // size, where neither may count as less.
  a->add_member(m["x"]);
  EXPECT_TRUE(layer_member_count_less(*context, L("b")->graph_node(), a->graph_node()));
  EXPECT_FALSE(layer_member_count_less(*context, a->graph_node(), L("b")->graph_node()));
  EXPECT_FALSE(layer_member_count_less(*context, L("c")->graph_node(), L("b")->graph_node()));
}

// A step class for the sweep helper.
class recording_step final : public pattern_rewrite_step {
 public:
  explicit recording_step(int tag) : tag_(tag) {}
  int tag() const { return tag_; }
  const core::type_info_record& step_type_info() const override {
    // The record is a function-local static, so all objects of this class return a reference to
    // the same one.
    static const core::type_info_record record("recording_step", "test", nullptr);
    return record;
  }

 private:
  int tag_;
};

TEST(RewriteSweepAddStep, SharesTheSweepSettingsAndAppends) {
  rewrite_sweep sweep;
  auto first = rewrite_sweep_add_step<recording_step>(sweep, 1);
  auto second = rewrite_sweep_add_step<recording_step>(sweep, 2);
  ASSERT_EQ(sweep.steps().size(), 2u);
  // Steps are kept in the order they were added, and the helper returns the very object that the
  // sweep stores, with its constructor argument passed on.
  EXPECT_EQ(sweep.steps()[1], second);
  EXPECT_EQ(second->tag(), 2);
  EXPECT_EQ(first->settings(), sweep.settings());
}

}  // namespace
}  // namespace inferium::transformations
