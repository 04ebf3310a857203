#pragma once
/// Pickling: what `pickle`, `copy` and the process pools of
/// `multiprocessing`, `concurrent.futures` and Dask use to move objects.
///
/// The value classes of maps and scattered data (`Surface`,
/// `StructuredMeshSurface`, `TriSurface`, `PointSet`, `PolygonSet`) reduce to
/// the element payload a project file holds for them — the same encoder and
/// schema version, without the container's compression — and their display
/// name; unpickling runs the project file's decoder, so one format serves
/// both and a later schema still reads older pickles. A view of a project
/// element pickles its current value and comes back as an owned object.
/// `GridGeometry` reduces to its constructor arguments, its display name and
/// its edge (a polygon-set payload).
///
/// The reduction names the class's private static method `_from_pickle`,
/// which pickle stores as an attribute of the class it finds by name in
/// `voridez`. Pickles written before the classes reported that module name
/// `voridez._pickling.restore`, which stays to read them.
///
/// The frozen specs (`NetSettings`, `IngestSpec`) reduce to their
/// `to_dict`, which their `from_dict` rebuilds.
///
/// The handles that only make sense with their project (`GeoData`, `Well`,
/// `Sidetrack`, `LogView`, `Interval`, `WellsView`) refuse with a TypeError
/// saying what to pickle instead.

#include "frame/frame.hpp"

namespace vz::py {

/// `__reduce__` and `_from_pickle` of each value class.
void add_surface_pickle(ClassDef& def);
void add_structured_surface_pickle(ClassDef& def);
void add_tri_surface_pickle(ClassDef& def);
void add_point_set_pickle(ClassDef& def);
void add_polygon_set_pickle(ClassDef& def);
void add_grid_geometry_pickle(ClassDef& def);

/// A `__reduce__` that refuses, for each handle class.
void refuse_geodata_pickle(ClassDef& def);
void refuse_well_pickle(ClassDef& def);
void refuse_sidetrack_pickle(ClassDef& def);
void refuse_log_view_pickle(ClassDef& def);
void refuse_interval_pickle(ClassDef& def);
void refuse_wells_view_pickle(ClassDef& def);

/// `__reduce__` of each frozen spec.
void add_net_settings_pickle(ClassDef& def);
void add_ingest_spec_pickle(ClassDef& def);

}  // namespace vz::py
