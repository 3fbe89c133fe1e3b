// The serialized model for the driver compiler (both passes, the buffer layout, the runtime keys),
// the IO text and the version rules of the compiler's option text.
#include "inferium/level_zero/compiler_inputs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/level_zero/device_name_prefix.hpp"
#include "inferium/level_zero/file_backed_memory.hpp"
#include "inferium/level_zero/model_serializer.hpp"
#include "inferium/ops/pooling/average_pool_op_v1.hpp"
#include "inferium/ops/pooling/average_pool_op_v14.hpp"
#include "inferium/ops/pooling/max_pool_op.hpp"
#include "inferium/transformations/xml/xml_model_write_step.hpp"
#include "tests/support/xml_writer_test_ops.hpp"

namespace inferium::level_zero {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// input [1,3] f32 named "data" -> op "sum" -> result; a 4-element constant -> op "bias" -> result.
std::shared_ptr<graph::model> small_model(const char* shape = "[1,3]",
                                          std::vector<float> values = std::vector<float>{1, 2, 3, 4}) {
  // The one parameter of the model. Its given name and the rank of the shape are what the IO text
  // is built from: "data" and, for [1,3], the two-letter layout NC. A caller passes "..." to get a
  // model whose rank is unknown.
  auto p = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text(shape));
  p->set_given_name("data");
  auto op =
      std::make_shared<inferium::testing::attribute_free_op>(graph::output_port_list{p->output_port(0)}, 1);
  op->set_given_name("sum");
  // The constant is one-dimensional and as long as the values, so the weights part of the
  // serialized model is four bytes per value: the four default floats give the 16 bytes that the
  // serializer test expects.
  const auto count = static_cast<uint64_t>(values.size());
  auto c = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{count}, values);
  auto bias =
      std::make_shared<inferium::testing::attribute_free_op>(graph::output_port_list{c->output_port(0)}, 1);
  bias->set_given_name("bias");
  auto r1 = graph::make_result_node(op->output_port(0));
  // Only the first result is named, and with a name unlike its producer's. The IO text test can
  // then show that outputs are listed by the producing node, "sum", and not by the result.
  r1->set_given_name("first_result");
  auto r2 = graph::make_result_node(bias->output_port(0));
  // The order of the results fixes the output indices: "sum" is output 0 and "bias" is output 1.
  return graph::model::construct_results_parameters({r1, r2}, {p});
}

// The two parts as the XML writer gives them with the serializer's runtime keys set on the model.
std::pair<std::string, std::string> reference_parts(graph::model& m) {
  // The flags must be in the attributes while the writer runs, because they become part of the
  // text. Without them the reference would be shorter than what the serializer writes, and the
  // comparisons of sizes and bytes would fail.
  m.attributes()[std::string(serializer_flag_key_a)] = core::make_any_value(true);
  m.attributes()[std::string(serializer_flag_key_b)] = core::make_any_value(true);
  std::ostringstream xml, weights;
  transformations::serialize_model_xml(xml, weights, m, 0, false);
  // The keys are erased again so that the caller can hand the same model to a serializer in the
  // state it had before. A value stored earlier under either key is not brought back here, so
  // callers use models that carry none.
  m.attributes().erase(std::string(serializer_flag_key_a));
  m.attributes().erase(std::string(serializer_flag_key_b));
  return {xml.str(), weights.str()};
}

