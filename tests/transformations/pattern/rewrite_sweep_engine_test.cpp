/*
 * Drives rewrite sweeps over tiny models with steps that log the nodes they are offered, so that
 * the tests can compare visiting order exactly. A sweep queues the nodes of a model and offers
 * them to its enabled steps. When every enabled step has a context, it indexes the steps by the
 * types at their pattern roots and offers only nodes of those types. A step that reports a change
 * ends the turn of that node, and nodes it lists in revisit_nodes come next. Logs hold raw
 * pointers, so the nodes they name must be kept alive by the test or its model.
 */
#include "inferium/transformations/pattern/rewrite_sweep_engine.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "inferium/graph/result_node.hpp"
#include "inferium/transformations/pattern/pattern_nodes.hpp"
#include "tests/support/rewrite_test_nodes.hpp"

namespace inferium::transformations {
namespace {

using namespace inferium::testing;

// Two step classes with records of their own, because a step is disabled by its type: a test can
// switch off one and leave the other running.
class step_a final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("sweep_probe_a")
};
class step_b final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("sweep_probe_b")
};

using node_log = std::vector<graph::node_base *>;

// A step whose handler logs every node it is offered and reports a change where
// `changes` says.
template <typename Step>
std::shared_ptr<Step> logging_step(node_log &log, std::function<bool(graph::node_base *)> changes,
                                   const graph::node_ptr &root = nullptr) {
  auto step = std::make_shared<Step>();
  // Without a root the step has no context, so the sweep has no types to index it under.
  if (root) step->set_context(std::make_shared<match_context>(root));
  // The handler logs without running the pattern, so a log shows what the sweep offers and not
  // what would match. It refers to log by reference, so the log must outlive the step, while
  // changes is copied because the parameter ends with this call.
  step->set_handler([&log, changes](const graph::node_ptr &node) {
    log.push_back(node.get());
    return changes(node.get());
  });
  return step;
}

bool never(graph::node_base *) { return false; }

// x -> p (plain) -> d (derived from plain) -> result
struct chain {
  std::shared_ptr<graph::graph_input_node> x;
  graph::node_ptr p, d, result;
  std::shared_ptr<graph::model> m;
  explicit chain(const char *shape = "[2]") {
    x = testing::make_input(core::partial_shape_from_text(shape));
    p = testing::make_op({x->output_port(0)});
    // The derived record makes d count as plain too, which the indexing tests depend on.
    d = make_op<&testing::derived_plain_record>({p->output_port(0)});
    result = graph::make_result_node(d->output_port(0));
    m = graph::model::construct_from_outputs({result}, {x});
  }
};

// Lists both a type and its parent, so a derived node qualifies twice and a plain one once.
graph::node_ptr plain_or_derived_root() {
  return make_op_kind_pattern_node({testing::rewrite_plain_record(), testing::derived_plain_record()}, {},
                                   {});
}

TEST(RewriteSweep, IndexedStepMeetsOnlyItsTypesAndADerivedNodeTwice) {
  chain c;
  node_log log;
  rewrite_sweep sweep;
  sweep.steps().push_back(logging_step<step_a>(log, never, plain_or_derived_root()));
  EXPECT_FALSE(sweep.run_on_model(c.m));
  // p is found under the plain record only. d is found under its own record and again under its
  // parent, and the two hits are not merged.
  EXPECT_EQ(log, (node_log{c.p.get(), c.d.get(), c.d.get()}));

  // A real node as the root is indexed under its own record.
  log.clear();
  rewrite_sweep by_node;
  by_node.steps().push_back(logging_step<step_a>(log, never, testing::make_op({})));
  by_node.run_on_model(c.m);
  // Only the plain record is indexed now, so d is offered once, by way of its parent.
  EXPECT_EQ(log, (node_log{c.p.get(), c.d.get()}));
}

