/*
 * Checks the model as an owner of parameters, results, sinks and state variables, and the node
 * order it derives from them. The order tests fix the sequence, show which edits make the cached
 * order stale, and count the orderings through a routine that wraps the real one. The container
 * tests cover duplicates, lookups, refused constructions and attribute visiting. The last test
 * shows that validation first recomputes the nodes and then checks layouts and parameters.
 */
#include "inferium/graph/model.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <thread>

#include "inferium/graph/layout_attribute.hpp"
#include "inferium/graph/model_order.hpp"
#include "tests/support/test_nodes.hpp"

namespace inferium::graph {
namespace {

using testing::make_input;
using testing::make_pass;

// Plain pointers make for short comparisons by identity. They own nothing, so the nodes have to be
// kept alive elsewhere.
std::vector<const node_base*> raw(const node_list& nodes) {
  std::vector<const node_base*> out;
  for (const auto& n : nodes) out.push_back(n.get());
  return out;
}

// Installs an ordering routine that counts its calls.
int* count_orderings(model& m) {
  // The routine shares ownership of the counter, and the static list holds on to it as well. The
  // returned pointer therefore stays valid after the model and its routine are gone.
  auto calls = std::make_shared<int>(0);
  m.set_ordering_routine([calls](node_list roots) {
    ++*calls;
    return topological_order_nodes(std::move(roots));
  });
  static std::vector<std::shared_ptr<int>> keep;
  keep.push_back(calls);
  return calls.get();
}

TEST(ModelOrder, ChainBranchesAndDiamond) {
  auto p = make_input();
  auto a = make_pass({p->output_port(0)});
  auto b = make_pass({a->output_port(0)});
  auto m = model::construct_from_outputs({b}, {p});
  const node_list order = m->ordered_nodes();
  // The four are p, a, b and the result node that construct_from_outputs adds for b.
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order.front(), p);
  EXPECT_EQ(order[1], a);
  EXPECT_EQ(order[2], b);
  EXPECT_EQ(order.back(), m->results()[0]);

