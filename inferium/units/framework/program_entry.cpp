#include "inferium/units/framework/program_entry.hpp"

#include "inferium/units/framework/built_in_programs.hpp"
#include "inferium/units/framework/json_values.hpp"
#include "inferium/units/framework/unit_support_calls.hpp"

namespace inferium::units {

program_entry::program_entry(std::shared_ptr<unit_program_store> store,
                             const program_entry_figures& figures) {
  // The metadata is checked as JSON; the store keeps its text.
  const std::string metadata_text(figures.metadata);
  unit_result<Json::Value> metadata = json_value_from_text(metadata_text);
  program_image_record record;
  record.format = 1;
  record.data = figures.image;
  record.size = figures.size;
  record.options = std::string(built_in_program_options);
  // The status is not examined: an entry cannot report a failure (a store that refuses the
  // program, for example a second entry of the same name, keeps what it had).
  (void)program_store_add(store, figures.name, record, metadata_text);
  if (metadata.ok()) json_value_destroy(metadata.value());
}

program_entry::~program_entry() = default;

std::unique_ptr<program_entry_base> make_program_entry(std::shared_ptr<unit_program_store> store,
                                                       const program_entry_figures& figures) {
  return std::make_unique<program_entry>(std::move(store), figures);
}

std::size_t add_built_in_programs(const std::shared_ptr<unit_program_store>& store) {
  std::size_t made = 0;
  for (const std::string& key : shared_unit_keys()) {
    if (create_shared_unit(key, store)) ++made;
  }
  return made;
}

}  // namespace inferium::units