// Joins bytes starting with the highest one, so each step shifts the earlier bytes up by eight
// bits: the bytes 0x34, 0x12 give 0x12, then 0x1234. Reading single bytes needs no alignment and
// does not depend on the byte order of the host. The width may be at most 8.
uint64_t read_le(const uint8_t* p, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

TEST(DeviceNamePrefix, PartBeforeTheLastDot) {
  // The edges are a text without a dot, which comes back whole, a dot at the start, which leaves
  // nothing, and a dot at the end, where the empty last part is cut off together with the dot.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"A.B.C", "A.B"}, {"ACC", "ACC"}, {".x", ""}, {"ACC.", "ACC"}, {"", ""}, {"ACC.1", "ACC"}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(device_name_before_last_dot(text), expected) << text;
}

// The arguments are destination, capacity, source and size. The refused calls break one rule at a
// time, so a failing line points to the rule that was lost.
TEST(BoundedCopy, CopiesAndRefusesBadArguments) {
  uint8_t source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t destination[8] = {};
  bounded_copy(destination, 8, source, 8);
  EXPECT_EQ(std::memcmp(destination, source, 8), 0);
  bounded_copy(nullptr, 0, nullptr, 0);  // nothing to do
  EXPECT_THROW(bounded_copy(nullptr, 8, source, 1), core::check_failure_error);
  EXPECT_THROW(bounded_copy(destination, 8, nullptr, 1), core::check_failure_error);
  // Five bytes do not fit a capacity of four, although the array behind the pointer has eight: the
  // stated capacity counts.
  EXPECT_THROW(bounded_copy(destination, 4, source, 5), core::check_failure_error);
  // The size fits the capacity here, so the overlap alone is the reason to refuse: bytes 2 to 5
  // are the destination and bytes 0 to 3 the source, with 2 and 3 in both. The next call has the
  // same overlap with the destination lying first.
  EXPECT_THROW(bounded_copy(source + 2, 6, source, 4), core::check_failure_error);
  EXPECT_THROW(bounded_copy(source, 6, source + 2, 4), core::check_failure_error);
}

TEST(ModelSerializer, BothPassesAgreeWithTheXmlWriter) {
  auto m = small_model();
  const auto [xml, weights] = reference_parts(*m);
  EXPECT_THAT(xml, HasSubstr(std::string(serializer_flag_key_b)));
  model_serializer serializer(m, 11);
  // The sizes are asserted before the bytes are compared, because the buffers for the second pass
  // are allocated from them. A wrong size from the first pass would make that pass overrun or
  // leave a gap.
  ASSERT_EQ(serializer.xml_size(), xml.size());
  ASSERT_EQ(serializer.weights_size(), weights.size());
  EXPECT_EQ(serializer.weights_size(), 16u);
  // From version 11 on, the serializer works on the caller's own model object. The next test shows
  // the other side of that limit, version 10.
  EXPECT_EQ(serializer.model(), m);
  // Both buffers have exactly the reported sizes, without slack, as the caller of the driver
  // compiler would allocate them.
  std::vector<uint8_t> a(serializer.xml_size()), b(serializer.weights_size());
  serializer.serialize_into(a.data(), b.data());
  EXPECT_EQ(std::string(a.begin(), a.end()), xml);
  EXPECT_EQ(std::string(b.begin(), b.end()), weights);
}

TEST(ModelSerializer, OlderCompilersGetACopy) {
  auto m = small_model();
  model_serializer serializer(m, 10);
  // A different object shows that the conversion for older compilers has its own model to work on.
  // The parameter count then shows that the copy is a filled model and not an empty one.
  EXPECT_NE(serializer.model(), m);
  EXPECT_EQ(serializer.model()->parameters().size(), 1u);
}

// input [1,1,4,4] -> average pooling and indexed max pooling of set 14 (2x2 windows) -> results,
// the average pooling with the rounding given.
std::shared_ptr<graph::model> pooling_model(ops::pool_rounding_type average_rounding) {
  auto p = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[1,1,4,4]"));
  auto average = ops::make_average_pool_op_v14(p->output_port(0), {2, 2}, {0, 0}, {0, 0}, {2, 2}, true,
                                               average_rounding, ops::padding_mode::explicit_pads);
  average->set_given_name("average");
  // A runtime attribute that has nothing to do with pooling. The end of the version test looks for
  // it again to see whether replacing the node carried its attributes over.
  average->attributes()["kept"] = core::any_value(std::string("yes"));
  auto maximum = std::make_shared<ops::indexed_max_pool_v2_op>(
      p->output_port(0), ops::pool_size_list{2, 2}, ops::pool_size_list{1, 1}, ops::pool_size_list{0, 0},
      ops::pool_size_list{0, 0}, ops::pool_size_list{2, 2});
  maximum->set_given_name("maximum");
  auto r1 = graph::make_result_node(average->output_port(0));
  auto r2 = graph::make_result_node(maximum->output_port(0));
  // The indexed max pooling has two outputs, and both feed a result, so a conversion has to
  // reconnect the second one as well as the first.
  auto r3 = graph::make_result_node(maximum->output_port(1));
  return graph::model::construct_results_parameters({r1, r2, r3}, {p});
}

// The version attribute of the layer named `name` in a description.
std::string layer_version(const std::string& xml, const std::string& name) {
  // Finds the name first, then goes back to the start of that layer's opening tag and forward to
  // its end. The version is then searched in this piece only; a search over the whole text could
  // return the version of a neighbouring layer.
  const std::size_t at = xml.find("name=\"" + name + "\"");
  if (at == std::string::npos) return "<no layer>";
  const std::size_t open = xml.rfind("<layer", at);
  const std::size_t close = xml.find('>', at);
  const std::string layer = xml.substr(open, close - open);
  const std::size_t v = layer.find("version=\"");
  if (v == std::string::npos) return "<no version>";
  // The text version=" is 9 characters long, so v + 9 is the first character of the value, and the
  // value ends before the next quote: version="opset1" gives opset1.
  return layer.substr(v + 9, layer.find('"', v + 9) - v - 9);
}

// A compiler of operation sets up to 10 gets the pooling of set 14 in its older forms (under
// their names), in both passes alike, with the conversion logged at level 2; a compiler of later
// sets, and a rounding that the older form cannot express, keep the later form. The caller's
// model is never changed.
TEST(ModelSerializer, CompilersUpToSetTenGetTheOlderForms) {
  struct version_case {
    uint32_t compiler_version;
    ops::pool_rounding_type rounding;
    const char* average_version;
    const char* maximum_version;
    bool logged;
  };
  // The third row is the mixed one: the rounding keeps the average pooling in set 14 while the max
  // pooling is still converted, and one conversion is enough for the log line. Version 7 shows
  // that the rule is a range up to 10, not a test for 10 alone.
  const version_case cases[] = {
      {10, ops::pool_rounding_type::ceil, "opset1", "opset8", true},
      {7, ops::pool_rounding_type::floor, "opset1", "opset8", true},
      {10, ops::pool_rounding_type::ceil_trunc, "opset14", "opset8", true},
      {11, ops::pool_rounding_type::ceil, "opset14", "opset14", false},
  };
  // The default logger is shared by the whole process, so its level is kept here and put back on
  // both ways out of the construction below.
  const int32_t level = default_logger().level;
  for (const version_case& c : cases) {
    SCOPED_TRACE(c.compiler_version);
    auto m = pooling_model(c.rounding);
    default_logger().level = 2;
    ::testing::internal::CaptureStdout();
    // Declared outside the try block because the passes and checks after it still need the
    // serializer.
    std::unique_ptr<model_serializer> serializer;
    // If construction throws, the standard output would stay captured and the logger at level 2
    // for the tests that follow. The handler undoes both and then passes the exception on, so the
    // test still fails.
    try {
      serializer = std::make_unique<model_serializer>(m, c.compiler_version);
    } catch (...) {
      default_logger().level = level;
      (void)::testing::internal::GetCapturedStdout();
      throw;
    }
    const std::string log = ::testing::internal::GetCapturedStdout();
    default_logger().level = level;
    // The same search covers rows with and without a conversion: a missing line fails the first
    // three rows, an unwanted one the last.
    EXPECT_EQ(log.find("older operation forms") != std::string::npos, c.logged) << log;

    std::vector<uint8_t> a(serializer->xml_size()), b(serializer->weights_size());
    serializer->serialize_into(a.data(), b.data());
    const std::string xml(a.begin(), a.end());
    EXPECT_EQ(layer_version(xml, "average"), c.average_version);
    EXPECT_EQ(layer_version(xml, "maximum"), c.maximum_version);
    // The description is that of the serializer's model, as the writer gives it.
    EXPECT_EQ(xml, reference_parts(*serializer->model()).first);
    // Read after both passes, so a change to the caller's model by either of them would show here
    // as an older version.
    EXPECT_EQ(layer_version(reference_parts(*m).first, "average"), "opset14");
  }
  // The older average pooling keeps the node's runtime attributes.
  auto m = pooling_model(ops::pool_rounding_type::floor);
  model_serializer serializer(m, 10);
  // Without this flag the test would pass silently if the conversion lost the node or its given
  // name, since the loop would then check nothing.
  bool found = false;
  for (const auto& node : serializer.model()->ordered_nodes()) {
    if (node->given_name() != "average") continue;
    found = true;
    EXPECT_NE(dynamic_cast<ops::average_pool_op_v1*>(node.get()), nullptr);
    ASSERT_EQ(node->attributes().count("kept"), 1u);
    EXPECT_EQ(node->attributes().at("kept").as<std::string>(), "yes");
  }
  EXPECT_TRUE(found);
}

TEST(ModelSerializer, RuntimeKeysAreRemovedAndEarlierValuesComeBack) {
  auto m = small_model();
  // The earlier value is a string while the serializer's own flag is a boolean. Getting "mine"
  // back therefore means that the old value was restored, not that the flag was left in place.
  m->attributes()[std::string(serializer_flag_key_b)] = core::make_any_value(std::string("mine"));
  model_serializer serializer(m, 11);
  // The first key had no value before, so it has to be gone and not merely reset. No call of
  // serialize_into is made: the attributes must be back in order as soon as the constructor
  // returns.
  EXPECT_EQ(m->attributes().count(std::string(serializer_flag_key_a)), 0u);
  ASSERT_EQ(m->attributes().count(std::string(serializer_flag_key_b)), 1u);
  EXPECT_EQ(m->attributes().at(std::string(serializer_flag_key_b)).as<std::string>(), "mine");
}

TEST(ModelSerializer, StreamBuffersRefuseOtherPositionQueriesAndOverruns) {
  counting_stream_buffer counter;
  std::ostream counted(&counter);
  // The stream insertion and the single put reach the buffer by different ways, a block write and
  // a single character, and the count has to include both: 3 + 1 = 4.
  counted << "abc";
  counted.put('d');
  EXPECT_EQ(counter.count(), 4u);
  // This is the query that tellp makes of its buffer, an offset of 0 from the current position. It
  // is the one form answered; a real move or another origin throws instead of returning a wrong
  // position.
  EXPECT_EQ(counter.pubseekoff(0, std::ios_base::cur, std::ios_base::out), std::streampos(4));
  EXPECT_ANY_THROW(counter.pubseekoff(1, std::ios_base::cur, std::ios_base::out));
  EXPECT_ANY_THROW(counter.pubseekoff(0, std::ios_base::beg, std::ios_base::out));

  uint8_t bytes[4] = {};
  // The array has four bytes but the buffer is told of three. The fourth is a guard that must
  // still be 0 at the end.
  memory_stream_buffer memory(bytes, 3);
  EXPECT_EQ(memory.sputn("ab", 2), 2);
  EXPECT_EQ(memory.pubseekoff(0, std::ios_base::cur, std::ios_base::out), std::streampos(2));
  EXPECT_ANY_THROW(memory.pubseekoff(0, std::ios_base::end, std::ios_base::out));
  // Two characters are in and two more would make four, past the capacity of three. The write is
  // refused as a whole: the single 'c' that follows still finds the third place free.
  EXPECT_THROW(memory.sputn("cd", 2), core::general_error);
  memory.sputc('c');
  EXPECT_THROW(memory.sputc('d'), core::general_error);
  EXPECT_EQ(bytes[3], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 3), "abc");
}