// A sweep whose steps are indexed under no type of the model reads none of its nodes, and meets
// a node of its type once an edit brings one in, in the model or in a body.
TEST(RewriteSweep, IndexedStepsMeetTheKindsTheModelHoldsAfterEveryEdit) {
  auto x = testing::make_input(core::partial_shape_from_text("[2]"));
  auto p = testing::make_op({x->output_port(0)});
  auto result = graph::make_result_node(p->output_port(0));
  auto m = graph::model::construct_from_outputs({result}, {x});
  node_log log;
  rewrite_sweep derived_only;
  derived_only.steps().push_back(
      logging_step<step_a>(log, never, make_op_kind_pattern_node({testing::derived_plain_record()}, {}, {})));
  EXPECT_FALSE(derived_only.run_on_model(m));
  EXPECT_TRUE(log.empty());

  auto d = make_op<&testing::derived_plain_record>({p->output_port(0)});
  // The same sweep object runs again after the edit and has to find d, so what it learned about
  // the model in the first run must not be carried over.
  result->input_port(0).set_source(d->output_port(0));
  derived_only.run_on_model(m);
  EXPECT_EQ(log, (node_log{d.get()}));

  // A derived node only inside a body: the owner's bodies are still swept.
  log.clear();
  auto bx = testing::make_input(core::partial_shape_from_lengths({2}));
  auto bd = make_op<&testing::derived_plain_record>({bx->output_port(0)});
  auto body = graph::model::construct_from_outputs({graph::make_result_node(bd->output_port(0))}, {bx});
  auto op = std::make_shared<testing::test_body_op>(graph::output_port_list{x->output_port(0)}, 1);
  op->set_body(0, body);
  // This takes d out of the path to the result, which leaves bd in the body as the only derived
  // node to be reached.
  result->input_port(0).set_source(op->output_port(0));
  derived_only.run_on_model(m);
  EXPECT_EQ(log, (node_log{bd.get()}));
}

TEST(RewriteSweep, AStepWithoutContextOffersEveryNodeToEveryStep) {
  chain c;
  node_log a_log, b_log;
  rewrite_sweep sweep;
  sweep.steps().push_back(logging_step<step_a>(a_log, never, plain_or_derived_root()));
  sweep.steps().push_back(logging_step<step_b>(b_log, never));
  EXPECT_FALSE(sweep.run_on_model(c.m));
  // One step without context switches indexing off for the whole sweep: step_a now also gets x and
  // the result, which its root does not list, and d once instead of twice.
  const node_log all{c.x.get(), c.p.get(), c.d.get(), c.result.get()};
  EXPECT_EQ(a_log, all);
  EXPECT_EQ(b_log, all);
}

TEST(RewriteSweep, DisabledStepsAreNeitherIndexedNorOffered) {
  chain c;
  node_log a_log, b_log;
  rewrite_sweep sweep;
  // The handler would report a change if it ran, so the false result below is a second sign that
  // the disabled step is left out.
  sweep.steps().push_back(logging_step<step_a>(
      a_log, [](graph::node_base *) { return true; }, plain_or_derived_root()));
  sweep.steps().push_back(logging_step<step_b>(b_log, never));
  sweep.settings()->disable_step_type(step_a::type_info());
  EXPECT_FALSE(sweep.run_on_model(c.m));
  EXPECT_TRUE(a_log.empty());
  EXPECT_EQ(b_log.size(), 4u);
  sweep.settings()->disable_step_type(step_b::type_info());
  b_log.clear();
  EXPECT_FALSE(sweep.run_on_model(c.m));
  EXPECT_TRUE(b_log.empty());
}

TEST(RewriteSweep, ChangeStopsFurtherStepsAndRevisitedNodesComeNext) {
  chain c;
  node_log log, rewrite_log;
  graph::node_ptr q1, q2;
  auto rewriter = std::make_shared<step_b>();
  rewriter->set_handler([&](const graph::node_ptr &node) {
    rewrite_log.push_back(node.get());
    if (node != c.p) return false;
    q1 = testing::make_op({c.x->output_port(0)});
    q2 = make_op({c.x->output_port(0)});
    // The lambda refers to the local rewriter by reference; a copy of the pointer would make the
    // step own itself through its handler. q1 and q2 live outside the lambda, since the work queue
    // does not keep nodes alive.
    rewriter->revisit_nodes.push_back(q1);
    rewriter->revisit_nodes.push_back(q2);
    return true;
  });
  rewrite_sweep sweep;
  sweep.steps().push_back(rewriter);
  sweep.steps().push_back(logging_step<step_a>(log, never));
  EXPECT_TRUE(sweep.run_on_model(c.m));
  // The revisited nodes go to the front of the queue in the order they were listed: after p come
  // q1 and q2, then d, which was already waiting. They are visited although nothing in the model
  // uses them.
  EXPECT_EQ(rewrite_log, (node_log{c.x.get(), c.p.get(), q1.get(), q2.get(), c.d.get(), c.result.get()}));
  // The node the first step rewrote is not offered to the second.
  EXPECT_EQ(log, (node_log{c.x.get(), q1.get(), q2.get(), c.d.get(), c.result.get()}));
  EXPECT_TRUE(rewriter->revisit_nodes.empty());
}

