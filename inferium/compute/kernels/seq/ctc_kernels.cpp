// Connectionist temporal classification: the greedy decoders (the best class of every valid
// step, blanks dropped and, when merging, a class repeated on consecutive steps kept once) and
// the loss: minus the log-probability, under the per-step softmax of the scores, of all
// alignments of the target labels.

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/seq/seq_support.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/sequence/sequence_decoder_ops.hpp"

namespace inferium::compute::seq {
namespace {

// The first class of the highest score.
std::int64_t best_class(const float* scores, std::int64_t classes) {
  std::int64_t best = 0;
  for (std::int64_t c = 1; c < classes; ++c) {
    // The strict comparison keeps the lower index on a tie: scores 0.2, 0.7, 0.7 give class 1.
    if (scores[c] > scores[best]) best = c;
  }
  return best;
}

// Appends the decoded classes of one sequence of `steps` score rows `stride` floats apart.
std::int64_t decode_greedy(const float* scores, std::int64_t stride, std::int64_t steps, std::int64_t classes,
                           std::int64_t blank, bool merge, std::int64_t* out) {
  // Each step appends at most one class, so `out` needs room for `steps` values and the count
  // returned never exceeds `steps`. With no steps nothing is written.
  std::int64_t count = 0;
  // No class index is -1, so the first step can never count as a repeat.
  std::int64_t previous = -1;
  for (std::int64_t t = 0; t < steps; ++t) {
    const std::int64_t c = best_class(scores + t * stride, classes);
    if (c != blank && !(merge && c == previous)) out[count++] = c;
    // Updated after blanks too, so a blank between two equal classes keeps both. With blank 2 and
    // merging on, the best classes 0 0 2 0 decode to 0 0; without merging they give 0 0 0.
    previous = c;
  }
  return count;
}

// Scores [steps, batch, classes] and a mask [steps, batch]: a row's sequence ends at its first
// zero mask value. The blank is the last class. Output [batch, steps, 1, 1] of the scores' type,
// the decoded classes then -1.
class time_major_decoder_kernel final : public kernel {
 public:
  explicit time_major_decoder_kernel(bool merge) : merge_(merge) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& shape = core::tensor_handle_shape(inputs[0]);
    INFERIUM_CHECK(shape.size() == 3, "the greedy decoder takes scores of rank 3");
    const std::int64_t steps = shape[0], batch = shape[1], classes = shape[2];
    const std::vector<float> scores = read_floats(inputs[0]);
    const std::vector<float> mask = read_floats(inputs[1]);
    INFERIUM_CHECK(static_cast<std::int64_t>(mask.size()) == steps * batch, "the mask holds ", mask.size(),
                   " values for ", steps * batch, " steps");
    // Scratch space shared by all sequences. Values left from an earlier sequence do no harm, as
    // just the first `count` entries are copied out.
    std::vector<std::int64_t> decoded(steps);
    // Filling with -1 up front means the tail behind the decoded classes needs no separate pass.
    std::vector<float> out(batch * steps, -1.0f);
    for (std::int64_t n = 0; n < batch; ++n) {
      // Counts the leading nonzero mask values of column n. A mask of 1 1 0 1 gives length 2; the
      // later 1 is not looked at.
      std::int64_t length = 0;
      while (length < steps && mask[length * batch + n] != 0.0f) ++length;
      // In the time-major layout step t of sequence n starts at (t * batch + n) * classes, hence
      // the offset and the stride. With batch 2 and 3 classes, sequence 1 has its rows at floats
      // 3, 9, 15.
      const std::int64_t count = decode_greedy(scores.data() + n * classes, batch * classes, length, classes,
                                               classes - 1, merge_, decoded.data());
      for (std::int64_t i = 0; i < count; ++i) out[n * steps + i] = static_cast<float>(decoded[i]);
    }
    write_floats(output_shaped(outputs, 0,
                               {static_cast<std::uint64_t>(batch), static_cast<std::uint64_t>(steps), 1, 1}),
                 out);
  }