TEST(SerializedModelBlob, LayoutHoldsVersionCountAndBothParts) {
  auto m = small_model();
  const auto [xml, weights] = reference_parts(*m);
  const uint64_t x = xml.size(), w = weights.size();
  const serialized_model blob = serialize_model_blob(m, make_version(5, 9), 11);
  // The description is the text followed by blanks up to the first multiple of 64 past its
  // 24 bytes of sizes and version: the weights start on a boundary of 64 bytes.
  const uint64_t d = (24 + x + 63) / 64 * 64 - 24;
  ASSERT_EQ(blob.size, d + w + 24);
  const uint8_t* p = blob.buffer.get();
  // The weights start at a multiple of 64 counted from the start of the buffer. Their address is
  // aligned only if the buffer's own address is, too.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
  // The order of the fields is: major and minor version in two bytes each, the number of parts in
  // four, the description's length in eight, the description, the weights' length in eight, the
  // weights. The lengths and versions add up to the 24 bytes in the size above.
  EXPECT_EQ(read_le(p, 2), 5u);
  EXPECT_EQ(read_le(p + 2, 2), 9u);
  EXPECT_EQ(read_le(p + 4, 4), 2u);
  EXPECT_EQ(read_le(p + 8, 8), d);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 16), x), xml);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 16 + x), d - x), std::string(d - x, ' '));
  EXPECT_EQ(read_le(p + 16 + d, 8), w);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 24 + d), w), weights);
}

