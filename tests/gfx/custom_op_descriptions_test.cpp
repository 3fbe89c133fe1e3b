/*
 * Loads XML descriptions of custom operations into a map keyed by operation name, and checks the
 * parsed fields, the defaults and the error texts. Some tests read fixture files from the source
 * tree; the others build small XML texts from the helpers of the test class and write them to a
 * temporary directory first. The last argument of the loader decides whether a file that cannot be
 * loaded raises an error or is passed over. Entries already in the map survive a failing load.
 */
#include "inferium/gfx/custom_op_descriptions.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "inferium/core/errors.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/temp_directory.hpp"

namespace inferium::gfx {
namespace {

const std::string fixtures = std::string(INFERIUM_TEST_SOURCE_DIR) + "/gfx/fixtures/custom_ops";

// Resolves links and relative parts, since the loader stores the folder in this form; a plain
// comparison with the configured path could fail on a linked source tree. The folder has to exist,
// or canonical throws.
std::string canonical_folder(const std::string& dir) { return std::filesystem::canonical(dir).string(); }

// The test framework builds a new object of this class for each test, so tests can reuse file
// names within dir_.
class DescriptionFiles : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = dir_ / name;
    // The stream is a temporary that is closed at the end of this statement, so the text is on
    // disk before the path is returned. Writing to the same name again replaces the old content.
    std::ofstream(path) << text;
    return path;
  }
  // A one-description file with the given sections inside the description element.
  std::string description(const std::string& inner, const std::string& name = "Op",
                          const std::string& head = "type=\"SimpleGPU\" version=\"1\"") {
    // The pieces are joined without escaping, so callers can pass whole sections, or leave them
    // out to get an incomplete description. The result has no enclosing root, and several can be
    // placed one after another in a file.
    return "<CustomLayer name=\"" + name + "\" " + head + ">" + inner + "</CustomLayer>";
  }
  // The smallest code section that loads: an entry name and no source file. Tests add sources or
  // defines through the argument.
  static std::string code(const std::string& inner = "") {
    return "<Kernel entry=\"k\">" + inner + "</Kernel>";
  }
  static std::string buffers(const std::string& inner = "") { return "<Buffers>" + inner + "</Buffers>"; }

  // Loads into a map of its own, so that the single entry found is the one from this text and not
  // one left by an earlier call.
  std::shared_ptr<custom_op_description> load_one(const std::string& inner) {
    description_map map;
    load_description_xml(write("one.xml", description(inner)), map, false);
    EXPECT_EQ(map.size(), 1u);
    return map.begin()->second;
  }
  // Gives the text of the error raised by the load. The description is built with the default name
  // and header, so the fault lies in the sections passed in.
  std::string load_error(const std::string& inner) {
    description_map map;
    const std::string path = write("bad.xml", description(inner));
    return ::inferium::testing::error_text([&] { load_description_xml(path, map, false); });
  }

  ::inferium::testing::temp_directory dir_;
};

TEST_F(DescriptionFiles, GoodFixtureLoadsEveryField) {
  description_map map;
  load_description_xml(fixtures + "/good.xml", map, false);
  ASSERT_EQ(map.count("ScaleShift"), 1u);
  const custom_op_description& d = *map.at("ScaleShift");
  const std::string folder = canonical_folder(fixtures);
  EXPECT_EQ(d.folder, folder);
  EXPECT_EQ(d.name, "ScaleShift");
  EXPECT_EQ(d.entry_name, "scale_shift");
  const std::string source_path = folder + "/scale_shift.cl";
  // The loaded source is not the bare file: a header carrying the full path of the source file is
  // put in front of its text.
  EXPECT_EQ(d.source, std::string(description_xml::source_header_start) + source_path +
                          std::string(description_xml::source_header_end) +
                          "__kernel void scale_shift() {}\n");
  ASSERT_EQ(d.defines.size(), 2u);
  EXPECT_EQ(d.defines[0].name, "SCALE");
  EXPECT_EQ(d.defines[0].param_text, "scale");
  EXPECT_EQ(d.defines[0].default_text, "1.0");
  EXPECT_EQ(d.defines[0].prefix, "");
  EXPECT_EQ(d.defines[0].suffix, "");
  // The prefix and suffix surround the value of a define, here making an array literal of it; the
  // first define has neither, and both stay empty.
  EXPECT_EQ(d.defines[1].prefix, "(int[]) {");
  EXPECT_EQ(d.defines[1].suffix, "}");
  EXPECT_EQ(d.build_options, "-cl-mad-enable");
  EXPECT_EQ(d.dimension_source, 0);
  // Sizes are kept as expression text, one string for each comma-separated part, and are not
  // evaluated while loading.
  EXPECT_EQ(d.first_sizes, (std::vector<std::string>{"X", "Y", "B*F"}));
  EXPECT_EQ(d.second_sizes, (std::vector<std::string>{"1", "1", "1"}));
  // Tensors first, in document order, then the value argument placed before them.
  ASSERT_EQ(d.arguments.size(), 3u);
  EXPECT_EQ(d.arguments[0].kind, description_argument::input_tensor);
  EXPECT_EQ(d.arguments[0].argument_index, 0);
  EXPECT_EQ(d.arguments[0].layout.code, 0);
  EXPECT_EQ(d.arguments[1].kind, description_argument::output_tensor);
  EXPECT_EQ(d.arguments[1].argument_index, 1);
  EXPECT_EQ(d.arguments[1].layout.code, 0);  // default layout
  EXPECT_EQ(d.arguments[2].kind, description_argument::value_argument);
  EXPECT_EQ(d.arguments[2].argument_index, 2);
  // A value argument is tied to no tensor, so its port and its layout code are both -1; it is
  // found by its name instead.
  EXPECT_EQ(d.arguments[2].port_index, -1);
  EXPECT_EQ(d.arguments[2].name, "scale");
  EXPECT_EQ(d.arguments[2].layout.code, -1);
  EXPECT_TRUE(d.error.empty());
}

