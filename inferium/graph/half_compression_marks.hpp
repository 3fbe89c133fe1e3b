#pragma once
// The runtime attributes of half-precision constant compression. Each is stored under the text of
// its class record and only its presence counts:
// - the excluded mark keeps a constant at its own precision;
// - the deferred mark, on a constant and on its output's descriptor, says that the constant's data
//   is still in its own type and is to be written in half precision by the model writer;
// - the decompression mark sits on the conversion inserted behind a compressed constant.

#include <string>

#include "inferium/core/any_value.hpp"
#include "inferium/core/type_info.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/graph/runtime_attribute.hpp"

namespace inferium::graph {

class compression_excluded_mark final : public graph::runtime_attribute {
 public:
  static const core::type_info_record& type_info();
  static const std::string& key();
  const core::type_info_record& get_type_info() const override { return type_info(); }
};

class deferred_compression_mark final : public graph::runtime_attribute {
 public:
  static const core::type_info_record& type_info();
  static const std::string& key();
  const core::type_info_record& get_type_info() const override { return type_info(); }
};

class decompression_mark final : public graph::runtime_attribute {
 public:
  static const core::type_info_record& type_info();
  static const std::string& key();
  const core::type_info_record& get_type_info() const override { return type_info(); }
};

// True when the node holds the excluded mark.
bool node_has_runtime_attribute(const graph::node_base& node);
// Replaces the node's excluded mark (or adds one) with a fresh value.
void node_reset_runtime_attribute(graph::node_base& node);

bool has_deferred_compression_mark(const core::property_map& attributes);
// Adds the deferred mark when the map does not hold it yet.
void set_deferred_compression_mark(core::property_map& attributes);

bool node_has_decompression_marker(const graph::node_base& node);
void set_decompression_mark(graph::node_base& node);

}  // namespace inferium::graph