// Weights of a megabyte and more: the serialized model is a map of an unnamed temporary file that
// the graph extension finds, its weights on a page boundary of the file and of the map, the same
// bytes as the writer gives. (A temporary folder in memory keeps the model in memory.)
TEST(SerializedModelBlob, LargeWeightsLieInATemporaryFileOnAPageBoundary) {
  // 300000 floats are 1200000 bytes, more than the 1048576 of a megabyte.
  std::vector<float> values(300000);
  // The values repeat after 1000 elements, which is 4000 bytes, so weights displaced by a page of
  // 4096 bytes, for instance, would not compare equal.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 1000) - 0.5f;
  auto m = small_model("[1,3]", values);
  const auto [xml, weights] = reference_parts(*m);
  const uint64_t x = xml.size(), w = weights.size();
  ASSERT_EQ(w, values.size() * 4);
  const serialized_model blob = serialize_model_blob(m, make_version(5, 9), 11);
  const uint8_t* p = blob.buffer.get();
  // The length is read from the buffer and not computed, because the number of blanks depends on
  // where the model lies: up to a page boundary in a file, up to a multiple of 64 in memory.
  const uint64_t d = read_le(p + 8, 8);
  ASSERT_EQ(blob.size, d + w + 24);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 16), x), xml);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 16 + x), d - x), std::string(d - x, ' '));
  EXPECT_EQ(read_le(p + 16 + d, 8), w);
  // A plain truth check, so that a failure does not print more than a megabyte of bytes.
  EXPECT_TRUE(std::memcmp(p + 24 + d, weights.data(), w) == 0);
  uint64_t offset = 0;
  const int fd = file_of_mapped_range(p + 24 + d, w, offset);
  if (fd < 0) {
    // The blanks counted from the other side: a text of 1001 bytes ends at 1025, which is 1 past a
    // multiple of 64, so 63 are needed. The outer remainder turns 64 into 0 when the text already
    // ends on a boundary.
    EXPECT_EQ(d - x, (64 - (24 + x) % 64) % 64) << "in memory, the weights start on a boundary of 64";
    return;
  }
  // The file begins where the map begins, so the offset of the weights in the file equals their
  // offset in the buffer.
  EXPECT_EQ(offset, 24 + d);
  EXPECT_EQ((24 + d) % file_map_page_size(), 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % file_map_page_size(), 0u);
  // The padding reaches the next page boundary and no further one; a whole extra page of blanks
  // would still pass the alignment checks above.
  EXPECT_LT(d - x, file_map_page_size());
  // The file holds what the map shows.
  std::vector<uint8_t> read_back(w);
  // Reads through the descriptor at the offset found, without using the map, so it tests the pair
  // of descriptor and offset that the graph extension would work with.
  ASSERT_EQ(::pread(fd, read_back.data(), w, static_cast<off_t>(offset)), static_cast<ssize_t>(w));
  EXPECT_TRUE(std::memcmp(read_back.data(), weights.data(), w) == 0);
}

