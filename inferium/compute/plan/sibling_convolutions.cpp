// The sibling 1x1 convolutions that one convolution computes (sibling_convolutions.hpp). Those of
// one output port are taken when each is 2-D, of stride 1, no padding and no dilation, of a
// constant f32 filter [K, C, 1, 1] and static shapes, and its tail is one of the same kind for all:
// a per-channel bias that alone reads it, then a rectifier that alone reads that or a swish or hard
// swish (the two readers x * gate(x) and the gate, which the product alone reads), either missing. The
// merged convolution has the same tail, which the kernels then apply as they write it (YOLO's
// blocks start with two 1x1 convolutions of one input, each with its swish: as slices of one
// convolution without it, each slice ran its sigmoid and product as steps of their own).
// The merged convolution's channels are the siblings' one after the other, and each sibling's
// result becomes a slice of them on the channel axis. A slice that starts at a multiple of eight
// channels and takes a multiple of eight (or runs to the last channel) is one run of the merged
// value's bytes for one image, in the blocked layout too, and the plan makes no copy for it: the
// siblings go in their order with the counts of multiples of eight first, and at most one other
// after them. GoogLeNet's inception blocks so compute their 1x1 branch and the reductions ahead of
// the 3x3 and 5x5 ones in one step, Inception v3's its three or four 1x1 convolutions (on one
// thread, the reductions alone: see sibling_of).

#include "inferium/compute/plan/sibling_convolutions.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "inferium/compute/plan/fusion_group.hpp"
#include "inferium/compute/plan/node_queries.hpp"
#include "inferium/compute/plan/step_building.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/host/executor/parallel_parts.hpp"
#include "inferium/host/files/temporary_file_map.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/ops/shape/slice_op.hpp"