  // Input 0's branch comes before input 1's; a shared node is listed once.
  auto left = make_pass({p->output_port(0)});
  auto right = make_pass({p->output_port(0)});
  auto join = make_pass({left->output_port(0), right->output_port(0)});
  auto m2 = model::construct_from_outputs({join}, {p});
  EXPECT_EQ(raw(m2->ordered_nodes()), (std::vector<const node_base*>{p.get(), left.get(), right.get(),
                                                                     join.get(), m2->results()[0].get()}));
}

// One node of each type, the first of the order; taken again after an edit, without a new
// ordering while the order stands.
TEST(ModelOrder, TypeSamplesAreTheFirstNodeOfEachTypeOfTheOrder) {
  auto p = make_input();
  auto a = make_pass({p->output_port(0)});
  auto b = make_pass({a->output_port(0)});
  auto m = model::construct_from_outputs({b}, {p});
  int* calls = count_orderings(*m);
  const node_ptr result = m->results()[0];
  std::optional<node_list> samples = m->node_type_samples();
  ASSERT_TRUE(samples.has_value());
  // b is left out because a, which has the same type, comes earlier in the order.
  EXPECT_EQ(raw(*samples), (std::vector<const node_base*>{p.get(), a.get(), result.get()}));
  const int orderings = *calls;
  // The second request must be answered from the standing order, so the counter may not move.
  EXPECT_EQ(raw(*m->node_type_samples()), raw(*samples));
  EXPECT_EQ(*calls, orderings);

  // The pass nodes leave the model: the input is read by the result.
  result->input_port(0).set_source(p->output_port(0));
  samples = m->node_type_samples();
  ASSERT_TRUE(samples.has_value());
  EXPECT_EQ(raw(*samples), (std::vector<const node_base*>{p.get(), result.get()}));
  EXPECT_EQ(*calls, orderings + 1);
}

TEST(ModelOrder, ControlDependenciesComeBeforeInputsLastFirst) {
  auto p = make_input();
  auto c1 = make_pass({});
  auto c2 = make_pass({});
  auto n = make_pass({p->output_port(0)});
  n->add_control_dependency(c1);
  n->add_control_dependency(c2);
  const node_list order = topological_order_nodes({n});
  // The dependency added last comes out first, and both precede the input p.
  EXPECT_EQ(raw(order), (std::vector<const node_base*>{c2.get(), c1.get(), p.get(), n.get()}));
}

TEST(ModelOrder, RandomGraphsOrderEveryNodeAfterWhatItReads) {
  // The fixed seed gives the same graphs on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    node_list nodes = {make_input()};
    std::vector<std::vector<std::size_t>> reads(1);
    for (int i = 1; i < 60; ++i) {
      output_port_list inputs;
      std::vector<std::size_t> sources;
      const int count = 1 + static_cast<int>(random() % 3);
      for (int k = 0; k < count; ++k) {
        // Sources are picked among nodes that already exist, which rules out cycles. The same
        // source may be picked twice.
        const std::size_t s = random() % nodes.size();
        inputs.push_back(nodes[s]->output_port(0));
        sources.push_back(s);
      }
      nodes.push_back(make_pass(inputs));
      if (random() % 4 == 0) {
        // The node itself is already the last element, so the - 1 keeps it from depending on
        // itself.
        const std::size_t d = random() % (nodes.size() - 1);
        nodes.back()->add_control_dependency(nodes[d]);
        sources.push_back(d);
      }
      reads.push_back(sources);
    }
    // The roots are nodes 59 and 30 of 60. Nodes that neither of them reaches are missing from the
    // order, and the loop below skips those.
    const node_list order = topological_order_nodes({nodes.back(), nodes[nodes.size() / 2]});
    std::map<const node_base*, std::size_t> position;
    // emplace reports false for a node that is already present, so this also proves that no node
    // is listed twice.
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_TRUE(position.emplace(order[i].get(), i).second);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      auto it = position.find(nodes[i].get());
      if (it == position.end()) continue;
      for (std::size_t s : reads[i]) {
        // Has to come before the comparison: position[] would insert a missing node with index 0
        // and hide its absence.
        ASSERT_TRUE(position.count(nodes[s].get()));
        EXPECT_LT(position[nodes[s].get()], it->second);
      }
    }
  }
}

TEST(ModelOrder, CycleIsANamedErrorAndCachesNothing) {
  auto p = make_input();
  auto a = make_pass({p->output_port(0)});
  auto b = make_pass({a->output_port(0)});
  auto m = model::construct_from_outputs({b}, {p});
  a->set_given_name("loop_node");
  // Now a reads b while b reads a, which closes the loop.
  a->set_input_source(0, b->output_port(0));
  // The check failure handler stands first so that this type is reported as the wrong one even if
  // it would also match general_error.
  try {
    m->ordered_nodes();
    ADD_FAILURE();
  } catch (const core::check_failure_error&) {
    ADD_FAILURE() << "a cycle is a general error";
  } catch (const core::general_error& e) {
    // Either node of the loop may be the one that is named, so one of the two names is enough.
    const std::string text = e.what();
    EXPECT_TRUE(text.find("loop_node") != std::string::npos ||
                text.find(b->given_name()) != std::string::npos)
        << text;
  }
  EXPECT_FALSE(m->order_valid());
  a->set_input_source(0, p->output_port(0));  // break the cycle so that the nodes can be released
}

