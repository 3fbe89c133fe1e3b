// The reader registry: its fixed tables, the readers it lists, and the search by extension,
// by priority and by asking every reader; the wrapper keeps the reader's library loaded.

#include "inferium/host/readers/model_reader_registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/host/readers/builtin_readers.hpp"
#include "inferium/host/readers/model_input_values.hpp"
#include "inferium/host/libraries/shared_library.hpp"
#include "model_files.hpp"

namespace inferium::host {
namespace {

TEST(ReaderTables, ExtensionAndPriorityTextLengths) {
  // A multiset keeps repeats, so a second extension of a listed length fails the comparison.
  // Distinct lengths are what lets the loops below pick an entry by its length alone.
  std::multiset<std::size_t> extension_lengths;
  for (const auto& [extension, pair] : reader_extension_table()) {
    extension_lengths.insert(extension.size());
    EXPECT_EQ(extension.front(), '.');
  }
  EXPECT_EQ(extension_lengths, (std::multiset<std::size_t>{3, 4, 5, 6, 7, 8}));
  const std::vector<reader_pair> priority = reader_priority_list();
  const std::vector<std::pair<std::size_t, std::size_t>> lengths = {{2, 2}, {4, 4}, {2, 10}, {6, 15},
                                                                    {6, 6}, {7, 7}, {3, 3}};
  ASSERT_EQ(priority.size(), lengths.size());
  for (std::size_t i = 0; i < priority.size(); ++i) {
    EXPECT_EQ(priority[i].first.size(), lengths[i].first) << i;
    EXPECT_EQ(priority[i].second.size(), lengths[i].second) << i;
  }
  // Extension lengths 4, 5, 3, 6, 7, 8 lead to the pairs 1, 2, 3, 3, 4, 5 of the priority list.
  const std::pair<std::size_t, std::size_t> targets[] = {{4, 0}, {5, 1}, {3, 2}, {6, 2}, {7, 3}, {8, 4}};
  // The indices count from 0, the pairs named above from 1. For {4, 0}, the extension of length 4
  // is .xml, whose pair must equal priority[0]; the first text of that pair is mx, which has the
  // length 2 checked above. Lengths 3 and 6 share the pair at index 2.
  for (const auto& [length, index] : targets) {
    for (const auto& [extension, pair] : reader_extension_table()) {
      if (extension.size() == length) {
        EXPECT_EQ(pair, priority[index]) << extension;
      }
    }
  }
  EXPECT_EQ(reader_extension_table().at(".xml").first, "mx");
}

TEST(ReaderRegistry, WithoutAFolderItListsAndFindsNothing) {
  model_reader_registry registry{std::string()};
  EXPECT_TRUE(registry.available_reader_names().empty());
  // The extension table knows .xml, but without a folder the reader it names is not found, and the
  // answer is null instead of an exception.
  EXPECT_EQ(registry.find_model_reader({core::any_value("m.xml")}), nullptr);
  EXPECT_EQ(registry.find_model_reader({}), nullptr);
}

TEST(ReaderRegistry, ListsTheReadersThatLoad) {
  model_reader_registry registry;
  const std::vector<std::string> names = registry.available_reader_names();
  // The set frees the checks from the listing order and lets further readers be present.
  const std::set<std::string> listed(names.begin(), names.end());
  for (const char* name : {"builder", "lambda", "mx", "fixture"}) EXPECT_EQ(listed.count(name), 1u) << name;
  // The fixture that answers another version and the one without a data entry point do not load,
  // and stay failed for later searches.
  EXPECT_EQ(listed.count("fixture_v2"), 0u);
  EXPECT_EQ(listed.count("fixture_nodata"), 0u);
  for (const reader_entry& entry : registry.state().entries) {
    if (entry.file_name.find("fixture_v2") != std::string::npos) {
      EXPECT_TRUE(entry.load_failed);
    }
  }
  // Asking again must give the same names in the same order, so the failed loads of the first
  // listing do not change the second.
  EXPECT_EQ(registry.available_reader_names(), names);
}

TEST(ReaderRegistry, PicksTheReaderOfAnInput) {
  model_reader_registry registry;
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape());
  std::shared_ptr<graph::model> m =
      graph::model::construct_results_parameters({graph::make_result_node(x->output_port(0))}, {x});
  struct row {
    std::vector<core::any_value> input;
    std::string reader;
  };
  // The rows take different ways through the search: by extension, by asking the readers, by the
  // type of the value, and with nothing to find. An empty reader text means that null is expected.
  const std::vector<row> rows = {
      {{core::any_value("dir/model.xml")}, "mx"},
      {{core::make_any_value(std::u16string(u"dir/model.xml")), core::make_any_value(true)}, "mx"},
      // Named by no extension: found by asking every reader.
      {{core::any_value("net.fixture")}, "fixture"},
      // A model value: the built-in reader of the priority list.
      {{core::make_any_value(m)}, builder_reader_name},
      {{core::any_value("model.unknown")}, ""},
      {{}, ""},
  };
  for (const row& r : rows) {
    auto reader = registry.find_model_reader(r.input);
    // A row without a reader moves on to the next one; for the others ASSERT_NE ends the test
    // before name() is called through null.
    if (r.reader.empty()) {
      EXPECT_EQ(reader, nullptr);
      continue;
    }
    ASSERT_NE(reader, nullptr) << r.reader;
    EXPECT_EQ(reader->name(), r.reader);
  }
}

TEST(ReaderRegistry, TheWrapperKeepsTheReadersLibrary) {
  model_reader_registry registry;
  auto reader = registry.find_model_reader({core::any_value("m.xml")});
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(reader->shared_data(), nullptr);
  EXPECT_NE(reader->shared_data()->library, nullptr);
  // Equal addresses show that the wrapper holds the same library object that loaded_reader_library
  // gives for mx, not one loaded a second time.
  EXPECT_EQ(reader->shared_data()->library.get(), loaded_reader_library("mx").get());
}

TEST(ReaderRegistry, ReadsAStreamWithAWeightsBlock) {
  ::inferium::model_reader::testing::temp_folder folder;
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[1]"));
  // The input goes straight to the result and no constant exists, so the stream alone is enough to
  // read the model. The name tiny has to come from the description, as a stream carries no file
  // name.
  auto m =
      graph::model::construct_results_parameters({graph::make_result_node(x->output_port(0))}, {x}, "tiny");
  const std::string xml = ::inferium::model_reader::testing::write_model(m, folder, "tiny");
  std::istringstream stream(::inferium::model_reader::testing::read_text(xml));
  auto read = ::inferium::model_reader::testing::read_model_inputs({make_stream_value(stream)});
  EXPECT_EQ(read->name(), "tiny");
  EXPECT_EQ(read->input(0).partial_shape(), core::partial_shape_from_text("[1]"));
}

}  // namespace
}  // namespace inferium::host
