#include "inferium/plugin/program_build/step_catalogue.hpp"

#include <deque>
#include <map>
#include <mutex>

#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"

namespace inferium::plugin {

const char* catalogue_class_name(char kind, int number) {
  // Names live in a deque so that earlier texts never move when later ones are added.
  static std::mutex lock;
  static std::map<std::pair<char, int>, const std::string*> names;
  static std::deque<std::string> storage;
  std::lock_guard<std::mutex> guard(lock);
  auto it = names.find({kind, number});
  if (it == names.end()) {
    storage.push_back(std::string("catalogue_step_") + kind + std::to_string(number));
    it = names.emplace(std::make_pair(kind, number), &storage.back()).first;
  }
  return it->second->c_str();
}

bool element_type_remap_step::run_on_model(const std::shared_ptr<graph::model>& m) {
  if (!m) return false;
  bool changed = false;
  for (const auto& node : m->ordered_nodes()) {
    const auto handler = handlers.find(node->node_type_info());
    if (handler != handlers.end() && handler->second) {
      changed = handler->second(node, codes) || changed;
      continue;
    }
    if (auto input = std::dynamic_pointer_cast<graph::graph_input_node>(node)) {
      const auto mapped = codes.find(input->declared_element_type().code());
      if (mapped != codes.end() && mapped->second != mapped->first) {
        input->set_declared_element_type(core::element_type(mapped->second));
        changed = true;
      }
    }
  }
  if (changed) m->validate();
  return changed;
}

rewrite_group_a::rewrite_group_a() {
  add_step_to_sweep<catalogue_pattern_step<'A', 1>>(*this);
  add_step_to_sweep<catalogue_pattern_step<'A', 2>>(*this);
  add_step_to_sweep<catalogue_pattern_step<'A', 3>>(*this);
  add_step_to_sweep<catalogue_pattern_step<'A', 4>>(*this);
  add_step_to_sweep<catalogue_pattern_step<'A', 5>>(*this);
  add_step_to_sweep<catalogue_pattern_step<'A', 6>>(*this);
  add_step_to_sweep<catalogue_pattern_step<'A', 7>>(*this);
}

rewrite_group_b::rewrite_group_b() {
  add_step_to_sweep<catalogue_pattern_step<'B', 1>>(*this);
  add_step_to_sweep<catalogue_pattern_step<'B', 2>>(*this);
}

rewrite_group_c::rewrite_group_c(bool flag) : flag_(flag) {
  add_step_to_sweep<catalogue_pattern_step<'C', 1>>(*this);
  add_step_to_sweep<catalogue_pattern_step<'C', 2>>(*this);
  add_step_to_sweep<catalogue_pattern_step<'C', 3>>(*this);
  add_step_to_sweep<catalogue_pattern_step<'C', 4>>(*this);
  add_step_to_sweep<catalogue_pattern_step<'C', 5>>(*this);
  add_step_to_sweep<catalogue_pattern_step<'C', 6>>(*this);
  add_step_to_sweep<group_c_step_c7>(*this, 0, false);
  add_step_to_sweep<group_c_step_c7>(*this, 1, false);
  if (flag) {
    add_step_to_sweep<group_c_step_c7>(*this, 0, true);
    add_step_to_sweep<group_c_step_c7>(*this, 1, true);
  }
  add_step_to_sweep<group_c_step_c8>(*this, 0);
  add_step_to_sweep<group_c_step_c8>(*this, 1);
  add_step_to_sweep<group_c_step_c9>(*this);
}

rewrite_group_d::rewrite_group_d() {
  add_step_to_sweep<catalogue_pattern_step<'D', 1>>(*this);
  add_step_to_sweep<catalogue_pattern_step<'D', 2>>(*this);
  add_step_to_sweep<catalogue_pattern_step<'D', 3>>(*this);
  add_step_to_sweep<catalogue_pattern_step<'D', 4>>(*this);
  add_step_to_sweep<catalogue_pattern_step<'D', 5>>(*this);
}

}  // namespace inferium::plugin
