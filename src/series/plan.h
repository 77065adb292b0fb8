// Where each slice's image goes, and the checks made on those places
// before anything is converted.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "series/command_line.h"

namespace denwin::series {

// BASE: the name without its folder and its last extension.  Dots that
// begin the name are no extension (".x.raw" gives ".x", ".x" stays ".x").
std::string base_name(const char* name);
// For a data set (DICOM): the whole name without its folder, less a last
// extension of .dcm or .dicom in either case (names of UIDs hold dots).
std::string base_name(const char* name, bool data_set);

// Whether the name at `position` (from 0, in the order of the names) is in
// share `shard` of `shards`: round robin, so that every share has the same
// mix of the list.
inline bool in_share(std::size_t position, long long shard, long long shards) {
  return position % static_cast<std::size_t>(shards) == static_cast<std::size_t>(shard - 1);
}

// Whether `name` is to be read as a data set: all are under --input=dicom,
// none under raw; under auto, a regular file with the marker.
bool is_data_set(const char* name, InputKind input, platform::FileKind kind);

// FOLDER/BASE.EXT, FOLDER being `output_folder` or else the input's own
// folder (none for a name without a folder), EXT the format's extension.
std::string image_name(const char* input, const char* output_folder, ImageFormat format);

// FOLDER/BASE ENDING: the image of one of several windows (".brain.tga").
std::string image_name(const char* input, const char* output_folder, const std::string& ending);
// The same for a data set's image, when `data_set`.
std::string image_name(const char* input, const char* output_folder, const std::string& ending,
                       bool data_set);

// One input and the images it writes, one for each ending of the plan.
struct Job {
  const char* input;
  std::vector<std::string> images;
  std::size_t folder;  // the images' folder, in Plan::folders
  // What the input is, looked up once: anything but a regular file (a
  // pipe) may keep its reader waiting.
  platform::FileKind kind;
  bool data_set = false;  // named as a data set (DICOM)
  // With --name, each image's folder in Plan::folders, when they differ;
  // empty when every image is in `folder`.
  std::vector<std::size_t> image_folders = {};
  // With --name: the folder the template's names start from (the output
  // folder, or the input's), and each image's name under it.
  std::size_t base_folder = 0;
  std::vector<std::string> relative = {};
  // With a template's {frame}: the data set's frames when planned, whose
  // images are in `images` frame after frame; 0 when a job's images are
  // one of each kind.
  std::size_t planned_frames = 0;
  // Why the file fails without being converted, found while planning (an
  // attribute that cannot fill a field); empty when none.
  std::string refusal = {};
  // Outside the run's share (--shard): the plan looked at the input only
  // as far as the checks need, and its kind and data_set are not known.
  bool looked_at = true;
  // Of such an input under --input=auto, whose images' names differ as a
  // data set and as a raw slice: it was not opened, `images` are its names
  // as a raw slice, and the checks hold both names.
  bool data_set_unknown = false;
  // Of an input of the share under --input=auto, a regular file whose
  // images' names as a data set meet no other name: the plan did not open
  // it, and its job learns what it is from the bytes it reads.  Its names
  // as a data set, where they differ from `images` (its names as a raw
  // slice); empty otherwise.
  std::vector<std::string> data_set_images = {};
  // The input's identity when the plan looked at it (not known when it
  // was missing or the system could not tell).
  platform::FileIdentity identity = {};
  // For each image the plan placed (those of `images`, then those of
  // data_set_images), whether a file had its name when the plan looked;
  // empty where none had.
  std::vector<bool> taken = {};
};

// Whether a file had the name of image `k` of the job, its input read as
// a data set or not, when the plan looked.
inline bool name_taken(const Job& job, bool data_set, std::size_t k) {
  const std::size_t at = data_set && !job.data_set_images.empty() ? job.images.size() + k : k;
  return at < job.taken.size() && job.taken[at];
}

// The folder of image `k` of the job, in Plan::folders.
inline std::size_t image_folder(const Job& job, std::size_t k) {
  return job.image_folders.empty() ? job.folder : job.image_folders[k];
}

// The names of the job's images, its input read as a data set or not.
inline const std::vector<std::string>& images_of(const Job& job, bool data_set) {
  return data_set && !job.data_set_images.empty() ? job.data_set_images : job.images;
}

// Settles the names of a job whose input the plan did not open (one with
// data_set_images): it is opened now, and its images are its names as
// what it is.  For what compares the images with the input before the
// run (--update).
void settle_names(Job& job);

// Why an input of this kind, on a file system of type `file_system` and
// in a folder on one of type `folder_file_system`, may not have its image
// beside it, as a message (without the program's name): a device, a file
// of proc, sysfs or devtmpfs, or a file in a folder of those (a pipe as
// /dev/stdin), whose folders belong to the system.  Such an input gets
// its image only in a folder given with -o.  Nothing when the image may go
// beside it, as a FIFO's or pipe's may in a folder of the user's.
std::optional<std::string> refusal_beside(const char* input, platform::FileKind kind,
                                          const std::string& file_system,
                                          const std::string& folder_file_system);

// What a series run is to do, decided once before anything is converted.
struct Plan {
  std::vector<Job> jobs;             // in the order of the names
  std::vector<std::string> folders;  // the images' folders, each once ("" the current one)
  // Each of those folders, opened once as the plan checks it (a link
  // followed then) and reached only through this from then on; one that
  // could not be opened keeps the reason, and its images fail with it.
  std::vector<platform::Folder> receiving;
  // For a subfolder that a --name template makes: its parent, in folders,
  // and its name there; kNoParent for a folder opened by its name.
  static constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);
  std::vector<std::pair<std::size_t, std::string>> parents;
  // Why the series cannot be converted as given, one message each (without
  // the program's name); empty when it can go ahead.
  std::vector<std::string> refusals;
};

