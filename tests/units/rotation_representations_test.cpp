/*
 * Checks convert_rotations and its name-to-code helpers on flat lists of doubles, first against
 * scipy, then by round trips and by hand-worked numbers. Successful conversions mostly go through
 * the convert helper, which expects code 0, while the refusal tests call convert_rotations
 * directly to see its code, message and output. Angles come from a seeded generator and are in
 * radians, except for the two-angle orders, which take degrees. The scipy comparison is skipped
 * where Python, numpy or scipy is absent, and the other tests do not need them.
 */
#include "inferium/units/host/rotation_conversion/rotation_representations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/support/numpy_runner.hpp"

namespace inferium::units {
namespace {

using testing::numpy_available;
using testing::parse_numpy_line;
using testing::python_list;
using testing::run_numpy_program;

// For conversions that should succeed. A wrong code is recorded with its message, but the output
// is still returned, so the caller's own comparison runs too. Code 0 does not promise values: a
// form name that is not known also gives 0 with an empty list.
std::vector<double> convert(const std::vector<double>& in, std::string_view from, std::string_view to,
                            std::int32_t axis, std::int32_t component, bool invert = false) {
  std::vector<double> out;
  const rotation_conversion_outcome outcome = convert_rotations(in, from, to, axis, component, invert, out);
  EXPECT_EQ(outcome.code, 0) << outcome.message;
  return out;
}

// Angles away from the gimbal lock of the x-y-z order (|y| below 80 degrees), so that every
// rotation has one set of Euler angles.
std::vector<double> random_angles(std::size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  // The wide range stays inside plus or minus pi, so an angle that is converted back is not
  // shifted by a full turn. 1.39 radians is about 79.6 degrees, which keeps the middle angle short
  // of the lock at 90.
  std::uniform_real_distribution<double> wide(-3.1, 3.1), narrow(-1.39, 1.39);
  std::vector<double> angles;
  for (std::size_t i = 0; i < count; ++i) {
    angles.push_back(wide(rng));
    angles.push_back(narrow(rng));
    angles.push_back(wide(rng));
  }
  return angles;
}

// Quaternions in x, y, z, w order compare up to their sign.
void expect_same_quaternions(const std::vector<double>& ours, const std::vector<double>& reference) {
  ASSERT_EQ(ours.size(), reference.size());
  for (std::size_t i = 0; i < ours.size(); i += 4) {
    double dot = 0.0;
    for (int k = 0; k < 4; ++k) dot += ours[i + k] * reference[i + k];
    // q and -q are the same rotation, so the reference takes the sign that makes the dot product
    // positive. With ours (h, 0, 0, h) and a reference of (-h, 0, 0, -h), h being the root of one
    // half, the dot is -1 and the reference is flipped before comparing.
    const double sign = dot < 0.0 ? -1.0 : 1.0;
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(ours[i + k], sign * reference[i + k], 1e-9) << i / 4;
  }
}

void expect_near_all(const std::vector<double>& ours, const std::vector<double>& reference,
                     double tolerance) {
  ASSERT_EQ(ours.size(), reference.size());
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_NEAR(ours[i], reference[i], tolerance) << i;
}

TEST(rotation_representations, agree_with_scipy_rotation) {
  if (!numpy_available()) GTEST_SKIP() << "no Python with numpy and scipy";
  const std::vector<double> angles = random_angles(12, 3);
  // Three values per rotation in the y-z-x order (code 3): (x, y, z) = (c, a, b).
  std::vector<double> yzx_input;
  for (std::size_t i = 0; i < angles.size(); i += 3) {
    // These are the same rotations as in angles with each triple rearranged, so the y-z-x
    // conversion can be held against the same scipy line as the x-y-z one.
    yzx_input.insert(yzx_input.end(), {angles[i + 1], angles[i + 2], angles[i]});
  }
  // Four pairs in degrees. The z-y code reads (10, -20) as z = 10 and y = -20, and the y-z code
  // reads it as y = 10 and z = -20; the x angle is zero in both.
  const std::vector<double> pairs{10.0, -20.0, 45.0, 30.0, -170.0, 5.0, 0.0, 89.0};

  // Six calls of out print six lines, and the checks below pick them by position, so a call added
  // or moved here shifts those indexes. The text uses np and out without defining them, so it runs
  // only where they are provided.
  const std::string program =
      "from scipy.spatial.transform import Rotation as R\n"
      "a = np.array(" +
      python_list(angles) +
      ").reshape(-1, 3)\n"
      "r = R.from_euler('xyz', a)\n"
      "out(r.as_quat())\n"
      "out(r.as_matrix())\n"
      "out(r.inv().as_quat())\n"
      "out(R.from_matrix(r.as_matrix()).as_euler('xyz'))\n"
      "p = np.array(" +
      python_list(pairs) +
      ").reshape(-1, 2)\n"
      "z = np.stack([np.zeros(len(p)), p[:, 1], p[:, 0]], axis=1)\n"
      "out(R.from_euler('xyz', z, degrees=True).as_quat())\n"
      "y = np.stack([np.zeros(len(p)), p[:, 0], p[:, 1]], axis=1)\n"
      "out(R.from_euler('xyz', y, degrees=True).as_matrix())\n";
  const std::vector<std::string> lines = run_numpy_program(program);
  // Must be fatal, because the checks below index up to lines[5].
  ASSERT_EQ(lines.size(), 6u);

  expect_same_quaternions(convert(angles, "euler", "quaternion", 0, 0), parse_numpy_line(lines[0]).values);
  expect_same_quaternions(convert(yzx_input, "euler", "quaternion", 3, 0), parse_numpy_line(lines[0]).values);
  expect_near_all(convert(angles, "euler", "matrix", 0, 0), parse_numpy_line(lines[1]).values, 1e-9);
  expect_same_quaternions(convert(angles, "euler", "quaternion", 0, 0, true),
                          parse_numpy_line(lines[2]).values);
  // The input is scipy's matrices rather than our own, so an error in the other direction cannot
  // cancel one here.
  expect_near_all(convert(parse_numpy_line(lines[1]).values, "matrix", "euler", 0, 0),
                  parse_numpy_line(lines[3]).values, 1e-9);
  expect_same_quaternions(convert(pairs, "euler", "quaternion", two_angle_z_y_code, 0),
                          parse_numpy_line(lines[4]).values);
  expect_near_all(convert(pairs, "euler", "matrix", two_angle_y_z_code, 0), parse_numpy_line(lines[5]).values,
                  1e-9);

  // Quaternions in w, x, y, z order: scipy's x, y, z, w components moved round.
  const std::vector<double> xyzw = parse_numpy_line(lines[0]).values;
  std::vector<double> wxyz;
  for (std::size_t i = 0; i < xyzw.size(); i += 4) {
    // Moves w from the end to the front: the identity (0, 0, 0, 1) becomes (1, 0, 0, 0). Component
    // code 1 then has to read it in that order.
    wxyz.insert(wxyz.end(), {xyzw[i + 3], xyzw[i], xyzw[i + 1], xyzw[i + 2]});
  }
  expect_near_all(convert(wxyz, "quaternion", "matrix", 0, 1), parse_numpy_line(lines[1]).values, 1e-9);
}

TEST(rotation_representations, round_trips_within_a_millionth) {
  const std::vector<double> angles = random_angles(50, 11);
  // Six axis orders, two component orders and two middle forms make 24 round trips over the same
  // 50 triples.
  for (std::int32_t axis : {0, 1, 2, 3, 4, 5}) {
    for (std::int32_t component : {0, 1}) {
      for (std::string_view middle : {"quaternion", "matrix"}) {
        const std::vector<double> there = convert(angles, "euler", middle, axis, component);
        const std::vector<double> back = convert(there, middle, "euler", axis, component);
        // Another axis order reads the angles as other axes; only order 0 keeps them in range
        // of the unique solution, so compare rotations through their matrices.
        expect_near_all(convert(back, "euler", "matrix", axis, component),
                        convert(angles, "euler", "matrix", axis, component), 1e-6);
        if (axis == 0) expect_near_all(back, angles, 1e-6);
      }
    }
  }
  // Inverting twice gives the rotation back.
  const std::vector<double> inverse = convert(angles, "euler", "quaternion", 0, 0, true);
  std::vector<double> again;
  // The first inversion happened on the way to the quaternion and the second happens on the way
  // back, so an x angle of 1 goes to -1 and returns as 1.
  ASSERT_EQ(convert_rotations(inverse, "quaternion", "euler", 0, 0, true, again).code, 0);
  expect_near_all(again, angles, 1e-6);
}

TEST(rotation_representations, two_angle_orders_swap_their_pair_on_the_way_back) {
  const std::vector<double> pair{30.0, 12.5};
  const std::vector<double> q = convert(pair, "euler", "quaternion", two_angle_z_y_code, 0);
  // The pair went in as z = 30, y = 12.5 and comes out with y first. A caller who feeds the result
  // back under the same code must swap the pair, or it describes another rotation. The y-z code
  // below swaps likewise.
  expect_near_all(convert(q, "quaternion", "euler", two_angle_z_y_code, 0), {12.5, 30.0}, 1e-9);
  const std::vector<double> q99 = convert(pair, "euler", "quaternion", two_angle_y_z_code, 0);
  expect_near_all(convert(q99, "quaternion", "euler", two_angle_y_z_code, 0), {12.5, 30.0}, 1e-9);
}

TEST(rotation_representations, hand_worked_cases) {
  // A tolerance of zero demands exact values, which holds because the sine and cosine of 0 are
  // exactly 0 and 1.
  expect_near_all(convert({0, 0, 0}, "euler", "quaternion", 0, 0), {0, 0, 0, 1}, 0.0);
  // The matrix conversion normalises; quaternion to quaternion keeps the length.
  expect_near_all(convert({2, 0, 0, 0}, "quaternion", "matrix", 0, 1), {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1e-15);
  expect_near_all(convert({2, 0, 0, 0}, "quaternion", "quaternion", 0, 1), {2, 0, 0, 0}, 0.0);
  // The same identity with w last. Read in the wrong component order it would be a half turn about
  // x, with the diagonal 1, -1, -1.
  expect_near_all(convert({0, 0, 0, 2}, "quaternion", "matrix", 0, 0), {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1e-15);
  // A quarter turn about x: (sin 45, 0, 0, cos 45); inverted, the conjugate.
  const double h = std::sqrt(0.5);
  expect_near_all(convert({M_PI / 2, 0, 0}, "euler", "quaternion", 0, 0), {h, 0, 0, h}, 1e-15);
  expect_near_all(convert({M_PI / 2, 0, 0}, "euler", "quaternion", 0, 0, true), {-h, 0, 0, h}, 1e-15);
  // Equal forms copy, whatever the count and the invert flag.
  expect_near_all(convert({1, 2, 3, 4, 5}, "matrix", "matrix", 0, 0, true), {1, 2, 3, 4, 5}, 0.0);
  // A form that is none of the three converts nothing.
  EXPECT_TRUE(convert({1, 2, 3}, "eulerx", "quaternion", 0, 0).empty());
}

TEST(rotation_representations, counts_that_the_input_form_does_not_accept_fail_with_an_empty_output) {
  struct count_case {
    std::vector<double> input;
    std::string_view form;
    std::int32_t axis;
  };
  // Matrices come in nines, quaternions in fours and Euler angles in threes, or in twos under a
  // two-angle code. The last row has three values, which an ordinary axis order would accept, so
  // the check must look at the axis code too.
  const std::vector<count_case> cases{{{1, 2, 3, 4, 5, 6, 7}, "matrix", 0},
                                      {{1, 2, 3, 4, 5}, "quaternion", 0},
                                      {{1, 2, 3, 4}, "euler", 0},
                                      {{1, 2, 3}, "euler", two_angle_z_y_code}};
  for (const count_case& c : cases) {
    std::vector<double> out{9.0};
    // The target differs from the source form in each row, since equal forms copy the input
    // without checking its count.
    const rotation_conversion_outcome outcome = convert_rotations(
        c.input, c.form, c.form == "matrix" ? "quaternion" : "matrix", c.axis, 0, false, out);
    EXPECT_EQ(outcome.code, -3) << c.form;
    EXPECT_FALSE(outcome.message.empty());
    EXPECT_TRUE(out.empty());
  }
}

TEST(rotation_representations, a_zero_quaternion_is_refused_instead_of_raising) {
  std::vector<double> out;
  // A quaternion of length zero cannot be scaled to unit length. The refusal comes back as a code,
  // so callers need no exception handler for it.
  const rotation_conversion_outcome outcome =
      convert_rotations({0, 0, 0, 0}, "quaternion", "matrix", 0, 0, false, out);
  EXPECT_EQ(outcome.code, -9);
  EXPECT_TRUE(out.empty());
}

TEST(rotation_representations, names_and_codes) {
  EXPECT_EQ(lower_case_text("XyZ_Degs"), "xyz_degs");
  for (std::string_view name : {"euler", "quaternion", "matrix", "Euler", "Quaternion", "Matrix"}) {
    EXPECT_TRUE(is_rotation_form_name(name)) << name;
    EXPECT_EQ(lower_case_text(name).size(), name.size());
  }
  EXPECT_FALSE(is_rotation_form_name("EULER"));
  // Codes 0 to 5 take three angles, 98 and 99 take two, and 100 marks a name that is no axis
  // order, such as xyx. The component order's mark for an unknown name is 2.
  const std::vector<std::pair<std::string_view, std::int32_t>> orders{
      {"xyz", 0}, {"xzy", 1},      {"yxz", 2},      {"yzx", 3},   {"zxy", 4},
      {"zyx", 5}, {"zy_degs", 98}, {"yz_degs", 99}, {"xyx", 100}, {"", 100}};
  for (const auto& [name, code] : orders) EXPECT_EQ(axis_order_code(name), code) << name;
  EXPECT_EQ(two_angle_z_y_name.size(), 7u);
  EXPECT_EQ(component_order_code("xyzw"), 0);
  EXPECT_EQ(component_order_code("wxyz"), 1);
  EXPECT_EQ(component_order_code("xyz"), 2);
}

}  // namespace
}  // namespace inferium::units
