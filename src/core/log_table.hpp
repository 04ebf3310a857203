#pragma once
/// Several logs of a bore as one table on the union of their depths: the
/// layout of a LAS file's data section and of a data frame of a bore's
/// logs, where each row is a depth and each column a log.
///
/// The rows are the union of the logs' measured depths, ascending: a depth
/// a log holds k times gives k rows (the largest k over the logs), so no
/// sample is lost or merged with another. A log's j-th sample at a depth
/// takes the j-th row of that depth; a log without a sample in a row holds
/// NaN there, never a value interpolated from its neighbours.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"
#include "core/well.hpp"
#include "foundation/result.hpp"

namespace vz {

struct LogTable;
Result<LogTable> make_log_table(std::span<const Log* const> logs, std::string_view op);

struct LogTable {
    LogTable() = default;
    LogTable(LogTable&&) = default;
    LogTable& operator=(LogTable&&) = default;
    // The columns may view the table's own storage: it is never copied.
    LogTable(const LogTable&) = delete;
    LogTable& operator=(const LogTable&) = delete;

    /// The rows' measured depths, ascending.
    std::vector<double> md;
    /// One column per log, in the order the logs were given; each as long as
    /// `md`. A log whose samples are the rows is viewed where it is stored
    /// (the table must not outlive it); the others are laid out in the
    /// table's own storage.
    std::vector<std::span<const double>> columns;
    /// The logs (their indices in the order given) whose MDs did not ascend:
    /// their samples were placed by depth, each keeping its value.
    std::vector<std::size_t> reordered;

private:
    friend Result<LogTable> make_log_table(std::span<const Log* const> logs, std::string_view op);
    std::vector<std::vector<double>> placed_;
};

/// The logs of `bore` to lay out: all of them in bore order when `names` is
/// absent, else the first log each name matches (ASCII case ignored), in the
/// order named. `NotFound` "{op}: {where} has no log '{}'"; `Parse` "{op}:
/// log '{}' is named twice" when two names find one log. `where` names the
/// bore in messages.
Result<std::vector<const Log*>> select_logs(const Sidetrack& bore, const std::optional<std::vector<std::string>>& names,
                                            std::string_view op, std::string_view where);

/// The table of `logs`. `OutOfRange` "{op}: log '{}' has a measured depth
/// that is not finite ({}, sample {})" (`op` names the caller) for a NaN or
/// infinite MD: a row needs a depth. Logs sharing one depth column (a LAS
/// file's curves) are viewed, not copied.
Result<LogTable> make_log_table(std::span<const Log* const> logs, std::string_view op);

}  // namespace vz