// The file stream buffer gathers small writes, writes large ones straight through, reports its
// position and refuses other position queries and a write past its capacity.
TEST(ModelSerializer, FileStreamBufferWritesEveryPieceWhereItBelongs) {
  // The reservation covers the 100 bytes of head and the full capacity of 200000 given to the
  // buffer below.
  const int fd = open_reserved_temporary_file(300000);
  if (fd < 0) GTEST_SKIP() << "no temporary folder on a file system of disks";
  std::string expected(100, 'h');  // the head the buffer leaves alone
  ASSERT_TRUE(write_file_bytes(fd, expected.data(), expected.size(), 0));
  // The buffer begins at byte 100 of the file and may take 200000 bytes from there. Its positions
  // count from that start, not from the start of the file.
  file_stream_buffer buffer(fd, 100, 200000);
  std::ostream out(&buffer);
  std::string pieces;
  for (int i = 0; i < 1000; ++i) pieces += static_cast<char>('a' + i % 26);
  out.write(pieces.data(), static_cast<std::streamsize>(pieces.size()));  // gathered
  out.put('!');
  // The 1001 gathered characters before this block must reach the file first, at their own offset.
  // The comparison at the end would show a block written over them or ahead of them.
  const std::string large(150000, 'L');  // past the gathering: straight through
  out.write(large.data(), static_cast<std::streamsize>(large.size()));
  out.write(pieces.data(), 10);
  expected += pieces + "!" + large + pieces.substr(0, 10);
  // 1000 + 1 + 150000 + 10 = 151011. The position includes characters that may still be gathered
  // and not yet in the file.
  EXPECT_EQ(buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::out), std::streampos(151011));
  EXPECT_ANY_THROW(buffer.pubseekoff(0, std::ios_base::beg, std::ios_base::out));
  // The room left is 200000 - 151011 = 48989, and this is one character more.
  const std::string too_much(200000 - 151011 + 1, 'x');
  EXPECT_THROW(buffer.sputn(too_much.data(), static_cast<std::streamsize>(too_much.size())),
               core::general_error);
  // The last ten characters may still sit in the buffer, so the file is complete only after the
  // flush. The count checked next is also unchanged by the refused write.
  buffer.flush();
  EXPECT_EQ(buffer.written(), 151011u);
  std::string read_back(expected.size(), '\0');
  ASSERT_EQ(::pread(fd, read_back.data(), read_back.size(), 0), static_cast<ssize_t>(read_back.size()));
  EXPECT_TRUE(read_back == expected);
  ::close(fd);
}

