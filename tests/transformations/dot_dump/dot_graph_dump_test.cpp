/*
 * Checks the Graphviz text that the dump step writes. Most tests build a small graph, write it
 * into a temporary folder through `dump`, and compare the node and edge counts of the text with
 * counts derived by hand. Where Graphviz is installed, `dump` also has it render the file and
 * count again, so two independent counters must agree. The helpers for file names and result
 * distances are called directly. The annotation test starts this same binary once more as a child
 * process and inspects its output and the file it leaves.
 */
#include "inferium/transformations/dot_dump/dot_graph_dump_step.hpp"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/transformations/framework/step_run_monitor.hpp"
#include "tests/support/command_output.hpp"
#include "tests/support/conditional_body_fixture.hpp"
#include "tests/support/temp_directory.hpp"

namespace inferium::transformations {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string instead of an error, so a missing dump shows
// up as wrong counts or missing text in the caller.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::shared_ptr<graph::graph_input_node> f32_input(const char* shape) {
  return graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text(shape));
}

std::shared_ptr<graph::constant_node> f32_constant(std::vector<float> values) {
  return std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{values.size()},
                                                values);
}

std::shared_ptr<graph::model> model_of(const graph::node_ptr& output, const graph::parameter_list& inputs) {
  return graph::model::construct_results_parameters({graph::make_result_node(output->output_port(0))},
                                                    inputs);
}

// Node and edge statements of a dump, counted from its lines (the fixtures keep labels on one line).
struct statement_counts {
  int nodes = 0;
  int edges = 0;
};
// Statement lines start with two spaces and a quote; `digraph {` and `}` do not, so they are
// passed over. For `  "a" -> "b";` the search from index 3 finds the closing quote at 4, and the
// four characters from 5 on are the arrow, so it is an edge. Only the text right after the first
// quoted identifier decides: an arrow inside a label is not counted.
statement_counts count_statements(const std::string& text) {
  statement_counts c;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("  \"", 0) != 0) continue;
    const std::size_t close = line.find('"', 3);
    if (line.compare(close + 1, 4, " -> ") == 0) {
      ++c.edges;
    } else {
      ++c.nodes;
    }
  }
  return c;
}

// The `&&` makes the exit status zero only when both programs are found; what the shell prints is
// thrown away.
bool graphviz_present() {
  return std::system("command -v dot >/dev/null 2>&1 && command -v gc >/dev/null 2>&1") == 0;
}

// Renders the file with Graphviz and expects no message at all; returns the node and edge counts
// that Graphviz's own counter reads from the file.
statement_counts render_with_graphviz(const std::string& path) {
  // Error output is folded into the captured text and the exit status is appended, so the exact
  // comparison catches warnings as well as failures. The path stands in single quotes for the
  // shell, so it must not contain one itself.
  const std::string messages =
      testing::command_output("dot -Tsvg '" + path + "' -o /dev/null 2>&1; echo status=$?");
  // An EXPECT, since the ASSERT macros return without a value and cannot be used in a function
  // that returns the counts.
  EXPECT_EQ(messages, "status=0\n") << path;
  statement_counts c;
  // The numbers are read in the order nodes, edges, and whatever follows them is ignored. If no
  // number can be read, the counts stay 0.
  std::istringstream counted(testing::command_output("gc -n -e '" + path + "'"));
  counted >> c.nodes >> c.edges;
  return c;
}

struct dumped {
  std::string text;
  statement_counts counts;
};