namespace inferium::compute {
namespace {

constexpr std::uint64_t channel_block = 8;

struct sibling {
  graph::node_ptr conv;
  graph::node_ptr add;   // null: no bias
  int add_input = 0;     // the add's input that reads the convolution
  graph::node_ptr relu;  // null: no rectifier
  // A swish in place of the rectifier: the gate (a sigmoid, or an hsigmoid when `hard`) and the
  // product, the product's input that reads the value (the other one reads the gate).
  graph::node_ptr sigmoid, product;
  int product_input = 0;
  bool hard = false;
  std::uint64_t channels = 0;
  const float* filter = nullptr;
  std::vector<float> bias;
  graph::node_ptr end() const { return product ? product : relu ? relu : add ? add : conv; }
  // The kind of the tail after the bias: none, a rectifier, a swish, a hard swish.
  int tail_kind() const { return product ? (hard ? 3 : 2) : relu ? 1 : 0; }
};

// Takes the swish or hard swish of `value` into `s` when the value's two readers are its product
// with the gate and the gate, which the product alone reads (swish_after).
void take_swish(const graph::node_base& value, sibling& s) {
  const std::set<graph::input_port> readers = value.output_target_inputs(0);
  fused_operation op;
  if (readers.size() != 2 || !swish_after(value, readers, taken_map{}, value.output_static_shape(0), op) ||
      (op.what != fused_operation::kind::swish && op.what != fused_operation::kind::hard_swish))
    return;
  s.sigmoid = const_cast<graph::node_base*>(op.sigmoid)->self();
  s.product = const_cast<graph::node_base*>(op.node)->self();
  s.product_input = input_reading(*op.node, &value);
  s.hard = op.what == fused_operation::kind::hard_swish;
}

// The convolution's filter when it is a 1x1 one of stride 1 without padding or dilation of f32
// static shapes reading `data`, a constant f32 [K, C, 1, 1]; null else.
const float* pointwise_filter(const graph::node_base& node, const core::static_shape& data) {
  const auto* conv = dynamic_cast<const ops::convolution_op*>(&node);
  if (conv == nullptr || node.input_count() != 2 || !is_f32_static(node) || data.size() != 4 ||
      conv->strides() != ops::stride_list{1, 1} || conv->dilations() != ops::stride_list{1, 1} ||
      conv->padding_begin() != ops::padding_list{0, 0} || conv->padding_end() != ops::padding_list{0, 0})
    return nullptr;
  const core::static_shape out = node.output_static_shape(0);
  if (out.size() != 4 || out[0] != data[0] || out[2] != data[2] || out[3] != data[3] || out[1] == 0)
    return nullptr;
  const core::tensor_handle t = f32_constant_input(node, 1);
  if (!core::handle_is_set(t) || !core::tensor_handle_is_dense(t) ||
      core::tensor_handle_shape(t) != core::static_shape{out[1], data[1], 1, 1})
    return nullptr;
  return static_cast<const float*>(core::tensor_handle_data(t));
}

// The one reader of the node's value when it keeps the value's shape and no model output reads it.
graph::node_ptr next_of(const graph::node_base& node) {
  const graph::node_base* next = only_reader(node);
  if (next == nullptr || !is_f32_static(*next) || next->output_static_shape(0) != node.output_static_shape(0))
    return nullptr;
  return const_cast<graph::node_base*>(next)->self();
}

// The sibling of a convolution reading `data`, its tail taken; nullopt when it is none.
std::optional<sibling> sibling_of(const graph::node_base& node, const core::static_shape& data) {
  sibling s;
  s.filter = pointwise_filter(node, data);
  if (s.filter == nullptr) return std::nullopt;
  s.conv = const_cast<graph::node_base&>(node).self();
  const core::static_shape out = node.output_static_shape(0);
  s.channels = out[1];
  graph::node_ptr next = next_of(node);
  if (const auto* add = dynamic_cast<const ops::element_wise_add_op*>(next.get());
      add != nullptr && add->input_count() == 2 &&
      add->get_broadcast_spec().kind == core::broadcast_kind::right_aligned) {
    const int chained = input_reading(*add, &node);
    if (chained >= 0) {
      if (std::optional<std::vector<float>> values =
              channel_values(*add, static_cast<std::uint64_t>(1 - chained), out)) {
        s.bias = std::move(*values);
        s.add = next;
        s.add_input = chained;
        next = next_of(*next);
      }
    }
  }
  if (is_a<ops::rectify_op>(next.get()) && next->input_count() == 1) {
    s.relu = next;
  } else if (next == nullptr) {
    take_swish(s.add ? *s.add : node, s);
  }
  if (read_by_model_output(*s.end())) return std::nullopt;
  // On one thread a sibling that a concatenation alone reads stays a convolution of its own: it
  // then writes its channels where the concatenation's result holds them and the concatenation is
  // left out (in_place_values.cpp), where a slice of the merged result is a copy into it. On one
  // thread GoogLeNet took 8.83 ms a run so against 9.12, Inception v3 20.6 against 21.9; on eight,
  // where the 1x1 convolution of the branch alone keeps the threads less busy, GoogLeNet took 1-2 %
  // longer so and Inception v3 0-4 % less.
  if (host::parallel_thread_count() == 1) {
    const std::set<graph::input_port> readers = s.end()->output_target_inputs(0);
    if (readers.size() == 1 && is_a<ops::concatenation_op>(readers.begin()->node())) return std::nullopt;
  }
  return s;
}

graph::output_port integers(std::int64_t value) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{1},
                                                std::vector<std::int64_t>{value})
      ->output_port(0);
}

// The siblings' filters stacked in their order, as a constant whose bytes lie in a temporary file
// where one can be had: as the weights of a model read from a file do, it gives its pages back once
// the kernels have packed it (release_file_pages_of_constants), so that the plan does not hold the
// siblings' filters twice for as long as it lives. The memory the constant is made with is not
// written then. Where there is no such file, or its map fails, the bytes are written there.
graph::output_port stacked_filter(const std::vector<sibling>& siblings, std::uint64_t in_channels,
                                  std::uint64_t total) {
  auto constant = std::make_shared<graph::constant_node>(false, core::element_type_f32,
                                                         core::static_shape{total, in_channels, 1, 1});
  const std::uint64_t bytes = total * in_channels * sizeof(float);
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const int fd = bytes >= 16 * page ? host::open_reserved_temporary_file(bytes) : -1;
  if (fd >= 0) {
    bool written = true;
    std::uint64_t at = 0;
    for (const sibling& s : siblings) {
      const std::uint64_t size = s.channels * in_channels * sizeof(float);
      written = written && host::write_file_bytes(fd, s.filter, size, at);
      at += size;
    }
    if (!written) {
      ::close(fd);
    } else {
      try {
        // The map takes the descriptor, and closes it when it fails.
        constant->buffer_for_visit() = std::make_shared<host::temporary_file_map>(fd, bytes);
        return constant->output_port(0);
      } catch (const std::exception&) {
      }
    }
  }
  auto* to = static_cast<float*>(constant->buffer()->data());
  for (const sibling& s : siblings) to = std::copy(s.filter, s.filter + s.channels * in_channels, to);
  return constant->output_port(0);
}

