#pragma once
/// The header a bore keeps from the LAS files its logs came from: the ~Well
/// and ~Parameter fields (mnemonic, unit, value, description, as written)
/// and the free text of ~Other. The fields that describe one file's data
/// rather than the well (STRT, STOP, STEP, NULL) are not kept: a writer
/// works them out again from the logs it writes.
///
/// A bore whose logs come from several files keeps one header: the first
/// file's fields, then the fields later files add. Where a later file gives
/// a field the bore already holds (same section, mnemonic matched ASCII
/// case-insensitively) another unit or value, the first file's stands and
/// the disagreement is handed back for the caller to tell.

#include <string>
#include <string_view>
#include <vector>

namespace vz {

/// One "MNEM.UNIT  value : description" line of a LAS header section.
struct LasField {
    std::string mnemonic;
    std::string unit;
    std::string value;
    std::string description;

    bool operator==(const LasField&) const = default;
};

/// A field a later file gave otherwise than the one kept.
struct LasFieldConflict {
    std::string section;  // "Well" or "Parameter"
    LasField kept;
    LasField other;
};

/// The header fields kept with a bore.
struct LasHeader {
    /// ~Well fields in file order, STRT, STOP, STEP and NULL left out.
    std::vector<LasField> well;
    /// ~Parameter fields in file order.
    std::vector<LasField> parameter;
    /// The ~Other section's lines joined by line feeds; the texts of several
    /// files are kept one after the other, each once.
    std::string other;

    bool empty() const { return well.empty() && parameter.empty() && other.empty(); }
    bool operator==(const LasHeader&) const = default;

    /// The ~Well field of this mnemonic (ASCII case ignored), or null.
    const LasField* well_field(std::string_view mnemonic) const;

    /// Takes in the header of a further file of the bore: fields the bore
    /// lacks are appended in the file's order, the ~Other text when it is new;
    /// fields the bore holds keep their unit, value and description. Returns
    /// the fields whose unit or value differ from the ones kept.
    std::vector<LasFieldConflict> merge(const LasHeader& file);
};

}  // namespace vz