// Writes the model under `dir` and reads back the file whose name the extension rule predicts:
// "per_use" is read from per_use.dot, "bodies.dot" under its own name. The text is returned by
// value, so it stays usable after the folder is gone.
dumped dump(const std::shared_ptr<graph::model>& m, const testing::temp_directory& dir,
            const std::string& name, const dot_label_flags& flags = {}) {
  dot_graph_dump_step step(dir / name, {}, false);
  step.set_label_flags(flags);
  EXPECT_FALSE(step.run_on_model(m));
  const std::string path = dot_file_name_with_extension(dir / name);
  dumped d{read_file(path), {}};
  d.counts = count_statements(d.text);
  // Without Graphviz these comparisons are passed over silently; the availability test below is
  // the one that fails then.
  if (graphviz_present()) {
    const statement_counts by_graphviz = render_with_graphviz(path);
    EXPECT_EQ(by_graphviz.nodes, d.counts.nodes) << path;
    EXPECT_EQ(by_graphviz.edges, d.counts.edges) << path;
  }
  return d;
}

// The rendering checks of the other tests lean on Graphviz: it must be there, render a clean file
// without a message, count what the dump's own counter counts, and complain about a broken file.
TEST(DotGraphDump, GraphvizIsAvailableForTheRenderingChecks) {
  ASSERT_TRUE(graphviz_present()) << "graphviz (dot, gc) is not installed; scripts/install-deps installs it";
  const testing::temp_directory dir;
  const std::string clean = dir / "clean.dot";
  {
    // The inner scope closes the stream, which flushes the text to disk before it is read back.
    std::ofstream out(clean);
    out << "digraph g {\n  \"a\" [label=\"a\"];\n  \"b\" [label=\"b\"];\n  \"c\" [label=\"c\"];\n"
           "  \"a\" -> \"b\";\n  \"b\" -> \"c\";\n}\n";
  }
  const statement_counts by_hand = count_statements(read_file(clean));
  EXPECT_EQ(by_hand.nodes, 3);
  EXPECT_EQ(by_hand.edges, 2);
  const statement_counts by_graphviz = render_with_graphviz(clean);
  EXPECT_EQ(by_graphviz.nodes, 3);
  EXPECT_EQ(by_graphviz.edges, 2);

  const std::string broken = dir / "broken.dot";
  {
    std::ofstream out(broken);
    // An edge without a target and a graph that is never closed. The check below asks only for
    // output that differs from a clean run, so it does not depend on the wording of Graphviz's
    // messages.
    out << "digraph g {\n  \"a\" -> ;\n";
  }
  EXPECT_NE(testing::command_output("dot -Tsvg '" + broken + "' -o /dev/null 2>&1; echo status=$?"),
            "status=0\n");
}

TEST(DotGraphDump, FileNamesGetTheDotExtensionOnTheirLastComponent) {
  struct row {
    const char* name;
    const char* expected;
  };
  // Only a dot extension on the last path component counts, in either letter case: "x.Dot" stays
  // as it is, while the dot in "a.b/name" belongs to the folder. Another extension is kept and
  // added to, so "m.txt" becomes "m.txt.dot".
  const row rows[] = {{"model", "model.dot"}, {"a.b/name", "a.b/name.dot"}, {"x.Dot", "x.Dot"},
                      {"m.txt", "m.txt.dot"}, {"dir/m.dot", "dir/m.dot"},   {"a\\b.c\\d", "a\\b.c\\d.dot"}};
  for (const row& r : rows) EXPECT_EQ(dot_file_name_with_extension(r.name), r.expected) << r.name;
}

TEST(DotGraphDump, BodyFileNamesStayInTheParentsFolderAndUseSafeCharacters) {
  auto x = f32_input("[2]");
  auto relu = ops::make_rectify_op(x->output_port(0));
  relu->set_given_name("outer/inner \"q\"\\;\n");
  // Each unsuitable character becomes one dash: the slash gives one, the space and quote before q
  // give two, and the quote, backslash, semicolon and line end after it give four. The body part
  // goes in front of the parent's extension, and the dot in "out.d" is not taken for one.
  EXPECT_EQ(nested_dump_file_name(*relu, "x.dot", 1), "x_body_outer-inner--q----_body_index1.dot");
  EXPECT_EQ(nested_dump_file_name(*relu, "out.d/model", 0),
            "out.d/model_body_outer-inner--q----_body_index0");
  EXPECT_EQ(nested_dump_file_name(*relu, "out.d/m.txt", 2),
            "out.d/m_body_outer-inner--q----_body_index2.txt");
}