// One convolution computes the siblings, in their order, and slices of its result replace theirs.
void merge(const graph::output_port& data, const std::vector<sibling>& siblings) {
  const std::uint64_t in_channels = data.static_shape()[1];
  std::uint64_t total = 0;
  for (const sibling& s : siblings) total += s.channels;
  std::vector<float> bias;
  for (const sibling& s : siblings) bias.insert(bias.end(), s.bias.begin(), s.bias.end());
  const graph::output_port filter = stacked_filter(siblings, in_channels, total);
  // The siblings' own filters are read no more: where they lie in a map of the weights file, the
  // pages the copy read go back now, as the plan gives back those of the constants it keeps.
  for (const sibling& s : siblings) release_file_pages_of_inputs(*s.conv);
  const sibling& first = siblings.front();
  graph::output_port end = first.conv->clone_on_inputs({data, filter})->output_port(0);
  if (first.add) {
    const graph::output_port b = std::make_shared<graph::constant_node>(
                                     core::element_type_f32, core::static_shape{1, total, 1, 1}, bias)
                                     ->output_port(0);
    end = first.add
              ->clone_on_inputs(first.add_input == 0 ? graph::output_port_list{end, b}
                                                     : graph::output_port_list{b, end})
              ->output_port(0);
  }
  if (first.relu) end = first.relu->clone_on_inputs({end})->output_port(0);
  if (first.product) {
    const graph::output_port gate = first.sigmoid->clone_on_inputs({end})->output_port(0);
    end = first.product
              ->clone_on_inputs(first.product_input == 0 ? graph::output_port_list{end, gate}
                                                         : graph::output_port_list{gate, end})
              ->output_port(0);
  }
  std::uint64_t at = 0;
  for (const sibling& s : siblings) {
    const auto start = static_cast<std::int64_t>(at);
    at += s.channels;
    const std::shared_ptr<ops::slice_op> slice = ops::make_slice_op(
        end, integers(start), integers(static_cast<std::int64_t>(at)), integers(1), integers(1));
    s.end()->output_port(0).replace_uses(slice->output_port(0));
  }
}

}  // namespace

std::size_t merge_sibling_convolutions(graph::model& model) {
  std::size_t merged = 0;
  const graph::node_list order = model.ordered_nodes();
  for (const graph::node_ptr& node : order) {
    for (std::uint64_t i = 0; i < node->output_count(); ++i) {
      if (node->output_element_type(i) != core::element_type_f32 ||
          !core::partial_shape_is_static(node->output_partial_shape(i)))
        continue;
      const core::static_shape data = node->output_static_shape(i);
      // The siblings by the kind of their tail, in the order of the model's nodes.
      std::map<std::tuple<bool, int>, std::vector<sibling>> kinds;
      std::set<const graph::node_base*> readers;
      for (const graph::input_port& reader : node->output_target_inputs(i))
        if (reader.index() == 0) readers.insert(reader.node());
      for (const graph::node_ptr& candidate : order) {
        if (readers.count(candidate.get()) == 0) continue;
        if (std::optional<sibling> s = sibling_of(*candidate, data))
          kinds[{s->add != nullptr, s->tail_kind()}].push_back(std::move(*s));
      }
      for (auto& [kind, found] : kinds) {
        std::vector<sibling> taken;
        for (const sibling& s : found)
          if (s.channels % channel_block == 0) taken.push_back(s);
        for (const sibling& s : found) {
          if (s.channels % channel_block != 0) {
            taken.push_back(s);
            break;
          }
        }
        if (taken.size() < 2) continue;
        merge(node->output_port(i), taken);
        merged += taken.size() - 1;
      }
    }
  }
  return merged;
}

}  // namespace inferium::compute
