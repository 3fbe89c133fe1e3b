// The graph extension wrapper over a table of test functions: the entry each version selects,
// the extension errors with the compiler log, and the argument descriptors and metadata.
#include "inferium/level_zero/graph_extension_wrapper.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/level_zero/network_metadata.hpp"
#include "tests/level_zero/fake_graph_driver.hpp"
#include "tests/support/host_runtime_guard.hpp"

namespace inferium::level_zero {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

// Tests drive a wrapper by calling make with a version, setting up failures or data in
// fake::current(), and then reading back the recorded calls. One test may call make more than
// once, and it then stops using the earlier wrapper, because all of them share state_ and install
// writes the table into it again.
class GraphExtensionWrapper : public inferium::testing::host_runtime_test {
 protected:
  std::shared_ptr<graph_extension_wrapper> make(uint32_t version) {
    // Devices are discovered once per test, while install runs on each make. Call counts start
    // afresh with it: MetadataOfAGraph sees 2 metadata reads at 1.6 and then 0 after making a 1.5
    // wrapper.
    if (!state_) state_ = discover_level_zero_devices();
    fake::install(*state_, version);
    return std::make_shared<graph_extension_wrapper>(state_);
  }
  static serialized_model some_model() {
    serialized_model m;
    // The size is set by hand and must match the array allocated on the next line. The four bytes
    // are no real model, which is enough here because the tests look at the entry called and what
    // it received.
    m.size = 4;
    m.buffer.reset(new uint8_t[4]{1, 2, 3, 4});
    return m;
  }
  std::shared_ptr<level_zero_device_state> state_;
};

TEST(GraphExtensionTexts, VersionTextAndVersionRequirement) {
  EXPECT_EQ(version_text(make_version(1, 5)), "1.5");
  EXPECT_EQ(version_text(make_version(12, 34)), "12.34");
  graph_extension_record record;
  record.version = make_version(1, 4);
  EXPECT_NO_THROW(require_graph_extension_version(record, "pfnBuildLogGetString", make_version(1, 4)));
  // The exception is caught by hand because its text is examined, and FAIL() catches the case
  // where nothing is thrown.
  try {
    require_graph_extension_version(record, "pfnCreate2", make_version(1, 5));
    FAIL();
  } catch (const core::general_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("pfnCreate2"));
    EXPECT_THAT(e.what(), HasSubstr("1.5"));
  }
}

// A name ends at a '>' and begins after the nearest '<' before it. Text without a '>' gives no
// name, while "<>" gives one empty name, so the two results differ.
TEST(GraphExtensionTexts, LayerListNames) {
  using set = std::unordered_set<std::string>;
  EXPECT_EQ(parse_layer_list("<a><b>"), (set{"a", "b"}));
  EXPECT_EQ(parse_layer_list("<>"), (set{""}));
  EXPECT_EQ(parse_layer_list("x<a"), set{});
  // Both '>' end a name that begins after the same '<' at index 0: ending at index 2 gives "a",
  // and ending at index 4 gives "a>b".
  EXPECT_EQ(parse_layer_list("<a>b>"), (set{"a", "a>b"}));
  // With no '<' before the '>', the name begins at the start of the text.
  EXPECT_EQ(parse_layer_list("a>"), (set{"a"}));
  EXPECT_EQ(parse_layer_list("<x<y>"), (set{"y"}));
  EXPECT_EQ(parse_layer_list("<a><a>"), (set{"a"}));
}

