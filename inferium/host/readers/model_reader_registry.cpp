/*
 * Chooses the reader for an input by creating candidate readers and asking each whether it
 * accepts. The known pairs are tried first, with the pair for the path's extension moved to the
 * front; if none accepts, the whole entry list is asked in order. Entries are loaded as they are
 * reached, so a search or a listing changes them, and the public methods therefore hold the
 * state's mutex throughout. The reader handed out is a new one, bundled with its library.
 */
#include "inferium/host/readers/model_reader_registry.hpp"

#include <algorithm>
#include <functional>

#include "inferium/core/errors.hpp"
#include "inferium/host/files/path_utils.hpp"
#include "inferium/host/libraries/shared_library.hpp"

namespace inferium::host {

namespace {

constexpr const char* null_reader_first = "the reader library '";
constexpr const char* null_reader_second = "' made no reader";
constexpr const char* unlisted_pair_text = "an extension names a reader that the priority list lacks";

// The reader's library, found by its file name or by the reader's own name.
bool entry_matches_pair(const reader_entry& entry, const reader_pair& pair) {
  // Before loading, a library entry has no name yet and can match only by its file name; a
  // built-in one matches by name. The pair {"tg", "text_graph"} thus fits the file
  // libinfer_text_graph_fmtreader.so or a reader named "tg".
  return reader_record_matches(entry, pair.second) || entry.name == pair.first;
}

model_reader_ptr make_reader(const reader_entry& entry) {
  // An empty creator raises std::bad_function_call.
  return entry.creator();
}

}  // namespace

const std::map<std::string, reader_pair>& reader_extension_table() {
  static const std::map<std::string, reader_pair> table = {
      {".xml", {"mx", "mx"}},
      {".flat", {"flat", "flat"}},
      {".tg", {"tg", "text_graph"}},
      {".tgtxt", {"tg", "text_graph"}},
      {".bundle", {"bundle", "bundle_archives"}},
      {".mkmodel", {"lambda", "lambda"}},
  };
  return table;
}

// Pairs in the extension table must also appear here, or the search raises an error for that
// extension.
std::vector<reader_pair> reader_priority_list() {
  return {{"mx", "mx"},         {"flat", "flat"},       {"tg", "text_graph"}, {"bundle", "bundle_archives"},
          {"lambda", "lambda"}, {"builder", "builder"}, {"raw", "raw"}};
}

model_reader_registry::model_reader_registry() : model_reader_registry(module_directory()) {}

model_reader_registry::model_reader_registry(const std::string& folder)
    : state_(std::make_unique<model_reader_registry_state>()) {
  if (!folder.empty()) reader_scan_directory(folder, state_->entries);
}

std::vector<std::string> model_reader_registry::available_reader_names() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<std::string> names;
  // Listing loads libraries not tried before; those that fail are left out of the names.
  for (reader_entry& entry : state_->entries) {
    if (reader_ensure_loaded(entry)) names.push_back(entry.name);
  }
  return names;
}

std::shared_ptr<model_reader_handle> make_reader_view(const reader_entry& entry) {
  auto shared = std::make_shared<reader_shared_data>();
  // The library goes into the shared data before the reader is made, so the handle holds both and
  // the reader's code stays mapped while it is in use.
  shared->library = entry.library;
  model_reader_ptr reader = make_reader(entry);
  return std::make_shared<model_reader_handle>(std::move(shared), std::move(reader));
}

std::shared_ptr<model_reader_handle> find_reader_by_extension(model_reader_registry_state& state,
                                                              const std::vector<core::any_value>& input) {
  if (input.empty()) return nullptr;
  std::vector<reader_pair> priority = reader_priority_list();
  std::string path;
  if (core::any_value_holds_text(input.front())) {
    path = core::any_as_string(input.front());
  } else if (input.front().is<std::u16string>()) {
    path = wide_to_utf8(core::any_as_wide_text(input.front()));
  }
  // Input whose first value is not text leaves the path empty, and the fixed priority order
  // applies unchanged.
  if (!path.empty()) {
    const auto& table = reader_extension_table();
    const auto hit = table.find(file_extension(path));
    if (hit != table.end()) {
      auto listed = std::find(priority.begin(), priority.end(), hit->second);
      INFERIUM_CHECK(listed != priority.end(), unlisted_pair_text);
      // Moves the one pair to the front and keeps the others in order: for ".tg", mx, flat, tg,
      // bundle becomes tg, mx, flat, bundle.
      std::rotate(priority.begin(), listed, listed + 1);
    }
  }
  for (const reader_pair& pair : priority) {
    for (reader_entry& entry : state.entries) {
      if (!entry_matches_pair(entry, pair)) continue;
      if (!reader_ensure_loaded(entry)) break;
      model_reader_ptr reader = make_reader(entry);
      if (reader && reader->accepts(input)) return make_reader_view(entry);
      // Only the first entry that fits a pair is tried; a failed load, a null reader or a refusal
      // moves on to the next pair.
      break;
    }
  }
  return nullptr;
}

std::shared_ptr<model_reader_handle> model_reader_registry::find_model_reader(
    const std::vector<core::any_value>& input) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (auto found = find_reader_by_extension(*state_, input)) return found;
  for (reader_entry& entry : state_->entries) {
    if (!reader_ensure_loaded(entry)) continue;
    model_reader_ptr reader = make_reader(entry);
    // Here a null reader is an error, whereas the search by pairs passes over it.
    INFERIUM_CHECK(reader != nullptr, null_reader_first, entry.name, null_reader_second);
    if (reader->accepts(input)) return make_reader_view(entry);
  }
  return nullptr;
}

}  // namespace inferium::host
