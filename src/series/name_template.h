// --name=TEMPLATE: where each image goes under the output folder (or
// beside its input), spelled with fields that each image fills in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace denwin::series {

// What an image fills a template's fields with.  An input that knows more
// of itself (the frame, instance and series numbers of a data set) adds
// fields here, filled for each of its images; an empty value drops its
// field and the "." or "/" right after it.
struct NameFields {
  std::string base;    // the input's name without its folder and last extension
  std::string window;  // a preset's name, "cCwW", "rgb", or "" for -l/-u
  std::string ext;     // the image's extension, without its dot
  std::size_t index;   // the input's place in the whole list, from 1
  // A data set's: the frame's number (four digits or more, "" for a single
  // frame), its Instance Number and its Series Number ("" when absent).
  std::string frame = {};
  std::string instance = {};
  std::string series = {};
};

class NameTemplate {
 public:
  // The template's pieces, or why it is no template (without the option's
  // name): a field not known, a brace not closed, an absolute path, a
  // ".." or "." component, or an empty one ("a//b", a trailing "/").
  static std::variant<NameTemplate, std::string> parse(const std::string& text);

  // The template that gives the images' names as they are without one:
  // BASE.WINDOW.EXT, an empty window dropping itself and its dot.
  static NameTemplate standard();

  // The image's path under its folder; nothing when it is empty, has an
  // empty, "." or ".." component, or a field's value holds a "/".
  std::optional<std::string> expand(const NameFields& fields) const;

  // Whether a data set's attributes fill some field: {frame}, {instance}
  // or {series}; and whether {frame} is one.
  bool has_data_set_fields() const { return has_data_set_fields_; }
  bool has_frame() const { return has_frame_; }
  bool has_instance() const { return has_instance_; }
  bool has_series() const { return has_series_; }

  // Whether the names may have folders of their own.
  bool has_folders() const { return has_folders_; }

 private:
  enum class Field { kText, kBase, kWindow, kExt, kIndex, kFrame, kInstance, kSeries };
  struct Piece {
    Field field;
    std::string text;  // for kText
    int width = 0;     // for kIndex: at least this many digits, zeros before
  };
  std::vector<Piece> pieces_;
  bool has_folders_ = false;
  bool has_data_set_fields_ = false;
  bool has_frame_ = false;
  bool has_instance_ = false;
  bool has_series_ = false;
};

}  // namespace denwin::series
