/*
 * Runs two heat map units end to end: one reads a single float map whose channels hold scores,
 * sizes and offsets, the other reads four separate half-precision maps. Helpers build the input
 * ports, a runner struct binds them, and the tests compare the output boxes, scores and attributes
 * with hand-worked values or with peaks found by scipy. Peaks are compared as sets of (row,
 * column) cells, which leaves the output order open. Refused inputs are checked by status, by
 * message and by the count of port mappings still open.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "inferium/core/float16.hpp"
#include "inferium/units/framework/port_data_codes.hpp"
#include "tests/support/numpy_runner.hpp"
#include "tests/units/detect/detection_unit_runner.hpp"

namespace inferium::units {
namespace {

using values = std::vector<double>;
using cell_set = std::set<std::pair<std::int64_t, std::int64_t>>;

constexpr std::string_view decoder_key = "inferium.detect.f32_heatmap_peaks";
constexpr std::string_view peak_box_key = "inferium.detect.f16_heatmap_peak_box";

// The shape and the data are given separately and must agree in count. Empty data with a dimension
// of 0 is a valid pair: it writes 0 bytes and still has to succeed.
std::shared_ptr<unit_support::host_port> float_port(std::vector<std::int64_t> shape,
                                                    const std::vector<float>& data) {
  auto port = std::make_shared<unit_support::host_port>(port_data_f32, std::move(shape));
  EXPECT_EQ(port->write_bytes(data.data(), data.size() * 4), 0);
  return port;
}

// Each value is converted to its 16-bit code first, so the port receives 2 bytes per value. Test
// values should be exact in half precision, or the outputs will not equal the literals.
std::shared_ptr<unit_support::host_port> half_port(std::vector<std::int64_t> shape,
                                                   const std::vector<float>& data) {
  std::vector<std::uint16_t> codes;
  for (float v : data) codes.push_back(core::f32_to_f16(v));
  auto port = std::make_shared<unit_support::host_port>(port_data_f16, std::move(shape));
  EXPECT_EQ(port->write_bytes(codes.data(), codes.size() * 2), 0);
  return port;
}

// Scores on a grid of sixteenths (exact in half precision too), so that plateaus and ties occur.
std::vector<float> random_scores(std::uint32_t seed, std::size_t count) {
  std::mt19937 engine(seed);
  std::uniform_int_distribution<int> sixteenths(0, 16);
  std::vector<float> scores(count);
  for (float& s : scores) s = static_cast<float>(sixteenths(engine)) / 16.0f;
  return scores;
}

// The interior cells that scipy's maximum filter finds as maxima of their 3 x 3 neighbourhood and
// above the threshold.
cell_set maximum_filter_peaks(const std::vector<float>& scores, std::int64_t rows, std::int64_t columns,
                              float threshold) {
  // A cell equals the filter's maximum when no neighbour is larger, so each cell of a plateau
  // counts. The padding of minus infinity never wins over a score, and the border rows and columns
  // are cleared afterwards because the units look at interior cells alone. to_string writes six
  // decimals, which is exact for 0.5 and 0.4375; a threshold with more digits would be rounded in
  // the script.
  const std::string program =
      "from scipy.ndimage import maximum_filter\n"
      "h = np.array(" +
      inferium::testing::python_list(scores) + ", dtype=np.float64).reshape(" + std::to_string(rows) + ", " +
      std::to_string(columns) + ")\n" +
      "m = maximum_filter(h, size=3, mode='constant', cval=-np.inf)\n"
      "p = (h == m) & (h > " +
      std::to_string(threshold) + ")\n" +
      "p[0, :] = False\np[-1, :] = False\np[:, 0] = False\np[:, -1] = False\n"
      "out(np.argwhere(p))\n";
  const std::vector<std::string> lines = inferium::testing::run_numpy_program(program);
  cell_set cells;
  // ASSERT macros need a function that returns void, so the failure is recorded by hand and an
  // empty set goes back to the caller.
  if (lines.size() != 1) {
    ADD_FAILURE() << "scipy printed " << lines.size() << " lines";
    return cells;
  }
  const inferium::testing::numpy_array found = inferium::testing::parse_numpy_line(lines[0]);
  // argwhere yields row and column in turn, so the flat values are read in pairs.
  for (std::size_t i = 0; i + 1 < found.values.size(); i += 2) {
    cells.emplace(static_cast<std::int64_t>(found.values[i]), static_cast<std::int64_t>(found.values[i + 1]));
  }
  return cells;
}

// Boxes of zero size at offset 0 sit exactly on their cell: (x, y, x, y).
cell_set cells_of_point_boxes(const values& boxes) {
  cell_set cells;
  // A box stores x before y while a cell is (row, column), hence the swap. Two equal boxes would
  // merge in the set, so callers that care about duplicates have to compare counts too.
  for (std::size_t i = 0; i + 3 < boxes.size(); i += 4) {
    EXPECT_EQ(boxes[i], boxes[i + 2]);
    cells.emplace(static_cast<std::int64_t>(boxes[i + 1]), static_cast<std::int64_t>(boxes[i]));
  }
  return cells;
}

// A 5- or 8-channel map of rows x columns: the scores, then every other channel filled with its
// value.
std::vector<float> decoder_map(const std::vector<float>& scores, std::int64_t channels,
                               const std::vector<float>& channel_values) {
  std::vector<float> map(scores);
  // Channel 0 is the scores, so channel c takes entry c - 1 and channel_values needs at least
  // channels - 1 entries. Channels lie one after another, each as long as the scores.
  for (std::int64_t c = 1; c < channels; ++c) map.insert(map.end(), scores.size(), channel_values[c - 1]);
  return map;
}

struct decoder_run : detection_unit_runner {
  decoder_run(const std::string& settings, std::shared_ptr<unit_support::host_port> map)
      : detection_unit_runner(decoder_key, settings), port(std::move(map)) {
    // A null map leaves the slot unbound, which is how the refusal test reaches the status for a
    // missing heat map.
    if (port) {
      EXPECT_EQ(runner.bind_port("heatmap", port), 0);
    }
  }
  std::shared_ptr<unit_support::host_port> port;
};

TEST(HeatmapPeakDecoderUnit, FindsThePeaksAMaximumFilterFinds) {
  const std::int64_t rows = 9, columns = 11;
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const std::vector<float> scores = random_scores(seed, rows * columns);
    const float threshold = 0.5f;
    // Zero in the four size and offset channels shrinks each box to a point on its cell, so the
    // boxes reveal which cells were taken.
    decoder_run decoder(R"({"score_threshold": 0.5})",
                        float_port({1, 5, rows, columns}, decoder_map(scores, 5, {0, 0, 0, 0})));
    ASSERT_TRUE(decoder.ready());
    ASSERT_EQ(decoder.run(), 0);
    const cell_set expected = maximum_filter_peaks(scores, rows, columns, threshold);
    // The decoder returns no boxes above 30 peaks, so a seed that gave more would make the
    // comparison below fail for the wrong reason.
    ASSERT_LE(expected.size(), 30u);
    EXPECT_EQ(cells_of_point_boxes(decoder.values("decoded_boxes")), expected);
    // The set above hides repeated boxes; the number of scores does not.
    EXPECT_EQ(decoder.values("decoded_scores").size(), expected.size());
    // Five channels leave none for attributes, so that output stays empty.
    EXPECT_TRUE(decoder.values("decoded_attrs").empty());
  }
}

// A 5 x 5 map with one peak of 0.75 at row 2, column 1 and a plateau of 0.5 at (1, 3) and (2, 3).
std::vector<float> hand_scores() {
  // The background of 0.25 lies below each threshold used with this map. The plateau is two
  // columns away from the 0.75 peak, outside its 3 x 3 neighbourhood, so both plateau cells can
  // count as peaks.
  std::vector<float> s(25, 0.25f);
  s[2 * 5 + 1] = 0.75f;
  s[1 * 5 + 3] = 0.5f;
  s[2 * 5 + 3] = 0.5f;
  return s;
}

TEST(HeatmapPeakDecoderUnit, DecodesBoxesScoresAndAttributes) {
  // Channels 1 to 7: a 0.5, b 0.25, dy 1.0, dx 0.0, e5 0.5, e6 -1, e7 2.
  const std::vector<float> map = decoder_map(hand_scores(), 8, {0.5f, 0.25f, 1.0f, 0.0f, 0.5f, -1.0f, 2.0f});
  // One map is decoded under several settings; the cells, the size and the scale are what each
  // setting should change. In the last case the width is 0.25 * 5 * 2 = 2.5 and the height 0.5 * 5
  // * 2 = 5, and the box scale of 2 then applies to centre and size alike.
  struct decode_case {
    const char* settings;
    cell_set cells;
    double width, height;  // before the scale
    double scale;
  };
  const decode_case cases[] = {
      {R"({"score_threshold": 0.4})", {{2, 1}, {1, 3}, {2, 3}}, 0.25, 0.5, 1},
      {R"({"score_threshold": 0.5})", {{2, 1}}, 0.25, 0.5, 1},  // a score equal to the threshold is no peak
      // Relative sizes: the width by the row count (5), the height by the column count (5), doubled.
      {R"({"score_threshold": 0.6, "relative_sizes": 1, "double_sizes": 1, "box_scale": 2})",
       {{2, 1}},
       2.5,
       5,
       2},
  };
  for (const decode_case& c : cases) {
    SCOPED_TRACE(c.settings);
    decoder_run decoder(c.settings, float_port({1, 8, 5, 5}, map));
    // Capturing starts once the decoder is built and bound, so the count below concerns the run
    // itself.
    captured_log log(0);
    ASSERT_EQ(decoder.run(), 0);
    // One tagged line per candidate, then the three untagged lines of the results.
    ASSERT_EQ(log.lines.size(), c.cells.size() + 3);
    EXPECT_EQ(log.lines[0].tag, "heatmap_peak_decoder_unit_over_float_channel_maps");
    EXPECT_EQ(log.lines[0].text.rfind("peak at row ", 0), 0u) << log.lines[0].text;
    EXPECT_TRUE(log.lines.back().tag.empty());
    const values boxes = decoder.values("decoded_boxes");
    ASSERT_EQ(boxes.size(), 4 * c.cells.size());
    cell_set cells;
    for (std::size_t i = 0; i < boxes.size(); i += 4) {
      // The offset of exactly 1 moves the centre one row down.
      const double cx = (boxes[i] + boxes[i + 2]) / 2 / c.scale;
      const double cy = (boxes[i + 1] + boxes[i + 3]) / 2 / c.scale - 1.0;
      cells.emplace(static_cast<std::int64_t>(cy), static_cast<std::int64_t>(cx));
      EXPECT_DOUBLE_EQ(boxes[i + 2] - boxes[i], c.width * c.scale);
      EXPECT_DOUBLE_EQ(boxes[i + 3] - boxes[i + 1], c.height * c.scale);
    }
    EXPECT_EQ(cells, c.cells);
    const values attributes = decoder.values("decoded_attrs");
    ASSERT_EQ(attributes.size(), 3 * c.cells.size());
    // The attributes do not come in channel order: first e7 with its sign turned, then e5, then
    // e6, each multiplied by half of pi. The 2 in e7 thus becomes -2 * pi / 2.
    EXPECT_DOUBLE_EQ(attributes[0], -2.0 * std::numbers::pi * 0.5);
    EXPECT_DOUBLE_EQ(attributes[1], 0.5 * std::numbers::pi * 0.5);
    EXPECT_DOUBLE_EQ(attributes[2], -1.0 * std::numbers::pi * 0.5);
  }
}

TEST(HeatmapPeakDecoderUnit, SizesOutsideTheUnitRangeDropThePeak) {
  struct range_case {
    const char* settings;
    std::vector<float> channels;
    std::size_t boxes;
  };
  // The first two channels are sizes and the last two offsets, and a value outside 0 to 1 in
  // either pair drops the peak. The threshold of 0.6 leaves one candidate, so the count is 1 or 0.
  // With log_sizes the limit applies after the exponential, which is why 0.1 fails although it
  // lies within the range itself.
  const range_case cases[] = {
      {R"({"score_threshold": 0.6, "log_sizes": 1})", {0.0f, 0.0f, 0.5f, 0.5f}, 1},  // e^0 = 1 passes
      {R"({"score_threshold": 0.6, "log_sizes": 1})", {0.1f, 0.0f, 0.5f, 0.5f}, 0},  // e^0.1 > 1
      {R"({"score_threshold": 0.6})", {0.5f, 0.5f, -0.01f, 0.5f}, 0},
      {R"({"score_threshold": 0.6})", {0.5f, 0.5f, 0.5f, 1.01f}, 0},
  };
  for (const range_case& c : cases) {
    decoder_run decoder(c.settings, float_port({1, 5, 5, 5}, decoder_map(hand_scores(), 5, c.channels)));
    ASSERT_EQ(decoder.run(), 0);
    EXPECT_EQ(decoder.values("decoded_scores").size(), c.boxes) << c.settings;
  }
}

TEST(HeatmapPeakDecoderUnit, MoreThanThirtyPeaksGiveNoBoxes) {
  // Isolated peaks on the odd cells of a 13 x 13 map (36 places).
  for (std::size_t peaks : {30u, 31u}) {
    std::vector<float> scores(13 * 13, 0.0f);
    std::size_t placed = 0;
    // Steps of 2 keep each peak out of its neighbours' 3 x 3 windows. Rows and columns 1, 3, 5, 7,
    // 9 and 11 give 6 * 6 = 36 places, enough for 31.
    for (int y = 1; y < 12 && placed < peaks; y += 2) {
      for (int x = 1; x < 12 && placed < peaks; x += 2, ++placed) scores[y * 13 + x] = 0.9f;
    }
    decoder_run decoder(R"({"score_threshold": 0.5})",
                        float_port({1, 5, 13, 13}, decoder_map(scores, 5, {0, 0, 0, 0})));
    ASSERT_EQ(decoder.run(), 0);
    EXPECT_EQ(decoder.values("decoded_scores").size(), peaks == 30 ? 30u : 0u);
    EXPECT_EQ(decoder.values("decoded_boxes").size(), peaks == 30 ? 120u : 0u);
  }
}

TEST(HeatmapPeakDecoderUnit, SmallMapsAndLaterItemsOfTheBatch) {
  // Fewer than three rows: no interior cell.
  decoder_run flat(R"({"score_threshold": 0})", float_port({1, 5, 2, 6}, std::vector<float>(60, 1.0f)));
  ASSERT_EQ(flat.run(), 0);
  EXPECT_TRUE(flat.values("decoded_boxes").empty());
  // Two items: only the first is decoded.
  std::vector<float> map = decoder_map(hand_scores(), 5, {0, 0, 0, 0});
  // The second item is 0.9 everywhere, so its interior cells would pass the threshold and add
  // scores of 0.9 if the decoder went on to it.
  const std::vector<float> second = decoder_map(std::vector<float>(25, 0.9f), 5, {0, 0, 0, 0});
  map.insert(map.end(), second.begin(), second.end());
  decoder_run batch(R"({"score_threshold": 0.6})", float_port({2, 5, 5, 5}, map));
  ASSERT_EQ(batch.run(), 0);
  EXPECT_EQ(batch.values("decoded_scores"), (values{0.75}));
}

TEST(HeatmapPeakDecoderUnit, RefusesMapsItCannotRead) {
  struct refuse_case {
    const char* what;
    std::shared_ptr<unit_support::host_port> port;
    unit_run_status status;
  };
  const refuse_case cases[] = {
      {"no map", nullptr, -7},
      {"six channels", float_port({1, 6, 3, 3}, std::vector<float>(54, 0.0f)), -19},
      {"three dimensions", float_port({5, 3, 3}, std::vector<float>(45, 0.0f)), -19},
      {"half precision", half_port({1, 5, 3, 3}, std::vector<float>(45, 0.0f)), -6},
      // A first dimension of 0 leaves no values behind the channels the scan reads.
      {"empty batch", float_port({0, 5, 3, 3}, {}), -8},
  };
  for (const refuse_case& c : cases) {
    SCOPED_TRACE(c.what);
    decoder_run decoder(R"({"score_threshold": 0})", c.port);
    EXPECT_EQ(decoder.run(), c.status);
    EXPECT_TRUE(decoder.values("decoded_boxes").empty());
    // A refused run has to release the mappings it opened, or the port would stay mapped after the
    // failure.
    if (c.port) {
      EXPECT_EQ(c.port->open_mappings(), 0);
    }
  }
  {
    // The failed size check is logged as an error before the run gives up.
    captured_log log(4);
    decoder_run empty(R"({})", float_port({0, 5, 3, 3}, {}));
    EXPECT_EQ(empty.run(), -8);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].text.find("condition failed"), std::string::npos) << log.lines[0].text;
  }
  decoder_run six(R"({})", float_port({1, 6, 3, 3}, std::vector<float>(54, 0.0f)));
  ASSERT_EQ(six.run(), -19);
  // The message spells out the dimensions it was given, so a wrong model output can be recognised
  // from the text.
  EXPECT_EQ(six.message(-19), "heat map needs 5 or 8 channels, dims: [1, 6, 3, 3]");
  decoder_run none(R"({})", nullptr);
  ASSERT_EQ(none.run(), -7);
  EXPECT_EQ(none.message(-7), "heat map missing");
}

// The half-precision unit reads four maps of the heat map's rows and columns.
struct peak_box_run : detection_unit_runner {
  // The heat map is given cell by cell, but sizes, offsets and attributes hold one value per
  // channel, spread over the whole map. The order is height then width, and dy then dx.
  peak_box_run(const std::string& settings, std::int64_t rows, std::int64_t columns,
               const std::vector<float>& heat, std::vector<float> sizes, std::vector<float> offsets,
               std::vector<float> attributes)
      : detection_unit_runner(peak_box_key, settings) {
    const std::size_t cells = static_cast<std::size_t>(rows * columns);
    auto fill = [cells](const std::vector<float>& per_channel) {
      std::vector<float> map;
      for (float v : per_channel) map.insert(map.end(), cells, v);
      return map;
    };
    // The order has to match the slot names in bind, because tests pick a port by its index.
    ports = {half_port({1, 1, rows, columns}, heat), half_port({1, 2, rows, columns}, fill(sizes)),
             half_port({1, 2, rows, columns}, fill(offsets)),
             half_port({1, 3, rows, columns}, fill(attributes))};
    bind();
  }
  // Kept apart from the constructor so that a test can replace an entry of ports and bind again;
  // changing the vector alone does not change what the runner holds.
  void bind() {
    const char* slots[] = {"heatmap_f16_in", "sizes_map_f16_in", "offset_map_in", "attr_map_in"};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(runner.bind_port(slots[i], ports[i]), 0);
  }
  std::vector<std::shared_ptr<unit_support::host_port>> ports;
};

TEST(HeatmapPeakBoxUnit, FindsThePeaksAMaximumFilterFinds) {
  const std::int64_t rows = 10, columns = 7;
  for (std::uint32_t seed : {4u, 5u, 6u}) {
    SCOPED_TRACE(seed);
    const std::vector<float> scores = random_scores(seed, rows * columns);
    // The floor of 0.4375 is 7/16, a value the random grid can produce, so cells equal to the
    // floor occur and must be left out by unit and script alike.
    peak_box_run unit(R"({"peak_score_floor": 0.4375})", rows, columns, scores, {0, 0}, {0, 0}, {0, 0, 0});
    ASSERT_TRUE(unit.ready());
    ASSERT_EQ(unit.run(), 0);
    EXPECT_EQ(cells_of_point_boxes(unit.values("bbox")),
              maximum_filter_peaks(scores, rows, columns, 0.4375f));
  }
}

TEST(HeatmapPeakBoxUnit, DecodesBoxesScoresAndAttributes) {
  // Sizes: height 0.5, width 0.25; offsets: dy 0.5, dx 0; attributes 1, 0.5, -2.
  std::vector<float> heat(4 * 6, 0.0f);
  // This is the only cell above 0, at row 1 and column 2, so a single box is expected.
  heat[1 * 6 + 2] = 0.75f;
  // Relative sizes on a 4 x 6 map: the width by the rows (4), the height by the columns (6).
  peak_box_run unit(R"({"peak_score_floor": 0.5, "relative_size_map": 1, "scale": 2})", 4, 6, heat,
                    {0.5f, 0.25f}, {0.5f, 0.0f}, {1.0f, 0.5f, -2.0f});
  captured_log log(0);
  ASSERT_EQ(unit.run(), 0);
  // The dimensions, the one peak and the three result lines.
  ASSERT_EQ(log.lines.size(), 5u);
  EXPECT_EQ(log.lines[0].level, 2);
  EXPECT_EQ(log.lines[1].tag, "heatmap_peak_box_unit_on_half_precision_centre_point_maps");
  EXPECT_EQ(log.lines[1].text, "peak at row 1 col 2: dx 0 dy 0.5 ww 0.25 hh 0.5 score: 0.75");
  // The scale of 2 multiplies the centre, column 2 + 0 and row 1 + 0.5, and the size. That gives a
  // centre of (4, 3), a width of 2 and a height of 6, so the box is (3, 0, 5, 6).
  const double cx = 2 * 2.0, cy = 2 * 1.5, w = 2 * 4 * 0.25, h = 2 * 6 * 0.5;
  EXPECT_EQ(unit.values("bbox"), (values{cx - 0.5 * w, cy - 0.5 * h, cx + 0.5 * w, cy + 0.5 * h}));
  EXPECT_EQ(unit.values("score"), (values{0.75}));
  const values attributes = unit.values("attrs_xy");
  ASSERT_EQ(attributes.size(), 3u);
  // The order is the same as in the float unit: the third channel with its sign turned, so -2
  // becomes 2, then the first and the second.
  EXPECT_DOUBLE_EQ(attributes[0], 2.0 * std::numbers::pi * 0.5);
  EXPECT_DOUBLE_EQ(attributes[1], 1.0 * std::numbers::pi * 0.5);
  EXPECT_DOUBLE_EQ(attributes[2], 0.5 * std::numbers::pi * 0.5);
}

TEST(HeatmapPeakBoxUnit, MapsOfFewerThanThreeRowsHaveNoPeaks) {
  peak_box_run unit(R"({"peak_score_floor": 0})", 2, 5, std::vector<float>(10, 1.0f), {0, 0}, {0, 0},
                    {0, 0, 0});
  // The values of 1 all exceed the floor of 0, so it is the lack of an interior row that keeps the
  // outputs empty.
  ASSERT_EQ(unit.run(), 0);
  EXPECT_TRUE(unit.values("bbox").empty());
  EXPECT_TRUE(unit.values("score").empty());
  EXPECT_TRUE(unit.values("attrs_xy").empty());
}

TEST(HeatmapPeakBoxUnit, ComparesTheRawHalfCodes) {
  // A negative cell among non-negative neighbours has the larger code and is a peak; a value equal
  // to the threshold is not.
  std::vector<float> heat(25, 0.25f);
  // The sign is the top bit of a half code, so -0.5 (0xB800) is larger as an unsigned number than
  // 0.25 (0x3400) and the floor 0.5 (0x3800).
  heat[1 * 5 + 1] = -0.5f;
  heat[3 * 5 + 3] = 0.5f;
  peak_box_run unit(R"({"peak_score_floor": 0.5})", 5, 5, heat, {0, 0}, {0, 0}, {0, 0, 0});
  ASSERT_EQ(unit.run(), 0);
  EXPECT_EQ(unit.values("score"), (values{-0.5}));
}

TEST(HeatmapPeakBoxUnit, RefusesMapsSmallerThanTheHeatMap) {
  std::vector<float> heat(25, 0.0f);
  heat[2 * 5 + 2] = 1.0f;
  // Index 0 is the heat map itself; each of the three maps beside it is cut down in turn while the
  // others keep their full size.
  for (std::size_t which : {1u, 2u, 3u}) {
    SCOPED_TRACE(which);
    peak_box_run unit(R"({"peak_score_floor": 0.5})", 5, 5, heat, {0, 0}, {0, 0}, {0, 0, 0});
    // The same channels over fewer rows.
    const std::int64_t channels = which == 3 ? 3 : 2;
    // Each channel now holds 20 values where the heat map has 25 cells, so the map is too short
    // for a scan over the heat map's cells.
    unit.ports[which] = half_port({1, channels, 4, 5}, std::vector<float>(channels * 20, 0.0f));
    unit.bind();
    EXPECT_EQ(unit.run(), -8);
    EXPECT_TRUE(unit.values("bbox").empty());
    // The ports that were in order must be released too, not just the one that caused the refusal.
    for (const auto& port : unit.ports) EXPECT_EQ(port->open_mappings(), 0);
  }
  peak_box_run missing(R"({})", 5, 5, heat, {0, 0}, {0, 0}, {0, 0, 0});
  // Binding null succeeds and takes the map away; the run then reports it. The text speaks of the
  // heat map although the offset map is the one absent.
  EXPECT_EQ(missing.runner.bind_port("offset_map_in", nullptr), 0);
  EXPECT_EQ(missing.run(), -7);
  EXPECT_EQ(missing.message(-7), "heat map missing");
}

}  // namespace
}  // namespace inferium::units
