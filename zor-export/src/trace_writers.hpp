// The writers of the three trace formats, each in a file of its own (trace_json.cpp,
// trace_perfetto.cpp, trace_speedscope.cpp), over either walk of a report: the model's and a
// view's with a reader per tile. Each writes the whole document of the time line and selection
// given, the supersteps' slices in the order and on the lanes of lay_out(), and flushes the sink.
#pragma once

#include <kj/io.h>

#include <cstddef>
#include <string_view>
#include <vector>

#include "sample_walk.hpp"
#include "trace_timeline.hpp"
#include "zor_package/report_walk.hpp"
#include "zor_package/trace.hpp"

namespace zor_package::trace {

template <class Walk>
void write_json(kj::OutputStream& output, const Timeline<Walk>& timeline,
                const Selector<Walk>& selector, TraceArguments arguments, std::string_view title,
                const std::vector<SuperstepSlice>& supersteps, std::size_t lanes);

template <class Walk>
void write_perfetto(kj::OutputStream& output, const Timeline<Walk>& timeline,
                    const Selector<Walk>& selector, std::string_view title,
                    const std::vector<SuperstepSlice>& supersteps, std::size_t lanes);

template <class Walk>
void write_speedscope(kj::OutputStream& output, const Timeline<Walk>& timeline,
                      const Selector<Walk>& selector, std::string_view title,
                      const std::vector<SuperstepSlice>& supersteps, std::size_t lanes);

// Instantiated in the writers' files.
#define ZOR_TRACE_WRITERS_OF(Walk)                                                                 \
  extern template void write_json(kj::OutputStream&, const Timeline<Walk>&, const Selector<Walk>&, \
                                  TraceArguments, std::string_view,                                \
                                  const std::vector<SuperstepSlice>&, std::size_t);                \
  extern template void write_perfetto(kj::OutputStream&, const Timeline<Walk>&,                    \
                                      const Selector<Walk>&, std::string_view,                     \
                                      const std::vector<SuperstepSlice>&, std::size_t);            \
  extern template void write_speedscope(kj::OutputStream&, const Timeline<Walk>&,                  \
                                        const Selector<Walk>&, std::string_view,                   \
                                        const std::vector<SuperstepSlice>&, std::size_t);
ZOR_TRACE_WRITERS_OF(ModelWalk)
ZOR_TRACE_WRITERS_OF(TileReadersWalk)
#undef ZOR_TRACE_WRITERS_OF

}  // namespace zor_package::trace