TEST(CompilerTexts, ElementTypeAndLayoutTextsHaveTheirLengths) {
  // Pairs of an element type code and the length of its text. Codes left out of this table, such
  // as 13, are tested below as types that have no text and throw.
  const std::vector<std::pair<int32_t, std::size_t>> lengths = {
      {0, 11}, {1, 7},  {2, 4},  {3, 4},  {4, 4},  {5, 4},  {6, 4},  {7, 2},  {8, 2},
      {9, 3},  {10, 3}, {11, 3}, {12, 3}, {15, 2}, {17, 2}, {18, 3}, {19, 3}, {20, 3}};
  for (const auto& [code, length] : lengths) {
    EXPECT_EQ(compiler_element_type_text(core::element_type(code)).size(), length) << code;
  }
  for (const int32_t code : {13, 14, 16, 21, 24}) {
    EXPECT_THROW(compiler_element_type_text(core::element_type(code)), core::general_error) << code;
  }
  // The index is the rank, so rank 2 has a text of two letters, like the NC in the IO test. Ranks
  // 6 and 7 share the length 7.
  const std::vector<std::size_t> layout_lengths = {10, 1, 2, 3, 4, 5, 7, 7};
  for (uint64_t rank = 0; rank < layout_lengths.size(); ++rank) {
    EXPECT_EQ(compiler_layout_text(rank).size(), layout_lengths[rank]) << rank;
  }
}

