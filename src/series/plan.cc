#include "series/plan.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <random>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "dicom/dicom_reader.h"
#include "platform/platform.h"
#include "series/messages.h"
#include "series/name_template.h"
#include "series/quoting.h"

namespace denwin::series {

namespace {

// Calls `ask(i)` for every i below `count`, in up to `threads` threads at
// once.  Each of the plan's questions to the file system is about one name
// and writes only its own answer, so a series of thousands of names asks
// them side by side instead of one after another.  Where the system gives
// no thread, this one asks them all.  `ask` may not throw.
template <typename Ask>
void ask_at_once(std::size_t count, std::size_t threads, const Ask& ask) {
  constexpr std::size_t kEach = 64;  // names a thread takes at a time
  constexpr std::size_t kMostThreads = 64;
  std::atomic<std::size_t> next{0};
  const auto take = [&] {
    for (std::size_t from; (from = next.fetch_add(kEach)) < count;)
      for (std::size_t i = from; i < std::min(count, from + kEach); ++i) ask(i);
  };
  std::vector<std::thread> helpers;
  const std::size_t wanted = std::min({threads, kMostThreads, (count + kEach - 1) / kEach});
  // The stop signals stay with this thread, which ends the run.
  platform::hold_stop_signals(true);
  try {
    helpers.reserve(wanted);
    for (std::size_t t = 1; t < wanted; ++t) helpers.emplace_back(take);
  } catch (const std::exception&) {
    // Those started, and this thread, ask them.
  }
  platform::hold_stop_signals(false);
  take();
  for (std::thread& helper : helpers) helper.join();
}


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
  // The identity of the folder that holds the file `name`, the last one
  // kept apart: names come folder by folder.
  std::optional<platform::FileIdentity> identity_of_folder_of(const char* name) {
    const std::size_t length = platform::folder_length(name);
    const std::string_view folder = length == 0 ? std::string_view(".") : std::string_view(name, length);
    if (!last_ || folder != last_->first) {
      const std::string spelled(folder);
      last_.emplace(spelled, identity(spelled));
    }
    return last_->second;
  }

  // A failed lookup is remembered as well, as an empty optional, so a missing folder with many
  // inputs is asked about once.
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
  std::optional<std::pair<std::string, std::optional<platform::FileIdentity>>> last_;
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

// The names in each folder that receives images, listed when first asked
// of, so that an image's name is looked up in the folder only where a file
// of that name is there: a fresh folder costs one listing, not a lookup an
// image.  A folder that cannot be listed, or holds more than a few files
// an image planned there, is asked name by name.  Without --name only.
class Listings {
 public:
  Listings(const Plan& plan, std::size_t endings) : listings_(plan.folders.size()) {
    for (const Job& job : plan.jobs)
      if (job.relative.empty() && job.folder < listings_.size())
        listings_[job.folder].images += job.data_set_unknown ? 2 * endings : endings;
  }

  // False only where the folder's listing holds no `leaf`.
  bool may_exist(const Plan& plan, std::size_t folder, const std::string& leaf) {
    Listing& listing = listings_[folder];
    if (!listing.asked) {
      listing.asked = true;
      constexpr std::size_t kFilesAnImage = 2;
      constexpr std::size_t kFilesAnyway = 4096;
      listing.listed = platform::names_in(plan.receiving[folder],
                                          kFilesAnImage * listing.images + kFilesAnyway, listing.text);
      if (listing.listed) {
        listing.names.reserve(listing.text.size() / 16);
        for (std::size_t at = 0, end; (end = listing.text.find('\0', at)) != std::string::npos;
             at = end + 1)
          listing.names.emplace(listing.text.data() + at, end - at);
      }
    }
    return !listing.listed || listing.names.count(leaf) != 0;
  }

