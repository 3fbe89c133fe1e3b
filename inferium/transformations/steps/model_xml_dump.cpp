#include "inferium/transformations/steps/model_xml_dump.hpp"

#include "inferium/graph/graph_editing.hpp"
#include "inferium/transformations/steps/model_dump_preparation.hpp"
#include "inferium/transformations/xml/xml_model_write_step.hpp"

namespace inferium::transformations {

namespace {
constexpr const char* step_record_version = "step1";
}

const core::type_info_record& builtin_graph_step::type_info() {
  static const core::type_info_record record = [] {
    core::type_info_record r("builtin_graph_step", step_record_version, nullptr);
    r.get_hash();
    return r;
  }();
  return record;
}

bool builtin_graph_step::run_on_model(const std::shared_ptr<graph::model>& /*m*/) { return false; }

std::shared_ptr<builtin_graph_step> make_builtin_graph_step(transformations::step_sequence& sequence) {
  return transformations::register_step<builtin_graph_step>(sequence);
}

transformations::step_sequence make_model_copy_dump_sequence(const std::string& xml_path) {
  transformations::step_sequence sequence(dump_copy_sequence_name);
  make_builtin_graph_step(sequence);
  transformations::register_step<transformations::xml_model_write_step>(sequence, xml_path, std::string(), 0);
  return sequence;
}

transformations::step_sequence make_model_save_sequence(const std::string& xml_path,
                                                        const std::string& weights_path,
                                                        std::uint8_t version) {
  transformations::step_sequence sequence(save_model_sequence_name);
  transformations::register_step<transformations::xml_model_write_step>(sequence, xml_path, weights_path,
                                                                        version);
  return sequence;
}

void dump_model_copy_as_xml(graph::model& m, const std::string& xml_path, bool prepare) {
  const std::shared_ptr<graph::model> copy = model_clone(m);
  if (prepare) transformations::model_dump_preparation(copy, 1);
  const transformations::step_sequence sequence = make_model_copy_dump_sequence(xml_path);
  transformations::run_step_sequence(sequence, copy);
}

void save_model_as_xml(const std::shared_ptr<graph::model>& m, const std::string& xml_path,
                       const std::string& weights_path, std::uint8_t version) {
  const transformations::step_sequence sequence = make_model_save_sequence(xml_path, weights_path, version);
  transformations::run_step_sequence(sequence, m);
}

}  // namespace inferium::transformations
