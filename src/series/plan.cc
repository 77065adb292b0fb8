#include "series/plan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <unordered_map>
#include <variant>

#include "dicom/dicom_reader.h"
#include "platform/platform.h"
#include "series/messages.h"
#include "series/name_template.h"
#include "series/quoting.h"

namespace denwin::series {

namespace {


// A name within a folder, the folder known by its identity.
struct PlaceKey {
  std::uint64_t volume;
  std::uint64_t index;
  std::uint64_t index_high;
  std::string name;
  bool operator==(const PlaceKey& other) const {
    return volume == other.volume && index == other.index && index_high == other.index_high &&
           name == other.name;
  }
};

struct FileKey {
  std::uint64_t volume;
  std::uint64_t index;
  std::uint64_t index_high;
  bool operator==(const FileKey& other) const {
    return volume == other.volume && index == other.index && index_high == other.index_high;
  }
};

// The upper half of a file identifier is 0 on most file systems: the lower
// half tells files apart.
std::size_t hash_identity(std::uint64_t volume, std::uint64_t index) {
  return std::hash<std::uint64_t>()(volume * 0x9E3779B97F4A7C15ull ^ index);
}

struct PlaceHash {
  std::size_t operator()(const PlaceKey& key) const {
    return hash_identity(key.volume, key.index) ^ std::hash<std::string>()(key.name);
  }
};

struct FileHash {
  std::size_t operator()(const FileKey& key) const { return hash_identity(key.volume, key.index); }
};

// Folder identities, looked up once per spelling.
class Folders {
 public:
  std::optional<platform::FileIdentity> identity(const std::string& folder) {
    const auto found = known_.find(folder);
    if (found != known_.end()) return found->second;
    platform::FileIdentity identity;
    std::optional<platform::FileIdentity> result;
    if (platform::identity_of(folder.c_str(), identity) && identity.known) result = identity;
    known_.emplace(folder, result);
    return result;
  }

 private:
  std::unordered_map<std::string, std::optional<platform::FileIdentity>> known_;
};

std::string folder_containing(const char* name) {
  const std::size_t length = platform::folder_length(name);
  return length == 0 ? std::string(".") : std::string(name, length);
}

// Whether each folder that receives images folds case, probed once per
// folder, by its identity, through the folder opened by the plan.
class CaseFolding {
 public:
  bool folds(const platform::Folder& folder, const platform::FileIdentity& identity) {
    const auto [known, fresh] =
        known_.try_emplace(FileKey{identity.volume, identity.index, identity.index_high});
    if (fresh) known->second = folder_folds_case(folder);
    return known->second;
  }

  // The form under which two names in the folder are one file.
  static std::string key(const std::string& name, bool folds) {
    if (!folds) return name;
    std::string lower = name;
    for (char& letter : lower) letter = platform::ascii_lower(letter);
    return lower;
  }

