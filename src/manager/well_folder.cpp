#include "manager/well_folder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "expected_macros.hpp"
#include "foundation/format.hpp"
#include "io/text.hpp"
#include "manager/loaders.hpp"

namespace vz::loaders {

namespace fs = std::filesystem;

namespace {

/// Why the link `path` cannot be followed (`ec` from following it).
Error broken_link(const fs::path& path, std::error_code ec) {
    std::error_code read_ec;
    const fs::path target = fs::read_symlink(path, read_ec);
    if (read_ec) return Error::io_errno(ec.value(), path);
    return Error::io(fmt::format("the link to '{}' cannot be followed: {}", text::display_path(target),
                                 os_error_text(ec.value())));
}

/// True when `outer` is `inner` or one of the folders holding it (both
/// canonical).
bool encloses(const fs::path& outer, const fs::path& inner) {
    auto o = outer.begin();
    for (auto i = inner.begin(); o != outer.end(); ++o, ++i)
        if (i == inner.end() || *o != *i) return false;
    return true;
}

/// A path under the walked `folder` as a warning shows it: relative to the
/// folder, which the warning names.
std::string shown_in(const fs::path& folder, const fs::path& path) {
    const fs::path rel = path.lexically_relative(folder);
    return text::display_path(rel.empty() || *rel.begin() == ".." ? path : rel);
}

/// True for a file detection found binary whose name says it is a file the
/// well loader reads (a LAS file, a survey, a tops CSV file): it is passed
/// over for what it holds, where its name promised the well something.
bool binary_well_file(const fs::path& path, std::span<const fs::path> binary) {
    const FormatKind named = FormatKind::from_extension(path);
    if (named != FormatKind::Las && named != FormatKind::WellPath && named != FormatKind::CsvPoints) return false;
    return std::find(binary.begin(), binary.end(), path) != binary.end();
}

}  // namespace

std::string skipped_note(const fs::path& path, const Error& error) {
    return fmt::format("load_well: skipped '{}': {}", text::display_path(path), error.display());
}

Result<std::vector<fs::path>> walk_files(const fs::path& dir, std::vector<std::string>* warnings) {
    std::vector<fs::path> files;
    // Links that cannot be followed, told in path order once the walk is done.
    std::vector<std::pair<fs::path, Error>> broken;
    // Every directory is listed once, under the first path that reaches it:
    // the real directories are kept by their canonical path. The directories
    // reached without a link are listed first, so that one reached both ways
    // keeps its own path; then those behind one link, each with what it holds
    // before the next in path order; then those behind two, and so on. The
    // choice thus does not depend on the order in which a folder lists.
    std::set<fs::path> seen;
    auto real_path = [](const fs::path& d) -> Result<fs::path> {
        std::error_code ec;
        fs::path real = fs::canonical(d, ec);
        if (ec) return fail(Error::io_errno(ec.value(), d));
        return real;
    };
    VZ_ASSIGN_OR_RETURN(const fs::path root, real_path(dir));
    seen.insert(root);
    std::vector<fs::path> pending{dir};
    std::vector<fs::path> linked;
    // Lists the pending directories and every directory they hold without a
    // link in between.
    auto drain = [&]() -> Result<void> {
        while (!pending.empty()) {
            const fs::path current = std::move(pending.back());
            pending.pop_back();
            std::error_code ec;
            fs::directory_iterator it(current, ec);
            if (ec) return fail(Error::io_errno(ec.value(), current));
            for (; it != fs::directory_iterator(); it.increment(ec)) {
                if (ec) return fail(Error::io_errno(ec.value(), current));
                fs::file_status st = it->symlink_status(ec);
                if (ec) return fail(Error::io_errno(ec.value(), it->path()));
                const bool link = fs::is_symlink(st);
                if (link) {
                    // A link counts as what it leads to; one that leads
                    // nowhere (or round a loop of links) is passed over.
                    st = it->status(ec);
                    if (ec) {
                        broken.emplace_back(it->path(), broken_link(it->path(), ec));
                        continue;
                    }
                }
                if (fs::is_directory(st)) {
                    if (link) {
                        linked.push_back(it->path());
                    } else {
                        VZ_ASSIGN_OR_RETURN(fs::path real, real_path(it->path()));
                        if (seen.insert(std::move(real)).second) pending.push_back(it->path());
                    }
                } else if (fs::is_regular_file(st)) {
                    files.push_back(it->path());
                }
            }
            if (ec) return fail(Error::io_errno(ec.value(), current));
        }
        return {};
    };
    VZ_TRY(drain());
    while (!linked.empty()) {
        std::vector<fs::path> round = std::exchange(linked, {});
        std::sort(round.begin(), round.end());
        for (auto& d : round) {
            VZ_ASSIGN_OR_RETURN(fs::path real, real_path(d));
            // A link to the folder itself or to a folder holding it is a
            // cycle: it would list everything beside the well's files.
            if (encloses(real, root) || !seen.insert(std::move(real)).second) continue;
            pending.push_back(std::move(d));
            VZ_TRY(drain());
        }
    }
    // path's ordering compares element by element, each element by its bytes.
    std::sort(files.begin(), files.end());
    if (warnings) {
        std::sort(broken.begin(), broken.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        for (const auto& [link, error] : broken) warnings->push_back(skipped_note(link, error));
    }
    return files;
}

Result<std::vector<std::pair<fs::path, FormatKind>>> classify_files(std::span<const fs::path> paths,
                                                                    std::vector<fs::path>* binary) {
    std::vector<std::pair<fs::path, FormatKind>> out;
    out.reserve(paths.size());
    for (const auto& p : paths) {
        bool is_binary = false;
        VZ_ASSIGN_OR_RETURN(FormatKind kind, FormatKind::detect(p, &is_binary));
        out.emplace_back(p, kind);
        if (is_binary && binary) binary->push_back(p);
    }
    return out;
}

bool feeds_a_well(const fs::path& path, FormatKind kind) {
    return kind == FormatKind::WellPath || kind == FormatKind::Las ||
           (kind == FormatKind::CsvPoints && loaders::lowercase_extension(path) == "csv");
}

std::vector<std::pair<fs::path, std::string>> wellpath_bore_labels(std::span<const fs::path> surveys) {
    std::vector<std::pair<fs::path, std::string>> out;
    if (surveys.size() == 1) {
        out.emplace_back(surveys[0], "");
        return out;
    }
    std::vector<std::string> stems;
    stems.reserve(surveys.size());
    for (const auto& s : surveys) stems.push_back(file_stem(s));
    std::size_t prefix = 0;
    if (!stems.empty()) {
        const std::string& first = stems.front();
        for (std::size_t k = first.size(); k-- > 0;) {
            if (first[k] != '_') continue;
            const std::string_view candidate(first.data(), k + 1);
            if (std::all_of(stems.begin(), stems.end(), [&](const std::string& s) { return s.starts_with(candidate); })) {
                prefix = k + 1;
                break;
            }
        }
    }
    for (std::size_t k = 0; k < surveys.size(); ++k) out.emplace_back(surveys[k], stems[k].substr(prefix));
    return out;
}

namespace {

/// The words of a file stem or a bore label: split at '_', '-', '.' and ' '
/// (empty words where two separators meet).
std::vector<std::string_view> name_words(std::string_view name) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    for (std::size_t k = 0; k <= name.size(); ++k) {
        if (k < name.size() && name[k] != '_' && name[k] != '-' && name[k] != '.' && name[k] != ' ') continue;
        words.push_back(name.substr(start, k - start));
        start = k + 1;
    }
    return words;
}

}  // namespace

std::string bore_for_file(const fs::path& path, std::span<const std::string> labels) {
    const std::string stem = file_stem(path);
    const std::vector<std::string_view> tokens = name_words(stem);
    for (const auto& label : labels) {
        if (label.empty()) continue;
        for (auto t : tokens)
            if (iequals_ascii(t, label)) return label;
    }
    return "";
}

std::optional<std::string> bore_in_name(const fs::path& path, std::string_view id) {
    if (!file_matches_well(path, name_key(id))) return std::nullopt;
    return tops_bore_label(id, file_stem(path));
}

bool sidetrack_word(std::string_view word) {
    const std::string w = ascii_lower(word);
    std::string_view digits = w;
    if (digits.starts_with("sidetrack"))
        digits.remove_prefix(9);
    else if (digits.starts_with("st"))
        digits.remove_prefix(2);
    else
        return false;
    return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

/// The first word of `label` (`name_words`) that names a sidetrack, as
/// written; empty when none does.
std::string sidetrack_in(std::string_view label) {
    for (const std::string_view word : name_words(label))
        if (sidetrack_word(word)) return std::string(word);
    return {};
}

}  // namespace

bool survey_word(std::string_view word) {
    static constexpr std::string_view kWords[] = {"survey", "dev", "deviation", "traj", "wellpath"};
    return std::any_of(std::begin(kWords), std::end(kWords),
                       [&](std::string_view w) { return iequals_ascii(word, w); });
}

std::string survey_label(std::string_view label) {
    const std::vector<std::string_view> words = name_words(label);
    if (words.empty() || !survey_word(words.back())) return std::string(label);
    std::string_view rest = label.substr(0, label.size() - words.back().size());
    while (!rest.empty() && (rest.back() == '_' || rest.back() == '-' || rest.back() == '.' || rest.back() == ' '))
        rest.remove_suffix(1);
    return std::string(rest);
}

BoreRouting route_bores(std::span<const fs::path> surveys, std::span<const fs::path> las, std::string_view id) {
    std::vector<std::optional<std::string>> survey_names, las_names;
    for (const auto& p : surveys) survey_names.push_back(bore_in_name(p, id));
    for (const auto& p : las) las_names.push_back(bore_in_name(p, id));
    const auto own = [](const std::optional<std::string>& name) { return name && name->empty(); };

    BoreRouting out;
    // Each survey's label as its name gives it, beside the bore it feeds.
    std::vector<std::pair<std::string, std::string>> named;
    if (std::none_of(survey_names.begin(), survey_names.end(), [](const auto& n) { return n.has_value(); })) {
        out.surveys = wellpath_bore_labels(surveys);
        for (const auto& [p, label] : out.surveys) named.emplace_back(label, label);
    } else {
        for (std::size_t k = 0; k < surveys.size(); ++k) {
            // A survey word after the label names the file, not the bore
            // (NF-3_st1_survey.wellpath is st1's path, NF-3_dev.wellpath the
            // main bore's).
            std::string name = survey_names[k] ? survey_label(*survey_names[k]) : file_stem(surveys[k]);
            // A lone survey is the well's own path (NF-3_main.wellpath)
            // unless its name says it is a sidetrack's, or the folder's files
            // name several bores: a LAS file of its label, another of a
            // sidetrack's, and none of the well alone (NF-3_main.* beside
            // NF-3_st1.las), each of which keeps its own label.
            const auto labelled = [&](auto&& test) {
                return std::any_of(las_names.begin(), las_names.end(), [&](const auto& n) { return n && test(*n); });
            };
            const bool other_sidetrack =
                std::none_of(las_names.begin(), las_names.end(), own) &&
                labelled([&](const std::string& n) { return iequals_ascii(n, name); }) &&
                labelled([&](const std::string& n) { return !sidetrack_in(n).empty() && !iequals_ascii(n, name); });
            const bool own_path = surveys.size() == 1 && sidetrack_in(name).empty() && !other_sidetrack;
            std::string bore = own_path ? std::string() : name;
            out.surveys.emplace_back(surveys[k], bore);
            named.emplace_back(std::move(name), std::move(bore));
        }
    }
    std::vector<std::string> labels;
    labels.reserve(named.size());
    for (const auto& n : named) labels.push_back(n.second);
    // Sidetracks that LAS files make without a survey, each under the
    // spelling first met.
    std::vector<std::string> made;
    for (std::size_t k = 0; k < las.size(); ++k) {
        const auto& name = las_names[k];
        std::string bore;
        const auto survey = !name ? named.end() : std::find_if(named.begin(), named.end(), [&](const auto& n) {
            return iequals_ascii(n.first, *name);
        });
        if (own(name)) {
            bore = "";
        } else if (survey != named.end()) {
            bore = survey->second;
        } else {
            bore = bore_for_file(las[k], labels);
            if (bore.empty() && name) {
                bore = sidetrack_in(*name);
                if (!bore.empty()) {
                    auto seen = std::find_if(made.begin(), made.end(), [&](const auto& m) { return iequals_ascii(m, bore); });
                    if (seen == made.end())
                        made.push_back(bore);
                    else
                        bore = *seen;
                }
            }
        }
        out.logs.emplace_back(las[k], std::move(bore));
    }
    return out;
}

namespace {

/// What a well folder's note tells: a head saying what the folder lacks, and
/// the parts naming files; both empty when there is nothing to tell.
struct FolderTold {
    std::string head;
    std::vector<std::string> parts;
};

FolderTold folder_told(const fs::path& folder, std::string_view id,
                       std::span<const std::pair<fs::path, FormatKind>> kept, std::span<const fs::path> left_out,
                       std::span<const fs::path> binary) {
    std::vector<std::string> skipped;
    bool binary_las = false;
    for (const auto& [p, kind] : kept) {
        if (kind != FormatKind::Unknown || !binary_well_file(p, binary)) continue;
        skipped.push_back(shown_in(folder, p));
        binary_las = binary_las || FormatKind::from_extension(p) == FormatKind::Las;
    }
    const bool feeds = std::any_of(kept.begin(), kept.end(), [](const auto& f) { return feeds_a_well(f.first, f.second); });
    const bool las_kept = std::any_of(kept.begin(), kept.end(), [](const auto& f) { return f.second == FormatKind::Las; });
    FolderTold told;
    if (!feeds)
        told.head = fmt::format("holds no LAS, .wellpath or tops CSV file of well '{}'", id);
    else if (!las_kept && (!left_out.empty() || binary_las))
        told.head = fmt::format("holds no LAS file of well '{}'", id);
    if (!las_kept && !left_out.empty()) {
        std::vector<std::string> names;
        for (const auto& p : left_out) names.push_back(shown_in(folder, p));
        told.parts.push_back(fmt::format("files are chosen by the well's name, which leaves out {}",
                                         told_names(names, "LAS files")));
    }
    if (!skipped.empty())
        told.parts.push_back(fmt::format("{} hold{} binary data, not text, and {} skipped",
                                         told_names(skipped, "files"), skipped.size() == 1 ? "s" : "",
                                         skipped.size() == 1 ? "is" : "are"));
    return told;
}

/// "load_well: '{folder}' {head}; {part}; {part}", or "...: {part}" without
/// a head.
std::string folder_text(const fs::path& folder, const FolderTold& told) {
    std::string text = fmt::format("load_well: '{}'", text::display_path(folder));
    if (!told.head.empty()) text += " " + told.head;
    for (std::size_t k = 0; k < told.parts.size(); ++k)
        text += (k == 0 && told.head.empty() ? ": " : "; ") + told.parts[k];
    return text;
}

}  // namespace

std::optional<std::string> folder_note(const fs::path& folder, std::string_view id,
                                       std::span<const std::pair<fs::path, FormatKind>> kept,
                                       std::span<const fs::path> left_out, std::span<const fs::path> binary) {
    const FolderTold told = folder_told(folder, id, kept, left_out, binary);
    if (told.head.empty() && told.parts.empty()) return std::nullopt;
    return folder_text(folder, told);
}

Error empty_folder_error(const fs::path& folder, std::string_view id,
                         std::span<const std::pair<fs::path, FormatKind>> kept, std::span<const fs::path> left_out,
                         std::span<const fs::path> binary, std::span<const fs::path> files,
                         std::span<const std::string> skipped) {
    FolderTold told = folder_told(folder, id, kept, left_out, binary);
    const bool feeds = std::any_of(kept.begin(), kept.end(), [](const auto& f) { return feeds_a_well(f.first, f.second); });
    if (!feeds) {
        // Without a file of the well, what the folder does hold tells the
        // user whether the path or the identifier is wrong.
        if (told.parts.empty()) {
            std::vector<std::string> names;
            for (const auto& f : files) names.push_back(shown_in(folder, f));
            told.parts.push_back(names.empty() ? std::string("it is empty") : "it holds " + told_names(names, "files"));
        }
        return Error::not_found(folder_text(folder, told));
    }
    told.head = fmt::format("yields no logs, survey or tops of well '{}'", id);
    for (const auto& note : skipped)
        told.parts.push_back(note.starts_with("load_well: ") ? note.substr(11) : note);
    return Error::parse(folder_text(folder, told));
}

}  // namespace vz::loaders
