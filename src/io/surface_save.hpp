#pragma once
/// File writers of the regular `Surface`. Only the lattice and the primary
/// values go out; attribute lanes, metadata and history are not written.
/// Every writer builds the whole file first and writes it atomically,
/// through a temporary file beside `path` renamed over it: a refused or
/// failed save leaves whatever `path` held.
///
/// The formats hold positive increments: a surface with a negative one is
/// written as the lattice of positive increments that places the same nodes
/// (a negative yinc as rows running the other way, `yflip`; a negative xinc
/// from its last column), so that it reads back to the same nodes and
/// values. A lattice no surface can stand on (`lattice_fault`: a NaN or
/// infinite origin, increment or rotation, a zero increment) is refused with
/// `Unsupported` "{op}: {fault}; a grid file holds no such lattice".

#include <filesystem>
#include <string>
#include <vector>

#include "core/surface.hpp"
#include "foundation/result.hpp"

namespace vz::surface_save {

/// Writes the surface's `GridGeometry` and primary values as an IRAP classic
/// ASCII grid to `path` (NaN nodes written as 9999900), through
/// `irap::write_classic`. The surface is unchanged. GeometryMismatch
/// "save_irap_classic: values shape [c, r] != grid (ncol={}, nrow={})" when
/// the values do not match the lattice; `Io` when the file cannot be
/// written.
Result<void> save_irap_classic(const Surface& surface, const std::filesystem::path& path,
                               std::vector<std::string>* notes = nullptr);

/// The same as an IRAP binary grid (`irap::write_binary`: float32 geometry
/// and values, the rotation kept, undefined nodes 1.0e30), with its
/// refusals ("save_irap_binary: ...") and, into `notes` when given, how far
/// the header's float32 numbers move the nodes when they do.
Result<void> save_irap_binary(const Surface& surface, const std::filesystem::path& path,
                              std::vector<std::string>* notes = nullptr);

/// The same as a ZMAP+ grid (`zmap::write_grid`: 10 significant digits,
/// undefined nodes -99999.0), with its refusals ("save_zmap: ...", a
/// rotated surface among them: ZMAP+ holds no rotation).
Result<void> save_zmap(const Surface& surface, const std::filesystem::path& path,
                       std::vector<std::string>* notes = nullptr);

}  // namespace vz::surface_save
