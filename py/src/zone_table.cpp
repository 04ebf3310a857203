// Zone tables as pandas data frames (see zone_table.hpp), and
// `Well.zone_table`.

#include "zone_table.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "foundation/format.hpp"
#include "frame/builders.hpp"
#include "frame/pycall.hpp"
#include "geodata.hpp"
#include "net_settings.hpp"
#include "well.hpp"

namespace vz::py {

namespace {

// The accepted statistic names: the `Stats` fields, then the two that only
// zone tables know.
constexpr std::array<std::string_view, 9> kStatFields = {"mean", "sum", "count", "min", "max",
                                                         "std",  "p10", "p50",   "p90"};
constexpr std::array<std::string_view, 5> kTableStats = {"samples", "gross", "net", "logged", "ntg"};

bool accepted_stat(std::string_view name) {
    return std::ranges::find(kStatFields, name) != kStatFields.end() ||
           std::ranges::find(kTableStats, name) != kTableStats.end();
}

// The requested statistics, checked in request order, each name once (its
// first place kept): a name asked for twice makes one column, never a
// repeated one, whatever shape the frame takes.
PyResult<std::vector<std::string>> checked_stats(const std::vector<std::string>& requested) {
    std::vector<std::string> names;
    for (const std::string& name : requested) {
        if (!accepted_stat(name))
            return raise(PyErr::value_error(fmt::format("zone_table: unknown stat '{}' (expected one of: {}, {})",
                                                        name, fmt::join(kStatFields, ", "),
                                                        fmt::join(kTableStats, ", "))));
        if (std::ranges::find(names, name) == names.end()) names.push_back(name);
    }
    return names;
}

// The cells, computed with the interpreter lock released (the caller's
// shared access to the project keeps the bores unchanged meanwhile), their
// zones ranked by the stratigraphic column rather than by first meeting.
vz::ZoneTable compute_cells(std::span<const vz::well_tables::BoreRow> bores, const ZoneTableArgs& args,
                            std::span<const std::string> stats, std::span<const std::string> strat_column) {
    return allow_threads([&] {
        vz::ZoneTable table = vz::well_tables::zone_table(bores, args.curve, stats, args.zones, args.include_empty,
                                                          args.aggregate, args.weighted, args.net);
        vz::well_tables::order_table_by_column(table, strat_column);
        return table;
    });
}

// The column dictionary: "zone" (as given), "bore", then one list of floats
// per statistic the core returned a column for.
PyResult<Ref> columns(PyResult<Ref> zone, const vz::ZoneTable& table, std::span<const std::string> stats) {
    DictBuilder d;
    d.add("zone", std::move(zone)).add("bore", table.bore);
    for (std::size_t s = 0; s < stats.size() && s < table.stats.size(); ++s) d.add(stats[s], table.stats[s]);
    return std::move(d).build();
}

// frame.pivot(index="zone", columns="bore", values=…): one statistic as a
// str (flat bore columns), several as a list (columns by statistic and bore).
PyResult<Ref> pivot(PyObject* frame, std::span<const std::string> stats) {
    PyResult<Ref> values = stats.size() == 1 ? to_py(stats.front())
                                             : to_py(std::vector<std::string>(stats.begin(), stats.end()));
    DictBuilder kwargs;
    kwargs.add("index", "zone").add("columns", "bore").add("values", std::move(values));
    return call_method(frame, "pivot", py_tuple(), std::move(kwargs).build());
}

// A tidy table pivots to one cell per zone and bore: a bore holding two
// tops of one name (a project saved before tops loads refused a second top
// of a name) has two rows of that zone, which pandas would refuse with a
// message about an index. Told here instead, naming the well, bore and top.
PyResult<void> check_pivot(const vz::ZoneTable& table, std::span<const vz::well_tables::BoreRow> bores) {
    std::unordered_set<std::string> seen;
    for (std::size_t r = 0; r < table.zone.size(); ++r) {
        std::string key = table.zone[r];
        key.push_back('\0');
        key += table.bore[r];
        if (seen.insert(std::move(key)).second) continue;
        for (const auto& row : bores) {
            if (row.label != table.bore[r] || row.bore == nullptr) continue;
            std::vector<std::string> mds;
            for (const auto& top : row.bore->tops)
                if (vz::iequals_ascii(top.name, table.zone[r])) mds.push_back(vz::num(top.md));
            if (mds.size() < 2) continue;
            const std::string& label = row.bore->label;
            return raise(PyErr::value_error(fmt::format(
                "zone_table: well '{}' {} holds {} tops named '{}' (MD {}), and pivot=True makes one cell per zone "
                "and bore: the tidy and aggregate forms list each, and load_well_tops(..., replace=True) keeps one",
                row.well, label.empty() ? std::string("main bore") : fmt::format("bore '{}'", label), mds.size(),
                table.zone[r], fmt::join(mds, ", "))));
        }
        return raise(PyErr::value_error(
            fmt::format("zone_table: two bores are labelled '{}' and both hold the zone '{}', and pivot=True makes "
                        "one cell per zone and bore: use the tidy or aggregate form",
                        table.bore[r], table.zone[r])));
    }
    return {};
}

// The categories of the tidy frame's "zone": the whole stratigraphic
// column, not only the zones with rows, so that the tables of projects that
// share a column (the batches of one field) have one zone type and join;
// zones the column does not name are ranked in too, by its rules. A pivoted
// frame's index keeps the zones with rows only: pandas orders the rows of a
// pivot by its categories only when each of them is present.
std::vector<std::string> zone_categories(const vz::ZoneTable& table, std::span<const std::string> strat_column,
                                         bool pivot) {
    if (pivot) return *table.zone_order;
    std::vector<std::string> names;
    std::unordered_set<std::string_view> held;
    for (const auto& name : strat_column)
        if (held.insert(name).second) names.push_back(name);
    for (const auto& zone : *table.zone_order)
        if (held.insert(zone).second) names.push_back(zone);
    return vz::well_tables::order_by_column(names, strat_column);
}

PyErr pandas_missing() {
    return PyErr::new_err(PyExc_ImportError, "zone_table requires pandas \xe2\x80\x94 `pip install pandas`");
}

}  // namespace

PyResult<ZoneTableArgs> zone_table_args(const Args& a) {
    ZoneTableArgs out;
    VZ_ASSIGN_OR_RETURN(out.curve, a.get<std::string>("curve"));
    VZ_ASSIGN_OR_RETURN(auto stats, a.opt<std::vector<std::string>>("stats"));
    VZ_ASSIGN_OR_RETURN(out.zones, a.opt<std::vector<std::string>>("zones"));
    VZ_ASSIGN_OR_RETURN(out.include_empty, a.get_or<bool>("include_empty", false));
    VZ_ASSIGN_OR_RETURN(out.pivot, a.get_or<bool>("pivot", false));
    VZ_ASSIGN_OR_RETURN(out.aggregate, a.get_or<bool>("aggregate", false));
    VZ_ASSIGN_OR_RETURN(out.weighted, a.get_or<bool>("weighted", true));
    VZ_ASSIGN_OR_RETURN(out.decimals, a.opt<std::int64_t>("decimals"));
    VZ_ASSIGN_OR_RETURN(auto cut, a.opt<vz::Cutoffs>("cut"));
    VZ_ASSIGN_OR_RETURN(std::string phi, a.get_or<std::string>("phi", "PHIE"));
    VZ_ASSIGN_OR_RETURN(std::string sw, a.get_or<std::string>("sw", "SW"));
    VZ_ASSIGN_OR_RETURN(auto vsh, a.opt<std::string>("vsh"));
    out.stats = stats ? std::move(*stats) : std::vector<std::string>{"mean"};
    if (cut) out.net = vz::NetConditioning{std::move(phi), std::move(sw), *cut, std::move(vsh)};
    return out;
}

PyResult<Ref> build_dataframe(std::span<const vz::well_tables::BoreRow> bores, const ZoneTableArgs& args,
                              std::span<const std::string> strat_column) {
    VZ_ASSIGN_OR_RETURN(const std::vector<std::string> stats, checked_stats(args.stats));
    if (args.pivot && args.aggregate)
        return raise(PyErr::value_error("zone_table: use either pivot=True or aggregate=True, not both"));

    vz::ZoneTable table = compute_cells(bores, args, stats, strat_column);

    auto imported = import_module("pandas");
    if (!imported) return raise(pandas_missing());
    const Ref pandas = std::move(*imported);

    Ref frame;
    if (!table.is_aggregate()) {
        DictBuilder kwargs;
        kwargs.add("categories", zone_categories(table, strat_column, args.pivot)).add("ordered", true);
        VZ_ASSIGN_OR_RETURN(Ref zone,
                            call_method(pandas.get(), "Categorical", py_tuple(table.zone), std::move(kwargs).build()));
        VZ_ASSIGN_OR_RETURN(frame, call_method(pandas.get(), "DataFrame",
                                               py_tuple(columns(std::move(zone), table, stats))));
        if (args.pivot) {
            VZ_TRY(check_pivot(table, bores));
            VZ_ASSIGN_OR_RETURN(frame, pivot(frame.get(), stats));
        }
    } else {
        VZ_ASSIGN_OR_RETURN(frame, call_method(pandas.get(), "DataFrame",
                                               py_tuple(columns(to_py(table.zone), table, stats))));
        VZ_ASSIGN_OR_RETURN(frame, call_method(frame.get(), "set_index",
                                               py_tuple(std::vector<std::string>{"zone", "bore"})));
    }
    if (args.decimals) {
        VZ_ASSIGN_OR_RETURN(frame, call_method(frame.get(), "round", py_tuple(*args.decimals)));
    }
    return frame;
}

namespace {

constexpr const char* kWellZoneTableDoc =
    "zone_table($self, curve, stats=None, zones=None, include_empty=False, pivot=False, aggregate=False, "
    "weighted=True, decimals=None, cut=None, phi=\"PHIE\", sw=\"SW\", vsh=None)\n--\n\n"
    "A tidy per-`zone \xc3\x97 bore` table of `curve` across this well's bores, as a\n"
    "`pandas.DataFrame` (columns `zone`, `bore`, then each requested stat).\n"
    "`stats` are `Stats` attribute names (default `[\"mean\"]`; any of\n"
    "mean/sum/count/min/max/std/p10/p50/p90). `zone` is an ordered Categorical\n"
    "in lithostratigraphic order, so it survives `pivot`/`groupby`. Empty\n"
    "(zero-thickness / no-sample) cells are dropped unless `include_empty`.\n"
    "`pivot=True` returns wide instead: `zone` index \xc3\x97 `bore` columns (one stat\n"
    "\xe2\x86\x92 flat; several \xe2\x86\x92 MultiIndex `(stat, bore)`). `aggregate=True` groups by\n"
    "zone with a pooled \"all\" row first (sample-weighted across bores), indexed\n"
    "by `(zone, bore)`; mutually exclusive with `pivot`. `decimals` rounds the\n"
    "stat values. `zones` keeps only those zone names (case-insensitive).\n"
    "`weighted` (default True) thickness-weights the averages by each sample's\n"
    "MD span (so mixed sampling rates don't bias); `stats` may also be\n"
    "`samples`/`gross`. Pass `cut=NetSettings(...)` to **net-condition** every\n"
    "cell first (only samples passing the \xcf\x86/Sw[/Vsh] cutoffs are pooled), with\n"
    "the conditioning curves named by `phi`/`sw`/`vsh` (defaults `PHIE`/`SW`/\n"
    "none \xe2\x80\x94 inert without `cut`). Thicknesses along hole, in the project's\n"
    "unit: `gross` the zone's; `logged` the spans of the curve's samples with a\n"
    "value (each sample stands for the stretch half-way to its neighbours, an\n"
    "end sample half a step beyond itself, cut at the zone's top and base);\n"
    "`net` the spans of those passing `cut` (all of them without `cut`); `ntg`\n"
    "net over logged (0 where no sample is net). A pooled \"all\" row gives the\n"
    "mean `gross`, `net` and `logged` of its cells and their summed net over\n"
    "summed logged as `ntg`. A zone between two samples takes the sample whose\n"
    "span covers it. Zone names ignore letter case. Requires pandas.";

// Every bore of the well in bore order, the main bore labelled "", with
// shared access to the project held until the frame is built.
PyResult<Ref> well_zone_table(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto h, well_handle(self));
    VZ_ASSIGN_OR_RETURN(ZoneTableArgs args, zone_table_args(a));
    VZ_ASSIGN_OR_RETURN(auto geo, project_shared(h->project.get()));
    const vz::Well* well = geo->project.find_well(h->id);
    if (!well) return raise(no_well(h->id));
    std::vector<vz::well_tables::BoreRow> rows;
    rows.reserve(well->bores.size());
    for (const auto& [label, bore] : well->bores) rows.push_back({label, &bore, h->id});
    return build_dataframe(rows, args, geo->project.strat_order);
}

}  // namespace

void add_well_zone_table(ClassDef& def) { def.method<&well_zone_table>(kWellZoneTableDoc); }

}  // namespace vz::py
