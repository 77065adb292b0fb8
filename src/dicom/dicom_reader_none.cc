// A build without the toolkit: every data set is refused.
#include "dicom/dicom_reader.h"

namespace denwin::dicom {

bool supported() { return false; }

Codecs::Codecs() = default;
Codecs::~Codecs() = default;

bool read_name_attributes(const char*, bool, NameAttributes&) { return false; }

Refusal read_data_set(platform::Handle, const ReadOptions&, DataSet&) {
  return {Problem::kNotBuilt, {}, {}};
}

}  // namespace denwin::dicom
