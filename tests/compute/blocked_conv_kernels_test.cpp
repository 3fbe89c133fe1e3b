// The Winograd 3x3, the direct and the grouped 3x3 (of small groups and of whole blocks) and the blocked
// 1x1 convolution kernels, run directly:
// against the convolution written out here in double over every window (with its bias and steps), with data,
// output and added tensor in the plain or in the channels-blocked layout, on edges where the 4x4
// blocks of the output run past the data (Winograd) or the last group of 6 pixels is short (1x1),
// batches of two and channel counts of several blocks, a last block of 8 output channels, the frames
// of videos; and bit for bit the same on any thread count.
#include "inferium/compute/kernels/conv/blocked_conv_kernels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <vector>

#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/clamped_ramp_avx2.hpp"
#include "inferium/compute/kernels/exp_avx2.hpp"
#include "inferium/compute/kernels/exp_avx512.hpp"
#include "inferium/compute/run_threads.hpp"
#include "tests/compute/kernel_test_values.hpp"
#include "tests/support/parallel_threads.hpp"

namespace inferium::compute {
namespace {

using dnnl_conv::conv_shape;
using dnnl_conv::conv_step;

struct conv_case {
  const char* name;
  // 3: Winograd (of a shape's window of 3: over data without padding), 1: the 1x1 kernel, the
  // shape's window: it unfolded; of the depthwise kernel the shape's window
  std::int64_t window;
  conv_shape shape;
  bool bias;
  std::vector<conv_step> steps;
  bool blocked_input, blocked_output, blocked_added;
  // 3x3 only: the grouped kernel of groups of this many channels (1: the depthwise kernel; 8 and more:
  // the kernel of whole blocks)
  std::int64_t group_channels = 0;
  bool sparse = false;           // 3x3 only: the kernel of a dilated window's read taps
  bool direct = false;           // 3x3 only: the direct kernel of small images (a window of 3)
  bool few = false;              // the direct kernel of few input channels (of the shape's window)
  bool winograd_groups = false;  // of groups of whole blocks: the kernel of Winograd's patches
};

void PrintTo(const conv_case& c, std::ostream* out) { *out << c.name; }

std::int64_t elements(std::int64_t batch, std::int64_t channels, std::int64_t plane) {
  return batch * channels * plane;
}

// Images [N * D, C, P] as videos [N, C, D, P] of D frames (`to_videos`), or back.
std::vector<float> as_videos(const std::vector<float>& from, std::int64_t frames, std::int64_t channels,
                             std::int64_t plane, bool to_videos) {
  std::vector<float> to(from.size());
  const std::int64_t images = static_cast<std::int64_t>(from.size()) / (channels * plane);
  for (std::int64_t i = 0; i < images; ++i)
    for (std::int64_t c = 0; c < channels; ++c)
      for (std::int64_t p = 0; p < plane; ++p) {
        const auto image_at = static_cast<std::size_t>((i * channels + c) * plane + p);
        const auto video_at =
            static_cast<std::size_t>(((i / frames * channels + c) * frames + i % frames) * plane + p);
        to[to_videos ? video_at : image_at] = from[to_videos ? image_at : video_at];
      }
  return to;
}

// The output in double, and for each element the sum of the magnitudes of what made it (the
// products, the bias and the added value), which bounds its rounding.
void reference(const conv_case& c, const std::vector<float>& x, const std::vector<float>& f,
               const std::vector<float>& bias, const std::vector<float>& added, std::vector<double>& y,
               std::vector<double>& magnitude) {
  const conv_shape& s = c.shape;
  const std::int64_t H = s.height, W = s.width, IC = s.in_channels, OC = s.out_channels;
  const std::int64_t OH = s.out_height(), OW = s.out_width();
  y.assign(static_cast<std::size_t>(elements(s.batch, OC, OH * OW)), 0.0);
  magnitude.assign(y.size(), 0.0);
  for (std::int64_t n = 0; n < s.batch; ++n)
    for (std::int64_t o = 0; o < OC; ++o)
      for (std::int64_t h = 0; h < OH; ++h)
        for (std::int64_t w = 0; w < OW; ++w) {
          const auto at = static_cast<std::size_t>(((n * OC + o) * OH + h) * OW + w);
          double sum = c.bias ? bias[static_cast<std::size_t>(o)] : 0.0, size = std::fabs(sum);
          const std::int64_t K = c.window, D = s.dilation, pad = s.window > 1 ? s.padding : K / 2 * D;
          // A grouped filter reads the inputs of the output's own group.
          const std::int64_t G = c.group_channels, inputs = G > 0 ? G : IC, first = G > 0 ? o / G * G : 0;
          // A window over frames reads the images of the video's neighbouring frames.
          const std::int64_t T = s.frame_window, frame = n % s.frames;
          for (std::int64_t i = 0; i < inputs; ++i)
            for (std::int64_t t = 0; t < T; ++t)
              for (std::int64_t dy = 0; dy < K; ++dy)
                for (std::int64_t dx = 0; dx < K; ++dx) {
                  const std::int64_t r = h * s.stride + dy * D - pad, q = w * s.stride + dx * D - pad;
                  const std::int64_t from = frame + t - T / 2;
                  if (r < 0 || r >= H || q < 0 || q >= W || from < 0 || from >= s.frames) continue;
                  const double product =
                      static_cast<double>(
                          f[static_cast<std::size_t>((((o * inputs + i) * T + t) * K + dy) * K + dx)]) *
                      x[static_cast<std::size_t>(((n - frame + from) * IC + first + i) * H * W + r * W + q)];
                  sum += product;
                  size += std::fabs(product);
                }
          for (const conv_step& step : c.steps) {
            if (step.what == conv_step::kind::relu) sum = std::max(sum, 0.0);
            if (step.what == conv_step::kind::clamp)
              sum = std::min(std::max(sum, double{step.low}), double{step.high});
            if (step.what == conv_step::kind::swish) sum = sum / (1.0 + std::exp(-sum));
            if (step.what == conv_step::kind::hard_swish)
              sum = sum * std::min(std::max(sum + 3.0, 0.0), 6.0) / 6.0;
            if (step.what == conv_step::kind::gelu_erf) sum = sum * 0.5 * std::erfc(-sum / std::sqrt(2.0));
            if (step.what == conv_step::kind::hard_sigmoid_gate)
              sum *= std::min(std::max(double{step.low} * sum + double{step.high}, 0.0), 1.0);
            if (step.what == conv_step::kind::add_tensor) {
              sum += added[at];
              size += std::fabs(added[at]);
            }
          }
          y[at] = sum;
          magnitude[at] = size;
        }
}

const conv_step relu{conv_step::kind::relu};
const conv_step add{conv_step::kind::add_tensor};
const conv_step clamp{conv_step::kind::clamp, -0.5f, 0.75f};
const conv_step clamp_from_one{conv_step::kind::clamp, 1.0f, 4.0f};
const conv_step swish{conv_step::kind::swish};
const conv_step hard_swish{conv_step::kind::hard_swish};
const conv_step gelu{conv_step::kind::gelu_erf};
const conv_step gate{conv_step::kind::hard_sigmoid_gate, 0.2f, 0.5f};

const conv_case conv_cases[] = {
    {"WinogradSixteenBlocksPlain", 3, {1, 16, 16, 16, 16}, false, {}, false, false, false},
    {"WinogradNineBlocksShortAtTheEndsBiasAndRelu", 3, {1, 24, 32, 10, 9}, true, {relu}, false, false, false},
    {"WinogradUnevenEdgesTwoImagesBiasAndRelu", 3, {2, 24, 32, 15, 17}, true, {relu}, false, false, false},
    {"WinogradBlockedWithAddedTensorThenRelu", 3, {1, 32, 48, 14, 13}, true, {add, relu}, true, true, true},
    // 56 patches, ten groups of them for each of three blocks of output channels: a thread's part
    // takes more groups of a block than go together, and parts of 3 and 8 threads end inside a block.
    {"WinogradTenGroupsABlockBlockedWithAdd", 3, {1, 16, 48, 28, 30}, true, {add}, true, true, true},
    {"WinogradClampThenAddBlockedInputPlainOutput",
     3,
     {1, 64, 16, 21, 18},
     true,
     {clamp, add},
     true,
     false,
     false},
    {"WinogradPlainInputBlockedOutputAndAdded", 3, {2, 16, 32, 13, 16}, false, {add}, false, true, true},
    // Data without padding of its own (a reflection-padded image): 16x21 outputs of 18x23, tiles
    // past the output's last row and column.
    {"WinogradUnpaddedPlainBiasAndRelu",
     3,
     {1, 48, 96, 18, 23, 1, 1, 3, 0},
     true,
     {relu},
     false,
     false,
     false},
    // Few channels without padding (Inception v3's second convolution): 16 into 16 over 13x14.
    {"WinogradUnpaddedFewChannelsBlocked",
     3,
     {1, 16, 16, 13, 14, 1, 1, 3, 0},
     true,
     {relu},
     true,
     true,
     false},
    {"WinogradUnpaddedTwoImagesBlockedWithAdd",
     3,
     {2, 64, 80, 15, 18, 1, 1, 3, 0},
     true,
     {add},
     true,
     true,
     true},
    // Last groups of 1 to 3 pixels, which take pixels from the groups before them at AVX2's
    // width: 7 pixels (4 + 3), 13 of two images (5 + 4 + 4), 14 (6 + 4 + 4), 15 (6 + 5 + 4).
    {"PointwiseSevenPixelsBlocked", 1, {1, 24, 40, 1, 7}, true, {relu}, true, true, false},
    {"PointwiseThirteenPixelsTwoImagesWithAdd", 1, {2, 32, 48, 1, 13}, true, {add, relu}, true, true, true},
    {"PointwiseFourteenPixelsPlain", 1, {1, 16, 24, 2, 7}, true, {}, false, false, false},
    {"PointwiseFifteenPixelsBlockedClamp", 1, {1, 40, 32, 3, 5}, true, {clamp}, true, true, false},
    // The pixel groups in sections on eight threads (the same bits as in one on one and three): 96
    // pixels (16 groups) of 96 channels into 96, in 4 sections; 97 in a row (17 groups, in
    // sections of 4 and 5) of 136 channels into 136 (a last block of 8) with an added tensor.
    {"PointwiseSectionsOfPixelsBlocked", 1, {1, 96, 96, 8, 12}, true, {relu}, true, true, false},
    {"PointwiseUnevenSectionsWithAdd", 1, {1, 136, 136, 1, 97}, true, {add, relu}, true, true, true},
    // 49 pixels: a last group of one; 24 output channels: a last block of 8.
    {"PointwiseLastBlockOfEightPlain", 1, {1, 16, 24, 7, 7}, true, {relu}, false, false, false},
    {"PointwiseLastBlockOfEightBlockedWithAdd", 1, {2, 16, 40, 7, 7}, true, {add, relu}, true, true, true},
    // A block of 16 and the last 8 output channels by two groups of pixels at once (and a last
    // group alone), of two images.
    {"PointwiseSixteenAndEightBlockedWithAdd", 1, {2, 40, 24, 9, 10}, true, {add, relu}, true, true, true},
    {"PointwiseTwoImagesBlockedWithAddThenClamp",
     1,
     {2, 32, 48, 9, 10},
     true,
     {add, clamp},
     true,
     true,
     true},
    {"PointwiseSwishThenAdd", 1, {1, 96, 32, 5, 6}, true, {swish, add}, true, true, false},
    // 56 output channels (3, 2 and 2 blocks of 8 a product, each register two pixels' channels)
    // over 42 pixels an image: runs of 16, 16 and 10 pixels.
    {"PointwiseBlocksOfEightPastSixteensSwishThenAdd",
     1,
     {2, 24, 56, 6, 7},
     true,
     {swish, add},
     true,
     true,
     true},
    // 16 output channels, two pixels' channels of a block of 8 a register, over 45 pixels.
    {"PointwiseSixteenOutputsOddPixelsClamp", 1, {2, 32, 16, 5, 9}, true, {clamp}, true, true, false},
    // Few input channels over enough pixel groups for every thread's four pairs: the products
    // finished from their registers, a swish and an added tensor too.
    {"PointwiseShallowSwishThenAddBlocked", 1, {2, 40, 48, 12, 14}, true, {swish, add}, true, true, true},
    // Channels short of whole blocks: 20 into 58 (a last block of 2) plain, with an added tensor;
    // 58 into 116 (of 4), two images, blocked (the last block padded) with an added tensor; 64
    // into 58, blocked, a clamp that takes zero elsewhere (the output plain then).
    {"PointwisePartBlocksWithAddThenRelu", 1, {1, 20, 58, 9, 7}, true, {add, relu}, false, false, false},
    {"PointwisePartBlocksTwoImagesBlockedWithAddThenSwish",
     1,
     {2, 58, 116, 5, 6},
     true,
     {add, swish},
     true,
     true,
     true},
    {"PointwisePartBlocksOfAClampFromOne", 1, {1, 64, 58, 6, 6}, true, {clamp_from_one}, true, false, false},
    {"WinogradSwish", 3, {1, 48, 16, 16, 16}, true, {swish}, false, false, false},
    // 37 groups of patches over two images of uneven edges, which three and eight threads take by
    // group, each over every block of output channels.
    {"WinogradByGroupsTwoImagesPlainInputWithAddThenRelu",
     3,
     {2, 16, 32, 38, 41},
     true,
     {add, relu},
     false,
     true,
     true},
    // The same of blocked data: the patches inside it read as whole rows of 6 pixels.
    {"WinogradByGroupsTwoImagesBlockedWithAddThenRelu",
     3,
     {2, 16, 32, 38, 41},
     true,
     {add, relu},
     true,
     true,
     true},
    // Into 64 channels: on eight threads (fewer than 8 groups a thread) a group's items are its two
    // shares of the output blocks, which two parts may take.
    {"WinogradByGroupsSharesOfBlocksWithAdd", 3, {2, 16, 64, 38, 41}, true, {add, relu}, true, true, true},
    // A held filter of more than a megabyte (64 to 128 channels): by groups on eight threads alone,
    // where a part holds a run of groups at most.
    {"WinogradByGroupsLargeFilterWithAdd", 3, {2, 64, 128, 38, 41}, true, {add, relu}, true, true, true},
    // Filters of more than 16 MiB transformed, transformed in each run, the products' sums in a table
    // for the outputs: 528 x 512 channels (6 groups over two images of 16 patches, the last of 2);
    // 2,048 to 80 channels over two images of 20x20 (V past 8 MiB: the 5 blocks of output
    // channels in sets of two and one), the input channels in runs of 528 and one of 464; R3D's
    // 256 channels over a window of three frames, one video of 4 frames of 10x9, the input
    // channels in runs of 176 and 80; 256 to 512 channels dilated by 2 over two images, each
    // image's 4 phases of 8x8.
    {"WinogradByPointBlockedWithAdd", 3, {2, 528, 512, 13, 15}, true, {add}, true, true, true},
    {"WinogradFilterOfEachRunBlockSetsPlainBiasAndRelu",
     3,
     {2, 2048, 80, 20, 20},
     true,
     {relu},
     false,
     false,
     false},
    {"WinogradFilterOfEachRunDilationTwoBlocked",
     3,
     {2, 256, 512, 16, 16, 1, 2},
     true,
     {relu},
     true,
     true,
     false},
    {"WinogradFilterOfEachRunThreeFramesBlockedWithAdd",
     3,
     {4, 256, 256, 10, 9, 1, 1, 1, 0, 4, 3},
     true,
     {add},
     true,
     true,
     true},
    {"WinogradHardSwishThenAddBlocked", 3, {1, 16, 32, 16, 16}, true, {hard_swish, add}, true, true, true},
    // Patches of 4x4 for tiles of 2x2, where those of 6x6 leave the image for too few of them: 7x7
    // (a last row and column of tiles one output short), two images of 5x6 of 144 output
    // channels (a last block of 16 of its own), 17 blocks of input channels over 9x7.
    {"WinogradSmallTilesBiasAndRelu", 3, {1, 128, 128, 7, 7}, true, {relu}, false, false, false},
    {"WinogradSmallTilesTwoImagesBlockedWithAddThenRelu",
     3,
     {2, 128, 144, 5, 6},
     true,
     {add, relu},
     true,
     true,
     true},
    {"WinogradSmallTilesPlainInputBlockedOutputSwish",
     3,
     {1, 136, 128, 9, 7},
     false,
     {swish},
     false,
     true,
     false},
    // 128 by 128 channels (1 MiB transformed) over two images of 7x7: 6 groups of patches, each part
    // taking both passes of its own groups.
    {"WinogradSmallTilesByGroupsTwoImagesWithAdd", 3, {2, 128, 128, 7, 7}, true, {add}, false, false, false},
    // Dilated windows over their phases: 4 phases of 6x8 (whole tiles of 4x4 but for the rows),
    // and 16 phases of 5x3 for two images, each tile running past its phase.
    {"WinogradDilationTwoBlockedWithAddThenRelu",
     3,
     {1, 32, 32, 12, 16, 1, 2},
     true,
     {add, relu},
     true,
     true,
     true},
    {"WinogradDilationFourTwoImagesPlain", 3, {2, 16, 16, 20, 12, 1, 4}, false, {}, false, false, false},
    // A dilation of 12 over 14x14: the middle tap over every output, the others over strips and
    // corners of 2; a dilation of 5 over 7x9 for two images, taps over rectangles of uneven sides.
    {"SparseTapsDilationTwelveBlockedWithAddThenRelu",
     3,
     {1, 16, 32, 14, 14, 1, 12},
     true,
     {add, relu},
     true,
     true,
     true,
     0,
     true},
    {"SparseTapsDilationFiveTwoImagesPlain",
     3,
     {2, 24, 16, 7, 9, 1, 5},
     false,
     {},
     false,
     false,
     false,
     0,
     true},
    // Deep enough data that a part's output blocks take the panels two at a time: three blocks
    // go as two and one.
    {"SparseTapsDeepDataBlocksInTurns",
     3,
     {1, 1376, 48, 6, 7, 1, 4},
     true,
     {relu},
     true,
     true,
     false,
     0,
     true},
    // Taps whose gathered panels would pass 4 MB read the data where it lies, a panel a run of
    // pixels of one row: a dilation of 12 over 28x28 of 512 channels (DeepLab v3's atrous
    // branches), and of 9 over 21x23 for two images of plain data (copied into blocks first),
    // rows of 14 outputs in runs of 6, 6 and 2.
    {"SparseTapsReadInPlaceDilationTwelveBlockedWithAddThenRelu",
     3,
     {1, 512, 32, 28, 28, 1, 12},
     true,
     {add, relu},
     true,
     true,
     true,
     0,
     true},
    {"SparseTapsReadInPlaceTwoImagesPlain",
     3,
     {2, 512, 16, 21, 23, 1, 9},
     false,
     {},
     false,
     false,
     false,
     0,
     true},
    {"PointwiseHardSwishPlain", 1, {1, 64, 32, 7, 9}, true, {hard_swish}, false, false, false},
    // Windows over few channels, unfolded: 11x11 of stride 4 and padding 2 over 3 channels (the
    // last row's and column's windows reach into the padding) into a last block of 8 output
    // channels;
    // 9x9 of stride 3 over 2 channels of two images, unpadded, with an added tensor;
    // 16x16 patches over 3 channels of two images (768 values a window, a kernel of crowded runs
    // alone) into two blocks of 16 and a last block of 8 output channels.
    {"UnfoldedElevenByElevenStrideFourPadded",
     11,
     {1, 3, 24, 28, 27, 4, 1, 11, 2},
     true,
     {relu},
     false,
     true,
     false},
    {"UnfoldedNineByNineTwoImagesWithAdd",
     9,
     {2, 2, 16, 20, 17, 3, 1, 9, 0},
     false,
     {add},
     false,
     false,
     false},
    {"UnfoldedPatchesCrowded", 16, {2, 3, 40, 48, 64, 16, 1, 16, 0}, true, {}, false, true, false},
    {"PointwiseGeluThenAdd", 1, {1, 32, 40, 7, 9}, true, {gelu, add}, true, true, true},
    {"PointwiseByDepthGelu", 1, {1, 288, 24, 5, 5}, false, {gelu}, true, false, false},
    // Stride 2 into 7x7 (groups of 6 and 1 a row) and into 4x5 of an even and an odd side.
    {"PointwiseStrideTwoBlockedWithAdd", 1, {1, 512, 24, 13, 14, 2}, true, {add, relu}, true, true, true},
    {"PointwiseStrideTwoTwoImagesPlain", 1, {2, 512, 264, 8, 9, 2}, false, {}, false, false, false},
    // Into 8x12 (16 groups) of more channels: of a filter of up to twice the data's values the
    // parts go by pixel group on several threads; of a larger one by channel block in sections of
    // the pixels, each part gathering its sections' pixels alone.
    {"PointwiseStrideTwoByPixelsWithAdd", 1, {1, 256, 256, 16, 24, 2}, true, {add, relu}, true, true, true},
    {"PointwiseStrideTwoSectionsWithAdd", 1, {1, 256, 800, 16, 24, 2}, true, {add, relu}, true, true, true},
    // Into 28x28 of 136 channels (8 past whole blocks of 16): the products of pixel pairs read the
    // pixels gathered first.
    {"PointwiseStrideTwoBlocksOfEightPastSixteensWithAdd",
     1,
     {1, 128, 136, 56, 55, 2},
     true,
     {add, relu},
     true,
     true,
     true},
    // Groups of 4 and 2 channels (two and four to a block), strides 1 and 2, rows of fewer than
    // four pixels inside the taps and of several groups of four.
    {"GroupedOfFourBiasAndRelu", 3, {1, 32, 32, 9, 14}, true, {relu}, true, true, false, 4},
    {"GroupedOfTwoStrideTwoPlainWithAdd", 3, {2, 16, 16, 11, 7, 2}, false, {add}, false, false, false, 2},
    {"GroupedOfFourStrideTwoBlockedHardSwishThenAdd",
     3,
     {1, 24, 24, 12, 17, 2},
     true,
     {hard_swish, add},
     true,
     true,
     true,
     4},
    {"GroupedOfTwoOneColumn", 3, {1, 8, 8, 5, 1}, true, {clamp}, false, true, false, 2},
    // Rows in segments of up to 12 pixels: 27 in three of 9, 26 of stride 2 (13 outputs) in 7 and
    // 6, 31 of stride 2 (the last window's right tap in the padding) in 8 and 8; one pixel of
    // both strides, where the span's first and last pixels are both padding.
    {"GroupedOfFourLongRowsTwoImages", 3, {2, 16, 16, 5, 27}, true, {relu}, true, true, false, 4},
    {"GroupedOfFourStrideTwoEvenRowsPlainInput", 3, {1, 16, 16, 8, 26, 2}, true, {}, false, true, false, 4},
    {"GroupedOfTwoStrideTwoOddRowsWithAdd",
     3,
     {1, 32, 32, 9, 31, 2},
     true,
     {add, relu},
     true,
     false,
     true,
     2},
    {"GroupedOfFourOnePixel", 3, {1, 8, 8, 1, 1}, true, {}, true, true, false, 4},
    {"GroupedOfTwoOnePixelStrideTwoTwoImages", 3, {2, 16, 16, 1, 1, 2}, false, {}, false, false, false, 2},
    // Groups of whole blocks: 8 channels (tiles of 8 outputs, segments of up to 12 pixels: rows of
    // 25 in three, 13 in two) and 16 (tiles of 16, segments of up to 6: rows of 17 in three; tiles
    // of 8 below 8 output columns), strides 1 and 2 over odd and even sides, plain and blocked
    // layouts, one row, one column and one pixel, and the tails.
    {"WholeGroupsOfEightBiasAndRelu", 3, {1, 24, 24, 6, 25}, true, {relu}, true, true, false, 8},
    {"WholeGroupsOfEightStrideTwoPlainWithAdd",
     3,
     {2, 16, 16, 9, 26, 2},
     false,
     {add},
     false,
     false,
     false,
     8},
    {"WholeGroupsOfEightStrideTwoOddBlockedSwish",
     3,
     {1, 32, 32, 7, 13, 2},
     true,
     {swish},
     true,
     true,
     false,
     8},
    {"WholeGroupsOfEightOneRowAndClamp", 3, {1, 16, 16, 1, 13}, true, {clamp}, true, false, false, 8},
    {"WholeGroupsOfEightOneColumnTwoImages", 3, {2, 8, 8, 5, 1}, true, {relu}, false, true, false, 8},
    {"WholeGroupsOfSixteenAddThenRelu", 3, {1, 32, 32, 5, 17}, true, {add, relu}, true, true, true, 16},
    {"WholeGroupsOfSixteenStrideTwoHardSwishPlainInput",
     3,
     {1, 48, 48, 12, 16, 2},
     true,
     {hard_swish},
     false,
     true,
     false,
     16},
    {"WholeGroupsOfSixteenNarrowPlain", 3, {1, 32, 32, 6, 7}, false, {relu}, false, false, false, 16},
    {"WholeGroupsOfSixteenTwoImagesWithAdd", 3, {2, 48, 48, 7, 9}, true, {add}, true, true, true, 16},
    {"WholeGroupsOfSixteenOnePixelStrideTwo", 3, {1, 16, 16, 1, 1, 2}, true, {}, true, true, false, 16},
    // Groups of 24 (a group's three input blocks and three output blocks a tile), made for a plan
    // of eight threads: rows of 14 in segments of 4, 4, 3 and 3 with an added tensor, and of stride
    // 2 from 13x15 (the plain input) with a clamp; the parts go by tiles over 14x14 and by bands
    // of rows over 30x30.
    {"WholeGroupsOfTwentyFourAddThenRelu", 3, {1, 48, 48, 14, 14}, true, {add, relu}, true, true, true, 24},
    {"WholeGroupsOfTwentyFourStrideTwoPlainClamp",
     3,
     {2, 72, 72, 13, 15, 2},
     true,
     {clamp},
     false,
     true,
     false,
     24},
    {"WholeGroupsOfTwentyFourStrideTwoBands", 3, {1, 24, 24, 30, 30, 2}, true, {relu}, true, true, false, 24},
    // Winograd's patches over groups of 24, 16 and 8 channels. Of 6x6 over more than 7x7: a run
    // of 4 tiles (14 columns) with an added tensor; odd sides (tiles past the last row and column)
    // of two images from the plain input with a swish into the plain output; runs of 6 and 12
    // tiles and short ones, relus and clamps into the blocked output (finished line by line). Of
    // 4x4 over 7x7 and less: runs of 4 and a last one of 3 tiles (7 columns), two images of 6x5,
    // and the smallest image taken.
    {"WinogradGroupsOfTwentyFourAddThenRelu",
     3,
     {1, 48, 48, 14, 14},
     true,
     {add, relu},
     true,
     true,
     true,
     24,
     false,
     false,
     false,
     true},
    {"WinogradGroupsOfTwentyFourOddTwoImagesPlainSwish",
     3,
     {2, 48, 48, 9, 11},
     true,
     {swish},
     false,
     false,
     false,
     24,
     false,
     false,
     false,
     true},
    {"WinogradGroupsOfSixteenClampBlocked",
     3,
     {1, 32, 32, 13, 30},
     true,
     {clamp},
     true,
     true,
     false,
     16,
     false,
     false,
     false,
     true},
    {"WinogradGroupsOfEightReluBlockedInputTwoImages",
     3,
     {2, 16, 16, 7, 27},
     false,
     {relu},
     true,
     true,
     false,
     8,
     false,
     false,
     false,
     true},
    {"WinogradGroupsOfTwentyFourSmallPatchesAddThenRelu",
     3,
     {1, 48, 48, 7, 7},
     true,
     {add, relu},
     true,
     true,
     true,
     24,
     false,
     false,
     false,
     true},
    {"WinogradGroupsOfSixteenSmallPatchesTwoImagesPlain",
     3,
     {2, 32, 32, 6, 5},
     false,
     {swish},
     false,
     false,
     false,
     16,
     false,
     false,
     false,
     true},
    {"WinogradGroupsOfEightSmallestPlainOutputWithAdd",
     3,
     {1, 24, 24, 4, 4},
     true,
     {add},
     true,
     false,
     false,
     8,
     false,
     false,
     false,
     true},
    // Depthwise: stride 1 over rows of 6, 4, 2 and single pixels inside the taps (17 wide), a
    // relu6 and a bias, blocked (the path of bounds in registers); stride 2 of odd and even sides,
    // blocked and plain, with an added tensor; one row and one column, and 1x1 images of two.
    {"DepthwiseRelu6Blocked",
     3,
     {1, 24, 24, 9, 17, 1, 1, 3, 1},
     true,
     {{conv_step::kind::clamp, 0.0f, 6.0f}},
     true,
     true,
     false,
     1},
    {"DepthwiseStrideTwoOddSidesPlainWithAdd",
     3,
     {2, 16, 16, 11, 13, 2, 1, 3, 1},
     true,
     {add, relu},
     false,
     false,
     false,
     1},
    {"DepthwiseStrideTwoEvenSidesBlockedInputPlainOutput",
     3,
     {1, 32, 32, 14, 12, 2, 1, 3, 1},
     false,
     {clamp},
     true,
     false,
     false,
     1},
    {"DepthwiseStrideTwoOddSidesBlockedRelu6",
     3,
     {2, 16, 16, 13, 15, 2, 1, 3, 1},
     true,
     {{conv_step::kind::clamp, 0.0f, 6.0f}},
     true,
     true,
     false,
     1},
    {"DepthwiseStrideTwoEvenSidesBlockedRelu",
     3,
     {1, 8, 8, 10, 30, 2, 1, 3, 1},
     true,
     {relu},
     true,
     true,
     false,
     1},
    {"DepthwiseOneRowBlockedWithAdd", 3, {1, 8, 8, 1, 10, 1, 1, 3, 1}, true, {add}, true, true, true, 1},
    {"DepthwiseOneColumnPlain", 3, {1, 16, 16, 7, 1, 1, 1, 3, 1}, false, {}, false, false, false, 1},
    {"DepthwiseOnePixelTwoImagesStrideTwo",
     3,
     {2, 8, 8, 1, 1, 2, 1, 3, 1},
     true,
     {relu},
     true,
     true,
     false,
     1},
    {"DepthwiseSwishBlocked", 3, {1, 16, 16, 9, 17, 1, 1, 3, 1}, true, {swish}, true, true, false, 1},
    // Rows of stride 2 longer than 16 outputs (21 and 20), whose pairs of outputs run whole sets
    // of 8 and then the rest.
    {"DepthwiseStrideTwoWideRowsSwish",
     3,
     {1, 16, 16, 9, 41, 2, 1, 3, 1},
     true,
     {swish},
     true,
     true,
     false,
     1},
    {"DepthwiseFiveStrideTwoWideRowsRelu",
     5,
     {1, 8, 8, 7, 40, 2, 1, 5, 2},
     true,
     {relu},
     true,
     true,
     false,
     1},
    // Windows of 5 and 7 padded by half of it, strides 1 and 2, over rows of 8, 4, 2 and single
    // pixels (37, 17, 15, 12 and 11 wide), sides narrower than the window and single pixels; each
    // finish of the rows' own, blocked, and the general finish of an added tensor or of a plain
    // layout; a tall image in several bands of rows.
    {"DepthwiseFiveRelu6Blocked",
     5,
     {1, 24, 24, 9, 17, 1, 1, 5, 2},
     true,
     {{conv_step::kind::clamp, 0.0f, 6.0f}},
     true,
     true,
     false,
     1},
    {"DepthwiseFiveLongRowsNoSteps", 5, {1, 8, 8, 5, 37, 1, 1, 5, 2}, false, {}, true, true, false, 1},
    {"DepthwiseFiveStrideTwoEvenSidesPlainWithAdd",
     5,
     {2, 16, 16, 14, 12, 2, 1, 5, 2},
     true,
     {add, relu},
     false,
     false,
     false,
     1},
    {"DepthwiseFiveStrideTwoOddSidesSwish",
     5,
     {1, 16, 16, 13, 15, 2, 1, 5, 2},
     true,
     {swish},
     true,
     true,
     false,
     1},
    {"DepthwiseFiveNarrowerThanTheWindow",
     5,
     {1, 8, 8, 3, 2, 1, 1, 5, 2},
     true,
     {relu},
     true,
     true,
     false,
     1},
    {"DepthwiseFiveOnePixelTwoImagesStrideTwo",
     5,
     {2, 8, 8, 1, 1, 2, 1, 5, 2},
     true,
     {},
     true,
     true,
     false,
     1},
    {"DepthwiseFiveTallImageInBands", 5, {1, 8, 8, 100, 40, 1, 1, 5, 2}, true, {relu}, true, true, false, 1},
    {"DepthwiseSevenHardSwishBlockedInputPlainOutput",
     7,
     {1, 8, 8, 10, 11, 1, 1, 7, 3},
     true,
     {hard_swish},
     true,
     false,
     false,
     1},
    {"DepthwiseSevenStrideTwoBlockedRelu",
     7,
     {1, 16, 16, 16, 30, 2, 1, 7, 3},
     true,
     {relu},
     true,
     true,
     false,
     1},
    {"DepthwiseSevenPlainInputWithAdd", 7, {1, 8, 8, 9, 9, 1, 1, 7, 3}, true, {add}, false, true, true, 1},
    // Channels short of a whole last block: the padded blocked layout through the rows' own finish;
    // plain data (copied into blocks first) into a plain output with an added tensor; the larger
    // windows' bands into a plain output, and a clamp above zero, whose output is plain alone.
    {"DepthwisePartBlockBlockedRelu", 3, {1, 20, 20, 9, 17, 1, 1, 3, 1}, true, {relu}, true, true, false, 1},
    {"DepthwisePartBlockStrideTwoPlainWithAdd",
     3,
     {2, 12, 12, 11, 13, 2, 1, 3, 1},
     true,
     {add, relu},
     false,
     false,
     false,
     1},
    {"DepthwiseFivePartBlockTwoImagesBlockedInputPlainOutput",
     5,
     {2, 20, 20, 9, 10, 1, 1, 5, 2},
     true,
     {relu},
     true,
     false,
     false,
     1},
    {"DepthwiseSevenPartBlockStrideTwoClampAboveZero",
     7,
     {1, 12, 12, 8, 9, 2, 1, 7, 3},
     true,
     {{conv_step::kind::clamp, 0.25f, 1.5f}},
     false,
     false,
     false,
     1},
    // The rows' last pixels as one set of pairs, the last pair of one pixel where they are odd (13
    // wide: 11 inner pixels of the 3x3 window; 7 and 3 of the larger windows), of the gate and the
    // hard swish.
    {"DepthwiseGateOddRowsBlocked", 3, {1, 16, 16, 9, 13, 1, 1, 3, 1}, true, {gate}, true, true, false, 1},
    {"DepthwiseFiveGateSevenWide", 5, {1, 24, 24, 7, 7, 1, 1, 5, 2}, true, {gate}, true, true, false, 1},
    {"DepthwiseSevenHardSwishThreeWide",
     7,
     {1, 8, 8, 5, 3, 1, 1, 7, 3},
     true,
     {hard_swish},
     true,
     true,
     false,
     1},
    {"DepthwiseGateStrideTwoPlainOutput",
     3,
     {1, 16, 16, 9, 12, 2, 1, 3, 1},
     true,
     {gate},
     true,
     false,
     false,
     1},
    {"PointwiseGateBlocked", 1, {1, 64, 32, 7, 9}, true, {gate}, true, true, false},
    // Few input channels into whole blocks of 16, finished in the registers, where there are four
    // pairs of pixel groups a thread (bit for bit the window of items on the other thread counts
    // and the AVX2 form): two images of 77 pixels (six pairs of groups and a last group of 5) into
    // 5 blocks (two quads and a pair a pair of groups; the last group by four blocks, then by one),
    // on one and three threads; 54 pixels (four pairs and a last whole group) into 3 blocks from
    // plain data, the last group by three blocks, on one thread.
    {"PointwiseShallowTwoImagesBlocked", 1, {2, 40, 80, 7, 11}, true, {relu}, true, true, false},
    {"PointwiseShallowPlainInputClamp", 1, {1, 24, 48, 9, 6}, false, {clamp}, false, true, false},
    // 66 blocks of input channels: products in runs of channels, the last of two blocks. Parts by
    // channel block (280 channels for 63 pixels): 11 pixel groups, two tiles of them, and blocks of
    // 16 and a last of 8; 198 items an image, two images, more than a part holds sums for at once.
    {"PointwiseDeepInputInRunsOfChannels", 1, {2, 528, 280, 7, 9}, true, {add, relu}, true, true, true},
    // At least twice as many input channels as output ones: parts by runs of the input channels,
    // here 8 runs of 9 blocks, the last of 3, for two images, and a last output block of 8.
    {"PointwiseByDepthUnevenRunsTwoImages", 1, {2, 528, 72, 7, 9}, true, {add, relu}, true, true, true},
    {"PointwiseByDepthPlainInput", 1, {1, 400, 40, 14, 14}, true, {add, relu}, false, true, true},
    // Fewer output channels than pixels: the parts go by pixel group first.
    {"PointwiseByPixelGroupsBlockedInputPlainOutput",
     1,
     {1, 64, 40, 14, 14},
     false,
     {add},
     true,
     false,
     false},
    // The direct 3x3 kernel: 9 blocks of input channels (runs of 4, 4 and 1) over 7x7, a row a
    // segment; of stride 2 from an odd side, where the last row's and column's far taps read the
    // border, for two images; rows of 8 in two segments of 4.
    {"DirectSevenBySevenBlockedWithAddThenRelu",
     3,
     {1, 72, 48, 7, 7, 1, 1, 3, 1},
     true,
     {add, relu},
     true,
     true,
     true,
     0,
     false,
     true},
    {"DirectStrideTwoOddSidesTwoImagesPlain",
     3,
     {2, 64, 32, 13, 11, 2, 1, 3, 1},
     true,
     {},
     false,
     false,
     false,
     0,
     false,
     true},
    // Of stride 2 without padding (Inception's reductions): from an odd side, blocked with an
    // added tensor; from an even and an odd side, two images, plain.
    {"DirectStrideTwoUnpaddedBlockedWithAddThenRelu",
     3,
     {1, 64, 48, 25, 25, 2, 1, 3, 0},
     true,
     {add, relu},
     true,
     true,
     true,
     0,
     false,
     true},
    {"DirectStrideTwoUnpaddedTwoImagesPlain",
     3,
     {2, 72, 32, 14, 11, 2, 1, 3, 0},
     false,
     {},
     false,
     false,
     false,
     0,
     false,
     true},
    // Of stride 1 over larger images, in bands of rows: 16 channels into 64 over 47x45 (two sets of
    // two blocks, in two bands on one thread), blocked with an added tensor (the data read where it
    // is); 24 into 48 over 11x10 (three blocks), two images, plain (the data copied first).
    {"DirectBandsBlockedWithAddThenRelu",
     3,
     {1, 16, 64, 47, 45, 1, 1, 3, 1},
     true,
     {add, relu},
     true,
     true,
     true,
     0,
     false,
     true},
    // Of stride 2 into more than 8x8 pixels, in bands of rows on several threads: 24 channels into
    // 64 from 29x27 into 15x14 (the last row's and column's far taps read the border), blocked with
    // an added tensor.
    {"DirectStrideTwoBandsBlockedWithAddThenRelu",
     3,
     {1, 24, 64, 29, 27, 2, 1, 3, 1},
     true,
     {add, relu},
     true,
     true,
     true,
     0,
     false,
     true},
    // Of stride 1 without padding (where Winograd leaves few channel pairs), in bands of rows: 32
    // channels over 13x12 into 11x10, the data blocked, the output plain.
    {"DirectUnpaddedBandsBlockedIntoPlainRelu",
     3,
     {1, 32, 32, 13, 12, 1, 1, 3, 0},
     true,
     {relu},
     true,
     false,
     false,
     0,
     false,
     true},
    // At AVX2's width too where Winograd would transform the filter in each run (384 into 320
    // channels over 11x10), blocked with an added tensor.
    {"DirectBandsLargeFilterBlockedWithAddThenRelu",
     3,
     {1, 384, 320, 11, 10, 1, 1, 3, 1},
     true,
     {add, relu},
     true,
     true,
     true,
     0,
     false,
     true},
    {"DirectBandsTwoImagesPlain",
     3,
     {2, 24, 48, 11, 10, 1, 1, 3, 1},
     true,
     {},
     false,
     false,
     false,
     0,
     false,
     true},
    // Of a dilation padded by as much, from the data copied with a border as wide: 24 channels
    // into 32 over 19x17 of dilation 2, blocked with an added tensor (taps of the first and last
    // two rows and columns read the border); 16 into 48 over 12x11 of dilation 4, two images,
    // plain (a tap reaching past the whole image on either side).
    {"DirectDilatedTwoBlockedWithAddThenRelu",
     3,
     {1, 24, 32, 19, 17, 1, 2, 3, 2},
     true,
     {add, relu},
     true,
     true,
     true,
     0,
     false,
     true},
    // Deep data over bands, by four blocks of 16 output channels at once: 256 channels into 64
    // over 15x13 of dilation 4, blocked with an added tensor; of stride 2 over 17x19 into 128, two
    // images, plain.
    {"DirectFourBlocksDilatedBlockedWithAddThenRelu",
     3,
     {1, 256, 64, 15, 13, 1, 4, 3, 4},
     true,
     {add, relu},
     true,
     true,
     true,
     0,
     false,
     true},
    {"DirectFourBlocksStrideTwoTwoImagesPlain",
     3,
     {2, 256, 128, 17, 19, 2, 1, 3, 1},
     true,
     {},
     false,
     false,
     false,
     0,
     false,
     true},
    {"DirectDilatedFourTwoImagesPlain",
     3,
     {2, 16, 48, 12, 11, 1, 4, 3, 4},
     true,
     {},
     false,
     false,
     false,
     0,
     false,
     true},
    {"DirectRowsInTwoSegmentsClamp",
     3,
     {1, 64, 16, 5, 8, 1, 1, 3, 1},
     false,
     {clamp},
     false,
     true,
     false,
     0,
     false,
     true},
    // Videos of a window of one frame, Winograd on each frame: two videos of 3 frames, blocked
    // with an added tensor; one of 5 frames in the plain layout.
    {"WinogradFramesBlockedWithAddThenRelu",
     3,
     {6, 16, 32, 13, 16, 1, 1, 1, 0, 3},
     true,
     {add, relu},
     true,
     true,
     true},
    {"WinogradFramesPlain", 3, {5, 24, 16, 16, 14, 1, 1, 1, 0, 5}, false, {}, false, false, false},
    // A dilation of 2 over two videos of 2 frames, each frame's 4 phases of 6x8.
    {"WinogradFramesDilationTwoBlocked",
     3,
     {4, 16, 16, 12, 16, 1, 2, 1, 0, 2},
     true,
     {relu},
     true,
     true,
     false},
    // A window of three frames: two videos of 4 frames (the first and last read two), 13x14 pixels
    // in 16 patches of 18 slots, blocked with an added tensor; one video of one frame, plain.
    {"WinogradThreeFramesBlockedWithAddThenRelu",
     3,
     {8, 16, 32, 13, 14, 1, 1, 1, 0, 4, 3},
     true,
     {add, relu},
     true,
     true,
     true},
    // The direct kernel over the frames of two videos of 3 frames, of stride 2 into 7x7.
    {"DirectFramesStrideTwoBlockedWithAdd",
     3,
     {6, 64, 32, 13, 13, 2, 1, 3, 1, 3},
     true,
     {add},
     true,
     true,
     true,
     0,
     false,
     true},
    // Windows over few channels, directly: 7x7 of stride 2 over 3 channels into 64 (one set of four
    // blocks, rows of 15 in segments of 5); 3x3 of stride 2 over two images into 32 (rows of 8, one
    // segment of two blocks); 5x5 of stride 4 into 96 (sets of four and two blocks), plain; 3x3 of
    // stride 1 over one channel into 16 (rows of 50 in segments of 17, 17 and 16); 11x11 of stride 4,
    // the last windows short of the end's padding. The tails of the blocked outputs without an
    // added tensor are applied in the registers, the others after.
    {"FewChannelsSevenBySevenStrideTwoBiasAndRelu",
     7,
     {1, 3, 64, 30, 29, 2, 1, 7, 3},
     true,
     {relu},
     false,
     true,
     false,
     0,
     false,
     false,
     true},
    {"FewChannelsThreeByThreeTwoImagesWithAddThenClamp",
     3,
     {2, 3, 32, 17, 16, 2, 1, 3, 1},
     true,
     {add, clamp},
     false,
     true,
     true,
     0,
     false,
     false,
     true},
    {"FewChannelsStrideFourPlainHardSwish",
     5,
     {1, 3, 96, 16, 20, 4, 1, 5, 1},
     true,
     {hard_swish},
     false,
     false,
     false,
     0,
     false,
     false,
     true},
    {"FewChannelsGateBlocked",
     3,
     {1, 3, 32, 20, 21, 2, 1, 3, 1},
     true,
     {gate},
     false,
     true,
     false,
     0,
     false,
     false,
     true},
    {"FewChannelsOneChannelLongRowsSwish",
     3,
     {1, 1, 16, 6, 50, 1, 1, 3, 1},
     false,
     {swish},
     false,
     true,
     false,
     0,
     false,
     false,
     true},
    {"FewChannelsElevenByElevenStrideFourShortEndHardSwish",
     11,
     {1, 4, 48, 28, 27, 4, 1, 11, 2},
     true,
     {hard_swish},
     false,
     true,
     false,
     0,
     false,
     false,
     true},
    // Into channels that end half a block of 16 on (at AVX2's width): 3x3 of stride 2 into 24 over
    // two images with the relu finished from the sums; into 40, plain, with an added tensor then a
    // clamp; 7x7 of stride 2 into 24 with a swish, blocked, through the general finish.
    {"FewChannelsHalfLastBlockTwoImagesRelu",
     3,
     {2, 3, 24, 17, 19, 2, 1, 3, 1},
     true,
     {relu},
     false,
     true,
     false,
     0,
     false,
     false,
     true},
    {"FewChannelsHalfLastBlockPlainAddThenClamp",
     3,
     {1, 3, 40, 15, 16, 2, 1, 3, 1},
     true,
     {add, clamp},
     false,
     false,
     false,
     0,
     false,
     false,
     true},
    {"FewChannelsHalfLastBlockSevenBySevenSwish",
     7,
     {1, 3, 24, 20, 18, 2, 1, 7, 3},
     false,
     {swish},
     false,
     true,
     false,
     0,
     false,
     false,
     true},
    {"WinogradThreeFramesOfOneFramePlain",
     3,
     {1, 24, 16, 16, 13, 1, 1, 1, 0, 1, 3},
     true,
     {},
     false,
     false,
     false},
};

class BlockedConvolution : public ::testing::TestWithParam<conv_case> {};

TEST_P(BlockedConvolution, AgreesWithTheWindowsOnAnyThreadCount) {
  const conv_case& c = GetParam();
  const conv_shape& s = c.shape;
  // The direct kernel takes images past 8x8 output pixels at AVX-512's width alone, but for those
  // of stride 2 from 64 input channels (made on one thread here) and those whose filter Winograd
  // would transform in each run.
  const bool avx2_bands = (s.stride == 2 && s.in_channels >= 64) ||
                          (s.stride == 1 && dnnl_conv::winograd3x3_leaves_large_filter(s));
  if (c.direct && !avx2_bands && s.out_height() * s.out_width() > 64 && !has_avx512())
    GTEST_SKIP() << "no AVX-512";
  if (c.few && s.out_channels % 16 != 0 && has_avx512())
    GTEST_SKIP() << "half a block of 16 channels at AVX2's width alone";
  const bool adds = std::any_of(c.steps.begin(), c.steps.end(),
                                [](const conv_step& k) { return k.what == conv_step::kind::add_tensor; });
  const std::uint64_t window = static_cast<std::uint64_t>(c.window);
  const std::int64_t in_plane = s.height * s.width, out_plane = s.out_height() * s.out_width();
  const std::int64_t in_count = elements(s.batch, s.in_channels, in_plane),
                     out_count = elements(s.batch, s.out_channels, out_plane);
  // Swish and GELU are checked on sums of up to about +-300, past where e^-x and e^(-x^2 / 2)
  // leave the range of floats.
  const bool swishes = std::any_of(c.steps.begin(), c.steps.end(), [](const conv_step& k) {
    return k.what == conv_step::kind::swish || k.what == conv_step::kind::gelu_erf;
  });
  const float spread = swishes ? 20.0f : 2.0f;
  const std::vector<float> x =
      testing::uniform_floats(static_cast<std::uint64_t>(in_count), -spread, spread, 31);
  const std::int64_t filter_inputs = c.group_channels > 0 ? c.group_channels : s.in_channels;
  const std::vector<float> f = testing::uniform_floats(
      static_cast<std::uint64_t>(s.out_channels * filter_inputs * s.frame_window * c.window * c.window),
      -1.0f, 1.0f, 32);
  const std::vector<float> bias =
      c.bias ? testing::uniform_floats(static_cast<std::uint64_t>(s.out_channels), -3.0f, 3.0f, 33)
             : std::vector<float>{};
  const std::vector<float> added =
      adds ? testing::uniform_floats(static_cast<std::uint64_t>(out_count), -4.0f, 4.0f, 34)
           : std::vector<float>{};

  // The 1x1 kernel is made only for plans of several threads, the Winograd one for these small
  // shapes only for plans of one; the kernel of groups of 24 for a plan of eight, whose parts go
  // by tiles.
  kernel_ptr k;
  inferium::testing::run_as_on_threads(c.window == 3 && c.group_channels != 24 ? 1 : 8, [&] {
    if (c.few) {
      // At AVX2's width the kernel is made as for crowded runs; quiet runs take it there for
      // windows of 7 and more on several threads alone.
      ASSERT_TRUE(dnnl_conv::few_channels_takes(s));
      EXPECT_EQ(dnnl_conv::few_channels_fits(s), has_avx512() || s.window >= 7);
      k = has_avx512()
              ? dnnl_conv::make_few_channels_kernel(s, f.data(), bias, c.steps, adds ? 3 : 2, nullptr)
              : dnnl_conv::make_crowded_few_channels_kernel(s, f.data(), bias, c.steps, adds ? 3 : 2,
                                                            nullptr);
    } else if (c.direct) {
      ASSERT_TRUE(dnnl_conv::direct3x3_fits(s));
      k = dnnl_conv::make_direct3x3_kernel(s, f.data(), bias, c.steps, adds ? 3 : 2, nullptr);
    } else if (c.sparse) {
      ASSERT_TRUE(dnnl_conv::sparse_taps_fits(s));
      k = dnnl_conv::make_sparse_taps_kernel(s, f.data(), bias, c.steps, adds ? 3 : 2, nullptr);
    } else if (c.group_channels == 1) {
      ASSERT_TRUE(dnnl_conv::depthwise_fits(s));
      k = dnnl_conv::make_depthwise_kernel(s, f.data(), bias, c.steps, adds ? 3 : 2, nullptr);
    } else if (c.winograd_groups) {
      // Made at AVX2's width alone, where the processor has AVX-512 as well.
      const testing::scoped_avx2_forms avx2_rules;
      ASSERT_TRUE(dnnl_conv::grouped_winograd3x3_fits(s, c.group_channels));
      k = dnnl_conv::make_grouped_winograd3x3_kernel(s, c.group_channels, f.data(), bias, c.steps,
                                                     adds ? 3 : 2, nullptr);
    } else if (c.group_channels >= 8) {
      ASSERT_TRUE(dnnl_conv::grouped_blocks3x3_fits(s, c.group_channels));
      k = dnnl_conv::make_grouped_blocks3x3_kernel(s, c.group_channels, f.data(), bias, c.steps, adds ? 3 : 2,
                                                   nullptr);
    } else if (c.group_channels > 0) {
      ASSERT_TRUE(dnnl_conv::grouped3x3_fits(s, c.group_channels));
      k = dnnl_conv::make_grouped3x3_kernel(s, c.group_channels, f.data(), bias, c.steps, adds ? 3 : 2,
                                            nullptr);
    } else if (s.window > 1 && c.window != 3) {
      // Of more than 512 values a window, the kernel of crowded runs alone.
      ASSERT_TRUE(dnnl_conv::unfolded_takes(s));
      const std::int64_t values = s.in_channels * s.window * s.window;
      EXPECT_EQ(dnnl_conv::unfolded_fits(s), values <= 512);
      k = values <= 512 ? dnnl_conv::make_blocked_pointwise_kernel(s, f.data(), values, 1, bias, c.steps,
                                                                   adds ? 3 : 2, nullptr)
                        : dnnl_conv::make_crowded_pointwise_kernel(s, f.data(), values, 1, bias, c.steps,
                                                                   adds ? 3 : 2, nullptr);
    } else {
      // At AVX-512's width the direct kernel takes some shapes of the small tiles: their Winograd
      // kernel is made as at AVX2's.
      const testing::scoped_avx2_forms avx2_rules(c.window == 3 && !dnnl_conv::winograd3x3_fits(s));
      ASSERT_TRUE(c.window == 3 ? dnnl_conv::winograd3x3_fits(s) : dnnl_conv::blocked_pointwise_fits(s));
      k = c.window == 3
              ? dnnl_conv::make_winograd3x3_kernel(s, f.data(), bias, c.steps, adds ? 3 : 2, nullptr)
              : dnnl_conv::make_blocked_pointwise_kernel(s, f.data(), s.in_channels, 1, bias, c.steps,
                                                         adds ? 3 : 2, nullptr);
    }
  });
  ASSERT_NE(k, nullptr);
  // Of channels short of whole blocks, the plain output alone where a step takes zero elsewhere.
  const bool zero_kept = std::none_of(c.steps.begin(), c.steps.end(), [](const conv_step& k) {
    return k.what == conv_step::kind::clamp && k.low > 0.0f;
  });
  EXPECT_EQ(k->native_output_layout().empty(), s.out_channels % 8 != 0 && !zero_kept);
  // The plan sizes the output's buffer by the padded block (a buffer of the plain size was
  // overrun into the next value's).
  const std::int64_t padded_floats =
      s.batch * ((s.out_channels + 7) / 8 * 8) * s.out_height() * s.out_width();
  EXPECT_EQ(k->native_output_bytes(),
            s.out_channels % 8 == 0 ? 0u : static_cast<std::uint64_t>(padded_floats) * sizeof(float));
  // Unfolded windows and the direct kernel of few channels read the data as it is.
  EXPECT_EQ(k->native_input_layout(0).empty(),
            (s.window > 1 && c.window != 3 && c.group_channels == 0) || c.few);
  EXPECT_EQ(k->native_input_layout(1), "");
  if (adds) {
    EXPECT_EQ(k->native_input_layout(2), k->native_output_layout());
  }
  if (c.blocked_input) k->use_native_input_layout(0);
  if (c.blocked_output) k->use_native_output_layout();
  if (c.blocked_added) k->use_native_input_layout(2);

  // What the kernel takes of images [N, C, P] (a video's frames one after the other in each channel,
  // the blocked layout's blocks [N, C / 8, frames x P, 8]), and what it gives back as images.
  const std::int64_t frames = s.frames, videos = s.batch / frames;
  const auto given = [&](const std::vector<float>& v, std::int64_t channels, std::int64_t plane,
                         bool blocked) {
    const std::vector<float> video = frames > 1 ? as_videos(v, frames, channels, plane, true) : v;
    return blocked ? testing::relayout(video, videos, channels, frames * plane, true) : video;
  };
  const auto taken = [&](const std::vector<float>& v, std::int64_t channels, std::int64_t plane,
                         bool blocked) {
    const std::vector<float> video =
        blocked ? testing::relayout(v, videos, channels, frames * plane, false) : v;
    return frames > 1 ? as_videos(video, frames, channels, plane, false) : video;
  };
  const auto shape_of = [&](std::int64_t channels, std::int64_t height, std::int64_t width) {
    core::static_shape shape{static_cast<std::uint64_t>(videos), static_cast<std::uint64_t>(channels),
                             static_cast<std::uint64_t>(height), static_cast<std::uint64_t>(width)};
    if (frames > 1) shape.insert(shape.begin() + 2, static_cast<std::uint64_t>(frames));
    return shape;
  };
  std::vector<float> x_given = given(x, s.in_channels, in_plane, c.blocked_input);
  std::vector<float> added_given = adds ? given(added, s.out_channels, out_plane, c.blocked_added) : added;
  std::vector<float> f_given = f;
  const core::static_shape in_shape = shape_of(s.in_channels, s.height, s.width);
  const core::static_shape out_shape = shape_of(s.out_channels, s.out_height(), s.out_width());
  core::static_shape filter_shape{static_cast<std::uint64_t>(s.out_channels),
                                  static_cast<std::uint64_t>(filter_inputs), window, window};
  if (s.frame_window > 1)
    filter_shape.insert(filter_shape.begin() + 2, static_cast<std::uint64_t>(s.frame_window));
  tensor_list inputs{core::tensor_handle_wrap_memory(core::element_type_f32, in_shape, x_given.data()),
                     core::tensor_handle_wrap_memory(core::element_type_f32, filter_shape, f_given.data())};
  if (adds)
    inputs.push_back(core::tensor_handle_wrap_memory(core::element_type_f32, out_shape, added_given.data()));

  std::vector<std::vector<float>> results;
  // The blocked output of channels short of a whole last block pads it, the padding written zero.
  const std::int64_t padded_out = (s.out_channels + 7) / 8 * 8;
  const auto run_on = [&](int threads) {
    const scoped_thread_count count(threads);
    std::vector<float> y(
        static_cast<std::size_t>(c.blocked_output ? elements(s.batch, padded_out, out_plane) : out_count),
        std::numeric_limits<float>::quiet_NaN());
    tensor_list outputs{core::tensor_handle_wrap_memory(core::element_type_f32, out_shape, y.data())};
    k->run(outputs, inputs, kernel_context{});
    if (c.blocked_output) {
      for (std::int64_t n = 0; n < s.batch; ++n)
        for (std::int64_t p = 0; p < out_plane; ++p)
          for (std::int64_t ch = s.out_channels; ch < padded_out; ++ch) {
            EXPECT_EQ(y[static_cast<std::size_t>((n * padded_out + ch / 8 * 8) * out_plane + p * 8 + ch % 8)],
                      0.0f)
                << "padding of channel " << ch << " at " << p;
          }
    }
    results.push_back(taken(y, s.out_channels, out_plane, c.blocked_output));
  };
  for (const int threads : {1, 3, 8}) run_on(threads);
  // Where the processor has AVX-512, the kernels' AVX2 forms give the same bits as the wider ones
  // (the kernel of few channels takes its form when it is made: its sets of blocks).
  if (has_avx512() && !c.few) {
    const testing::scoped_avx2_forms avx2_only;
    for (const int threads : {1, 8}) run_on(threads);
  }
  for (std::size_t i = 1; i < results.size(); ++i)
    EXPECT_EQ(std::memcmp(results[i].data(), results[0].data(), results[0].size() * sizeof(float)), 0)
        << "run " << i << " differs from the one on one thread";

  std::vector<double> want, magnitude;
  reference(c, x, f, bias, added, want, magnitude);
  // The transforms scale the products by up to 8 and by as little as 1/24 and sum dozens of them
  // in single precision: a bound of 2^-16 of the magnitude of what made the element (these cases
  // stay under 2^-18; a wrong coefficient of a transform misses by far more).
  const double bound = std::ldexp(1.0, -16);
  std::size_t bad = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (!(std::fabs(results[0][i] - want[i]) <= bound * magnitude[i])) {
      if (++bad <= 5) ADD_FAILURE() << "element " << i << ": " << results[0][i] << ", want " << want[i];
    }
  }
  EXPECT_EQ(bad, 0u);
}

// x Phi(x) against erfc in double over [-14, 14] in steps of 2^-10 (both tails, where e^(-x^2 / 2)
// leaves the range of floats), within 6e-7 of the value (five units in the last place) or 1e-37
// for the values below that; and the infinities and NaN.
__attribute__((target("avx2,fma"))) std::vector<float> gelu_of(const std::vector<float>& x) {
  std::vector<float> y(x.size());
  for (std::size_t i = 0; i < x.size(); i += 8)
    _mm256_storeu_ps(y.data() + i, dnnl_other::gelu_erf_avx2(_mm256_loadu_ps(x.data() + i)));
  return y;
}

TEST(BlockedConvolution, GeluAgreesWithErfcOverBothTails) {
  if (!has_avx2_fma()) GTEST_SKIP() << "no AVX2 and FMA";
  std::vector<float> x;
  for (int k = -14 * 1024; k <= 14 * 1024; ++k) x.push_back(static_cast<float>(k) / 1024.0f);
  const float inf = std::numeric_limits<float>::infinity();
  x.insert(x.end(), {inf, std::numeric_limits<float>::quiet_NaN(), 1e30f, -0.0f});
  while (x.size() % 8 != 0) x.push_back(0.0f);
  const std::vector<float> y = gelu_of(x);
  std::size_t bad = 0;
  for (std::size_t i = 0; i + 8 < x.size(); ++i) {
    if (std::isinf(x[i]) || std::isnan(x[i]) || x[i] == 1e30f) continue;
    const double want = x[i] * 0.5 * std::erfc(-x[i] / std::sqrt(2.0));
    if (!(std::fabs(y[i] - want) <= std::max(6e-7 * std::fabs(want), 1e-37))) {
      if (++bad <= 5) ADD_FAILURE() << "x " << x[i] << ": " << y[i] << ", want " << want;
    }
  }
  EXPECT_EQ(bad, 0u);
  const std::size_t at = 28 * 1024 + 1;
  EXPECT_EQ(y[at], inf);
  EXPECT_TRUE(std::isnan(y[at + 1]));
  EXPECT_EQ(y[at + 2], 1e30f);
  EXPECT_EQ(y[at + 3], 0.0f);
}

// The swish, the hard swish and the hard sigmoid gate at AVX-512's width give the AVX2 forms'
// bits, every lane, over [-100, 100] in steps of 2^-7, the infinities, NaN, the zeros, the
// extremes of the floats and subnormals.
__attribute__((target("avx512f,avx512dq,avx2,fma"))) void wide_and_narrow(const std::vector<float>& x,
                                                                          std::vector<float>& wide,
                                                                          std::vector<float>& narrow) {
  const __m512 alpha = _mm512_set1_ps(0.2f), beta = _mm512_set1_ps(0.5f);
  for (std::size_t i = 0; i < x.size(); i += 16) {
    const __m512 v = _mm512_loadu_ps(x.data() + i);
    _mm512_storeu_ps(wide.data() + 3 * i, dnnl_other::swish_avx512(v));
    _mm512_storeu_ps(wide.data() + 3 * i + 16, dnnl_other::hard_swish_avx512(v));
    _mm512_storeu_ps(wide.data() + 3 * i + 32, dnnl_other::hard_sigmoid_gate_avx512(v, alpha, beta));
    for (std::size_t h = 0; h < 16; h += 8) {
      const __m256 u = _mm256_loadu_ps(x.data() + i + h);
      _mm256_storeu_ps(narrow.data() + 3 * i + h, dnnl_other::swish_avx2(u));
      _mm256_storeu_ps(narrow.data() + 3 * i + 16 + h, dnnl_other::hard_swish_avx2(u));
      _mm256_storeu_ps(
          narrow.data() + 3 * i + 32 + h,
          _mm256_mul_ps(u, dnnl_other::hard_sigmoid_avx2(u, _mm256_set1_ps(0.2f), _mm256_set1_ps(0.5f))));
    }
  }
}

TEST(BlockedConvolution, WideSwishesGiveTheNarrowBits) {
  if (!has_avx512()) GTEST_SKIP() << "no AVX-512";
  std::vector<float> x;
  for (int k = -100 * 128; k <= 100 * 128; ++k) x.push_back(static_cast<float>(k) / 128.0f);
  const float inf = std::numeric_limits<float>::infinity();
  x.insert(x.end(), {inf, -inf, std::numeric_limits<float>::quiet_NaN(), 0.0f, -0.0f,
                     std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                     std::numeric_limits<float>::denorm_min(), -1e-40f, 87.5f, -87.5f, 1e30f, -1e30f});
  while (x.size() % 16 != 0) x.push_back(1.0f);
  std::vector<float> wide(3 * x.size()), narrow(3 * x.size());
  wide_and_narrow(x, wide, narrow);
  // In place, over a count that leaves a last few values (the masked loads and stores).
  std::vector<float> wide_in_place(x.begin(), x.end() - 3), narrow_in_place = wide_in_place;
  dnnl_other::swish_in_place_avx512(wide_in_place.data(), static_cast<std::int64_t>(wide_in_place.size()));
  dnnl_other::swish_in_place_avx2(narrow_in_place.data(), static_cast<std::int64_t>(narrow_in_place.size()));
  EXPECT_EQ(std::memcmp(wide_in_place.data(), narrow_in_place.data(), wide_in_place.size() * sizeof(float)),
            0);
  std::size_t bad = 0;
  for (std::size_t i = 0; i < wide.size(); ++i)
    if (std::memcmp(&wide[i], &narrow[i], sizeof(float)) != 0 && ++bad <= 5)
      ADD_FAILURE() << "x " << x[i / 48 * 16 + i % 16]
                    << (i % 48 < 16   ? " swish "
                        : i % 48 < 32 ? " hard swish "
                                      : " gate ")
                    << wide[i] << ", want " << narrow[i];
  EXPECT_EQ(bad, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockedConvolution, ::testing::ValuesIn(conv_cases),
                         [](const ::testing::TestParamInfo<conv_case>& info) { return info.param.name; });

// The 1x1 kernel made for one thread adds the residual tensor to the sums in their registers: 40
// into 24 channels (a block of 16 and a last of 8) over 9x10 (groups of 6 pixels), and 192 into 64
// over 12x13 (a filter deeper than several threads' products finished in registers take), the added
// tensor in the output's bytes as the plan places it, then a relu, against the sums in double.
TEST(BlockedConvolution, OneThreadsPointwiseAddsTheTensorWhereTheOutputGoes) {
  if (!has_avx2_fma()) GTEST_SKIP() << "no AVX2 and FMA";
  for (const conv_shape& s : {conv_shape{1, 40, 24, 9, 10}, conv_shape{1, 192, 64, 12, 13}}) {
    const std::int64_t plane = s.height * s.width;
    const std::vector<float> x =
        testing::uniform_floats(static_cast<std::uint64_t>(s.batch * s.in_channels * plane), -2.0f, 2.0f, 51);
    const std::vector<float> f =
        testing::uniform_floats(static_cast<std::uint64_t>(s.out_channels * s.in_channels), -1.0f, 1.0f, 52);
    const std::vector<float> bias =
        testing::uniform_floats(static_cast<std::uint64_t>(s.out_channels), -3.0f, 3.0f, 53);
    const std::vector<float> added = testing::uniform_floats(
        static_cast<std::uint64_t>(s.batch * s.out_channels * plane), -4.0f, 4.0f, 54);
    kernel_ptr k;
    inferium::testing::run_as_on_threads(1, [&] {
      k = dnnl_conv::make_blocked_pointwise_kernel(s, f.data(), s.in_channels, 1, bias, {add, relu}, 3,
                                                   nullptr);
    });
    ASSERT_NE(k, nullptr);
    k->use_native_input_layout(0);
    k->use_native_input_layout(2);
    k->use_native_output_layout();
    std::vector<float> x_given = testing::relayout(x, s.batch, s.in_channels, plane, true);
    std::vector<float> y = testing::relayout(added, s.batch, s.out_channels, plane, true);
    std::vector<float> f_given = f;
    const auto u = [](std::int64_t v) { return static_cast<std::uint64_t>(v); };
    const core::static_shape out_shape{u(s.batch), u(s.out_channels), u(s.height), u(s.width)};
    tensor_list inputs{
        core::tensor_handle_wrap_memory(
            core::element_type_f32, {u(s.batch), u(s.in_channels), u(s.height), u(s.width)}, x_given.data()),
        core::tensor_handle_wrap_memory(core::element_type_f32, {u(s.out_channels), u(s.in_channels), 1, 1},
                                        f_given.data()),
        core::tensor_handle_wrap_memory(core::element_type_f32, out_shape, y.data())};
    tensor_list outputs{core::tensor_handle_wrap_memory(core::element_type_f32, out_shape, y.data())};
    inferium::testing::run_as_on_threads(1, [&] { k->run(outputs, inputs, kernel_context{}); });
    const std::vector<float> result = testing::relayout(y, s.batch, s.out_channels, plane, false);
    std::size_t bad = 0;
    for (std::int64_t n = 0; n < s.batch; ++n)
      for (std::int64_t o = 0; o < s.out_channels; ++o)
        for (std::int64_t p = 0; p < plane; ++p) {
          const auto at = static_cast<std::size_t>((n * s.out_channels + o) * plane + p);
          double sum = static_cast<double>(bias[static_cast<std::size_t>(o)]) + added[at];
          double magnitude = std::fabs(sum);
          for (std::int64_t i = 0; i < s.in_channels; ++i) {
            const double term = static_cast<double>(f[static_cast<std::size_t>(o * s.in_channels + i)]) *
                                x[static_cast<std::size_t>((n * s.in_channels + i) * plane + p)];
            sum += term;
            magnitude += std::fabs(term);
          }
          sum = std::max(sum, 0.0);
          if (!(std::fabs(result[at] - sum) <= std::ldexp(1.0, -18) * magnitude) && ++bad <= 5)
            ADD_FAILURE() << s.in_channels << " channels, element " << at << ": " << result[at] << ", want "
                          << sum;
        }
    EXPECT_EQ(bad, 0u) << s.in_channels << " channels";
  }
}

// An infinity or a NaN of the data reaches the outputs whose windows read it, and no others, as the
// direct sums give them: the Winograd tiles whose sums are not all finite are computed directly.
// Each case puts one non-finite value (or one in each of two places) into the data of a Winograd
// shape and compares every output with the convolution in long double, which follows IEEE
// arithmetic (inf times a weight is +-inf, inf less inf NaN): the same positions NaN, the same
// infinities, the finite values close; on one thread and on four.
struct nonfinite_case {
  const char* name;
  conv_shape shape;
  std::vector<conv_step> steps;
  bool blocked_input;
  float value;                                      // the non-finite value
  std::vector<std::array<std::int64_t, 4>> places;  // image, channel, row, column
  bool depthwise = false;                           // the depthwise kernel (padding 1), not Winograd
  std::int64_t group_channels = 0;                  // Winograd's kernel of groups of this many channels
};

void PrintTo(const nonfinite_case& c, std::ostream* out) { *out << c.name; }

// The output in long double, IEEE's non-finite values included, and for each element the sum of the
// magnitudes of its products and bias, which bounds its rounding.
std::vector<long double> exact_reference(const nonfinite_case& c, const std::vector<float>& x,
                                         const std::vector<float>& f, const std::vector<float>& bias,
                                         std::vector<long double>& magnitude) {
  const conv_shape& s = c.shape;
  const std::int64_t H = s.height, W = s.width, IC = s.in_channels, OC = s.out_channels, D = s.dilation;
  const std::int64_t T = s.frame_window, OH = s.out_height(), OW = s.out_width();
  // The window's first tap before the output's position (none over data without padding).
  const std::int64_t lead = s.window == 3 && s.padding == 0 ? 0 : 1;
  std::vector<long double> y(static_cast<std::size_t>(elements(s.batch, OC, OH * OW)));
  magnitude.assign(y.size(), 0);
  for (std::int64_t n = 0; n < s.batch; ++n)
    for (std::int64_t o = 0; o < OC; ++o)
      for (std::int64_t h = 0; h < OH; ++h)
        for (std::int64_t w = 0; w < OW; ++w) {
          long double sum = bias[static_cast<std::size_t>(o)], size = std::fabs(sum);
          const std::int64_t frame = n % s.frames;
          // A depthwise filter reads the output's own channel, a grouped one its group's.
          const std::int64_t G = c.group_channels;
          const std::int64_t inputs = c.depthwise ? 1
                                      : G > 0     ? G
                                                  : IC,
                             first = c.depthwise ? o
                                     : G > 0     ? o / G * G
                                                 : 0;
          for (std::int64_t i = 0; i < inputs; ++i)
            for (std::int64_t t = 0; t < T; ++t)
              for (std::int64_t dy = 0; dy < 3; ++dy)
                for (std::int64_t dx = 0; dx < 3; ++dx) {
                  const std::int64_t r = h * s.stride + (dy - lead) * D, q = w * s.stride + (dx - lead) * D,
                                     from = frame + t - T / 2;
                  if (r < 0 || r >= H || q < 0 || q >= W || from < 0 || from >= s.frames) continue;
                  const long double product =
                      static_cast<long double>(
                          f[static_cast<std::size_t>((((o * inputs + i) * T + t) * 3 + dy) * 3 + dx)]) *
                      x[static_cast<std::size_t>(((n - frame + from) * IC + first + i) * H * W + r * W + q)];
                  sum += product;
                  size += std::fabs(product);
                }
          for (const conv_step& step : c.steps) {
            // relu(NaN) NaN, relu(-inf) 0; clamp(NaN) NaN.
            if (step.what == conv_step::kind::relu && sum < 0) sum = 0;
            if (step.what == conv_step::kind::clamp)
              sum = sum < step.low ? step.low : sum > step.high ? step.high : sum;
          }
          y[static_cast<std::size_t>(((n * OC + o) * OH + h) * OW + w)] = sum;
          magnitude[static_cast<std::size_t>(((n * OC + o) * OH + h) * OW + w)] = size;
        }
  return y;
}

const float infinity = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

const nonfinite_case nonfinite_cases[] = {
    // The shape: 16 to 16 channels over 32x32, the value at the centre and in each corner.
    {"InfinityAtTheCentre", {1, 16, 16, 32, 32}, {}, false, infinity, {{0, 3, 16, 16}}},
    {"InfinityAtTheCentreThenRelu", {1, 16, 16, 32, 32}, {relu}, false, infinity, {{0, 3, 16, 16}}},
    {"NegativeInfinityInATileThenRelu", {1, 16, 16, 32, 32}, {relu}, false, -infinity, {{0, 5, 13, 18}}},
    {"NaNAtTheCentreThenRelu", {1, 16, 16, 32, 32}, {relu}, false, nan, {{0, 0, 16, 15}}},
    {"InfinityInTheCorners",
     {1, 16, 16, 32, 32},
     {},
     false,
     infinity,
     {{0, 1, 0, 0}, {0, 2, 0, 31}, {0, 9, 31, 0}, {0, 15, 31, 31}}},
    {"NaNInTheCornersBlockedThenClamp",
     {1, 16, 16, 32, 32},
     {clamp},
     true,
     nan,
     {{0, 1, 0, 0}, {0, 2, 0, 31}, {0, 9, 31, 0}, {0, 15, 31, 31}}},
    // Uneven edges (tiles past the data), two images, channels of two blocks in and out.
    {"InfinityAtAnUnevenEdgeTwoImages",
     {2, 24, 32, 15, 17},
     {relu},
     true,
     infinity,
     {{1, 20, 14, 16}, {0, 0, 7, 8}}},
    // A dilated window over its phases, and the frames of a video with a window of three frames.
    {"NaNOfADilatedWindow", {1, 16, 16, 12, 16, 1, 2}, {}, false, nan, {{0, 4, 5, 6}}},
    {"InfinityInAFrameOfThree", {4, 16, 16, 13, 14, 1, 1, 1, 0, 4, 3}, {}, true, infinity, {{1, 7, 6, 6}}},
    // Data without padding of its own: values at the first and last rows and columns, which only
    // the outputs at the edges read, and inside.
    {"InfinityAtTheEdgesAndInsideOfUnpaddedData",
     {1, 48, 96, 18, 23, 1, 1, 3, 0},
     {relu},
     false,
     infinity,
     {{0, 2, 0, 0}, {0, 40, 17, 22}, {0, 7, 9, 11}}},
    // Patches of 4x4: an infinity at an edge and inside, and a NaN in a corner of the second of
    // two images.
    {"SmallTilesInfinityAtAnEdgeAndInsideThenRelu",
     {1, 128, 128, 7, 7},
     {relu},
     true,
     infinity,
     {{0, 5, 6, 3}, {0, 100, 2, 2}}},
    {"SmallTilesNaNInACornerTwoImages", {2, 128, 144, 5, 6}, {}, false, nan, {{1, 77, 4, 5}}},
    // Groups of 24 and 16 in patches of 6x6: an infinity at a corner, an edge and inside, then a
    // relu; a NaN in a tile past the data's last row and column of the second of two images. Of
    // 4x4 (7x7): an infinity inside and at an edge.
    {"GroupsOfTwentyFourInfinityThenRelu",
     {1, 48, 48, 14, 14},
     {relu},
     true,
     infinity,
     {{0, 0, 0, 0}, {0, 30, 13, 6}, {0, 47, 7, 8}},
     false,
     24},
    {"GroupsOfSixteenNaNPastTheLastTileTwoImages",
     {2, 32, 32, 9, 7},
     {},
     false,
     nan,
     {{1, 20, 8, 6}},
     false,
     16},
    {"GroupsOfTwentyFourSmallPatchesInfinity",
     {1, 48, 48, 7, 7},
     {},
     true,
     infinity,
     {{0, 5, 3, 3}, {0, 40, 6, 2}},
     false,
     24},
    // The depthwise kernel's relu6: NaN stays NaN, an infinity of either sign ends at 6 or 0, at a
    // corner, an edge and inside, of strides 1 and 2.
    {"DepthwiseNaNThenRelu6",
     {1, 16, 16, 9, 12, 1, 1, 3, 1},
     {{conv_step::kind::clamp, 0.0f, 6.0f}},
     true,
     nan,
     {{0, 3, 0, 0}, {0, 12, 4, 11}, {0, 9, 5, 5}},
     true},
    {"DepthwiseInfinityThenRelu6StrideTwo",
     {1, 16, 16, 9, 12, 2, 1, 3, 1},
     {{conv_step::kind::clamp, 0.0f, 6.0f}},
     false,
     infinity,
     {{0, 3, 0, 0}, {0, 12, 8, 11}, {0, 9, 4, 6}},
     true},
    {"DepthwiseNegativeInfinityThenRelu6",
     {2, 8, 8, 6, 10, 1, 1, 3, 1},
     {{conv_step::kind::clamp, 0.0f, 6.0f}},
     true,
     -infinity,
     {{1, 7, 5, 9}, {0, 0, 2, 3}},
     true},
};

class WinogradNonFinite : public ::testing::TestWithParam<nonfinite_case> {};

TEST_P(WinogradNonFinite, KeepsTheDirectSumsNonFiniteValuesOnOneThreadAndOnFour) {
  if (!has_avx2_fma()) GTEST_SKIP() << "no AVX2 and FMA";
  const nonfinite_case& c = GetParam();
  const conv_shape& s = c.shape;
  const std::int64_t plane = s.height * s.width;
  std::vector<float> x = testing::uniform_floats(
      static_cast<std::uint64_t>(elements(s.batch, s.in_channels, plane)), -2.0f, 2.0f, 41);
  for (const auto& [n, ch, r, q] : c.places)
    x[static_cast<std::size_t>((n * s.in_channels + ch) * plane + r * s.width + q)] = c.value;
  const std::int64_t filter_inputs = c.depthwise            ? 1
                                     : c.group_channels > 0 ? c.group_channels
                                                            : s.in_channels;
  const std::vector<float> f = testing::uniform_floats(
      static_cast<std::uint64_t>(s.out_channels * filter_inputs * s.frame_window * 9), -1.0f, 1.0f, 42);
  const std::vector<float> bias =
      testing::uniform_floats(static_cast<std::uint64_t>(s.out_channels), -1.0f, 1.0f, 43);
  kernel_ptr k;
  {
    const scoped_thread_count one(1);
    if (c.group_channels > 0) {
      const testing::scoped_avx2_forms avx2_rules;  // made at AVX2's width alone
      ASSERT_TRUE(dnnl_conv::grouped_winograd3x3_fits(s, c.group_channels));
      k = dnnl_conv::make_grouped_winograd3x3_kernel(s, c.group_channels, f.data(), bias, c.steps, 2,
                                                     nullptr);
    } else {
      // As in the case table, where the direct kernel takes the shape at AVX-512's width.
      const testing::scoped_avx2_forms avx2_rules(!c.depthwise && !dnnl_conv::winograd3x3_fits(s));
      ASSERT_TRUE(c.depthwise ? dnnl_conv::depthwise_fits(s) : dnnl_conv::winograd3x3_fits(s));
      k = c.depthwise ? dnnl_conv::make_depthwise_kernel(s, f.data(), bias, c.steps, 2, nullptr)
                      : dnnl_conv::make_winograd3x3_kernel(s, f.data(), bias, c.steps, 2, nullptr);
    }
  }
  ASSERT_NE(k, nullptr);
  if (c.blocked_input) k->use_native_input_layout(0);
  // The blocked cases of images keep the output blocked too (the depthwise kernel's path of bounds
  // in registers, the Winograd outputs finished at AVX-512's width).
  const bool blocked_output = c.blocked_input && s.frames == 1;
  if (blocked_output) k->use_native_output_layout();
  const std::int64_t frames = s.frames, videos = s.batch / frames;
  std::vector<float> given = frames > 1 ? as_videos(x, frames, s.in_channels, plane, true) : x;
  if (c.blocked_input) given = testing::relayout(given, videos, s.in_channels, frames * plane, true);
  const auto shape_of = [&](std::int64_t channels, std::int64_t height, std::int64_t width) {
    core::static_shape shape{static_cast<std::uint64_t>(videos), static_cast<std::uint64_t>(channels),
                             static_cast<std::uint64_t>(height), static_cast<std::uint64_t>(width)};
    if (frames > 1) shape.insert(shape.begin() + 2, static_cast<std::uint64_t>(frames));
    return shape;
  };
  std::vector<float> filter = f;
  core::static_shape filter_shape{static_cast<std::uint64_t>(s.out_channels),
                                  static_cast<std::uint64_t>(filter_inputs), 3, 3};
  if (s.frame_window > 1)
    filter_shape.insert(filter_shape.begin() + 2, static_cast<std::uint64_t>(s.frame_window));
  tensor_list inputs{core::tensor_handle_wrap_memory(
                         core::element_type_f32, shape_of(s.in_channels, s.height, s.width), given.data()),
                     core::tensor_handle_wrap_memory(core::element_type_f32, filter_shape, filter.data())};
  std::vector<long double> magnitude;
  const std::vector<long double> want = exact_reference(c, x, f, bias, magnitude);
  // The rounding bound of the Winograd sums (AgreesWithTheWindowsOnAnyThreadCount).
  const long double bound = std::ldexp(1.0L, -16);
  // Outputs whose windows read a non-finite value (a bounding step may make them finite again:
  // exactly its bound then).
  std::size_t non_finite = 0;
  for (long double v : magnitude) non_finite += std::isfinite(v) ? 0 : 1;
  EXPECT_GT(non_finite, 0u);
  for (const int threads : {1, 4}) {
    const scoped_thread_count count(threads);
    std::vector<float> y(want.size(), 12345.0f);
    tensor_list outputs{core::tensor_handle_wrap_memory(
        core::element_type_f32, shape_of(s.out_channels, s.out_height(), s.out_width()), y.data())};
    k->run(outputs, inputs, kernel_context{});
    if (blocked_output)
      y = testing::relayout(y, s.batch, s.out_channels, s.out_height() * s.out_width(), false);
    if (frames > 1) y = as_videos(y, frames, s.out_channels, s.out_height() * s.out_width(), false);
    std::size_t bad = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
      const long double w = want[i];
      const bool same = std::isnan(w) ? std::isnan(y[i])
                        : std::isinf(w) || !std::isfinite(magnitude[i])
                            ? y[i] == static_cast<float>(w)
                            : std::isfinite(y[i]) && std::fabs(y[i] - w) <= bound * magnitude[i];
      if (!same && ++bad <= 5)
        ADD_FAILURE() << threads << " threads, element " << i << ": " << y[i] << ", want "
                      << static_cast<double>(w);
    }
    EXPECT_EQ(bad, 0u) << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WinogradNonFinite, ::testing::ValuesIn(nonfinite_cases),
                         [](const ::testing::TestParamInfo<nonfinite_case>& info) {
                           return info.param.name;
                         });

// What the kernels do not take: for Winograd output channels that are not whole blocks of 16, too
// few input channels, fewer than 9 blocks of the output an image, too many channel pairs, a large
// transformed filter over few patches, too little work for the threads, few channels on small images on
// several threads, a stride; for the 1x1 kernel channels that are not whole blocks of 8, more than 14x14
// output pixels over all the images (7x7 on one thread), a stride above 2 or of 2 from fewer than 256
// channels.
TEST(BlockedConvolution, RefusesShapesItDoesNotTakeOrThatDoNotPay) {
  const scoped_thread_count one(1);
  EXPECT_TRUE(dnnl_conv::winograd3x3_fits({1, 16, 16, 13, 13}));
  EXPECT_TRUE(dnnl_conv::winograd3x3_fits({1, 64, 64, 56, 56}));
  EXPECT_FALSE(dnnl_conv::winograd3x3_fits({1, 16, 24, 16, 16}));
  EXPECT_FALSE(dnnl_conv::winograd3x3_fits({1, 8, 16, 16, 16}));
  EXPECT_FALSE(dnnl_conv::winograd3x3_fits({1, 20, 16, 16, 16}));
  EXPECT_FALSE(dnnl_conv::winograd3x3_fits({1, 64, 64, 8, 12}));
  EXPECT_TRUE(dnnl_conv::winograd3x3_fits({1, 2048, 512, 28, 28}));
  EXPECT_FALSE(dnnl_conv::winograd3x3_fits({1, 2048, 1024, 16, 16}));
  // A transformed filter beyond 16 MiB (512 channels: 36 MiB) over fewer than 32 patches: VGG's
  // 14x14 layers; their 28x28 ones (49 patches) and two images of 14x14 pay. Patches of 4x4 take
  // the 14x14 ones (49 of them, 16 MiB transformed) and 7x7 (16, where 6x6 patches would be 4), of
  // the shapes the direct kernel's bands take at AVX-512's width those over 32 patches and more
  // alone; not 128 to 32 channels nor 1,024 by 1,024 (64 MiB transformed).
  EXPECT_TRUE(dnnl_conv::winograd3x3_fits({1, 512, 512, 14, 14}));
  EXPECT_EQ(dnnl_conv::winograd3x3_fits({1, 512, 512, 7, 7}), !has_avx512());
  EXPECT_EQ(dnnl_conv::winograd3x3_fits({1, 128, 128, 7, 7}), !has_avx512());
  EXPECT_FALSE(dnnl_conv::winograd3x3_fits({1, 128, 32, 7, 7}));
  EXPECT_FALSE(dnnl_conv::winograd3x3_fits({1, 1024, 1024, 7, 7}));
  EXPECT_TRUE(dnnl_conv::winograd3x3_fits({1, 512, 512, 28, 28}));
  EXPECT_TRUE(dnnl_conv::winograd3x3_fits({2, 512, 512, 14, 14}));
  // On one thread a held filter of more than 100 KB a patch over fewer than 32 patches, or of half
  // a megabyte and more and 10 KB a patch, goes to the direct kernel, where it takes the shape (256
  // channels over 10x10: 1 MB a patch; 128 to 32 over 14x14, 590 KB in all and 37 KB a patch); not
  // 32 channels over 14x14 (147 KB in all), 16 over 13x13, nor 256 over 28x28 (49 patches). The
  // 4x4 patches take 256 and 128 channels over 14x14 (49 patches) at either width.
  const auto direct_takes = [](dnnl_conv::conv_shape s) {
    s.window = 3;
    s.padding = 1;
    return dnnl_conv::direct3x3_fits(s);
  };
  for (const dnnl_conv::conv_shape& s :
       {dnnl_conv::conv_shape{1, 256, 256, 10, 10}, dnnl_conv::conv_shape{1, 128, 32, 14, 14}})
    EXPECT_EQ(dnnl_conv::winograd3x3_fits(s), !direct_takes(s));
  EXPECT_TRUE(dnnl_conv::winograd3x3_fits({1, 256, 256, 14, 14}));
  EXPECT_TRUE(dnnl_conv::winograd3x3_fits({1, 128, 128, 14, 14}));
  // Bands of rows past 8x8 pixels are AVX-512's alone, but where Winograd leaves the shape for its
  // transformed filter.
  EXPECT_EQ(direct_takes({1, 256, 256, 14, 14}), has_avx512());
  EXPECT_TRUE(direct_takes({1, 512, 512, 14, 14}));
  EXPECT_EQ(direct_takes({1, 512, 512, 28, 28}), has_avx512());
  // Of data without padding of its own, the direct kernel of the window as it is.
  EXPECT_EQ(dnnl_conv::winograd3x3_fits({1, 256, 256, 16, 16, 1, 1, 3, 0}),
            !dnnl_conv::direct3x3_fits({1, 256, 256, 16, 16, 1, 1, 3, 0}));
  EXPECT_TRUE(dnnl_conv::winograd3x3_fits({1, 32, 32, 14, 14}));
  EXPECT_TRUE(dnnl_conv::winograd3x3_fits({1, 32, 32, 109, 109, 1, 1, 3, 0}));
  EXPECT_TRUE(dnnl_conv::winograd3x3_fits({1, 256, 256, 28, 28}));
  // The products of 80x80 patches by 2,048 output channels would need a table of 1.9 GB.
  EXPECT_FALSE(dnnl_conv::winograd3x3_fits({1, 256, 2048, 320, 320}));
  // A dilation whose phases are not all alike.
  EXPECT_TRUE(dnnl_conv::winograd3x3_fits({1, 64, 64, 16, 28, 1, 4}));
  EXPECT_FALSE(dnnl_conv::winograd3x3_fits({1, 64, 64, 16, 30, 1, 4}));
  // The kernel of a dilated window's taps: not where the taps read the data for most outputs.
  EXPECT_TRUE(dnnl_conv::sparse_taps_fits({1, 16, 32, 14, 14, 1, 12}));
  EXPECT_FALSE(dnnl_conv::sparse_taps_fits({1, 16, 32, 28, 28, 1, 4}));
  EXPECT_TRUE(dnnl_conv::sparse_taps_fits({1, 16, 32, 28, 28, 1, 12}));
  EXPECT_FALSE(dnnl_conv::sparse_taps_fits({1, 16, 24, 14, 14, 1, 12}));
  EXPECT_FALSE(dnnl_conv::sparse_taps_fits({1, 16, 32, 14, 14, 1, 1}));
  // Unfolded windows, on one thread too: not of fewer than 9x9 values, more than 4 channels or 512
  // values a window (1,024 in crowded runs), or a padding as large as the window.
  EXPECT_TRUE(dnnl_conv::unfolded_fits({1, 3, 64, 224, 224, 4, 1, 11, 2}));
  inferium::testing::run_as_on_threads(8, [] {
    EXPECT_TRUE(dnnl_conv::unfolded_fits({1, 3, 64, 224, 224, 4, 1, 11, 2}));
    EXPECT_FALSE(dnnl_conv::unfolded_fits({1, 3, 64, 224, 224, 2, 1, 7, 3}));
    EXPECT_FALSE(dnnl_conv::unfolded_fits({1, 8, 64, 224, 224, 4, 1, 11, 2}));
    EXPECT_FALSE(dnnl_conv::unfolded_fits({1, 4, 64, 224, 224, 4, 1, 12, 2}));
    EXPECT_FALSE(dnnl_conv::unfolded_fits({1, 3, 64, 224, 224, 4, 1, 11, 11}));
    EXPECT_FALSE(dnnl_conv::unfolded_fits({1, 3, 768, 224, 224, 16, 1, 16, 0}));
    EXPECT_TRUE(dnnl_conv::unfolded_takes({1, 3, 768, 224, 224, 16, 1, 16, 0}));
    EXPECT_TRUE(dnnl_conv::unfolded_takes({1, 4, 768, 224, 224, 16, 1, 16, 0}));
    EXPECT_FALSE(dnnl_conv::unfolded_takes({1, 3, 768, 224, 224, 32, 1, 32, 0}));
  });
  // The direct kernel of few channels, at AVX2's width for crowded runs, at AVX-512's for quiet
  // ones too: the stems of 7x7 of stride 2 and 3x3 of stride 2, AlexNet's 11x11 of stride 4 (at
  // AVX2's width in quiet runs too, and the 7x7 on several threads); not of a stride equal to the
  // window (patches side by side), of stride 3, of more than 4 input channels, of output channels
  // not in blocks of 16 (at AVX2's width, in blocks of 16 and a last block of 8), of windows past 11
  // or a padding as large as the window.
  for (const conv_shape& s :
       {conv_shape{1, 3, 64, 224, 224, 2, 1, 7, 3}, conv_shape{1, 3, 32, 224, 224, 2, 1, 3, 1},
        conv_shape{1, 3, 64, 224, 224, 4, 1, 11, 2}}) {
    EXPECT_TRUE(dnnl_conv::few_channels_takes(s));
    EXPECT_EQ(dnnl_conv::few_channels_fits(s), has_avx512() || s.stride == 4);
  }
  inferium::testing::run_as_on_threads(8, [] {
    EXPECT_TRUE(dnnl_conv::few_channels_fits({1, 3, 64, 224, 224, 2, 1, 7, 3}));
    EXPECT_EQ(dnnl_conv::few_channels_fits({1, 3, 32, 224, 224, 2, 1, 3, 1}), has_avx512());
  });
  EXPECT_EQ(dnnl_conv::few_channels_takes({1, 3, 24, 224, 224, 2, 1, 3, 1}), !has_avx512());
  EXPECT_FALSE(dnnl_conv::few_channels_fits({1, 3, 24, 224, 224, 2, 1, 3, 1}));
  for (const conv_shape& s :
       {conv_shape{1, 3, 96, 224, 224, 4, 1, 4, 0}, conv_shape{1, 3, 64, 224, 224, 3, 1, 7, 3},
        conv_shape{1, 5, 64, 224, 224, 2, 1, 7, 3}, conv_shape{1, 3, 20, 224, 224, 2, 1, 3, 1},
        conv_shape{1, 3, 8, 224, 224, 2, 1, 3, 1}, conv_shape{1, 3, 64, 224, 224, 4, 1, 12, 2},
        conv_shape{1, 3, 64, 224, 224, 2, 1, 3, 3}})
    EXPECT_FALSE(dnnl_conv::few_channels_takes(s));
  // The direct 3x3 kernel: up to 8x8 output pixels of strides 1 and 2, from 64 input channels,
  // whole blocks of 16 output channels, the window of 3 and padding of 1.
  EXPECT_TRUE(dnnl_conv::direct3x3_fits({1, 512, 512, 7, 7, 1, 1, 3, 1}));
  EXPECT_TRUE(dnnl_conv::direct3x3_fits({1, 256, 512, 14, 14, 2, 1, 3, 1}));
  EXPECT_TRUE(dnnl_conv::direct3x3_fits({1, 128, 32, 7, 7, 1, 1, 3, 1}));
  // Of stride 2 past 8x8 output pixels up to 56x56: at AVX-512's width from 16 input channels on
  // any thread count, at AVX2's from 64 on one thread.
  for (const int threads : {1, 8})
    inferium::testing::run_as_on_threads(threads, [threads] {
      const bool takes = has_avx512() || (has_avx2_fma() && threads == 1);
      EXPECT_EQ(dnnl_conv::direct3x3_fits({1, 128, 256, 28, 28, 2, 1, 3, 1}), takes);
      EXPECT_EQ(dnnl_conv::direct3x3_fits({1, 128, 128, 56, 56, 2, 1, 3, 1}), takes);
      EXPECT_EQ(dnnl_conv::direct3x3_fits({1, 144, 144, 199, 39, 2, 1, 3, 0}), takes);
      EXPECT_EQ(dnnl_conv::direct3x3_fits({1, 24, 96, 112, 112, 2, 1, 3, 1}), has_avx512());
      EXPECT_FALSE(dnnl_conv::direct3x3_fits({1, 128, 128, 114, 114, 2, 1, 3, 1}));
      // A crowded run takes them at AVX2's width on any thread count.
      EXPECT_EQ(dnnl_conv::direct3x3_takes({1, 128, 256, 28, 28, 2, 1, 3, 1}), has_avx2_fma());
      EXPECT_EQ(dnnl_conv::direct3x3_takes({1, 144, 144, 199, 39, 2, 1, 3, 0}), has_avx2_fma());
      EXPECT_EQ(dnnl_conv::direct3x3_takes({1, 24, 96, 112, 112, 2, 1, 3, 1}), has_avx512());
      EXPECT_FALSE(dnnl_conv::direct3x3_takes({1, 128, 128, 114, 114, 2, 1, 3, 1}));
      EXPECT_FALSE(dnnl_conv::direct3x3_fits({1, 24, 96, 114, 114, 2, 1, 3, 1}));
      EXPECT_FALSE(dnnl_conv::direct3x3_fits({1, 8, 96, 56, 56, 2, 1, 3, 1}));
    });
  // Of stride 1 past 8x8 output pixels at AVX-512's width, from 16 input channels.
  EXPECT_EQ(dnnl_conv::direct3x3_fits({1, 256, 256, 9, 8, 1, 1, 3, 1}), has_avx512());
  EXPECT_EQ(dnnl_conv::direct3x3_fits({1, 16, 64, 55, 55, 1, 1, 3, 1}), has_avx512());
  EXPECT_FALSE(dnnl_conv::direct3x3_fits({1, 8, 64, 55, 55, 1, 1, 3, 1}));
  // Of stride 1 and no padding from 11x11 at AVX-512's width.
  EXPECT_EQ(dnnl_conv::direct3x3_fits({1, 32, 32, 111, 111, 1, 1, 3, 0}), has_avx512());
  EXPECT_FALSE(dnnl_conv::direct3x3_fits({1, 32, 32, 10, 12, 1, 1, 3, 0}));
  EXPECT_FALSE(dnnl_conv::direct3x3_fits({1, 32, 64, 7, 7, 1, 1, 3, 1}));
  EXPECT_FALSE(dnnl_conv::direct3x3_fits({1, 64, 24, 7, 7, 1, 1, 3, 1}));
  EXPECT_FALSE(dnnl_conv::direct3x3_fits({1, 64, 64, 7, 7, 1, 1, 1, 0}));
  EXPECT_FALSE(dnnl_conv::direct3x3_fits({1, 64, 64, 7, 7, 1, 2, 3, 1}));
  EXPECT_EQ(dnnl_conv::direct3x3_fits({1, 512, 512, 28, 28, 1, 4, 3, 4}), has_avx512());
  EXPECT_FALSE(dnnl_conv::direct3x3_fits({1, 512, 512, 28, 28, 2, 2, 3, 2}));
  EXPECT_FALSE(dnnl_conv::direct3x3_fits({1, 64, 64, 21, 21, 3, 1, 3, 1}));
  EXPECT_FALSE(dnnl_conv::direct3x3_fits({1, 64, 64, 7, 7, 1, 1, 3, 2}));
  inferium::testing::run_as_on_threads(8, [] {
    // On eight threads, fewer than 8 blocks of 16 output channels a run.
    EXPECT_FALSE(dnnl_conv::direct3x3_fits({1, 128, 32, 7, 7, 1, 1, 3, 1}));
    EXPECT_TRUE(dnnl_conv::direct3x3_fits({4, 128, 32, 7, 7, 1, 1, 3, 1}));
    EXPECT_TRUE(dnnl_conv::direct3x3_fits({1, 512, 512, 7, 7, 1, 1, 3, 1}));
  });
  EXPECT_EQ(dnnl_conv::make_winograd3x3_kernel({1, 16, 24, 16, 16}, nullptr, {}, {}, 2, nullptr), nullptr);
  // Frames of videos, and windows over frames: Winograd takes both, the direct kernel frames of a
  // window of one frame, the others neither.
  EXPECT_TRUE(dnnl_conv::winograd3x3_fits({6, 64, 64, 16, 16, 1, 1, 1, 0, 3, 3}));
  EXPECT_TRUE(dnnl_conv::direct3x3_fits({6, 512, 512, 7, 7, 1, 1, 3, 1, 3}));
  EXPECT_FALSE(dnnl_conv::direct3x3_fits({6, 512, 512, 7, 7, 1, 1, 3, 1, 3, 3}));
  EXPECT_FALSE(dnnl_conv::direct3x3_fits({1, 512, 512, 7, 7, 1, 1, 3, 1, 1, 3}));
  EXPECT_FALSE(dnnl_conv::sparse_taps_fits({2, 16, 32, 14, 14, 1, 12, 1, 0, 2}));
  EXPECT_FALSE(dnnl_conv::sparse_taps_fits({1, 16, 32, 14, 14, 1, 12, 1, 0, 1, 3}));
  EXPECT_FALSE(dnnl_conv::grouped3x3_fits({2, 32, 32, 9, 14, 1, 1, 1, 0, 2}, 4));
  inferium::testing::run_as_on_threads(8, [] {
    EXPECT_FALSE(dnnl_conv::blocked_pointwise_fits({2, 64, 64, 7, 7, 1, 1, 1, 0, 2}));
    EXPECT_FALSE(dnnl_conv::unfolded_fits({2, 3, 64, 224, 224, 4, 1, 11, 2, 2}));
  });
  inferium::testing::run_as_on_threads(4, [] {
    EXPECT_TRUE(dnnl_conv::blocked_pointwise_fits({1, 8, 8, 14, 14}));
    // The pixels of all the images: four of 7x7, not three of 14x14 (but at AVX-512's width, where
    // every one of stride 1 into 32 channels and more fits).
    EXPECT_TRUE(dnnl_conv::blocked_pointwise_fits({4, 64, 64, 7, 7}));
    EXPECT_EQ(dnnl_conv::blocked_pointwise_fits({3, 64, 64, 14, 14}), has_avx512());
    // Of channels short of whole blocks, stride 1 alone.
    EXPECT_TRUE(dnnl_conv::blocked_pointwise_fits({1, 12, 16, 7, 7}));
    EXPECT_TRUE(dnnl_conv::blocked_pointwise_fits({1, 16, 20, 7, 7}));
    EXPECT_FALSE(dnnl_conv::blocked_pointwise_fits({1, 12, 16, 14, 14, 2}));
    EXPECT_FALSE(dnnl_conv::blocked_pointwise_fits({1, 16, 20, 14, 14, 2}));
    EXPECT_FALSE(dnnl_conv::blocked_pointwise_fits({1, 16, 16, 14, 15}));
    EXPECT_TRUE(dnnl_conv::blocked_pointwise_fits({1, 512, 16, 28, 28, 2}));
    EXPECT_TRUE(dnnl_conv::blocked_pointwise_fits({1, 256, 16, 28, 28, 2}));
    EXPECT_FALSE(dnnl_conv::blocked_pointwise_fits({1, 128, 16, 28, 28, 2}));
    EXPECT_FALSE(dnnl_conv::blocked_pointwise_fits({1, 512, 16, 14, 14, 3}));
    // Without AVX-512, filters of 2^14 weights and more, short of 2^17, into 14x14 and 12x12 go to
    // the primitive (with it, short of 2^18), into two images of 7x9 those of 2^18 and more, into
    // 7x7 (two images of them too) and of stride 2 into one image none.
    EXPECT_TRUE(dnnl_conv::blocked_pointwise_fits({1, 256, 1024, 14, 14}));
    EXPECT_TRUE(dnnl_conv::blocked_pointwise_fits({1, 1024, 512, 14, 14}));
    EXPECT_TRUE(dnnl_conv::blocked_pointwise_fits({1, 128, 1024, 14, 14}));
    EXPECT_TRUE(dnnl_conv::blocked_pointwise_fits({1, 1024, 248, 14, 14}));
    EXPECT_EQ(dnnl_conv::blocked_pointwise_fits({1, 1024, 120, 14, 14}), has_avx512());
    EXPECT_EQ(dnnl_conv::blocked_pointwise_fits({1, 480, 64, 14, 14}), has_avx512());
    EXPECT_EQ(dnnl_conv::blocked_pointwise_fits({1, 64, 256, 14, 14}), has_avx512());
    EXPECT_EQ(dnnl_conv::blocked_pointwise_fits({1, 768, 128, 12, 12}), has_avx512());
    EXPECT_TRUE(dnnl_conv::blocked_pointwise_fits({1, 512, 24, 14, 14}));
    EXPECT_TRUE(dnnl_conv::blocked_pointwise_fits({1, 240, 40, 14, 14}));
    EXPECT_TRUE(dnnl_conv::blocked_pointwise_fits({1, 832, 384, 7, 7}));
    EXPECT_TRUE(dnnl_conv::blocked_pointwise_fits({2, 528, 280, 7, 9}));
    EXPECT_EQ(dnnl_conv::blocked_pointwise_fits({2, 1024, 512, 7, 9}), has_avx512());
    EXPECT_TRUE(dnnl_conv::blocked_pointwise_fits({2, 512, 2048, 7, 7}));
    EXPECT_TRUE(dnnl_conv::blocked_pointwise_fits({1, 512, 1024, 28, 28, 2}));
    EXPECT_TRUE(dnnl_conv::blocked_pointwise_fits({1, 256, 512, 28, 28, 2}));
    EXPECT_TRUE(dnnl_conv::blocked_pointwise_fits({1, 1024, 2048, 14, 14, 2}));
    // At AVX-512's width over 28x28 and more from 2^14 weights on, and of stride 1 into 32
    // channels and more; not into fewer (MnasNet's projections), nor of stride 2 from fewer than
    // 256 channels.
    EXPECT_EQ(dnnl_conv::blocked_pointwise_fits({1, 64, 256, 56, 56}), has_avx512());
    EXPECT_EQ(dnnl_conv::blocked_pointwise_fits({1, 128, 256, 28, 28}), has_avx512());
    EXPECT_EQ(dnnl_conv::blocked_pointwise_fits({1, 24, 144, 56, 56}), has_avx512());
    EXPECT_FALSE(dnnl_conv::blocked_pointwise_fits({1, 72, 24, 56, 56}));
    EXPECT_FALSE(dnnl_conv::blocked_pointwise_fits({1, 32, 64, 56, 56, 2}));
  });
  // On one thread up to 98 pixels, and at AVX-512's width every shape.
  EXPECT_TRUE(dnnl_conv::blocked_pointwise_fits({1, 16, 16, 7, 7}));
  EXPECT_EQ(dnnl_conv::blocked_pointwise_fits({3, 16, 16, 7, 7}), has_avx512());
  EXPECT_EQ(dnnl_conv::blocked_pointwise_fits({1, 16, 16, 14, 14}), has_avx512());
  EXPECT_EQ(dnnl_conv::blocked_pointwise_fits({1, 32, 16, 14, 14}), has_avx512());
  EXPECT_EQ(dnnl_conv::blocked_pointwise_fits({1, 16, 96, 112, 112, 2}), has_avx512());
  EXPECT_EQ(dnnl_conv::blocked_pointwise_fits({1, 256, 128, 56, 56}), has_avx512());
  // On one thread by its steps too, over up to 14x14 pixels of stride 1 from 2^16 weights, of
  // relus, clamps and an added tensor: not of a swish, a deeper or a wider filter, nor on eight
  // threads.
  const std::vector<conv_step> relu_only{relu}, adding{add, relu};
  EXPECT_TRUE(dnnl_conv::blocked_pointwise_fits_alone({1, 408, 408, 14, 14}, relu_only));
  EXPECT_TRUE(dnnl_conv::blocked_pointwise_fits_alone({1, 480, 368, 14, 14}, {}));
  EXPECT_TRUE(dnnl_conv::blocked_pointwise_fits_alone({1, 408, 408, 14, 14}, adding));
  EXPECT_FALSE(dnnl_conv::blocked_pointwise_fits_alone({1, 408, 408, 14, 14}, {swish}));
  EXPECT_FALSE(dnnl_conv::blocked_pointwise_fits_alone({1, 1024, 256, 14, 14}, relu_only));
  EXPECT_FALSE(dnnl_conv::blocked_pointwise_fits_alone({1, 112, 672, 14, 14}, relu_only));
  EXPECT_FALSE(dnnl_conv::blocked_pointwise_fits_alone({1, 248, 248, 14, 14}, relu_only));
  EXPECT_FALSE(dnnl_conv::blocked_pointwise_fits_alone({1, 408, 408, 28, 28}, relu_only));
  EXPECT_FALSE(dnnl_conv::blocked_pointwise_fits_alone({2, 408, 408, 14, 14}, relu_only));
  EXPECT_FALSE(dnnl_conv::blocked_pointwise_fits_alone({1, 408, 408, 28, 28, 2}, relu_only));
  inferium::testing::run_as_on_threads(8, [&] {
    EXPECT_FALSE(dnnl_conv::blocked_pointwise_fits_alone({1, 408, 408, 14, 14}, relu_only));
  });
  // On eight threads Winograd takes 16 patches x 256 x 256 channels (ResNet's 14x14 layers), not
  // SqueezeNet's 16 x 64 x 256; at AVX-512's width it leaves up to 2 Mi patch and channel pairs
  // over up to 28x28 pixels to the direct kernel (ResNet's 14x14 layers too), not Wide ResNet's
  // 256 channels over 28x28.
  inferium::testing::run_as_on_threads(8, [] {
    EXPECT_EQ(dnnl_conv::winograd3x3_fits({1, 256, 256, 14, 14}), !has_avx512());
    EXPECT_TRUE(dnnl_conv::winograd3x3_fits({1, 256, 256, 28, 28}));
    EXPECT_FALSE(dnnl_conv::winograd3x3_fits({1, 64, 256, 13, 13}));
    EXPECT_FALSE(dnnl_conv::winograd3x3_fits({1, 256, 256, 28, 28, 2}));
    // Nor, of 64 x 64 channel pairs or fewer, images of fewer than 512 patches, which one thread
    // takes, but for 64 channels into 64: ResNet-18's 56x56 layers, VGG-16's of 224x224, Inception
    // v3's 32 into 64 over 109x109 and ResNet-18's 128-channel ones of 28x28 are taken,
    // DenseNet-121's 128 into 32 over 56x56 not.
    EXPECT_FALSE(dnnl_conv::winograd3x3_fits({1, 32, 96, 56, 56}));
    EXPECT_FALSE(dnnl_conv::winograd3x3_fits({1, 32, 64, 88, 88}));
    EXPECT_TRUE(dnnl_conv::winograd3x3_fits({1, 32, 64, 109, 109}));
    EXPECT_TRUE(dnnl_conv::winograd3x3_fits({1, 32, 64, 128, 128}));
    EXPECT_TRUE(dnnl_conv::winograd3x3_fits({1, 64, 64, 56, 56}));
    EXPECT_FALSE(dnnl_conv::winograd3x3_fits({1, 128, 32, 56, 56}));
    EXPECT_TRUE(dnnl_conv::winograd3x3_fits({1, 48, 48, 224, 224}));
    EXPECT_TRUE(dnnl_conv::winograd3x3_fits({1, 64, 64, 224, 224}));
    EXPECT_EQ(dnnl_conv::winograd3x3_fits({1, 128, 128, 28, 28}), !has_avx512());
    // 32 Ki patch and channel pairs a thread where the pairs outweigh the channels 64 times:
    // GoogLeNet's 96 to 208 over 14x14 (16 patches), not 80 to 160 nor Inception v3's 96 to 96 over
    // 25x25 (49 patches).
    EXPECT_EQ(dnnl_conv::winograd3x3_fits({1, 96, 208, 14, 14}), !has_avx512());
    EXPECT_FALSE(dnnl_conv::winograd3x3_fits({1, 80, 160, 14, 14}));
    EXPECT_FALSE(dnnl_conv::winograd3x3_fits({1, 96, 96, 25, 25}));
    EXPECT_FALSE(dnnl_conv::winograd3x3_fits({1, 64, 96, 25, 25}));
    // The grouped kernel: groups of 2 or 4, as many outputs as inputs in whole blocks of 8, strides
    // 1 and 2.
    EXPECT_TRUE(dnnl_conv::grouped3x3_fits({1, 128, 128, 56, 56}, 4));
    EXPECT_FALSE(dnnl_conv::grouped3x3_fits({1, 128, 128, 56, 56}, 8));
    EXPECT_FALSE(dnnl_conv::grouped3x3_fits({1, 128, 128, 56, 56}, 1));
    EXPECT_FALSE(dnnl_conv::grouped3x3_fits({1, 12, 12, 8, 8}, 4));
    EXPECT_FALSE(dnnl_conv::grouped3x3_fits({1, 16, 32, 8, 8}, 4));
    EXPECT_FALSE(dnnl_conv::grouped3x3_fits({1, 16, 16, 8, 8, 3}, 4));
    // The kernel of whole blocks: groups of 8, 16 and 24 on any thread count, channels of whole
    // groups, as many outputs as inputs, strides 1 and 2.
    EXPECT_TRUE(dnnl_conv::grouped_blocks3x3_fits({1, 104, 104, 28, 28}, 8));
    EXPECT_TRUE(dnnl_conv::grouped_blocks3x3_fits({1, 48, 48, 112, 112, 2}, 16));
    for (const int threads : {1, 4, 8})
      inferium::testing::run_as_on_threads(threads, [] {
        EXPECT_TRUE(dnnl_conv::grouped_blocks3x3_fits({1, 48, 48, 14, 14}, 24));
      });
    EXPECT_FALSE(dnnl_conv::grouped_blocks3x3_fits({1, 48, 48, 14, 14}, 32));
    EXPECT_FALSE(dnnl_conv::grouped_blocks3x3_fits({1, 48, 48, 14, 14}, 4));
    EXPECT_FALSE(dnnl_conv::grouped_blocks3x3_fits({1, 40, 40, 14, 14}, 16));
    EXPECT_FALSE(dnnl_conv::grouped_blocks3x3_fits({1, 32, 48, 14, 14}, 16));
    EXPECT_FALSE(dnnl_conv::grouped_blocks3x3_fits({1, 32, 32, 14, 14, 3}, 8));
    EXPECT_FALSE(dnnl_conv::grouped_blocks3x3_fits({1, 32, 32, 14, 14, 1, 2}, 8));
    EXPECT_FALSE(dnnl_conv::grouped_blocks3x3_fits({2, 32, 32, 14, 14, 1, 1, 1, 0, 2}, 8));
    // Winograd's grouped kernel: patches of 6x6 over more than 7x7 where they take fewer products.
    EXPECT_TRUE(dnnl_conv::grouped_large_tiles({1, 408, 408, 14, 14}));
    EXPECT_TRUE(dnnl_conv::grouped_large_tiles({1, 168, 168, 28, 28}));
    EXPECT_FALSE(dnnl_conv::grouped_large_tiles({1, 912, 912, 7, 7}));
    EXPECT_FALSE(dnnl_conv::grouped_large_tiles({1, 24, 24, 6, 8}));
    // The depthwise kernel: as many outputs as inputs, 8 and more (short of a whole last block
    // too), strides 1 and 2, windows of 3, 5 and 7 padded by half of it, no dilation or frames.
    EXPECT_TRUE(dnnl_conv::depthwise_fits({1, 576, 576, 14, 14, 1, 1, 3, 1}));
    EXPECT_TRUE(dnnl_conv::depthwise_fits({1, 12, 12, 8, 8, 1, 1, 3, 1}));
    EXPECT_TRUE(dnnl_conv::depthwise_fits({1, 58, 58, 28, 28, 2, 1, 3, 1}));
    EXPECT_FALSE(dnnl_conv::depthwise_fits({1, 6, 6, 8, 8, 1, 1, 3, 1}));
    EXPECT_TRUE(dnnl_conv::depthwise_fits({1, 8, 8, 1, 1, 2, 1, 3, 1}));
    EXPECT_TRUE(dnnl_conv::depthwise_fits({1, 1152, 1152, 7, 7, 1, 1, 5, 2}));
    EXPECT_TRUE(dnnl_conv::depthwise_fits({1, 16, 16, 9, 9, 2, 1, 7, 3}));
    EXPECT_FALSE(dnnl_conv::depthwise_fits({1, 576, 576, 14, 14}));
    EXPECT_FALSE(dnnl_conv::depthwise_fits({1, 16, 16, 9, 9, 1, 1, 5, 1}));
    EXPECT_FALSE(dnnl_conv::depthwise_fits({1, 16, 16, 9, 9, 1, 1, 9, 4}));
    EXPECT_FALSE(dnnl_conv::depthwise_fits({1, 16, 32, 8, 8, 1, 1, 3, 1}));
    EXPECT_FALSE(dnnl_conv::depthwise_fits({1, 16, 16, 8, 8, 3, 1, 3, 1}));
    EXPECT_FALSE(dnnl_conv::depthwise_fits({1, 16, 16, 8, 8, 1, 2, 3, 1}));
    EXPECT_FALSE(dnnl_conv::depthwise_fits({2, 16, 16, 8, 8, 1, 1, 3, 1, 2}));
  });
}

}  // namespace
}  // namespace inferium::compute
