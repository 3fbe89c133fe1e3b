// A pad by zeros on the spatial axes alone whose only readers are convolutions (the explicit pad
// that Keras's ZeroPadding2D and TensorFlow's "SAME" padding of a strided convolution leave before
// one) becomes the convolutions' own padding: each reads the pad's data with its padding widened by
// the pad's amounts, and the pad, then read by none, is left out of the plan. A convolution pads
// by zeros, so the values are the same; the pad's copy of the data is saved.

#include "inferium/compute/plan/padded_convolutions.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "inferium/compute/plan/node_queries.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/ops/convolution/grouped_convolution_op.hpp"
#include "inferium/ops/padding/padding_op_base.hpp"

namespace inferium::compute {
namespace {

// The convolution (plain or grouped, forward) that reads the value at input 0 with explicit
// padding or none; null else.
ops::windowed_forward_base* padded_reader(const graph::input_port& reader) {
  graph::node_base* node = reader.node();
  if (reader.index() != 0 || node->input_count() != 2) return nullptr;
  if (dynamic_cast<ops::convolution_op*>(node) == nullptr &&
      dynamic_cast<ops::grouped_convolution_op*>(node) == nullptr)
    return nullptr;
  auto* conv = dynamic_cast<ops::windowed_forward_base*>(node);
  if (conv == nullptr || (conv->get_padding_mode() != ops::padding_mode::explicit_pads &&
                          conv->get_padding_mode() != ops::padding_mode::valid))
    return nullptr;
  if (read_by_model_output(*node)) return nullptr;
  return conv;
}

// The pad's amounts on the spatial axes (before, then after), when it pads by zeros, by constant
// amounts of at least 0, on no axis but the spatial ones of data of a static rank of 3 or more;
// nullopt else.
std::optional<std::vector<std::int64_t>> spatial_amounts(const ops::padding_op_base& pad) {
  if (pad.mode() != ops::pad_fill_mode::constant) return std::nullopt;
  if (pad.input_count() > 3) {
    const std::optional<double> fill = scalar_input(pad, 3);
    if (!fill || *fill != 0.0) return std::nullopt;
  }
  const core::partial_shape& data = pad.input_partial_shape(0);
  if (!core::partial_shape_rank_is_static(data)) return std::nullopt;
  const std::size_t rank = core::partial_shape_static_rank(data);
  const std::vector<std::int64_t> begin = pad.padding_begin_values(), end = pad.padding_end_values();
  if (rank < 3 || begin.size() != rank || end.size() != rank) return std::nullopt;
  std::vector<std::int64_t> amounts;
  for (std::size_t a = 0; a < rank; ++a) {
    if (begin[a] < 0 || end[a] < 0 || (a < 2 && (begin[a] != 0 || end[a] != 0))) return std::nullopt;
  }
  amounts.insert(amounts.end(), begin.begin() + 2, begin.end());
  amounts.insert(amounts.end(), end.begin() + 2, end.end());
  return amounts;
}

// The convolution that reads the pad's data with its padding widened by `amounts`, of the same
// output; null when its shapes come out otherwise.
graph::node_ptr widened(ops::windowed_forward_base& conv, const graph::output_port& data,
                        const std::vector<std::int64_t>& amounts) {
  const std::size_t n = amounts.size() / 2;
  ops::padding_list begin = conv.padding_begin(), end = conv.padding_end();
  if (conv.get_padding_mode() == ops::padding_mode::valid || begin.size() != n || end.size() != n) {
    begin.assign(n, 0);
    end.assign(n, 0);
  }
  for (std::size_t a = 0; a < n; ++a) {
    begin[a] += amounts[a];
    end[a] += amounts[n + a];
  }
  const graph::output_port filter = source_port(conv, 1);
  graph::node_ptr made = conv.clone_on_inputs({data, filter});
  auto* op = dynamic_cast<ops::windowed_forward_base*>(made.get());
  if (op == nullptr) return nullptr;
  op->set_padding_mode(ops::padding_mode::explicit_pads);
  op->set_padding_begin(begin);
  op->set_padding_end(end);
  made->revalidate();
  if (!gives_same_output(*made, conv)) return nullptr;
  return made;
}

}  // namespace

std::size_t fold_pads_into_convolutions(graph::model& model) {
  std::size_t folded = 0;
  for (const graph::node_ptr& node : model.ordered_nodes()) {
    const auto* pad = dynamic_cast<const ops::padding_op_base*>(node.get());
    if (pad == nullptr || node->output_count() != 1) continue;
    const std::optional<std::vector<std::int64_t>> amounts = spatial_amounts(*pad);
    if (!amounts) continue;
    const std::set<graph::input_port> readers = node->output_target_inputs(0);
    std::vector<ops::windowed_forward_base*> convs;
    for (const graph::input_port& reader : readers) {
      ops::windowed_forward_base* conv = padded_reader(reader);
      if (conv == nullptr) break;
      convs.push_back(conv);
    }
    if (convs.empty() || convs.size() != readers.size()) continue;
    const graph::output_port data = source_port(*node, 0);
    std::vector<graph::node_ptr> made;
    for (ops::windowed_forward_base* conv : convs) {
      made.push_back(widened(*conv, data, *amounts));
      if (made.back() == nullptr) break;
    }
    if (made.back() == nullptr) continue;
    for (std::size_t k = 0; k < convs.size(); ++k)
      convs[k]->output_port(0).replace_uses(made[k]->output_port(0));
    ++folded;
  }
  return folded;
}

}  // namespace inferium::compute