TEST_F(DescriptionFiles, MalformedFixtureNamesPathAndOffset) {
  description_map map;
  const std::string path = fixtures + "/malformed.xml";
  const std::string text = ::inferium::testing::error_text([&] { load_description_xml(path, map, false); });
  EXPECT_NE(text.find(path), std::string::npos) << text;
  EXPECT_NE(text.find("offset"), std::string::npos) << text;
  EXPECT_TRUE(map.empty());
  // With the last argument true, the file that raised an error above is passed over without one,
  // and again adds nothing.
  load_description_xml(path, map, true);
  EXPECT_TRUE(map.empty());
}

TEST_F(DescriptionFiles, MissingFiles) {
  description_map map;
  map["Keep"] = std::make_shared<custom_op_description>();
  // An empty path is accepted when errors are passed over, and the entry that was there before
  // stays. The missing file below is loaded with errors on, so it throws, again without touching
  // the map.
  load_description_xml("", map, true);
  EXPECT_EQ(map.size(), 1u);
  EXPECT_THROW(load_description_xml(dir_ / "missing.xml", map, false), core::general_error);
  EXPECT_EQ(map.size(), 1u);
}

TEST_F(DescriptionFiles, LaterDescriptionsReplaceEarlierOnes) {
  description_map map;
  const std::string first = description(code() + buffers() + "<CompilerOptions options=\"one\"/>");
  const std::string second = description(code() + buffers() + "<CompilerOptions options=\"two\"/>");
  // The same name twice in one file: the second description wins. The next load shows that the
  // rule also holds between files, as "one" comes back and replaces "two".
  load_description_xml(write("two.xml", first + second), map, false);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at("Op")->build_options, "two");
  load_description_xml(write("three.xml", first), map, false);
  EXPECT_EQ(map.at("Op")->build_options, "one");
}

// Descriptions enter the map one at a time in document order. A is in before B fails for want of a
// code section, and C, though well formed, is not reached. A load that throws can therefore leave
// part of a file in the map.
TEST_F(DescriptionFiles, FailingElementStopsTheLoadButKeepsEarlierEntries) {
  description_map map;
  const std::string good = description(code() + buffers(), "A");
  const std::string bad = description(buffers(), "B");
  const std::string later = description(code() + buffers(), "C");
  EXPECT_THROW(load_description_xml(write("mixed.xml", good + bad + later), map, false), core::general_error);
  EXPECT_EQ(map.count("A"), 1u);
  EXPECT_EQ(map.count("B"), 0u);
  EXPECT_EQ(map.count("C"), 0u);
}

TEST_F(DescriptionFiles, WorkSizeDimensionSource) {
  struct row {
    std::string section;
    std::int32_t expected;
  };
  // A missing section and an empty one mean different things: without WorkSizes the sizes follow
  // input 0, while WorkSizes without dim gives -1, the same as "output". A bare "input" means
  // input 0, and "input,2" picks input 2.
  const row rows[] = {{"", 0},
                      {"<WorkSizes/>", -1},
                      {"<WorkSizes dim=\"output\"/>", -1},
                      {"<WorkSizes dim=\"input\"/>", 0},
                      {"<WorkSizes dim=\"input,2\"/>", 2}};
  for (const row& r : rows)
    EXPECT_EQ(load_one(code() + buffers() + r.section)->dimension_source, r.expected) << r.section;
}

TEST_F(DescriptionFiles, SizeLists) {
  // One trailing comma is dropped and does not make an empty second size, whereas an empty part
  // between two commas is an error in the table of the next test. Letters are accepted in both
  // cases and kept as written.
  auto d = load_one(code() + buffers() + "<WorkSizes device=\"x*2,\" local=\"(b+B)%F\"/>");
  EXPECT_EQ(d->first_sizes, (std::vector<std::string>{"x*2"}));
  EXPECT_EQ(d->second_sizes, (std::vector<std::string>{"(b+B)%F"}));
}

