/*
 * Exercises the generic JSON layer with types made for the purpose: a record, a tagged union and
 * an enumeration. Their Coding specialisations describe the shape once, and encode and decode both
 * follow that description. Most tests start from sample() and its text kSampleText, which must
 * stay in step, and change one member through the string helpers. They fix what is written
 * exactly, what is tolerated on reading, and which error code a given fault yields.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/coding.hpp"
#include "protocol/date.hpp"

namespace tapdeck {
namespace {

// Test-only types that exercise every kind of value the coding layer knows.
enum class Color { red, green };

// Has one member for each kind of value. The defaulted equality lets the tests compare whole
// records, so a member that decodes wrongly shows even where a test is about another one.
struct Sample {
  std::string name;
  std::int64_t count = 0;
  std::uint32_t frame = 0;
  double ratio = 0;
  bool flag = false;
  // The one member that may be missing: left out when writing if empty, and read as empty when
  // missing or null.
  std::optional<std::string> note;
  Bytes data;
  std::vector<std::int64_t> list;
  // JSON member names are strings, so the integer keys are written as decimal text: -1 becomes
  // "-1".
  std::map<std::int64_t, std::string> byCode;
  Date when;
  Color color = Color::red;
  bool operator==(const Sample&) const = default;
};

struct Shape {
  // Nested case structs have no default member initialisers: the enclosing class is not
  // complete yet when the variant asks whether they are default-constructible.
  struct Circle {
    double radius;
    std::optional<Color> color;
    bool operator==(const Circle&) const = default;
  };
  struct Label {
    std::string text;
    bool operator==(const Label&) const = default;
  };
  // A case without members, written as an empty object.
  struct Empty {
    bool operator==(const Empty&) const = default;
  };
  std::variant<Circle, Label, Empty> value;
  bool operator==(const Shape&) const = default;
};

}  // namespace

// The unnamed namespace is closed around the specialisations because a template of tapdeck can be
// specialised only in a namespace that encloses it. They must also come before the first encode or
// decode of these types.
template <>
struct Coding<Color> {
  static constexpr auto shape = enumeration<Color>({{Color::red, "red"}, {Color::green, "green"}});
};

template <>
struct Coding<Sample> {
  // The order of the fields here is the order in the written text; reading does not depend on it.
  static constexpr auto shape = record<Sample>(
      field("name", &Sample::name), field("count", &Sample::count), field("frame", &Sample::frame),
      field("ratio", &Sample::ratio), field("flag", &Sample::flag), field("note", &Sample::note),
      field("data", &Sample::data), field("list", &Sample::list), field("byCode", &Sample::byCode),
      field("when", &Sample::when), field("color", &Sample::color));
};

template <>
struct Coding<Shape> {
  // Ties each alternative of the variant to its name on the wire and to the fields inside it. The
  // "_0" of label is how a member without a label is written.
  static constexpr auto shape =
      taggedUnion(&Shape::value,
                  unionCase<Shape::Circle>("circle", field("radius", &Shape::Circle::radius),
                                           field("color", &Shape::Circle::color)),
                  unionCase<Shape::Label>("label", field("_0", &Shape::Label::text)),
                  unionCase<Shape::Empty>("empty"));
};

namespace {

// Exactly what encode(sample()) must produce. "note" is absent because it is empty, "AQI=" is
// Base64 for the bytes 1 and 2, and "byCode" runs in ascending numeric order, since the map sorts
// its keys.
constexpr const char* kSampleText =
    R"({"name":"n","count":-2,"frame":7,"ratio":0.5,"flag":true,"data":"AQI=","list":[1,2],)"
    R"("byCode":{"-1":"m","36":"r"},"when":12.25,"color":"green"})";

// The values follow the order of the members, as aggregate initialisation needs. The map is given
// with 36 first to show that the written order comes from sorting.
Sample sample() {
  return Sample{"n",         -2,          7,
                0.5,         true,        std::nullopt,
                Bytes{1, 2}, {1, 2},      {{36, "r"}, {-1, "m"}},
                Date{12.25}, Color::green};
}

TEST(Coding, RecordIsWrittenCompactInDeclaredOrderWithoutAbsentOptionals) {
  const auto text = encode(sample());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kSampleText);

  Sample withNote = sample();
  withNote.note = "hi";
  const auto noted = encode(withNote);
  ASSERT_TRUE(noted);
  // Searching with both neighbours checks the place of the note as well as its presence.
  EXPECT_NE(noted->find(R"("flag":true,"note":"hi","data")"), std::string::npos) << *noted;
}

// The same record as kSampleText, backwards and with one unknown member. That member contains
// nested values, so skipping it must skip the whole subtree.
TEST(Coding, RecordReadsInAnyOrderAndIgnoresUnknownMembers) {
  const auto value = decode<Sample>(
      R"({"color":"green","when":12.25,"byCode":{"36":"r","-1":"m"},"list":[1,2],"data":"AQI=",)"
      R"("extra":{"deep":[null]},"flag":true,"ratio":0.5,"frame":7,"count":-2,"name":"n"})");
  ASSERT_TRUE(value) << value.error().message();
  EXPECT_EQ(*value, sample());
}

TEST(Coding, OptionalMemberMissingOrNullReadsAsAbsent) {
  // The empty fragment leaves the text unchanged and stands for a missing member.
  for (const char* note : {"", R"("note":null,)"}) {
    std::string text = kSampleText;
    // Position 1 is just behind the opening brace, so a fragment brings its own trailing comma.
    text.insert(1, note);
    const auto value = decode<Sample>(text);
    ASSERT_TRUE(value) << text;
    EXPECT_FALSE(value->note.has_value()) << text;
  }
  std::string text = kSampleText;
  text.insert(1, R"("note":"x",)");
  const auto value = decode<Sample>(text);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->note, "x");
}

// Replaces the value of one member of the sample text.
std::string sampleWith(const std::string& member, const std::string& json) {
  std::string text = kSampleText;
  const std::string key = "\"" + member + "\":";
  // The member must occur in the sample text; a failed find is not handled.
  const auto start = text.find(key) + key.size();
  auto end = start;
  int depth = 0;
  // Finds the end of the old value by counting brackets. For "list", the [ raises depth to 1, the
  // comma between 1 and 2 is passed over, the ] lowers it to 0 and the next comma ends the value,
  // so exactly [1,2] is replaced. Strings are not recognised, which works because those in the
  // sample contain no brackets or commas.
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') {
      // A closing bracket at depth 0 belongs to the record itself, which is how the value of the
      // last member, "color", ends.
      if (depth == 0) break;
      --depth;
    }
    if (c == ',' && depth == 0) break;
  }
  return text.replace(start, end - start, json);
}

// Removes the member with the comma behind it, so {"name":"n","count":-2 becomes {"count":-2. It
// needs a member that is not the last and whose value contains no comma followed by a quote, so
// "byCode" and "color" do not qualify.
std::string sampleWithout(const std::string& member) {
  std::string text = kSampleText;
  const auto start = text.find("\"" + member + "\":");
  const auto end = text.find(",\"", start);
  return text.erase(start, end - start + 1);
}

TEST(Coding, RejectsMalformedRecords) {
  struct Case {
    std::string text;
    DecodingError error;
  };
  // Damages one thing per row. 1e17 fits 64 bits but is refused because it is written as a
  // floating-point number, and a double holds all integers exactly only up to 2^53. For "frame",
  // 8589934592.0 is 2^33, whose lower 32 bits are 0, so a cast that drops high bits would pass it
  // as 0. 1e400 is beyond a double and already fails in parsing. Dictionary keys must be plain
  // decimal integers: a space, a fraction or an overflow is refused, and so are "7" and "07"
  // together, which name the same number.
  const Case cases[] = {
      {"", DecodingError::invalidJson},
      {"{", DecodingError::invalidJson},
      {std::string(kSampleText) + "x", DecodingError::invalidJson},
      {"[]", DecodingError::typeMismatch},
      {"null", DecodingError::typeMismatch},
      {sampleWithout("name"), DecodingError::missingMember},
      {sampleWith("name", "null"), DecodingError::nullMember},
      {sampleWith("name", "1"), DecodingError::typeMismatch},
      {sampleWith("flag", "1"), DecodingError::typeMismatch},
      {sampleWith("flag", "\"true\""), DecodingError::typeMismatch},
      {sampleWith("count", "\"1\""), DecodingError::typeMismatch},
      {sampleWith("count", "1.5"), DecodingError::numberOutOfRange},
      {sampleWith("count", "9223372036854775808"), DecodingError::numberOutOfRange},
      {sampleWith("count", "-9223372036854775809"), DecodingError::numberOutOfRange},
      {sampleWith("count", "1e19"), DecodingError::numberOutOfRange},
      {sampleWith("count", "1e17"), DecodingError::numberOutOfRange},
      {sampleWith("frame", "4294967296"), DecodingError::numberOutOfRange},
      {sampleWith("frame", "-1"), DecodingError::numberOutOfRange},
      {sampleWith("frame", "0.5"), DecodingError::numberOutOfRange},
      // The same limits hold for numbers written with a fraction or an exponent.
      {sampleWith("frame", "4294967296.0"), DecodingError::numberOutOfRange},
      {sampleWith("frame", "4.294967296e9"), DecodingError::numberOutOfRange},
      {sampleWith("frame", "8589934592.0"), DecodingError::numberOutOfRange},
      {sampleWith("frame", "-1.0"), DecodingError::numberOutOfRange},
      {sampleWith("frame", "4294967294.5"), DecodingError::numberOutOfRange},
      {sampleWith("ratio", "\"0.5\""), DecodingError::typeMismatch},
      {sampleWith("ratio", "1e400"), DecodingError::invalidJson},
      {sampleWith("data", "\"AQI\""), DecodingError::invalidBase64},
      {sampleWith("data", "\"AQ I=\""), DecodingError::invalidBase64},
      {sampleWith("data", "[1,2]"), DecodingError::typeMismatch},
      {sampleWith("list", "[1,\"2\"]"), DecodingError::typeMismatch},
      {sampleWith("list", "[1,null]"), DecodingError::typeMismatch},
      {sampleWith("list", "{}"), DecodingError::typeMismatch},
      {sampleWith("byCode", R"({"36":"r","a":"x"})"), DecodingError::invalidDictionaryKey},
      {sampleWith("byCode", R"({"":"x"})"), DecodingError::invalidDictionaryKey},
      {sampleWith("byCode", R"({" 1":"x"})"), DecodingError::invalidDictionaryKey},
      {sampleWith("byCode", R"({"1.0":"x"})"), DecodingError::invalidDictionaryKey},
      {sampleWith("byCode", R"({"99999999999999999999":"x"})"),
       DecodingError::invalidDictionaryKey},
      {sampleWith("byCode", R"({"7":"x","07":"y"})"), DecodingError::invalidDictionaryKey},
      {sampleWith("byCode", R"({"7":1})"), DecodingError::typeMismatch},
      {sampleWith("when", "\"2001-01-01\""), DecodingError::typeMismatch},
      {sampleWith("color", "\"Green\""), DecodingError::unknownEnumValue},
      {sampleWith("color", "\"\""), DecodingError::unknownEnumValue},
      {sampleWith("color", "1"), DecodingError::typeMismatch},
  };
  for (const auto& c : cases) {
    const auto value = decode<Sample>(c.text);
    EXPECT_FALSE(value) << c.text;
    // Comparing the code makes sure the text failed for the intended reason and not through a
    // mistake in building it.
    EXPECT_EQ(value.error(), make_error_code(c.error)) << c.text;
  }
}

std::string repeated(const std::string& part, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

// Parsing and reading brackets can recurse, so a depth limit protects the stack from hostile or
// broken input. The error tells which stage refused the text.
TEST(Coding, DeepNestingIsRefusedBeforeParsing) {
  const std::size_t limit = maxNestingDepth;
  struct Case {
    const char* name;
    std::string text;
    DecodingError error;  // typeMismatch: parsed, then read as the wrong type
  };
  // At the limit the text parses and then fails as the wrong type; one level more gives
  // invalidJson. The mixed row gets two levels from each pair plus one from the outer bracket:
  // with a limit of 10, five pairs and one bracket make 11. This needs an even limit.
  const Case cases[] = {
      {"arrays at the limit", repeated("[", limit) + repeated("]", limit),
       DecodingError::typeMismatch},
      {"arrays one deeper", repeated("[", limit + 1) + repeated("]", limit + 1),
       DecodingError::invalidJson},
      {"objects one deeper", repeated(R"({"":)", limit + 1) + "1" + repeated("}", limit + 1),
       DecodingError::invalidJson},
      {"mixed, one deeper",
       "[" + repeated(R"({"a":[)", limit / 2) + repeated("]}", limit / 2) + "]",
       DecodingError::invalidJson},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto value = decode<std::vector<std::string>>(c.text);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error(), make_error_code(c.error));
  }

  // Brackets inside strings, also after escaped quotes, are text.
  const std::string deepText = repeated("[{", limit);
  // The raw prefix is an escaped quote followed by an escaped backslash. A scan that took the
  // quote for the end of the string would count the brackets behind it. Decoded, the prefix is a
  // quote and one backslash.
  const std::string escaped = R"(\"\\)" + deepText;
  const auto strings =
      decode<std::vector<std::string>>(R"([")" + deepText + R"(",")" + escaped + R"("])");
  ASSERT_TRUE(strings) << strings.error().message();
  EXPECT_EQ(*strings, (std::vector<std::string>{deepText, "\"\\" + deepText}));
}

TEST(Coding, ReadsNumbersByValueNotBySpelling) {
  struct Case {
    std::string member;
    std::string json;
    Sample expected;
  };
  // Builds the expected record by changing one member of the sample, so the comparison also proves
  // that the other members stayed the same.
  const auto with = [](auto change) {
    Sample s = sample();
    change(s);
    return s;
  };
  // Integers may be written with a fraction or an exponent as long as the value is whole and in
  // range: -2e1 is -20. -9007199254740992.0 is -2^53, where doubles are still exact.
  // 18446744073709551616 is 2^64, too big for any 64-bit integer, and must reach the double
  // without loss.
  const Case cases[] = {
      {"count", "9223372036854775807",
       with([](Sample& s) { s.count = std::numeric_limits<std::int64_t>::max(); })},
      {"count", "-9223372036854775808",
       with([](Sample& s) { s.count = std::numeric_limits<std::int64_t>::min(); })},
      {"count", "3.0", with([](Sample& s) { s.count = 3; })},
      {"count", "-2e1", with([](Sample& s) { s.count = -20; })},
      {"count", "-9007199254740992.0", with([](Sample& s) { s.count = -9007199254740992; })},
      {"frame", "4294967295", with([](Sample& s) { s.frame = 4294967295u; })},
      {"frame", "0", with([](Sample& s) { s.frame = 0; })},
      {"frame", "1E2", with([](Sample& s) { s.frame = 100; })},
      {"frame", "4294967295.0", with([](Sample& s) { s.frame = 4294967295u; })},
      {"frame", "4.294967295e9", with([](Sample& s) { s.frame = 4294967295u; })},
      {"ratio", "3", with([](Sample& s) { s.ratio = 3.0; })},
      {"ratio", "-4.5e-1", with([](Sample& s) { s.ratio = -0.45; })},
      {"ratio", "18446744073709551616", with([](Sample& s) { s.ratio = std::ldexp(1.0, 64); })},
      {"when", "-978307200", with([](Sample& s) { s.when = Date{-978307200.0}; })},
  };
  for (const auto& c : cases) {
    const auto value = decode<Sample>(sampleWith(c.member, c.json));
    ASSERT_TRUE(value) << c.member << " " << c.json;
    EXPECT_EQ(*value, c.expected) << c.member << " " << c.json;
  }
}

TEST(Coding, DoublesAreWrittenSoTheyReadBackExactly) {
  // Covers very small and very large values, fractions with no exact binary form and 2^53 + 1,
  // which the compiler rounds to a neighbouring double before the test starts. Negative zero
  // compares equal to zero, so its sign is not checked.
  const double values[] = {0.0,  -3.0, 1920.0, 0.1,      -1e-300, 1e300, 9007199254740993.0,
                           1e20, -0.0, 2.5e-8, 1.0 / 3.0};
  for (const double v : values) {
    Shape shape{Shape::Circle{v, std::nullopt}};
    const auto text = encode(shape);
    ASSERT_TRUE(text) << v;
    const auto back = decode<Shape>(*text);
    ASSERT_TRUE(back) << *text;
    // Exact comparison is right here: the text must carry enough digits to give back the same
    // double.
    EXPECT_EQ(std::get<Shape::Circle>(back->value).radius, v) << *text;
  }
  const auto whole = encode(Shape{Shape::Circle{-3.0, std::nullopt}});
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, R"({"circle":{"radius":-3}})");
}

// JSON has no form for these values, so encode must report an error and not write null or a
// partial text.
TEST(Coding, ValuesWithoutJsonFormFailTheWholeEncoding) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const double v : {nan, inf, -inf}) {
    const auto shape = encode(Shape{Shape::Circle{v, Color::red}});
    EXPECT_EQ(shape.error(), make_error_code(EncodingError::nonFiniteNumber)) << v;
    Sample s = sample();
    s.when = Date{v};
    // The first record is fine and the second is not; the error must come through from a date
    // inside a list element.
    EXPECT_EQ(encode(std::vector<Sample>{sample(), s}).error(),
              make_error_code(EncodingError::nonFiniteNumber));
  }
  Sample badText = sample();
  // The bytes FF and FE do not occur in valid UTF-8.
  badText.name = "\xff\xfe";
  EXPECT_EQ(encode(badText).error(), make_error_code(EncodingError::invalidText));
  Sample badEnum = sample();
  // 7 has no entry in the table of Color, so there is no name to write.
  badEnum.color = static_cast<Color>(7);
  EXPECT_EQ(encode(badEnum).error(), make_error_code(EncodingError::invalidValue));
}

TEST(Coding, TaggedUnionRoundTripsEveryCase) {
  // Circle appears with and without its optional colour, and the label mixes quotes, a backslash,
  // a slash and a non-ASCII letter to test escaping.
  const Shape shapes[] = {
      {Shape::Circle{2.5, std::nullopt}},
      {Shape::Circle{2.5, Color::green}},
      {Shape::Label{"x \"y\" \u00e9 \\ /"}},
      {Shape::Empty{}},
  };
  for (const auto& shape : shapes) {
    const auto text = encode(shape);
    ASSERT_TRUE(text);
    const auto back = decode<Shape>(*text);
    ASSERT_TRUE(back) << *text;
    EXPECT_EQ(*back, shape) << *text;
  }
  EXPECT_EQ(encode(Shape{Shape::Empty{}}).value(), R"({"empty":{}})");
  EXPECT_EQ(encode(Shape{Shape::Label{"a"}}).value(), R"({"label":{"_0":"a"}})");
  EXPECT_EQ(caseName(Shape{Shape::Label{"a"}}), "label");
}

// Unknown keys beside the case are ignored, so "exactly one" counts known names only:
// {"empty":{},"other":1} reads, while two known names fail.
TEST(Coding, TaggedUnionNeedsExactlyOneCaseHoldingAnObject) {
  struct Case {
    const char* text;
    std::optional<DecodingError> error;  // nullopt: reads
    // Stays at its default in the rows with an error, where it is not compared.
    Shape expected{};
  };
  const Case cases[] = {
      {R"({"empty":{}})", std::nullopt, {Shape::Empty{}}},
      {R"({"empty":{},"other":1})", std::nullopt, {Shape::Empty{}}},
      {R"({"empty":{"x":1}})", std::nullopt, {Shape::Empty{}}},
      {R"({"label":{"_0":"a","_1":"b"}})", std::nullopt, {Shape::Label{"a"}}},
      {R"({"circle":{"radius":1,"color":null}})", std::nullopt, {Shape::Circle{1, std::nullopt}}},
      {R"({"empty":{},"label":{"_0":"a"}})", DecodingError::invalidNumberOfKeys},
      {R"({})", DecodingError::invalidNumberOfKeys},
      {R"({"Empty":{}})", DecodingError::invalidNumberOfKeys},
      {R"({"empty":null})", DecodingError::typeMismatch},
      {R"({"empty":true})", DecodingError::typeMismatch},
      {R"({"empty":"x"})", DecodingError::typeMismatch},
      {R"({"empty":[]})", DecodingError::typeMismatch},
      {R"({"label":{}})", DecodingError::missingMember},
      {R"({"label":{"_0":null}})", DecodingError::nullMember},
      {R"({"circle":{"radius":1,"color":"blue"}})", DecodingError::unknownEnumValue},
      {R"(["empty"])", DecodingError::typeMismatch},
      {R"("empty")", DecodingError::typeMismatch},
  };
  for (const auto& c : cases) {
    const auto value = decode<Shape>(std::string_view(c.text));
    if (c.error) {
      EXPECT_EQ(value.error(), make_error_code(*c.error)) << c.text;
    } else {
      ASSERT_TRUE(value) << c.text << ": " << value.error().message();
      EXPECT_EQ(*value, c.expected) << c.text;
    }
  }
}

// Messages may end up in logs, so they must not carry parts of the input.
TEST(Coding, ErrorDescriptionsAreFixedTexts) {
  EXPECT_EQ(make_error_code(DecodingError::invalidNumberOfKeys).message(),
            "Invalid number of keys found, expected one.");
  // No description quotes what it failed on.
  const auto failed = decode<Shape>(R"({"label":{"_0":12345678}})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message().find("12345678"), std::string::npos);
}

// All entry points must give the same result: text, raw bytes and a document that was parsed
// elsewhere, for both the sorted and the order-keeping kind of nlohmann document.
TEST(Coding, DecodesFromBytesAndFromParsedDocuments) {
  const std::string text = R"({"label":{"_0":"b"}})";
  const Bytes bytes(text.begin(), text.end());
  const auto fromBytes = decode<Shape>(ByteView(bytes));
  ASSERT_TRUE(fromBytes);
  EXPECT_EQ(*fromBytes, Shape{Shape::Label{"b"}});

  const auto fromDocument = decodeJson<Shape>(nlohmann::json::parse(text));
  ASSERT_TRUE(fromDocument);
  EXPECT_EQ(*fromDocument, Shape{Shape::Label{"b"}});
  const auto fromOrdered = decodeJson<Sample>(nlohmann::ordered_json::parse(kSampleText));
  ASSERT_TRUE(fromOrdered);
  EXPECT_EQ(*fromOrdered, sample());
}

TEST(Coding, ListsOfRecordsRoundTrip) {
  // The default record adds the empty forms of data, list and dictionary, which must come back
  // empty and not as missing members.
  const std::vector<Sample> list = {sample(), Sample{}};
  const auto text = encode(list);
  ASSERT_TRUE(text);
  const auto back = decode<std::vector<Sample>>(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, list);
  EXPECT_EQ(encode(std::vector<Sample>{}).value(), "[]");
}

TEST(Coding, EnumerationRawValues) {
  EXPECT_EQ(rawValue(Color::green), "green");
  EXPECT_EQ(enumFromRawValue<Color>("red"), Color::red);
  // Raw values are matched with case, and an unknown one gives nullopt, not an error.
  EXPECT_EQ(enumFromRawValue<Color>("Red"), std::nullopt);
}

TEST(Date, CountsSecondsFromTheStartOf2001) {
  using namespace std::chrono;
  // 2001-01-01 is 31 years and 8 leap days after the Unix epoch.
  const auto reference = sys_days{year{2001} / January / 1};
  EXPECT_EQ(Date::fromTimePoint(reference).secondsSinceReferenceDate, 0.0);
  // 31 * 365 + 8 is 11323 days, times 86400 gives 978307200 seconds. Times before 2001 are
  // negative.
  EXPECT_EQ(Date::fromTimePoint(system_clock::time_point{}).secondsSinceReferenceDate,
            -(31.0 * 365 + 8) * 86400);
  // A quarter of a second is exact in binary, so both directions can be compared without a
  // tolerance.
  const auto later = reference + days{1} + milliseconds{250};
  EXPECT_EQ(Date::fromTimePoint(later).secondsSinceReferenceDate, 86400.25);
  EXPECT_EQ(Date{86400.25}.timePoint(), later);
}

}  // namespace
}  // namespace tapdeck