// The switch between entries lies at 1.5: version 1.4 goes through pfnCreate and 1.5 through
// pfnCreate2. The graph flags are checked on the 1.5 path.
TEST_F(GraphExtensionWrapper, ModelCreationPicksTheEntryOfTheVersion) {
  auto w14 = make(make_version(1, 4));
  EXPECT_EQ(w14->graph_create_from_model(some_model(), "flags", 1), fake::graph_token());
  EXPECT_EQ(fake::current().calls["pfnCreate"], 1);
  EXPECT_EQ(fake::current().calls["pfnCreate2"], 0);
  // A serialized model is announced with format 2, whereas a native blob is announced with 1, as
  // NativeCreationRefusesAnEmptyBlob checks.
  EXPECT_EQ(fake::current().last_format, 2u);
  EXPECT_EQ(fake::current().last_build_flags, "flags");

  auto w15 = make(make_version(1, 5));
  EXPECT_EQ(w15->graph_create_from_model(some_model(), "f", 1), fake::graph_token());
  EXPECT_EQ(fake::current().calls["pfnCreate2"], 1);
  EXPECT_EQ(fake::current().last_graph_flags, 1u);
}

// The log comes before the sentence that names the call, and both belong to one exception text.
// From 1.4 on the log is fetched from the driver; below that a fixed note takes its place at the
// end.
TEST_F(GraphExtensionWrapper, FailedCreationLeadsWithTheCompilerLogThenNamesTheCall) {
  auto w = make(make_version(1, 5));
  fake::current().failures["pfnCreate2"] = ZE_RESULT_ERROR_INVALID_ARGUMENT;
  try {
    w->graph_create_from_model(some_model(), "", 0);
    FAIL();
  } catch (const core::general_error& e) {
    const std::string what = e.what();
    EXPECT_THAT(what, HasSubstr("line one\nThe graph extension call pfnCreate2 failed with "
                                "ZE_RESULT_ERROR_INVALID_ARGUMENT, code 0x78000004"));
    // Equal first and last positions mean a single occurrence. This holds because the check above
    // has already found both texts; two failed searches would compare equal as well.
    EXPECT_EQ(what.find("pfnCreate2"), what.rfind("pfnCreate2")) << what;
    EXPECT_EQ(what.find("line one"), what.rfind("line one")) << "the log is given once: " << what;
  }
  // Below 1.4 there is no log, and the error says so.
  auto w13 = make(make_version(1, 3));
  fake::current().failures["pfnCreate"] = ZE_RESULT_ERROR_UNKNOWN;
  try {
    w13->graph_create_from_native({1});
    FAIL();
  } catch (const core::general_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("The graph extension call pfnCreate failed with"));
    EXPECT_THAT(e.what(), EndsWith("The compiler gave no log.\n"));
  }
  // The note is given without trying the log entry. The count covers the 1.3 wrapper alone, as
  // making it started the counts again.
  EXPECT_EQ(fake::current().calls["pfnBuildLogGetString"], 0);
}

// Neither an empty log nor a failing log entry throws; both give an empty text. The log goes into
// the error text of some other failed call, so an exception raised here would take the place of
// the error being reported.
TEST_F(GraphExtensionWrapper, CompilerLogFailuresGiveAnEmptyText) {
  auto w = make(make_version(1, 4));
  EXPECT_EQ(w->graph_compiler_log(), "line one");
  fake::current().compiler_log.clear();
  EXPECT_EQ(w->graph_compiler_log(), "");
  fake::current().failures["pfnBuildLogGetString"] = ZE_RESULT_ERROR_UNKNOWN;
  EXPECT_EQ(w->graph_compiler_log(), "");
}

// An empty vector throws general_error, while a single byte is enough to be handed on, so the
// blob's content is not judged at this point.
TEST_F(GraphExtensionWrapper, NativeCreationRefusesAnEmptyBlob) {
  auto w = make(make_version(1, 9));
  EXPECT_THROW(w->graph_create_from_native({}), core::general_error);
  EXPECT_EQ(fake::current().calls["pfnCreate"], 0);
  EXPECT_EQ(w->graph_create_from_native({7}), fake::graph_token());
  EXPECT_EQ(fake::current().last_format, 1u);
}

