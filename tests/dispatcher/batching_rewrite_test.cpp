// The batching rewrite of a compile: explicit "BATCH" names, implicit batching by the device's
// or the caller's mode, the caller's permission and opt-out, alias devices, and the name and
// per-device property of a model with separable outputs.

#include "inferium/dispatcher/batching_rewrite.hpp"

#include <gtest/gtest.h>

#include "inferium/dispatcher/compile_keys.hpp"
#include "inferium/dispatcher/model_batch_checks.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/dispatcher/property_values.hpp"
#include "inferium/graph/result_node.hpp"
#include "tests/fixtures/caching_test_plugin.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/test_graph_nodes.hpp"

namespace inferium::dispatcher {
namespace {

using testing::caching_state;

// Type record for a node whose type name the rewrite treats as having separable outputs. It is a
// function because test_op takes it as a template argument, and the static gives one record with a
// fixed address.
const core::type_info_record& detection_record() {
  static const core::type_info_record record(separable_output_type_name, "test1",
                                             &graph::common_op_type_info());
  return record;
}

// Builds a model that can be batched: the layout "NC" marks the first dimension as the batch, and
// its size is 1. With separable set, a node carrying detection_record is placed just before the
// result.
std::shared_ptr<graph::model> batchable(bool separable = false) {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[1,3]"));
  x->set_layout(core::layout_parse("NC"));
  graph::node_ptr last = testing::make_op<testing::plain_op>({x->output_port(0)});
  if (separable) last = testing::make_op<testing::test_op<detection_record>>({last->output_port(0)});
  return graph::model::construct_results_parameters({graph::make_result_node(last->output_port(0))}, {x});
}

class BatchingRewrite : public ::testing::Test {
 protected:
  void SetUp() override {
    // The plugin's state is shared by all tests, so it is reset first; the batch-size property is
    // switched on afterwards, or the reset would undo it.
    caching_state().reset();
    caching_state().lists_batch_size = true;
    dispatcher_ = std::make_shared<plugin_dispatcher>();
    // Both names use the same test plugin. The rewrite needs a registered batching device, not a
    // working one, since nothing is compiled here.
    for (const char* name : {"CDEV", "BATCH"}) {
      plugin_descriptor descriptor(&testing::make_caching_test_plugin, {}, nullptr);
      dispatcher_->register_plugin_descriptor(name, descriptor);
    }
  }
  // Runs the rewrite; returns the rewritten name and keeps the map and the model.
  std::string rewrite(const std::string& name, core::property_map properties = {}, bool separable = false) {
    model_ = batchable(separable);
    std::string device = name;
    properties_ = std::move(properties);
    result_ = rewrite_device_for_batching(*dispatcher_, model_, device, properties_);
    return device;
  }
  // Compares pointers: the rewrite hands back the very model it was given when it does not batch.
  bool rewritten_model() const { return result_ != model_; }