TEST(DotGraphDump, ResultDistancesAreLongestPathLengths) {
  // x -> a -> b -> result, and x -> c -> d -> e -> f -> result through the second input of an add.
  auto x = f32_input("[2]");
  auto a = ops::make_rectify_op(x->output_port(0));
  auto b = ops::make_rectify_op(a->output_port(0));
  graph::node_ptr chain = x;
  // Three nodes here against two on the other branch, so a shortest-path or first-path answer
  // would differ from the longest one.
  for (int i = 0; i < 3; ++i) chain = ops::make_rectify_op(chain->output_port(0));
  auto add = ops::make_element_wise_add_op(b->output_port(0), chain->output_port(0));
  auto result = graph::make_result_node(add->output_port(0));
  auto m = graph::model::construct_results_parameters({result}, {x});
  const result_distance_table table = compute_result_distances(*m);
  // A result reaches only itself, at distance 0.
  EXPECT_EQ(table.at(result.get()), (result_distance_map{{result.get(), 0}}));
  EXPECT_EQ(table.at(add.get()).at(result.get()), 1);
  EXPECT_EQ(table.at(a.get()).at(result.get()), 3);
  // x reaches the result along paths of lengths 4 and 5.
  EXPECT_EQ(table.at(x.get()).at(result.get()), 5);
  // The spread is the gap between the two distances to the same result, here 5 - 3 = 2. An empty
  // map shares no result with the other, which gives 0.
  EXPECT_EQ(result_distance_spread(table.at(x.get()), table.at(a.get())), 2);
  EXPECT_EQ(result_distance_spread({}, table.at(a.get())), 0);
}

TEST(DotGraphDump, ConstantsAndInputsAreDrawnPerUse) {
  testing::temp_directory dir;
  auto x = f32_input("[3]");
  auto c = f32_constant({1, 2, 3});
  auto add = ops::make_element_wise_add_op(x->output_port(0), c->output_port(0));
  auto twice = ops::make_element_wise_add_op(add->output_port(0), c->output_port(0));
  auto relu = ops::make_rectify_op(twice->output_port(0));
  const dumped d = dump(model_of(relu, {x}), dir, "per_use");
  // `rfind` with position 0 can match only at the start, so this is a test for a prefix.
  EXPECT_EQ(d.text.rfind("digraph {\n", 0), 0u);
  EXPECT_EQ(d.text.substr(d.text.size() - 2), "}\n");
  // relu, result, twice, add and three copies (x once, the constant twice).
  EXPECT_EQ(d.counts.nodes, 7);
  // One edge for each input that is read: two into each add, one into relu and one into the
  // result.
  EXPECT_EQ(d.counts.edges, 6);
  EXPECT_NE(d.text.find("\"source0\""), std::string::npos);
  EXPECT_NE(d.text.find("\"source2\""), std::string::npos);
  EXPECT_EQ(d.text.find("\"source3\""), std::string::npos);
  // The copies of the constant show its values.
  EXPECT_NE(d.text.find("\\nvalues: {1, 2, 3}"), std::string::npos);
}

TEST(DotGraphDump, LongEdgesAreCutIntoStubs) {
  testing::temp_directory dir;
  auto x = f32_input("[2]");
  auto s = ops::make_rectify_op(x->output_port(0));
  graph::node_ptr chain = s;
  // These 24 nodes put `s` 26 steps from the result while `add` is 1 step away. The direct edge
  // from `s` to `add` therefore spans 25 levels and is the one that gets cut.
  for (int i = 0; i < 24; ++i) chain = ops::make_rectify_op(chain->output_port(0));
  auto add = ops::make_element_wise_add_op(chain->output_port(0), s->output_port(0));
  const dumped d = dump(model_of(add, {x}), dir, "stubs");
  // 27 nodes of the model besides the input, its copy and the two stubs.
  EXPECT_EQ(d.counts.nodes, 30);
  // Uncut there would be 28 edges: one into `s`, 24 along the chain, two into `add` and one into
  // the result. The cut edge is drawn as two pieces, which makes 29.
  EXPECT_EQ(d.counts.edges, 29);
  EXPECT_NE(d.text.find("\"stubA0\""), std::string::npos);
  EXPECT_NE(d.text.find("\"stubB0\""), std::string::npos);
}

