/*
 * Checks how raw request parameters become typed values. A test declares a table of FieldRule
 * entries, passes name and value pairs to `read_fields`, then asks the result for each field by
 * name with the accessor of its kind. Bad input surfaces as a ParameterError whose message is
 * compared, while asking for a field wrongly is a std::logic_error. The closing tests cover the
 * choice between query and form, and JSON bodies, which `read_json_object` reads without any
 * rules.
 */
#include "app/app/request_fields.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app/parameter_error.h"

namespace dorvas {
namespace {

// The refusal message of reading `sent` with `rules`, "" when nothing is refused.
std::string refusal(const QueryParams& sent, std::span<const FieldRule> rules) {
  // Only ParameterError is turned into text. Another exception, such as the std::logic_error of a
  // misused field, leaves the helper and fails the calling test.
  try {
    read_fields(sent, rules);
  } catch (const ParameterError& error) {
    return error.message();
  }
  return "";
}

TEST(RequestFields, TextFieldsTakeTheLastNonEmptyValueOrTheirDefault) {
  // The fourth entry of a rule is its default. `week_type` has one and so always yields a text;
  // `room_name` has none, so its absence stays visible.
  constexpr FieldRule rules[] = {
      {"week_type", RequestFieldKind::text, Presence::optional, "Minden héten"},
      {"room_name", RequestFieldKind::text},
  };
  struct Case {
    QueryParams sent;
    std::string week_type;
    std::optional<std::string> room_name;
  };
  // Empty values are passed over before the last one is taken: "Hét A" then "Hét B" gives "Hét B",
  // but "101" then "" gives "101". A single space is not trimmed and counts as a value.
  const Case cases[] = {
      {{}, "Minden héten", std::nullopt},
      {{{"week_type", ""}, {"room_name", ""}}, "Minden héten", std::nullopt},
      {{{"week_type", "Hét A"}, {"room_name", "101"}}, "Hét A", "101"},
      {{{"week_type", "Hét A"}, {"week_type", "Hét B"}}, "Hét B", std::nullopt},
      // A later empty repetition does not blank an earlier value.
      {{{"room_name", "101"}, {"room_name", ""}}, "Minden héten", "101"},
      {{{"room_name", " "}}, "Minden héten", " "},
  };
  for (const Case& c : cases) {
    const RequestFields fields = read_fields(c.sent, rules);
    EXPECT_EQ(fields.text("week_type"), c.week_type);
    EXPECT_EQ(fields.optional_text("room_name"), c.room_name);
    // `text` gives "" for an absent field without a default, so only `optional_text` and `sent`
    // tell that nothing arrived. A field sent empty counts as not sent.
    EXPECT_EQ(fields.text("room_name"), c.room_name.value_or(""));
    EXPECT_EQ(fields.sent("room_name"), c.room_name.has_value());
  }
}

TEST(RequestFields, IntegerFieldsReadWholeNumbersOrTheirDefault) {
  // The default is written as text, "2000", and comes back as the number 2000. An empty value
  // leaves it in force, while "0" is a real value and replaces it. A leading plus or minus is
  // accepted.
  constexpr FieldRule rules[] = {
      {"limit", RequestFieldKind::integer, Presence::optional, "2000"},
      {"period", RequestFieldKind::integer},
  };
  struct Case {
    QueryParams sent;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> period;
  };
  const Case cases[] = {
      {{}, 2000, std::nullopt},
      {{{"limit", ""}, {"period", ""}}, 2000, std::nullopt},
      {{{"limit", "0"}, {"period", "10"}}, 0, 10},
      {{{"limit", "-3"}, {"period", "+2"}}, -3, 2},
  };
  for (const Case& c : cases) {
    const RequestFields fields = read_fields(c.sent, rules);
    EXPECT_EQ(fields.integer("limit"), c.limit);
    EXPECT_EQ(fields.integer("period"), c.period);
  }
}

TEST(RequestFields, RepeatedIntegerFieldsKeepEveryValueInOrder) {
  constexpr FieldRule rules[] = {{"class_target_ids", RequestFieldKind::integers}};
  const RequestFields none = read_fields({}, rules);
  EXPECT_TRUE(none.integers("class_target_ids").empty());
  EXPECT_FALSE(none.sent("class_target_ids"));

  // Other names are ignored and the empty repetition is dropped without a refusal, so 7, "", 3 is
  // read as {7, 3}: the order of sending, not sorted.
  const RequestFields some = read_fields(
      {{"class_target_ids", "7"}, {"other", "x"}, {"class_target_ids", ""}, {"class_target_ids", "3"}},
      rules);
  EXPECT_EQ(some.integers("class_target_ids"), (std::vector<std::int64_t>{7, 3}));
  EXPECT_TRUE(some.sent("class_target_ids"));
}

// The three kinds differ in what they do with odd input. In these cases `flag` is true for "1"
// alone, `flag_unless_zero` is false for "0" alone, even when nothing was sent, and `boolean`
// understands word pairs such as on and off, also in capitals. Swapping the kind of a field
// therefore changes what its absence means.
TEST(RequestFields, FlagKindsReadTheirOwnWords) {
  constexpr FieldRule rules[] = {
      {"accept_warnings", RequestFieldKind::flag},
      {"save_to_master", RequestFieldKind::flag_unless_zero},
      {"only_missing", RequestFieldKind::boolean},
  };
  struct Case {
    const char* text;  // sent for all three; nullptr: not sent
    bool flag;
    bool flag_unless_zero;
    bool boolean;
  };
  const Case cases[] = {
      {nullptr, false, true, false}, {"", false, true, false},    {"1", true, true, true},
      {"0", false, false, false},    {"true", false, true, true}, {"TRUE", false, true, true},
      {"on", false, true, true},     {"yes", false, true, true},  {"false", false, true, false},
      {"off", false, true, false},   {"No", false, true, false},
  };
  for (const Case& c : cases) {
    QueryParams sent;
    if (c.text != nullptr) {
      for (const FieldRule& rule : rules) sent.emplace_back(rule.name, c.text);
    }
    const RequestFields fields = read_fields(sent, rules);
    // A std::string must not be built from a null pointer, so the case that sends nothing gets a
    // label of its own.
    const std::string label = c.text == nullptr ? "(not sent)" : c.text;
    EXPECT_EQ(fields.flag("accept_warnings"), c.flag) << label;
    EXPECT_EQ(fields.flag("save_to_master"), c.flag_unless_zero) << label;
    EXPECT_EQ(fields.flag("only_missing"), c.boolean) << label;
  }
}

// An empty required field is reported as missing, not as malformed. Being optional excuses absence
// only: `card_id` is still refused for "1.5" and for " 3", since spaces are not trimmed. One bad
// item refuses a whole repeated field, as with "2" and "x".
TEST(RequestFields, RefusalsNameTheFirstRefusedField) {
  constexpr FieldRule rules[] = {
      {"intent", RequestFieldKind::text, Presence::required},
      {"workspace_id", RequestFieldKind::integer, Presence::required},
      {"card_id", RequestFieldKind::integer},
      {"linked_class_ids", RequestFieldKind::integers},
      {"only_missing", RequestFieldKind::boolean},
  };
  struct Case {
    QueryParams sent;
    std::string message;
  };
  const Case cases[] = {
      {{{"intent", "move"}, {"workspace_id", "4"}}, ""},
      {{{"workspace_id", "4"}}, "A(z) intent paraméter hiányzik."},
      {{{"intent", ""}, {"workspace_id", "4"}}, "A(z) intent paraméter hiányzik."},
      {{{"intent", "move"}, {"workspace_id", ""}}, "A(z) workspace_id paraméter hiányzik."},
      {{{"intent", "move"}, {"workspace_id", "abc"}}, "A(z) workspace_id paraméter nem egész szám."},
      {{{"intent", "move"}, {"workspace_id", "4"}, {"card_id", "1.5"}},
       "A(z) card_id paraméter nem egész szám."},
      {{{"intent", "move"}, {"workspace_id", "4"}, {"card_id", " 3"}},
       "A(z) card_id paraméter nem egész szám."},
      {{{"intent", "move"}, {"workspace_id", "4"}, {"linked_class_ids", "2"}, {"linked_class_ids", "x"}},
       "A(z) linked_class_ids paraméter nem egész szám."},
      {{{"intent", "move"}, {"workspace_id", "4"}, {"only_missing", "maybe"}},
       "A(z) only_missing paraméter nem logikai érték."},
      // Declaration order decides which refusal is reported.
      {{{"workspace_id", "abc"}}, "A(z) intent paraméter hiányzik."},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.sent, rules), c.message) << c.message;
}

// Empty repetitions do not count towards presence, so a list holding nothing but "" is missing,
// just as if it had not been sent.
TEST(RequestFields, RequiredRepeatedFieldNeedsOneValue) {
  constexpr FieldRule rules[] = {{"ids", RequestFieldKind::integers, Presence::required}};
  EXPECT_EQ(refusal({{"ids", ""}}, rules), "A(z) ids paraméter hiányzik.");
  EXPECT_EQ(refusal({{"ids", "1"}}, rules), "");
}

// The value 3 was read without trouble; the fault lies in the asking. No accessor converts from
// another kind, and `missing` is not in the rules. A separate exception type keeps such mistakes
// apart from refusals of user input.
TEST(RequestFields, ReadingAnUndeclaredFieldOrAnotherKindIsAProgrammingFault) {
  constexpr FieldRule rules[] = {{"limit", RequestFieldKind::integer}};
  const RequestFields fields = read_fields({{"limit", "3"}}, rules);
  EXPECT_THROW(fields.text("limit"), std::logic_error);
  EXPECT_THROW(fields.flag("limit"), std::logic_error);
  EXPECT_THROW(fields.integer("missing"), std::logic_error);
}

// The same name stands in both places with different values, so a reader that looked in the wrong
// one, or merged them, would show. Neither result may be the default 2000.
TEST(RequestFields, FormAndQueryAreReadFromTheirOwnPlace) {
  constexpr FieldRule rules[] = {{"limit", RequestFieldKind::integer, Presence::optional, "2000"}};
  Request request;
  request.query = {{"limit", "5"}};
  request.form = {{"limit", "7"}};
  EXPECT_EQ(read_query_fields(request, rules).integer("limit"), 5);
  EXPECT_EQ(read_form_fields(request, rules).integer("limit"), 7);
}

TEST(RequestFields, JsonBodyMustBeAnObject) {
  struct Case {
    const char* body;
    bool accepted;
  };
  // Being valid JSON is not enough: a list, a number, a string and null all parse and are still
  // refused. They share one message with the empty body and the one cut off halfway. An empty
  // object is accepted.
  const Case cases[] = {
      {R"({"card_id": 3})", true}, {"{}", true},    {"[]", false}, {"3", false},
      {"\"text\"", false},         {"null", false}, {"", false},   {"{\"a\":", false},
  };
  for (const Case& c : cases) {
    Request request;
    request.body = c.body;
    if (c.accepted) {
      EXPECT_TRUE(read_json_object(request).is_object()) << c.body;
    } else {
      try {
        read_json_object(request);
        // Reached only when the call above did not throw. It records the failure and lets the
        // remaining cases run.
        ADD_FAILURE() << "accepted " << c.body;
      } catch (const ParameterError& error) {
        EXPECT_EQ(error.message(), "A kérés törzse nem JSON objektum.") << c.body;
      }
    }
  }
}

// A body's texts come composed (NFC) wherever they stand and however they are spelt: raw characters and
// \u escapes, member values, list items and member names alike; other values as sent.
TEST(RequestFields, JsonBodyTextsAreComposed) {
  Request request;
  request.body = R"({"name": "Kova\u0301cs", "items": ["Pe)"
                 "\xcc\x81"
                 R"(ter", 3, {"Szabo\u0301": "O\u030b"}], "rlo": "\u202eAnna", "n": 2})";
  const nlohmann::json body = read_json_object(request);
  // Both sides are dumped from parsed objects, which keep their members sorted by name, so the
  // order in the body does not matter. The direction mark U+202E must survive: texts are composed,
  // not stripped.
  EXPECT_EQ(body.dump(), nlohmann::json::parse(R"({"items":["Péter",3,{"Szabó":"Ő"}],"n":2,"name":"Kovács",)"
                                               R"("rlo":"\u202eAnna"})")
                             .dump());
}

}  // namespace
}  // namespace dorvas
