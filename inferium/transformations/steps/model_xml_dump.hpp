#pragma once
// Writing a model as an XML description with a binary weights file: either a copy of the model
// (the caller's model is never touched) or the model itself.

#include <cstdint>
#include <memory>
#include <string>

#include "inferium/core/export.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/transformations/framework/step_sequence.hpp"

namespace inferium::transformations {

// Names of the two step sequences.
inline constexpr const char* dump_copy_sequence_name = "dump_copy";
inline constexpr const char* save_model_sequence_name = "xml_saver";

// The step that runs on the copy before it is written; it leaves the graph as it is.
class INFERIUM_API builtin_graph_step final : public transformations::model_step {
 public:
  static const core::type_info_record& type_info();
  const core::type_info_record& step_type_info() const override { return type_info(); }
  bool run_on_model(const std::shared_ptr<graph::model>& m) override;
};

// Registers the built-in graph step (appended, given the sequence's settings, followed by a
// validation step while the sequence asks for one).
INFERIUM_API std::shared_ptr<builtin_graph_step> make_builtin_graph_step(
    transformations::step_sequence& sequence);

// The sequences the two entry points run: the built-in graph step then the writer (weights path
// derived from the description path, version 0), or the writer alone.
INFERIUM_API transformations::step_sequence make_model_copy_dump_sequence(const std::string& xml_path);
INFERIUM_API transformations::step_sequence make_model_save_sequence(const std::string& xml_path,
                                                                     const std::string& weights_path,
                                                                     std::uint8_t version);

// Writes a copy of the model; with `prepare` set the copy is first prepared for dumping.
INFERIUM_API void dump_model_copy_as_xml(graph::model& m, const std::string& xml_path, bool prepare);
INFERIUM_API void save_model_as_xml(const std::shared_ptr<graph::model>& m, const std::string& xml_path,
                                    const std::string& weights_path, std::uint8_t version);

}  // namespace inferium::transformations
