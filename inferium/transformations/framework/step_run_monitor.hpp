#pragma once
// Timing and dumps of step sequence runs, switched by three environment variables read afresh
// for every run: dot dumps after steps, XML dumps after steps, and step timing (to the standard
// output or appended to a file). With none of them set the monitor does nothing visible.

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

namespace inferium::graph {
class model;
}

namespace inferium::transformations {

inline constexpr const char* dot_dump_variable = "INFERIUM_STEP_DUMP_DOT_FILE";
inline constexpr const char* xml_dump_variable = "INFERIUM_STEP_DUMP_XML_FILE";
inline constexpr const char* timing_variable = "INFERIUM_STEPS_TIMINGS";

// Suffixes of dump files: the dot file, and the weights file of an XML dump (whose description
// ends with the description extension).
inline constexpr const char* dot_dump_suffix = ".dot";
inline constexpr const char* xml_dump_weights_suffix = ".bin";

struct monitor_option {
  bool is_word = false;
  bool value = false;
  std::string text;
  bool active() const { return value || !text.empty(); }
};

// "0", "false", "off" and "1", "true", "on" in any letter case are words; any other non-empty
// value is kept as text, with its case.
monitor_option read_monitor_option(const char* variable);

// Pieces of the text between the separators; an empty piece where two separators meet or the
// text starts with one; the part after the last separator only when it is not empty.
std::vector<std::string> split_at_char(std::string s, char c);

// Generated model name, separator, the counter (at least three digits), separator, step name.
std::string dump_file_base_name(const std::string& generated_name, const std::string& step_name,
                                std::uint64_t counter);

// Writes a model as a dot graph to a file; installed by the graph dump.
using dot_dump_writer = std::function<void(const std::shared_ptr<graph::model>&, const std::string& path)>;
void set_dot_dump_writer(dot_dump_writer writer);

// Process-wide dump counters; each dump takes the current value and advances it atomically, so
// dumps made from steps running in parallel never share a number.
std::uint64_t take_dot_dump_number();
std::uint64_t take_xml_dump_number();

struct timing_entry {
  std::int64_t start = 0;
  bool running = false;
  std::int64_t duration = 0;
};

class step_run_monitor {
 public:
  // Reads the three options (dot, XML, timing in this order); a timing path is opened for
  // appending. `console` is where console lines go (the standard output by default).
  explicit step_run_monitor(std::string sequence_name, std::ostream* console = nullptr);
  ~step_run_monitor();
  step_run_monitor(const step_run_monitor&) = delete;
  step_run_monitor& operator=(const step_run_monitor&) = delete;

  bool timing_on() const { return timing_option_.active(); }
  void start_timing(const std::string& name);
  // A report to a file whose open failed is a general error.
  void stop_timing(const std::string& name, bool changed);

  void dot_dump_after_step_if_selected(const std::shared_ptr<graph::model>& m, const std::string& step_name);
  void xml_save_after_step_if_selected(const std::shared_ptr<graph::model>& m, const std::string& step_name);
  void dump_model_after_step(const std::shared_ptr<graph::model>& m, const std::string& step_name);
  void save_model_after_step(const std::shared_ptr<graph::model>& m, const std::string& step_name);

  // One monitored step: start, run, stop with its result, then the dot and XML dump decisions.
  bool run_step(const std::shared_ptr<graph::model>& m, const std::string& step_name,
                const std::function<bool()>& run);

  const monitor_option& dot_dump_option() const { return dot_dump_option_; }
  const monitor_option& xml_dump_option() const { return xml_dump_option_; }
  const monitor_option& timing_option() const { return timing_option_; }

 private:
  void write_line(const std::string& line);

  std::unordered_map<std::string, timing_entry> timings_;
  monitor_option dot_dump_option_;
  monitor_option xml_dump_option_;
  monitor_option timing_option_;
  std::string sequence_name_;
  std::ofstream timing_file_;
  std::ostream* console_;
};

}  // namespace inferium::transformations
