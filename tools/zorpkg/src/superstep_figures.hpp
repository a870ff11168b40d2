// The superstep figures of a run as report and supersteps print them: the run's figures as lines
// for people, the tables of supersteps, stragglers and delay costs, the JSON object of an analysis
// and its per-superstep CSV table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "zor_package/supersteps.hpp"

namespace zorpkg {

// What a superstep is and what its figures mean, for the help texts.
extern const char* const kSuperstepDefinitions;

// A load balance in percent, as the text tables show it: "83.3%".
[[nodiscard]] std::string balance_percent(double load_balance);

// The width of tile numbers that `analysis` names, at least 4 digits.
[[nodiscard]] std::size_t superstep_tile_width(const zor_package::SuperstepAnalysis& analysis);

// Whether a text output has something to say: supersteps were analysed, or the tiles disagree
// on their number of synchronisations (which may leave none analysed).
[[nodiscard]] bool has_superstep_text(const zor_package::SuperstepAnalysis& analysis);

// The run's figures, one line each, and a line when the tiles disagree on their number of
// synchronisations; tile names `width` digits wide.
void superstep_run_lines(std::ostream& out, const zor_package::SuperstepAnalysis& analysis,
                         std::size_t width);

// The run's figures, then the top `top` (0: all) stragglers, supersteps by imbalance and kernels
// by delay cost.
void superstep_section(std::ostream& out, const zor_package::SuperstepAnalysis& analysis,
                       std::size_t top, std::size_t width);

// Every superstep in order, a row each.
void superstep_table(std::ostream& out, const zor_package::SuperstepAnalysis& analysis,
                     std::size_t width);

// The whole analysis: the run's figures and every superstep, straggler and delay cost.
[[nodiscard]] nlohmann::ordered_json superstep_json(const zor_package::SuperstepAnalysis& analysis);

// superstep,straggler_tile,max_work,mean_work,imbalance_cycles,load_balance,length: a row per
// superstep, in order.
[[nodiscard]] std::string superstep_csv(const zor_package::SuperstepAnalysis& analysis);

}  // namespace zorpkg
