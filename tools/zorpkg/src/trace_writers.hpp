// The trace formats of a cycle profile report, written as a stream to a byte sink: neither
// writer holds more than one tile's exchange activities besides the report.
//
// Both show the same time line (trace_timeline.hpp): a row per tile in tile order, named
// "tile 0042", with an event per sample named after its kernel and carrying its step's
// operation, kind, phase, epoch, counter values and cycles; each tile's exchange activities on
// rows of their own; times from 0 in nanoseconds at `clock_hz` (not 0). `title` names the whole.
#pragma once

#include <cstdint>
#include <string_view>

#include "byte_sink.hpp"
#include "zor_package/profile.hpp"

namespace zorpkg {

// The Chrome trace event format (JSON), which Perfetto and speedscope open.
void write_json_trace(const zor_package::ProfileReport& report, std::uint64_t clock_hz,
                      std::string_view title, ByteSink& output);

// Perfetto's native protobuf trace format (schema/perfetto_trace.proto).
void write_perfetto_trace(const zor_package::ProfileReport& report, std::uint64_t clock_hz,
                          std::string_view title, ByteSink& output);

}  // namespace zorpkg
