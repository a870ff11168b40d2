// The encoder of a cycle profile report: its size measured, then its Profile built and written,
// from the report's tiles whatever holds them (a report's records, or a package's plans with the
// counters of a run). One encoder, so that every writer of a report lays out the same bytes.
#pragma once

#include <capnp/message.h>

#include <cstddef>
#include <cstdint>

#include "encoding.hpp"
#include "message.hpp"
#include "profile_step.hpp"
#include "wire.hpp"
#include "zor_package/profile.hpp"
#include "zor_package/schema/profile.capnp.h"

namespace zor_package::encoding {

// One sample as the encoder takes it: its counter values and its step, in either form of
// profile_step.hpp.
template <class Step>
struct EncodedSample {
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;
  Step step;
};

// The tiles of a report as the encoder takes them: a type with
//   std::size_t size() const;                            // the number of tiles
//   std::uint32_t physical_tile(std::size_t tile) const;
//   std::size_t sample_count(std::size_t tile) const;
//   EncodedSample<Step> sample(std::size_t tile, std::size_t index) const;

// The words of the report, or the Capnp error of the first text or list the encoding cannot hold.
template <class Tiles>
Result<std::size_t> measure_report(const Tiles& tiles) {
  EncodedSize size;
  size.add_struct({0, 1});  // the root pointer
  size.add_struct(struct_size<wire::Profile>());
  size.add_struct_list(tiles.size(), struct_size<wire::TileProfile>());
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    const std::size_t samples = tiles.sample_count(t);
    size.add_struct_list(samples, struct_size<wire::CycleSample>());
    for (std::size_t s = 0; s < samples; ++s) {
      size.add_struct(struct_size<wire::ProfileStep>());
      add_step(size, tiles.sample(t, s).step);
    }
  }
  return size.words();
}

// The report's root in `message`, at schema version kProfileSchemaVersion. The report must have
// been measured first.
template <class Tiles>
void build_report(const Tiles& tiles, std::uint64_t clock_hz, capnp::MessageBuilder& message) {
  auto root = message.initRoot<wire::Profile>();
  root.setSchemaVersion(kProfileSchemaVersion);
  root.setClockHz(clock_hz);
  auto built = root.initTiles(static_cast<unsigned>(tiles.size()));
  for (unsigned t = 0; t < built.size(); ++t) {
    built[t].setPhysicalTile(tiles.physical_tile(t));
    auto samples = built[t].initSamples(static_cast<unsigned>(tiles.sample_count(t)));
    for (unsigned s = 0; s < samples.size(); ++s) {
      const auto sample = tiles.sample(t, s);
      samples[s].setStartCycle(sample.start_cycle);
      samples[s].setEndCycle(sample.end_cycle);
      write_step(sample.step, samples[s].initStep());
    }
  }
}

// Measures the report and writes it to `sink` (a byte vector or a kj::OutputStream) as one
// message, with the errors of message::write_message.
template <class Tiles, class Sink>
Result<void> write_report(const Tiles& tiles, std::uint64_t clock_hz, Sink& sink) {
  std::size_t words = 0;
  ZOR_TRY_ASSIGN(words, measure_report(tiles));
  return message::write_message(
      sink, words, [&](capnp::MessageBuilder& message) { build_report(tiles, clock_hz, message); });
}

}  // namespace zor_package::encoding
