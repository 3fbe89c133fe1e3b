#pragma once
// Computing the layer cache from the model when no cache file is given: a layer graph over the
// model, cut into layers and grouped by the layer passes in the way the layer mode option selects,
// tuned by the count options and the debug list options; the layers and groups then become the
// records and group map of the cache, which is also written out when the output path is set.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "inferium/plugin/program_build/layer_cache.hpp"
#include "inferium/plugin/layer_graph/fatal_error.hpp"
#include "inferium/plugin/layer_graph/grouping_context.hpp"
#include "inferium/plugin/options/program_options.hpp"

namespace inferium::graph {
class model;
}

namespace inferium::plugin {

class option_set;

// The object the layer passes work on, the counts and lists handed to it, and one rule of a
// debug list (kind 0 an op rule, 1 a parameter rule).
using layer_graph = transformations::grouping_context;
using layer_pass_parameters = transformations::grouping_settings;
using debug_list_entry = transformations::marking_rule;
inline constexpr std::int32_t debug_list_op_kind = 0;
inline constexpr std::int32_t debug_list_parameter_kind = 1;
inline constexpr std::string_view debug_list_op_word = "Op";
inline constexpr std::string_view debug_list_parameter_word = "P";

// The kind text of the layers whose sub-models are run in chunks; the fifth layer mode lists it.
inline constexpr std::string_view chunking_kind_text = "CHUNKED";
static_assert(chunking_kind_text.size() == 7);

// The least first count: smaller option values are raised to it.
inline constexpr std::uint64_t min_first_layer_count = 10;

// The preset second debug list, stored under the first seven-character mode word.
inline constexpr std::string_view layer_preset_list_text =
    "Op:MatMul/GEMM,Op:Convolution/CONV,Op:Softmax/NORM,Op:MVN/NORM,Op:Interpolate/RESIZE,P:Attention/ATTN,"
    "P:Gelu/A,Op:TopK/SORT,Op:NonMaxSuppression/NMS,Op:ScatterUpdate/SCATTER";
static_assert(layer_preset_list_text.size() == 173);
const std::map<std::string, std::string>& layer_preset_table();

struct layer_build_state {
  std::shared_ptr<graph::model> model;
  std::shared_ptr<layer_graph> graph;
  option_set& options;
};

// The mode of the layer mode option's word; any other text gives `grouping` after a level-2 trace.
layer_group_mode read_layer_mode_option(const layer_build_state& state);

// One item "Kind:first/second"; false (with a level-2 trace) when it has no ':' or no '/', or an
// unknown kind word. `make_debug_list_entry` keeps only an item whose two parts are non-empty.
bool parse_debug_list_item(const std::string& item, debug_list_entry& entry);
bool make_debug_list_entry(const std::string& item, debug_list_entry& entry);
// The items of a ","-separated list; malformed items are dropped.
std::vector<debug_list_entry> parse_debug_list_text(const std::string& text);
std::vector<debug_list_entry> parse_debug_entry_list_option(const option_set& options);
// A preset name is replaced by the preset's list first.
std::vector<debug_list_entry> parse_preset_entry_list(const std::string& text);
// The non-empty pieces of a ","-separated list.
std::vector<std::string> split_name_list(const std::string& text);

// The mode-specific pass sequences on the state's graph.
void layer_pass_sequence_1(layer_build_state& state);
void layer_pass_sequence_2(layer_build_state& state);
void layer_pass_sequence_3(layer_build_state& state);

// The graph of the model cut into layers and grouped as the options say. The sixth mode turns the
// reshape switch of the option set on for the rest of the build.
layer_build_state build_layer_records(const std::shared_ptr<graph::model>& model, option_set& options);
// The cache of the graph's layers and groups (total value 1.0); written to the output path when
// that option is set.
layer_cache make_layer_cache(const layer_build_state& state);
layer_cache compute_layer_records(const std::shared_ptr<graph::model>& model, option_set& options);

}  // namespace inferium::plugin
