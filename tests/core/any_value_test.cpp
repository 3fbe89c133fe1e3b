/*
 * Pins down the contract of any_value and of the typed holders behind it. A value keeps one holder
 * of an exact type; text is the exception that a typed read may convert, and the result goes into
 * a separate temporary while the text stays as it was. Copies duplicate both, and a library holder
 * attached to a value must be released after the holder itself. The later tests go below any_value
 * and check how holders print, read, compare, clone and describe their type. Reading tends to
 * follow stream and standard conversion rules, so out-of-range input clamps, wraps or throws
 * depending on the type.
 */
#include "inferium/core/any_value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "tests/support/error_text.hpp"

namespace inferium::core {
namespace {

using testing::error_text;

TEST(AnyValue, TextIsParsedOnTypedReadAndCachedInTheTemporary) {
  any_value yes("YES");
  EXPECT_TRUE(any_as_bool(yes));
  ASSERT_NE(yes.temporary(), nullptr);
  EXPECT_TRUE(yes.temporary()->holds_type(typeid(bool)));
  // The text read still yields the original spelling, not a printed bool, so the cached conversion
  // has not replaced the held string.
  EXPECT_EQ(any_as_string(yes), "YES");

  const any_value seven("7");
  const std::int32_t& n = seven.as<std::int32_t>();
  EXPECT_EQ(n, 7);
  // The returned reference points into the temporary, so it is valid only as long as that
  // temporary is.
  EXPECT_EQ(seven.temporary()->value_address(), &n);
  EXPECT_TRUE(seven.implementation()->holds_type(typeid(std::string)));

  // Leading, doubled and trailing blanks add no elements.
  any_value list(" 1 2  3 ");
  EXPECT_EQ(list.as<std::vector<std::uint64_t>>(), (std::vector<std::uint64_t>{1, 2, 3}));
  // A failing parse propagates the reader's error; the new holder stays with its default value.
  any_value word("maybe");
  EXPECT_THROW(word.as<bool>(), general_error);
  // The exception type depends on the reader: a bad number raises the standard library's error, a
  // bad bool a general_error. A caller that accepts text has to expect both.
  EXPECT_THROW(any_value("x").as<std::int32_t>(), std::invalid_argument);
}

TEST(AnyValue, ReadingAHeldTypeAsAnotherNamesBothTypes) {
  any_value v = make_any_value(std::int32_t{5});
  EXPECT_EQ(v.as<std::int32_t>(), 5);
  std::string text = error_text([&] { v.as<bool>(); });
  EXPECT_NE(text.find("int"), std::string::npos) << text;
  EXPECT_NE(text.find("bool"), std::string::npos) << text;
  // A held number is not converted, not even 5 to bool; the conversion step applies to held text.
  EXPECT_THROW(v.as<bool>(), general_error);
  // The strict read is a check failure naming both types.
  std::string strict = error_text([&] { any_impl_as_strict<float>(*v.implementation()); });
  EXPECT_NE(strict.find("int"), std::string::npos);
  EXPECT_NE(strict.find("float"), std::string::npos);
  EXPECT_THROW(any_impl_as_strict<float>(*v.implementation()), check_failure_error);
  EXPECT_TRUE(v.is<std::int32_t>());
  // The type must match exactly, signedness included.
  EXPECT_FALSE(v.is<std::uint32_t>());
}

TEST(AnyValue, EmptyValues) {
  any_value empty;
  EXPECT_TRUE(empty.is_empty());
  EXPECT_THROW(empty.as<std::int32_t>(), check_failure_error);
  EXPECT_THROW(empty.held_type(), check_failure_error);
  EXPECT_FALSE(empty.equal(any_value()));
  // Equality is not reflexive here: an empty value differs even from itself, so test is_empty() to
  // recognise one.
  EXPECT_FALSE(empty.equal(empty));
  EXPECT_FALSE(empty.is<std::string>());
  EXPECT_EQ(any_as_string(empty), "");
  // Reading a type from nothing throws, but the text, address and stream forms answer with an
  // empty result instead.
  EXPECT_EQ(empty.address(), nullptr);
  std::ostringstream out;
  out << empty;
  EXPECT_EQ(out.str(), "");
}

TEST(AnyValue, EqualityAndTextOfHeldValues) {
  any_value a = make_any_value(std::int32_t{7});
  EXPECT_TRUE(a.equal(a));
  EXPECT_EQ(any_as_string(a), "7");
  EXPECT_TRUE(a.equal(make_any_value(std::int32_t{7})));
  // Same bits, different held types.
  EXPECT_FALSE(make_any_value(std::int32_t{7}).equal(make_any_value(std::uint32_t{7})));
  // Comparison does not parse: the text "7" and the number 7 differ although a typed read of that
  // text would give 7.
  EXPECT_FALSE(make_any_value(std::string("7")).equal(a));
}

TEST(AnyValue, CopiesCloneHolderAndTemporary) {
  any_value source("7");
  // This read fills the temporary before the copy is made; without it there would be no converted
  // value to clone.
  source.as<std::int32_t>();
  any_value copy(source);
  EXPECT_NE(copy.implementation(), source.implementation());
  ASSERT_NE(copy.temporary(), nullptr);
  EXPECT_NE(copy.temporary(), source.temporary());
  EXPECT_TRUE(copy.equal(source));
  copy.as<std::int32_t>();
  // The copy's converted value is its own.
  *static_cast<std::int32_t*>(copy.temporary()->value_address()) = 9;
  // Writing 9 through the copy must leave 7 here; a shared temporary would show 9.
  EXPECT_EQ(*static_cast<std::int32_t*>(source.temporary()->value_address()), 7);
}

// Records the order in which a holder and a library holder are released.
struct release_log {
  // Receives "holder" from the destructor of logged and "library" from the deleter of
  // library_token.
  std::vector<std::string> events;
};

// The log pointer starts null, so an instance records nothing until a test sets it. The object
// itself is shared by pointer rather than copied, so its destruction is logged once.
struct logged {
  release_log* log = nullptr;
  ~logged() {
    if (log) log->events.push_back("holder");
  }
};

// The deleter runs when the last share goes. It holds the log by reference, so the log must
// outlive each token, and it casts back to int because deleting through a void pointer is
// undefined.
std::shared_ptr<void> library_token(release_log& log) {
  return std::shared_ptr<void>(new int(0), [&log](void* p) {
    log.events.push_back("library");
    delete static_cast<int*>(p);
  });
}

TEST(AnyValue, LibraryHolderOutlivesTheHolder) {
  release_log log;
  {
    auto payload = std::make_shared<logged>();
    payload->log = &log;
    auto holder = std::make_shared<any_holder<std::shared_ptr<logged>>>(std::move(payload));
    any_value v = any_value::attach_library(any_value(holder), library_token(log));
    // Locals are destroyed in reverse order, so v goes before holder and payload. If either still
    // had a share of the logged object, "library" would be recorded first. Moving payload in and
    // resetting holder leave v with the last share.
    holder.reset();
  }
  EXPECT_EQ(log.events, (std::vector<std::string>{"holder", "library"}));
}

TEST(AnyValue, AssigningAnEmptyValueEmptiesTheTarget) {
  release_log log;
  any_value target = any_value::attach_library(any_value("x"), library_token(log));
  target.as_string();
  target.assign(any_value());
  EXPECT_TRUE(target.is_empty());
  EXPECT_EQ(target.temporary(), nullptr);
  EXPECT_EQ(target.library_holder(), nullptr);
  // The event is already there while target is still alive, so the assignment itself gives up the
  // library and does not wait for the destructor.
  EXPECT_EQ(log.events, (std::vector<std::string>{"library"}));

  any_value moved_from("abc");
  any_value moved_to = make_any_value(1.5);
  // The target drops a double and takes over text: a move replaces the held type too, and leaves
  // its source empty.
  any_value_move_assign(moved_to, moved_from);
  EXPECT_TRUE(moved_from.is_empty());
  EXPECT_EQ(any_as_string(moved_to), "abc");
}

TEST(AnyValue, FromMapCopyAndMove) {
  property_map map{{"k", any_value("v")}};
  any_value copied = any_value::from_map_copy(map);
  EXPECT_EQ(map.size(), 1u);
  any_value moved = any_value::from_map_move(map);
  EXPECT_TRUE(map.empty());
  // Each value has its own map, yet they compare equal by content.
  EXPECT_TRUE(copied.equal(moved));
  EXPECT_EQ(any_as_string(moved), "{k:v}");
}

// --- Typed holders -----------------------------------------------------------------------------

template <typename T>
std::string printed(const T& value) {
  std::ostringstream out;
  make_any_value(value).print(out);
  return out.str();
}

// Reads text into a holder that already contains start, which lets a test tell appending from
// replacing. The result is a copy, since the holder ends with the call.
template <typename T>
T read_into(const std::string& text, T start = T{}) {
  auto holder = std::make_shared<any_holder<T>>(std::move(start));
  std::istringstream in(text);
  holder->read(in);
  return holder->value();
}

TEST(TypedHolders, VectorsPrintSpaceSeparatedAndReadBack) {
  EXPECT_EQ(printed(std::vector<std::int32_t>{1, 2, 3}), "1 2 3");
  EXPECT_EQ(printed(std::vector<std::int32_t>{}), "");
  EXPECT_EQ(printed(std::vector<signed char>{'a', 'b'}), "a b");
  // The lowest 64-bit number is written as a subtraction because 9223372036854775808 does not fit
  // a signed literal.
  EXPECT_EQ(printed(std::vector<std::int64_t>{-9223372036854775807LL - 1}), "-9223372036854775808");
  EXPECT_EQ(read_into<std::vector<std::int32_t>>("1 2 3"), (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(read_into<std::vector<std::int32_t>>("1 2 3 "), (std::vector<std::int32_t>{1, 2, 3}));
  // Reading appends: the 9 that was there stays in front of the 4.
  EXPECT_EQ(read_into<std::vector<std::int32_t>>("4", {9}), (std::vector<std::int32_t>{9, 4}));
  EXPECT_EQ(read_into<std::vector<unsigned char>>("abc"), (std::vector<unsigned char>{'a'}));
  // Each blank-separated token gives one element, its first character, so the b and d are dropped.
  EXPECT_EQ(read_into<std::vector<unsigned char>>("ab cd"), (std::vector<unsigned char>{'a', 'c'}));
  // An out-of-range 16-bit token is stored as the limit and reading goes on with the next one.
  EXPECT_EQ(read_into<std::vector<std::int16_t>>("70000 -5"), (std::vector<std::int16_t>{32767, -5}));
  EXPECT_EQ(read_into<std::vector<double>>("0.5 -2"), (std::vector<double>{0.5, -2}));
}

TEST(TypedHolders, VectorReadStopsAtABadTokenKeepingEarlierElements) {
  auto holder = std::make_shared<any_holder<std::vector<std::int32_t>>>();
  std::istringstream in("12 abc");
  EXPECT_THROW(holder->read(in), std::invalid_argument);
  // A failed read is not rolled back: 12 was appended before "abc" threw, so a caller that catches
  // the error finds a partly filled vector.
  EXPECT_EQ(holder->value(), (std::vector<std::int32_t>{12}));
}

TEST(TypedHolders, ScalarTextForms) {
  EXPECT_EQ(printed(0.1f), "0.1");
  // Streams print six significant digits by default, so a float's text may not read back to the
  // same value.
  EXPECT_EQ(printed(3.14159265f), "3.14159");
  EXPECT_EQ(printed(2.5), "2.5");
  EXPECT_EQ(printed(static_cast<signed char>('q')), "q");
  EXPECT_EQ(printed(std::uint16_t{65535}), "65535");
  EXPECT_EQ(printed(true), "YES");
  // 16-bit reads use the stream's number input: out of range stores the limit, no error.
  EXPECT_EQ(read_into<std::int16_t>("70000"), 32767);
  EXPECT_EQ(read_into<std::int16_t>("-70000"), -32768);
  EXPECT_EQ(read_into<std::uint8_t>("  xyz"), 'x');
  // A negative number wraps for an unsigned type: -1 becomes 2^32 - 1.
  EXPECT_EQ(read_into<std::uint32_t>("-1"), 4294967295u);
  EXPECT_EQ(read_into<float>("1.25"), 1.25f);
  // Unlike the 16-bit types, a 32-bit integer throws when out of range.
  EXPECT_THROW(read_into<std::int32_t>("99999999999"), std::out_of_range);
}

TEST(TypedHolders, FloatEqualityFollowsTheProcessor) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A value holding NaN is therefore unequal even to its own copy.
  EXPECT_FALSE(make_any_value(nan).equal(make_any_value(nan)));
  // Zero and negative zero differ in their bits but compare equal, which rules out comparing
  // vectors as raw memory.
  EXPECT_TRUE(make_any_value(std::vector<float>{0.0f}).equal(make_any_value(std::vector<float>{-0.0f})));
  EXPECT_FALSE(make_any_value(std::vector<float>{1}).equal(make_any_value(std::vector<float>{1, 1})));
  EXPECT_FALSE(make_any_value(std::vector<double>{nan}).equal(make_any_value(std::vector<double>{nan})));
}

TEST(TypedHolders, RecordsAreMadeOncePerType) {
  auto a = make_any_holder(std::int32_t{1});
  auto b = make_any_holder(std::int32_t{2});
  const type_info_record& ra = a->get_type_info();
  // The addresses are compared, not the contents: two holders of one type share a single record.
  EXPECT_EQ(&ra, &b->get_type_info());
  EXPECT_STREQ(ra.name, "int");
  EXPECT_EQ(ra.parent, nullptr);
  EXPECT_NE(ra.hash.load(), 0u);
  EXPECT_FALSE(ra == make_any_holder(std::uint32_t{1})->get_type_info());
  EXPECT_STREQ(make_any_holder(std::vector<float>{})->get_type_info().version, holder_record_version);
}

TEST(TypedHolders, TypesWithoutAReaderRaiseAGeneralErrorNamingTheType) {
  auto holder = make_any_holder(std::u16string(u"w"));
  std::istringstream in("text");
  std::string text = error_text([&] { holder->read(in); });
  EXPECT_NE(text.find("std::"), std::string::npos) << text;
  EXPECT_THROW(holder->read(in), general_error);
  // Without a reader there is no text step either.
  EXPECT_THROW(any_value("w").as<std::u16string>(), general_error);
  // Lacking a reader blocks only conversion from narrow text; a held wide string can still be
  // taken out as text.
  EXPECT_EQ(any_as_wide_text(make_any_value(std::u16string(u"w"))), u"w");
}

TEST(TypedHolders, CloneCopiesTheValueIntoANewHolder) {
  auto holder = make_any_holder(std::vector<std::uint64_t>{1, 2});
  auto copy = holder->clone();
  EXPECT_NE(copy, holder);
  EXPECT_TRUE(copy->equals(*holder));
  // Equal contents at different addresses show a real copy, so a change to one holder cannot reach
  // the other.
  EXPECT_NE(copy->value_address(), holder->value_address());
  // Holders hand out shared references to themselves.
  EXPECT_EQ(copy->shared_from_this(), copy);
}

}  // namespace
}  // namespace inferium::core