TEST(RewriteSweep, BodiesAreSweptFirstAndTheirChangesDoNotCount) {
  auto bx = testing::make_input(core::partial_shape_from_lengths({2}));
  auto bp = testing::make_op({bx->output_port(0)});
  auto bresult = graph::make_result_node(bp->output_port(0));
  auto body = graph::model::construct_from_outputs({bresult}, {bx});
  auto x = make_input(core::partial_shape_from_lengths({2}));
  auto op = std::make_shared<testing::test_body_op>(graph::output_port_list{x->output_port(0)}, 2);
  op->set_body(0, body);  // body 1 stays empty
  auto result = graph::make_result_node(op->output_port(0));
  auto m = graph::model::construct_from_outputs({result}, {x});

  node_log log;
  rewrite_sweep sweep;
  sweep.steps().push_back(logging_step<step_b>(log, [&](graph::node_base *n) { return n == bp.get(); }));
  EXPECT_FALSE(sweep.run_on_model(m));
  // The body is swept when its owner comes up, after x and before the owner itself is offered to
  // the steps.
  EXPECT_EQ(log, (node_log{x.get(), bx.get(), bp.get(), bresult.get(), op.get(), result.get()}));

  log.clear();
  op->enter_bodies = false;
  sweep.run_on_model(m);
  EXPECT_EQ(log, (node_log{x.get(), op.get(), result.get()}));
}

TEST(RewriteSweep, BackwardSweepVisitsTheLastNodeFirst) {
  chain c;
  node_log log;
  backward_rewrite_sweep sweep;
  sweep.steps().push_back(logging_step<step_b>(log, never));
  sweep.run_on_model(c.m);
  EXPECT_EQ(log, (node_log{c.result.get(), c.d.get(), c.p.get(), c.x.get()}));
}

TEST(RewriteSweep, ExpiredEntriesAreSkipped) {
  chain c;
  node_log log;
  rewrite_sweep sweep;
  sweep.steps().push_back(logging_step<step_b>(log, never));
  node_work_deque work;
  {
    // The queue does not own its entries, so this node dies at the closing brace and leaves an
    // expired entry in front of p.
    auto gone = testing::make_op({c.x->output_port(0)});
    work.push_back(gone);
  }
  work.push_back(c.p);
  // Only queued nodes are offered: the log holds p and none of the other nodes of the model.
  EXPECT_FALSE(apply_pattern_steps(sweep, c.m, work));
  EXPECT_EQ(log, (node_log{c.p.get()}));
  EXPECT_TRUE(work.empty());
}

TEST(RewriteSweep, StaticShapeStepsSkipDynamicModels) {
  for (const char *shape : {"[2]", "[?]"}) {
    chain c(shape);
    node_log log;
    rewrite_sweep sweep;
    auto step = logging_step<step_b>(log, never);
    step->set_property(requires_static_shapes, true);
    sweep.steps().push_back(step);
    sweep.run_on_model(c.m);
    // "[2]" gives a fully static model and the step sees all four nodes of the chain; "[?]" makes
    // it dynamic and the step is not offered any.
    EXPECT_EQ(log.size(), std::string(shape) == "[2]" ? 4u : 0u) << shape;
  }
}

TEST(RewriteSweep, AddStepHandsOverTheSettings) {
  rewrite_sweep sweep;
  auto step = std::make_shared<step_a>();
  // The other tests push into steps() directly. This function also passes the settings of the
  // sweep on, and returns the step it was given.
  EXPECT_EQ(rewrite_sweep_add_step(sweep, step), step);
  EXPECT_EQ(step->settings(), sweep.settings());
  ASSERT_EQ(sweep.steps().size(), 1u);
}

}  // namespace
}  // namespace inferium::transformations