// The version decides who holds the bytes that address points to. Up to 1.4 here they are copied
// into the caller's storage, so address holds only while that vector is alive and not reallocated.
TEST_F(GraphExtensionWrapper, CompiledBlobInTwoCallsOrInOne) {
  auto w14 = make(make_version(1, 4));
  std::vector<uint8_t> storage;
  const uint8_t* address = nullptr;
  uint64_t size = 0;
  w14->graph_compiled_blob(fake::graph_token(), storage, address, size);
  EXPECT_EQ(fake::current().calls["pfnGetNativeBinary"], 2);
  EXPECT_EQ(storage, fake::current().blob);
  EXPECT_EQ(address, storage.data());
  EXPECT_EQ(size, 5u);

  auto w17 = make(make_version(1, 7));
  // At 1.7 a single call gives a pointer to bytes the driver side holds, here the fake's own blob.
  // The vector stays empty, so a caller must read through address and size and not through the
  // storage.
  std::vector<uint8_t> untouched;
  w17->graph_compiled_blob(fake::graph_token(), untouched, address, size);
  EXPECT_EQ(fake::current().calls["pfnGetNativeBinary2"], 1);
  EXPECT_TRUE(untouched.empty());
  EXPECT_EQ(address, fake::current().blob.data());
  EXPECT_EQ(size, 5u);
  EXPECT_THROW(w17->graph_compiled_blob(nullptr, untouched, address, size), core::general_error);
}

// Below 1.3 support is uneven by design of the calls: at 1.2 query_supported_layers gives an empty
// set without touching the driver table, while query_network_layers, called directly, throws.
TEST_F(GraphExtensionWrapper, SupportedLayersByVersion) {
  using set = std::unordered_set<std::string>;
  auto w12 = make(make_version(1, 2));
  EXPECT_EQ(w12->query_supported_layers(some_model(), ""), set{});
  EXPECT_TRUE(fake::current().calls.empty());
  EXPECT_THROW(w12->query_network_layers(fake::query_token()), core::general_error);

  auto w14 = make(make_version(1, 4));
  EXPECT_EQ(w14->query_supported_layers(some_model(), ""), (set{"a", "b"}));
  // One query handle is created and destroyed per question, and the layer entry is called twice in
  // between. At 1.5 the creation moves to pfnQueryNetworkCreate2.
  EXPECT_EQ(fake::current().calls["pfnQueryNetworkCreate"], 1);
  EXPECT_EQ(fake::current().calls["pfnQueryNetworkGetSupportedLayers"], 2);
  EXPECT_EQ(fake::current().calls["pfnQueryNetworkDestroy"], 1);

  auto w15 = make(make_version(1, 5));
  EXPECT_EQ(w15->query_supported_layers(some_model(), ""), (set{"a", "b"}));
  EXPECT_EQ(fake::current().calls["pfnQueryNetworkCreate2"], 1);
  // The layers can be read at this point, yet a failure to destroy the query still throws, so the
  // caller gets no set.
  fake::current().failures["pfnQueryNetworkDestroy"] = ZE_RESULT_ERROR_UNKNOWN;
  EXPECT_THROW(w15->query_supported_layers(some_model(), ""), core::general_error);
}

// The two operations report failure differently. Binding an argument throws, whereas destroying a
// graph returns the driver's result code, which the caller has to check itself.
TEST_F(GraphExtensionWrapper, BindingAndDestroying) {
  auto w = make(make_version(1, 9));
  int value = 0;
  w->graph_set_argument_value(fake::graph_token(), 3, &value);
  ASSERT_EQ(fake::current().bound.size(), 1u);
  EXPECT_EQ(fake::current().bound[0].first, 3u);
  EXPECT_EQ(w->graph_destroy_handle(fake::graph_token()), 0);
  fake::current().failures["pfnDestroy"] = ZE_RESULT_ERROR_UNKNOWN;
  EXPECT_EQ(w->graph_destroy_handle(fake::graph_token()), ZE_RESULT_ERROR_UNKNOWN);
  fake::current().failures["pfnSetArgumentValue"] = ZE_RESULT_ERROR_INVALID_ARGUMENT;
  EXPECT_THROW(w->graph_set_argument_value(fake::graph_token(), 0, &value), core::general_error);
}

