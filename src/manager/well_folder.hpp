#pragma once
/// How a well folder is read: its files listed and classified, the bore each
/// survey and LAS file feeds decided from the file names, and the one note
/// that tells what the folder could not give. None of these functions
/// touches a project; `GeoData::load_well` (manager/loaders.cpp) uses them.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/error.hpp"
#include "foundation/result.hpp"
#include "io/detect.hpp"

namespace vz::loaders {

/// "load_well: skipped '{path}': {error}", the warning of a file of a well
/// folder that is passed over.
std::string skipped_note(const std::filesystem::path& path, const Error& error);

/// Every regular file under `dir`, walked recursively (entries that are
/// neither directories nor regular files are skipped), sorted by path
/// component by component, each component by its bytes. A symbolic link
/// counts as what it leads to and is listed under its own path. Each real
/// directory is listed once: a directory reached both without and through
/// links keeps its own path, one reached only through links the first link
/// path in order; a link to `dir` or to a folder holding it is not followed.
/// A link that cannot be followed (it leads nowhere, or round a loop of
/// links) is passed over, and `warnings`, when given, receives
/// "load_well: skipped '{link}': {reason}". `Io` when a directory cannot be
/// listed or an entry cannot be read.
Result<std::vector<std::filesystem::path>> walk_files(const std::filesystem::path& dir,
                                                      std::vector<std::string>* warnings = nullptr);

/// `FormatKind::detect` of every path, in order; the first failure is
/// returned. `binary`, when given, receives the paths detection found to
/// hold binary data (each `Unknown`).
Result<std::vector<std::pair<std::filesystem::path, FormatKind>>> classify_files(
    std::span<const std::filesystem::path> paths, std::vector<std::filesystem::path>* binary = nullptr);

/// True for the files a well load reads: surveys, LAS logs and tops CSV
/// files (a CRS side file only labels what these give).
bool feeds_a_well(const std::filesystem::path& path, FormatKind kind);

/// Bore labels of survey files none of which is named after the well, in
/// order: one survey feeds the main bore ""; with several, each label is the
/// stem without the longest prefix of the first stem that ends with '_' and
/// begins every stem (none when there is no such prefix).
std::vector<std::pair<std::filesystem::path, std::string>> wellpath_bore_labels(
    std::span<const std::filesystem::path> surveys);

/// The bore a LAS file feeds among survey labels: the file stem is split at
/// every '_', '-', '.' and ' '; the first non-empty label (in list order)
/// equal to one of the tokens, ASCII case ignored; the main bore "" when
/// none is.
std::string bore_for_file(const std::filesystem::path& path, std::span<const std::string> labels);

/// The bore label a file's name gives it on the well of `id`: "" when the
/// name key of its stem is the well's key ("NF-3.las"); the rest of the stem
/// as written after the key and its separators ('_', '-', ' ') when the
/// stem is the key, a separator and more ("NF-3_st1", "NF-3 ST1" give
/// "st1", "ST1"), the same rule that reads a bore from a tops file's well
/// text; none when the stem is not of the well.
std::optional<std::string> bore_in_name(const std::filesystem::path& path, std::string_view id);

/// True for a label that names a sidetrack by itself: "st" or "sidetrack"
/// and a number, ASCII case ignored ("st1", "ST02", "Sidetrack2"). A LAS
/// file whose label holds such a word feeds that bore even when no survey
/// names it; other labels ("run2", "composite", "(copy)") are logging runs
/// and copies of the bore they otherwise fall to.
bool sidetrack_word(std::string_view word);

/// True for a word that names a survey file rather than a bore: "survey",
/// "dev", "deviation", "traj" or "wellpath", ASCII case ignored.
bool survey_word(std::string_view word);

/// A survey's label without a survey word at its end and the separators
/// before it ("st1_survey" gives "st1", "DEV" gives ""); other labels as
/// they are.
std::string survey_label(std::string_view label);

/// The bores of a well folder's files, each list in the order given.
struct BoreRouting {
    std::vector<std::pair<std::filesystem::path, std::string>> surveys;
    std::vector<std::pair<std::filesystem::path, std::string>> logs;
};

/// Decides which bore each survey and each LAS file of the well `id` feeds,
/// by the files' names (`bore_in_name`):
/// - a file named after the well feeds the main bore "", whatever the other
///   files are called;
/// - a survey named after the well and a label feeds the bore of that label
///   without a survey word at its end (`survey_label`: NF-3_st1_survey
///   feeds st1, NF-3_survey the main bore), except a lone survey whose
///   label names no sidetrack (`sidetrack_word`) beside no LAS file of
///   another sidetrack's label, which is the well's own path and feeds ""
///   (as do the LAS files of its label);
/// - surveys none of which is named after the well keep the rules of
///   `wellpath_bore_labels`;
/// - a LAS file feeds the bore of the survey whose label is its own (ASCII
///   case ignored), else the survey bore one of its name's tokens names
///   (`bore_for_file`), else the sidetrack its label names
///   (`sidetrack_word`, the first such token as written; a bore no survey
///   makes), else "".
BoreRouting route_bores(std::span<const std::filesystem::path> surveys, std::span<const std::filesystem::path> las,
                        std::string_view id);

/// The one warning about a well folder, when it has something to tell: the
/// folder holds nothing of the well, or no LAS file of it while the
/// selection by name left LAS files out (named), or files named as well
/// files hold binary data (named so). `kept` are the files the selection
/// kept, `left_out` the LAS files it did not, `binary` the files detection
/// found binary.
std::optional<std::string> folder_note(const std::filesystem::path& folder, std::string_view id,
                                       std::span<const std::pair<std::filesystem::path, FormatKind>> kept,
                                       std::span<const std::filesystem::path> left_out,
                                       std::span<const std::filesystem::path> binary);

/// The error of a well folder that gives the well nothing (no log, survey or
/// top), so that nothing is stored under `id` and the right folder can be
/// loaded next. `kept`, `left_out` and `binary` as for `folder_note`;
/// `files` every file the walk listed and `skipped` the notes of the well's
/// files that could not be read. A folder without a file of the well is
/// `NotFound` with the folder's note, followed by what the folder holds
/// when the note names nothing ("; it is empty", "; it holds 'a.gri', ...");
/// one whose files of the well gave nothing is `Parse` "load_well:
/// '{folder}' yields no logs, survey or tops of well '{id}'" followed by
/// the notes of its files ("; skipped '{file}': {error}").
Error empty_folder_error(const std::filesystem::path& folder, std::string_view id,
                         std::span<const std::pair<std::filesystem::path, FormatKind>> kept,
                         std::span<const std::filesystem::path> left_out,
                         std::span<const std::filesystem::path> binary,
                         std::span<const std::filesystem::path> files, std::span<const std::string> skipped);

}  // namespace vz::loaders
