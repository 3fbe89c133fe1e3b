#pragma once
// A model's plan on several thread counts: built, checked to run no step on host evaluation, and
// run with the same inputs on each count.

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/graph/model.hpp"

namespace inferium::compute::testing {

// check(outputs, threads) after the run on each count.
template <typename Check>
void run_on_thread_counts(const std::shared_ptr<graph::model>& model, const tensor_list& inputs,
                          const std::string& what, const Check& check,
                          std::initializer_list<int> counts = {1, 3}) {
  for (const int threads : counts) {
    const scoped_thread_count scope(threads);
    const auto plan = execution_plan::build(model);
    EXPECT_EQ(plan->host_evaluated_steps(), std::vector<std::string>{}) << what;
    plan_workspace workspace(*plan);
    tensor_list outputs(model->results().size());
    plan->run(workspace, inputs, outputs);
    check(outputs, threads);
  }
}

}  // namespace inferium::compute::testing