TEST(ModelOrder, CacheIsReusedUntilAnEdit) {
  auto p = make_input();
  auto q = make_input();
  auto a = make_pass({p->output_port(0)});
  auto m = model::construct_from_outputs({a}, {p, q});
  int* calls = count_orderings(*m);
  const node_list first = m->ordered_nodes();
  // Construction leaves a valid order behind, so the first request does not call the routine
  // installed afterwards.
  EXPECT_EQ(*calls, 0);
  EXPECT_EQ(m->ordered_nodes(), first);
  EXPECT_EQ(*calls, 0);
  a->set_input_source(0, q->output_port(0));
  m->ordered_nodes();
  EXPECT_EQ(*calls, 1);
  m->ordered_nodes();
  EXPECT_EQ(*calls, 1);
  // Null matches no parameter, but the call still discards the cached order, which costs one more
  // ordering.
  m->remove_parameter(nullptr);
  m->ordered_nodes();
  EXPECT_EQ(*calls, 2);
  auto extra = make_pass({p->output_port(0)});
  m->add_results({make_result_node(extra->output_port(0))});
  // The two additional nodes are extra and its result; p was in the order before.
  EXPECT_EQ(m->ordered_nodes().size(), first.size() + 2);
  EXPECT_EQ(*calls, 3);
}

TEST(ModelOrder, DestroyedNodeLeavesTheOrder) {
  auto p = make_input();
  auto m = model::construct_from_outputs({make_pass({p->output_port(0)})}, {p});
  {
    // The test holds this node itself. After its result is removed the order shrinks from five
    // nodes to three and is valid, although side still exists.
    auto side = make_pass({p->output_port(0)});
    m->add_results({make_result_node(side->output_port(0))});
    EXPECT_EQ(m->ordered_nodes().size(), 5u);
    m->remove_result(m->results()[1].get());
    EXPECT_EQ(m->ordered_nodes().size(), 3u);
    EXPECT_TRUE(m->order_valid());
  }
  // Leaving the block destroyed side, and that makes the order stale even though its three nodes
  // did not include side.
  EXPECT_FALSE(m->order_valid());
  EXPECT_EQ(m->ordered_nodes().size(), 3u);
  EXPECT_TRUE(m->order_valid());
}

TEST(ModelOrder, ConcurrentOrderRequestsOnModelsSharingNodes) {
  auto p = make_input();
  node_ptr last = p;
  for (int i = 0; i < 200; ++i) last = make_pass({last->output_port(0)});
  auto m1 = model::construct_from_outputs({last}, {p});
  auto m2 = model::construct_from_outputs({last}, {p});
  for (int round = 0; round < 10; ++round) {
    // Sets the input to the source it already has, so the sizes stay the same. The edit is made
    // before the threads start and does not overlap with their requests.
    last->set_input_source(0, output_port(last->input_source_node(0), 0));
    std::vector<std::thread> threads;
    std::vector<std::size_t> sizes(8);
    for (int t = 0; t < 8; ++t) {
      // t is captured by value because the loop goes on changing it. Each thread writes its own
      // element of sizes, so no lock is needed there; four threads ask each model.
      threads.emplace_back([&, t] { sizes[t] = (t % 2 ? m1 : m2)->ordered_nodes().size(); });
    }
    for (auto& th : threads) th.join();
    // Each model orders p, the 200 passes and its own result: 1 + 200 + 1 = 202.
    for (std::size_t s : sizes) EXPECT_EQ(s, 202u);
  }
  // The node belongs to the orders of two models. After ten rounds the count must still be 2 and
  // not have grown with the requests.
  EXPECT_EQ(last->held_order_flag_count(), 2u);
}

TEST(ModelOrder, TraverseReportsBeforeSources) {
  auto p = make_input();
  auto a = make_pass({p->output_port(0)});
  auto m = model::construct_from_outputs({a}, {p});
  std::vector<const node_base*> seen;
  traverse_model_nodes(*m, [&](const node_ptr& n) { seen.push_back(n.get()); });
  // The parameter is reported first, then the result, and the result comes before the pass it
  // reads. In the topological order the pass would precede the result.
  EXPECT_EQ(seen, (std::vector<const node_base*>{p.get(), m->results()[0].get(), a.get()}));
  seen.clear();
  // The last argument is a boundary: a is not reported, and p behind it is not reached.
  traverse_nodes({m->results()[0]}, [&](const node_ptr& n) { seen.push_back(n.get()); }, {a});
  EXPECT_EQ(seen, (std::vector<const node_base*>{m->results()[0].get()}));
  EXPECT_EQ(m->nodes().size(), 3u);
}

