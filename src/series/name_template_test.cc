/*
 * Runs templates through NameTemplate::parse and checks either the name that expand gives, the
 * flags for the data set's fields, or the refusal's text. The tests are tables of rows, and each
 * check prints its template on failure, so a new case needs only a new row.
 */
#include "series/name_template.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace denwin::series {
namespace {

struct Row {
  const char* text;
  NameFields fields;
  std::optional<std::string> name;  // nothing: the image is refused
};

// A data set's fields: an empty one drops itself and the '.' or '/' after
// it; a value that would leave the folder or name none gives no name.
TEST(NameTemplate, DataSetFieldsExpandOrDropThemselves) {
  // Leaves out the last three fields, which default to empty, as for an input that is no data set.
  const NameFields raw{"a", "", "tga", 1};
  const NameFields frame{"a", "brain", "png", 2, "0003", "7", "4"};
  const NameFields bare_frame{"a", "", "png", 2, "0012", "", ""};
  // In "s{series}-i{instance}.{ext}" with both numbers empty, "-i" stays because it starts with
  // neither '.' nor '/', while the dot after {instance} goes: "s-itga". With bare_frame, two empty
  // fields in a row each take their own separator along, leaving "0012.png". The rows with "..",
  // "." or "a/b" are refused for the value itself, the last one because the whole name is empty.
  const std::vector<Row> rows = {
      {"{base}.{frame}.{window}.{ext}", frame, "a.0003.brain.png"},
      {"{base}.{frame}.{window}.{ext}", raw, "a.tga"},
      {"{series}/{instance}.{frame}.{ext}", frame, "4/7.0003.png"},
      {"{series}/{instance}.{frame}.{ext}", bare_frame, "0012.png"},
      {"{series}/{base}.{ext}", raw, "a.tga"},
      {"{frame}/{base}.{ext}", frame, "0003/a.png"},
      {"{frame}/{base}.{ext}", raw, "a.tga"},
      {"s{series}-i{instance}.{ext}", frame, "s4-i7.png"},
      {"s{series}-i{instance}.{ext}", raw, "s-itga"},
      {"{series}/{instance}.{ext}", {"a", "", "tga", 1, "", "..", "4"}, std::nullopt},
      {"{series}/{instance}.{ext}", {"a", "", "tga", 1, "", ".", "4"}, std::nullopt},
      {"{series}/{base}.{ext}", {"a", "", "tga", 1, "", "", "a/b"}, std::nullopt},
      {"{series}/{base}.{ext}", {"a", "", "tga", 1, "", "", ".."}, std::nullopt},
      {"{instance}", raw, std::nullopt},
  };
  for (const Row& row : rows) {
    const auto parsed = NameTemplate::parse(row.text);
    // Stops the test here, as std::get below would throw on a refusal.
    ASSERT_TRUE(std::holds_alternative<NameTemplate>(parsed)) << row.text;
    EXPECT_EQ(std::get<NameTemplate>(parsed).expand(row.fields), row.name) << row.text;
  }
}

// Which of a data set's fields a template names, and the reader's word for
// a field it does not know.
TEST(NameTemplate, KnowsWhichDataSetFieldsItNames) {
  const struct {
    const char* text;
    // `any` is expected to be true as soon as one of the other three is.
    bool any, frame, instance, series;
  } rows[] = {
      {"{base}.{window}.{ext}", false, false, false, false},
      {"{base}.{frame}.{ext}", true, true, false, false},
      {"{instance}.{ext}", true, false, true, false},
      {"{series}/{base}.{ext}", true, false, false, true},
  };
  for (const auto& row : rows) {
    const auto parsed = NameTemplate::parse(row.text);
    ASSERT_TRUE(std::holds_alternative<NameTemplate>(parsed)) << row.text;
    const NameTemplate& names = std::get<NameTemplate>(parsed);
    EXPECT_EQ(names.has_data_set_fields(), row.any) << row.text;
    EXPECT_EQ(names.has_frame(), row.frame) << row.text;
    EXPECT_EQ(names.has_instance(), row.instance) << row.text;
    EXPECT_EQ(names.has_series(), row.series) << row.text;
  }
  // One letter more than {frame}: field names are compared whole, so a known beginning is not
  // enough.
  const auto unknown = NameTemplate::parse("{frames}.{ext}");
  ASSERT_TRUE(std::holds_alternative<std::string>(unknown));
  // The whole text is compared, so a field added to parse and to its message has to be added here
  // too.
  EXPECT_EQ(std::get<std::string>(unknown),
            "{frames} is not a field: {base}, {window}, {ext}, {index}, {index:0N}, {frame}, "
            "{instance} or {series}");
}

}  // namespace
}  // namespace denwin::series
