/*
 * Turns a template such as {base}.{window}.{ext} into a row of literal and field pieces, then
 * joins them with one image's values into a relative path. parse refuses a template whose own text
 * makes a bad path, while expand checks again, since the values are known only then. Both use
 * plain_components for the path as a whole.
 */
#include "series/name_template.h"

#include <cstdio>

namespace denwin::series {

namespace {

// Whether a path's components are all names: none empty, "." or "..".
bool plain_components(const std::string& path) {
  if (path.empty()) return false;
  std::size_t at = 0;
  for (;;) {
    const std::size_t slash = path.find('/', at);
    // A trailing slash leaves an empty last part: for "a/", `at` becomes 2, the string's length,
    // and substr gives "".
    const std::string part = path.substr(at, slash == std::string::npos ? slash : slash - at);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) return true;
    at = slash + 1;
  }
}

}  // namespace

std::variant<NameTemplate, std::string> NameTemplate::parse(const std::string& text) {
  NameTemplate result;
  if (text.empty()) return std::string("the template is empty");
  if (text.front() == '/') return std::string("an absolute path leaves the output folder");
  std::string literal;
  const auto add_literal = [&] {
    // Empty literals are never stored, so expand may look at a text piece's first character.
    if (!literal.empty()) result.pieces_.push_back({Field::kText, literal});
    literal.clear();
  };
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '}') return std::string("a '}' closes no field");
    if (c != '{') {
      // Only literal text can bring in a folder, as expand refuses a value with a slash.
      if (c == '/') result.has_folders_ = true;
      if (c == '\\') return std::string("a '\\' is no separator here: use '/'");
      literal += c;
      continue;
    }
    const std::size_t close = text.find('}', at);
    if (close == std::string::npos) return std::string("a '{' is not closed");
    const std::string name = text.substr(at + 1, close - at - 1);
    add_literal();
    if (name == "base") {
      result.pieces_.push_back({Field::kBase, ""});
    } else if (name == "window") {
      result.pieces_.push_back({Field::kWindow, ""});
    } else if (name == "ext") {
      result.pieces_.push_back({Field::kExt, ""});
    } else if (name == "index") {
      result.pieces_.push_back({Field::kIndex, ""});
    } else if (name == "frame" || name == "instance" || name == "series") {
      result.pieces_.push_back({name == "frame"      ? Field::kFrame
                                : name == "instance" ? Field::kInstance
                                                     : Field::kSeries,
                                ""});
      // The conditional below yields the flag itself, not a copy, so the assignment sets the one
      // for this field.
      result.has_data_set_fields_ = true;
      (name == "frame" ? result.has_frame_ : name == "instance" ? result.has_instance_
                                                                 : result.has_series_) = true;
    } else if (name.size() == 8 && name.compare(0, 6, "index:") == 0 && name[6] == '0' &&
               name[7] >= '1' && name[7] <= '9') {
      // {index:04} gives width 4; {index:00} and {index:12} fall through to the refusal.
      result.pieces_.push_back({Field::kIndex, "", name[7] - '0'});
    } else {
      return "{" + name +
             "} is not a field: {base}, {window}, {ext}, {index}, {index:0N}, {frame}, "
             "{instance} or {series}";
    }
    // The loop's increment then steps past the closing brace, so a '}' met above is always a stray
    // one.
    at = close;
  }
  add_literal();
  // The literal text alone must not leave the folder: "../x/{base}".
  std::string shape;
  // Each field counts as "x", a harmless name: "{series}/{base}" becomes "x/x" and passes,
  // "../x/{base}" becomes "../x/x" and does not.
  for (const Piece& piece : result.pieces_) shape += piece.field == Field::kText ? piece.text : "x";
  if (!plain_components(shape))
    return std::string("a '..', '.' or empty component leaves the output folder or names none");
  return result;
}

NameTemplate NameTemplate::standard() {
  NameTemplate result;
  // The same pieces parse would make of {base}.{window}.{ext}, but with no refusal to handle.
  result.pieces_ = {{Field::kBase, ""}, {Field::kText, "."}, {Field::kWindow, ""},
                    {Field::kText, "."}, {Field::kExt, ""}};
  return result;
}

std::optional<std::string> NameTemplate::expand(const NameFields& fields) const {
  std::string name;
  bool drop_separator = false;  // the field before was empty
  for (const Piece& piece : pieces_) {
    std::string value;
    switch (piece.field) {
      case Field::kText:
        value = piece.text;
        // With base "a", no window and ext "tga", the second dot goes and the name is "a.tga".
        // Just one character is dropped, and other text such as "-i" stays whole.
        if (drop_separator && (value[0] == '.' || value[0] == '/')) value.erase(0, 1);
        drop_separator = false;
        name += value;
        continue;
      case Field::kBase: value = fields.base; break;
      case Field::kWindow: value = fields.window; break;
      case Field::kExt: value = fields.ext; break;
      case Field::kFrame: value = fields.frame; break;
      case Field::kInstance: value = fields.instance; break;
      case Field::kSeries: value = fields.series; break;
      case Field::kIndex: {
        char digits[32];
        // A plain {index} has width 0 and gets no zeros. With width 3, 7 becomes "007" and 1234
        // stays as it is.
        std::snprintf(digits, sizeof digits, "%0*zu", piece.width, fields.index);
        value = digits;
        break;
      }
    }
    // Checked for each value, as the joined name can hide it: ".." before ".tga" makes "...tga",
    // which plain_components accepts.
    if (value.find('/') != std::string::npos || value == "." || value == "..")
      return std::nullopt;
    drop_separator = value.empty();
    name += value;
  }
  // Catches what only the whole shows, such as a name left empty, or ".{window}" reduced to "." by
  // an empty window.
  if (!plain_components(name)) return std::nullopt;
  return name;
}

}  // namespace denwin::series
