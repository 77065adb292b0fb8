// The data set reader as a module: the one function it exports hands the
// reader's functions to denwin-series.
#include <optional>

#include "dicom/dicom_module.h"

namespace denwin::dicom {

namespace {

std::optional<Codecs> registered;

void start() { registered.emplace(); }

void stop() { registered.reset(); }

const ModuleTable kTable = {ModuleStamp{}, start, stop, read_name_attributes, read_data_set};

}  // namespace

}  // namespace denwin::dicom

extern "C" __attribute__((visibility("default"))) const denwin::dicom::ModuleTable*
denwin_dicom_module() {
  return &denwin::dicom::kTable;
}
