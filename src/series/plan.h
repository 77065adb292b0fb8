// Where each slice's image goes, and the checks made on those places
// before anything is converted.
#pragma once

#include <string>
#include <vector>

#include "series/command_line.h"

namespace denwin::series {

// BASE: the name without its folder and its last extension.  Dots that
// begin the name are no extension (".x.raw" gives ".x", ".x" stays ".x").
std::string base_name(const char* name);

// FOLDER/BASE.tga, FOLDER being `output_folder` or else the input's own
// folder (none for a name without a folder).
std::string image_name(const char* input, const char* output_folder);

// The temporary file an image is written to, in the image's folder:
// ".BASE.tga." followed by `suffix`.  The short form, for a name that the
// system finds too long, is no longer than the image's own name: the
// image's name cut 8 bytes short, at a whole UTF-8 character, in the
// place of "BASE.tga".
std::string temporary_name(const std::string& image, const std::string& suffix,
                           bool short_form = false);

// The reasons the series cannot be converted as given, one message each
// (without the program's name): an output folder that is not one, two
// inputs that would write one image, an image that would be an input.
// Folders and files are compared by their identity, not their spelling.
// Empty when the series can go ahead.
std::vector<std::string> check_images(const SeriesOptions& options);

}  // namespace denwin::series
