#pragma once
// A field's tops as pandas frames (`route_tops`, `infer_strat_order`), and
// a frame of picks in place of a tops file for `GeoData.load_well_tops`.

#include <optional>
#include <string>

#include "frame/frame.hpp"
#include "manager/tops_loading.hpp"

namespace vz::py {

/// A frame's picks as a project loads them: the picks by the rules of a
/// tops CSV file (`loaders::tops_from_table`), and the head of the load's
/// warnings ("load_well_tops: '{file}'" where the frame's `file` column holds
/// one path, else "load_well_tops: a frame of {n} picks").
struct FramedTops {
    loaders::TopsFile file;
    std::string where;
};

/// The picks of `value` when it is a frame (anything with `columns` that is
/// no str, bytes or os.PathLike), else none: the columns `well`, `name`,
/// `md`, and optionally `bore` and `kind`, as `route_tops` gives them.
PyResult<std::optional<FramedTops>> framed_tops(PyObject* value);

PyResult<Ref> route_tops_function(PyObject* module);
PyResult<Ref> infer_strat_order_function(PyObject* module);
/// `_field_tops`: a field's routed picks cut by batch, and its column.
PyResult<Ref> field_tops_function(PyObject* module);

}  // namespace vz::py
