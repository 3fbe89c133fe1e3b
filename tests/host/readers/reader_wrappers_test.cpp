/*
 * Checks the two wrappers that the engine puts around a reader and around the source model it
 * loads. Both forward to an implementation; without one, lookups give empty or null answers, while
 * conversions and edits raise reader_unimplemented_error. The reader handle passes its
 * reader_shared_data on to the source models it loads and the models it converts. That data can
 * hold the reader's library, so the code stays loaded while a converted model is in use. The later
 * tests run load and convert from end to end, with a library reader and with the built-in ones.
 */
#include "inferium/host/readers/reader_wrappers.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/host/readers/builtin_readers.hpp"
#include "inferium/host/readers/reader_errors.hpp"
#include "inferium/host/readers/reader_library.hpp"
#include "tests/support/temp_directory.hpp"

namespace inferium::host {
namespace {

using testing::temp_directory;

// Has no content of its own; the tests compare addon pointers.
struct counting_addon : reader_addon {};

// Records what the wrappers hand it.
class recording_reader final : public model_reader {
 public:
  // Mutable because convert is const but still has to note what it was given.
  mutable source_model_ptr last_source;
  std::vector<reader_addon_ptr> addons;
  // Made in advance, so a test can check that the wrapper holds this very object.
  source_model_ptr to_load = std::make_shared<source_model>();

  model_ptr convert(const source_model_ptr& source) const override {
    last_source = source;
    // There is no model to return, so the handle's convert has to cope with a null result.
    return nullptr;
  }
  std::string name() const override { return "recording"; }
  void add_addon(const reader_addon_ptr& addon) override { addons.push_back(addon); }
  bool accepts(const std::vector<core::any_value>& input) const override { return input.size() == 1; }
  source_model_ptr load(const std::vector<core::any_value>&) const override { return to_load; }
};

// Passes only when the call raises reader_unimplemented_error with the fixed prefix in its text.
// Other exceptions are caught and recorded as failures, so one bad call does not end a loop over
// many, and the second argument tells which call it was.
void expect_unimplemented(const std::function<void()>& call, const std::string& what) {
  try {
    call();
    ADD_FAILURE() << what << ": no error";
  } catch (const reader_unimplemented_error& e) {
    EXPECT_NE(std::string(e.what()).find(reader_unimplemented_prefix), std::string::npos) << e.what();
  } catch (...) {
    ADD_FAILURE() << what << ": another error";
  }
}

TEST(ModelReaderHandle, WithoutImplementation) {
  // Without a reader the handle still answers the simple questions: its name is empty and it
  // accepts no input. Adding an addon is ignored, and the calls that would have to produce a
  // result raise.
  model_reader_handle handle;
  EXPECT_EQ(handle.name(), "");
  EXPECT_FALSE(handle.accepts({core::any_value("x")}));
  handle.add_addon(
      std::make_shared<counting_addon>());  // nothing happens, not even a check of the shared data
  const source_model_ptr source = std::make_shared<source_model>();
  expect_unimplemented([&] { handle.convert_into(nullptr); }, "convert_into");
  expect_unimplemented([&] { handle.convert(source); }, "convert");
  expect_unimplemented([&] { handle.convert_partially(source); }, "convert_partially");
  expect_unimplemented([&] { handle.decode(source); }, "decode");
  expect_unimplemented([&] { handle.normalize(nullptr); }, "normalize");
  expect_unimplemented([&] { handle.load({}); }, "load");
}

TEST(ModelReaderHandle, ForwardsAndSharesItsData) {
  auto shared = std::make_shared<reader_shared_data>();
  auto reader = std::make_shared<recording_reader>();
  model_reader_handle handle(shared, reader);
  EXPECT_EQ(handle.name(), "recording");
  EXPECT_TRUE(handle.accepts({core::any_value("x")}));

  auto a = std::make_shared<counting_addon>();
  auto b = std::make_shared<counting_addon>();
  // Each addon goes to two places, the shared data and the reader, in the order given.
  handle.reader_add_addons({a, b});
  EXPECT_EQ(shared->addons, (std::vector<reader_addon_ptr>{a, b}));
  EXPECT_EQ(reader->addons, (std::vector<reader_addon_ptr>{a, b}));

  // The loaded source model is wrapped with the same shared data, and conversion unwraps it.
  source_model_ptr loaded = handle.load({core::any_value("x")});
  auto wrapped = std::dynamic_pointer_cast<source_model_handle>(loaded);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->shared_data(), shared);
  EXPECT_EQ(wrapped->implementation(), reader->to_load);
  // The reader must get back the model it made itself. A source_model_handle would be a type it
  // does not know.
  handle.convert(loaded);
  EXPECT_EQ(reader->last_source, reader->to_load);

