// The multi-frame merge unit's fit and fixed-point values: known lines, numpy.polyfit on noisy
// samples, the single-precision model bit for bit, the adaptation and the per-run updates.

#include "inferium/units/gpu/multi_frame_merge_fit.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>

#include "tests/gpu_unit_maths/python_model.hpp"

namespace inferium::units {
namespace {

// Sums of samples per channel, laid out as the device's final reduction leaves them.
struct sums_buffer {
  // Six rows of four channels, with row r of channel c at words[r * 4 + c]. The rows hold the sums
  // of x, y, x * x, y * y and x * y, then the sample count, so channel 2's count is words[22].
  std::array<std::uint64_t, 24> words{};
  // Adds one sample to its channel's six sums. The row order must match what
  // fit_channel_gain_offset reads through map_sums, because nothing but the position tells the
  // rows apart.
  void add(int channel, std::uint64_t x, std::uint64_t y) {
    words[0 * 4 + channel] += x;
    words[1 * 4 + channel] += y;
    words[2 * 4 + channel] += x * x;
    words[3 * 4 + channel] += y * y;
    words[4 * 4 + channel] += x * y;
    words[5 * 4 + channel] += 1;
  }
};

TEST(channel_fit, recovers_known_gains_and_offsets) {
  // y = C x + D exactly, x = 0, 4, 8, ..., 4092, one line per channel.
  const double gains[] = {1.0, 0.5, 2.0, 1.25};
  // With x in steps of 4, every gain here gives a whole y (1.25 * 4 = 5, 0.5 * 4 = 2), so the cast
  // to an integer below drops nothing and the samples lie exactly on the line.
  const double offsets[] = {0.0, 40.0, 8.0, 100.0};
  sums_buffer sums;
  for (int c = 0; c < 4; ++c)
    for (std::uint64_t x = 0; x < 4096; x += 4)
      sums.add(c, x, static_cast<std::uint64_t>(gains[c] * static_cast<double>(x) + offsets[c]));
  channel_fit_block block;
  // The block works on this buffer in place rather than on a copy, so the sums must outlive its
  // use.
  block.map_sums(sums.words.data());
  const std::int32_t black = 64;
  const auto fitted = fit_channel_gain_offset(block, black);
  for (int c = 0; c < 4; ++c) {
    ASSERT_TRUE(fitted[c].has_value()) << c;
    EXPECT_NEAR(fitted[c]->gain, gains[c], 1e-4 * gains[c]) << c;
    EXPECT_NEAR(fitted[c]->offset, offsets[c], 0.1) << c;  // single precision
    // Gains are stored in steps of 1/1024, so 1.25 becomes 1280.
    EXPECT_EQ(block.gains[c], std::lround(1024 * gains[c])) << c;
    // Offsets are stored in steps of 1/8 on top of the black level. Channel 1 gives 64 * 8 + 8 *
    // 40 = 832, and channel 3 gives 512 + 800 = 1312.
    EXPECT_EQ(block.offsets[c], black * 8 + std::lround(8 * offsets[c])) << c;
  }
  // A gain of exactly 1 is 1024, and an offset of 0 at the black level is black * 8.
  EXPECT_EQ(block.gains[0], 1024);
  EXPECT_EQ(block.offsets[0], 512);
}

TEST(channel_fit, matches_numpy_polyfit_and_the_single_precision_model) {
  // numpy draws noisy samples for four lines per case, sums them, fits them with polyfit and runs
  // the single-precision model; each case prints the 24 sums, then per channel polyfit's C and D
  // and the model's fitted flag, C, D, fixed gain and fixed offset.
  const auto rows = testing::run_python_model(R"(
rng = np.random.default_rng(3)
for case in range(12):
    black = int(rng.integers(0, 300))
    sums = [[0] * 4 for _ in range(6)]
    fits = []
    for c in range(4):
        n = int(rng.integers(50, 3000))
        x = rng.integers(0, 4096, n)
        C = float(rng.uniform(0.25, 4.0)); D = float(rng.uniform(-50, 400))
        y = np.clip(np.rint(C * x + D + rng.normal(0, 3, n)), 0, None).astype(np.int64)
        xs = [int(v) for v in x]; ys = [int(v) for v in y]
        sums[0][c] = sum(xs); sums[1][c] = sum(ys); sums[2][c] = sum(v * v for v in xs)
        sums[3][c] = sum(v * v for v in ys); sums[4][c] = sum(a * b for a, b in zip(xs, ys)); sums[5][c] = n
        fits.append(np.polyfit(x.astype(np.float64), y.astype(np.float64), 1))
    row = [black] + [v for s in sums for v in s]
    for c in range(4):
        ok, fc, fd, g, o = fit_channel(sums, c, black, 0, 0)
        row += [float(fits[c][0]), float(fits[c][1]), int(ok), fc, fd, g, o]
    out(row)
)");
  ASSERT_EQ(rows.size(), 12u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    // One black level, 24 sums and seven values for each of four channels make 53 numbers. The
    // fixed indexes below rely on this length, hence the ASSERT.
    ASSERT_EQ(row.size(), 1u + 24u + 28u);
    sums_buffer sums;
    // The sums come back as doubles, which are exact here. The largest, y * y over fewer than 3000
    // samples with y near 16800, stays around 8.5e11, far below 2^53.
    for (int k = 0; k < 24; ++k) sums.words[k] = static_cast<std::uint64_t>(row[1 + k]);
    channel_fit_block block;
    block.map_sums(sums.words.data());
    const auto fitted = fit_channel_gain_offset(block, static_cast<std::int32_t>(row[0]));
    for (int c = 0; c < 4; ++c) {
      // A channel's seven values start at 25 + 7 * c: polyfit's C and D at 0 and 1, the model's
      // flag at 2, its float C and D at 3 and 4, and the fixed gain and offset at 5 and 6. Channel
      // 3 uses 46 to 52.
      const double* expected = &row[25 + 7 * c];
      ASSERT_TRUE(fitted[c].has_value());
      ASSERT_EQ(expected[2], 1.0);
      // Against polyfit: the float fit of the normal equations within single-precision error.
      EXPECT_NEAR(fitted[c]->gain, expected[0], 2e-4 * expected[0]) << "case " << i << " channel " << c;
      // The tolerance is absolute because D is drawn from -50 to 400 and may be close to 0, where
      // a relative bound would shrink to nothing.
      EXPECT_NEAR(fitted[c]->offset, expected[1], 0.5) << "case " << i << " channel " << c;
      // Against the model: bit for bit.
      EXPECT_EQ(fitted[c]->gain, static_cast<float>(expected[3])) << "case " << i << " channel " << c;
      EXPECT_EQ(fitted[c]->offset, static_cast<float>(expected[4])) << "case " << i << " channel " << c;
      EXPECT_EQ(block.gains[c], expected[5]) << "case " << i << " channel " << c;
      EXPECT_EQ(block.offsets[c], expected[6]) << "case " << i << " channel " << c;
    }
  }
}

// Channel 1 gets no samples, so its count is 0 and no line can be fitted. Its result must be empty
// and its stored gain and offset untouched, while its neighbours are still fitted.
TEST(channel_fit, a_channel_without_samples_keeps_its_values) {
  sums_buffer sums;
  for (int c : {0, 2, 3})
    for (std::uint64_t x = 0; x < 100; ++x) sums.add(c, x, 2 * x);
  channel_fit_block block;
  block.gains = {1, 2, 3, 4};
  block.offsets = {5, 6, 7, 8};
  block.map_sums(sums.words.data());
  const auto fitted = fit_channel_gain_offset(block, 0);
  EXPECT_FALSE(fitted[1].has_value());
  EXPECT_EQ(block.gains[1], 2);
  EXPECT_EQ(block.offsets[1], 6);
  for (int c : {0, 2, 3}) {
    ASSERT_TRUE(fitted[c].has_value());
    // The samples follow y = 2x, so the stored gain is 2 * 1024 = 2048 in place of the preset 1, 3
    // and 4.
    EXPECT_EQ(block.gains[c], 2048);
  }
}

// map_sums is never called here, so the fit has to notice the absent buffer, return four empty
// results and leave the gains as they were.
TEST(channel_fit, without_a_buffer_no_channel_is_fitted) {
  channel_fit_block block;
  block.gains = {1, 2, 3, 4};
  const auto fitted = fit_channel_gain_offset(block, 10);
  for (const auto& f : fitted) EXPECT_FALSE(f.has_value());
  EXPECT_EQ(block.gains, (channel_values{1, 2, 3, 4}));
}

// A slope of 200 would be 200 * 1024 = 204800 in fixed point, above the largest storable gain of
// 131071 (2^17 - 1), so the store saturates.
TEST(channel_fit, a_steep_line_stores_the_largest_gain) {
  sums_buffer sums;
  for (int c = 0; c < 4; ++c)
    for (std::uint64_t x = 1; x < 200; ++x) sums.add(c, x, 200 * x);
  channel_fit_block block;
  block.map_sums(sums.words.data());
  fit_channel_gain_offset(block, 0);
  EXPECT_EQ(block.gains, (channel_values{131071, 131071, 131071, 131071}));
}

// Gains are held to 0..131071 and offsets to -524288..524287. The 2^40 case shows that clamping
// has to come before narrowing: the low 32 bits of 2^40 are all 0, so narrowing first would store
// 0 for both values.
TEST(channel_fit_store, clamps_to_the_fixed_point_ranges_and_ignores_other_channels) {
  struct store_case {
    std::int64_t gain, offset;
    int channel;
    bool stored;
    std::int32_t gain_after, offset_after;
  };
  const store_case cases[] = {
      {1024, 80, 0, true, 1024, 80},
      {-5, -524289, 1, true, 0, -524288},
      {131072, 524288, 2, true, 131071, 524287},
      {std::int64_t{1} << 40, -(std::int64_t{1} << 40), 3, true, 131071, -524288},
      {7, 7, 4, false, 0, 0},
      {7, 7, -1, false, 0, 0},
  };
  for (const store_case& c : cases) {
    channel_fit_block block;
    EXPECT_EQ(store_channel_fit(block, c.gain, c.offset, c.channel), c.stored);
    // A refused channel has no slot of its own to look at, so slot 0 is checked instead and must
    // still hold the 0 of a new block.
    const int at = c.stored ? c.channel : 0;
    EXPECT_EQ(block.gains[at], c.gain_after);
    EXPECT_EQ(block.offsets[at], c.offset_after);
  }
}

// A state whose fit1 keeps preset values: its sums have no samples, so the fit leaves them.
struct adaptation_fixture {
  // Both fits in the state point into these members, so a fixture has to stay where it was built.
  // A copy's state would still refer to the sums of the first fixture.
  sums_buffer sums1, sums2;
  merge_fit_state state;
  adaptation_fixture() {
    state.fit1.map_sums(sums1.words.data());
    state.fit2.map_sums(sums2.words.data());
    // With this flag at 0 adapt_channel_fits leaves gain1 alone, so the tests of the smoothing
    // need it set.
    state.fit_enabled = 1;
  }
};

// The step picks how far gain1 and offset1 move toward the fitted values in one call, from the
// base weight at step 0 up to 256, the whole way, at step 4. A fit that strays far from the
// reciprocal is thus followed faster.
TEST(channel_fit_adaptation, steps_grow_with_the_deviation_from_the_reciprocal) {
  // reciprocal 1024 against gains 1024, 1084, 1184 and 1300: dev 0, 60, 160, 276 give steps
  // 0, 1, 3 and 4 ((|dev| + 32) >> 6, at most 4) and weights k = 64, 112, 208 and 256.
  adaptation_fixture f;
  // A base of 64 is a weight of 64 / 256, so a channel with no deviation moves a quarter of the
  // way. Each step adds 48 here, a quarter of the remaining 192.
  f.state.smoothing_base = 64;
  f.state.fit1.gains = {1024, 1084, 1184, 1300};
  f.state.fit1.offsets = {800, 800, 800, 800};
  f.state.reciprocal_gain = {1024, 1024, 1024, 1024};
  f.state.gain1 = {0, 0, 0, 0};
  f.state.offset1 = {0, 0, 0, 0};
  adapt_channel_fits(f.state);
  // gain1 = ((G - 0) * k + 128) >> 8.
  EXPECT_EQ(f.state.gain1, (channel_values{256, 474, 962, 1300}));
  // Offsets use the weight found from their channel's gain. Channel 1 gives (800 * 112 + 128) >> 8
  // = 350 and channel 2 gives (800 * 208 + 128) >> 8 = 650, both cut down from a half.
  EXPECT_EQ(f.state.offset1, (channel_values{200, 350, 650, 800}));
  EXPECT_EQ(f.state.fit_settled, 0);  // step 3 and 4 unsettle the fit

  // Deviations of 0, 60, -24 and 0 give steps 0, 1, 0 and 0, since (24 + 32) >> 6 = 0. A step of 1
  // still counts as settled.
  adaptation_fixture settled;
  settled.state.smoothing_base = 64;
  settled.state.fit1.gains = {1024, 1084, 1000, 1024};
  settled.state.reciprocal_gain = {1024, 1024, 1024, 1024};
  adapt_channel_fits(settled.state);
  EXPECT_EQ(settled.state.fit_settled, 1);
}

TEST(channel_fit_adaptation, without_fitting_only_the_settled_flag_is_set) {
  adaptation_fixture f;
  f.state.fit_enabled = 0;
  f.state.gain1 = {9, 9, 9, 9};
  f.state.fit1.gains = {1024, 1024, 1024, 1024};
  adapt_channel_fits(f.state);
  EXPECT_EQ(f.state.fit_settled, 1);
  EXPECT_EQ(f.state.gain1, (channel_values{9, 9, 9, 9}));
}

// The second fit has no samples either, so the preset fit2 values reach the adaptation unchanged
// and the outcome depends on was_manual alone.
TEST(channel_fit_adaptation, the_third_frame_is_smoothed_only_after_an_automatic_run) {
  for (const bool was_manual : {true, false}) {
    adaptation_fixture f;
    f.state.third_frame_enabled = true;
    f.state.was_manual = was_manual;
    f.state.smoothing_base = 128;
    f.state.fit2.gains = {2000, 2000, 2000, 2000};
    f.state.fit2.offsets = {-100, -100, -100, -100};
    f.state.gain2 = {1000, 1000, 1000, 1000};
    f.state.offset2 = {100, 100, 100, 100};
    const auto report = adapt_channel_fits(f.state);
    EXPECT_TRUE(report.third_frame.has_value());
    // After a manual run the fitted values are taken; otherwise halfway (128 / 256) toward them.
    EXPECT_EQ(f.state.gain2[0], was_manual ? 2000 : 1500);
    // By the rounding used for gain1, 100 + ((-200 * 128 + 128) >> 8) = 100 - 100 = 0; the shift
    // rounds -99.5 down to -100.
    EXPECT_EQ(f.state.offset2[0], was_manual ? -100 : 0);
  }
}

TEST(channel_fit_adaptation, matches_the_exact_integer_model) {
  std::mt19937 random(21);
  // The ranges run past the storable limits (131071 for gains, 524287 for offsets), and the base
  // leaves 0..256 on both sides, so out-of-range inputs are compared with the model too.
  std::uniform_int_distribution<std::int32_t> gain(0, 140000), offset(-600000, 600000), reciprocal(0, 4096),
      base(-64, 320), any(INT32_MIN, INT32_MAX);
  std::string body;
  std::vector<merge_fit_state> got;
  for (int i = 0; i < 200; ++i) {
    // Every ninth case draws from the whole int32 range, where differences and products no longer
    // fit in 32 bits.
    const bool extreme = i % 9 == 0;
    adaptation_fixture f;
    for (int c = 0; c < 4; ++c) {
      f.state.fit1.gains[c] = extreme ? any(random) : gain(random);
      f.state.fit1.offsets[c] = extreme ? any(random) : offset(random);
      f.state.gain1[c] = extreme ? any(random) : gain(random);
      f.state.offset1[c] = extreme ? any(random) : offset(random);
      f.state.reciprocal_gain[c] = extreme ? any(random) : reciprocal(random);
    }
    f.state.smoothing_base = extreme ? any(random) : base(random);
    // The model's input must be written out before adapt_channel_fits runs, because that call
    // overwrites gain1 and offset1 in place.
    body += "g, o, s = adapt(" + testing::python_list(f.state.gain1) + ", " +
            testing::python_list(f.state.offset1) + ", " + testing::python_list(f.state.fit1.gains) + ", " +
            testing::python_list(f.state.fit1.offsets) + ", " +
            testing::python_list(f.state.reciprocal_gain) + ", " + std::to_string(f.state.smoothing_base) +
            ")\nout(g + o + [int(s)])\n";
    adapt_channel_fits(f.state);
    // The copied state still refers to sums that go away with f at the end of this pass, so later
    // code may read its plain values but must not fit with it again.
    got.push_back(f.state);
  }
  // The cases are gathered into one script and run together, and each out call returns one row, so
  // row i belongs to got[i].
  const auto expected = testing::run_python_model(body);
  ASSERT_EQ(expected.size(), got.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    std::vector<double> mine(got[i].gain1.begin(), got[i].gain1.end());
    mine.insert(mine.end(), got[i].offset1.begin(), got[i].offset1.end());
    mine.push_back(got[i].fit_settled);
    EXPECT_EQ(mine, expected[i]) << "case " << i;
  }
}

// When the reference level changes by a ratio r, the gain scales by r and the offset scales about
// the black level. The sums start at 99 so that clearing them is visible.
TEST(fit_parameter_update, follows_the_reference_ratio_and_clears_the_sums) {
  sums_buffer sums;
  sums.words.fill(99);
  merge_fit_state state;
  state.black_level = 64;
  state.reference_now = {200, 100, 50, 7};
  state.reference_prev = {100, 100, 100, 0};
  channel_fit_block block;
  block.map_sums(sums.words.data());
  channel_values gains{1000, 1000, 1000, 1000}, offsets{600, 600, 600, 600};
  // The gains and offsets are updated in place and also copied into the block, so both places must
  // agree afterwards.
  rescale_fit_parameters(state, block, gains, offsets, 17, 19);
  // r = 2, 1, 0.5 and (previous reference 0) 1: O' = (1 - r) * 64 * 8 + O * r.
  EXPECT_EQ(gains, (channel_values{2000, 1000, 500, 1000}));
  EXPECT_EQ(offsets, (channel_values{-512 + 1200, 600, 256 + 300, 600}));
  EXPECT_EQ(block.gains, gains);
  EXPECT_EQ(block.offsets, offsets);
  // The block clears the caller's own words through the mapped pointer, so samples gathered before
  // the rescale cannot enter the next fit.
  for (const auto word : sums.words) EXPECT_EQ(word, 0u);
}

TEST(fit_parameter_update, matches_the_single_precision_model) {
  std::mt19937 random(31);
  std::uniform_int_distribution<std::int32_t> gain(0, 131071), offset(-524288, 524287), reference(-10, 5000),
      black(0, 4095);
  std::string body;
  std::vector<std::pair<channel_values, channel_values>> got;
  for (int i = 0; i < 200; ++i) {
    merge_fit_state state;
    channel_values gains, offsets;
    for (int c = 0; c < 4; ++c) {
      gains[c] = gain(random);
      offsets[c] = offset(random);
      state.reference_now[c] = reference(random);
      // A previous reference of 0 would turn up by chance about once in 5011 draws, so channel 1
      // gets it in every fifth case to exercise the ratio of 1 that replaces the division.
      state.reference_prev[c] = i % 5 == 0 && c == 1 ? 0 : reference(random);
    }
    state.black_level = static_cast<std::uint32_t>(black(random));
    body += "g, o = rescale(" + testing::python_list(gains) + ", " + testing::python_list(offsets) + ", " +
            testing::python_list(state.reference_now) + ", " + testing::python_list(state.reference_prev) +
            ", " + std::to_string(state.black_level) + ", 17, 19)\nout(g + o)\n";
    // No sums are mapped in this test, so the rescale must also work on a block without a buffer
    // to clear.
    channel_fit_block block;
    rescale_fit_parameters(state, block, gains, offsets, 17, 19);
    got.emplace_back(gains, offsets);
  }
  const auto expected = testing::run_python_model(body);
  ASSERT_EQ(expected.size(), got.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    std::vector<double> mine(got[i].first.begin(), got[i].first.end());
    mine.insert(mine.end(), got[i].second.begin(), got[i].second.end());
    EXPECT_EQ(mine, expected[i]) << "case " << i;
  }
}

// The first gains list has three entries for four channels, so the gains stay as they are. The
// second call has four in both lists and replaces gains and offsets together.
TEST(fit_parameter_update, fixed_values_replace_only_complete_lists) {
  channel_values gains{1, 2, 3, 4}, offsets{5, 6, 7, 8};
  apply_fixed_fit_parameters({10, 20, 30}, {1, 1, 1, 1}, gains, offsets);
  EXPECT_EQ(gains, (channel_values{1, 2, 3, 4}));
  apply_fixed_fit_parameters({10, 20, 30, 40}, {1, 1, 1, 1}, gains, offsets);
  EXPECT_EQ(gains, (channel_values{10, 20, 30, 40}));
  EXPECT_EQ(offsets, (channel_values{1, 1, 1, 1}));
}

TEST(merge_kernel_values, reciprocal_gains_invert_the_10_bit_gains) {
  // The result is 1048576 / g, the reciprocal in the same 1/1024 steps: 2048 (a gain of 2) gives
  // 512, and 3 gives 349525. A gain of 0 has no reciprocal and yields 0.
  EXPECT_EQ(reciprocal_gains({1024, 0, 2048, 3}), (channel_values{1024, 0, 512, 349525}));
  std::mt19937 random(41);
  std::uniform_int_distribution<std::int32_t> gain(0, 131071);
  std::vector<channel_values> inputs;
  std::string body;
  for (int i = 0; i < 50; ++i) {
    channel_values g;
    for (auto& v : g) v = gain(random);
    inputs.push_back(g);
    body += "out(reciprocal_gains(" + testing::python_list(g) + "))\n";
  }
  const auto expected = testing::run_python_model(body);
  ASSERT_EQ(expected.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto r = reciprocal_gains(inputs[i]);
    EXPECT_EQ(std::vector<double>(r.begin(), r.end()), expected[i]) << "case " << i;
  }
}

// The levels are three quarters and one sixteenth of 2^depth: depth 10 gives 768 and 64, and depth
// 0 rounds both down to 0. Depths outside 0..14 return -3.
TEST(merge_kernel_values, levels_of_the_bit_depth) {
  struct level_case {
    std::int32_t bit_depth, status, high, low;
  };
  const level_case cases[] = {{12, 0, 3072, 256},   {10, 0, 768, 64}, {8, 0, 192, 16}, {0, 0, 0, 0},
                              {14, 0, 12288, 1024}, {15, -3, -1, -1}, {-1, -3, -1, -1}};
  for (const level_case& c : cases) {
    // The -1 values cannot come from an accepted depth, so finding them afterwards proves that a
    // refused depth wrote nothing.
    merge_levels levels{-1, -1};
    EXPECT_EQ(merge_levels_for_bit_depth(c.bit_depth, levels), c.status) << c.bit_depth;
    EXPECT_EQ(levels.high, c.high) << c.bit_depth;
    EXPECT_EQ(levels.low, c.low) << c.bit_depth;
  }
  // Scale factors from 1 to 16 are accepted; these cases sit just outside both ends and far beyond
  // them.
  for (const std::int64_t bad : {std::int64_t{0}, std::int64_t{17}, std::int64_t{-1}, std::int64_t{1} << 40})
    EXPECT_EQ(check_merge_scale_factor(bad), -3) << bad;
  EXPECT_EQ(check_merge_scale_factor(1), 0);
  EXPECT_EQ(check_merge_scale_factor(16), 0);
}

TEST(merge_kernel_values, third_frame_limits) {
  // Bit depth 12, gain 1.0, offset black * 8 with black 256: 4096 * 1024 = 4194304, round-shifted
  // by 7 to 32768, plus 2048, round-shifted by 3 to 4352, minus 256 = 4096. A limit below the black
  // level wraps as unsigned and becomes 32767, as does a limit of 32767 or more.
  channel_fit_block fit1;
  fit1.gains = {1024, 0, 16384, 1024};
  fit1.offsets = {2048, 0, 0, 2052};
  // Channel 1 comes to 0 - 256, which wraps. Channel 2 gives 524288, then 65536, minus 256 =
  // 65280, over the cap. Channel 3 has 32768 + 2052 = 34820, and 34820 / 8 = 4352.5 rounds up to
  // 4353, leaving 4097.
  const auto limits = third_frame_limits(12, fit1, 256);
  EXPECT_EQ(limits, (channel_values{4096, 32767, 32767, 4097}));

  std::mt19937 random(51);
  // Black levels up to 70000 often exceed the scaled value, so the unsigned wrap to 32767 is
  // compared with the model as well as the ordinary limits.
  std::uniform_int_distribution<std::int32_t> depth(0, 14), gain(0, 131071), offset(-524288, 524287),
      black(0, 70000);
  std::string body;
  std::vector<channel_values> got;
  for (int i = 0; i < 200; ++i) {
    channel_fit_block block;
    for (int c = 0; c < 4; ++c) {
      block.gains[c] = gain(random);
      block.offsets[c] = offset(random);
    }
    const std::int32_t d = depth(random);
    const auto b = static_cast<std::uint32_t>(black(random));
    got.push_back(third_frame_limits(d, block, b));
    body += "out(limits(" + std::to_string(d) + ", " + testing::python_list(block.gains) + ", " +
            testing::python_list(block.offsets) + ", " + std::to_string(b) + "))\n";
  }
  const auto expected = testing::run_python_model(body);
  ASSERT_EQ(expected.size(), got.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(std::vector<double>(got[i].begin(), got[i].end()), expected[i]) << "case " << i;
}

}  // namespace
}  // namespace inferium::units