 private:
  std::unordered_map<FileKey, bool, FileHash> known_;
};

// An image as planned, for the comparison with every input: its place is
// the key of images_by_place, which stays where it is.
struct PlannedImage {
  std::size_t input;
  std::size_t ending;  // its place in Job::images
  const PlaceKey* place;
  std::optional<FileKey> file;  // when a file of that name exists already
};

}  // namespace

std::string base_name(const char* name) {
  const std::string leaf = name + platform::folder_length(name);
  const std::size_t first = leaf.find_first_not_of('.');
  if (first == std::string::npos) return leaf;
  const std::size_t dot = leaf.rfind('.');
  return dot == std::string::npos || dot < first ? leaf : leaf.substr(0, dot);
}

std::string base_name(const char* name, bool data_set) {
  if (!data_set) return base_name(name);
  const std::string leaf = name + platform::folder_length(name);
  for (const char* extension : {".dcm", ".DCM", ".dicom", ".DICOM"}) {
    const std::size_t length = std::strlen(extension);
    if (leaf.size() > length && leaf.compare(leaf.size() - length, length, extension) == 0)
      return leaf.substr(0, leaf.size() - length);
  }
  return leaf;
}

bool is_data_set(const char* name, InputKind input, platform::FileKind kind) {
  if (input != InputKind::kAuto) return input == InputKind::kDicom;
  // A pipe is looked at only once, by its job.
  if (kind != platform::FileKind::kRegular) return false;
  platform::Handle file;
  // Regular when looked at: a FIFO put in its place since holds nothing up.
  if (!platform::open_for_reading(name, file, true)) return false;
  std::uint8_t start[dicom::kMarkerEnd];
  std::size_t got = 0;
  while (got < sizeof start) {
    const long n = platform::read_some(file, start + got, sizeof start - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  platform::close_file(file);
  return dicom::has_marker(start, got);
}

std::string image_name(const char* input, const char* output_folder, ImageFormat format) {
  return image_name(input, output_folder, std::string(image_extension(format)));
}

std::string image_name(const char* input, const char* output_folder, const std::string& ending) {
  return image_name(input, output_folder, ending, false);
}

std::string image_name(const char* input, const char* output_folder, const std::string& ending,
                       bool data_set) {
  std::string folder;
  if (output_folder == nullptr) {
    folder.assign(input, platform::folder_length(input));
  } else {
    folder = output_folder;
    if (!folder.empty() && platform::folder_length(folder.c_str()) != folder.size())
      folder += '/';
  }
  return folder + base_name(input, data_set) + ending;
}

namespace {

// The window and the extension of an ending: ".brain.tga", ".tga".
std::pair<std::string, std::string> window_and_extension(const std::string& ending) {
  const std::size_t dot = ending.rfind('.');
  return {dot > 0 ? ending.substr(1, dot - 1) : std::string(), ending.substr(dot + 1)};
}

// The most frames of a data set that a template's {frame} names.
constexpr long kMostNamedFrames = 100000;

// Whether an attribute's text is a whole number: digits, a sign before.
bool whole_number(const std::string& text) {
  const std::size_t start = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (start == text.size()) return false;
  for (std::size_t at = start; at < text.size(); ++at)
    if (text[at] < '0' || text[at] > '9') return false;
  return true;
}

// A folder's name with its last separator, as image names begin.
std::string with_separator(std::string folder) {
  if (!folder.empty() && platform::folder_length(folder.c_str()) != folder.size()) folder += '/';
  return folder;
}

// The jobs of a --name template, or the refusals of the names it gives.
void plan_templated(const std::vector<const char*>& names_given, const Naming& naming,
                    const std::vector<std::string>& endings, Plan& plan) {
  const auto parsed = NameTemplate::parse(naming.name_template);
  const NameTemplate& names = std::get<NameTemplate>(parsed);
  std::unordered_map<std::string, std::size_t> folders;
  // The folder's index, added with its parents when new.
  const auto folder_index = [&](const std::string& folder, std::size_t parent,
                                const std::string& leaf) {
    const auto [known, added] = folders.emplace(folder, plan.folders.size());
    if (added) {
      plan.folders.push_back(folder);
      plan.parents.emplace_back(parent, leaf);
    }
    return known->second;
  };
  std::vector<std::pair<std::string, std::string>> kinds;
  for (const std::string& ending : endings) kinds.push_back(window_and_extension(ending));
  for (std::size_t i = 0; i < names_given.size(); ++i) {
    const char* input = names_given[i];
    const platform::FileKind kind = platform::kind_of(input);
    const bool data_set = is_data_set(input, naming.input, kind);
    const std::string base_folder =
        naming.output_folder != nullptr ? with_separator(naming.output_folder)
                                         : std::string(input, platform::folder_length(input));
    Job job{input, {}, 0, kind, data_set};
    job.base_folder = folder_index(base_folder, Plan::kNoParent, "");
    // A data set's own fields, read before its pixel data; an attribute
    // that is no whole number names nothing (a "/" or ".." would leave the
    // folder), and fails that file alone.
    NameFields fields{base_name(input, data_set), {}, {}, i + 1};
    std::size_t frames = 1;
    dicom::NameAttributes attributes;
    if (data_set && kind == platform::FileKind::kRegular && names.has_data_set_fields() &&
        dicom::read_name_attributes(input, naming.input == InputKind::kDicom, attributes)) {
      if (names.has_instance() && !attributes.instance.empty() &&
          !whole_number(attributes.instance))
        job.refusal =
            format_text(kNameAttribute, "Instance Number", quoted(attributes.instance).c_str());
      else if (names.has_series() && !attributes.series.empty() &&
               !whole_number(attributes.series))
        job.refusal =
            format_text(kNameAttribute, "Series Number", quoted(attributes.series).c_str());
      if (job.refusal.empty()) {
        fields.instance = attributes.instance;
        fields.series = attributes.series;
        // Each frame's names are held from here to the end of the run.
        if (names.has_frame() && attributes.frames > 1 &&
            (attributes.frames > kMostNamedFrames || attributes.frames > attributes.bytes)) {
          job.refusal = format_text(kTooManyFramesToName, static_cast<long long>(attributes.frames),
                                    static_cast<long long>(kMostNamedFrames));
        } else if (names.has_frame() && attributes.frames > 1) {
          frames = static_cast<std::size_t>(attributes.frames);
          job.planned_frames = frames;
        }
      }
    }
    const int digits = std::max<int>(4, static_cast<int>(std::to_string(frames).size()));
    for (std::size_t k = 0; k < frames * kinds.size(); ++k) {
      const std::size_t f = k / kinds.size();
      const auto& [window, extension] = kinds[k % kinds.size()];
      fields.window = window;
      fields.ext = extension;
      if (frames > 1) {
        fields.frame = std::to_string(f + 1);
        fields.frame.insert(0, static_cast<std::size_t>(digits) - fields.frame.size(), '0');
      }
      const auto name = names.expand(fields);
      if (!name) {
        plan.refusals.push_back(format_text(kNoTemplateName, quoted(naming.name_template).c_str(),
                                            shown_name(input).c_str()));
        return;
      }
      std::size_t folder = job.base_folder;
      std::string path = base_folder;
      for (std::size_t at = 0, slash; (slash = name->find('/', at)) != std::string::npos;
           at = slash + 1) {
        const std::string leaf = name->substr(at, slash - at);
        path += leaf + "/";
        folder = folder_index(path, folder, leaf);
      }
      job.image_folders.push_back(folder);
      job.relative.push_back(*name);
      job.images.push_back(base_folder + *name);
    }
    job.folder = job.image_folders.front();
    plan.jobs.push_back(std::move(job));
  }
}

}  // namespace

namespace {

// Each receiving folder stays open for the whole run: a series of many
// folders (a slice in each) takes a descriptor for each beside those of
// the plan's own checks, as far as the hard limit lets it.
// Where even the hard limit leaves too little room beside them, the run
// is refused: every input and image would fail for want of a descriptor.
bool hold_room_for_folders(Plan& plan) {
  constexpr std::size_t kChecksBesideFolders = 64;
  constexpr std::size_t kLeastBesideFolders = 16;  // the standard streams, a worker's files
  const std::size_t folders = plan.folders.size() * platform::files_per_open_folder();
  platform::raise_open_file_limit(folders + kChecksBesideFolders);
  const std::size_t limit = platform::open_file_limit();
  if (limit >= folders + kLeastBesideFolders) return true;
  plan.refusals.push_back(format_text(kTooManyFolders, static_cast<long long>(plan.folders.size()),
                                      static_cast<long long>(limit)));
  return false;
}

}  // namespace

void make_subfolders(Plan& plan, bool durable) {
  for (std::size_t i = 0; i < plan.folders.size(); ++i) {
    const auto& [parent, leaf] = plan.parents[i];
    if (parent == Plan::kNoParent || plan.receiving[i].is_open()) continue;
    platform::Folder& made = plan.receiving[i];
    if (made.open_subfolder(plan.receiving[parent], leaf.c_str(), true, 0777) && durable)
      platform::flush_folder(plan.receiving[parent]);
  }
}

Plan make_plan(const std::vector<const char*>& names, const Naming& naming,
               const std::vector<std::string>& endings) {
  Plan plan;
  if (naming.name_template != nullptr) {
    plan_templated(names, naming, endings, plan);
    if (!plan.refusals.empty()) return plan;
    // Each folder's name is resolved here, once; a subfolder is opened in
    // its parent, and made once the plan is checked.
    if (!hold_room_for_folders(plan)) return plan;
    plan.receiving.resize(plan.folders.size());
    for (std::size_t i = 0; i < plan.folders.size(); ++i) {
      const auto& [parent, leaf] = plan.parents[i];
      if (parent == Plan::kNoParent)
        plan.receiving[i].open(plan.folders[i].c_str());
      else
        plan.receiving[i].open_subfolder(plan.receiving[parent], leaf.c_str(), false, 0);
    }
    plan.refusals = check_images(names, naming, plan, endings);
    return plan;
  }
  std::unordered_map<std::string, std::size_t> folders;
  plan.jobs.reserve(names.size());
  for (const char* input : names) {
    const platform::FileKind kind = platform::kind_of(input);
    const bool data_set = is_data_set(input, naming.input, kind);
    std::vector<std::string> images;
    for (const std::string& ending : endings)
      images.push_back(image_name(input, naming.output_folder, ending, data_set));
    std::string folder = images.front().substr(0, platform::folder_length(images.front().c_str()));
    const auto [known, added] = folders.emplace(std::move(folder), plan.folders.size());
    if (added) {
      plan.folders.push_back(known->first);
      plan.parents.emplace_back(Plan::kNoParent, "");
    }
    plan.jobs.push_back(Job{input, std::move(images), known->second, kind, data_set});
    plan.jobs.back().base_folder = known->second;
  }
  // Each folder's name is resolved here, once.
  if (!hold_room_for_folders(plan)) return plan;
  plan.receiving.resize(plan.folders.size());
  for (std::size_t i = 0; i < plan.folders.size(); ++i)
    plan.receiving[i].open(plan.folders[i].c_str());
  plan.refusals = check_images(names, naming, plan, endings);
  return plan;
}

std::optional<std::string> refusal_beside(const char* input, platform::FileKind kind,
                                          const std::string& file_system,
                                          const std::string& folder_file_system) {
  const auto system = [](const std::string& type) {
    return type == "proc" || type == "sysfs" || type == "devtmpfs";
  };
  if (kind == platform::FileKind::kDevice)
    return format_text(kDeviceBeside, shown_name(input).c_str());
  if (system(file_system))
    return format_text(kSystemFileBeside, shown_name(input).c_str(), file_system.c_str());
  if (system(folder_file_system))
    return format_text(kSystemFolderBeside, shown_name(input).c_str(),
                       folder_file_system.c_str());
  return std::nullopt;
}

int refusal_of_images(const platform::Folder& folder) {
  // A byte is written, so that a full file system refuses it too.
  const std::uint8_t byte = 0;
  const auto written = [&](platform::Handle handle) {
    const bool wrote = platform::write_some(handle, &byte, 1) == 1;
    const int reason = wrote ? 0 : errno != 0 ? errno : EIO;
    const bool closed = platform::close_file(handle);
    return reason != 0 ? reason : closed ? 0 : errno;
  };
  platform::Handle handle;
  if (platform::create_unnamed(folder, handle)) return written(handle);
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  std::random_device random;
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::string name = ".denwin-probe." + std::to_string(random()) + std::to_string(random());
    if (!platform::create_exclusive(folder, name.c_str(), handle)) {
      if (errno == EEXIST) continue;
      return errno;
    }
    const int reason = written(handle);
    platform::remove_file(folder, name.c_str());
    return reason;
  }
  return 0;  // every name taken: the images will say
}

bool folder_folds_case(const std::string& folder) {
  platform::Folder open;
  return open.open(folder.c_str()) && folder_folds_case(open);
}

bool folder_folds_case(const platform::Folder& folder) {
  // Letters only in the part that changes case, then a random number, so
  // that the runs that start on one folder at once (the shards of a
  // series) each probe with a name of their own; another for another try.
  std::random_device random;
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::string lower = ".denwin-case-probe." + std::to_string(random()) + std::to_string(random());
    std::string upper = lower;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    platform::FileIdentity identity;
    // Either name may be another program's file: then another number.
    if (platform::identity_of(folder, upper.c_str(), identity, false)) continue;
    platform::Handle handle;
    if (!platform::create_exclusive(folder, lower.c_str(), handle)) {
      if (errno == EEXIST) continue;
      return false;  // nothing can be written here, nor clash
    }
    platform::close_file(handle);
    // Looked up by name, not compared by identity: some file systems give
    // a file another number at each lookup.
    const bool folds = platform::identity_of(folder, upper.c_str(), identity, false);
    platform::remove_file(folder, lower.c_str());
    return folds;
  }
  return false;
}

std::vector<std::string> check_images(const std::vector<const char*>& names,
                                      const Naming& naming, const Plan& plan,
                                      const std::vector<std::string>& endings) {
  const std::vector<Job>& jobs = plan.jobs;
  Folders folders;
  CaseFolding cases;
  std::optional<platform::FileIdentity> output_folder;
  // With -o every image goes to the one folder the plan opened; a series
  // without names opens it here, for the check alone.
  platform::Folder unplanned;
  const platform::Folder* output = nullptr;
  if (naming.output_folder != nullptr) {
    output = plan.receiving.empty() ? &unplanned : &plan.receiving.front();
    if (plan.receiving.empty()) unplanned.open(naming.output_folder);
    if (!output->is_open())
      return {format_text(kNotAnOutputFolder, shown_name(naming.output_folder).c_str(),
                          std::strerror(output->error()))};
    if (!jobs.empty())
      if (const int reason = refusal_of_images(*output))
        return {format_text(kCannotTakeImages, shown_name(naming.output_folder).c_str(),
                            std::strerror(reason))};
    const platform::FileIdentity identity = output->identity();
    if (identity.known) output_folder = identity;
  }

  std::vector<std::pair<std::size_t, std::string>> refusals;  // with the input they name
  std::unordered_map<PlaceKey, std::size_t, PlaceHash> inputs_by_place;
  std::unordered_map<FileKey, std::size_t, FileHash> inputs_by_file;
  // The input and the ending of each image.
  std::unordered_map<PlaceKey, std::pair<std::size_t, std::size_t>, PlaceHash> images_by_place;
  std::vector<PlannedImage> images;
  images.reserve(jobs.size() * endings.size());
  inputs_by_place.reserve(jobs.size());
  inputs_by_file.reserve(jobs.size());
  images_by_place.reserve(jobs.size() * endings.size());
  std::unordered_map<std::uint64_t, std::string> file_systems;  // by volume
  for (std::size_t i = 0; i < names.size(); ++i) {
    const char* input = names[i];
    platform::FileIdentity file;
    const bool identified = platform::identity_of(input, file) && file.known;
    if (naming.output_folder == nullptr) {
      // Asked once for each volume.
      const auto type_of = [&](const char* name, std::uint64_t volume) {
        const auto [known, fresh] = file_systems.try_emplace(volume);
        if (fresh) known->second = platform::file_system_of(name);
        return known->second;
      };
      const std::string file_system = identified ? type_of(input, file.volume) : "";
      const std::string folder = folder_containing(input);
      const auto folder_identity = folders.identity(folder);
      const std::string folder_file_system =
          folder_identity ? type_of(folder.c_str(), folder_identity->volume) : "";
      if (auto refusal = refusal_beside(input, jobs[i].kind, file_system,
                                        folder_file_system)) {
        refusals.push_back({i, std::move(*refusal)});
        continue;
      }
    }
    const char* leaf = input + platform::folder_length(input);
    // A name that ends in a separator, or a missing folder: the input
    // cannot be opened, fails on its own, and writes no image.
    if (*leaf == '\0') continue;
    // The folder that receives the images (or, with --name, the one their
    // names start from), as the plan opened it.
    const platform::Folder& receiving = plan.receiving[jobs[i].base_folder];
    if (!receiving.is_open()) continue;
    // Beside the input, the input's folder is that one.
    std::optional<platform::FileIdentity> input_folder;
    if (output) {
      input_folder = folders.identity(folder_containing(input));
    } else if (const platform::FileIdentity identity = receiving.identity(); identity.known) {
      input_folder = identity;
    }
    if (!input_folder) continue;
    // The folder's case matters only where images go: an input elsewhere
    // cannot be one of them.
    const bool images_here = !output_folder || platform::same_file(*input_folder, *output_folder);
    const bool input_folds = images_here && cases.folds(receiving, *input_folder);
    inputs_by_place.emplace(PlaceKey{input_folder->volume, input_folder->index,
                                     input_folder->index_high, CaseFolding::key(leaf, input_folds)},
                            i);
    if (identified) inputs_by_file.emplace(FileKey{file.volume, file.index, file.index_high}, i);

    const platform::FileIdentity& folder = output_folder ? *output_folder : *input_folder;
    const bool image_folds = output_folder ? cases.folds(receiving, *output_folder) : input_folds;
    // An image's name under that folder: with --name, with its subfolders.
    const auto leaf_of = [&](std::size_t j, std::size_t k) {
      return jobs[j].relative.empty()
                 ? base_name(names[j], jobs[j].data_set) + endings[k]
                 : jobs[j].relative[k];
    };
    for (std::size_t k = 0; k < endings.size(); ++k) {
      const std::string leaf_of_image = leaf_of(i, k);
      const auto [earlier, first] = images_by_place.emplace(
          PlaceKey{folder.volume, folder.index, folder.index_high,
                   CaseFolding::key(leaf_of_image, image_folds)},
          std::make_pair(i, k));
      if (!first) {
        const auto [other_input, other_ending] = earlier->second;
        const char* other = names[other_input];
        const std::string& other_image = jobs[other_input].images[other_ending];
        const bool by_case = leaf_of(other_input, other_ending) != leaf_of_image;
        std::string clash = format_text(by_case ? kSameImageIgnoringCase : kSameImage,
                                        shown_name(other).c_str(), shown_name(input).c_str(),
                                        shown_name(other_image).c_str());
        if (naming.name_template != nullptr)
          clash = format_text(kTemplateClash, quoted(naming.name_template).c_str(), clash.c_str());
        refusals.push_back({i, std::move(clash)});
        continue;
      }
      PlannedImage image{i, k, &earlier->first, std::nullopt};
      platform::FileIdentity existing;
      const std::string& image_path = jobs[i].images[k];
      const char* under = jobs[i].relative.empty()
                              ? image_path.c_str() + platform::folder_length(image_path.c_str())
                              : jobs[i].relative[k].c_str();
      if (platform::identity_of(receiving, under, existing, true) &&
          existing.known)
        image.file = FileKey{existing.volume, existing.index, existing.index_high};
      images.push_back(image);
    }
  }

  // The list of names and the window file, read before the plan: an image
  // written over either would replace what the run was told.
  struct ReadFile {
    const char* message;
    std::optional<FileKey> key;
    std::string shown;
  };
  std::vector<ReadFile> read_files;
  for (const auto& [name, message] : {std::make_pair(naming.files_from, kImageIsList),
                                      std::make_pair(naming.window_file, kImageIsWindowFile)}) {
    if (name == nullptr) continue;
    platform::FileIdentity identity;
    platform::FileKind kind = platform::FileKind::kOther;
    if (std::strcmp(name, "-") == 0) {
      identity = platform::open_file_identity(platform::standard_input());
      if (!platform::kind_of(platform::standard_input(), kind) || kind != platform::FileKind::kRegular)
        continue;
    } else if (!platform::identity_of(name, identity)) {
      continue;
    }
    if (!identity.known) continue;
    read_files.push_back({message, FileKey{identity.volume, identity.index, identity.index_high},
                          std::strcmp(name, "-") == 0 ? std::string(kStandardInput) : shown_name(name)});
  }

  for (const PlannedImage& image : images) {
    for (const ReadFile& read : read_files)
      if (image.file && *image.file == *read.key)
        refusals.push_back({image.input,
                            format_text(read.message, shown_name(names[image.input]).c_str(),
                                        shown_name(jobs[image.input].images[image.ending]).c_str(),
                                        read.shown.c_str())});
    std::optional<std::size_t> overwritten;
    if (const auto found = inputs_by_place.find(*image.place); found != inputs_by_place.end())
      overwritten = found->second;
    else if (image.file)
      if (const auto same = inputs_by_file.find(*image.file); same != inputs_by_file.end())
        overwritten = same->second;
    if (overwritten)
      refusals.push_back({image.input,
                          format_text(kImageIsInput, shown_name(names[image.input]).c_str(),
                                      shown_name(jobs[image.input].images[image.ending]).c_str(),
                                      shown_name(names[*overwritten]).c_str())});
  }
  // In the order of the names.
  std::stable_sort(refusals.begin(), refusals.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> messages;
  for (auto& refusal : refusals) messages.push_back(std::move(refusal.second));
  return messages;
}

}  // namespace denwin::series
