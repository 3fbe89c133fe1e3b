/*
 * Derives the one output shape [1, 1, detections, 7] of a prior-box detection and cross-checks the
 * input shapes on the way. If the caller asks for it, a first pass works out the prior and class
 * counts. The main pass then walks the inputs in order: while the prior count is unknown a static
 * length may supply it, and once it is known later lengths are checked against it. A count of 0
 * means unknown in both passes and ends as an open dimension in the detection total.
 */
#include "inferium/ops/detection/prior_box_detection_shape.hpp"

namespace inferium::ops {

namespace {

using core::dimension;
using core::partial_shape;

// An unknown rank passes as well, so callers still have to test for a static rank before they
// index the shape.
bool rank_compatible(const partial_shape& s, std::int64_t rank) {
  return core::dimension_compatible(core::partial_shape_rank(s), core::dimension_from_length(rank));
}

// The length of dimension `i` of a shape of static rank, when that dimension is static.
bool static_length(const partial_shape& s, std::size_t i, std::int64_t& length) {
  // The order matters: the static rank is read only after the rank is known to be static, and the
  // dimension only after the index is known to exist. On false, length keeps its old value.
  if (!core::partial_shape_rank_is_static(s) || core::partial_shape_static_rank(s) <= i) return false;
  const dimension& d = core::partial_shape_at(s, static_cast<std::int64_t>(i));
  if (!core::dimension_is_static(d)) return false;
  length = core::dimension_length(d);
  return true;
}

// The factors come from input shapes and attributes, so a product may exceed 64 bits. The builtin
// returns true on overflow, which fails the check before a wrapped value can be compared or used
// as a divisor.
std::int64_t checked_product(const graph::node_base& node, std::int64_t a, std::int64_t b) {
  std::int64_t p = 0;
  INFERIUM_NODE_CHECK(node, !__builtin_mul_overflow(a, b, &p), "the detection count product ", a, " x ", b,
                      " overflows");
  return p;
}

// Values held by one prior box. Both passes divide by this number, so they must take it from the
// same place to agree on the prior count.
std::int64_t prior_size_of(const detection_attribute_record& record) { return record.normalized ? 4 : 5; }

}  // namespace

// Both counts are read and written: a nonzero value on entry is kept, and 0 asks for a derivation.
// The prior count is settled first because each way of finding the class count divides by it.
// Either may still be 0 on return when the lengths needed are not static.
void prior_box_count_resolve(const graph::node_base& node, const detection_attribute_record& record,
                             const std::vector<partial_shape>& s, std::int64_t& class_count,
                             std::int64_t& prior_count) {
  const bool five = s.size() == 5;
  INFERIUM_NODE_CHECK(node, s.size() == 3 || five, "a detection takes 3 or 5 input shapes, not ", s.size());
  INFERIUM_NODE_CHECK(node, rank_compatible(s[0], 2), "the locations must have rank 2, not ",
                      core::partial_shape_rank(s[0]));
  INFERIUM_NODE_CHECK(node, rank_compatible(s[1], 2), "the confidences must have rank 2, not ",
                      core::partial_shape_rank(s[1]));
  INFERIUM_NODE_CHECK(node, rank_compatible(s[2], 3), "the prior boxes must have rank 3, not ",
                      core::partial_shape_rank(s[2]));
  if (five) {
    INFERIUM_NODE_CHECK(node, rank_compatible(s[3], 2), "the auxiliary confidences must have rank 2, not ",
                        core::partial_shape_rank(s[3]));
    INFERIUM_NODE_CHECK(node, rank_compatible(s[4], 2), "the auxiliary locations must have rank 2, not ",
                        core::partial_shape_rank(s[4]));
  }
  const std::int64_t size = prior_size_of(record);
  std::int64_t n = 0;
  if (prior_count == 0 && static_length(s[2], 2, n)) {
    INFERIUM_NODE_CHECK(node, n % size == 0, "prior box values ", n, " are not a multiple of ", size,
                        " values a box");
    prior_count = n / size;
    // A length of 0 passes the remainder test, so it is caught here; otherwise a count of 0 would
    // be taken for unknown.
    INFERIUM_NODE_CHECK(node, prior_count >= 1, "the prior boxes hold no box (", n, " values)");
  }
  // Second source, used when the prior boxes have no static length. There are two auxiliary
  // confidences per prior, so 20 values mean 10 priors.
  if (prior_count == 0 && five && static_length(s[3], 1, n)) {
    INFERIUM_NODE_CHECK(node, n % 2 == 0, "auxiliary confidences ", n, " are not a multiple of ", 2,
                        " values a box");
    prior_count = n / 2;
    INFERIUM_NODE_CHECK(node, prior_count >= 1, "the auxiliary confidences hold no box (", n, " values)");
  }
  // Confidences hold one value per prior and class: 210 values over 10 priors give 21 classes. The
  // test for a positive prior count also keeps the division from hitting zero.
  if (class_count == 0 && prior_count > 0 && static_length(s[1], 1, n)) {
    INFERIUM_NODE_CHECK(node, n % prior_count == 0, "confidences ", n, " are not a multiple of ", prior_count,
                        " prior boxes");
    class_count = n / prior_count;
  }
  // Last resort for the class count: the locations, then the auxiliary locations. Each class has
  // four values per prior here, so 840 values over 10 priors give 21 classes. Shared locations
  // hold a single set for all classes and say nothing about the count, so the loop stops at once.
  for (const std::size_t input : {std::size_t{0}, std::size_t{4}}) {
    if (class_count != 0 || prior_count <= 0 || record.share_location) break;
    if (input == 4 && !five) break;
    if (!static_length(s[input], 1, n)) continue;
    const std::int64_t per_class = checked_product(node, prior_count, 4);
    INFERIUM_NODE_CHECK(node, n % per_class == 0, "locations ", n, " are not a multiple of ", per_class,
                        " values a class");
    class_count = n / per_class;
  }
}

// A class_count of -1 means derive it from the shapes; a positive one is taken as given and
// checked against them.
std::vector<partial_shape> prior_box_detection_output_shapes(const graph::node_base& node,
                                                             const detection_attribute_record& record,
                                                             const std::vector<partial_shape>& s,
                                                             std::int64_t class_count) {
  const bool five = s.size() == 5;
  INFERIUM_NODE_CHECK(node, s.size() == 3 || five, "a detection takes 3 or 5 inputs, not ", s.size());
  partial_shape out = core::partial_shape_dynamic_of_rank(core::dimension_from_length(4));
  std::int64_t prior_count = 0;
  // Replacing -1 with 0 leaves one mark for unknown, which the tests for a positive count below
  // rely on.
  if (class_count == -1) {
    class_count = 0;
    prior_box_count_resolve(node, record, s, class_count, prior_count);
  }
  // Shared locations count as one class, so they can give the prior count even while the class
  // count is unknown.
  const std::int64_t location_classes = record.share_location ? 1 : class_count;
  const std::int64_t size = prior_size_of(record);
  dimension batch;
  std::int64_t n = 0;

  if (core::partial_shape_rank_is_static(s[0])) {
    const std::size_t rank = core::partial_shape_static_rank(s[0]);
    // The rank tests are repeated in this pass because the first one is skipped when the class
    // count is given.
    INFERIUM_NODE_CHECK(node, rank == 2, "the locations must have rank 2, not ", rank);
    batch = core::partial_shape_at(s[0], 0);
    const dimension& values = core::partial_shape_at(s[0], 1);
    // An unknown class count leaves the location values open: nothing is derived from them then.
    if (prior_count == 0 && location_classes > 0 && static_length(s[0], 1, n)) {
      // With 21 classes and separate locations a prior takes 84 values, so 840 values give 10
      // priors.
      const std::int64_t per_prior = checked_product(node, location_classes, 4);
      INFERIUM_NODE_CHECK(node, n % per_prior == 0, "location values ", n, " are not a multiple of ",
                          per_prior);
      prior_count = n / per_prior;
    }
    // Mainly tests a prior count found by the first pass; one derived just above fits by
    // construction. With 10 priors and 21 classes the locations must be able to hold 840 values.
    if (prior_count > 0 && location_classes > 0) {
      const std::int64_t expected =
          checked_product(node, checked_product(node, location_classes, prior_count), 4);
      if (!core::dimension_compatible(values, core::dimension_from_length(expected))) {
        graph::check_failure_with_input(
            __FILE__, __LINE__, "location values compatible", node, s,
            core::message_parts("location values ", values, " do not hold ", expected, " values"));
      }
    }
  }

  if (core::partial_shape_rank_is_static(s[1])) {
    const std::size_t rank = core::partial_shape_static_rank(s[1]);
    INFERIUM_NODE_CHECK(node, rank == 2, "the confidences must have rank 2, not ", rank);
    const dimension& d0 = core::partial_shape_at(s[1], 0);
    // The locations decide the batch when theirs is static. Otherwise a static confidence batch
    // takes over, so that the later inputs and the output use the most exact value known.
    if (core::partial_shape_rank_is_static(s[0]) && core::dimension_is_static(batch)) {
      INFERIUM_NODE_CHECK(node, core::dimension_compatible(d0, batch), "confidences of batch ", d0,
                          " against locations of batch ", batch);
    } else if (core::dimension_is_static(d0)) {
      batch = d0;
    } else {
      INFERIUM_NODE_CHECK(node, core::dimension_compatible(d0, batch), "confidences of batch ", d0,
                          " against a batch of ", batch);
    }
    if (class_count > 0 && static_length(s[1], 1, n)) {
      if (prior_count > 0) {
        const std::int64_t expected = checked_product(node, prior_count, class_count);
        INFERIUM_NODE_CHECK(node, n == expected, "confidences ", n, " are not ", prior_count, " x ",
                            class_count);
      } else {
        // Reached when the locations gave no prior count: 210 confidences over 21 classes give 10
        // priors.
        INFERIUM_NODE_CHECK(node, n % class_count == 0, "confidences ", n, " are not a multiple of ",
                            class_count, " classes");
        prior_count = n / class_count;
      }
    }
  }

  if (core::partial_shape_rank_is_static(s[2])) {
    const std::size_t rank = core::partial_shape_static_rank(s[2]);
    INFERIUM_NODE_CHECK(node, rank == 3, "the prior boxes must have rank 3, not ", rank);
    const dimension& d0 = core::partial_shape_at(s[2], 0);
    // One set of prior boxes may serve the whole batch. Against a batch of 8, a first dimension of
    // 1 or 8 passes and 4 fails.
    INFERIUM_NODE_CHECK(node,
                        core::dimension_compatible(d0, core::dimension_from_length(1)) ||
                            core::dimension_compatible(d0, batch),
                        "prior boxes of batch ", d0, " against a batch of ", batch);
    // The row count does not enter the length check below, because the last dimension covers a
    // single row.
    const std::int64_t rows = record.variance_encoded_in_target ? 1 : 2;
    const dimension& d1 = core::partial_shape_at(s[2], 1);
    INFERIUM_NODE_CHECK(node, core::dimension_compatible(d1, core::dimension_from_length(rows)),
                        "prior box rows ", d1, " are not ", rows);
    if (static_length(s[2], 2, n)) {
      if (prior_count > 0) {
        // For 10 priors the length must be 40 with four values a box, or 50 with five.
        const std::int64_t expected = checked_product(node, size, prior_count);
        INFERIUM_NODE_CHECK(node, n == expected, "prior box values ", n, " are not ", size, " x ",
                            prior_count);
      } else {
        INFERIUM_NODE_CHECK(node, n % size == 0, "prior box values ", n, " are not a multiple of ", size);
        prior_count = n / size;
      }
    }
  }

  if (five) {
    if (core::partial_shape_rank_is_static(s[3])) {
      const std::size_t rank = core::partial_shape_static_rank(s[3]);
      INFERIUM_NODE_CHECK(node, rank == 2, "the auxiliary confidences must have rank 2, not ", rank);
      const dimension& d0 = core::partial_shape_at(s[3], 0);
      INFERIUM_NODE_CHECK(node, core::dimension_compatible(d0, batch), "auxiliary confidences of batch ", d0,
                          " against a batch of ", batch);
      const dimension& d1 = core::partial_shape_at(s[3], 1);
      if (prior_count > 0) {
        const std::int64_t expected = checked_product(node, prior_count, 2);
        INFERIUM_NODE_CHECK(node, core::dimension_compatible(d1, core::dimension_from_length(expected)),
                            "auxiliary confidences ", d1, " do not hold ", expected, " values");
      }
      if (static_length(s[3], 1, n)) prior_count = n / 2;
    }
    // Comparing whole shapes is enough, since the locations have already been checked against the
    // counts. Dimensions that are still open do not cause a failure.
    INFERIUM_NODE_CHECK(node, core::partial_shape_compatible(s[4], s[0]), "auxiliary locations ",
                        core::partial_shape_to_text(s[4]), " do not match locations ",
                        core::partial_shape_to_text(s[0]));
  }

  core::partial_shape_at_mutable(out, 0) = core::dimension_from_length(1);
  core::partial_shape_at_mutable(out, 1) = core::dimension_from_length(1);
  core::partial_shape_at_mutable(out, 3) = core::dimension_from_length(7);
  // Unknown counts become open dimensions here, so that 0 is not multiplied in as if it were a
  // real length.
  const dimension priors = prior_count > 0 ? core::dimension_from_length(prior_count) : dimension();
  const dimension classes = class_count > 0 ? core::dimension_from_length(class_count) : dimension();
  // An empty keep list keeps every detection, as a first entry of -1 does.
  const std::int64_t keep = record.keep_top_k.empty() ? -1 : record.keep_top_k.front();
  dimension detections;
  // A positive keep limit applies per batch item and outranks the rest: batch 8 with 200 kept
  // gives 1600. With -1 and a positive top_k the limit is per class, so 400 over 21 classes gives
  // 67200, and the prior count does not cap it. In the remaining cases every prior counts for
  // every class: 8 x 10 x 21 is 1680.
  if (keep > 0) {
    detections = core::dimension_multiply(batch, core::dimension_from_length(keep));
  } else if (keep == -1 && record.top_k > 0) {
    detections = core::dimension_multiply(
        core::dimension_multiply(batch, core::dimension_from_length(record.top_k)), classes);
  } else {
    detections = core::dimension_multiply(core::dimension_multiply(batch, priors), classes);
  }
  core::partial_shape_at_mutable(out, 2) = detections;
  return {out};
}

}  // namespace inferium::ops
