#include "core/las_header.hpp"

#include <algorithm>

#include "foundation/format.hpp"

namespace vz {

namespace {

const LasField* find_field(const std::vector<LasField>& fields, std::string_view mnemonic) {
    const auto it = std::find_if(fields.begin(), fields.end(),
                                 [&](const LasField& f) { return iequals_ascii(f.mnemonic, mnemonic); });
    return it == fields.end() ? nullptr : &*it;
}

/// `file`'s fields into `kept`; the disagreements go to `conflicts`. The
/// lookups are made against the fields kept before this file, so a file that
/// repeats a mnemonic keeps its repeats as it holds them.
void merge_fields(std::vector<LasField>& kept, const std::vector<LasField>& file, std::string_view section,
                  std::vector<LasFieldConflict>& conflicts) {
    const std::size_t before = kept.size();
    for (const LasField& f : file) {
        const auto end = kept.begin() + static_cast<std::ptrdiff_t>(before);
        const auto it =
            std::find_if(kept.begin(), end, [&](const LasField& k) { return iequals_ascii(k.mnemonic, f.mnemonic); });
        if (it == end) {
            kept.push_back(f);
        } else if (it->unit != f.unit || it->value != f.value) {
            conflicts.push_back(LasFieldConflict{std::string(section), *it, f});
        }
    }
}

}  // namespace

const LasField* LasHeader::well_field(std::string_view mnemonic) const { return find_field(well, mnemonic); }

std::vector<LasFieldConflict> LasHeader::merge(const LasHeader& file) {
    std::vector<LasFieldConflict> conflicts;
    merge_fields(well, file.well, "Well", conflicts);
    merge_fields(parameter, file.parameter, "Parameter", conflicts);
    if (!file.other.empty() && other.find(file.other) == std::string::npos) {
        if (!other.empty()) other += '\n';
        other += file.other;
    }
    return conflicts;
}

}  // namespace vz
