// What denwin-series and its data set reader share when the reader is a
// module of its own (denwin-dicom.so, with the toolkit and OpenJPEG behind
// it), loaded when the first data set is read: the module's one C
// function hands back this table of the reader's functions.  Both sides
// are built together, from these headers, by one compiler, so the
// reader's C++ types cross as they are; the table's stamp tells a module
// of another build.
#pragma once

#include <cstddef>

#include "dicom/dicom_reader.h"

namespace denwin::dicom {

struct ModuleStamp {
  int interface = 3;  // changed with any change to the table
  std::size_t data_set = sizeof(DataSet);
  std::size_t read_options = sizeof(ReadOptions);
  std::size_t name_attributes = sizeof(NameAttributes);
  std::size_t refusal = sizeof(Refusal);
  std::size_t string = sizeof(std::string);
};

inline bool same_stamp(const ModuleStamp& a, const ModuleStamp& b) {
  return a.interface == b.interface && a.data_set == b.data_set &&
         a.read_options == b.read_options && a.name_attributes == b.name_attributes &&
         a.refusal == b.refusal && a.string == b.string;
}

struct ModuleTable {
  ModuleStamp stamp;
  // Registers the codecs and silences the toolkit; stop gives them back.
  void (*start)();
  void (*stop)();
  bool (*read_name_attributes)(const char* path, bool without_header, NameAttributes& out);
  Refusal (*read_data_set)(platform::Handle file, const ReadOptions& options, DataSet& data);
};

// The name of the module's function, of the type ModuleEntry.
constexpr const char* kModuleEntry = "denwin_dicom_module";
using ModuleEntry = const ModuleTable* (*)();

}  // namespace denwin::dicom