TEST(ModelContainer, NamesAndLists) {
  auto p = make_input();
  auto m1 = model::construct_from_outputs({p}, {p});
  auto m2 = model::construct_from_outputs({p}, {p}, "given");
  const auto number = [](const std::string& name) {
    return std::stoull(name.substr(std::string(model_name_prefix).size()));
  };
  // The two models are built one right after the other, so their numbers are adjacent. The second
  // uses up a number although it was given a name.
  EXPECT_EQ(number(m2->generated_name()), number(m1->generated_name()) + 1);
  EXPECT_EQ(m1->name(), m1->generated_name());
  EXPECT_EQ(m2->name(), "given");

  auto q = make_input();
  // p is already a parameter, so the whole list is refused and q, which stands before it, is not
  // added either.
  EXPECT_THROW(m1->add_parameters({q, p}), core::check_failure_error);
  EXPECT_EQ(m1->parameters().size(), 1u);
  // Repeats within one call are accepted, giving 1 + 2 = 3. The lookup reports the first match,
  // and -1 for a node that is not a parameter.
  m1->add_parameters({q, q});
  EXPECT_EQ(m1->parameters().size(), 3u);
  EXPECT_EQ(m1->parameter_index(q.get()), 1);
  EXPECT_EQ(m1->parameter_index(m1->results()[0].get()), -1);
  // Removes both occurrences of q.
  m1->remove_parameter(q.get());
  EXPECT_EQ(m1->parameters().size(), 1u);

  auto r = m1->results()[0];
  m1->add_results({r});
  // A result is found by its own output or by the output it reads. An output with no result gives
  // the result count, which is 2 here because r is listed twice.
  EXPECT_EQ(m1->result_for_output(r->output_port(0)), 0u);
  EXPECT_EQ(m1->result_for_output(p->output_port(0)), 0u);
  EXPECT_EQ(m1->result_for_output(q->output_port(0)), 2u);
  m1->remove_result(r.get());
  EXPECT_EQ(m1->result_count(), 0u);
  EXPECT_THROW(m1->output(0), std::out_of_range);
  EXPECT_EQ(m1->input(0), p->output_port(0));
  EXPECT_FALSE(m1->is_dynamic());
}

TEST(ModelContainer, PreparationChecksParametersAndStates) {
  auto p = make_input();
  auto a = make_pass({p->output_port(0)});
  try {
    // a reads p, but p is not passed as a parameter. The error must contain the same description
    // that node_describe writes for p.
    model::construct_from_outputs({a}, {});
    ADD_FAILURE();
  } catch (const core::check_failure_error& e) {
    std::ostringstream description;
    node_describe(description, *p);
    EXPECT_NE(std::string(e.what()).find(description.str()), std::string::npos) << e.what();
  }
  EXPECT_THROW(model::construct_from_outputs({a}, {nullptr}), core::check_failure_error);

  auto variable =
      std::make_shared<state_variable>(state_variable{core::partial_shape(), core::element_type_f32, "v1"});
  auto s1 = std::make_shared<testing::state_sink>(output_port_list{a->output_port(0)}, variable);
  auto s2 = std::make_shared<testing::state_sink>(output_port_list{p->output_port(0)}, variable);
  auto collected = model::construct({}, {s1, s2}, {p});
  // Both sinks use the same variable, and it must be collected once.
  EXPECT_EQ(collected->state_variables(), state_variable_list{variable});
  try {
    // With an explicit list, the variables used by the sinks have to be in it. The list is empty
    // here, so the error must name v1.
    model::construct_with_states({}, {s1}, {p}, {});
    ADD_FAILURE();
  } catch (const core::check_failure_error& e) {
    EXPECT_NE(std::string(e.what()).find("v1"), std::string::npos) << e.what();
  }
  auto listed = model::construct_with_states({}, {s1}, {p}, {variable});
  EXPECT_EQ(listed->state_variables().size(), 1u);
}