// Whether names in `folder` ignore case (ASCII letters only), asked of its
// file system: a hidden file is created there, looked up under upper-case
// letters, and removed, each relative to the open folder.  False where
// nothing can be created.
bool folder_folds_case(const platform::Folder& folder);

// Why no image can be written in `folder`, found by writing a byte to a
// file without a name there, or else to a hidden file created and removed:
// errno (EACCES, EROFS, ENOSPC, EDQUOT), or 0 when it can take images.
int refusal_of_images(const platform::Folder& folder);
bool folder_folds_case(const std::string& folder);

// The share of the names that a run converts, K of N (--shard=K/N).
struct Share {
  long long shard = 1;
  long long shards = 1;
};

// How the plan names the images of the inputs, and the files they must
// not replace.
struct Naming {
  const char* output_folder = nullptr;  // -o; none: each image beside its input
  const char* name_template = nullptr;  // --name: each image's path under its folder
  InputKind input = InputKind::kAuto;   // which inputs are named as data sets
  // Read before the plan, so that an image written over either would
  // replace what the run was told: the list of names ("-": standard
  // input) and the window file.
  const char* files_from = nullptr;
  const char* window_file = nullptr;
};

// The jobs of the series and the checks on their images: an output folder
// that is not one, an input whose image may not go beside it, two images
// of any inputs and windows that would be one, also under names that
// differ only in case where the folder ignores case, an image that would
// be an input.  Folders and files are compared by their identity, not
// their spelling.  Each input writes one image for each of `endings`.
// The names outside `share` are checked with the others, but looked at
// only as far as the checks need: with -o, neither their kind nor their
// identity is asked unless an image exists already; under --input=auto,
// one is opened to see whether it is a data set only where its images'
// names as a data set or as a raw slice meet another name.  Up to
// `threads` threads look the names up at once.
Plan make_plan(const std::vector<const char*>& names, const Naming& naming,
               const std::vector<std::string>& endings, const Share& share = {},
               std::size_t threads = 1);

// Makes the subfolders of a --name template that do not exist, each in
// its parent's open folder, never following a link in its place; where
// `durable`, each parent is flushed once a subfolder is made in it.  A
// subfolder that cannot be made stays closed, and its images fail.
void make_subfolders(Plan& plan, bool durable);

// The checks alone, on the jobs and folders of make_plan().
std::vector<std::string> check_images(const std::vector<const char*>& names,
                                      const Naming& naming, const Plan& plan,
                                      const std::vector<std::string>& endings,
                                      std::size_t threads = 1);

}  // namespace denwin::series
