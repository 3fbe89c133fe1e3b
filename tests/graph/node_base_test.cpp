/*
 * Builds small graphs out of input and pass nodes, changes their links, and checks that both ends
 * agree: a node's inputs against the readers of the source output, and its control dependencies
 * against the dependents of the node it depends on. Names, copies, failure kinds and destruction
 * are checked on the same kind of graph. Order flags are shared atomic booleans set to true
 * beforehand; a change to the links, or the node's destruction, is expected to turn them false.
 * Where destruction matters, nodes add to a counter that the test declares before them, so that it
 * outlives them.
 */
#include "inferium/graph/node_base.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_nodes.hpp"

namespace inferium::graph {
namespace {

using testing::make_input;
using testing::make_pass;
using testing::pass_op;

// Counts destructions of a chain's nodes.
struct counted_op : pass_op {
  // The counter is held by reference, so it must live longer than the last node that uses it.
  counted_op(const output_port_list& inputs, std::atomic<int>& counter)
      : pass_op(inputs), counter_(counter) {}
  ~counted_op() override { ++counter_; }
  std::atomic<int>& counter_;
};

// The first check needs the two nodes to be created back to back, as a node made in between would
// take the next number. An instance number of 7 gives the expected name "pass_7".
TEST(NodeNames, GeneratedNameIsTypeNameAndInstanceNumberComputedOnce) {
  auto a = make_pass({});
  auto b = make_pass({});
  EXPECT_EQ(b->instance_number(), a->instance_number() + 1);
  const std::string expected = "pass_" + std::to_string(a->instance_number());
  EXPECT_EQ(a->given_name(), expected);
  // The address is kept to show at the end that renaming left the very same string object in
  // place, not an equal one built again.
  const std::string* first = &a->generated_name();
  a->set_given_name("renamed");
  EXPECT_EQ(a->given_name(), "renamed");
  EXPECT_EQ(a->generated_name(), expected);
  EXPECT_EQ(&a->generated_name(), first);
}

// A node has only one first request for its generated name, so every round takes a fresh node to
// give the race another chance to show.
TEST(NodeNames, ConcurrentFirstRequestsBuildOneName) {
  for (int round = 0; round < 20; ++round) {
    auto node = make_pass({});
    std::vector<const std::string*> seen(8);
    std::vector<std::string> texts(8);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      // The threads spin until the gate opens, so that their requests overlap; otherwise the early
      // ones could finish before the later ones had started.
      threads.emplace_back([&, t] {
        while (!go.load()) std::this_thread::yield();
        // Both vectors have their full size before the threads start and a thread writes only to
        // its own slot, so the test needs no lock here.
        seen[t] = &node->generated_name();
        // Copying the text inside the thread reads it while others may still be in the first
        // request; a half-built name would show up in the copy.
        texts[t] = *seen[t];
      });
    }
    go = true;
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) {
      EXPECT_EQ(seen[t], seen[0]);
      EXPECT_EQ(texts[t], "pass_" + std::to_string(node->instance_number()));
    }
  }
}