// Records the names it is handed and replaces the result list with an empty one.
struct list_visitor : core::attribute_visitor {
  void on_int64_list_adapter(const std::string&, core::int64_list_attribute_adapter&) override {}
  void on_int64_adapter(const std::string&, core::int64_attribute_adapter&) override {}
  void on_enum_adapter(const std::string&, core::text_attribute_adapter&) override {}
  void on_other_adapter(const std::string& name, core::attribute_adapter& adapter) override {
    names.push_back(name);
    // Writes through the adapter during the visit, so the model's own result list is replaced, not
    // a copy of it.
    if (scope == "results") adapter.set_from_any(core::make_any_value(result_list{}));
  }
  std::string qualified_name() override { return "model/" + scope; }
  void begin_scope(const std::string& name) override { scope = name; }
  std::string end_scope() override { return scope; }
  std::string scope;
  std::vector<std::string> names;
};

TEST(ModelContainer, VisitingHandsParametersThenResults) {
  auto p = make_input();
  auto m = model::construct_from_outputs({make_pass({p->output_port(0)})}, {p});
  list_visitor visitor;
  EXPECT_TRUE(m->visit_attributes(visitor));
  EXPECT_EQ(visitor.names, (std::vector<std::string>{"model/parameters", "model/results"}));
  EXPECT_EQ(m->result_count(), 0u);
  // Without results nothing leads to the pass any more, so the order holds just the parameter.
  EXPECT_EQ(m->ordered_nodes().size(), 1u);
}

TEST(ModelValidate, RevalidatesInOrderThenChecksInputsAndLayouts) {
  auto p = make_input("[1,2,3,4]");
  auto a = make_pass({p->output_port(0)});
  auto m = model::construct_from_outputs({a}, {p});
  m->validate();
  EXPECT_EQ(a->validations, 2);

  // NCHW names four dimensions and fits [1,2,3,4]. The later change to [1,2,3] leaves the layout
  // one dimension too many.
  output_port_set_layout(m->results()[0]->output_port(0), core::layout_parse("NCHW"));
  m->validate();
  p->set_shape_checked(core::partial_shape_from_text("[1,2,3]"));
  try {
    m->validate();
    ADD_FAILURE();
  } catch (const core::check_failure_error& e) {
    // The message has to identify the port, the shape it now has and the layout that does not fit.
    const std::string text = e.what();
    std::ostringstream port;
    port << m->results()[0]->output_port(0);
    EXPECT_NE(text.find(port.str()), std::string::npos) << text;
    EXPECT_NE(text.find("[1,2,3]"), std::string::npos) << text;
    EXPECT_NE(text.find(core::layout_to_text(core::layout_parse("NCHW"))), std::string::npos) << text;
  }
  // Although validate() threw, the pass already has the new shape, so the nodes are recomputed
  // before the layouts are checked.
  EXPECT_EQ(core::partial_shape_to_text(a->output_partial_shape(0)), "[1,2,3]");

  // Clears the layout first; otherwise the mismatch from above could still be the error raised,
  // and not the one about the missing parameter.
  output_port_set_layout(m->results()[0]->output_port(0), core::layout_make_default());
  m->remove_parameter(p.get());
  try {
    m->validate();
    ADD_FAILURE();
  } catch (const core::check_failure_error& e) {
    EXPECT_NE(std::string(e.what()).find(p->given_name()), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace inferium::graph
