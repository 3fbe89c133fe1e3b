/*
 * Checks what a tensor descriptor stores about one output: element type, shape, names, attributes,
 * bounds and value symbols. The tests pin down which updates are refused, what is dropped on
 * invalidation, and when derived data such as the static shape or the representative name is
 * computed anew. Setting a type and shape comes first, because bounds and symbols are checked
 * against them. Refused calls are expected to throw and, where checked, to leave the stored state
 * as it was.
 */
#include "inferium/graph/tensor_descriptor.hpp"

#include <gtest/gtest.h>

#include "inferium/core/tensor.hpp"
#include "inferium/graph/value_markers.hpp"

namespace inferium::graph {
namespace {

using core::partial_shape_from_text;

core::tensor_handle make_tensor(core::element_type type, const core::static_shape& shape) {
  return core::tensor_handle_allocate(type, shape, core::make_default_allocator());
}

TEST(TensorDescriptor, StaticShapeIsCachedUntilTheShapeChanges) {
  tensor_descriptor d(core::element_type_f32, partial_shape_from_text("[2,3]"));
  EXPECT_TRUE(d.shape_dirty());
  // The address is kept so that the second call can be shown to return the cached object and not
  // an equal new one.
  const core::static_shape* first = &d.static_shape();
  EXPECT_EQ(*first, (core::static_shape{2, 3}));
  EXPECT_FALSE(d.shape_dirty());
  EXPECT_EQ(&d.static_shape(), first);
  d.set_type_and_shape(core::element_type_i8, partial_shape_from_text("[4]"));
  EXPECT_TRUE(d.shape_dirty());
  EXPECT_EQ(d.static_shape(), (core::static_shape{4}));
  // A shape with an unknown dimension has no static form, so asking for it throws.
  d.set_type_and_shape(core::element_type_i8, partial_shape_from_text("[4,?]"));
  EXPECT_THROW(d.static_shape(), core::general_error);
  // The flag is released after the failure.
  d.set_type_and_shape(core::element_type_i8, partial_shape_from_text("[1]"));
  EXPECT_EQ(d.static_shape(), (core::static_shape{1}));
}

TEST(TensorDescriptor, ValueSymbolsNeedOnePerElementOfAStaticShape) {
  tensor_descriptor dynamic(core::element_type_i64, partial_shape_from_text("[2,?]"));
  // An empty list means no symbols and is accepted for a dynamic shape too, while a single symbol
  // is refused because the element count is unknown.
  dynamic.set_value_symbols({});
  EXPECT_TRUE(dynamic.value_symbols().empty());
  EXPECT_THROW(dynamic.set_value_symbols({std::make_shared<core::symbol_node>()}), core::check_failure_error);

  tensor_descriptor d(core::element_type_i64, partial_shape_from_text("[2,3]"));
  // All six entries refer to one symbol. Only the number of entries is checked, not whether they
  // differ.
  std::vector<core::symbol_ref> six(6, std::make_shared<core::symbol_node>());
  d.set_value_symbols(six);
  EXPECT_EQ(d.value_symbols().size(), 6u);
  six.pop_back();
  EXPECT_THROW(d.set_value_symbols(six), core::check_failure_error);
  // The refused list of five has not replaced the six stored before.
  EXPECT_EQ(d.value_symbols().size(), 6u);
}

TEST(TensorDescriptor, BoundsMustMatchShapeAndType) {
  tensor_descriptor partly(core::element_type_f32, partial_shape_from_text("[2,?]"));
  // The tensor's shape [2,3] would fit into [2,?], but bounds need a static descriptor shape, so
  // it is still refused.
  EXPECT_THROW(partly.set_value_tensor_1(make_tensor(core::element_type_f32, {2, 3})),
               core::check_failure_error);
  EXPECT_THROW(partly.set_value_tensor_1(core::tensor_handle()), core::check_failure_error);
  tensor_descriptor d(core::element_type_f32, partial_shape_from_text("[2,3]"));
  EXPECT_THROW(d.set_value_tensor_2(make_tensor(core::element_type_i32, {2, 3})), core::check_failure_error);
  EXPECT_FALSE(core::handle_is_set(d.upper_value()));

  const core::tensor_handle exact = make_tensor(core::element_type_f32, {2, 3});
  d.set_value_tensor_1(exact);
  // With only the lower bound set there is nothing to share. Sharing also ends below when the
  // upper bound becomes a separate tensor of the same type and shape.
  EXPECT_FALSE(d.bounds_share_data());
  d.set_value_tensor_2(exact);
  EXPECT_TRUE(d.bounds_share_data());
  d.set_value_tensor_2(make_tensor(core::element_type_f32, {2, 3}));
  EXPECT_FALSE(d.bounds_share_data());
}

TEST(TensorDescriptor, InvalidationKeepsValuesOnlyUnderTheMarker) {
  for (bool marked : {false, true}) {
    tensor_descriptor d(core::element_type_f32, partial_shape_from_text("[1]"));
    const core::tensor_handle t = make_tensor(core::element_type_f32, {1});
    d.set_value_tensor_1(t);
    d.set_value_tensor_2(t);
    d.set_value_symbols({std::make_shared<core::symbol_node>()});
    // The marker is the only difference between the two passes, so it alone decides whether both
    // bounds and the symbol survive.
    if (marked) d.attributes()[graph::value_preserving_marker_key()] = core::any_value("");
    d.invalidate_values();
    EXPECT_EQ(core::handle_is_set(d.lower_value()), marked);
    EXPECT_EQ(core::handle_is_set(d.upper_value()), marked);
    EXPECT_EQ(d.value_symbols().size(), marked ? 1u : 0u);
  }
}

TEST(TensorDescriptor, ByteSizePacksSubByteTypes) {
  struct row {
    core::element_type type;
    const char* shape;
    std::uint64_t bytes;
  };
  // Bits are added up over the whole tensor and then rounded up to bytes. Three u4 elements take
  // 12 bits and so 2 bytes, nine u1 take 9 bits and also 2 bytes, and four u2 fill exactly 1 byte.
  // The shape "[]" is a scalar with one element, and a zero dimension gives 0 bytes.
  const row rows[] = {
      {core::element_type_u4, "[3]", 2},    {core::element_type_f32, "[2,3]", 24},
      {core::element_type_f32, "[]", 4},    {core::element_type_u1, "[9]", 2},
      {core::element_type_i64, "[0,5]", 0}, {core::element_type_u2, "[2,2]", 1},
  };
  for (const row& r : rows) {
    tensor_descriptor d(r.type, partial_shape_from_text(r.shape));
    EXPECT_EQ(d.byte_size(), r.bytes) << r.shape;
  }
  // 2^62 elements of 4 bytes, and 2^64 one-bit elements, do not fit in 64 bits; 2^63 bits do.
  tensor_descriptor huge(core::element_type_f32, partial_shape_from_text("[4611686018427387904]"));
  EXPECT_THROW(huge.byte_size(), core::general_error);
  tensor_descriptor bits(core::element_type_u1, partial_shape_from_text("[4611686018427387904,4]"));
  EXPECT_THROW(bits.byte_size(), core::general_error);
  tensor_descriptor fits(core::element_type_u1, partial_shape_from_text("[4611686018427387904,2]"));
  // 2^62 * 2 = 2^63 bits, divided by 8, gives 2^60 bytes.
  EXPECT_EQ(fits.byte_size(), std::uint64_t{1} << 60);
}

TEST(TensorDescriptor, RepresentativeNameIsTheSmallest) {
  tensor_descriptor d(core::element_type_f32, partial_shape_from_text("[1]"));
  // A descriptor without names has no representative, and asking for one throws instead of giving
  // an empty string.
  EXPECT_THROW(d.any_name(), core::general_error);
  d.set_names({"b", "a"});
  EXPECT_EQ(d.any_name(), "a");
  // The digit sorts before the letters, so the representative has to change when a smaller name is
  // added later.
  d.add_names({"0"});
  EXPECT_EQ(d.any_name(), "0");
  // The name "a" is already present and is not counted twice, which leaves the four names 0, a, b
  // and z.
  d.add_names({"a", "z"});
  EXPECT_EQ(d.any_name(), "0");
  EXPECT_EQ(d.names().size(), 4u);
  d.set_names({});
  EXPECT_THROW(d.any_name(), core::general_error);
}

TEST(TensorDescriptor, AssignCopiesEverythingButTheCache) {
  tensor_descriptor source(core::element_type_i32, partial_shape_from_text("[5]"), nullptr, {"n"});
  source.attributes()["k"] = core::any_value("v");
  const core::tensor_handle t = make_tensor(core::element_type_i32, {5});
  source.set_value_tensor_1(t);
  tensor_descriptor target(core::element_type_f32, partial_shape_from_text("[1]"));
  // Fills the target's cache with [1] first. If assign left that cache valid, the shape read below
  // would be the old one and not [5].
  target.static_shape();
  target.assign(source);
  EXPECT_TRUE(target.shape_dirty());
  EXPECT_EQ(target.static_shape(), (core::static_shape{5}));
  EXPECT_EQ(target.element_type(), core::element_type_i32);
  EXPECT_EQ(target.any_name(), "n");
  EXPECT_EQ(target.attributes().count("k"), 1u);
  // Equal implementations show that the copy refers to the same tensor and that its data was not
  // duplicated.
  EXPECT_EQ(target.lower_value().implementation(), t.implementation());
}

}  // namespace
}  // namespace inferium::graph