  // With a reader but no shared data there is nowhere to keep the addon, so the call raises. The
  // empty handle in the test above ignores the same call, which means that a missing reader is
  // looked at first.
  model_reader_handle without_data(nullptr, reader);
  EXPECT_THROW(without_data.add_addon(a), core::check_failure_error);
}

TEST(ModelReaderHandle, ValidatesPaths) {
  temp_directory dir;
  std::ofstream(dir / "model.bin") << "x";
  model_reader_handle handle(std::make_shared<reader_shared_data>(), std::make_shared<recording_reader>());
  // A folder, a file and a wide path that all exist pass by not raising anything.
  handle.reader_validate_path(dir.path());
  handle.reader_validate_path(dir / "model.bin");
  handle.reader_validate_path(utf8_to_wide(dir / "model.bin"));
  const std::string missing = dir / "missing.bin";
  // The narrow and the wide form must give the same message, with the path as narrow text in both.
  for (const std::function<void()>& call :
       std::vector<std::function<void()>>{[&] { handle.reader_validate_path(missing); },
                                          [&] { handle.reader_validate_path(utf8_to_wide(missing)); }}) {
    try {
      call();
      ADD_FAILURE() << "a missing file was accepted";
    } catch (const reader_failure_error& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find(reader_failure_prefix), std::string::npos) << text;
      EXPECT_NE(text.find("recording"), std::string::npos) << text;
      // The path stands in double quotes and ends its line in the message, so the search includes
      // the closing quote and the line break.
      EXPECT_NE(text.find(missing + "\"\n"), std::string::npos) << text;
    }
  }
}

TEST(SourceModelHandle, WithoutImplementation) {
  source_model_handle handle(nullptr, nullptr);
  EXPECT_TRUE(handle.inputs().empty());
  EXPECT_TRUE(handle.outputs().empty());
  EXPECT_EQ(handle.tensor_place("t"), nullptr);
  EXPECT_EQ(handle.operation_place("o"), nullptr);
  EXPECT_EQ(handle.operation_input_place("o", 0), nullptr);
  EXPECT_EQ(handle.operation_output_place("o", 0), nullptr);
  EXPECT_EQ(handle.tensor_place_by_index(0), nullptr);
  // A null place is enough here, because the absent implementation has to be reported whatever the
  // arguments are.
  const source_place_ptr p;
  // shape and element_type are in this list although they only read: unlike the lookups above,
  // they have no empty answer to give and raise instead.
  const std::vector<std::function<void()>> edits = {
      [&] { handle.rename_tensor(p, "n"); },
      [&] { handle.add_tensor_name(p, "n"); },
      [&] { handle.rename_operation(p, "n"); },
      [&] { handle.release_tensor_name("n"); },
      [&] { handle.release_operation_name("n"); },
      [&] { handle.name_dimension(p, 0, "n"); },
      [&] { handle.cut_as_input(p, "n"); },
      [&] { handle.cut_as_output(p, "n"); },
      [&] { handle.add_output(p); },
      [&] { handle.remove_output(p); },
      [&] { handle.replace_outputs({}); },
      [&] { handle.replace_inputs({}); },
      [&] { handle.extract_part({}, {}); },
      [&] { handle.set_shape(p, core::partial_shape()); },
      [&] { handle.shape(p); },
      [&] { handle.set_element_type(p, core::element_type_f32); },
      [&] { handle.element_type(p); },
      [&] { handle.set_value(p, nullptr); },
      [&] { handle.set_partial_value(p, nullptr, nullptr); },
  };
  // The index in the message is the position in the list, counted from 0, so "edit 5" is
  // name_dimension.
  for (std::size_t i = 0; i < edits.size(); ++i) expect_unimplemented(edits[i], "edit " + std::to_string(i));
}

TEST(SourceModelHandle, ForwardsToItsImplementation) {
  // The tests compare places by pointer, so this one needs no more than a name list.
  struct place final : source_place {
    std::vector<std::string> names() const override { return {"p"}; }
  };
  // Overrides three methods and leaves the others to source_model, which gives the last check a
  // method that the implementation does not provide. tensor_place returns the same place for any
  // name.
  struct one_place_model final : source_model {
    source_place_ptr the_place = std::make_shared<place>();
    std::string renamed;
    source_place_list inputs() const override { return {the_place}; }
    source_place_ptr tensor_place(const std::string&) const override { return the_place; }
    void rename_tensor(const source_place_ptr&, const std::string& name) override { renamed = name; }
  };
  auto model = std::make_shared<one_place_model>();
  source_model_handle handle(nullptr, model);
  EXPECT_EQ(handle.inputs(), source_place_list{model->the_place});
  EXPECT_EQ(handle.tensor_place("x"), model->the_place);
  handle.rename_tensor(model->the_place, "new");
  EXPECT_EQ(model->renamed, "new");
  // What the implementation does not override keeps its own answer.
  expect_unimplemented([&] { handle.remove_output(nullptr); }, "remove_output");
}

}  // namespace
}  // namespace inferium::host

