#include "inferium/startup/graph_dump_colours.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

namespace inferium::startup {
namespace {

TEST(GraphDumpColours, CountGivenNamesAndLengths) {
  const auto& colours = graph_dump_colours();
  ASSERT_EQ(colours.size(), 116u);
  const std::pair<std::size_t, const char*> given[] = {{3, "gold"},      {5, "blue"},      {6, "cyan"},
                                                       {18, "cornsilk"}, {22, "deeppink"}, {33, "honeydew"}};
  for (const auto& [position, name] : given) EXPECT_EQ(colours[position - 1], name) << position;
  constexpr std::size_t lengths[36] = {10, 10, 4,  5, 4,  4, 5,  5, 6,  14, 10, 5,  9, 9,  9, 5, 14, 8,
                                       7,  9,  12, 8, 11, 7, 10, 9, 11, 11, 9,  10, 9, 11, 8, 7, 9,  6};
  for (std::size_t i = 0; i < 36; ++i) EXPECT_EQ(colours[i].size(), lengths[i]) << "position " << i + 1;
  for (const std::string& c : colours) {
    EXPECT_FALSE(c.empty());
    for (const char ch : c) EXPECT_TRUE(ch >= 'a' && ch <= 'z') << c;
  }
  EXPECT_EQ(std::set<std::string>(colours.begin(), colours.end()).size(), colours.size());
}

#ifdef INFERIUM_DOT_PROGRAM
// Renders a graph with dot and returns what dot wrote to its error stream, and its exit status.
std::pair<int, std::string> render_with_dot(const std::string& graph, const std::string& stem) {
  const std::string dir = ::testing::TempDir();
  const std::string source = dir + stem + ".dot";
  const std::string errors = dir + stem + ".err";
  std::ofstream(source) << graph;
  const std::string command =
      std::string(INFERIUM_DOT_PROGRAM) + " -Tsvg -o /dev/null " + source + " 2> " + errors;
  const int status = std::system(command.c_str());
  std::ifstream in(errors);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return {status, text};
}

std::string graph_with_colours(const std::vector<std::string>& colours) {
  std::string graph = "digraph colours {\n";
  for (std::size_t i = 0; i < colours.size(); ++i) {
    graph += "  n" + std::to_string(i) + " [style=filled fillcolor=" + colours[i] + " color=" + colours[i] +
             "];\n";
    if (i > 0)
      graph += "  n" + std::to_string(i - 1) + " -> n" + std::to_string(i) + " [color=" + colours[i] + "];\n";
  }
  return graph + "}\n";
}

TEST(GraphDumpColours, GraphvizAcceptsEveryName) {
  const auto [status, errors] = render_with_dot(graph_with_colours(graph_dump_colours()), "all_colours");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(errors, "") << "dot warned about a colour name";
  // The check is live: dot does warn about a name it does not know.
  const auto [bad_status, bad_errors] =
      render_with_dot(graph_with_colours({"gold", "notacolourname"}), "bad_colour");
  EXPECT_NE(bad_errors.find("notacolourname"), std::string::npos) << bad_errors;
  (void)bad_status;
}
#else
TEST(GraphDumpColours, GraphvizAcceptsEveryName) { GTEST_SKIP() << "dot (graphviz) is not installed"; }
#endif

}  // namespace
}  // namespace inferium::startup