TEST_F(DescriptionFiles, ErrorsNameWhatWasWrong) {
  struct row {
    std::string inner;
    std::string quoted;
  };
  // Left without its closing "/>" so that a row can add a further attribute.
  const std::string in0 = "<Tensor arg-index=\"0\" port-index=\"0\" type=\"input\"";
  // Each row spoils one section of an otherwise loadable description and names a piece of text the
  // error must contain: the missing section, the bad value or the missing attribute. 99999999999
  // is a well formed number that does not fit 32 bits, whose limit is 2147483647.
  const row rows[] = {
      {buffers(), "Kernel"},  // missing code section
      {code(), "Buffers"},    // missing arguments section
      {"<Kernel entry=\"\"><Source filename=\"a.cl\"/></Kernel>" + buffers(), "'Op'"},
      {code("<Source filename=\"nowhere.cl\"/>") + buffers(), "nowhere.cl"},
      {code("<Define param=\"p\"/>") + buffers(), "no name"},
      {code() + buffers(in0 + " format=\"Bfyx\"/>"), "Bfyx"},
      {code() + buffers("<Tensor port-index=\"0\" type=\"input\"/>"), "argument index"},
      {code() + buffers("<Tensor arg-index=\"0\" type=\"input\"/>"), "port index"},
      {code() + buffers("<Tensor arg-index=\"0\" port-index=\"0\" type=\"inout\"/>"), "inout"},
      {code() + buffers("<Data name=\"v\"/>"), "argument index"},
      {code() + buffers("<Data arg-index=\"1\"/>"), "no name"},
      {code() + buffers() + "<WorkSizes dim=\"inputs,1\"/>", "inputs"},
      {code() + buffers() + "<WorkSizes dim=\"input,-1\"/>", "-1"},
      {code() + buffers() + "<WorkSizes dim=\"input,x\"/>", "'x'"},
      {code() + buffers() + "<WorkSizes dim=\"input,99999999999\"/>", "99999999999"},
      {code() + buffers() + "<WorkSizes device=\"x,,y\"/>", "''"},
      {code() + buffers() + "<WorkSizes device=\"x+q\" local=\"1\"/>", "x+q"},
  };
  for (const row& r : rows) {
    const std::string text = load_error(r.inner);
    // Only a part of the message is compared, so its wording can change as long as it still names
    // the cause.
    EXPECT_NE(text.find(r.quoted), std::string::npos) << r.inner << " -> " << text;
  }
}

TEST_F(DescriptionFiles, HeaderChecks) {
  description_map map;
  // The header is strict: the element name, the type and the version must match, and the name may
  // not be empty. Version "1.0" is refused although it equals 1 as a number.
  const std::string cases[] = {
      "<Layer name=\"Op\" type=\"SimpleGPU\" version=\"1\"/>",
      description(code() + buffers(), "Op", "type=\"Other\" version=\"1\""),
      description(code() + buffers(), "Op", "type=\"SimpleGPU\" version=\"2\""),
      description(code() + buffers(), "Op", "type=\"SimpleGPU\""),
      description(code() + buffers(), "", "type=\"SimpleGPU\" version=\"1\""),
      description(code() + buffers(), "Op", "type=\"SimpleGPU\" version=\"1.0\""),
  };
  for (const std::string& c : cases) {
    EXPECT_THROW(load_description_xml(write("h.xml", c), map, false), core::general_error) << c;
  }
  // One map serves all the cases, so this also shows that no rejected header left an entry behind.
  EXPECT_TRUE(map.empty());
}

TEST_F(DescriptionFiles, SpecialCases) {
  // A 3-character layout name has code -1; only the first code section is read.
  auto d = load_one(code() + "<Kernel entry=\"other\"/>" +
                    buffers("<Tensor arg-index=\"0\" port-index=\"1\" type=\"output\" format=\"any\"/>"));
  // The second code section names "other" as its entry, and the first one has to win.
  EXPECT_EQ(d->entry_name, "k");
  ASSERT_EQ(d->arguments.size(), 1u);
  EXPECT_EQ(d->arguments[0].layout.code, -1);
  EXPECT_EQ(d->arguments[0].port_index, 1);
  // A missing tensor direction is the attribute reader's own error.
  EXPECT_NE(load_error(code() + buffers("<Tensor arg-index=\"0\" port-index=\"0\"/>")).find("type"),
            std::string::npos);
  // A source path that names a folder is reported, not read.
  std::filesystem::create_directory(dir_ / "sub");
  // The folder lies beside the description file, so the relative name does lead to something that
  // exists; existence alone must not be enough for a source.
  EXPECT_NE(load_error(code("<Source filename=\"sub\"/>") + buffers()).find("sub"), std::string::npos);
}

}  // namespace
}  // namespace inferium::gfx
