// Well payloads ("well" sections).

#include <fmt/format.h>

#include <utility>

#include "expected_macros.hpp"
#include "manager/element.hpp"
#include "manager/element_records.hpp"

namespace vz::element {

namespace {

// The order of the writes is the format: no field names go out here, so read_station has to take
// the values back in this same sequence. The tangent goes through an option, so a station without
// one comes back without one rather than with a zero direction.
template <class Out>
void put_station(Out& out, const Station& s) {
    out.f64(s.md);
    out.f64(s.x);
    out.f64(s.y);
    out.f64(s.z);
    payload::option(out, s.tangent, [](auto& o, const Tangent& t) {
        o.f64(t.north);
        o.f64(t.east);
        o.f64(t.down);
    });
}

template <class Out>
void put_picks(Out& out, const std::vector<DepthPick>& picks) {
    payload::list(out, picks, [](auto& o, const DepthPick& p) {
        o.text(p.name);
        o.f64(p.md);
    });
}

template <class Out>
void put_log(Out& out, const Log& log) {
    out.text(log.mnemonic);
    out.text(log.unit);
    // The kind is stored as its number and read_log casts that number straight back, so
    // renumbering LogKind would change the meaning of payloads already written.
    out.variant(static_cast<std::uint32_t>(log.kind));
    out.vector(log.md);
    out.vector(log.values);
    out.text_list(log.history.entries());
    out.text(log.description);
}

template <class Out>
void put_las_fields(Out& out, const std::vector<LasField>& fields) {
    payload::list(out, fields, [](auto& o, const LasField& f) {
        o.text(f.mnemonic);
        o.text(f.unit);
        o.text(f.value);
        o.text(f.description);
    });
}

// Writes one layout, the newest: there is no version argument, and the LAS header and log
// descriptions go out unconditionally. Only the readers tell versions apart, so a field added here
// needs its own gate there, like has_las_header, or older payloads would be read out of step.
template <class Out>
void put_sidetrack(Out& out, const Sidetrack& b) {
    out.text(b.label);
    out.f64(b.head[0]);
    out.f64(b.head[1]);
    out.f64(b.kb);
    payload::list(out, b.trajectories, [](auto& o, const Trajectory& t) {
        payload::list(o, t.stations(), [](auto& oo, const Station& s) { put_station(oo, s); });
    });
    // The index comes after the trajectories, so read_sidetrack already knows how many there are
    // when it checks the range.
    out.u64(b.active);
    payload::list(out, b.logs, [](auto& o, const Log& log) { put_log(o, log); });
    put_picks(out, b.tops);
    put_picks(out, b.contacts);
    out.text_list(b.strat_order);
    put_las_fields(out, b.las_header.well);
    put_las_fields(out, b.las_header.parameter);
    out.text(b.las_header.other);
}

Result<Station> read_station(payload::Reader& r) {
    Station s;
    VZ_ASSIGN_OR_RETURN(s.md, r.f64());
    VZ_ASSIGN_OR_RETURN(s.x, r.f64());
    VZ_ASSIGN_OR_RETURN(s.y, r.f64());
    VZ_ASSIGN_OR_RETURN(s.z, r.f64());
    VZ_ASSIGN_OR_RETURN(s.tangent, r.option([](payload::Reader& rr) -> Result<Tangent> {
        Tangent t;
        VZ_ASSIGN_OR_RETURN(t.north, rr.f64());
        VZ_ASSIGN_OR_RETURN(t.east, rr.f64());
        VZ_ASSIGN_OR_RETURN(t.down, rr.f64());
        return t;
    }));
    return s;
}

Result<std::vector<DepthPick>> read_picks(payload::Reader& r) {
    return r.list([](payload::Reader& rr) -> Result<DepthPick> {
        DepthPick p;
        VZ_ASSIGN_OR_RETURN(p.name, rr.text());
        VZ_ASSIGN_OR_RETURN(p.md, rr.f64());
        return p;
    });
}

/// What a payload of `version` holds beyond version 2: each log's
/// description and each bore's LAS header.
bool has_las_header(std::uint32_t version) { return version >= 3; }

Result<std::vector<LasField>> read_las_fields(payload::Reader& r) {
    return r.list([](payload::Reader& rr) -> Result<LasField> {
        LasField f;
        VZ_ASSIGN_OR_RETURN(f.mnemonic, rr.text());
        VZ_ASSIGN_OR_RETURN(f.unit, rr.text());
        VZ_ASSIGN_OR_RETURN(f.value, rr.text());
        VZ_ASSIGN_OR_RETURN(f.description, rr.text());
        return f;
    });
}

Result<Log> read_log(payload::Reader& r, std::uint32_t version) {
    Log log;
    VZ_ASSIGN_OR_RETURN(log.mnemonic, r.text());
    VZ_ASSIGN_OR_RETURN(log.unit, r.text());
    VZ_ASSIGN_OR_RETURN(auto kind, r.variant(2));
    log.kind = static_cast<LogKind>(kind);
    VZ_ASSIGN_OR_RETURN(log.md, r.vector());
    VZ_ASSIGN_OR_RETURN(log.values, r.vector());
    VZ_ASSIGN_OR_RETURN(auto history, r.text_list());
    log.history = History(std::move(history));
    // In a version 2 payload the next log, or the bore's tops, starts right after the history.
    // Reading a description there would consume bytes of whatever follows; instead it keeps its
    // default value.
    if (has_las_header(version)) {
        VZ_ASSIGN_OR_RETURN(log.description, r.text());
    }
    return log;
}

// Mirrors put_sidetrack field by field and checks each part as soon as it can be judged. The label
// is read first, so the error messages below can name the bore.
Result<Sidetrack> read_sidetrack(payload::Reader& r, std::uint32_t version) {
    Sidetrack b;
    VZ_ASSIGN_OR_RETURN(b.label, r.text());
    VZ_ASSIGN_OR_RETURN(b.head[0], r.f64());
    VZ_ASSIGN_OR_RETURN(b.head[1], r.f64());
    VZ_ASSIGN_OR_RETURN(b.kb, r.f64());
    // The stations are first read as plain lists and turned into trajectories afterwards, where
    // the index k is at hand for the error message.
    VZ_ASSIGN_OR_RETURN(auto trajectories,
                        r.list([](payload::Reader& rr) { return rr.list(read_station); }));
    b.trajectories.reserve(trajectories.size());
    for (std::size_t k = 0; k < trajectories.size(); ++k) {
        // The trajectory queries rely on at least one station and strictly
        // increasing depths.
        auto t = Trajectory::from_station_records(std::move(trajectories[k]));
        if (!t) {
            return fail(payload::deserialize_error(
                fmt::format("bore '{}' trajectory {}: {}", b.label, k, t.error().message())));
        }
        b.trajectories.push_back(std::move(*t));
    }
    VZ_ASSIGN_OR_RETURN(b.active, r.u64());
    // With two trajectories, 0 and 1 pass and 2 is refused. A bore without trajectories has
    // nothing to index, so its stored number is not checked.
    if (!b.trajectories.empty() && b.active >= b.trajectories.size()) {
        return fail(payload::deserialize_error(fmt::format("bore '{}' active trajectory {} is out of range ({} trajectories)",
                                                           b.label, b.active, b.trajectories.size())));
    }
    VZ_ASSIGN_OR_RETURN(b.logs, r.list([version](payload::Reader& rr) { return read_log(rr, version); }));
    // Depths and values are stored as two separate vectors, so nothing in the layout ties their
    // lengths together. A log with 100 depths and 99 values is refused here, which lets later code
    // pair them by index.
    for (const Log& log : b.logs) {
        if (log.md.size() != log.values.size()) {
            return fail(payload::deserialize_error(fmt::format("bore '{}' log '{}': md len {} != values len {}",
                                                               b.label, log.mnemonic, log.md.size(),
                                                               log.values.size())));
        }
    }
    VZ_ASSIGN_OR_RETURN(b.tops, read_picks(r));
    VZ_ASSIGN_OR_RETURN(b.contacts, read_picks(r));
    VZ_ASSIGN_OR_RETURN(b.strat_order, r.text_list());
    if (has_las_header(version)) {
        VZ_ASSIGN_OR_RETURN(b.las_header.well, read_las_fields(r));
        VZ_ASSIGN_OR_RETURN(b.las_header.parameter, read_las_fields(r));
        VZ_ASSIGN_OR_RETURN(b.las_header.other, r.text());
    }
    return b;
}

// Reads the fields in the order serialize_well writes them. The checks on the bores wait until the
// end because the default bore's name is stored after the map it refers to.
Result<Well> read_well(payload::Reader& r, std::uint32_t version) {
    Well w;
    VZ_ASSIGN_OR_RETURN(w.name, r.text());
    VZ_ASSIGN_OR_RETURN(w.head[0], r.f64());
    VZ_ASSIGN_OR_RETURN(w.head[1], r.f64());
    VZ_ASSIGN_OR_RETURN(w.kb, r.f64());
    VZ_ASSIGN_OR_RETURN(w.crs, records::read_optional_text(r));
    VZ_ASSIGN_OR_RETURN(w.bores, r.map([version](payload::Reader& rr) { return read_sidetrack(rr, version); }));
    VZ_ASSIGN_OR_RETURN(w.default_bore, records::read_optional_text(r));
    // Bores are looked up by key and reported by label; the main bore and the
    // default bore are assumed present by every well-level read.
    for (const auto& [key, bore] : w.bores) {
        if (key != bore.label) {
            return fail(payload::deserialize_error(fmt::format("bore key '{}' differs from its label '{}'", key,
                                                               bore.label)));
        }
    }
    if (w.main_bore() == nullptr) {
        return fail(payload::deserialize_error(fmt::format("well '{}' has no main bore", w.name)));
    }
    // An absent default bore is accepted; only a name that is present has to resolve to a bore of
    // this well.
    if (w.default_bore && w.sidetrack(*w.default_bore) == nullptr) {
        return fail(payload::deserialize_error(
            fmt::format("default bore '{}' is not a bore of well '{}'", *w.default_bore, w.name)));
    }
    return w;
}

}  // namespace

Result<Bytes> serialize_well(const Well& well) {
    return payload::encode([&](auto& out) {
        out.text(well.name);
        out.f64(well.head[0]);
        out.f64(well.head[1]);
        out.f64(well.kb);
        records::put_optional_text(out, well.crs);
        // Each bore's label is written inside its own record besides serving as the map key, which
        // is why read_well compares the two.
        payload::map(out, well.bores, [](auto& o, const Sidetrack& b) { put_sidetrack(o, b); });
        records::put_optional_text(out, well.default_bore);
    });
}

// The version travels by capture from here through read_well and read_sidetrack to read_log, since
// the reader itself is not asked for it.
Result<Well> decode_well(std::uint32_t version, std::span<const std::uint8_t> data) {
    // This comes before any payload byte is read, so an unsupported version is reported as such
    // and not as some odd failure halfway through the fields.
    VZ_TRY(records::check_version_quoted(kWellKind, version, kWellPayloadVersion));
    return payload::decode(data, [version](payload::Reader& r) { return read_well(r, version); });
}

}  // namespace vz::element
