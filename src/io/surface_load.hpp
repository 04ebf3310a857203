#pragma once
/// File loaders of the regular `Surface`: one grid reader each, the result
/// taken over with `Surface::import` and its history replaced by one entry
/// that names the loader and the path as the caller gave it. The readers'
/// failures name the loader and the file (`in_file`: "load_irap_classic:
/// '{path}': ..."). Shared by the project's surface loader and the Python
/// surface class.

#include <filesystem>
#include <string>
#include <vector>

#include "core/surface.hpp"
#include "foundation/result.hpp"

namespace vz::surface_load {

/// An IRAP classic ASCII grid (`irap::read_classic`); history
/// ["surface.load_irap_classic(path={})"]. The reader's errors (`Io`,
/// `Parse`) named by `in_file` with "load_irap_classic"; on success
/// `warnings`, when given, receives the reader's warnings (a file with more
/// values than nodes) named the same way ("load_irap_classic: '{path}':
/// IRAP classic: ...").
Result<Surface> load_irap_classic(const std::filesystem::path& path, std::vector<std::string>* warnings = nullptr);

/// A CPS-3 ASCII grid (`cps3::read_grid`); history
/// ["surface.load_cps3_grid(path={})"]. The reader's errors, and on success
/// its warnings into `warnings` when given, named by `in_file` with
/// "load_cps3_grid".
Result<Surface> load_cps3_grid(const std::filesystem::path& path, std::vector<std::string>* warnings = nullptr);

/// An IRAP binary grid (`irap::read_binary`); history
/// ["surface.load_irap_binary(path={})"]. The reader's errors, and on
/// success its warnings into `warnings` when given, named by `in_file` with
/// "load_irap_binary".
Result<Surface> load_irap_binary(const std::filesystem::path& path, std::vector<std::string>* warnings = nullptr);

/// A ZMAP+ grid (`zmap::read_grid`); history ["surface.load_zmap(path={})"].
/// The reader's errors, and on success its warnings into `warnings` when
/// given, named by `in_file` with "load_zmap".
Result<Surface> load_zmap(const std::filesystem::path& path, std::vector<std::string>* warnings = nullptr);

}  // namespace vz::surface_load
