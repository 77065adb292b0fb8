/*
 * Builds the one description a series run works from, out of its options and settled windows.
 * describe_run fills the input first, because the report takes a copy of it, then the windows, and
 * then the images, whose channels refer to windows by index. The strict length comes from
 * expected_length, which the size warning also uses, so both judge a file alike.
 */
#include "series/run.h"

#include <algorithm>

#include "platform/platform.h"

namespace denwin::series {

ImageLayout layout_of_channels(ImageLayout layout, const std::vector<std::size_t>& channels) {
  layout.colour = is_colour(channels.size());
  return layout;
}

std::int64_t expected_length(const SliceSize& size, std::int16_t header_blocks) {
  // A negative header count adds nothing, just as 0 does.
  return std::max<std::int64_t>(header_blocks, 0) * kHeaderBlockBytes + size.sample_bytes();
}

RunDescription describe_run(const SeriesOptions& options, const WindowSet& windows) {
  RunDescription run;
  InputDescription& input = run.input;
  input.kind = options.input;
  input.size = options.size;
  input.sample_format = options.sample_format;
  input.rescale = options.rescale;
  input.header_blocks = options.header_blocks;
  if (options.strict) input.required_size = expected_length(options.size, options.header_blocks);
  input.function_given = options.function_given;
  // Outside the field of view, a data set is black unless told otherwise.
  input.padding = options.no_data_given ? options.no_data : NoData::kBlack;
  run.naming = Naming{options.output_folder, options.name_template, options.input,
                      options.files_from, options.window_file};

  for (const RunWindow& window : windows.windows) {
    // Both lists grow together, so one index finds a window and its mapping.
    run.windows.push_back({window.rule, window.file_window});
    run.mappings.emplace_back(options.sample_format, options.rescale, window.rule);
  }
  ImageLayout layout{options.size, options.format, options.top_origin, options.first_row_top};
  layout.png_level = options.png_level;
  for (const ImageWindows& image : windows.images) {
    const ImageLayout image_layout = layout_of_channels(layout, image.channels);
    // The extension depends on colour, so the image's own layout is settled before its ending is
    // put together.
    run.images.push_back({image.suffix + image_extension(options.format, image_layout.colour),
                          image_layout, image.channels});
  }
  run.templated_names = options.name_template != nullptr;
  run.replacement = ReplacementPolicy{options.durable, platform::new_file_permissions()};

  // The input is copied here, so a field set in it any later would not reach the report.
  run.report = ReportFields{options.show_stats, options.quiet, input, windows.channel_windows};
  return run;
}

}  // namespace denwin::series
