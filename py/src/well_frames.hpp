#pragma once
/// Logs, wells and tops as pandas data frames: `Sidetrack.to_pandas` and
/// `from_pandas`, `Well.to_pandas`, `WellsView.to_pandas` and
/// `GeoData.tops_table`. pandas is imported when a frame is built or read;
/// without it they raise ImportError "{call} requires pandas — `pip install
/// pandas`".

#include <string>
#include <vector>

#include "frame/class_def.hpp"

namespace vz::py {

/// Adds `to_pandas` and `from_pandas` to the `Sidetrack` class.
void add_sidetrack_frames(ClassDef& def);
/// Adds `to_pandas` (the main bore's logs) to the `Well` class.
void add_well_frames(ClassDef& def);

/// One row per bore of the wells `ids` of the `GeoData` object `geo` that it
/// still stores (see `WellsView.to_pandas`).
PyResult<Ref> wells_frame(PyObject* geo, const std::vector<std::string>& ids);
/// One row per top or contact of every well of `geo` (see
/// `GeoData.tops_table`).
PyResult<Ref> tops_frame(PyObject* geo);

/// The help texts of the two table members.
extern const char* const kWellsFrameDoc;
extern const char* const kTopsFrameDoc;

}  // namespace vz::py