TEST(CompilerTexts, IoTextWithNamesAndWithIndices) {
  auto m = small_model();
  // The layout comes from the rank alone: the output of "sum" has two dimensions and gets NC, the
  // constant behind "bias" has one and gets C.
  EXPECT_EQ(compiler_io_text(*m, false),
            "--inputs_precisions=\"data:FP32\" --inputs_layouts=\"data:NC\" "
            "--outputs_precisions=\"sum:FP32 bias:FP32\" --outputs_layouts=\"sum:NC bias:C\"");
  // Inputs and outputs are numbered separately, each from 0, so "0" stands for "data" in the first
  // half and for "sum" in the second.
  EXPECT_EQ(compiler_io_text(*m, true),
            "--inputs_precisions=\"0:FP32\" --inputs_layouts=\"0:NC\" "
            "--outputs_precisions=\"0:FP32 1:FP32\" --outputs_layouts=\"0:NC 1:C\"");
  // A shape of unknown rank has no layout text, so the whole call throws instead of leaving the
  // entry out.
  EXPECT_THROW(compiler_io_text(*small_model("..."), true), core::general_error);
}

compiler_option_keys sample_keys() {
  compiler_option_keys keys;
  keys.compiler_parameters = "COMPILATION_PARAMETERS_TEXT";
  keys.model_priority = "QUEUE_PRIORITY";
  // The position in this list is the index that the priority functions take: 1 selects MEDIUM, and
  // 3 is already out of range.
  keys.model_priority_texts = {"LOW", "MEDIUM", "HIGH"};
  keys.dedicated_executor = "DEDICATED_EXECUTOR";
  keys.device_value_a = "DEV_VALUE_AX";
  keys.device_value_b = "DEV_VALUE_B_X";
  keys.element_precision = "INFERENCE_PRECISION_HINT";
  // Options written under this name leave under the name in compiler_number_b, with their value
  // kept.
  keys.compiler_number_c = "COMP_NUMC";
  keys.compiler_number_b = "COMPILER_NUM_B";
  keys.execution_mode = "EXECUTION_MODE";
  keys.compiler_mode = "COMPILATION_PROFILE";
  keys.defer_initialization = "DEFER_INITIALIZATION_1";
  keys.queue_mode = "QUEUE_WORKLOD";
  keys.queue_extension = "QUEUE_EXT";
  keys.program_creation_flag = "PROGRAM_CREATION_FLAG_";
  return keys;
}

// One compiler version with pieces of text that must be in the result and pieces that must not.
// The test looks for substrings, so a piece may be a bare key or a key with its value.
struct config_case {
  const char* title;
  uint32_t version;
  std::vector<std::string> kept;
  std::vector<std::string> removed;
};

TEST(CompilerConfigText, VersionRulesRemoveWhatOlderCompilersDoNotKnow) {
  // One option for nearly all of the rules, used unchanged for all the versions. The value "a b"
  // contains a blank, so a removal that stopped at the first blank would leave part of it behind.
  const std::string options =
      "QUEUE_PRIORITY=\"HIGH\" DEDICATED_EXECUTOR=\"YES\" DEV_VALUE_AX=\"4\" DEV_VALUE_B_X=\"5\" "
      "INFERENCE_PRECISION_HINT=\"f16\" COMP_NUMC=\"7\" EXECUTION_MODE=\"PERF\" COMPILATION_PROFILE=\"a b\" "
      "DEFER_INITIALIZATION_1=\"NO\" QUEUE_WORKLOD=\"1\" QUEUE_EXT=\"YES\" PROGRAM_CREATION_FLAG_=\"NO\" "
      "ACC_PLATFORM=\"4000\"";
  // The versions run from new to old and the removals add up, so a row mostly names what changes
  // against the row before it. In the first row COMP_NUMC counts as removed because its value 7
  // continues under COMPILER_NUM_B.
  const std::vector<config_case> cases = {
      {"6.2 keeps all but rule 9",
       make_version(6, 2),
       {"QUEUE_PRIORITY=\"HIGH\"", "DEFER_INITIALIZATION_1=\"NO\"", "COMPILER_NUM_B=\"7\"",
        "COMPILATION_PROFILE=\"a b\"", "ACC_PLATFORM=\"4000\""},
       {"QUEUE_WORKLOD", "QUEUE_EXT", "PROGRAM_CREATION_FLAG_", "COMP_NUMC"}},
      {"6.1 also drops deferred initialisation",
       make_version(6, 1),
       {"EXECUTION_MODE=\"PERF\"", "COMPILATION_PROFILE"},
       {"DEFER_INITIALIZATION_1"}},
      {"5.4 drops rules 6 to 9",
       make_version(5, 4),
       {"INFERENCE_PRECISION_HINT", "DEV_VALUE_AX"},
       {"EXECUTION_MODE", "COMPILATION_PROFILE", "DEFER_INITIALIZATION_1"}},
      {"5.2 drops rules 3 onwards",
       make_version(5, 2),
       {"DEDICATED_EXECUTOR", "QUEUE_PRIORITY=\"HIGH\""},
       {"DEV_VALUE_AX", "DEV_VALUE_B_X", "INFERENCE_PRECISION_HINT"}},
      {"5.1 respells the priority",
       make_version(5, 1),
       {"QUEUE_PRIORITY=\"MODEL_PRIORITY_HIGH\"", "ACC_PLATFORM=\"4000\""},
       {"DEDICATED_EXECUTOR"}},
      {"4.9 renames the platform", make_version(4, 9), {"ACC_PLATFORM=\"3720\""}, {"4000"}},
      {"3.9 renames it twice", make_version(3, 9), {"ACC_PLATFORM=\"3720_LEGACY\""}, {"4000"}},
  };
  for (const config_case& c : cases) {
    const std::string text = compiler_config_text(options, "", sample_keys(), c.version);
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    EXPECT_EQ(text.rfind("--config ", 0), 0u) << c.title;
    for (const auto& kept : c.kept) EXPECT_THAT(text, HasSubstr(kept)) << c.title;
    for (const auto& removed : c.removed) EXPECT_THAT(text, Not(HasSubstr(removed))) << c.title;
  }
  // No 9-character key: nothing renamed.
  EXPECT_EQ(compiler_config_text("A=\"1\"", "", sample_keys(), make_version(6, 2)), "--config A=\"1\"");
}

