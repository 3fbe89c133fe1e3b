// The step run monitor: options from the environment, timing lines to the console or a file,
// numbered XML dumps after selected steps, and counters shared safely by parallel runs.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/transformations/framework/step_run_monitor.hpp"
#include "inferium/transformations/framework/step_sequence.hpp"

namespace inferium::transformations {
namespace {

namespace fs = std::filesystem;

// Sets the monitor's variables for one test and clears them afterwards.
class StepMonitor : public ::testing::Test {
 protected:
  // Clears the variables before the test too, so values inherited from the surrounding shell
  // cannot switch on timing or dumps.
  void SetUp() override { clear(); }
  // The order matters: the process leaves the temporary folder before that folder is deleted. Both
  // paths stay empty in tests that never asked for a folder, and then neither step runs. The error
  // code overload keeps a failed removal from throwing out of the teardown.
  void TearDown() override {
    clear();
    if (!old_dir_.empty()) fs::current_path(old_dir_);
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  static void clear() {
    for (const char* v : {dot_dump_variable, xml_dump_variable, timing_variable}) unsetenv(v);
  }
  // Runs the test inside a new, uniquely named empty folder, removed afterwards.
  std::string enter_fresh_dir(const std::string& name) {
    // mkdtemp needs a writable template ending in six X characters and replaces them in place, so
    // after the call this string holds the real folder name.
    std::string pattern =
        (fs::path(::testing::TempDir()) / ("inferium_step_monitor_" + name + "_XXXXXX")).string();
    // ADD_FAILURE is used because FAIL returns without a value and cannot appear in a function
    // that returns a string.
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot create " << pattern;
    dir_ = pattern;
    old_dir_ = fs::current_path();
    // Dumps are written to the current folder, so moving there keeps them apart from other files
    // and lets a test count them. The current folder belongs to the whole process, not to one
    // thread.
    fs::current_path(dir_);
    return dir_.string();
  }
  fs::path old_dir_;
  fs::path dir_;
};

// One input of shape [2] wired straight to one result. Nothing here alters the model; whether a
// step "changed" it is decided by what the step returns.
std::shared_ptr<graph::model> tiny_model() {
  auto p = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2]"));
  return graph::model::construct_results_parameters({graph::make_result_node(p->output_port(0))}, {p});
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline treats a newline as the end of a line, so a final newline adds no empty entry and the
  // size equals the number of lines written.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(StepMonitor, OptionsAreWordsInAnyCaseOrTextKeptAsGiven) {
  struct option_case {
    const char* value;  // null: unset
    bool is_word, value_bit, active;
    const char* text;
  };
  // Three outcomes: unset and empty are both inactive; 0, 1, true, false, on and off are words
  // that set the value bit; anything else is text, active by being present and kept with its case.
  // "Yes" is therefore not a switch but a text, which for timing means a file name.
  const std::vector<option_case> cases = {
      {nullptr, false, false, false, ""}, {"", false, false, false, ""},   {"0", true, false, false, ""},
      {"FALSE", true, false, false, ""},  {"Off", true, false, false, ""}, {"1", true, true, true, ""},
      {"TRUE", true, true, true, ""},     {"oN", true, true, true, ""},    {"Yes", false, false, true, "Yes"},
      {"a,B", false, false, true, "a,B"},
  };
  for (const option_case& c : cases) {
    // The unset case needs its own branch because setenv has to be given a string, and a null one
    // is not allowed.
    if (c.value == nullptr) {
      unsetenv(timing_variable);
    } else {
      setenv(timing_variable, c.value, 1);
    }
    const monitor_option o = read_monitor_option(timing_variable);
    const char* shown = c.value ? c.value : "(unset)";
    EXPECT_EQ(o.is_word, c.is_word) << shown;
    EXPECT_EQ(o.value, c.value_bit) << shown;
    EXPECT_EQ(o.active(), c.active) << shown;
    EXPECT_EQ(o.text, c.text) << shown;
  }
  // Pins the lengths of the variable names, so a renamed variable of another length is noticed
  // here; a respelling of equal length would still pass.
  EXPECT_EQ(std::string(dot_dump_variable).size(), 27u);
  EXPECT_EQ(std::string(xml_dump_variable).size(), 27u);
  EXPECT_EQ(std::string(timing_variable).size(), 22u);
}

TEST_F(StepMonitor, SplittingAndDumpNames) {
  using pieces = std::vector<std::string>;
  // A separator ends a piece, so empty pieces in front and in the middle are kept, while nothing
  // is added after a trailing separator. An empty text gives no piece at all rather than one empty
  // piece.
  EXPECT_EQ(split_at_char("a,,b,", ','), (pieces{"a", "", "b"}));
  EXPECT_EQ(split_at_char(",a", ','), (pieces{"", "a"}));
  EXPECT_EQ(split_at_char("", ','), pieces{});
  EXPECT_EQ(split_at_char("abc", ','), pieces{"abc"});
  // The number is padded to at least three digits: 7 becomes 007, while 1000 keeps all four digits
  // and is not cut.
  EXPECT_EQ(dump_file_base_name("model_4", "step", 7), "model_4_007_step");
  EXPECT_EQ(dump_file_base_name("m", "s", 1000), "m_1000_s");
}

TEST_F(StepMonitor, NothingSetMeansNothingVisible) {
  enter_fresh_dir("quiet");
  std::ostringstream console;
  step_run_monitor monitor("seq", &console);
  EXPECT_FALSE(monitor.timing_on());
  auto m = tiny_model();
  monitor.start_timing("seq");
  // The callback's answer is passed through even when the monitor has nothing to report, so
  // callers can always use this result.
  EXPECT_TRUE(monitor.run_step(m, "step_a", [] { return true; }));
  monitor.stop_timing("seq", true);
  EXPECT_EQ(console.str(), "");
  EXPECT_TRUE(fs::is_empty(fs::current_path()));
}

TEST_F(StepMonitor, ConsoleTimingLinesHaveFixedColumns) {
  setenv(timing_variable, "True", 1);
  std::ostringstream console;
  step_run_monitor monitor("seq", &console);
  ASSERT_TRUE(monitor.timing_on());
  auto m = tiny_model();
  monitor.start_timing("seq");
  monitor.run_step(m, "first", [] { return true; });
  monitor.run_step(m, "second", [] { return false; });
  monitor.stop_timing("seq", false);
  const std::vector<std::string> lines = lines_of(console.str());
  ASSERT_EQ(lines.size(), 4u);
  // The header is a 25-character prefix followed by the bare name, with no padding and no time,
  // hence exactly 28 characters for "seq".
  EXPECT_EQ(lines[0].size(), 25u + 3);
  EXPECT_EQ(lines[0].substr(25), "seq");
  for (std::size_t i = 1; i < 4; ++i) {
    // Columns of a timed line: 0 to 24 prefix, 25 to 84 name padded to 60, 85 to 89 milliseconds,
    // and from 90 the mark that tells changed from unchanged.
    ASSERT_GE(lines[i].size(), 25u + 60 + 5) << lines[i];
    const std::string name = lines[i].substr(25, 60);
    const std::string ms = lines[i].substr(85, 5);
    EXPECT_EQ(name.find_first_of(' ') == std::string::npos ? name : name.substr(0, name.find(' ')),
              i == 1   ? "first"
              : i == 2 ? "second"
                       : "seq");
    // Whole milliseconds, right-aligned.
    const std::size_t digits = ms.find_first_not_of(' ');
    ASSERT_NE(digits, std::string::npos) << lines[i];
    EXPECT_EQ(ms.find_first_not_of("0123456789", digits), std::string::npos) << lines[i];
  }
  // Changed and unchanged steps end differently; the sequence line ends like the unchanged step.
  EXPECT_NE(lines[1].substr(90), lines[2].substr(90));
  EXPECT_EQ(lines[2].substr(90), lines[3].substr(90));
  // The prefix differs too, so a step's line can be told from the line that closes the whole
  // sequence.
  EXPECT_NE(lines[1].substr(0, 25), lines[3].substr(0, 25));
}

// A step that reports a change on every run.
class changing_step final : public model_step {
 public:
  INFERIUM_STEP_RECORD("changing_step")
  bool run_on_model(const std::shared_ptr<graph::model>&) override { return true; }
};

TEST_F(StepMonitor, SequenceRunsTimeEveryStepAndTheWholeRun) {
  setenv(timing_variable, "on", 1);
  std::ostringstream console;
  step_sequence empty("empty_seq");
  EXPECT_FALSE(run_step_sequence(empty, tiny_model(), &console));
  std::vector<std::string> lines = lines_of(console.str());
  // Even a sequence without steps writes its header and its closing line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(25), "empty_seq");
  EXPECT_EQ(lines[1].substr(25, 9), "empty_seq");

  // Empties the stream, so the second run's lines are again indexed from 0.
  console.str("");
  step_sequence seq("seq");
  register_step<changing_step>(seq)->set_name("change");
  EXPECT_TRUE(run_step_sequence(seq, tiny_model(), &console));
  lines = lines_of(console.str());
  // Header, the step, the validation step after it, the whole run.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1].substr(25, 6), "change");
  EXPECT_EQ(lines[1].substr(90), lines[3].substr(90));
  EXPECT_NE(lines[2].substr(90), lines[3].substr(90));
}

// Fields of a file record, split at the separator: kind, name, [sequence,] nanoseconds, mark.
std::vector<std::string> record_fields(const std::string& line) {
  // Splits like getline: "T;change;seq;120;1" gives five fields, while a record for the whole run
  // such as "S;seq;120;1" has no sequence field and gives four.
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, ';');) fields.push_back(field);
  return fields;
}

