// The data set reader of denwin-series: the module that holds it, with
// the toolkit and OpenJPEG behind it, is loaded when the first data set is
// read, so that a run that reads none starts as quickly as a program that
// links none of them.  The module stands at one place relative to the
// program's own file (DENWIN_DICOM_MODULE, fixed when the program is
// built), never found through a search path or the current folder, and is
// opened once; a module that is missing or does not load refuses every
// data set with the loader's reason.
#include <mutex>
#include <string>

#include "dicom/dicom_module.h"
#include "dicom/dicom_reader.h"
#include "platform/platform.h"

namespace denwin::dicom {

namespace {

struct Loaded {
  std::once_flag once;
  platform::Module module;
  const ModuleTable* table = nullptr;  // while the codecs are registered
  std::string reason;                  // why there is none
};

Loaded loaded;

void load() {
  std::string folder;
  if (!platform::program_folder(folder, loaded.reason)) return;
  const std::string path = folder + (folder == "/" ? "" : "/") + DENWIN_DICOM_MODULE;
  platform::Module module;
  if (!platform::load_module(path, module, loaded.reason)) return;
  const auto entry = reinterpret_cast<ModuleEntry>(module.function(kModuleEntry));
  if (entry == nullptr) {
    loaded.reason = path + ": not a module of denwin-series";
    return;
  }
  const ModuleTable* table = entry();
  if (table == nullptr || !same_stamp(table->stamp, ModuleStamp{})) {
    loaded.reason = path + ": made for another build of denwin-series";
    return;
  }
  table->start();
  loaded.module = std::move(module);
  loaded.table = table;
}

// The module's table, loading it the first time; null when it is missing,
// and then loaded.reason says why.
const ModuleTable* module_table() {
  std::call_once(loaded.once, load);
  return loaded.table;
}

}  // namespace

bool supported() { return true; }

Codecs::Codecs() = default;

Codecs::~Codecs() {
  if (loaded.table == nullptr) return;
  loaded.table->stop();
  loaded.table = nullptr;
  loaded.module = platform::Module();
}

bool read_name_attributes(const char* path, bool without_header, NameAttributes& out) {
  const ModuleTable* table = module_table();
  return table != nullptr && table->read_name_attributes(path, without_header, out);
}

Refusal read_data_set(platform::Handle file, const ReadOptions& options, DataSet& data) {
  const ModuleTable* table = module_table();
  if (table == nullptr) return {Problem::kNoModule, loaded.reason, {}};
  return table->read_data_set(file, options, data);
}

}  // namespace denwin::dicom