 private:
  bool merge_;
};

// Scores [batch, steps, classes], lengths [batch] and optionally the blank class (else the last
// class). Outputs: the decoded classes [batch, steps] followed by -1, and their counts [batch].
class decoder_with_lengths_kernel final : public kernel {
 public:
  explicit decoder_with_lengths_kernel(bool merge) : merge_(merge) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& shape = core::tensor_handle_shape(inputs[0]);
    INFERIUM_CHECK(shape.size() == 3, "the greedy decoder takes scores of rank 3");
    const std::int64_t batch = shape[0], steps = shape[1], classes = shape[2];
    const std::vector<float> scores = read_floats(inputs[0]);
    const std::vector<std::int64_t> lengths = read_indices(inputs[1]);
    INFERIUM_CHECK(static_cast<std::int64_t>(lengths.size()) == batch, "one sequence length per batch entry");
    std::int64_t blank = classes - 1;
    if (inputs.size() > 2) {
      const std::vector<std::int64_t> given = read_indices(inputs[2]);
      INFERIUM_CHECK(given.size() == 1, "the blank class is one value");
      blank = given[0];
    }
    // Every row is decoded straight into its own slice of `decoded`; whatever the decoder does not
    // overwrite stays -1.
    std::vector<std::int64_t> decoded(batch * steps, -1), counts(batch);
    for (std::int64_t n = 0; n < batch; ++n) {
      // Lengths out of range are clamped, not rejected: for 5 steps, a length of 9 reads 5 and one
      // of -2 reads none. The clamp also keeps the decoder inside row n of the scores and of
      // `decoded`.
      const std::int64_t length = std::clamp<std::int64_t>(lengths[n], 0, steps);
      counts[n] = decode_greedy(scores.data() + n * steps * classes, classes, length, classes, blank, merge_,
                                decoded.data() + n * steps);
    }
    write_indices(
        output_shaped(outputs, 0, {static_cast<std::uint64_t>(batch), static_cast<std::uint64_t>(steps)}),
        decoded);
    write_indices(output_shaped(outputs, 1, {static_cast<std::uint64_t>(batch)}), counts);
  }

 private:
  bool merge_;
};

// log(exp(a) + exp(b)) without leaving the log domain, so that tiny probabilities do not underflow
// to 0. Minus infinity stands for probability 0 and returns the other operand; the early returns
// also avoid inf - inf, which would be NaN. Factoring out the larger operand keeps the exponent at
// or below 0: two values of log 0.25 give log 0.25 + log 2 = log 0.5.
double log_add(double a, double b) {
  if (a == -std::numeric_limits<double>::infinity()) return b;
  if (b == -std::numeric_limits<double>::infinity()) return a;
  const double high = std::max(a, b);
  return high + std::log1p(std::exp(-std::abs(a - b)));
}