TEST(DotGraphDump, ModelsWithBodiesWriteOneFilePerBody) {
  testing::temp_directory dir;
  auto condition =
      graph::make_graph_input_node(core::element_type_boolean, core::partial_shape_from_text("[]"));
  auto x = f32_input("[2]");
  testing::conditional_with_bodies c(condition->output_port(0), x->output_port(0), core::element_type_f32,
                                     "[2]");
  // The slash would point into a subfolder if it went into the body file names unchanged; the
  // names expected below have a dash there.
  c.op->set_given_name("branch/point");
  auto relu = ops::make_rectify_op(c.op->output_port(0));
  // The name already ends in .dot, so nothing is added, and the body files take over the same
  // extension.
  const dumped parent = dump(model_of(relu, {condition, x}), dir, "bodies.dot");
  // relu, result, the conditional and three copies (the condition, x for each body).
  EXPECT_EQ(parent.counts.nodes, 6);
  EXPECT_EQ(parent.counts.edges, 5);
  for (int b = 0; b < 2; ++b) {
    const std::string name = "bodies_body_branch-point_body_index" + std::to_string(b) + ".dot";
    // Stops the test when the file is missing, before its counts are compared.
    ASSERT_TRUE(fs::exists(dir / name)) << name;
    const statement_counts counts = count_statements(read_file(dir / name));
    EXPECT_EQ(counts.nodes, 2) << name;
    EXPECT_EQ(counts.edges, 1) << name;
    if (graphviz_present()) {
      const statement_counts by_graphviz = render_with_graphviz(dir / name);
      EXPECT_EQ(by_graphviz.nodes, 2) << name;
    }
  }
}

TEST(DotGraphDump, NamesWithDotSyntaxStayInsideTheirQuotes) {
  testing::temp_directory dir;
  auto x = f32_input("[2]");
  x->set_given_name("in\"put");
  auto a = ops::make_rectify_op(x->output_port(0));
  // If the quote in this name ended the label early, the rest would be read as Graphviz syntax: a
  // statement end, an edge and an open brace.
  a->set_given_name("a\"; b -> c { \\");
  auto b = ops::make_rectify_op(a->output_port(0));
  b->set_given_name("line\nbreak");
  // The seven flags given here are all on, so the names are checked together with the optional
  // label parts.
  const dumped d =
      dump(model_of(b, {x}), dir, "names", dot_label_flags{true, true, true, true, true, true, true});
  EXPECT_EQ(d.counts.nodes, 4);
  EXPECT_EQ(d.counts.edges, 3);
  // In the file the quote and the backslash each have a backslash in front. The line end below
  // turns into the two characters `\n`, which also keeps the statement on one line for
  // `count_statements`.
  EXPECT_NE(d.text.find("a\\\"; b -> c { \\\\"), std::string::npos);
  EXPECT_NE(d.text.find("line\\nbreak"), std::string::npos);
}

TEST(DotGraphDump, AnEmptyModelHoldsOnlyTheOpeningAndClosing) {
  testing::temp_directory dir;
  auto m = graph::model::construct_results_parameters({}, {});
  const dumped d = dump(m, dir, "empty.txt");
  EXPECT_EQ(read_file(dir / "empty.txt.dot"), "digraph {\n}\n");
}

TEST(DotGraphDump, AnUnwritablePathIsSkippedQuietly) {
  auto x = f32_input("[2]");
  // The parent folder does not exist, so the file cannot be opened. The run must still return
  // normally, since an escaping exception would fail the test.
  dot_graph_dump_step step("/nonexistent-folder/for/dump", {}, false);
  EXPECT_FALSE(step.run_on_model(model_of(ops::make_rectify_op(x->output_port(0)), {x})));
  EXPECT_FALSE(fs::exists("/nonexistent-folder/for/dump.dot"));
}

