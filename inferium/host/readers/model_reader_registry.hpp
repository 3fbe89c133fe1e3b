#pragma once
// The registry of model readers: the built-in readers and the reader libraries found in the
// folder of this library, each library loaded on first need. It lists the readers that load and
// picks the reader for an input: first by the input path's extension and a fixed priority of
// known readers, then by asking every loadable reader in turn.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/host/readers/reader_library.hpp"
#include "inferium/host/readers/reader_wrappers.hpp"

namespace inferium::host {

// {reader name, registry name of its library}.
using reader_pair = std::pair<std::string, std::string>;

// Extension (with its dot) -> the reader pair that reads it.
const std::map<std::string, reader_pair>& reader_extension_table();
// The known reader pairs, highest priority first (built afresh on every call).
std::vector<reader_pair> reader_priority_list();

struct model_reader_registry_state {
  std::mutex mutex;
  std::vector<reader_entry> entries;
};

class model_reader_registry {
 public:
  // The built-in readers and the reader libraries of this library's folder.
  model_reader_registry();
  // The same for another folder; an empty folder adds no libraries.
  explicit model_reader_registry(const std::string& folder);

  // The names of the readers that load, in entry order.
  std::vector<std::string> available_reader_names();
  // The reader that accepts the input, wrapped so that its library stays loaded; empty when none.
  std::shared_ptr<model_reader_handle> find_model_reader(const std::vector<core::any_value>& input);

  model_reader_registry_state& state() { return *state_; }

 private:
  std::unique_ptr<model_reader_registry_state> state_;
};

// The first step of the search; the caller holds the state's mutex.
std::shared_ptr<model_reader_handle> find_reader_by_extension(model_reader_registry_state& state,
                                                              const std::vector<core::any_value>& input);

// A wrapper over a new reader of the (loaded) entry, sharing the entry's library.
std::shared_ptr<model_reader_handle> make_reader_view(const reader_entry& entry);

}  // namespace inferium::host