TEST_F(StepMonitor, PlainSequenceRunsReportEveryStepAndTheWholeRun) {
  const std::string dir = enter_fresh_dir("plain_run");
  const std::string path = dir + "/times.txt";
  // The path is not one of the on and off words, so it selects a file, and the records use the
  // separated form instead of fixed columns.
  setenv(timing_variable, path.c_str(), 1);
  step_sequence seq("seq");
  register_step<changing_step>(seq)->set_name("change");
  // Registration puts a validation step behind the registered one, at index 1. Its name is read
  // from the step, so the test does not depend on how it is spelled.
  const std::string validation_name = seq.steps()[1]->step_name();
  EXPECT_TRUE(run_step_sequence(seq, tiny_model()));

  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  const std::vector<std::string> lines = lines_of(content.str());
  // The step that changed the model, the validation step behind it (which changes nothing), the run.
  const std::vector<std::vector<std::string>> expected = {
      {"T", "change", "seq", "", "1"}, {"T", validation_name, "seq", "", "0"}, {"S", "seq", "", "1"}};
  ASSERT_EQ(lines.size(), expected.size()) << content.str();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::vector<std::string> fields = record_fields(lines[i]);
    ASSERT_EQ(fields.size(), expected[i].size()) << lines[i];
    // The time is the second field from the end in both record kinds. It varies from run to run,
    // so it is checked for digits and then blanked through this reference, which lets the whole
    // record be compared at once.
    std::string& ns = fields[fields.size() - 2];
    // Needed next to the digit check, because searching an empty string finds no wrong character
    // and would pass.
    EXPECT_FALSE(ns.empty()) << lines[i];
    EXPECT_EQ(ns.find_first_not_of("0123456789"), std::string::npos) << lines[i];
    ns.clear();
    EXPECT_EQ(fields, expected[i]) << lines[i];
  }
}