// Inputs: scores [batch, steps, classes], score lengths [batch], labels [batch, max labels],
// label lengths [batch], optionally the blank class (else the last class). Output: the loss per
// batch entry, +inf when no alignment exists.
class loss_kernel final : public kernel {
 public:
  loss_kernel(bool collapse, bool merge, bool unique) : collapse_(collapse), merge_(merge), unique_(unique) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& shape = core::tensor_handle_shape(inputs[0]);
    const core::static_shape& label_shape = core::tensor_handle_shape(inputs[2]);
    INFERIUM_CHECK(shape.size() == 3 && label_shape.size() == 2,
                   "the loss takes scores of rank 3, labels of rank 2");
    const std::int64_t batch = shape[0], steps = shape[1], classes = shape[2], max_labels = label_shape[1];
    const std::vector<float> scores = read_floats(inputs[0]);
    const std::vector<std::int64_t> score_lengths = read_indices(inputs[1]);
    const std::vector<std::int64_t> labels = read_indices(inputs[2]);
    const std::vector<std::int64_t> label_lengths = read_indices(inputs[3]);
    std::int64_t blank = classes - 1;
    if (inputs.size() > 4) {
      const std::vector<std::int64_t> given = read_indices(inputs[4]);
      INFERIUM_CHECK(given.size() == 1, "the blank class is one value");
      blank = given[0];
    }
    std::vector<float> loss(batch);
    // Reused over the batch and resized for each entry to its valid steps, so it is empty for a
    // score length of 0.
    std::vector<double> log_probs;
    for (std::int64_t n = 0; n < batch; ++n) {
      const std::int64_t length = score_lengths[n];
      const std::int64_t label_count = label_lengths[n];
      // Unlike the decoder with lengths, the loss does not clamp: these bounds guard the indexing
      // of the scores and labels below.
      INFERIUM_CHECK(length >= 0 && length <= steps && label_count >= 0 && label_count <= max_labels,
                     "sequence lengths outside the scores or the labels");
      // Log-softmax of every valid step.
      log_probs.assign(length * classes, 0.0);
      for (std::int64_t t = 0; t < length; ++t) {
        const float* row = scores.data() + (n * steps + t) * classes;
        // Subtracting the row's maximum keeps every exponent at or below 0, so large scores do not
        // overflow. Scores 1000 and 1000 sum to 2, the norm is 1000 + log 2 and both
        // log-probabilities are -log 2.
        const double high = *std::max_element(row, row + classes);
        double sum = 0.0;
        for (std::int64_t c = 0; c < classes; ++c) sum += std::exp(row[c] - high);
        const double norm = high + std::log(sum);
        for (std::int64_t c = 0; c < classes; ++c) log_probs[t * classes + c] = row[c] - norm;
      }
      std::vector<std::int64_t> target;
      for (std::int64_t i = 0; i < label_count; ++i) {
        const std::int64_t label = labels[n * max_labels + i];
        // Compares with the last label kept, so just runs shrink: 1 1 2 1 becomes 1 2 1. The
        // unique flag below drops later occurrences anywhere, giving 1 2.
        if (collapse_ && !target.empty() && target.back() == label) continue;
        if (unique_ && std::find(target.begin(), target.end(), label) != target.end()) continue;
        target.push_back(label);
      }
      // The two recursions differ in what a repeated class means. For a target of one label, two
      // steps and probability 0.5 for both label and blank, the merged form counts label-blank,
      // blank-label and label-label, 0.75 in total; the plain form leaves out label-label and
      // gives 0.5.
      const double log_p = merge_ ? merged_alignments(log_probs, length, classes, target, blank)
                                  : plain_alignments(log_probs, length, classes, target, blank);
      loss[n] = static_cast<float>(-log_p);
    }
    write_floats(output_shaped(outputs, 0, {static_cast<std::uint64_t>(batch)}), loss);
  }

 private:
  // Alignments over the target with blanks around and between its labels, a label held over
  // consecutive steps standing for one label (two equal neighbours need a blank between them).
  static double merged_alignments(const std::vector<double>& lp, std::int64_t steps, std::int64_t classes,
                                  const std::vector<std::int64_t>& target, std::int64_t blank) {
    const double none = -std::numeric_limits<double>::infinity();
    // Even states are blanks and odd state s is label target[s / 2], so a target of 2 labels has 5
    // states and state 3 is target[1].
    const std::int64_t states = 2 * static_cast<std::int64_t>(target.size()) + 1;
    auto label_of = [&](std::int64_t s) { return s % 2 == 0 ? blank : target[s / 2]; };
    // Must come before the first read of `lp`, which is empty here. No steps can give just the
    // empty target, with probability 1.
    if (steps == 0) return target.empty() ? 0.0 : none;
    std::vector<double> alpha(states, none), next(states);
    // An alignment may start in the leading blank or directly in the first label; all other states
    // start as unreachable.
    alpha[0] = lp[blank];
    if (states > 1) alpha[1] = lp[label_of(1)];
    for (std::int64_t t = 1; t < steps; ++t) {
      for (std::int64_t s = 0; s < states; ++s) {
        double a = alpha[s];
        if (s >= 1) a = log_add(a, alpha[s - 1]);
        // Skipping the blank between two labels is allowed only into a label state and only if the
        // labels differ. For the target 3 3, state 3 cannot be entered from state 1, so at least
        // three steps are needed: 3, blank, 3.
        if (s >= 2 && s % 2 == 1 && label_of(s) != label_of(s - 2)) a = log_add(a, alpha[s - 2]);
        next[s] = a == none ? none : a + lp[t * classes + label_of(s)];
      }
      // Every entry of `next` is rewritten on each step, so the old values it receives here are
      // never read.
      alpha.swap(next);
    }
    // An alignment may end in the last label or in the blank after it. An empty target has just
    // the one blank state.
    return states > 1 ? log_add(alpha[states - 1], alpha[states - 2]) : alpha[0];
  }

  // Alignments in which every non-blank step gives one label: state i counts the labels given.
  static double plain_alignments(const std::vector<double>& lp, std::int64_t steps, std::int64_t classes,
                                 const std::vector<std::int64_t>& target, std::int64_t blank) {
    const double none = -std::numeric_limits<double>::infinity();
    const std::int64_t labels = static_cast<std::int64_t>(target.size());
    std::vector<double> alpha(labels + 1, none), next(labels + 1);
    // Log of 1: before any step, no label has been given. With no steps the loop is skipped, and
    // the result is 0 for an empty target and minus infinity for any other.
    alpha[0] = 0.0;
    for (std::int64_t t = 0; t < steps; ++t) {
      for (std::int64_t i = 0; i <= labels; ++i) {
        double a = alpha[i] == none ? none : alpha[i] + lp[t * classes + blank];
        // Label i is given by moving from state i - 1, while a blank stays in state i. There is no
        // move that holds a label, so equal neighbours need no blank between them and the target
        // must fit within the steps.
        if (i >= 1 && alpha[i - 1] != none) a = log_add(a, alpha[i - 1] + lp[t * classes + target[i - 1]]);
        next[i] = a;
      }
      alpha.swap(next);
    }
    return alpha[labels];
  }

  // `collapse_` and `unique_` shorten the target before the recursion; `merge_` selects which
  // recursion runs.
  bool collapse_, merge_, unique_;
};

