#include "io/las_write.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "core/log_table.hpp"
#include "foundation/format.hpp"
#include "foundation/memory.hpp"
#include "io/text.hpp"

namespace vz::las {

namespace {

/// How near a value may come to NULL before a reader takes it for one.
constexpr double kNullReach = 1e-10;

/// Renames told by name in a warning; the others are counted.
constexpr std::size_t kToldNames = 10;

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

/// A curve mnemonic LAS can hold (see the header).
std::string las_mnemonic(std::string_view m) {
    std::string out(trim_unicode(m));
    for (char& c : out)
        if (c == '.' || c == ':' || is_control(static_cast<unsigned char>(c))) c = '_';
    if (out.empty()) return "UNKNOWN";
    if (out.front() == '#' || out.front() == '~') out.insert(out.begin(), '_');
    return out;
}

/// A unit LAS can hold: no white space or control character inside.
std::string las_unit(std::string_view u) {
    std::string out(trim_unicode(u));
    for (std::size_t k = 0; k < out.size();) {
        // Unicode white space may take several bytes: each becomes one "_".
        const std::size_t n = std::max<std::size_t>(text::utf8_space(out.data() + k, out.data() + out.size()), 1);
        if (n > 1 || text::is_ascii_space(out[k]) || is_control(static_cast<unsigned char>(out[k]))) {
            out.replace(k, n, "_");
            ++k;
        } else {
            k += n;
        }
    }
    return out;
}

/// "'a' as 'b', ..." for a warning: the first `kToldNames`, then the count.
std::string told_renames(const std::vector<std::pair<std::string, std::string>>& renames) {
    std::string out;
    const std::size_t named = std::min(renames.size(), kToldNames);
    for (std::size_t k = 0; k < named; ++k)
        out += fmt::format("{}'{}' as '{}'", k ? ", " : "", renames[k].first, renames[k].second);
    if (named < renames.size()) out += fmt::format(" and {} more", renames.size() - named);
    return out;
}

/// The rows' one regular step: the shortest decimal s such that every depth
/// lies within rounding of md[0] + i·s, the rounding being that of i
/// additions of s (i·ε·max|depth|, which a depth column summed step by step
/// carries); 0 when there is none (one row, a repeated depth, irregular
/// depths).
double regular_step(const std::vector<double>& md) {
    const std::size_t n = md.size();
    if (n < 2) return 0.0;
    for (std::size_t i = 1; i < n; ++i)
        if (!(md[i] > md[i - 1])) return 0.0;
    const double scale = std::max(std::fabs(md.front()), std::fabs(md.back()));
    const double exact = (md.back() - md.front()) / static_cast<double>(n - 1);
    for (int digits = 1; digits <= 17; ++digits) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.*g", digits, exact);
        const double s = std::strtod(buf, nullptr);
        bool fits = s > 0.0;
        for (std::size_t i = 0; fits && i < n; ++i) {
            const double tolerance = static_cast<double>(i + 1) * std::numeric_limits<double>::epsilon() * scale;
            fits = std::fabs(md[i] - (md.front() + static_cast<double>(i) * s)) <= tolerance;
        }
        if (fits) return s;
    }
    return 0.0;
}

/// -999.25, or the first of -9999.25, -99999.25, ... that no value comes
/// within `kNullReach` of; none when every one is taken.
std::optional<double> null_value(const std::vector<double>& md, std::span<const std::span<const double>> columns) {
    const auto clear_of = [&](double null) {
        const auto near = [&](double v) { return std::fabs(v - null) <= kNullReach; };
        if (std::any_of(md.begin(), md.end(), near)) return false;
        for (const auto& c : columns)
            if (std::any_of(c.begin(), c.end(), near)) return false;
        return true;
    };
    for (double power = 1000.0; std::isfinite(power); power *= 10.0)
        if (const double null = -(power - 0.75); clear_of(null)) return null;
    return std::nullopt;
}

/// `s` on one line: a control character (a line end among them) would
/// break the line it is written on, and becomes a blank.
std::string one_line(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (is_control(static_cast<unsigned char>(c))) c = ' ';
    return out;
}

/// " MNEM.UNIT  value : description" and a line feed.
void put_field(std::string& out, std::string_view mnemonic, std::string_view unit, std::string_view value,
               std::string_view description) {
    fmt::format_to(std::back_inserter(out), " {}.{}  {} : {}\n", mnemonic, unit, one_line(value),
                   one_line(description));
}

bool any_beyond_ascii(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

/// The data rows: depth, then each column, NULL for NaN.
void put_rows(std::string& out, const LogTable& table, std::string_view null_text) {
    const std::size_t rows = table.md.size();
    // Room for what is written: each cell a number of at most
    // kMaxCompactNumText bytes or the NULL text, whatever its length, and one
    // separator or line end after it.
    std::size_t nulls = 0;
    for (const auto& column : table.columns)
        nulls += static_cast<std::size_t>(std::count_if(column.begin(), column.end(), [](double v) { return std::isnan(v); }));
    const std::size_t cells = rows * (table.columns.size() + 1);
    const std::size_t start = out.size();
    out.resize(start + cells * (kMaxCompactNumText + 1) + nulls * null_text.size());
    char* p = out.data() + start;
    for (std::size_t r = 0; r < rows; ++r) {
        p = put_num_compact(p, table.md[r]);
        for (const auto& column : table.columns) {
            *p++ = ' ';
            const double v = column[r];
            p = std::isnan(v) ? std::copy(null_text.begin(), null_text.end(), p) : put_num_compact(p, v);
        }
        *p++ = '\n';
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
}

}  // namespace

Result<LasText> bore_text(const Sidetrack& bore, std::string_view well_id, LengthUnit unit,
                          const std::optional<std::vector<std::string>>& mnemonics) {
    const std::string where = bore_where(well_id, bore.label);
    VZ_ASSIGN_OR_RETURN(const std::vector<const Log*> logs, select_logs(bore, mnemonics, "save_las", where));
    if (logs.empty()) return fail(Error::unsupported(fmt::format("save_las: {} has no log to write", where)));

    VZ_ASSIGN_OR_RETURN(const LogTable table, make_log_table(logs, "save_las"));
    // No row gives no STRT or STOP: no file a reader could take.
    if (table.md.empty())
        return fail(Error::unsupported(fmt::format("save_las: {}: the logs to write hold no sample", where)));
    const std::optional<double> null = null_value(table.md, table.columns);
    if (!null)
        return fail(Error::unsupported("save_las: every NULL value this writer tries lies within 1e-10 of a value"));

    LasText out;
    // Names LAS keeps apart and whole.
    std::unordered_set<std::string> taken{"dept"};
    std::vector<std::string> names, units;
    std::vector<std::pair<std::string, std::string>> renamed, unit_changes;
    for (const Log* log : logs) {
        const std::string base = las_mnemonic(log->mnemonic);
        std::string name = base;
        for (std::size_t k = 2; !taken.insert(ascii_lower(name)).second; ++k) name = fmt::format("{}_{}", base, k);
        if (name != log->mnemonic) renamed.emplace_back(log->mnemonic, name);
        names.push_back(std::move(name));
        std::string u = las_unit(log->unit);
        if (u != log->unit) unit_changes.emplace_back(log->unit, u);
        units.push_back(std::move(u));
    }
    if (!renamed.empty())
        out.warnings.push_back(fmt::format("save_las: {}: curves renamed so that LAS readers take each whole and "
                                           "apart from the others: {}",
                                           where, told_renames(renamed)));
    if (!unit_changes.empty())
        out.warnings.push_back(fmt::format("save_las: {}: units written without white space, which ends a LAS "
                                           "unit: {}",
                                           where, told_renames(unit_changes)));
    for (const std::size_t k : table.reordered)
        out.warnings.push_back(fmt::format("save_las: {}: the MDs of log '{}' do not ascend; its samples are "
                                           "written in depth order",
                                           where, logs[k]->mnemonic));

    const char* depth_unit = unit == LengthUnit::Feet ? "F" : "M";
    const LasHeader& header = bore.las_header;
    std::string& t = out.text;
    t += "~Version\n";
    put_field(t, "VERS", "", "2.0", "CWLS log ASCII Standard -VERSION 2.0");
    put_field(t, "WRAP", "", "NO", "One line per depth step");
    t += "~Well\n";
    put_field(t, "STRT", depth_unit, num(table.md.front()), "START DEPTH");
    put_field(t, "STOP", depth_unit, num(table.md.back()), "STOP DEPTH");
    put_field(t, "STEP", depth_unit, num(regular_step(table.md)), "STEP");
    const std::string null_text = num(*null);
    put_field(t, "NULL", "", null_text, "NULL VALUE");
    // WELL names the well by its identifier, in the place the files gave it.
    const LasField* well_field = header.well_field("WELL");
    if (!well_field) put_field(t, "WELL", "", well_id, "WELL");
    for (const LasField& f : header.well)
        put_field(t, f.mnemonic, f.unit, &f == well_field ? well_id : std::string_view(f.value), f.description);
    t += "~Curve\n";
    put_field(t, "DEPT", depth_unit, "", "Measured depth");
    for (std::size_t k = 0; k < logs.size(); ++k) put_field(t, names[k], units[k], "", logs[k]->description);
    if (!header.parameter.empty()) {
        t += "~Parameter\n";
        for (const LasField& f : header.parameter) put_field(t, f.mnemonic, f.unit, f.value, f.description);
    }
    if (!header.other.empty()) {
        t += "~Other\n";
        t += header.other;
        t += '\n';
    }
    t += "~A\n";
    // Readers tell UTF-8 from Latin-1 by the byte-order mark.
    if (any_beyond_ascii(t)) t.insert(0, "\xEF\xBB\xBF");
    put_rows(t, table, null_text);
    return out;
}

Result<std::vector<std::string>> write_bore(const std::filesystem::path& path, const Sidetrack& bore,
                                            std::string_view well_id, LengthUnit unit,
                                            const std::optional<std::vector<std::string>>& mnemonics) {
    return guard_memory(
        [&]() -> Result<std::vector<std::string>> {
            VZ_ASSIGN_OR_RETURN(LasText las, bore_text(bore, well_id, unit, mnemonics));
            VZ_TRY(text::write_file_atomically(path, las.text));
            return std::move(las.warnings);
        },
        [&] { return memory_error(fmt::format("save_las: the file of {}", bore_where(well_id, bore.label))); });
}

}  // namespace vz::las
