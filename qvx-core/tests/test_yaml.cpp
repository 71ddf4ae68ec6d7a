// The block-sequence skeleton reader: its documented cases, and generated item-marker
// skeletons whose nesting is held against libyaml's event stream.
#include <gtest/gtest.h>
#include <yaml.h>

#include <random>
#include <string>

#include "json.h"
#include "var_yaml.h"

namespace {

std::string json_of(var_t v) {
  ustr s = var_to_json(&v, 0);
  std::string out = s ? std::string(s) : std::string();
  svec_free(&s);
  var_free(&v);
  return out;
}

TEST(YamlSkeleton, DocumentedCases) {
  const struct {
    const char* text;
    const char* json;  // "" for the null answer
    uint32_t tag;
  } cases[] = {
      {"", "", VAR_TAG_NULL},
      {"-", "[]", VAR_TAG_ARR},
      {"-\n", "[]", VAR_TAG_ARR},
      {"- \r\n", "[]", VAR_TAG_ARR},
      {"-\n-\n-", "[null,null]", VAR_TAG_ARR},
      {"-\n  -\n  -\n-", "[[null],null]", VAR_TAG_ARR},
      {"-\n  -\n    -\n-", "[[[]],null]", VAR_TAG_ARR},
      {"- a\n", "", VAR_TAG_NULL},                      // an unindented marker with text is passed over
      {"key:\n  - a\n  - b\n", "[null]", VAR_TAG_ARR},  // indented markers with text are items
      {"  -x\n", "", VAR_TAG_NULL},                     // "-x" is text
      {"text - more\n", "", VAR_TAG_NULL},
      {"[", "[]", VAR_TAG_ARR},
      {"[[", "[[]]", VAR_TAG_ARR},
      {"-\n  [\n", "[[]]", VAR_TAG_ARR},
      {"scalar\nmore text\n", "", VAR_TAG_NULL},
      {"\xC3\xA9 \xE4\xB8\xAD\n-", "[]", VAR_TAG_ARR},
  };
  for (const auto& c : cases) {
    var_t v = var_yaml_(c.text);
    EXPECT_EQ(var_tag_of(v), c.tag) << c.text;
    EXPECT_EQ(c.tag == VAR_TAG_NULL ? "" : json_of(v), c.json) << c.text;
    if (c.tag == VAR_TAG_NULL) var_free(&v);
  }
  EXPECT_EQ(var_yaml_(nullptr), VAR_NULL);
}

// A control character other than a line break fails the text: the empty value of the kind
// the result had reached, never a partial tree.
TEST(YamlSkeleton, ControlCharacterAnswersTheEmptyValue) {
  const struct {
    const char* text;
    var_t expect;
  } cases[] = {
      {"\t", VAR_NULL},
      {"-\n  -\n\t-\n", VAR_EMPTY_ARR},
      {"-\n  - a\tb\n", VAR_EMPTY_ARR},
      {"-\n\r-\n", VAR_EMPTY_ARR},  // a lone CR is not a line break
      {"x\x7F", VAR_NULL},
      {"-\n\x01", VAR_EMPTY_ARR},
  };
  for (const auto& c : cases) EXPECT_EQ(var_yaml_(c.text), c.expect) << c.text;
}

// Only the sequences of a libyaml event stream: "[" per start, "]" per end.
std::string libyaml_shape(const std::string& text) {
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::string shape;
  for (bool done = false; !done;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) {
      shape = "error";
      break;
    }
    if (event.type == YAML_SEQUENCE_START_EVENT) shape += '[';
    if (event.type == YAML_SEQUENCE_END_EVENT) shape += ']';
    done = event.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
  return shape;
}

// The arrays of a value, nulls left out.
void append_shape(const var_t* v, std::string& out) {
  if (var_tag_of(*v) != VAR_TAG_ARR) return;
  out += '[';
  for (int64_t i = 0; i < var_get_count(v); ++i) append_shape(var_get_value_at_index(v, i), out);
  out += ']';
}

// A random block-sequence skeleton: every line one item marker, two columns deeper than the
// line before or back at the level of an open sequence; indented items may carry text (then
// the next line is not deeper: YAML would read it as the text's continuation).
std::string skeleton(std::mt19937& rng) {
  std::string text;
  std::vector<int> open = {0};
  const int lines = 1 + int(rng() % 30);
  bool had_text = false;
  for (int i = 0; i < lines; ++i) {
    const unsigned pick = rng() % 3;
    if (pick == 0 && i > 0 && !had_text) {
      open.push_back(open.back() + 2);
    } else if (pick == 1 && open.size() > 1) {
      open.resize(1 + rng() % open.size());
    }
    const int indent = open.back();
    text += std::string(size_t(indent), ' ') + "-";
    had_text = indent > 0 && rng() % 4 == 0;
    if (had_text) text += " item";
    if (rng() % 5 == 0) text += "  ";
    text += rng() % 6 == 0 ? "\r\n" : "\n";
  }
  return text;
}

TEST(YamlSkeleton, GeneratedSkeletonsNestLikeLibyaml) {
  std::mt19937 rng(11);
  for (int round = 0; round < 500; ++round) {
    const std::string text = skeleton(rng);
    const std::string expect = libyaml_shape(text);
    ASSERT_NE(expect, "error") << text;
    var_t v = var_yaml_(text.c_str());
    std::string shape;
    append_shape(&v, shape);
    var_free(&v);
    EXPECT_EQ(shape, expect) << text;
  }
}

}  // namespace
