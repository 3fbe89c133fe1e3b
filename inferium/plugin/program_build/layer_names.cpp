#include "inferium/plugin/program_build/layer_names.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/plugin/options/program_options.hpp"
#include "inferium/plugin/program_build/dump_selection.hpp"
#include "inferium/plugin/verbose_trace.hpp"

namespace inferium::plugin {

bool layer_names_enabled(layer_name_generator& generator) {
  if (!generator.evaluated) {
    generator.evaluated = true;
    if (get_pre_build_stage(generator.options)) {
      INFERIUM_TRACE(2, "generated layer names for model ",
                     generator.model ? generator.model->name() : std::string());
      generator.enabled = true;
    }
  }
  return generator.enabled;
}

std::string next_unique_record_name(layer_name_generator& generator) {
  const auto count = generator.counter++;
  auto name = generated_layer_name_prefix + zero_padded_number_text(count, 100);
  if (generator.used_names.count(name) != 0) {
    // A failed build, not a broken process: the caller sees the error.
    INFERIUM_THROW("the generated layer name \"", name, "\" is already in use");
  }
  return name;
}

void assign_generated_layer_names(layer_cache& cache, layer_name_generator& generator) {
  if (!layer_names_enabled(generator)) return;
  for (std::size_t i = 0; i < cache.records.size(); ++i) {
    auto& record = cache.records[i];
    if (!record.group_key.empty()) {
      generator.used_names.insert(record.group_key);
      continue;
    }
    auto key = next_unique_record_name(generator);
    INFERIUM_TRACE(3, "layer ", i, " named ", key);
    trace_indent_guard indent;
    record.group_key = key;
    record.generated_key = true;
    layer_group_entry entry;
    for (const auto& op : record.layer_op_names) entry.op_groups.push_back(name_group{op});
    cache.groups[key] = std::move(entry);
    INFERIUM_TRACE(3, "group entry of ", key, ": ", record.layer_op_names.size(), " names");
  }
}

std::string_view model_dump_option_key() { return dump_model_xml_option::key; }

}  // namespace inferium::plugin