TEST(DotGraphDump, TheStepRunMonitorWritesItsDotDumpsThroughTheDump) {
  testing::temp_directory dir;
  const fs::path old_dir = fs::current_path();
  // The monitor is given no path, so the test moves into the empty folder to find what it writes.
  // The current folder belongs to the whole process and has to be restored before the ASSERT
  // below, which leaves the test at once when it fails.
  fs::current_path(dir.path());
  auto x = f32_input("[2]");
  auto m = model_of(ops::make_rectify_op(x->output_port(0)), {x});
  {
    // The scope destroys the monitor before the folder is listed.
    step_run_monitor monitor("sequence");
    monitor.dump_model_after_step(m, "some_step");
  }
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir.path())) files.push_back(entry.path().string());
  fs::current_path(old_dir);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].substr(files[0].size() - 4), ".dot");
  const std::string text = read_file(files[0]);
  EXPECT_EQ(text.rfind("digraph {\n", 0), 0u);
  EXPECT_EQ(count_statements(text).edges, 2);
  if (graphviz_present()) render_with_graphviz(files[0]);
}

}  // namespace
}  // namespace inferium::transformations

namespace inferium::transformations {
namespace {

// Names the folder for the annotated dump below; set only for the fresh process that runs it.
constexpr const char* annotated_dump_folder_variable = "INFERIUM_TEST_ANNOTATED_DOT_FOLDER";

// Runs in a process of its own (started by the test after it), since the annotation switch is
// read once per process.
TEST(DotGraphDump, AnnotatedDumpInAFreshProcess) {
  // The variable is set only by the parent test's command line, so in an ordinary run of the whole
  // suite this test reports itself as skipped.
  const char* folder = std::getenv(annotated_dump_folder_variable);
  if (folder == nullptr) GTEST_SKIP() << "started by AnnotationRunsSymbolPropagationAndClearsItsMarks";
  // The unknown first dimension is the one that shows a symbol number; the parent test looks for
  // `#1:?` beside a bare 3.
  auto x = f32_input("[?,3]");
  auto relu = ops::make_rectify_op(x->output_port(0));
  auto m = model_of(relu, {x});
  // The folder belongs to the parent process, which reads the file after this one has finished, so
  // no temporary folder is made here.
  dot_graph_dump_step step(std::string(folder) + "/annotated", {}, false);
  dot_label_flags flags;
  flags.shapes = true;
  step.set_label_flags(flags);
  EXPECT_FALSE(step.run_on_model(m));
  // The kept-value marks that the propagation put on the outputs are gone again.
  EXPECT_TRUE(relu->output_descriptor(0).attributes().empty());
}

TEST(DotGraphDump, AnnotationRunsSymbolPropagationAndClearsItsMarks) {
  testing::temp_directory dir;
  // On Linux this link leads to the running executable, so the child is the same test binary
  // wherever it was built.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // Assignments in front of a shell command hold for that command alone, so this process keeps its
  // own environment.
  const std::string output = testing::command_output(
      std::string(dot_annotate_variable) + "=1 " + annotated_dump_folder_variable + "='" + dir.path() +
      "' '" + self + "' --gtest_filter=DotGraphDump.AnnotatedDumpInAFreshProcess 2>&1");
  // Asking for one passed test also rules out a skipped child, which would report 0 passed tests.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  EXPECT_NE(output.find("dot dump: propagating dimension symbols"), std::string::npos) << output;
  EXPECT_NE(output.find("dot dump: marks removed"), std::string::npos) << output;
  const std::string text = read_file(dir / "annotated.dot");
  EXPECT_NE(text.find("[#1:?,3]"), std::string::npos) << text;
}

}  // namespace
}  // namespace inferium::transformations
