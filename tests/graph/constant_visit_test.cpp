/*
 * Checks how a constant exposes its element type, shape and data to an attribute visitor, and how
 * it reacts when the visitor changes them. One configurable visitor serves all the tests: its new_
 * fields are filled before the visit, and its seen_ fields are examined afterwards. The order of
 * the visit matters, because type and shape must be settled before a buffer of the right size can
 * be offered for the data. Comparing data addresses before and after a visit shows whether the
 * buffer was replaced. String constants take separate paths, depending on the kind of buffer they
 * hold.
 */
#include "inferium/graph/constant_visit.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/graph/constant_node.hpp"

using namespace inferium::graph;

namespace inferium::transformations {
namespace {

// Records every call and, when told to, stores a new element type, a new shape and new data.
class recording_visitor : public core::attribute_visitor {
 public:
  // An unset optional leaves the attribute alone. A shape needs this distinction because an empty
  // list is itself a valid shape, that of a scalar.
  std::optional<std::string> new_type;
  std::optional<std::vector<std::int64_t>> new_shape;
  // For the data, an empty vector means that nothing is written.
  std::vector<float> new_floats;
  std::vector<std::string> new_strings;

  // Filled in call order by every attribute callback, so an unexpected or misplaced call shows up
  // in the comparison with attribute_order.
  std::vector<std::string> names;
  std::string seen_type;
  std::vector<std::int64_t> seen_shape;
  std::vector<float> seen_floats;
  std::uint64_t seen_value_bytes = 0;
  // Tells which adapter type carried the data; stays empty if none of the known ones did.
  std::string value_kind;
  std::uint64_t seen_string_count = 0;
  // Kept for comparing addresses, not for reading after the visit.
  const void* seen_data = nullptr;

  void on_int64_list_adapter(const std::string& name, core::int64_list_attribute_adapter& adapter) override {
    names.push_back(name);
    // The old value is recorded before the new one is stored, so seen_shape and seen_type show
    // what the constant offered.
    seen_shape = adapter.get();
    if (new_shape) adapter.set(*new_shape);
  }
  void on_int64_adapter(const std::string& name, core::int64_attribute_adapter&) override {
    names.push_back(name);
  }
  void on_enum_adapter(const std::string& name, core::text_attribute_adapter& adapter) override {
    names.push_back(name);
    seen_type = adapter.get();
    if (new_type) adapter.set(*new_type);
  }
  // Finds out by dynamic casts how the data is offered: a byte buffer, an owned string buffer
  // handle or a view over strings. An adapter of another type leaves just its name.
  void on_other_adapter(const std::string& name, core::attribute_adapter& adapter) override {
    names.push_back(name);
    if (auto* plain = dynamic_cast<buffer_handle_adapter*>(&adapter)) {
      value_kind = "bytes";
      // The byte handle must already hold a buffer, since it is used without a test; the string
      // handle below may be empty.
      const auto& buffer = plain->get();
      seen_value_bytes = buffer->size();
      seen_data = buffer->data();
      const auto* floats = static_cast<const float*>(buffer->data());
      // The bytes are taken as floats whatever the element type, so the values mean something for
      // f32 alone. A 14-byte f16 buffer gives 3 floats, and its last 2 bytes are ignored.
      seen_floats.assign(floats, floats + buffer->size() / sizeof(float));
      if (!new_floats.empty()) {
        // The buffer must already have the new size.
        EXPECT_EQ(buffer->size(), new_floats.size() * sizeof(float));
        // New data goes straight into the constant's buffer, without a call to set.
        std::memcpy(buffer->data(), new_floats.data(), buffer->size());
      }
    } else if (auto* strings = dynamic_cast<string_buffer_adapter*>(&adapter)) {
      value_kind = "strings";
      // Strings are stored only when the handle is empty; an existing string buffer is recorded
      // unchanged.
      if (!strings->get() && !new_strings.empty()) {
        auto filled = std::make_shared<string_element_buffer>(
            new_strings.size(), new_strings.size() * sizeof(std::string), 64, true);
        for (std::size_t i = 0; i < new_strings.size(); ++i) filled->strings()[i] = new_strings[i];
        strings->set(filled);
      }
      // The handle is read again because set may just have filled it. If it is still empty, the
      // count stays 0.
      if (strings->get()) {
        seen_string_count = strings->get()->element_count();
        seen_data = strings->get()->data();
      }
    } else if (auto* view = dynamic_cast<string_view_adapter*>(&adapter)) {
      value_kind = "view";
      seen_string_count = view->get()->element_count();
      seen_data = view->get()->data();
    }
  }
  // Returns the innermost scope name alone, not a joined path.
  std::string qualified_name() override { return scopes.empty() ? std::string() : scopes.back(); }
  void begin_scope(const std::string& name) override { scopes.push_back(name); }
  std::string end_scope() override {
    // The name is copied before pop_back destroys it. There must be an open scope, as back on an
    // empty vector is undefined.
    std::string last = scopes.back();
    scopes.pop_back();
    return last;
  }