 private:
  struct Listing {
    std::size_t images = 0;
    bool asked = false;
    bool listed = false;
    std::string text;  // the names, each ended by a NUL byte
    std::unordered_set<std::string_view> names;
  };
  std::vector<Listing> listings_;  // by the folder's place in Plan::folders
};

// The checks of check_images(); `unsettled` gets the inputs not opened
// whose images' names meet another's, to be looked at and checked again.
// `taken` gets each image whose name a file has, as its input and its
// place among the images placed for it.
std::vector<std::string> check(const std::vector<const char*>& names, const Naming& naming,
                               const Plan& plan, const std::vector<std::string>& endings,
                               std::vector<std::size_t>& unsettled, std::size_t threads,
                               std::vector<std::pair<std::size_t, std::size_t>>* taken = nullptr);

// Notes in each job which of its images' names a file had.
void note_taken(Plan& plan, const std::vector<std::pair<std::size_t, std::size_t>>& taken) {
  for (const auto& [i, k] : taken) {
    std::vector<bool>& names = plan.jobs[i].taken;
    if (names.size() <= k) names.resize(k + 1, false);
    names[k] = true;
  }
}

}  // namespace

namespace {

// The length of BASE at the start of `leaf`, a name without its folder.
std::size_t base_length(const char* leaf, bool data_set) {
  const std::size_t size = std::strlen(leaf);
  if (data_set) {
    for (const char* extension : {".dcm", ".DCM", ".dicom", ".DICOM"}) {
      const std::size_t length = std::strlen(extension);
      if (size > length && std::memcmp(leaf + size - length, extension, length) == 0)
        return size - length;
    }
    return size;
  }
  const std::size_t first = std::strspn(leaf, ".");
  const char* dot = std::strrchr(leaf, '.');
  if (first == size || dot == nullptr) return size;
  return static_cast<std::size_t>(dot - leaf) < first ? size : static_cast<std::size_t>(dot - leaf);
}

}  // namespace

std::string base_name(const char* name) { return base_name(name, false); }

std::string base_name(const char* name, bool data_set) {
  const char* leaf = name + platform::folder_length(name);
  return std::string(leaf, base_length(leaf, data_set));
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

namespace {

// FOLDER of image_name(), with its last separator.
std::string images_folder(const char* input, const char* output_folder) {
  if (output_folder == nullptr) return std::string(input, platform::folder_length(input));
  std::string folder = output_folder;
  if (!folder.empty() && platform::folder_length(folder.c_str()) != folder.size()) folder += '/';
  return folder;
}

}  // namespace

std::string image_name(const char* input, const char* output_folder, const std::string& ending,
                       bool data_set) {
  return images_folder(input, output_folder) + base_name(input, data_set) + ending;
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

// A data set's own fields of the template, read before its pixel data,
// and the count of frames it names, 1 unless the template names each; an
// attribute that is no whole number names nothing (a "/" or ".." would
// leave the folder), and fails that file alone, with the job's refusal.
std::size_t read_data_set_fields(const NameTemplate& names, const char* input, bool dicom_only,
                                 NameFields& fields, Job& job) {
  dicom::NameAttributes attributes;
  if (!dicom::read_name_attributes(input, dicom_only, attributes)) return 1;
  if (names.has_instance() && !attributes.instance.empty() && !whole_number(attributes.instance))
    job.refusal =
        format_text(kNameAttribute, "Instance Number", quoted(attributes.instance).c_str());
  else if (names.has_series() && !attributes.series.empty() && !whole_number(attributes.series))
    job.refusal = format_text(kNameAttribute, "Series Number", quoted(attributes.series).c_str());
  if (!job.refusal.empty()) return 1;
  fields.instance = attributes.instance;
  fields.series = attributes.series;
  if (!names.has_frame() || attributes.frames <= 1) return 1;
  // Each frame's names are held from here to the end of the run.
  if (attributes.frames > kMostNamedFrames || attributes.frames > attributes.bytes) {
    job.refusal = format_text(kTooManyFramesToName, static_cast<long long>(attributes.frames),
                              static_cast<long long>(kMostNamedFrames));
    return 1;
  }
  job.planned_frames = static_cast<std::size_t>(attributes.frames);
  return job.planned_frames;
}

// The folders of a template's images in the plan, each once, with its
// parent.
class TemplateFolders {
 public:
  explicit TemplateFolders(Plan& plan) : plan_(plan) {}

  // The folder's index, added when new.
  std::size_t index(const std::string& folder, std::size_t parent, const std::string& leaf) {
    const auto [known, added] = indices_.emplace(folder, plan_.folders.size());
    if (added) {
      plan_.folders.push_back(folder);
      plan_.parents.emplace_back(parent, leaf);
    }
    return known->second;
  }

  // The folder of the image `name` under `base` (at `base_index`), each
  // subfolder on its way added.
  std::size_t of_image(const std::string& base, std::size_t base_index, const std::string& name) {
    std::size_t folder = base_index;
    std::string path = base;
    for (std::size_t at = 0, slash; (slash = name.find('/', at)) != std::string::npos;
         at = slash + 1) {
      const std::string leaf = name.substr(at, slash - at);
      path += leaf + "/";
      folder = index(path, folder, leaf);
    }
    return folder;
  }

 private:
  Plan& plan_;
  std::unordered_map<std::string, std::size_t> indices_;
};

// The jobs of a --name template, or the refusals of the names it gives.
void plan_templated(const std::vector<const char*>& names_given, const Naming& naming,
                    const std::vector<std::string>& endings, Plan& plan) {
  const auto parsed = NameTemplate::parse(naming.name_template);
  const NameTemplate& names = std::get<NameTemplate>(parsed);
  TemplateFolders folders(plan);
  std::vector<std::pair<std::string, std::string>> kinds;
  for (const std::string& ending : endings) kinds.push_back(window_and_extension(ending));
  for (std::size_t i = 0; i < names_given.size(); ++i) {
    const char* input = names_given[i];
    platform::FileIdentity identity;
    const platform::FileKind kind = platform::kind_of(input, identity);
    const bool data_set = is_data_set(input, naming.input, kind);
    const std::string base_folder =
        naming.output_folder != nullptr ? with_separator(naming.output_folder)
                                         : std::string(input, platform::folder_length(input));
    Job job{input, {}, 0, kind, data_set};
    job.identity = identity;
    job.base_folder = folders.index(base_folder, Plan::kNoParent, "");
    NameFields fields{base_name(input, data_set), {}, {}, i + 1};
    std::size_t frames = 1;
    if (data_set && kind == platform::FileKind::kRegular && names.has_data_set_fields())
      frames = read_data_set_fields(names, input, naming.input == InputKind::kDicom, fields, job);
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
      job.image_folders.push_back(folders.of_image(base_folder, job.base_folder, *name));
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

namespace {

// Looks at what the input is: its kind and identity, and whether it is a
// data set.  Where `leave_to_job`, a regular file under --input=auto is
// not opened: its names as either are the same, or both are checked, the
// job learning which from the bytes it reads.
void look_at(Job& job, InputKind input, bool leave_to_job) {
  job.kind = platform::kind_of(job.input, job.identity);
  job.looked_at = true;
  job.data_set_unknown = false;
  job.data_set_images.clear();
  if (leave_to_job && input == InputKind::kAuto && job.kind == platform::FileKind::kRegular) {
    job.data_set = false;
    job.data_set_unknown = base_name(job.input, false) != base_name(job.input, true);
    return;
  }
  job.data_set = is_data_set(job.input, input, job.kind);
}

// The names of the job's images, its input read as a data set or not.
std::vector<std::string> image_names(const Job& job, const char* output_folder,
                                     const std::vector<std::string>& endings, bool data_set) {
  std::vector<std::string> images;
  images.reserve(endings.size());
  for (const std::string& ending : endings)
    images.push_back(image_name(job.input, output_folder, ending, data_set));
  return images;
}

}  // namespace

namespace {

// The plan of a --name template, its folders opened and its images checked.
Plan make_templated_plan(const std::vector<const char*>& names, const Naming& naming,
                         const std::vector<std::string>& endings, std::size_t threads) {
  Plan plan;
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
  std::vector<std::size_t> unsettled;  // none: every name was looked at
  std::vector<std::pair<std::size_t, std::size_t>> taken;
  plan.refusals = check(names, naming, plan, endings, unsettled, threads, &taken);
  note_taken(plan, taken);
  return plan;
}

}  // namespace

namespace {

// What the plan knows of an input outside the share without opening it:
// its kind where its image goes beside it, whose place the kind may
// refuse, and whether it is a data set where the option says, else
// whether its name as one would differ.
void judge_unopened(Job& job, const Naming& naming) {
  job.looked_at = false;
  if (naming.output_folder == nullptr) job.kind = platform::kind_of(job.input);
  if (naming.input != InputKind::kAuto)
    job.data_set = naming.input == InputKind::kDicom;
  else
    job.data_set_unknown =
        (naming.output_folder != nullptr || job.kind == platform::FileKind::kRegular) &&
        base_name(job.input, false) != base_name(job.input, true);
}

}  // namespace

Plan make_plan(const std::vector<const char*>& names, const Naming& naming,
               const std::vector<std::string>& endings, const Share& share,
               std::size_t threads) {
  if (naming.name_template != nullptr) return make_templated_plan(names, naming, endings, threads);
  Plan plan;
  std::unordered_map<std::string, std::size_t> folders;
  // The last name's folder, which the next name's is most often.
  std::string last_folder;
  std::size_t last_index = Plan::kNoParent;
  const std::string output_folder =
      naming.output_folder != nullptr ? images_folder("", naming.output_folder) : std::string();
  // The inputs of the share are looked at side by side.
  plan.jobs.reserve(names.size());
  for (const char* input : names)
    plan.jobs.push_back(Job{input, {}, 0, platform::FileKind::kOther, false});
  ask_at_once(names.size(), threads, [&](std::size_t i) {
    if (in_share(i, share.shard, share.shards)) look_at(plan.jobs[i], naming.input, true);
  });
  for (std::size_t i = 0; i < names.size(); ++i) {
    const char* input = names[i];
    Job& job = plan.jobs[i];
    if (!in_share(i, share.shard, share.shards)) judge_unopened(job, naming);
    // The checks name the images of an input outside the share only where
    // they refuse them, and make their names then.
    if (job.looked_at) job.images = image_names(job, naming.output_folder, endings, job.data_set);
    const std::string_view folder =
        naming.output_folder != nullptr ? std::string_view(output_folder)
                                        : std::string_view(input, platform::folder_length(input));
    if (last_index == Plan::kNoParent || folder != last_folder) {
      last_folder.assign(folder.data(), folder.size());
      const auto [known, added] = folders.emplace(last_folder, plan.folders.size());
      if (added) {
        plan.folders.push_back(known->first);
        plan.parents.emplace_back(Plan::kNoParent, "");
      }
      last_index = known->second;
    }
    job.folder = last_index;
    job.base_folder = last_index;
  }
  // Each folder's name is resolved here, once.
  if (!hold_room_for_folders(plan)) return plan;
  plan.receiving.resize(plan.folders.size());
  for (std::size_t i = 0; i < plan.folders.size(); ++i)
    plan.receiving[i].open(plan.folders[i].c_str());
  // An input not opened whose images' names meet others' is opened, and
  // the checks made again with its own names: its images are in the
  // folder of either name, so the folders stay.
  std::vector<std::pair<std::size_t, std::size_t>> taken;
  for (;;) {
    std::vector<std::size_t> unsettled;
    taken.clear();
    plan.refusals = check(names, naming, plan, endings, unsettled, threads, &taken);
    if (unsettled.empty()) break;
    for (const std::size_t i : unsettled) {
      look_at(plan.jobs[i], naming.input, false);
      plan.jobs[i].images = image_names(plan.jobs[i], naming.output_folder, endings, plan.jobs[i].data_set);
    }
  }
  note_taken(plan, taken);
  // The jobs that learn what their input is have its names as both.
  for (Job& job : plan.jobs) {
    if (!job.looked_at || !job.data_set_unknown) continue;
    job.data_set_images = image_names(job, naming.output_folder, endings, true);
    job.data_set_unknown = false;
  }
  return plan;
}

void settle_names(Job& job) {
  if (job.data_set_images.empty()) return;
  job.data_set = is_data_set(job.input, InputKind::kAuto, job.kind);
  // Whether a file had each name goes with the names kept.
  const std::size_t count = job.images.size();
  if (job.data_set) {
    job.images = std::move(job.data_set_images);
    job.taken.erase(job.taken.begin(), job.taken.begin() + static_cast<std::ptrdiff_t>(
                                                                std::min(count, job.taken.size())));
  } else if (job.taken.size() > count) {
    job.taken.resize(count);
  }
  job.data_set_images.clear();
}

std::optional<std::string> refusal_beside(const char* input, platform::FileKind kind,
                                          const std::string& file_system,
                                          const std::string& folder_file_system) {
  const auto system = [](const std::string& type) {
    return type == "proc" || type == "sysfs" || type == "devtmpfs";
  };
  // The first reason that holds is the one reported: a device on devtmpfs gets the message about
  // devices.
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

namespace {

FileKey key_of(const platform::FileIdentity& identity) {
  return FileKey{identity.volume, identity.index, identity.index_high};
}

// A file the run read before the plan (the list of names, the window
// file), which no image may replace.
struct ReadFile {
  const char* message;
  FileKey key;
  std::string shown;
};

// The regular files among the list of names and the window file, as
// they are now.
std::vector<ReadFile> files_read_before(const Naming& naming) {
  std::vector<ReadFile> read;
  for (const auto& [name, message] : {std::make_pair(naming.files_from, kImageIsList),
                                      std::make_pair(naming.window_file, kImageIsWindowFile)}) {
    if (name == nullptr) continue;
    const bool standard = std::strcmp(name, "-") == 0;
    platform::FileIdentity identity;
    platform::FileKind kind = platform::FileKind::kOther;
    if (standard) {
      identity = platform::open_file_identity(platform::standard_input());
      if (!platform::kind_of(platform::standard_input(), kind) ||
          kind != platform::FileKind::kRegular)
        continue;
    } else if (!platform::identity_of(name, identity)) {
      continue;
    }
    if (!identity.known) continue;
    read.push_back({message, key_of(identity),
                    standard ? std::string(kStandardInput) : shown_name(name)});
  }
  return read;
}

// The checks of make_plan() on the plan's images, step by step: the
// output folder first, then each input and its images, then what the
// images would replace.  Each refusal is kept with the input it names.
class ImageChecks {
 public:
  ImageChecks(const std::vector<const char*>& names, const Naming& naming, const Plan& plan,
              const std::vector<std::string>& endings)
      : names_(names), naming_(naming), plan_(plan), endings_(endings),
        listings_(plan, endings.size()) {
    images_.reserve(names.size() * endings.size());
    inputs_by_place_.reserve(names.size());
    inputs_by_file_.reserve(names.size());
    images_by_place_.reserve(names.size() * endings.size());
  }

  // With -o every image goes to the one folder the plan opened (a series
  // without names opens it here, for the check alone): the message when
  // it is no folder or can take no image.
  std::optional<std::string> check_output_folder() {
    if (naming_.output_folder == nullptr) return std::nullopt;
    output_ = plan_.receiving.empty() ? &unplanned_ : &plan_.receiving.front();
    if (plan_.receiving.empty()) unplanned_.open(naming_.output_folder);
    const std::string shown = shown_name(naming_.output_folder);
    if (!output_->is_open())
      return format_text(kNotAnOutputFolder, shown.c_str(), std::strerror(output_->error()));
    if (!plan_.jobs.empty())
      if (const int reason = refusal_of_images(*output_))
        return format_text(kCannotTakeImages, shown.c_str(), std::strerror(reason));
    const platform::FileIdentity identity = output_->identity();
    if (identity.known) output_folder_ = identity;
    return std::nullopt;
  }

  // With -o, which inputs outside the share the checks below must place:
  // those whose own place, or one of whose images' places (under either
  // name, for one not opened), another input or image may have too, as a
  // hash of the places tells, and those whose image may be there already.
  // Any other can clash with nothing, be replaced by nothing and replace
  // nothing: it is not placed at all.  (Beside the inputs, every input is
  // placed: one refused there must not have its folder probed.)
  void sift() {
    placed_.assign(names_.size(), true);
    if (output_ == nullptr ||
        std::all_of(plan_.jobs.begin(), plan_.jobs.end(), [](const Job& job) { return job.looked_at; }))
      return;
    // A place's hash in the upper half, its input's number in the lower:
    // two places whose upper halves are one are taken to be one, which
    // costs a check when they are not.
    if (names_.size() > std::numeric_limits<std::uint32_t>::max()) {
      placed_.assign(names_.size(), true);
      return;
    }
    std::vector<std::uint64_t> places;
    places.reserve(names_.size() * (1 + endings_.size()));
    const auto add = [&](std::uint64_t hash, std::size_t i) {
      places.push_back((hash & ~0xFFFFFFFFull) | static_cast<std::uint64_t>(i));
    };
    for (std::size_t i = 0; i < names_.size(); ++i) {
      const Job& job = plan_.jobs[i];
      if (!job.looked_at) placed_[i] = false;
      const auto where = where_of(i);
      if (!where) continue;
      const char* leaf = names_[i] + platform::folder_length(names_[i]);
      add(place_hash(where->input_folder, where->input_folds, leaf, {}), i);
      for (int form = 0; form < (job.data_set_unknown ? 2 : 1); ++form) {
        const std::string_view base(leaf, base_length(leaf, form == 1 || job.data_set));
        for (const std::string& ending : endings_) {
          add(place_hash(where->folder, where->image_folds, base, ending), i);
          if (placed_[i]) continue;
          if (where->image_folds) {
            placed_[i] = true;  // looked up by its name
            continue;
          }
          name_.assign(base.data(), base.size());
          name_ += ending;
          if (listings_.may_exist(plan_, job.folder, name_)) placed_[i] = true;
        }
      }
    }
    sort_by_upper_half(places);
    const auto upper = [](std::uint64_t place) { return place >> 32; };
    for (std::size_t at = 0, end; at < places.size(); at = end) {
      end = at + 1;
      while (end < places.size() && upper(places[end]) == upper(places[at])) ++end;
      if (end - at > 1)
        for (std::size_t k = at; k < end; ++k) placed_[places[k] & 0xFFFFFFFFull] = true;
    }
  }

  // The files that the inputs and their images are now, asked of every
  // name at once in up to `threads` threads, as check_input() and
  // place_image() would ask them one by one: an input's where it is not
  // left for later, an image of an input placed where its folder's
  // listing may hold its name.  Whatever is not asked here is asked there.
  void look_up_files(std::size_t threads) {
    threads_ = threads;
    const std::vector<Job>& jobs = plan_.jobs;
    input_files_.assign(jobs.size(), Looked{});
    first_image_.assign(jobs.size() + 1, 0);
    for (std::size_t i = 0; i < jobs.size(); ++i)
      first_image_[i + 1] = first_image_[i] + planned_images(i);
    image_files_.assign(first_image_.back(), Looked{});
    // Each folder is listed here, before the threads read the listings.
    for (const Job& job : jobs)
      if (job.relative.empty()) listings_.may_exist(plan_, job.folder, std::string());
    ask_at_once(jobs.size(), threads, [&](std::size_t i) {
      const Job& job = jobs[i];
      if (job.looked_at)
        input_files_[i] = Looked{true, job.kind != platform::FileKind::kMissing, job.identity};
      else if (output_ == nullptr)
        input_files_[i] = look_up(names_[i]);
      const platform::Folder& receiving = plan_.receiving[job.base_folder];
      if (!placed_[i] || !receiving.is_open()) return;
      try {
        for (std::size_t k = 0; k < planned_images(i); ++k) {
          const bool templated = !job.relative.empty();
          const std::string leaf = templated ? std::string() : leaf_of(i, k);
          if (templated || listings_.may_exist(plan_, job.folder, leaf))
            image_files_[first_image_[i] + k] =
                look_up(receiving, templated ? job.relative[k].c_str() : leaf.c_str());
        }
      } catch (const std::exception&) {
        // No memory for a name: place_image() asks for the rest.
      }
    });
  }

  // Input `i` and its images, placed beside those before it.
  void check_input(std::size_t i) {
    const char* input = names_[i];
    const Job& job = plan_.jobs[i];
    // An input outside the share with -o: its identity is asked only if an
    // image exists already, as none can be it otherwise.
    const bool later = !job.looked_at && output_ != nullptr;
    const Looked looked =
        later ? Looked{} : input_files_[i].asked ? input_files_[i] : look_up(input);
    const platform::FileIdentity& file = looked.file;
    const bool identified = looked.found && file.known;
    if (output_ == nullptr && refused_beside(i, identified ? &file : nullptr)) return;
    const auto where = where_of(i);
    if (!where) return;
    if (identified) add_input_file(file, i);
    if (later) unidentified_.push_back(i);
    if (!placed_[i]) return;
    const char* leaf = input + platform::folder_length(input);
    inputs_by_place_.emplace(PlaceKey{where->input_folder.volume, where->input_folder.index,
                                      where->input_folder.index_high,
                                      CaseFolding::key(leaf, where->input_folds)},
                             i);
    for (std::size_t k = 0; k < planned_images(i); ++k)
      place_image(i, k, *where->receiving, where->folder, where->image_folds);
  }

  // Every image that would replace an input, the list of names or the
  // window file.
  void check_replaced() {
    const std::vector<ReadFile> read_files = files_read_before(naming_);
    if (!unidentified_.empty() &&
        std::any_of(images_.begin(), images_.end(), [](const PlannedImage& image) { return image.file; })) {
      // Asked side by side, as look_up_files() asks.
      std::vector<Looked> later(unidentified_.size());
      ask_at_once(later.size(), threads_,
                  [&](std::size_t n) { later[n] = look_up(names_[unidentified_[n]]); });
      for (std::size_t n = 0; n < later.size(); ++n)
        if (later[n].found && later[n].file.known) add_input_file(later[n].file, unidentified_[n]);
    }
    for (const PlannedImage& image : images_) {
      if (plan_.jobs[image.input].data_set_unknown) {
        // Whether the image is one of the files the run reads depends on
        // its name: asked of the input, and checked again.
        const bool read = image.file && std::any_of(read_files.begin(), read_files.end(),
                                                    [&](const ReadFile& file) { return *image.file == file.key; });
        if (read || input_at(image)) unsettled_.push_back(image.input);
        continue;
      }
      const auto refuse_as = [&](const char* message, const std::string& replaced) {
        refuse(image.input,
               format_text(message, shown_name(names_[image.input]).c_str(),
                           shown_name(image_path(image.input, image.ending)).c_str(),
                           replaced.c_str()));
      };
      for (const ReadFile& read : read_files)
        if (image.file && *image.file == read.key) refuse_as(read.message, read.shown);
      if (const auto overwritten = input_at(image))
        refuse_as(kImageIsInput, shown_name(names_[*overwritten]));
    }
  }

  // The images whose names a file has, as their inputs and places.
  void taken(std::vector<std::pair<std::size_t, std::size_t>>& names) const {
    for (const PlannedImage& image : images_)
      if (image.file) names.emplace_back(image.input, image.ending);
  }

  // The inputs not opened whose images' names meet another's, each once.
  std::vector<std::size_t> unsettled() {
    std::sort(unsettled_.begin(), unsettled_.end());
    unsettled_.erase(std::unique(unsettled_.begin(), unsettled_.end()), unsettled_.end());
    return std::move(unsettled_);
  }

  // The refusals, in the order of the names.
  std::vector<std::string> messages() {
    std::stable_sort(refusals_.begin(), refusals_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> messages;
    for (auto& refusal : refusals_) messages.push_back(std::move(refusal.second));
    return messages;
  }

 private:
  void refuse(std::size_t input, std::string message) {
    refusals_.emplace_back(input, std::move(message));
  }

  // Where input `i` and its images are: the folder that receives the
  // images (or, with --name, the one their names start from) as the plan
  // opened it, the input's folder, the images', and whether each ignores
  // case.  Nothing for a name that ends in a separator or whose folder is
  // missing: such an input cannot be opened, fails on its own, and writes
  // no image.
  struct Where {
    const platform::Folder* receiving;
    platform::FileIdentity input_folder;
    bool input_folds;
    platform::FileIdentity folder;
    bool image_folds;
  };
  std::optional<Where> where_of(std::size_t i) {
    const char* input = names_[i];
    if (input[platform::folder_length(input)] == '\0') return std::nullopt;
    const std::size_t base_folder = plan_.jobs[i].base_folder;
    const platform::Folder& receiving = plan_.receiving[base_folder];
    if (!receiving.is_open()) return std::nullopt;
    // Beside the input, the input's folder is that one.
    std::optional<platform::FileIdentity> input_folder;
    if (output_ != nullptr) {
      input_folder = folders_.identity_of_folder_of(input);
    } else {
      if (receiving_identities_.empty()) receiving_identities_.resize(plan_.receiving.size());
      auto& known = receiving_identities_[base_folder];
      if (!known) known = receiving.identity();
      if (known->known) input_folder = *known;
    }
    if (!input_folder) return std::nullopt;
    // The folder's case matters only where images go: an input elsewhere
    // cannot be one of them.
    const bool images_here =
        !output_folder_ || platform::same_file(*input_folder, *output_folder_);
    const bool input_folds = images_here && cases_.folds(receiving, *input_folder);
    const bool image_folds =
        output_folder_ ? cases_.folds(receiving, *output_folder_) : input_folds;
    return Where{&receiving, *input_folder, input_folds,
                 output_folder_ ? *output_folder_ : *input_folder, image_folds};
  }

  // Sorts `values` by their upper 32 bits, the lower in no order: two
  // passes of 16 bits, least significant first.
  static void sort_by_upper_half(std::vector<std::uint64_t>& values) {
    std::vector<std::uint64_t> other(values.size());
    std::vector<std::size_t> starts(1 << 16);
    for (const int shift : {32, 48}) {
      std::fill(starts.begin(), starts.end(), 0);
      for (const std::uint64_t value : values) ++starts[(value >> shift) & 0xFFFF];
      std::size_t start = 0;
      for (std::size_t& count : starts) start += std::exchange(count, start);
      for (const std::uint64_t value : values) other[starts[(value >> shift) & 0xFFFF]++] = value;
      values.swap(other);
    }
  }

  // A hash of the place of the name `first` `second` in `folder`, the
  // same for two names that are one there.
  static std::uint64_t place_hash(const platform::FileIdentity& folder, bool folds,
                                  std::string_view first, std::string_view second) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const std::string_view part : {first, second})
      for (const char c : part) {
        hash ^= static_cast<unsigned char>(folds ? platform::ascii_lower(c) : c);
        hash *= 0x100000001b3ull;
      }
    hash ^= hash_identity(folder.volume, folder.index) + folder.index_high * 0x9E3779B97F4A7C15ull;
    hash ^= hash >> 31;
    hash *= 0xbf58476d1ce4e5b9ull;
    return hash ^ (hash >> 29);
  }

  // The name of image `k` of input `j`, which the plan names only for the
  // inputs of the share.
  std::string image_path(std::size_t j, std::size_t k) const {
    const Job& job = plan_.jobs[j];
    return k < job.images.size() ? job.images[k] : plan_.folders[job.folder] + leaf_of(j, k);
  }

  // The first input of an identity, in the order of the names.
  void add_input_file(const platform::FileIdentity& file, std::size_t i) {
    const auto [known, fresh] = inputs_by_file_.emplace(key_of(file), i);
    if (!fresh && i < known->second) known->second = i;
  }

  // Whether input `i` may not have its images beside it (a device, a file
  // of the system's); its file system and its folder's asked once for
  // each volume.
  bool refused_beside(std::size_t i, const platform::FileIdentity* file) {
    const char* input = names_[i];
    const auto type_of = [&](const char* name, std::uint64_t volume) {
      const auto [known, fresh] = file_systems_.try_emplace(volume);
      if (fresh) known->second = platform::file_system_of(name);
      return known->second;
    };
    const std::string file_system = file != nullptr ? type_of(input, file->volume) : "";
    const std::string folder = folder_containing(input);
    const auto folder_identity = folders_.identity(folder);
    const std::string folder_file_system =
        folder_identity ? type_of(folder.c_str(), folder_identity->volume) : "";
    auto refusal = refusal_beside(input, plan_.jobs[i].kind, file_system, folder_file_system);
    if (refusal) refuse(i, std::move(*refusal));
    return refusal.has_value();
  }

  // The name of image `k` of input `j` under its folder: with --name, with
  // its subfolders.  Of an input not opened, images endings_.size() on are
  // its names as a data set.
  std::string leaf_of(std::size_t j, std::size_t k) const {
    const Job& job = plan_.jobs[j];
    if (!job.relative.empty()) return job.relative[k];
    if (k >= endings_.size()) return base_name(names_[j], true) + endings_[k - endings_.size()];
    return base_name(names_[j], job.data_set) + endings_[k];
  }

  // Image `k` of input `i`, in `folder`: refused when an earlier image
  // has its place, else kept with the file that its name holds now.
  void place_image(std::size_t i, std::size_t k, const platform::Folder& receiving,
                   const platform::FileIdentity& folder, bool folds) {
    const std::string leaf = leaf_of(i, k);
    const auto [earlier, first] = images_by_place_.emplace(
        PlaceKey{folder.volume, folder.index, folder.index_high, CaseFolding::key(leaf, folds)},
        std::make_pair(i, k));
    const Job& job = plan_.jobs[i];
    if (!first) {
      const auto [other, other_ending] = earlier->second;
      // Which name either has is asked of the input, and checked again.
      if (job.data_set_unknown || plan_.jobs[other].data_set_unknown) {
        for (const std::size_t j : {other, i})
          if (plan_.jobs[j].data_set_unknown) unsettled_.push_back(j);
        return;
      }
      refuse_clash(i, other, other_ending, leaf);
      return;
    }
    PlannedImage image{i, k, &earlier->first, std::nullopt};
    // Without --name, the image's name in the folder it goes to.
    const bool templated = !job.relative.empty();
    const char* under = templated ? job.relative[k].c_str() : leaf.c_str();
    if (templated || folds || listings_.may_exist(plan_, job.folder, leaf)) {
      const Looked& asked = image_files_[first_image_[i] + k];
      const Looked existing = asked.asked ? asked : look_up(receiving, under);
      if (existing.found && existing.file.known) image.file = key_of(existing.file);
    }
    images_.push_back(image);
  }

  // The images placed for input `i`: an input not opened has its images
  // under both names, and a template's names a data set's every frame.
  std::size_t planned_images(std::size_t i) const {
    const Job& job = plan_.jobs[i];
    if (!job.relative.empty()) return job.relative.size();
    return job.data_set_unknown ? 2 * endings_.size() : endings_.size();
  }

  // A file's identity as the system gives it, and whether it was asked.
  struct Looked {
    bool asked = false;
    bool found = false;  // the file exists, and `file` is its identity
    platform::FileIdentity file;
  };
  static Looked look_up(const char* name) {
    Looked looked{true, false, {}};
    looked.found = platform::identity_of(name, looked.file);
    return looked;
  }
  static Looked look_up(const platform::Folder& folder, const char* leaf) {
    Looked looked{true, false, {}};
    looked.found = platform::identity_of(folder, leaf, looked.file, true);
    return looked;
  }

  // Two images of one place: that of input `i`, named `leaf`, and ending
  // `other_ending` of input `other`.
  void refuse_clash(std::size_t i, std::size_t other, std::size_t other_ending,
                    const std::string& leaf) {
    const bool by_case = leaf_of(other, other_ending) != leaf;
    std::string clash = format_text(by_case ? kSameImageIgnoringCase : kSameImage,
                                    shown_name(names_[other]).c_str(),
                                    shown_name(names_[i]).c_str(),
                                    shown_name(image_path(other, other_ending)).c_str());
    if (naming_.name_template != nullptr)
      clash = format_text(kTemplateClash, quoted(naming_.name_template).c_str(), clash.c_str());
    refuse(i, std::move(clash));
  }

  // The input whose place or file the image would take, if any.
  std::optional<std::size_t> input_at(const PlannedImage& image) const {
    if (const auto found = inputs_by_place_.find(*image.place); found != inputs_by_place_.end())
      return found->second;
    if (image.file)
      if (const auto same = inputs_by_file_.find(*image.file); same != inputs_by_file_.end())
        return same->second;
    return std::nullopt;
  }

  const std::vector<const char*>& names_;
  const Naming& naming_;
  const Plan& plan_;
  const std::vector<std::string>& endings_;
  Folders folders_;
  CaseFolding cases_;
  platform::Folder unplanned_;
  const platform::Folder* output_ = nullptr;  // with -o: the images' one folder
  std::optional<platform::FileIdentity> output_folder_;
  std::unordered_map<std::uint64_t, std::string> file_systems_;  // by volume
  std::unordered_map<PlaceKey, std::size_t, PlaceHash> inputs_by_place_;
  std::unordered_map<FileKey, std::size_t, FileHash> inputs_by_file_;
  // The input and the ending of each image.
  std::unordered_map<PlaceKey, std::pair<std::size_t, std::size_t>, PlaceHash> images_by_place_;
  std::vector<PlannedImage> images_;
  std::vector<std::pair<std::size_t, std::string>> refusals_;
  // What look_up_files() found: each input's file, and each image's,
  // those of input i from first_image_[i] on.
  std::vector<Looked> input_files_;
  std::vector<std::size_t> first_image_;
  std::vector<Looked> image_files_;
  Listings listings_;
  std::vector<std::size_t> unidentified_;  // inputs whose identity is asked later
  std::vector<std::size_t> unsettled_;
  std::vector<bool> placed_;  // by input: whether its images are placed
  std::vector<std::optional<platform::FileIdentity>> receiving_identities_;
  std::string name_;  // an image's name, made in one place
  std::size_t threads_ = 1;  // the threads that may ask the system at once
};

std::vector<std::string> check(const std::vector<const char*>& names, const Naming& naming,
                               const Plan& plan, const std::vector<std::string>& endings,
                               std::vector<std::size_t>& unsettled, std::size_t threads,
                               std::vector<std::pair<std::size_t, std::size_t>>* taken) {
  ImageChecks checks(names, naming, plan, endings);
  if (auto refusal = checks.check_output_folder()) return {std::move(*refusal)};
  checks.sift();
  checks.look_up_files(threads);
  for (std::size_t i = 0; i < names.size(); ++i) checks.check_input(i);
  checks.check_replaced();
  unsettled = checks.unsettled();
  if (taken != nullptr) checks.taken(*taken);
  return checks.messages();
}

}  // namespace

std::vector<std::string> check_images(const std::vector<const char*>& names,
                                      const Naming& naming, const Plan& plan,
                                      const std::vector<std::string>& endings,
                                      std::size_t threads) {
  std::vector<std::size_t> unsettled;
  return check(names, naming, plan, endings, unsettled, threads);
}

}  // namespace denwin::series