TEST(CompilerConfigText, CompilerParameterCleanupBelow57) {
  const std::string key = "COMPILATION_PARAMETERS_TEXT";
  // The sequences $& and $1 have a meaning in the replacement text of a regular expression: the
  // whole match and the first group. They are in the value so that a replacement which expanded
  // them would be noticed.
  const std::string params = "optimization-level=2 keep=$&$1";
  // The parameter text is passed twice below, once inside the options and once by itself, and the
  // two must agree, since the text alone is what the cleanup has to find among the options.
  const std::string options = "X=\"1\" " + key + "=\"" + params + "\"";
  // 5.7 keeps it untouched.
  EXPECT_EQ(compiler_config_text(options, params, sample_keys(), make_version(5, 7)), "--config " + options);
  // 5.6 removes the first parameter and keeps the rest literally ($ sequences are not expanded).
  EXPECT_EQ(compiler_config_text(options, params, sample_keys(), make_version(5, 6)),
            "--config X=\"1\" " + key + "=\"keep=$&$1\"");
  // A remainder that is empty removes the option.
  const std::string only = "optimization-level=2 performance-hint-override=fast";
  // Both parameters are dropped, so nothing is left between the quotes and the key goes as well.
  // The blank that stood before it stays, which is why the expected text ends with one.
  EXPECT_EQ(
      compiler_config_text("X=\"1\" " + key + "=\"" + only + "\"", only, sample_keys(), make_version(5, 6)),
      "--config X=\"1\" ");
}

TEST(CompilerConfigText, PriorityPatternsAndLegacyTexts) {
  const compiler_option_keys keys = sample_keys();
  // The pattern has to match the option from the key to the closing quote, since regex_match
  // accepts no partial match.
  EXPECT_TRUE(std::regex_match("QUEUE_PRIORITY=\"MEDIUM\"", enum_value_pattern(keys, 1)));
  EXPECT_EQ(legacy_enum_value_text(keys, 0), "QUEUE_PRIORITY=\"MODEL_PRIORITY_LOW\"");
  EXPECT_THROW(enum_value_pattern(keys, 3), core::general_error);
  EXPECT_THROW(legacy_enum_value_text(keys, 3), core::general_error);
  EXPECT_EQ(regex_escape("a.b*"), "a\\.b\\*");
}

}  // namespace
}  // namespace inferium::level_zero