// Returns null for a node of another class or with element types the kernel does not take. The
// cast result is tested first, so the types are queried only for a matching node.
kernel_ptr make_time_major_decoder(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::time_major_sequence_decoder_op*>(&node);
  if (op == nullptr || !is_float_type(node.input_element_type(0)) ||
      !is_float_type(node.input_element_type(1)) || !is_float_type(node.output_element_type(0)))
    return nullptr;
  return std::make_unique<time_major_decoder_kernel>(op->merge_repeated());
}

// The type of the blank input is asked for only if the node has that input, matching the kernel's
// own default to the last class.
kernel_ptr make_decoder_with_lengths(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::sequence_decoder_with_lengths_op*>(&node);
  if (op == nullptr || !is_float_type(node.input_element_type(0)) ||
      !is_index_type(node.input_element_type(1)) ||
      (node.input_count() > 2 && !is_index_type(node.input_element_type(2))) ||
      !is_index_type(node.output_element_type(0)) || !is_index_type(node.output_element_type(1)))
    return nullptr;
  return std::make_unique<decoder_with_lengths_kernel>(op->merge_repeated());
}

kernel_ptr make_loss(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::sequence_loss_op*>(&node);
  if (op == nullptr || !is_float_type(node.input_element_type(0))) return nullptr;
  // Covers the score lengths, the labels, the label lengths and, when present, the blank.
  for (std::uint64_t i = 1; i < node.input_count(); ++i) {
    if (!is_index_type(node.input_element_type(i))) return nullptr;
  }
  return std::make_unique<loss_kernel>(op->collapse_repeated(), op->merge_repeated(), op->unique());
}

}  // namespace

void add_ctc_kernels(kernel_table& table) {
  table.add("ctc_greedy_decoder", "opset1", make_time_major_decoder);
  table.add("ctc_greedy_decoder_seq_len", "opset6", make_decoder_with_lengths);
  table.add("ctc_loss", "opset4", make_loss);
}

}  // namespace inferium::compute::seq