// Eight threads with 500 nodes make 4000 names. A repeated name would collapse in the set and
// leave it smaller than that.
TEST(NodeNames, NodesCreatedOnManyThreadsGetDistinctNumbersAndNames) {
  constexpr int threads_count = 8;
  constexpr int per_thread = 500;
  std::vector<std::vector<std::string>> names(threads_count);
  std::vector<std::thread> threads;
  for (int t = 0; t < threads_count; ++t) {
    threads.emplace_back([&, t] {
      // A thread appends only to its own inner list, and the outer vector is not resized once
      // threads run. The temporary node lives until push_back has copied its name.
      for (int i = 0; i < per_thread; ++i) names[t].push_back(make_pass({})->given_name());
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& list : names) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(threads_count * per_thread));
}

// Both nodes get fixed names, so the expected text does not depend on instance numbers. Depth 0
// gives type and name only, while node_describe also gives the source port, with its type and
// shape, and the outputs.
TEST(NodeDescription, HeadInputsAndOutputs) {
  auto in = make_input("[2,3]");
  in->set_given_name("x");
  auto op = make_pass({in->output_port(0)});
  op->set_given_name("y");
  std::ostringstream depth0, depth1;
  op->write_description(depth0, 0);
  node_describe(depth1, *op);
  EXPECT_EQ(depth0.str(), "test1::pass y");
  EXPECT_EQ(depth1.str(), "test1::pass y(opset1::graph_input x port 0: f32[2,3]) -> (f32[2,3])");
  EXPECT_EQ(op->context_text(), "Node " + depth1.str() + " named 'y'");
}

// The node has no outputs at all, yet port 0 can still be asked for; port 1 is the first index
// that is refused.
TEST(NodeOutputs, PortIndexZeroIsAlwaysAcceptedAndOthersMustExist) {
  auto none = make_pass({}, 0);
  EXPECT_EQ(none->output_port(0).index(), 0u);
  EXPECT_THROW(none->output_port(1), core::general_error);
  try {
    // The call is repeated with the check_failure_error handler first, so that this kind cannot
    // pass as a plain general_error.
    none->output_port(1);
  } catch (const core::check_failure_error&) {
    ADD_FAILURE() << "port index failures are general errors";
  } catch (const core::general_error&) {
  }
}

TEST(NodeOutputs, AccessorFailuresByKind) {
  auto in = make_input();
  // With one input and two outputs, input index 1 and output index 2 are the first ones out of
  // range in the rows below.
  auto two = make_pass({in->output_port(0)}, 2);
  struct row {
    const char* name;
    std::function<void()> call;
    bool check_failure;  // else a plain general error
  };
  // The single-output row fails because there are two outputs, and the last row because the output
  // count may not shrink from 2 to 1.
  const row rows[] = {
      {"A", [&] { two->input_element_type(1); }, true},
      {"B", [&] { two->input_source_node_ptr(1); }, true},
      {"C", [&] { two->input_port(1); }, false},
      {"D", [&] { two->output_partial_shape(2); }, true},
      {"E", [&] { two->single_output_element_type(); }, false},
      {"G", [&] { two->set_output_count(1); }, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    try {
      r.call();
      ADD_FAILURE() << "no failure";
    } catch (const core::check_failure_error&) {
      EXPECT_TRUE(r.check_failure);
    } catch (const core::general_error&) {
      EXPECT_FALSE(r.check_failure);
    }
  }
  EXPECT_THROW(two->single_output_static_shape(), node_check_error);
  // This accessor reports a bad index with the standard library's exception, unlike the rows
  // above.
  EXPECT_THROW(two->output_target_inputs(2), std::out_of_range);
  // The refused shrink must have left both outputs in place. Setting the count the node already
  // has is accepted.
  EXPECT_EQ(two->output_count(), 2u);
  two->set_output_count(2);
  EXPECT_EQ(two->output_count(), 2u);
}

TEST(NodeInputs, ConnectingPastTheEndAppendsUnconnectedInputs) {
  auto in = make_input();
  auto op = make_pass({in->output_port(0)});
  // The node has input 0 only, so connecting index 3 makes four inputs, with 1 and 2 as
  // unconnected gaps.
  op->set_input_source(3, in->output_port(0));
  ASSERT_EQ(op->input_count(), 4u);
  EXPECT_TRUE(op->input_entries()[0].connected());
  EXPECT_FALSE(op->input_entries()[1].connected());
  EXPECT_FALSE(op->input_entries()[2].connected());
  EXPECT_EQ(op->input_source_node_ptr(3), in.get());
  // An unconnected input gives a null source pointer, but asking for its element type throws, as
  // there is no output to take it from.
  EXPECT_EQ(op->input_source_node_ptr(1), nullptr);
  EXPECT_THROW(op->input_element_type(1), core::check_failure_error);
  // Readers are counted per input, not per node: inputs 0 and 3 of the same node make two.
  EXPECT_EQ(in->output_entries()[0].readers.size(), 2u);
}

// The index 2^40 is tried as an input index and as a source's output index. The unchanged counts
// at the end show that a refused call adds entries to neither node.
TEST(NodeInputs, HugeIndicesAreRefusedBeforeAllocating) {
  auto in = make_input();
  auto op = make_pass({in->output_port(0)});
  EXPECT_THROW(op->set_input_source(std::uint64_t{1} << 40, in->output_port(0)), core::check_failure_error);
  EXPECT_THROW(op->set_input_source(0, output_port(in, std::uint64_t{1} << 40)), core::check_failure_error);
  // The limit itself is already refused as an index.
  EXPECT_THROW(op->input_entry_for_write(node_entry_limit), core::check_failure_error);
  EXPECT_EQ(op->input_count(), 1u);
  EXPECT_EQ(in->output_count(), 1u);
}

TEST(NodeInputs, ConnectingToAMissingOutputCreatesOutputsUpToIt) {
  auto src = make_pass({}, 0);
  // Reading port 2 of a node without outputs creates outputs 0, 1 and 2. They carry the initial
  // element type and a shape of unknown rank until something sets them.
  auto op = make_pass({output_port(src, 2)});
  EXPECT_EQ(src->output_count(), 3u);
  EXPECT_EQ(op->input_element_type(0), initial_output_element_type);
  EXPECT_FALSE(core::partial_shape_rank_is_static(op->input_partial_shape(0)));
}

TEST(NodeInputs, ReconnectingToTheSameOutputKeepsOneReaderAndClearsFlags) {
  auto in = make_input();
  auto op = make_pass({in->output_port(0)});
  auto flag = std::make_shared<std::atomic<bool>>(true);
  op->register_order_flag(flag);
  // Registering the same flag again must not store it twice.
  op->register_order_flag(flag);
  EXPECT_EQ(op->held_order_flag_count(), 1u);
  // The source does not change, so the reader count stays at one, but the call still counts as a
  // change and clears the flag.
  op->set_input_source(0, in->output_port(0));
  EXPECT_EQ(in->output_entries()[0].readers.size(), 1u);
  EXPECT_FALSE(flag->load());
}

TEST(NodeInputs, ReplacingAllInputsMovesReaders) {
  auto a = make_input();
  auto b = make_input();
  auto op = make_pass({a->output_port(0), a->output_port(0)});
  EXPECT_EQ(a->output_entries()[0].readers.size(), 2u);
  // The new list is shorter than the old one, so the second input must go away and both readers
  // must leave the old source.
  op->set_input_sources({b->output_port(0)});
  EXPECT_TRUE(a->output_entries()[0].readers.empty());
  EXPECT_EQ(b->output_entries()[0].readers.size(), 1u);
  EXPECT_EQ(op->input_count(), 1u);
}

TEST(NodeControl, AddingTwiceKeepsOneEntryAndClearsTheDependencyFlagsEachTime) {
  auto n = make_pass({});
  auto d = make_pass({});
  auto flag = std::make_shared<std::atomic<bool>>(true);
  d->register_order_flag(flag);
  n->add_control_dependency(d);
  EXPECT_FALSE(flag->load());
  // The flag is set again so that the second add can be seen to clear it, although that add puts
  // no new entry in either list.
  flag->store(true);
  n->add_control_dependency(d);
  EXPECT_FALSE(flag->load());
  EXPECT_EQ(n->control_dependencies().size(), 1u);
  EXPECT_EQ(d->control_dependents().size(), 1u);
  n->remove_control_dependency(d);
  EXPECT_TRUE(n->control_dependencies().empty());
  EXPECT_TRUE(d->control_dependents().empty());
}

TEST(NodeControl, DependentsOfAndClearing) {
  auto d = make_pass({});
  auto x = make_pass({});
  auto y = make_pass({});
  x->add_control_dependency(d);
  y->add_control_dependency(d);
  auto n = make_pass({});
  // Before this call x and y depend on d alone; afterwards x holds d and then n, which is why the
  // next check looks at the back of its list.
  n->add_control_dependents_of(*d);  // x and y now also depend on n
  EXPECT_EQ(x->control_dependencies().back(), n);
  EXPECT_EQ(n->control_dependents().size(), 2u);
  // Clearing from the side of n must also take n out of the lists of x and y, leaving x with d
  // only.
  n->clear_control_dependents();
  EXPECT_TRUE(n->control_dependents().empty());
  EXPECT_EQ(x->control_dependencies().size(), 1u);
  x->clear_control_dependencies();
  EXPECT_EQ(d->control_dependents(), std::vector<node_base*>{y.get()});
}

// Dependents are raw pointers and do not keep a node alive, so a dying node has to remove itself
// from the lists of its dependencies or a dangling pointer would stay there.
TEST(NodeControl, DestroyedNodeLeavesTheDependentsOfItsDependencies) {
  auto d = make_pass({});
  {
    auto x = make_pass({});
    x->add_control_dependency(d);
    EXPECT_EQ(d->control_dependents().size(), 1u);
  }
  EXPECT_TRUE(d->control_dependents().empty());
  d->clear_control_dependents();  // walks no dangling pointer
}

TEST(NodeCopy, CopyReadsTheSameSourcesWithItsOwnIdentity) {
  auto in = make_input();
  auto d = make_pass({});
  auto op = make_pass({in->output_port(0)});
  op->set_given_name("orig");
  op->add_control_dependency(d);
  op->attributes()["k"] = core::any_value("v");
  {
    auto copy = std::make_shared<pass_op>(*op);
    EXPECT_NE(copy->instance_number(), op->instance_number());
    EXPECT_EQ(copy->given_name(), "orig");
    // The copy constructor takes over inputs, attributes, the given name and control dependencies,
    // but no outputs.
    EXPECT_EQ(copy->output_count(), 0u);
    EXPECT_EQ(copy->input_source_node_ptr(0), in.get());
    EXPECT_EQ(in->output_entries()[0].readers.size(), 2u);
    EXPECT_EQ(copy->attributes().count("k"), 1u);
    // The copy has registered itself with d next to the original. Links in the other direction, to
    // nodes that depend on the original, are not copied.
    EXPECT_EQ(d->control_dependents().size(), 2u);
    EXPECT_TRUE(copy->control_dependents().empty());
  }
  // Once the copy is gone, only the original's registrations may remain at the source and at d.
  EXPECT_EQ(in->output_entries()[0].readers.size(), 1u);
  EXPECT_EQ(d->control_dependents(), std::vector<node_base*>{op.get()});
}

TEST(NodeCopy, CopyWithNewInputsKeepsDependenciesAndNames) {
  auto a = make_input();
  auto b = make_input();
  auto d = make_pass({});
  auto op = make_pass({a->output_port(0)});
  op->add_control_dependency(d);
  op->output_port(0).set_names({"t0", "t1"});
  node_ptr copy = op->copy_with_new_inputs({b->output_port(0)});
  EXPECT_EQ(copy->input_source_node_ptr(0), b.get());
  EXPECT_EQ(copy->control_dependencies(), node_list{d});
  EXPECT_EQ(copy->output_descriptor(0).names(), (tensor_name_set{"t0", "t1"}));
  // This variant takes the dependency list from the caller, so an empty list drops d instead of
  // inheriting it.
  node_ptr other = op->copy_with_new_inputs_and_dependencies({b->output_port(0)}, {});
  EXPECT_TRUE(other->control_dependencies().empty());
}

TEST(NodeCopy, InputCountCheckUsesThePluralSuffixUnlessOneInput) {
  auto in = make_input();
  struct row {
    std::size_t inputs;
    const char* expected;
  };
  // The comma after "input" matters: "expected 1 inputs, got 0" would not contain the first text.
  const row rows[] = {{1, "expected 1 input, got 0"}, {2, "expected 2 inputs, got 0"}};
  for (const row& r : rows) {
    auto op = make_pass(output_port_list(r.inputs, in->output_port(0)));
    try {
      op->check_input_count({});
      ADD_FAILURE();
    } catch (const node_check_error& e) {
      EXPECT_NE(std::string(e.what()).find(r.expected), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(op->given_name()), std::string::npos) << e.what();
    }
  }
}

TEST(NodeDestruction, MillionNodeChainIsReleasedIteratively) {
  constexpr int length = 1000000;
  std::atomic<int> destroyed{0};
  node_ptr last = make_input();
  // The new node is built from the old value of last before the assignment drops that reference,
  // so afterwards the chain is kept alive only through its inputs.
  for (int i = 0; i < length; ++i)
    last = std::make_shared<counted_op>(output_port_list{last->output_port(0)}, destroyed);
  auto flag = std::make_shared<std::atomic<bool>>(true);
  last->register_order_flag(flag);
  // This one release frees the whole chain. If a node's destructor released its source by
  // recursion, a million nested calls could exhaust the stack. The graph input at the far end is
  // not a counted_op, so the count equals length.
  last.reset();
  EXPECT_EQ(destroyed.load(), length);
  EXPECT_FALSE(flag->load());
}

TEST(NodeDestruction, ChainThroughControlDependenciesIsReleasedIteratively) {
  constexpr int length = 300000;
  std::atomic<int> destroyed{0};
  node_ptr last = std::make_shared<counted_op>(output_port_list{}, destroyed);
  // The loop starts at 1 because the first node is already made and is counted too.
  for (int i = 1; i < length; ++i) {
    node_ptr next = std::make_shared<counted_op>(output_port_list{}, destroyed);
    next->add_control_dependency(last);
    last = next;
  }
  last.reset();
  EXPECT_EQ(destroyed.load(), length);
}

TEST(NodeDestruction, SourceHeldElsewhereSurvivesAndLosesTheReader) {
  std::atomic<int> destroyed{0};
  auto src = std::make_shared<counted_op>(output_port_list{}, destroyed);
  auto mid = std::make_shared<counted_op>(output_port_list{src->output_port(0)}, destroyed);
  auto op = make_pass({src->output_port(0), mid->output_port(0)});
  // The node stays alive here, since op still reads from it. Resetting op then frees both, but op
  // is not a counted type, so the counter reaches 1.
  mid.reset();
  op.reset();
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_TRUE(src->output_entries()[0].readers.empty());
}

TEST(NodeValidation, FailureHelpersCarryTheNodeAndTheInputShapes) {
  auto in = make_input("[2,?]");
  auto op = make_pass({in->output_port(0)});
  try {
    // The shapes are passed separately from the node, and the message must hold them, the given
    // text and the node's own context text.
    check_failure_with_input(__FILE__, __LINE__, "cond", *op, {in->output_port(0).partial_shape()}, "bad");
    ADD_FAILURE();
  } catch (const node_check_error& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("Input shapes: ([2,?]): bad"), std::string::npos) << text;
    EXPECT_NE(text.find(op->context_text()), std::string::npos) << text;
  }
  EXPECT_THROW(node_unsupported_failure(*op), core::general_error);
}

}  // namespace
}  // namespace inferium::graph
