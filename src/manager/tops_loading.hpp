#pragma once
/// Formation tops and fluid contacts from files: a tops file of either kind
/// (a Petrel well-tops export, a tops CSV file) read into one list of picks,
/// and the routing of a pick to the well and bore its texts name. None of
/// these functions touches a project; `GeoData::load_well_tops` and the well
/// loader's tops CSV files (manager/tops_loading.cpp) use them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/well.hpp"
#include "foundation/result.hpp"
#include "io/csv.hpp"

namespace vz::loaders {

/// One pick of a tops file, its texts trimmed of white space.
struct TopsRow {
    /// The well the row names (a Petrel row's well text, a CSV well cell);
    /// empty in a CSV file without a well column.
    std::string well;
    /// A CSV bore cell; empty where the file has none (the well text may
    /// still name a bore after the well's name).
    std::string bore;
    std::string name;
    /// A fluid contact (Petrel kind Other, CSV kind contact) rather than a
    /// formation top.
    bool contact = false;
    double md = 0.0;
};

/// A pick a tops file holds but no project takes, shown in a warning.
struct LeftOutRow {
    std::string well;
    std::string name;
    double md = 0.0;
};

/// The picks of a tops file, in file order.
struct TopsFile {
    std::vector<TopsRow> rows;
    /// A Petrel export (else a tops CSV file).
    bool petrel = false;
    /// The file names a well for each pick (Petrel files always do).
    bool names_wells = true;
    /// Picks left out for a blank name or well, or a depth that is no finite
    /// number: their count, and the first few.
    std::uint64_t blank = 0;
    std::vector<LeftOutRow> blank_shown;
    /// CSV picks left out for a kind other than top or contact: their count
    /// and the kinds, each once.
    std::uint64_t other_kinds = 0;
    std::vector<std::string> other_kind_names;
};

/// Reads a tops file: a tops CSV file (`tops_csv::read_picks`) when its
/// first line names the columns `name` and `md` (any letter case, ',' or ';'
/// between), else a Petrel well-tops export (`petrel_tops::read_file`,
/// Horizon rows as tops, Other rows as contacts, rows of other kinds left
/// out without a word). A CSV kind cell may be empty or "top" (or
/// "horizon") for a top, "contact" (or "other") for a contact, in any letter
/// case. Picks without a name or well, or with a depth that is no finite
/// number, are left out and counted. The readers' errors are returned.
Result<TopsFile> read_tops_file(const std::filesystem::path& path);

/// The picks of a tops CSV file (`tops_csv::read_picks`), by the rules of
/// `read_tops_file`; its errors are returned.
Result<TopsFile> read_tops_csv(const std::filesystem::path& path);

/// The picks of a tops CSV table, read from a file or made of other rows (a
/// frame of picks), by the rules of `read_tops_file`.
TopsFile tops_from_table(tops_csv::Table table);

/// `Parse` "{where}: a tops CSV file names each pick's well in a 'well'
/// column (...)" for picks that name no well, which a project cannot place.
Result<void> check_names_wells(const TopsFile& file, std::string_view where);

/// The warnings of the picks a tops file left out, each starting with
/// `where`: those without a name or well or with a depth that is no finite
/// number (the first few shown), and those of other kinds.
std::vector<std::string> left_out_notes(std::string_view where, const TopsFile& file);

/// The well and the bore text a pick's texts name.
struct PickTarget {
    /// Index of the well among the identifiers the router was made with.
    std::size_t well = 0;
    /// The bore the texts name: a CSV bore cell when given, else the rest of
    /// the well text after the well's name (`tops_bore_label`); empty for
    /// the main bore.
    std::string bore;
};

/// Routes picks to wells by identifier: the identifier whose name key equals
/// the well text's, else the one with the longest key the text's key begins
/// with, followed by '_'; of identifiers of one key, the first. A pick of
/// A_1 thus reaches the well A_1 even when a well A was stored first.
class TopsRouter {
public:
    explicit TopsRouter(std::span<const std::string> well_ids);
    /// Where a pick's well text and bore cell lead; none when the text names
    /// no well.
    std::optional<PickTarget> route(std::string_view well_text, std::string_view bore_cell = {}) const;

private:
    std::vector<std::string> ids_;
    std::unordered_map<std::string, std::size_t> by_key_;  // name key -> the first identifier of it
};

/// The bore of `well` a bore text names: the main bore for an empty text;
/// else the bore whose label equals it, else the first whose label matches
/// it ignoring ASCII letter case (as the names of tops match); else, for
/// the text "main" in any letter case where no bore is labelled so, the main
/// bore. None when the well has no such bore. The main bore is named even
/// where a damaged well lacks it.
std::optional<std::string> named_bore(const Well& well, std::string_view text);

/// A pick of a tops file and where its texts lead.
struct RoutedRow {
    PickTarget target;
    TopsRow row;
};

/// The picks of `file` that reach a well of `router`, in file order. The
/// picks of no well are left out and told in `notes` ("{where}: 3 tops name
/// no well of the project and were not stored: 'NF-9' (...)").
std::vector<RoutedRow> route_rows(TopsFile file, const TopsRouter& router, std::string_view where,
                                  std::vector<std::string>& notes);

// ---- a field's tops, routed once (manager/field_tops.cpp) -----------------------

/// A pick of a field's tops files routed to one of its wells.
struct FieldPick {
    /// Index of the well among the field's identifiers.
    std::size_t well = 0;
    /// The bore its texts name, as written (empty for the main bore).
    std::string bore;
    std::string name;
    bool contact = false;
    double md = 0.0;
    /// Index of the file among the files read.
    std::size_t file = 0;
};

/// The picks of a field's tops files, and what their reading told.
struct FieldTops {
    std::vector<FieldPick> picks;
    std::vector<std::string> notes;
};

/// Reads the tops files `paths` in turn (`read_tops_file`) and routes each
/// pick to the well of `well_ids` its texts name (`TopsRouter`, as
/// `GeoData::load_well_tops` routes to the wells a project holds), before
/// any project holds the wells: the picks in the files' order, each file's
/// in file order. `notes` tells, per file, what `load_well_tops` would:
/// picks left out (`left_out_notes`) and picks of no well (`route_rows`),
/// under "route_tops: '{path}'". The readers' errors name "route_tops" and
/// the file; a tops CSV file without a well column is `Parse`
/// (`check_names_wells`).
Result<FieldTops> route_tops(std::span<const std::filesystem::path> paths, std::span<const std::string> well_ids);

/// The column of a field's picks and the warning of the pairs its bores
/// disagree on.
struct FieldColumn {
    std::vector<std::string> order;
    std::optional<std::string> note;
};

/// The column one project holding `picks` infers
/// (`wells::infer_strat_order`): the tops of each bore (a well's bores told
/// apart by their texts in any letter case), of one name on one bore the
/// first pick, as a project loading the files in turn keeps it; ties go to
/// the names in the order first met. `note` tells the pairs the bores
/// disagree on (`GeoData::strat_note`, "infer_strat_order: bores disagree
/// ..."). Fails only with the inference's memory error.
Result<FieldColumn> field_column(std::span<const FieldPick> picks, std::span<const std::string> well_ids);

}  // namespace vz::loaders