TEST_F(StepMonitor, FileRecordsAreAppendedWithHeadersOnTheConsole) {
  const std::string dir = enter_fresh_dir("file");
  const std::string path = dir + "/times.txt";
  { std::ofstream(path) << "kept\n"; }
  setenv(timing_variable, path.c_str(), 1);
  std::ostringstream console;
  {
    // The monitor is destroyed at the end of this block, before the file is read, so the check
    // does not depend on when it flushes its output.
    step_run_monitor monitor("seq", &console);
    auto m = tiny_model();
    monitor.start_timing("seq");
    monitor.run_step(m, "step_a", [] { return true; });
    monitor.stop_timing("seq", false);
  }
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  const std::vector<std::string> lines = lines_of(content.str());
  ASSERT_EQ(lines.size(), 3u);
  // The earlier content is still the first line, so records are appended and the file is not
  // truncated.
  EXPECT_EQ(lines[0], "kept");
  EXPECT_NE(lines[1].find("step_a;seq;"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[1].back(), '1');
  EXPECT_NE(lines[2].find("seq;"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[2].back(), '0');
  // With a file selected, only the header goes to the console; both timed records are in the file.
  EXPECT_EQ(lines_of(console.str()).size(), 1u);
}

TEST_F(StepMonitor, ATimingFileThatCannotBeOpenedFailsAfterTheFirstStep) {
  const std::string dir = enter_fresh_dir("nofile");
  setenv(timing_variable, (dir + "/absent/times.txt").c_str(), 1);
  std::ostringstream console;
  step_run_monitor monitor("seq", &console);
  bool ran = false;
  // Construction succeeds and the error comes from run_step, after the callback has run. A caller
  // that catches it must expect the model to have been changed already. The lambda's assignment
  // both notes the run and supplies its return value.
  EXPECT_THROW(monitor.run_step(tiny_model(), "s", [&] { return ran = true; }), core::general_error);
  EXPECT_TRUE(ran);
}

TEST_F(StepMonitor, XmlDumpsFollowTheSelectionAndNumberAcrossRuns) {
  enter_fresh_dir("dumps");
  // The list is split at commas and each piece is searched for inside the step name: "wri" selects
  // "rewrite", and "Conv" selects "ConvFuse".
  setenv(xml_dump_variable, "Conv,wri", 1);
  auto m = tiny_model();
  std::vector<std::uint64_t> numbers;
  for (int run = 0; run < 2; ++run) {
    step_run_monitor monitor("seq");
    monitor.run_step(m, "rewrite", [] { return false; });
    monitor.run_step(m, "convert", [] { return false; });  // "Conv" matches case-sensitively only
    monitor.run_step(m, "ConvFuse", [] { return false; });
  }
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(fs::current_path()))
    files.insert(entry.path().filename().string());
  // Two runs, two selected steps in each, and an .xml and a .bin file for each dump make eight.
  // Both runs dump the same model, so only the number keeps the second run from overwriting the
  // first.
  ASSERT_EQ(files.size(), 8u);
  // Reading the counter also uses up a number. The four dumps hold next-4 to next-1, so the test
  // works from any starting value, and the number taken here is never given to a dump.
  const std::uint64_t next = take_xml_dump_number();
  const auto name = [&](std::uint64_t k, const char* step, const char* ext) {
    return dump_file_base_name(m->generated_name(), step, k) + ext;
  };
  EXPECT_TRUE(files.count(name(next - 4, "rewrite", ".xml")));
  EXPECT_TRUE(files.count(name(next - 3, "ConvFuse", ".bin")));
  EXPECT_TRUE(files.count(name(next - 2, "rewrite", ".bin")));
  EXPECT_TRUE(files.count(name(next - 1, "ConvFuse", ".xml")));
  // The split gives "a" and an empty piece. "zzz" does not contain "a", but an empty piece is
  // found in every name, so each step is selected.
  setenv(xml_dump_variable, "a,,", 1);
  step_run_monitor every("seq");
  EXPECT_TRUE(every.xml_dump_option().active());
  every.run_step(m, "zzz", [] { return false; });
  // The test itself took the number "next", so the following dump gets next + 1.
  EXPECT_TRUE(fs::exists(name(next + 1, "zzz", ".xml")));
}

TEST_F(StepMonitor, ParallelRunsNeverShareADumpNumberOrALine) {
  // Set before any thread starts, since changing the environment while other threads read it is
  // not safe.
  setenv(timing_variable, "1", 1);
  std::ostringstream console;
  constexpr int threads = 8;
  constexpr int steps = 200;
  // Sized before the threads start, and each thread appends only to its own entry, so no lock is
  // needed here.
  std::vector<std::vector<std::uint64_t>> taken(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // The index is captured by value; by reference, a thread could see it after the loop had moved
    // on.
    workers.emplace_back([&, t] {
      // Each thread has its own monitor and model but writes to the one stream, so lines must be
      // kept whole across monitors, not just within one.
      step_run_monitor monitor("seq" + std::to_string(t), &console);
      auto m = tiny_model();
      for (int i = 0; i < steps; ++i) {
        monitor.run_step(m, "s", [] { return false; });
        taken[t].push_back(take_dot_dump_number());
      }
    });
  }
  for (std::thread& w : workers) w.join();
  std::set<std::uint64_t> all;
  for (const auto& list : taken) all.insert(list.begin(), list.end());
  // A set drops duplicates, so reaching 8 * 200 = 1600 entries proves that no number was handed
  // out twice.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(threads * steps));
  const std::vector<std::string> lines = lines_of(console.str());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * steps));
  const std::string name_field = "s" + std::string(59, ' ');
  for (const std::string& line : lines) {
    ASSERT_GE(line.size(), 85u) << line;
    // No header or closing line is requested here, so the lines differ only in their times. Text
    // from two threads mixed into one line would break a column or the line count.
    EXPECT_EQ(line.substr(0, 25), lines[0].substr(0, 25));
    EXPECT_EQ(line.substr(25, 60), name_field);
    EXPECT_EQ(line.substr(90), lines[0].substr(90));
  }
}

}  // namespace
}  // namespace inferium::transformations