 private:
  std::vector<std::string> scopes;
};

// The value comes last because its buffer size depends on the two attributes before it.
const std::vector<std::string> attribute_order = {graph::constant_element_type_key, graph::constant_shape_key,
                                                  graph::constant_value_key};

// With no new_ field set, the visitor only looks, and the constant must keep the same buffer.
TEST(ConstantVisit, WritingVisitorSeesTypeShapeAndDataWithoutReallocation) {
  graph::constant_node constant(core::element_type_f32, {2, 3}, std::vector<float>{1, 2, 3, 4, 5, 6});
  const void* data = constant.data();
  recording_visitor visitor;
  EXPECT_TRUE(constant.visit_attributes(visitor));
  EXPECT_EQ(visitor.names, attribute_order);
  EXPECT_EQ(visitor.seen_type, core::element_type_name(core::element_type_f32));
  EXPECT_EQ(visitor.seen_shape, (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(visitor.value_kind, "bytes");
  EXPECT_EQ(visitor.seen_floats, (std::vector<float>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(constant.data(), data);
}

// A reading visitor that changes the type or the shape gets a buffer of the new size before the
// value is read, unless the constant does not allocate on visit.
TEST(ConstantVisit, ChangedTypeOrShapeAllocatesBeforeTheValue) {
  struct row {
    std::optional<std::string> type;
    std::optional<std::vector<std::int64_t>> shape;
    bool allocate_on_visit;
    // Expected buffer size when the value is visited. A new shape {4, 5} of f32 needs 80 bytes,
    // but with allocation off the old 24 bytes remain.
    std::uint64_t bytes;
  };
  const row rows[] = {
      {std::nullopt, std::vector<std::int64_t>{4, 5}, true, 4 * 5 * 4},
      {std::string(core::element_type_name(core::element_type_f64)), std::nullopt, true, 2 * 3 * 8},
      {std::string(core::element_type_name(core::element_type_f16)), std::vector<std::int64_t>{7}, true,
       7 * 2},
      {std::nullopt, std::vector<std::int64_t>{4, 5}, false, 2 * 3 * 4},
      {std::nullopt, std::vector<std::int64_t>{2, 3}, true, 2 * 3 * 4},
  };
  for (const row& r : rows) {
    // A fresh constant for each row keeps one row's changes out of the next.
    graph::constant_node constant(core::element_type_f32, {2, 3}, std::vector<float>{1, 2, 3, 4, 5, 6});
    constant.set_allocate_on_visit(r.allocate_on_visit);
    const void* data = constant.data();
    recording_visitor visitor;
    visitor.new_type = r.type;
    visitor.new_shape = r.shape;
    constant.visit_attributes(visitor);
    EXPECT_EQ(visitor.seen_value_bytes, r.bytes);
    // Storing a shape equal to the old one does not count as a change, so the last row keeps its
    // buffer.
    const bool reallocated =
        r.allocate_on_visit && (r.type || (r.shape && *r.shape != std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(constant.data() != data, reallocated);
    // The new shape is stored even in the row that does not allocate, where the buffer then no
    // longer matches it.
    if (r.shape) {
      EXPECT_EQ(constant.shape(), core::static_shape(r.shape->begin(), r.shape->end()));
    }
    if (r.type) {
      EXPECT_EQ(core::element_type_name(constant.element_type()), *r.type);
    }
  }
}

TEST(ConstantVisit, ReadValuesLandInTheNewBuffer) {
  graph::constant_node constant(core::element_type_f32, {1}, std::vector<float>{0});
  recording_visitor visitor;
  visitor.new_shape = std::vector<std::int64_t>{2, 2};
  visitor.new_floats = {1.5F, -2, 3, 4};
  constant.visit_attributes(visitor);
  // Stops the test before four floats are read from a buffer that did not grow from 4 to 16 bytes.
  ASSERT_EQ(constant.byte_size(), 16u);
  EXPECT_EQ(std::vector<float>(constant.typed_data<float>(core::element_type_f32),
                               constant.typed_data<float>(core::element_type_f32) + 4),
            visitor.new_floats);
}

TEST(ConstantVisit, AllValuesEqualIsRecomputedAfterAVisit) {
  graph::constant_node constant(core::element_type_f32, {3}, std::vector<float>{0});
  // Asking before the visit matters: an answer remembered from here would be wrong afterwards,
  // since the visitor writes in place and neither type nor shape changes.
  ASSERT_TRUE(constant.all_elements_identical());
  recording_visitor visitor;
  visitor.new_floats = {1, 2, 3};
  constant.visit_attributes(visitor);
  EXPECT_FALSE(constant.all_elements_identical());
}

TEST(ConstantVisit, StringValuesGoThroughTheirBufferAViewOrANewBuffer) {
  // The constant's own string buffer.
  graph::constant_node own(core::element_type_string, {3});
  const void* own_data = own.data();
  recording_visitor first;
  own.visit_attributes(first);
  EXPECT_EQ(first.value_kind, "strings");
  EXPECT_EQ(first.seen_string_count, 3u);
  EXPECT_EQ(first.seen_data, own_data);

  // Texts in a plain block: a view over it, and the constant keeps the block.
  graph::constant_node plain(core::element_type_string, {2});
  // No strings are constructed in this block, so the visitor must not read them; for a view it
  // takes just the count and the address.
  auto block = std::make_shared<host::aligned_buffer>(2 * sizeof(std::string), 64);
  // buffer_for_visit gives access to the constant's own handle, so this assignment replaces its
  // buffer.
  plain.buffer_for_visit() = block;
  recording_visitor second;
  plain.visit_attributes(second);
  EXPECT_EQ(second.value_kind, "view");
  EXPECT_EQ(second.seen_string_count, 2u);
  EXPECT_EQ(second.seen_data, block->data());
  EXPECT_EQ(plain.buffer(), block);

  // No buffer: an empty handle is visited and the constant takes what the visitor stored.
  graph::constant_node none(core::element_type_string, {2});
  none.buffer_for_visit().reset();
  recording_visitor third;
  third.new_strings = {"ab", "c"};
  none.visit_attributes(third);
  EXPECT_EQ(third.value_kind, "strings");
  // The stored buffer must still be a string_element_buffer, or its texts could not be reached
  // through strings().
  auto stored = std::dynamic_pointer_cast<graph::string_element_buffer>(none.buffer());
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->strings()[0], "ab");
  EXPECT_EQ(stored->strings()[1], "c");
}

// The visitor has no new_strings and so stores nothing itself. The count of 2 must therefore come
// from a string buffer that the constant allocated after the type change and before the value was
// visited.
TEST(ConstantVisit, ChangingToTheStringTypeAllocatesAStringBuffer) {
  graph::constant_node constant(core::element_type_f32, {2}, std::vector<float>{0});
  recording_visitor visitor;
  visitor.new_type = core::element_type_name(core::element_type_string);
  constant.visit_attributes(visitor);
  EXPECT_EQ(visitor.value_kind, "strings");
  EXPECT_EQ(visitor.seen_string_count, 2u);
}

}  // namespace
}  // namespace inferium::transformations
