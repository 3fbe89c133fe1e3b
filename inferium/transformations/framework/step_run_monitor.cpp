/*
 * Wraps the run of a step with optional timing and model dumps, switched by environment variables
 * that the constructor reads. The usual path is run_step: it starts the timer, runs the step,
 * stops the timer and then writes the dumps that the step's name selects. Timings are kept per
 * name, and a name equal to the sequence name stands for the whole sequence. Dump numbers, the dot
 * writer and the line lock are shared by all monitors in the process, while options, timings and
 * the timing file belong to one monitor.
 */
#include "inferium/transformations/framework/step_run_monitor.hpp"

#include <chrono>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/host/codegen/env_text.hpp"
#include "inferium/core/text_utils.hpp"
#include "inferium/transformations/xml/xml_model_write_step.hpp"

namespace inferium::transformations {

namespace {

// The first word of each list doubles as the changed mark in timing file records, so "0" and "1"
// must stay in front.
constexpr const char* false_words[] = {"0", "false", "off"};
constexpr const char* true_words[] = {"1", "true", "on"};
constexpr const char* header_literal = "Running step sequence";
constexpr const char* sequence_literal = "Step sequence done";
constexpr const char* step_literal = "Step";
constexpr const char* unit_literal = " ms";
constexpr const char* changed_literal = " +";
constexpr const char* unchanged_literal = " -";
constexpr const char* sequence_record_literal = "S;";
constexpr const char* step_record_literal = "T;";
constexpr const char* record_separator = ";";
constexpr const char* timing_file_error = "the step timing file is not open: ";
constexpr char dump_name_separator = '_';
constexpr int literal_width = 25;
constexpr int name_width = 60;
constexpr int millisecond_width = 5;

std::atomic<std::uint64_t> dot_dump_counter{0};
std::atomic<std::uint64_t> xml_dump_counter{0};

// One line at a time reaches the console, whichever thread writes it.
std::mutex& line_mutex() {
  static std::mutex m;
  return m;
}

dot_dump_writer& dot_writer() {
  static dot_dump_writer writer;
  return writer;
}

std::mutex& dot_writer_mutex() {
  static std::mutex m;
  return m;
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool selected(const monitor_option& option, const std::string& step_name) {
  if (!option.active()) return false;
  if (option.is_word) return true;
  // A piece matches anywhere in the step name, with case respected: "fold" selects
  // "constant_fold". An empty piece, as in "a,,b", matches each name.
  for (const std::string& piece : split_at_char(option.text, ',')) {
    if (piece.empty() || step_name.find(piece) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

monitor_option read_monitor_option(const char* variable) {
  monitor_option option;
  const std::string v = host::read_env_text(variable);
  const std::string w = core::to_lower_copy(v);
  for (const char* word : false_words) {
    if (w == word) {
      option.is_word = true;
      return option;
    }
  }
  for (const char* word : true_words) {
    if (w == word) {
      option.is_word = true;
      option.value = true;
      return option;
    }
  }
  // Any other value keeps its case, as it serves as a list of name pieces for the dumps and as a
  // file path for timing.
  option.text = v;
  return option;
}

// Inner empty pieces stay and a trailing one is dropped: "a,,b" gives "a", "" and "b", "a," gives
// just "a", and an empty string gives no pieces.
std::vector<std::string> split_at_char(std::string s, char c) {
  std::vector<std::string> pieces;
  std::size_t at;
  while ((at = s.find(c)) != std::string::npos) {
    pieces.push_back(s.substr(0, at));
    s.erase(0, at + 1);
  }
  if (!s.empty()) pieces.push_back(s);
  return pieces;
}

std::string dump_file_base_name(const std::string& generated_name, const std::string& step_name,
                                std::uint64_t counter) {
  std::ostringstream out;
  // Generated name "net", counter 7 and step "fold" give "net_007_fold". The zero padding keeps
  // names in counter order when sorted, up to 999.
  out << generated_name << dump_name_separator << std::setw(3) << std::setfill('0') << counter
      << dump_name_separator << step_name;
  return out.str();
}

void set_dot_dump_writer(dot_dump_writer writer) {
  std::lock_guard<std::mutex> lock(dot_writer_mutex());
  dot_writer() = std::move(writer);
}

std::uint64_t take_dot_dump_number() { return dot_dump_counter.fetch_add(1); }
std::uint64_t take_xml_dump_number() { return xml_dump_counter.fetch_add(1); }

step_run_monitor::step_run_monitor(std::string sequence_name, std::ostream* console)
    : dot_dump_option_(read_monitor_option(dot_dump_variable)),
      xml_dump_option_(read_monitor_option(xml_dump_variable)),
      timing_option_(read_monitor_option(timing_variable)),
      sequence_name_(std::move(sequence_name)),
      console_(console != nullptr ? console : &std::cout) {
  // Append mode lets several monitors and runs add to one file. A failed open is not reported here
  // but by stop_timing.
  if (!timing_option_.is_word && !timing_option_.text.empty()) {
    timing_file_.open(timing_option_.text, std::ios::out | std::ios::app);
  }
}

step_run_monitor::~step_run_monitor() {
  if (timing_file_.is_open()) timing_file_.close();
}

void step_run_monitor::write_line(const std::string& line) {
  std::lock_guard<std::mutex> lock(line_mutex());
  *console_ << line << std::flush;
}

void step_run_monitor::start_timing(const std::string& name) {
  if (!timing_on()) return;
  timing_entry& entry = timings_[name];
  // Starting again under the same name discards the earlier time, so repeated runs are not summed.
  entry = timing_entry{};
  entry.running = true;
  entry.start = now_ns();
  if (name == sequence_name_) {
    std::ostringstream line;
    line << std::left << std::setw(literal_width) << header_literal << name << '\n';
    write_line(line.str());
  }
}

void step_run_monitor::stop_timing(const std::string& name, bool changed) {
  if (!timing_on()) return;
  timing_entry& entry = timings_[name];
  if (entry.running) {
    entry.duration = now_ns() - entry.start;
    entry.running = false;
  }
  const bool is_sequence = name == sequence_name_;
  std::ostringstream line;
  if (timing_option_.is_word) {
    // Milliseconds are cut off, not rounded: 12999999 ns shows as 12, and a step under 1 ms shows
    // as 0.
    line << std::left << std::setw(literal_width) << (is_sequence ? sequence_literal : step_literal)
         << std::setw(name_width) << name << std::right << std::setw(millisecond_width)
         << entry.duration / 1000000 << unit_literal << (changed ? changed_literal : unchanged_literal)
         << '\n';
    write_line(line.str());
    return;
  }
  if (!timing_file_.is_open()) INFERIUM_THROW(timing_file_error, timing_option_.text);
  const char* mark = changed ? true_words[0] : false_words[0];
  // Records keep nanoseconds: a step "fold" that changed the model in sequence "main" gives
  // T;fold;main;12999999;1, while the sequence's own record has just one name.
  if (is_sequence) {
    line << sequence_record_literal << name << record_separator << entry.duration << record_separator << mark
         << '\n';
  } else {
    line << step_record_literal << name << record_separator << sequence_name_ << record_separator
         << entry.duration << record_separator << mark << '\n';
  }
  std::lock_guard<std::mutex> lock(line_mutex());
  timing_file_ << line.str() << std::flush;
}

void step_run_monitor::dot_dump_after_step_if_selected(const std::shared_ptr<graph::model>& m,
                                                       const std::string& step_name) {
  if (selected(dot_dump_option_, step_name)) dump_model_after_step(m, step_name);
}

void step_run_monitor::xml_save_after_step_if_selected(const std::shared_ptr<graph::model>& m,
                                                       const std::string& step_name) {
  if (selected(xml_dump_option_, step_name)) save_model_after_step(m, step_name);
}

void step_run_monitor::dump_model_after_step(const std::shared_ptr<graph::model>& m,
                                             const std::string& step_name) {
  const std::uint64_t k = take_dot_dump_number();
  const std::string base = dump_file_base_name(m->generated_name(), step_name, k);
  dot_dump_writer writer;
  {
    // The writer is copied under the lock and called outside it. Calling it inside would make
    // other threads wait for the dump, and would deadlock if the writer itself called
    // set_dot_dump_writer.
    std::lock_guard<std::mutex> lock(dot_writer_mutex());
    writer = dot_writer();
  }
  if (writer) writer(m, base + dot_dump_suffix);
}

void step_run_monitor::save_model_after_step(const std::shared_ptr<graph::model>& m,
                                             const std::string& step_name) {
  const std::uint64_t k = take_xml_dump_number();
  const std::string base = dump_file_base_name(m->generated_name(), step_name, k);
  // The write step is run directly rather than through run_step, so saving is neither timed nor
  // dumped in turn.
  xml_model_write_step step(base + description_extension, base + xml_dump_weights_suffix, 0);
  step.run_on_model(m);
}

bool step_run_monitor::run_step(const std::shared_ptr<graph::model>& m, const std::string& step_name,
                                const std::function<bool()>& run) {
  start_timing(step_name);
  const bool changed = run();
  // The timer stops before the dumps, so their cost is not charged to the step. Dumps do not
  // depend on whether the step changed anything; if run throws, no dump is written and the timing
  // entry stays running.
  stop_timing(step_name, changed);
  dot_dump_after_step_if_selected(m, step_name);
  xml_save_after_step_if_selected(m, step_name);
  return changed;
}

}  // namespace inferium::transformations
