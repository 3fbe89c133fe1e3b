// Non-maximum suppression of every version through its kernel: in an execution plan and on the
// devices "ACC" and "GFX". The kept rows must be those of a plain greedy suppression written here
// (every candidate against every kept box; soft suppression decaying every remaining score), and
// every output, padding and count included, must equal the node's host evaluation, on random boxes,
// on boxes of few distinct places and scores (ties of scores, repeated boxes, ratios exactly at the
// threshold, boxes without area or with NaN), and on a few thousand boxes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/kernels/detect/greedy_suppression.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/engine_core.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/detection/box_suppression_ops.hpp"

namespace inferium::compute {
namespace {

// ---- The data.

struct box_data {
  std::int64_t batches = 1, classes = 1, boxes = 0;
  std::vector<float> corners;  // [batches, boxes, 4]
  std::vector<float> scores;   // [batches, classes, boxes]
};

// Boxes of sizes 5 to 40 over a 100 x 100 field, in either layout's values (y1 x1 y2 x2 with the
// corners in either order, or the centre and the size), and distinct random scores.
box_data random_boxes(std::int64_t batches, std::int64_t classes, std::int64_t boxes, bool center,
                      unsigned seed) {
  // One generator feeds everything, so a seed fixes the whole data set: each test that calls
  // suppression_cases again gets the same boxes and scores.
  std::mt19937 engine(seed);
  std::uniform_real_distribution<float> place(0.0f, 100.0f), size(5.0f, 40.0f), unit(0.0f, 1.0f);
  box_data d{batches, classes, boxes, {}, {}};
  // Boxes belong to a batch and are shared by its classes, while scores exist per class. With 2
  // batches, 3 classes and 150 boxes there are 300 boxes but 900 scores.
  for (std::int64_t i = 0; i < batches * boxes; ++i) {
    const float y = place(engine), x = place(engine), h = size(engine), w = size(engine);
    if (center) {
      // The centre layout puts x before y, the reverse of the corner layout below. The drawn point
      // serves as the centre here and as a corner there.
      d.corners.insert(d.corners.end(), {x, y, w, h});
    } else if (i % 3 == 0) {
      // Every third box names its far corner first. Code that took the first corner for the
      // smaller one would get negative sides here.
      d.corners.insert(d.corners.end(), {y + h, x + w, y, x});
    } else {
      d.corners.insert(d.corners.end(), {y, x, y + h, x + w});
    }
  }
  for (std::int64_t i = 0; i < batches * classes * boxes; ++i) d.scores.push_back(unit(engine));
  return d;
}

// Boxes on a grid of integers 0 to 4, many of them repeated, with scores of four values: ratios
// such as 1/2 and 1/3 come out exactly, and the order of equal scores decides. A few boxes have
// no area, one a NaN corner, and one score is NaN.
box_data tied_boxes(std::int64_t batches, std::int64_t classes, std::int64_t boxes, bool center,
                    unsigned seed) {
  std::mt19937 engine(seed);
  std::uniform_int_distribution<int> corner(0, 3), extent(0, 2), level(1, 4);
  box_data d{batches, classes, boxes, {}, {}};
  for (std::int64_t i = 0; i < batches * boxes; ++i) {
    const auto y = static_cast<float>(corner(engine)), x = static_cast<float>(corner(engine));
    // The height can be zero only where i is a multiple of 7, and then only if the extent drawn is
    // 0. Every other side is 1 to 3 long.
    const auto h = static_cast<float>(extent(engine) + (i % 7 == 0 ? 0 : 1));
    const auto w = static_cast<float>(extent(engine) + 1);
    if (center) {
      // Halves of small integers are exact in binary, so the centre form describes the same
      // integer corners: x = 2 with w = 3 gives 3.5, and 3.5 - 1.5 is 2 again.
      d.corners.insert(d.corners.end(), {x + w / 2, y + h / 2, w, h});
    } else {
      d.corners.insert(d.corners.end(), {y, x, y + h, x + w});
    }
  }
  // The third value of box 5 in the first batch, which is y2 in the corner layout and the width in
  // the centre layout. The data must hold at least six boxes.
  d.corners[4 * 5 + 2] = std::numeric_limits<float>::quiet_NaN();
  for (std::int64_t i = 0; i < batches * classes * boxes; ++i) {
    // The scores are about 0.2, 0.4, 0.6 and 0.8, so a score threshold of 0.3 drops the lowest
    // level whole and the other three stay full of ties.
    d.scores.push_back(0.2f * static_cast<float>(level(engine)));
  }
  // Box 3 of the first class in the first batch. A NaN is not greater than any threshold, so this
  // box never becomes a candidate in that class.
  d.scores[3] = std::numeric_limits<float>::quiet_NaN();
  return d;
}

// torchvision's test boxes: corners uniform in [0, 100), sizes in [0, 100): heavy overlaps.
box_data overlapping_boxes(std::int64_t boxes, unsigned seed) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  box_data d{1, 1, boxes, {}, {}};
  for (std::int64_t i = 0; i < boxes; ++i) {
    const float y = 100 * unit(engine), x = 100 * unit(engine);
    // A braced list is evaluated from left to right, so the height is drawn before the width and a
    // seed gives the same boxes on each run.
    d.corners.insert(d.corners.end(), {y, x, y + 100 * unit(engine), x + 100 * unit(engine)});
    d.scores.push_back(unit(engine));
  }
  return d;
}

// ---- The plain greedy suppression.

struct kept_row {
  std::int64_t batch, class_index, box;
  float score;
};

// A box with ordered corners, held in double so that the reference's ratios carry less rounding
// than the float input.
struct plain_box {
  double x1, y1, x2, y2;
};

// Brings either layout to ordered corners, so that plain_ratio needs no knowledge of the layout or
// of which corner came first.
plain_box plain_box_of(const float* v, bool center) {
  double xa, ya, xb, yb;
  if (center) {
    xa = v[0] - v[2] / 2.0;
    xb = v[0] + v[2] / 2.0;
    ya = v[1] - v[3] / 2.0;
    yb = v[1] + v[3] / 2.0;
  } else {
    ya = v[0];
    xa = v[1];
    yb = v[2];
    xb = v[3];
  }
  // With a NaN as second argument std::min and std::max both return the first. A corner box whose
  // y2 is NaN thus gets y1 equal to y2 and no area; in the centre layout a NaN width makes both x
  // values NaN. Either way plain_ratio returns 0.
  return {std::min(xa, xb), std::min(ya, yb), std::max(xa, xb), std::max(ya, yb)};
}

// Intersection over union of two boxes, from 0 to 1. Boxes without area, with NaN, or that merely
// touch give 0, so under a threshold of 0 or more they neither suppress nor are suppressed.
double plain_ratio(const float* a, const float* b, bool center) {
  const plain_box p = plain_box_of(a, center), q = plain_box_of(b, center);
  const double area_p = (p.x2 - p.x1) * (p.y2 - p.y1), area_q = (q.x2 - q.x1) * (q.y2 - q.y1);
  // The negated comparison is also true for a NaN area, which a plain "area <= 0" would let
  // through.
  if (!(area_p > 0) || !(area_q > 0)) return 0;
  const double w = std::min(p.x2, q.x2) - std::max(p.x1, q.x1);
  const double h = std::min(p.y2, q.y2) - std::max(p.y1, q.y1);
  if (!(w > 0) || !(h > 0)) return 0;
  // The intersection is counted in both areas, so it is taken off once. Two 2 x 1 boxes shifted by
  // 1 share an area of 1 and give 1 / (2 + 2 - 1) = 1/3.
  const double ratio = w * h / (area_p + area_q - w * h);
  return std::isfinite(ratio) ? std::min(ratio, 1.0) : 0;
}

// The node's settings in one form for all versions. A sigma above zero selects soft suppression,
// and a max_per_class of zero keeps nothing.
struct suppression_rules {
  bool center = false;
  std::int64_t max_per_class = 0;
  float overlap = 0, least_score = 0, sigma = 0;
  bool sort_descending = false;
};

// Handles each class of each batch by itself, so boxes of different classes never suppress each
// other. Rows come out by batch, then class, then order of selection, unless the final sort
// reorders them.
std::vector<kept_row> plain_suppression(const box_data& d, const suppression_rules& r) {
  std::vector<kept_row> rows;
  // No class can keep more rows than it has boxes. With a limit of 0 neither loop below keeps a
  // row.
  const std::int64_t limit = std::min(r.max_per_class, d.boxes);
  for (std::int64_t b = 0; b < d.batches; ++b) {
    const float* boxes = d.corners.data() + b * d.boxes * 4;
    for (std::int64_t c = 0; c < d.classes; ++c) {
      // Scores lie by batch, then class, then box: for batch 1 and class 2 of 3 classes with 150
      // boxes the offset is (1 * 3 + 2) * 150 = 750.
      const float* scores = d.scores.data() + (b * d.classes + c) * d.boxes;
      std::vector<std::pair<std::int64_t, double>> left;
      for (std::int64_t i = 0; i < d.boxes; ++i) {
        // The comparison is strict, so a score equal to the threshold is dropped, and so is a NaN.
        // Candidates enter in index order, on which the tie rules below depend.
        if (scores[i] > r.least_score) left.emplace_back(i, scores[i]);
      }
      std::vector<std::int64_t> kept;
      // Soft suppression does not look at the overlap threshold. A box leaves only when its
      // decayed score no longer exceeds the score threshold.
      if (r.sigma > 0) {
        while (!left.empty() && static_cast<std::int64_t>(kept.size()) < limit) {
          std::size_t best = 0;
          for (std::size_t k = 1; k < left.size(); ++k) {
            // Only a strictly greater score replaces the best, so among equal scores the lowest
            // box index wins. This holds because the list stays in index order through each round.
            if (left[k].second > left[best].second) best = k;
          }
          // The pair is copied, not referenced, since the erase below moves the later elements
          // over it while box is still needed for the decay.
          const auto [box, score] = left[best];
          kept.push_back(box);
          rows.push_back({b, c, box, static_cast<float>(score)});
          left.erase(left.begin() + static_cast<std::ptrdiff_t>(best));
          std::vector<std::pair<std::int64_t, double>> next;
          for (const auto& [other, s] : left) {
            const double ratio = plain_ratio(boxes + other * 4, boxes + box * 4, r.center);
            // Decay multiplies up over the rounds. A score of 0.8 with ratio 0.5 and sigma 0.5
            // becomes 0.8 * exp(-0.25), about 0.623; a ratio of 0 leaves the score as it is.
            const double decayed = s * std::exp(-0.5 * ratio * ratio / r.sigma);
            // The factor is at most 1, so a score can never rise again and a box dropped here
            // could not have been chosen later.
            if (decayed > r.least_score) next.emplace_back(other, decayed);
          }
          left = next;
        }
        continue;
      }
      // The stable sort leaves equal scores in index order, the same tie rule as in the soft
      // branch. NaN scores were filtered out before, so the comparison is a valid ordering.
      std::stable_sort(left.begin(), left.end(),
                       [](const auto& x, const auto& y) { return x.second > y.second; });
      for (const auto& [box, score] : left) {
        if (static_cast<std::int64_t>(kept.size()) >= limit) break;
        bool suppressed = false;
        for (std::int64_t k : kept) {
          // Strictly greater: a ratio exactly at the threshold does not suppress, so at 0.5 a box
          // of ratio 1/2 is kept. A negative threshold lets even a ratio of 0 suppress, which
          // leaves one box per class.
          suppressed = suppressed || plain_ratio(boxes + box * 4, boxes + k * 4, r.center) > r.overlap;
        }
        // A suppressed box is not added to kept, so it cannot suppress others in turn.
        if (suppressed) continue;
        kept.push_back(box);
        rows.push_back({b, c, box, static_cast<float>(score)});
      }
    }
  }
  if (r.sort_descending) {
    // Sorts across all batches and classes. Rows of equal score keep their batch, class and
    // selection order, which the tied cases check.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const kept_row& x, const kept_row& y) { return x.score > y.score; });
  }
  return rows;
}

// ---- The node and its model.

struct suppression_case {
  const char* name;
  int version;  // 1, 3, 4, 5 or 9
  suppression_rules rules;
  core::element_type index_type = core::element_type_i64;
  std::size_t inputs = 5;  // 5, or 2 to 6 for the scored versions
  box_data data;
};

// A constant of empty shape. Integers pass through float, which is exact for the counts used here,
// the largest being 3000.
graph::output_port scalar(core::element_type type, float v) {
  if (type == core::element_type_i64) {
    return std::make_shared<graph::constant_node>(type, core::static_shape{},
                                                  std::vector<std::int64_t>{static_cast<std::int64_t>(v)})
        ->output_port(0);
  }
  return std::make_shared<graph::constant_node>(type, core::static_shape{}, std::vector<float>{v})
      ->output_port(0);
}

graph::node_ptr make_suppression(const suppression_case& c, const graph::output_port& boxes,
                                 const graph::output_port& scores) {
  const suppression_rules& r = c.rules;
  graph::output_port_list in{boxes,
                             scores,
                             scalar(core::element_type_i64, static_cast<float>(r.max_per_class)),
                             scalar(core::element_type_f32, r.overlap),
                             scalar(core::element_type_f32, r.least_score),
                             scalar(core::element_type_f32, r.sigma)};
  // Cuts the list to the inputs the case has, so inputs can only be missing from the end. Versions
  // 1, 3 and 4 read in[4] below and therefore need at least five.
  in.resize(c.inputs);
  // The encodings are separate enumeration types for the versions, but the same number is cast to
  // each: 0 for corners, 1 for the centre.
  const int encoding = r.center ? 1 : 0;
  switch (c.version) {
    case 1:
      return ops::make_box_suppression_op(in[0], in[1], in[2], in[3], in[4],
                                          static_cast<ops::box_suppression_box_encoding>(encoding),
                                          r.sort_descending);
    case 3:
      return ops::make_typed_box_suppression_op(
          in[0], in[1], in[2], in[3], in[4], static_cast<ops::typed_box_suppression_box_encoding>(encoding),
          r.sort_descending, c.index_type);
    case 4:
      return ops::make_batched_box_suppression_op(
          in[0], in[1], in[2], in[3], in[4], static_cast<ops::typed_box_suppression_box_encoding>(encoding),
          r.sort_descending, c.index_type);
    case 5:
      return std::make_shared<ops::scored_box_suppression_op>(
          in, static_cast<ops::scored_box_suppression_box_encoding>(encoding), r.sort_descending,
          c.index_type);
    default:
      return std::make_shared<ops::scored_box_suppression_second_op>(
          in, static_cast<ops::scored_box_suppression_second_box_encoding>(encoding), r.sort_descending,
          c.index_type);
  }
}

struct suppression_model {
  std::shared_ptr<graph::model> model;
  graph::node_ptr node;
};

// Boxes and scores are the model's inputs, while the remaining inputs of the node are constants
// inside it. The node is returned as well, for its output types, its constants and its host
// evaluation.
suppression_model model_of(const suppression_case& c) {
  const box_data& d = c.data;
  auto boxes = graph::make_graph_input_node(
      core::element_type_f32,
      core::partial_shape_from_static_shape(
          {static_cast<std::uint64_t>(d.batches), static_cast<std::uint64_t>(d.boxes), 4}));
  auto scores = graph::make_graph_input_node(
      core::element_type_f32, core::partial_shape_from_static_shape({static_cast<std::uint64_t>(d.batches),
                                                                     static_cast<std::uint64_t>(d.classes),
                                                                     static_cast<std::uint64_t>(d.boxes)}));
  graph::node_ptr node = make_suppression(c, boxes->output_port(0), scores->output_port(0));
  node->set_given_name(c.name);
  graph::result_list results;
  for (std::uint64_t i = 0; i < node->output_count(); ++i)
    results.push_back(graph::make_result_node(node->output_port(i)));
  // The order of the parameters must match input_tensors, because the tests set inputs by
  // position.
  return {graph::model::construct_results_parameters(results, {boxes, scores}, c.name), node};
}

core::tensor_handle f32_tensor(const std::vector<float>& v, const core::static_shape& shape) {
  core::tensor_handle t =
      core::tensor_handle_allocate(core::element_type_f32, shape, core::make_default_allocator());
  // The shape must hold exactly v.size() elements: with fewer the copy would run past the tensor,
  // with more the rest would stay unset.
  std::memcpy(core::tensor_handle_data(t), v.data(), v.size() * sizeof(float));
  return t;
}

tensor_list input_tensors(const box_data& d) {
  const auto b = static_cast<std::uint64_t>(d.batches), n = static_cast<std::uint64_t>(d.boxes);
  return {f32_tensor(d.corners, {b, n, 4}),
          f32_tensor(d.scores, {b, static_cast<std::uint64_t>(d.classes), n})};
}

// The host evaluation's outputs for the case's inputs.
tensor_list host_outputs(const suppression_model& m, const box_data& d) {
  graph::tensor_list inputs = input_tensors(d);
  // Inputs from the third on have no tensor in the case's data, so their values are taken from the
  // constant nodes that feed them.
  for (std::uint64_t i = 2; i < m.node->input_count(); ++i) {
    const auto* constant = dynamic_cast<const graph::constant_node*>(m.node->input_source_node_ptr(i));
    EXPECT_NE(constant, nullptr);
    inputs.push_back(constant->as_tensor());
  }
  graph::tensor_list outputs;
  for (std::uint64_t i = 0; i < m.node->output_count(); ++i) {
    // The number of kept rows is not known before the evaluation, so the tensors start with an
    // empty shape.
    outputs.push_back(
        core::tensor_handle_allocate(m.node->output_element_type(i), {}, core::make_default_allocator()));
  }
  EXPECT_TRUE(m.node->evaluate_on_host(outputs, inputs));
  return outputs;
}

// Widens either index type to 64 bits, so one comparison serves both. A tensor that is not i32 is
// read as i64.
std::vector<std::int64_t> integers_of(const core::tensor_handle& t) {
  std::vector<std::int64_t> v;
  const std::uint64_t n = core::tensor_handle_element_count(t);
  if (core::tensor_handle_element_type(t) == core::element_type_i32) {
    const auto* p = static_cast<const std::int32_t*>(core::tensor_handle_data(t));
    v.assign(p, p + n);
  } else {
    const auto* p = static_cast<const std::int64_t*>(core::tensor_handle_data(t));
    v.assign(p, p + n);
  }
  return v;
}

void expect_same_tensor(const core::tensor_handle& got, const core::tensor_handle& want, std::size_t output) {
  SCOPED_TRACE("output " + std::to_string(output));
  ASSERT_EQ(core::tensor_handle_element_type(got), core::tensor_handle_element_type(want));
  ASSERT_EQ(core::tensor_handle_shape(got), core::tensor_handle_shape(want));
  // The comparison is by bytes, so scores must agree to the last bit and padding counts too. The
  // shape check above must come first, as it ensures that both tensors have the size read here.
  EXPECT_EQ(std::memcmp(core::tensor_handle_data(got), core::tensor_handle_data(want),
                        core::tensor_handle_byte_size(want)),
            0);
}

// The outputs hold the plain suppression's rows: the triplets (then -1 rows for the single-output
// versions), and for the scored versions the score rows and the count.
void expect_plain_rows(const suppression_case& c, const tensor_list& outputs) {
  suppression_rules rules = c.rules;
  // An absent input counts as zero. Without the count no row is expected at all, whatever the
  // case's rules say.
  if (c.inputs < 3) rules.max_per_class = 0;
  if (c.inputs < 4) rules.overlap = 0;
  if (c.inputs < 5) rules.least_score = 0;
  if (c.inputs < 6 || c.version < 5) rules.sigma = 0;
  const std::vector<kept_row> want = plain_suppression(c.data, rules);
  const std::vector<std::int64_t> triplets = integers_of(outputs[0]);
  // The single-output versions may return more rows than were kept, so only a lower bound holds
  // for all versions. It also keeps the indexing below within the data.
  ASSERT_GE(triplets.size(), 3 * want.size());
  for (std::size_t r = 0; r < want.size(); ++r) {
    EXPECT_EQ(triplets[3 * r], want[r].batch) << "row " << r;
    EXPECT_EQ(triplets[3 * r + 1], want[r].class_index) << "row " << r;
    EXPECT_EQ(triplets[3 * r + 2], want[r].box) << "row " << r;
  }
  if (c.version < 5) {
    for (std::size_t k = 3 * want.size(); k < triplets.size(); ++k)
      EXPECT_EQ(triplets[k], -1) << "value " << k;
    return;
  }
  // The scored versions have no padding: their output must be exactly as long as the rows kept.
  ASSERT_EQ(triplets.size(), 3 * want.size());
  EXPECT_EQ(integers_of(outputs[2]), std::vector<std::int64_t>{static_cast<std::int64_t>(want.size())});
  const auto* scores = static_cast<const float*>(core::tensor_handle_data(outputs[1]));
  ASSERT_EQ(core::tensor_handle_element_count(outputs[1]), 3 * want.size());
  for (std::size_t r = 0; r < want.size(); ++r) {
    EXPECT_EQ(scores[3 * r], static_cast<float>(want[r].batch));
    EXPECT_EQ(scores[3 * r + 1], static_cast<float>(want[r].class_index));
    // The reference decays scores in double, so a relative difference of 1e-6 is allowed, about
    // 8e-7 for a score of 0.8. The batch and class numbers above must be exact.
    EXPECT_NEAR(scores[3 * r + 2], want[r].score, 1e-6f * std::fabs(want[r].score)) << "row " << r;
  }
}

// Every version in each form: the layouts, both orders, both index types, the count, thresholds
// and soft-suppression parameter present or absent, on each kind of data.
std::vector<suppression_case> suppression_cases() {
  std::vector<suppression_case> cases;
  const core::element_type i32 = core::element_type_i32, i64 = core::element_type_i64;
  for (int version : {1, 3, 4, 5, 9}) {
    for (bool center : {false, true}) {
      // Version 1 takes no index type and so stays at i64. For the others the layout decides, so
      // both index types are run without doubling the cases.
      const core::element_type index = version == 1 ? i64 : (center ? i32 : i64);
      // The single-output versions are made with all five inputs (a copy on fewer adds the
      // missing ones as constants of the absent values, which the rules already hold).
      const auto add = [&](const char* name, suppression_rules r, std::size_t inputs, box_data d) {
        r.center = center;
        // The input count given by the caller applies to versions 5 and 9 only:
        // "no_score_threshold" asks for 4 inputs, and version 3 still gets 5.
        cases.push_back({name, version, r, index, version < 5 ? std::size_t{5} : inputs, std::move(d)});
      };
      const unsigned seed = static_cast<unsigned>(version * 10 + (center ? 1 : 0));
      add("random", {center, 20, 0.5f, 0.2f, 0, false}, 5, random_boxes(2, 3, 150, center, seed));
      // The limit of 1000 exceeds the 150 boxes, so here the number of boxes bounds the rows.
      add("random_sorted", {center, 1000, 0.3f, 0.0f, 0, true}, 5, random_boxes(2, 3, 150, center, seed + 1));
      add("tied", {center, 7, 0.5f, 0.3f, 0, false}, 5, tied_boxes(2, 2, 60, center, seed + 2));
      // The float nearest 1/3 is slightly above it, about 0.33333334, so boxes whose ratio is 1/3
      // are not over the threshold and stay.
      add("tied_sorted", {center, 100, 1.0f / 3.0f, 0.0f, 0, true}, 5,
          tied_boxes(1, 3, 60, center, seed + 3));
      add("no_score_threshold", {center, 50, 0.6f, 0, 0, false}, 4,
          random_boxes(1, 2, 100, center, seed + 4));
      add("no_count", {center, 0, 0, 0, 0, false}, 2, random_boxes(1, 1, 10, center, seed + 5));
      // Each ratio is above -0.5, so the best box of each class suppresses all others and one row
      // per class remains, well under the limit of 5.
      add("negative_overlap", {center, 5, -0.5f, 0.1f, 0, false}, 5,
          random_boxes(1, 2, 30, center, seed + 6));
      // No ratio exceeds 1, so nothing is suppressed, not even a repeated box, and only the scores
      // and the limit of 9 decide.
      add("overlap_one", {center, 9, 1.0f, 0.1f, 0, true}, 5, tied_boxes(1, 2, 30, center, seed + 7));
      if (version >= 5) {
        add("soft", {center, 30, 0.5f, 0.1f, 0.5f, false}, 6, random_boxes(2, 2, 120, center, seed + 8));
        add("soft_tied_sorted", {center, 40, 0.5f, 0.25f, 0.3f, true}, 6,
            tied_boxes(1, 2, 60, center, seed + 9));
        // The sigma input is present but zero, which must give ordinary suppression with the
        // overlap threshold of 0.4.
        add("soft_zero_sigma", {center, 30, 0.4f, 0.1f, 0.0f, false}, 6,
            random_boxes(1, 2, 80, center, seed + 10));
      }
    }
  }
  // Thousands of boxes in one class: many blocks and runs of the columns.
  cases.push_back({"overlapping_3000",
                   9,
                   {false, 3000, 0.5f, 0.0f, 0, false},
                   core::element_type_i64,
                   5,
                   overlapping_boxes(3000, 5)});
  cases.push_back({"random_3000_sorted",
                   4,
                   {false, 3000, 0.5f, 0.0f, 0, true},
                   core::element_type_i32,
                   5,
                   random_boxes(1, 1, 3000, false, 6)});
  // These cases bypass add, so the layout in the rules and the one passed to random_boxes must be
  // kept equal by hand; here both are the centre.
  cases.push_back({"soft_2000",
                   5,
                   {true, 2000, 0.5f, 0.05f, 0.5f, false},
                   core::element_type_i64,
                   6,
                   random_boxes(1, 1, 2000, true, 8)});
  return cases;
}

TEST(BoxSuppressionKernels, PlanKeepsThePlainGreedyRowsAndTheHostEvaluationsOutputs) {
  for (const suppression_case& c : suppression_cases()) {
    SCOPED_TRACE(std::string(c.name) + " version " + std::to_string(c.version) +
                 (c.rules.center ? " center" : " corner"));
    const suppression_model m = model_of(c);
    const auto plan = execution_plan::build(m.model);
    // No step may fall back to the host evaluation. Otherwise the comparison below would set the
    // host's result against itself and pass without running the kernel.
    EXPECT_TRUE(plan->host_evaluated_steps().empty());
    plan_workspace workspace(*plan);
    tensor_list outputs(plan->output_count());
    plan->run(workspace, input_tensors(c.data), outputs);
    const tensor_list want = host_outputs(m, c.data);
    ASSERT_EQ(outputs.size(), want.size());
    // The two checks complement each other: this one compares every byte with the host evaluation,
    // while the next compares the rows with a reference that shares no code with it.
    for (std::size_t i = 0; i < want.size(); ++i) expect_same_tensor(outputs[i], want[i], i);
    expect_plain_rows(c, outputs);
  }
}

TEST(BoxSuppressionKernels, DevicesKeepThePlainGreedyRowsAndTheHostEvaluationsOutputs) {
  // One core serves all cases and both devices; the model, the compiled model and the request are
  // made anew for each pair.
  const dispatcher::core_handle core = dispatcher::core_create("");
  for (const suppression_case& c : suppression_cases()) {
    // The devices size each output by its upper bound, which only the count input gives.
    if (c.inputs < 3) continue;
    for (const char* device : {"ACC", "GFX"}) {
      SCOPED_TRACE(std::string(c.name) + " version " + std::to_string(c.version) +
                   (c.rules.center ? " center on " : " corner on ") + device);
      const suppression_model m = model_of(c);
      const auto compiled = dispatcher::core_compile_model(core, m.model, device, {});
      const auto request = dispatcher::compiled_model_handle_create_request(compiled);
      const tensor_list inputs = input_tensors(c.data);
      for (std::size_t i = 0; i < inputs.size(); ++i)
        dispatcher::infer_request_set_input_tensor(request, i, inputs[i]);
      dispatcher::infer_request_run(request);
      tensor_list outputs;
      for (std::uint64_t i = 0; i < m.node->output_count(); ++i) {
        outputs.push_back(dispatcher::infer_request_get_output_tensor(request, i));
      }
      // The expected outputs come from a second model of the same case, so nothing that compiling
      // does to m can affect them.
      const tensor_list want = host_outputs(model_of(c), c.data);
      ASSERT_EQ(outputs.size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) expect_same_tensor(outputs[i], want[i], i);
      expect_plain_rows(c, outputs);
    }
  }
}

// The selection with its ratios computed one at a time (processors without AVX2) keeps the host
// evaluation's selection, scores included, on the same cases.
TEST(BoxSuppressionKernels, BaselineCodeKeepsTheHostSelection) {
  for (const suppression_case& c : suppression_cases()) {
    SCOPED_TRACE(std::string(c.name) + " version " + std::to_string(c.version));
    ops::box_suppression_settings s;
    s.layout = c.rules.center ? ops::suppression_box_layout::center : ops::suppression_box_layout::corner;
    // Absent inputs become zero by the same rule as in expect_plain_rows. Versions 1, 3 and 4 have
    // five inputs, so their sigma is zero without a test of the version.
    s.max_per_class = c.inputs > 2 ? c.rules.max_per_class : 0;
    s.overlap_threshold = c.inputs > 3 ? c.rules.overlap : 0.0f;
    s.score_threshold = c.inputs > 4 ? c.rules.least_score : 0.0f;
    s.sigma = c.inputs > 5 ? c.rules.sigma : 0.0f;
    s.sort_descending = c.rules.sort_descending;
    const ops::box_suppression_extents extents{c.data.batches, c.data.classes, c.data.boxes};
    // Called directly, without a plan or a device, so this path is tested whatever the processor
    // running the test supports.
    const auto got = detect::select_suppressed_boxes_in_baseline_code(c.data.corners.data(),
                                                                      c.data.scores.data(), extents, s);
    const auto want = ops::box_suppression_select(c.data.corners.data(), c.data.scores.data(), extents, s);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t r = 0; r < want.size(); ++r) {
      EXPECT_EQ(got[r].batch, want[r].batch) << "row " << r;
      EXPECT_EQ(got[r].class_index, want[r].class_index) << "row " << r;
      EXPECT_EQ(got[r].box, want[r].box) << "row " << r;
      // Scores must be equal without tolerance, so a selection that decays them with different
      // rounding would fail here.
      EXPECT_EQ(got[r].score, want[r].score) << "row " << r;
    }
  }
}

}  // namespace
}  // namespace inferium::compute