// ---------------------------------------------------------------------------------------------
// Argument descriptors and metadata.

TEST(GraphArgumentDescriptor, PrecisionTable) {
  // The position is the device precision and the value is the code of the element type it maps to:
  // precision 2 gives code 4, and precision 4 gives 17. Unmapped values give code 0 instead of
  // throwing, even far past the table, as with 1000.
  const std::vector<int32_t> expected = {0, 5, 4, 18, 17, 10, 9, 8, 12, 3, 19, 15, 7, 1, 2, 6, 20, 11, 0};
  for (uint32_t p = 0; p < expected.size(); ++p) {
    EXPECT_EQ(element_type_from_device_precision(p).code(), expected[p]) << p;
  }
  EXPECT_EQ(element_type_from_device_precision(1000).code(), 0);
}

// The record starts zeroed, so copying at most size - 1 characters leaves a terminating zero, and
// a longer name would be cut. Precision 2 and dims 1 and 8 are what the prefix test expects back
// as type code 4 and shape [1,8].
ze_graph_argument_properties_3_t properties_named(const std::string& name) {
  ze_graph_argument_properties_3_t p{};
  std::strncpy(p.name, name.c_str(), sizeof p.name - 1);
  p.devicePrecision = 2;
  p.dims_count = 2;
  p.dims[0] = 1;
  p.dims[1] = 8;
  return p;
}

TEST(GraphArgumentDescriptor, PrefixesSetTheirFlagsAndLeaveTheName) {
  struct row {
    std::string name, expected;
    bool in, out, shape;
  };
  // A prefix is stripped only when it is present in full. The bare prefix therefore leaves an
  // empty name with its flag set, while its first 10 characters alone are an ordinary name without
  // flags.
  const std::vector<row> rows = {
      {"x", "x", false, false, false},
      {std::string(state_input_prefix) + "v", "v", true, false, false},
      {std::string(state_output_prefix) + "v", "v", false, true, false},
      {std::string(shape_tensor_prefix) + "v", "v", false, false, true},
      {std::string(state_input_prefix), "", true, false, false},
      {std::string(state_input_prefix).substr(0, 10), std::string(state_input_prefix).substr(0, 10), false,
       false, false},
  };
  for (const row& r : rows) {
    const graph_io_descriptor d = make_graph_io_descriptor(properties_named(r.name), nullptr);
    EXPECT_EQ(d.name, r.expected) << r.name;
    EXPECT_EQ(d.is_state_input, r.in) << r.name;
    EXPECT_EQ(d.is_state_output, r.out) << r.name;
    EXPECT_EQ(d.is_shape_tensor, r.shape) << r.name;
    // Building one descriptor never relates it to another; that takes the whole list and is done
    // by link_shape_tensors and link_state_outputs. The second shape is also unset, as no metadata
    // was passed.
    EXPECT_FALSE(d.related_descriptor_index.has_value());
    EXPECT_EQ(d.type.code(), 4);
    EXPECT_EQ(d.shape, core::partial_shape_from_lengths({1, 8}));
    EXPECT_FALSE(d.second_shape.has_value());
  }
}