  std::shared_ptr<plugin_dispatcher> dispatcher_;
  std::shared_ptr<graph::model> model_;
  std::shared_ptr<graph::model> result_;
  core::property_map properties_;
};

core::property_map one(const char* key, core::any_value value) {
  core::property_map map;
  map.emplace(key, std::move(value));
  return map;
}

TEST_F(BatchingRewrite, BatchAloneIsLeftAsItIs) {
  // Without a colon there is no target device to batch for, so name and model both stay.
  EXPECT_EQ(rewrite("BATCH"), "BATCH");
  EXPECT_FALSE(rewritten_model());
}

TEST_F(BatchingRewrite, AnExplicitListIsAskedForTheBatchSizeUnlessItHasParentheses) {
  caching_state().lists_batch_size = false;
  // An explicit name is kept whether or not batching happens, so only the model shows the
  // decision.
  EXPECT_EQ(rewrite("BATCH:CDEV"), "BATCH:CDEV");
  EXPECT_FALSE(rewritten_model());
  // With '(' the device is not asked and batching is attempted, not strictly.
  EXPECT_EQ(rewrite("BATCH:CDEV(4)"), "BATCH:CDEV(4)");
  EXPECT_TRUE(rewritten_model());
  caching_state().lists_batch_size = true;
  EXPECT_EQ(rewrite("BATCH:CDEV"), "BATCH:CDEV");
  EXPECT_TRUE(rewritten_model());
}

TEST_F(BatchingRewrite, AListWithACommaAfterTheSeparatorIsAnError) {
  // One target device is accepted after the colon. The comma raises the error before it could
  // matter that OTHER is not registered.
  testing::expect_general_error_quoting("", [&] { rewrite("BATCH:CDEV,OTHER"); });
}

TEST_F(BatchingRewrite, TheDevicesHighYieldModeBatchesImplicitly) {
  EXPECT_EQ(rewrite("CDEV"), "CDEV");
  EXPECT_FALSE(rewritten_model());
  // From here the device itself reports the high-yield mode; after the reset it did not, which is
  // why the first call changed nothing.
  caching_state().mode = 2;
  EXPECT_EQ(rewrite("CDEV"), "BATCH:CDEV");
  EXPECT_TRUE(rewritten_model());
  // The prepared model carries the affinity marks; the given one does not.
  EXPECT_EQ(result_->parameters()[0]->attributes().count(affinity_key), 1u);
  EXPECT_EQ(model_->parameters()[0]->attributes().count(affinity_key), 0u);
}

TEST_F(BatchingRewrite, TheCallersModeBatchesEvenWhenTheDevicesDiffers) {
  // The device is still in its reset mode, so the caller's value alone brings the batching about.
  // The low-lag value below does not.
  EXPECT_EQ(rewrite("CDEV", one(performance_mode_key, core::make_any_value(mode_value::high_yield))),
            "BATCH:CDEV");
  EXPECT_EQ(rewrite("CDEV", one(performance_mode_key, core::make_any_value(mode_value::low_lag))), "CDEV");
}

TEST_F(BatchingRewrite, TheOptOutStopsBothModes) {
  caching_state().mode = 2;
  // Mode 2 alone would give BATCH:CDEV, so the unchanged name is due to the opt-out.
  EXPECT_EQ(rewrite("CDEV", one(batching_opt_out_key, core::make_any_value(true))), "CDEV");
  EXPECT_FALSE(rewritten_model());
}

TEST_F(BatchingRewrite, ThePermissionIsTakenOutOfTheMapForAPlainDevice) {
  caching_state().mode = 2;
  EXPECT_EQ(rewrite("CDEV", one(batching_permission_key, core::make_any_value(false))), "CDEV");
  // The entry is removed whichever way it decides: false prevents the batching that mode 2 would
  // bring, true lets it happen, and neither is left in the caller's map.
  EXPECT_EQ(properties_.count(batching_permission_key), 0u);
  EXPECT_EQ(rewrite("CDEV", one(batching_permission_key, core::make_any_value(true))), "BATCH:CDEV");
  EXPECT_EQ(properties_.count(batching_permission_key), 0u);
}

TEST_F(BatchingRewrite, WithoutARegisteredBatchingDeviceNothingChanges) {
  auto bare = std::make_shared<plugin_dispatcher>();
  plugin_descriptor descriptor(&testing::make_caching_test_plugin, {}, nullptr);
  bare->register_plugin_descriptor("CDEV", descriptor);
  caching_state().mode = 2;
  auto m = batchable();
  std::string device = "CDEV";
  core::property_map map;
  // Called directly because the fixture's helper uses the dispatcher that has BATCH registered.
  // Getting the same pointer back shows that no prepared copy was made.
  EXPECT_EQ(rewrite_device_for_batching(*bare, m, device, map), m);
  EXPECT_EQ(device, "CDEV");
}

TEST_F(BatchingRewrite, AnAliasDeviceIsNeverRewrittenImplicitly) {
  // The forwarding factory is what marks this entry as an alias. Mode 2 is set so that only the
  // alias rule can keep the name unchanged.
  plugin_descriptor alias(&make_forwarding_plugin, {}, nullptr);
  dispatcher_->register_plugin_descriptor("ALIASED", alias);
  caching_state().mode = 2;
  EXPECT_EQ(rewrite("ALIASED"), "ALIASED");
  EXPECT_FALSE(rewritten_model());
}

TEST_F(BatchingRewrite, SeparableOutputsGoThroughAVirtualDeviceWithAPerDeviceList) {
  caching_state().mode = 2;
  // The per-device settings for the virtual device sit under one joined key: the general key, the
  // separator and the virtual device's name.
  const std::string key =
      std::string(device_properties_key) + device_properties_separator + virtual_batch_name;
  // With separable outputs the name gets the virtual-device prefix instead of plain "BATCH:", and
  // the real device moves into the priorities stored under the key above.
  EXPECT_EQ(rewrite("CDEV", {}, true), std::string(batch_hetero_prefix) + "CDEV");
  ASSERT_EQ(properties_.count(key), 1u);
  const core::property_map& per_device = core::any_as_property_map(properties_.at(key));
  EXPECT_EQ(core::any_as_string(per_device.at(device_priorities_key)), "CDEV");
  // An entry the caller made stays as it is.
  rewrite("CDEV", one(key.c_str(), core::any_value(std::string("{X:1}"))), true);
  EXPECT_EQ(core::any_as_string(properties_.at(key)), "{X:1}");
}

TEST_F(BatchingRewrite, AModelThatCannotBatchIsLeftAlone) {
  caching_state().mode = 2;
  // Differs from batchable() in two ways: the batch dimension is already 4, and the input feeds
  // the result with no operation between them.
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[4,3]"));
  x->set_layout(core::layout_parse("NC"));
  auto m = graph::model::construct_results_parameters({graph::make_result_node(x->output_port(0))}, {x});
  std::string device = "CDEV";
  core::property_map map;
  EXPECT_EQ(rewrite_device_for_batching(*dispatcher_, m, device, map), m);
  EXPECT_EQ(device, "CDEV");
}

}  // namespace
}  // namespace inferium::dispatcher