namespace inferium::host {
namespace {

// A reader from a library: the converted model is a new object of the engine's that holds the
// reader's shared data, so the library outlives the handle and the reader's own model.
TEST(ModelReaderHandle, ConvertedModelsKeepTheReaderLibrary) {
  std::vector<reader_entry> entries;
  reader_scan_directory(INFERIUM_LIBRARY_DIR, entries);
  reader_entry* fixture = nullptr;
  for (reader_entry& e : entries) {
    // Matching goes by the registry name in the file name, so it works before the library is
    // loaded. The pointer stays valid until entries is cleared.
    if (reader_record_matches(e, "fixture")) fixture = &e;
  }
  ASSERT_NE(fixture, nullptr);
  ASSERT_TRUE(reader_ensure_loaded(*fixture)) << fixture->failure;
  // A weak pointer lets the test watch the library without keeping it loaded.
  std::weak_ptr<void> library = fixture->library;

  // Declared outside the block so that the model outlives the handle, the source model and the
  // reader made inside it.
  model_ptr model;
  {
    auto shared = std::make_shared<reader_shared_data>();
    // The creator does not receive the shared data, so the library has to be stored there by hand.
    // The handle then passes the data on to the model.
    shared->library = fixture->library;
    auto handle = std::make_shared<model_reader_handle>(shared, fixture->creator());
    const std::vector<core::any_value> input = {core::any_value("net.fixture")};
    ASSERT_TRUE(handle->accepts(input));
    source_model_ptr source = handle->load(input);
    model = handle->convert(source);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->keep_alive(), shared);
  }
  // Drops the reference held by the entry, after which the fixture pointer must not be used. From
  // here on the test reaches the library through the model's keep_alive.
  entries.clear();
  ASSERT_TRUE(model);
  // keep_alive has lost its type, and the static cast is valid because the check inside the block
  // showed that it is the reader_shared_data object.
  auto kept = std::static_pointer_cast<reader_shared_data>(model->keep_alive());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->library, library.lock());
  // These reads happen after the reader is gone, which is what the kept library has to make
  // possible.
  EXPECT_EQ(model->name(), "fixture_model");
  EXPECT_EQ(core::any_as_string(model->attributes().at("source_path")), "net.fixture");
  EXPECT_EQ(model->results().size(), 1u);
  EXPECT_EQ(model->parameters().size(), 1u);
}

}  // namespace
}  // namespace inferium::host

namespace inferium::host {
namespace {

// Builds the smallest useful model: one input wired straight to one result. The "origin" attribute
// lets a test see whether attributes are carried over to a converted model.
model_ptr small_model() {
  auto input = graph::make_graph_input_node(core::element_type_f32, core::partial_shape());
  auto model =
      graph::model::construct_results_parameters({graph::make_result_node_for_node(input)}, {input}, "small");
  model->attributes()["origin"] = core::any_value("code");
  return model;
}

// The built-in readers take models made in code, directly or through a maker function; the
// handle hands out a new model object with the same parts and attributes.
TEST(BuiltinReaders, ModelsMadeInCode) {
  std::vector<reader_entry> entries;
  reader_add_builtin_entries(entries);
  ASSERT_EQ(entries.size(), 2u);
  const model_ptr original = small_model();
  // The order matches the entries: index 0 holds a model and index 1 a maker function, so inputs[1
  // - i] is always the input meant for the other reader. The lambda is turned into a model_maker
  // first, so that the value does not hold the lambda's own type.
  const std::vector<core::any_value> inputs[] = {
      {core::make_any_value(original)},
      {core::make_any_value(model_maker([&] { return original; }))},
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto shared = std::make_shared<reader_shared_data>();
    model_reader_handle handle(shared, entries[i].creator());
    EXPECT_EQ(handle.name(), entries[i].name);
    EXPECT_TRUE(handle.accepts(inputs[i]));
    EXPECT_FALSE(handle.accepts(inputs[1 - i]));
    EXPECT_FALSE(handle.accepts({}));
    const model_ptr converted = handle.convert(handle.load(inputs[i]));
    ASSERT_TRUE(converted);
    // The model object is new, but its results and parameters are the original's own nodes, so a
    // change to such a node shows in both models.
    EXPECT_NE(converted, original);
    EXPECT_EQ(converted->results(), original->results());
    EXPECT_EQ(converted->parameters(), original->parameters());
    EXPECT_EQ(converted->name(), "small");
    EXPECT_EQ(core::any_as_string(converted->attributes().at("origin")), "code");
    EXPECT_EQ(converted->keep_alive(), shared);
    // load checks its input itself and does not rely on the caller having asked accepts first.
    EXPECT_THROW(handle.load(inputs[1 - i]), reader_failure_error);
  }
  // A maker that makes nothing is refused when the input is loaded.
  model_reader_handle maker(std::make_shared<reader_shared_data>(), entries[1].creator());
  EXPECT_THROW(maker.load({core::make_any_value(model_maker([] { return model_ptr(); }))}),
               reader_failure_error);
}

}  // namespace
}  // namespace inferium::host