// The counts come from the driver and govern how far fixed arrays are read, so an excessive count
// has to throw before it is used as a bound.
TEST(GraphArgumentDescriptor, CountsBeyondTheRecordAreRefusedAndTextsAreBounded) {
  auto p = properties_named("x");
  p.dims_count = 6;
  EXPECT_THROW(make_graph_io_descriptor(p, nullptr), core::general_error);
  // The record is built anew so that the earlier dims_count of 6 cannot cause this throw in place
  // of the names count.
  p = properties_named("x");
  p.associated_tensor_names_count = 33;
  EXPECT_THROW(make_graph_io_descriptor(p, nullptr), core::general_error);
  ze_graph_argument_metadata_t m{};
  m.shape_size = 9;
  EXPECT_THROW(make_graph_io_descriptor(properties_named("x"), &m), core::general_error);
  // Fields without a terminating zero are read to their end only.
  p = properties_named("");
  // The fields are filled to their last byte, each with its own letter. A read running past the
  // end would bring in bytes other than the 256 equal ones expected below.
  std::memset(p.name, 'n', sizeof p.name);
  std::memset(p.debug_friendly_name, 'd', sizeof p.debug_friendly_name);
  p.associated_tensor_names_count = 1;
  std::memset(p.associated_tensor_names[0], 't', sizeof p.associated_tensor_names[0]);
  const graph_io_descriptor d = make_graph_io_descriptor(p, nullptr);
  EXPECT_EQ(d.name, std::string(256, 'n'));
  EXPECT_EQ(d.debug_name, std::string(256, 'd'));
  EXPECT_EQ(d.tensor_names, (std::unordered_set<std::string>{std::string(256, 't')}));
}

TEST_F(GraphExtensionWrapper, MetadataOfAGraph) {
  auto w = make(make_version(1, 6));
  // Each row gives the name, 0 for an input or 1 for an output, the device precision, the dims,
  // the tensor names and the metadata shape. Precision 1 of "data" comes back as type code 5, and
  // precision 4 of "out" as 17.
  fake::current().arguments = {
      {"data", 0, 1, {1, 3, 4, 4}, {"data", "in"}, {1, 3, 4, 4}},
      {std::string(state_input_prefix) + "var", 0, 2, {2}, {}, {}},
      {"out", 1, 4, {1, 10}, {"out"}, {}},
  };
  const network_metadata m = read_network_metadata(*w, fake::graph_token());
  ASSERT_EQ(m.inputs.size(), 2u);
  ASSERT_EQ(m.outputs.size(), 1u);
  EXPECT_TRUE(m.profiling_outputs.empty());
  EXPECT_EQ(m.count, 1u);
  EXPECT_EQ(m.inputs[0].name, "data");
  EXPECT_EQ(m.inputs[0].type.code(), 5);
  EXPECT_EQ(m.inputs[0].shape, core::partial_shape_from_lengths({1, 3, 4, 4}));
  EXPECT_EQ(m.inputs[0].tensor_names, (std::unordered_set<std::string>{"data", "in"}));
  ASSERT_TRUE(m.inputs[0].second_shape.has_value());
  EXPECT_EQ(*m.inputs[0].second_shape, core::partial_shape_from_lengths({1, 3, 4, 4}));
  EXPECT_EQ(m.inputs[0].debug_name, "debug_data");
  EXPECT_TRUE(m.inputs[1].is_state_input);
  EXPECT_EQ(m.outputs[0].type.code(), 17);
  // Metadata is read for the two arguments without a prefix.
  EXPECT_EQ(fake::current().calls["pfnGraphGetArgumentMetadata"], 2);

  auto w15 = make(make_version(1, 5));
  // The row has a metadata shape, but at 1.5 it is not asked for, so second_shape stays unset.
  // Code using it must allow for that.
  fake::current().arguments = {{"a", 0, 1, {1}, {}, {1}}};
  EXPECT_FALSE(read_network_metadata(*w15, fake::graph_token()).inputs[0].second_shape.has_value());
  EXPECT_EQ(fake::current().calls["pfnGraphGetArgumentMetadata"], 0);

  // A graph without arguments is valid and gives empty lists, while a kind that is neither 0 nor 1
  // throws.
  fake::current().arguments = {};
  EXPECT_TRUE(read_network_metadata(*w15, fake::graph_token()).inputs.empty());
  fake::current().arguments = {{"a", 2, 1, {1}, {}, {}}};
  EXPECT_THROW(read_network_metadata(*w15, fake::graph_token()), core::general_error);
  fake::current().failures["pfnGetProperties"] = ZE_RESULT_ERROR_UNKNOWN;
  EXPECT_THROW(read_network_metadata(*w15, fake::graph_token()), core::general_error);
}

}  // namespace
}  // namespace inferium::level_zero

