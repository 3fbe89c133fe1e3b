#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/plan/step_building.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/host/files/aligned_buffer.hpp"

namespace inferium::compute {

namespace {

// A constant that lies in a read-only map of a weights file gives its pages back once the kernels
// that read it are made: the kernels that pack it read their packed copy, and whatever reads its
// bytes later (a kernel that reads it plain, an export, a plan of another shape or thread count)
// faults them in again from the file. So a model read from a file holds only the weights that its
// runs read in place, besides the packed ones, and a build holds the file's pages of one layer's
// weights at a time, not of the whole model.
void release_file_pages_of(const graph::constant_node& constant) {
  const std::shared_ptr<host::aligned_buffer>& buffer = constant.buffer();
  if (buffer != nullptr && buffer->maps_read_only_file())
    host::release_file_pages(buffer->data(), buffer->size());
}

}  // namespace

void release_file_pages_of_inputs(const graph::node_base& node) {
  for (std::uint64_t i = 0; i < node.input_count(); ++i) {
    if (const auto* constant = dynamic_cast<const graph::constant_node*>(node.input_source(i).node()))
      release_file_pages_of(*constant);
  }
}

void release_file_pages_of_constants(graph::model& model) {
  for (const auto& node : model.ordered_nodes()) {
    if (const auto* constant = dynamic_cast<const graph::constant_node*>(node.get()))
      release_file_pages_of(*constant);
  }
}

}  // namespace inferium::compute