namespace inferium::level_zero {
namespace {

// A shape tensor is related by its index in the same list to a descriptor of its name whose model
// shape has a dynamic dimension. Without a match the index stays unset, and descriptors that are
// not shape tensors get none.
TEST(ShapeTensorLinks, EachShapeTensorRelatesToOneDescriptorOfItsName) {
  const auto descriptor = [](const char* name, const char* model_shape, bool shape_tensor) {
    graph_io_descriptor d;
    d.name = name;
    d.is_shape_tensor = shape_tensor;
    if (model_shape != nullptr) d.second_shape = core::partial_shape_from_text(model_shape);
    return d;
  };
  struct link_case {
    const char* name;
    std::vector<graph_io_descriptor> descriptors;
    std::vector<std::optional<uint64_t>> expected;  // per descriptor
  };
  const std::optional<uint64_t> none;
  // In the third case index 0 has the name but the static shape [1], so the shape tensor takes
  // index 1. In the last, two shape tensors share a name and take 0 and 1 in turn, so no
  // descriptor is taken twice.
  const link_case cases[] = {
      {"one output", {descriptor("a", "[?,3]", false), descriptor("a", nullptr, true)}, {none, 0}},
      {"no output of the name",
       {descriptor("a", "[?,3]", false), descriptor("b", nullptr, true)},
       {none, none}},
      {"one name, the static shape first",
       {descriptor("n", "[1]", false), descriptor("n", "[?,3]", false), descriptor("n", nullptr, true)},
       {none, none, 1}},
      {"two shape tensors of one name",
       {descriptor("n", "[?]", false), descriptor("n", "[?,2]", false), descriptor("n", nullptr, true),
        descriptor("n", nullptr, true)},
       {none, none, 0, 1}},
  };
  // The case is copied because linking writes into the descriptors and the table is const.
  for (link_case c : cases) {
    link_shape_tensors(c.descriptors);
    for (std::size_t i = 0; i < c.descriptors.size(); ++i) {
      EXPECT_EQ(c.descriptors[i].related_descriptor_index, c.expected[i]) << c.name << " " << i;
    }
  }
}

}  // namespace
}  // namespace inferium::level_zero

namespace inferium::level_zero {
namespace {

// Here the index of an output points into m.inputs, not into the output's own list as for shape
// tensors. Output "a" gets 2, passing over the plain input at 0, and "b" gets 1, so the order of
// the two lists need not agree.
TEST(StateOutputLinks, EachStateOutputRelatesToTheStateInputOfItsName) {
  const auto descriptor = [](const char* name, bool state_input, bool state_output) {
    graph_io_descriptor d;
    d.name = name;
    d.is_state_input = state_input;
    d.is_state_output = state_output;
    return d;
  };
  network_metadata m;
  // A plain input of the variable's name comes first and is not taken.
  m.inputs = {descriptor("a", false, false), descriptor("b", true, false), descriptor("a", true, false)};
  m.outputs = {descriptor("y", false, false), descriptor("a", false, true), descriptor("b", false, true),
               descriptor("c", false, true)};
  link_state_outputs(m);
  const std::optional<uint64_t> none;
  EXPECT_EQ(m.outputs[0].related_descriptor_index, none);
  EXPECT_EQ(m.outputs[1].related_descriptor_index, std::optional<uint64_t>(2));
  EXPECT_EQ(m.outputs[2].related_descriptor_index, std::optional<uint64_t>(1));
  // No state input of its name: nothing to write into.
  EXPECT_EQ(m.outputs[3].related_descriptor_index, none);
  // The link runs one way: a state input does not learn which output writes to it.
  for (const auto& input : m.inputs) EXPECT_EQ(input.related_descriptor_index, none);
}

}  // namespace
}  // namespace inferium::level_zero
