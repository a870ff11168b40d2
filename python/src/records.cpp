// The package records and the profile records, and their lists.
#include "records.hpp"

#include <pybind11/numpy.h>

#include <array>
#include <string>
#include <string_view>

#include "bindings.hpp"
#include "errors.hpp"
#include "lists.hpp"
#include "zor_package/analysis.hpp"

namespace zor_python {
namespace {

using namespace zor_package;

// Keeps the record that owns a segment's bytes alive, and its bytes registered as exported,
// for as long as a numpy array over them exists.
struct DataExport {
  // Holding the owner as a Python reference keeps the Segment, and with it the vector that data
  // points into, from being freed while this export object lives.
  py::object owner;
  const void* data;

  // The constructor and destructor pair one add_export with one release_export for the same
  // pointer, so the registration lasts exactly as long as this object.
  DataExport(py::object owner_, const void* data_) : owner(std::move(owner_)), data(data_) {
    add_export(data);
  }
  ~DataExport() { release_export(data); }
  // Copying is deleted because a copy would run release_export a second time for a single
  // add_export.
  DataExport(const DataExport&) = delete;
  DataExport& operator=(const DataExport&) = delete;
};

// A writable array over the segment's bytes: writing into it changes the package.
py::array segment_data(const py::object& owner) {
  // The cast is by reference, so the array below points into the record's own vector rather than
  // into a converted copy.
  auto& segment = owner.cast<Segment&>();
  auto size = static_cast<py::ssize_t>(segment.data.size());
  // An empty segment gets a fresh zero-length array with no base, so no export is registered and
  // nothing keeps the owner alive.
  if (size == 0) {
    return py::array_t<std::uint8_t>(0);
  }
  // Casting the unique_ptr hands the DataExport to Python as a _DataExport object, which needs
  // that class registered first; bind_package_records does so. As the array's base, it is dropped
  // only when numpy drops the array, so release_export runs then and not before.
  py::object base = py::cast(std::make_unique<DataExport>(owner, segment.data.data()));
  // Shape {size} with a one-byte stride over the segment's own bytes; because a base is given, the
  // bytes are used where they lie and are not copied.
  return py::array_t<std::uint8_t>({size}, {py::ssize_t{1}}, segment.data.data(), base);
}

// Any object with the buffer protocol (bytes, bytearray, memoryview, a numpy array) of
// one-byte items, copied as its bytes in C order, or an iterable of integers.
Bytes bytes_from(const py::object& value) {
  // Without the buffer protocol, the value goes through pybind11's conversion to Bytes, so a list
  // such as [1, 2, 255] gives three bytes, and anything that conversion rejects raises there.
  if (!PyObject_CheckBuffer(value.ptr())) {
    return value.cast<Bytes>();
  }
  // This first request only reads the item size and accepts strided layouts; a uint16 array, with
  // itemsize 2, is refused here with a TypeError before any byte is copied.
  py::buffer_info info = py::reinterpret_borrow<py::buffer>(value).request();
  if (info.itemsize != 1) {
    throw py::type_error("segment data must be bytes or an array of uint8, not items of " +
                         std::to_string(info.itemsize) + " bytes");
  }
  Py_buffer view{};
  // A second request demands C-contiguous bytes. A strided view such as arr[::2] fails it; the
  // Python error is cleared, and numpy's contiguous copy goes through this function once more,
  // where this request then succeeds.
  if (PyObject_GetBuffer(value.ptr(), &view, PyBUF_C_CONTIGUOUS) != 0) {
    PyErr_Clear();
    return bytes_from(py::module_::import("numpy").attr("ascontiguousarray")(value));
  }
  const auto* first = static_cast<const std::uint8_t*>(view.buf);
  // Exactly view.len bytes are copied, so the result no longer depends on the source object.
  Bytes bytes(first, first + view.len);
  // The view is released once the copy is made; until then, exporters such as bytearray refuse to
  // resize.
  PyBuffer_Release(&view);
  return bytes;
}

void bind_segment(py::module_& m) {
  RecordBinder<Segment> segment(m, "Segment", "One loadable piece of a tile's memory.");
  segment.field("address", &Segment::address).field("memory_size", &Segment::memory_size);
  // data is defined directly on the class instead of through field(), so that its getter can
  // return the numpy array over the bytes instead of the vector.
  segment.cls().def_property(
      "data", [](const py::object& self) { return segment_data(self); },
      [](Segment& self, const py::object& value) {
        // The value is converted before ensure_unborrowed and the assignment, so a value of the
        // wrong kind raises while the segment is still unchanged.
        Bytes data = bytes_from(value);
        // The check is made on the data vector itself, while its callback hands the whole segment,
        // not only the vector, to the storage through add_owned.
        ensure_unborrowed(&self.data, "Segment.data",
                          [&self](Storage& storage) { storage.add_owned(self); });
        self.data = std::move(data);
      },
      "The segment's first bytes as a writable uint8 array over the package's memory; assign "
      "bytes or an array to replace them.");
  // bound_field must come before finish(), which copies the field list into the constructor; a
  // field named after finish() would be refused as an unexpected keyword argument.
  segment.bound_field("data").field("flags", &Segment::flags);
  segment.finish();
}

}  // namespace

void bind_package_records(py::module_& m) {
  // _DataExport must be a registered class before any read of Segment.data, since segment_data
  // casts a DataExport to a Python object. It gets no methods: Python only meets it as an array's
  // base.
  py::class_<DataExport>(m, "_DataExport");
  ListBinder<std::uint32_t>(m, "UInt32List");
  bind_segment(m);
  ListBinder<Segment>(m, "SegmentList");
  // Each record's constructor takes any of its fields by keyword, e.g. TileImage(entry_point=...,
  // segments=...). List fields such as segments are returned by reference, so editing them edits
  // this record.
  RecordBinder<TileImage>(m, "TileImage", "What is loaded into one tile.")
      .field("physical_tile", &TileImage::physical_tile)
      .field("entry_point", &TileImage::entry_point)
      .field("command_address", &TileImage::command_address)
      .field("diagnostic_address", &TileImage::diagnostic_address)
      .field("segments", &TileImage::segments)
      .finish();
  ListBinder<TileImage>(m, "TileImageList");
  RecordBinder<RegionSlice>(m, "RegionSlice", "One piece of a binding.")
      .field("tile", &RegionSlice::tile)
      .field("tile_address", &RegionSlice::tile_address)
      .field("file_offset", &RegionSlice::file_offset)
      .field("size", &RegionSlice::size)
      .finish();
  ListBinder<RegionSlice>(m, "RegionSliceList");
  RecordBinder<Binding> binding(m, "Binding", "A named tensor and where its pieces lie.");
  // finish() returns the py::class_, so byte_len is chained onto the finished class like any other
  // method, and its Result goes through value_or_raise.
  binding.field("name", &Binding::name)
      .field("dtype", &Binding::dtype)
      .field("shape", &Binding::shape)
      .field("slices", &Binding::slices)
      .finish()
      .def(
          "byte_len", [](const Binding& self) { return value_or_raise(self.byte_len()); },
          "The extent: the largest file_offset + size over the slices.");
  ListBinder<Binding>(m, "BindingList");
  RecordBinder<HostPage>(m, "HostPage", "A host page.")
      .field("index", &HostPage::index)
      .field("size", &HostPage::size)
      .finish();
  ListBinder<HostPage>(m, "HostPageList");
  RecordBinder<HostSlice>(m, "HostSlice", "One piece of a host call's data.")
      .field("page", &HostSlice::page)
      .field("page_offset", &HostSlice::page_offset)
      .field("file_offset", &HostSlice::file_offset)
      .field("size", &HostSlice::size)
      .finish();
  ListBinder<HostSlice>(m, "HostSliceList");
  RecordBinder<HostCall>(m, "HostCall", "A host call.")
      .field("name", &HostCall::name)
      .field("command", &HostCall::command)
      .field("phases", &HostCall::phases)
      .field("inputs", &HostCall::inputs)
      .field("outputs", &HostCall::outputs)
      .field("invocations", &HostCall::invocations)
      .field("input_batch_ends", &HostCall::input_batch_ends)
      .field("output_batch_ends", &HostCall::output_batch_ends)
      .finish();
  ListBinder<HostCall>(m, "HostCallList");
  RecordBinder<HostExchange>(m, "HostExchange", "How the host moves data to and from the device.")
      .field("startup_mark", &HostExchange::startup_mark)
      .field("command_page", &HostExchange::command_page)
      .field("command_offset", &HostExchange::command_offset)
      .field("pages", &HostExchange::pages)
      .field("attach_order", &HostExchange::attach_order)
      .field("calls", &HostExchange::calls)
      .finish();
  RecordBinder<EntryPoint>(m, "EntryPoint", "A named entry point.")
      .field("name", &EntryPoint::name)
      .field("command", &EntryPoint::command)
      .field("external_syncs", &EntryPoint::external_syncs)
      .finish();
  ListBinder<EntryPoint>(m, "EntryPointList");
  RecordBinder<DeviceConfigWrite>(m, "DeviceConfigWrite", "A device configuration write.")
      .field("offset", &DeviceConfigWrite::offset)
      .field("value", &DeviceConfigWrite::value)
      .finish();
  ListBinder<DeviceConfigWrite>(m, "DeviceConfigWriteList");
  RecordBinder<TileProfilePlan>(m, "TileProfilePlan", "The profiled steps of one tile.")
      .field("physical_tile", &TileProfilePlan::physical_tile)
      .field("steps", &TileProfilePlan::steps)
      .finish();
  ListBinder<TileProfilePlan>(m, "TileProfilePlanList");
  RecordBinder<DebugSymbol>(m, "DebugSymbol", "A named address.")
      .field("name", &DebugSymbol::name)
      .field("address", &DebugSymbol::address)
      .finish();
  ListBinder<DebugSymbol>(m, "DebugSymbolList");
  // finish() returns the class itself, so NO_TILE becomes a class attribute, DebugRegion.NO_TILE,
  // holding kNoTile.
  RecordBinder<DebugRegion>(m, "DebugRegion", "A named region of a tile's memory, or of none.")
      .field("physical_tile", &DebugRegion::physical_tile)
      .field("address", &DebugRegion::address)
      .field("size", &DebugRegion::size)
      .field("name", &DebugRegion::name)
      .finish()
      .attr("NO_TILE") = DebugRegion::kNoTile;
  ListBinder<DebugRegion>(m, "DebugRegionList");
}

// An enumeration whose members are the library's names, numbered by their position.
template <class Enum, std::size_t N>
void bind_named_enum(py::module_& m, const char* name,
                     const std::array<std::string_view, N>& names) {
  // Member i is given the enumerator value i, so a name array must list its names in enumerator
  // order, starting from 0.
  py::enum_<Enum> binding(m, name);
  for (std::size_t i = 0; i < N; ++i) {
    // std::string makes a null-terminated copy of the name, which a string_view need not be; the
    // copy lives until the call to value() ends.
    binding.value(std::string(names[i]).c_str(), static_cast<Enum>(i));
  }
}

void bind_profile_records(py::module_& m) {
  // Both the enumeration and the STEP_KIND_NAMES tuple below are made from kStepKindNames, so they
  // draw on one list of names.
  bind_named_enum<StepKind>(m, "StepKind", kStepKindNames);
  bind_named_enum<ExchangeActivityKind>(m, "ExchangeActivityKind", kExchangeActivityKindNames);
  // The format facts, as the library spells and numbers them.
  m.attr("STEP_KIND_NAMES") = names_tuple(kStepKindNames);
  m.attr("EXCHANGE_ACTIVITY_KIND_NAMES") = names_tuple(kExchangeActivityKindNames);
  m.attr("CHANGE_STATUS_NAMES") = names_tuple(kChangeStatusNames);
  // These constants are copied once, when the module is bound, from the library's own values.
  m.attr("STEP_KIND_COUNT") = kStepKindCount;
  m.attr("PROFILE_SCHEMA_VERSION") = kProfileSchemaVersion;
  m.attr("PACKAGE_SCHEMA_VERSION") = kPackageSchemaVersion;
  RecordBinder<ProfileExchangeActivity>(m, "ProfileExchangeActivity",
                                        "One stretch of exchange activity within a step.")
      .field("fanout", &ProfileExchangeActivity::fanout)
      .field("paired", &ProfileExchangeActivity::paired)
      .field("kind", &ProfileExchangeActivity::kind)
      .field("start_cycle", &ProfileExchangeActivity::start_cycle)
      .field("end_cycle", &ProfileExchangeActivity::end_cycle)
      .finish();
  ListBinder<ProfileExchangeActivity>(m, "ProfileExchangeActivityList");
  RecordBinder<ProfileMetadata>(m, "ProfileMetadata", "A free-form annotation of a step.")
      .field("name", &ProfileMetadata::name)
      .field("value", &ProfileMetadata::value)
      .finish();
  ListBinder<ProfileMetadata>(m, "ProfileMetadataList");
  RecordBinder<ProfileStep>(m, "ProfileStep", "One profiled stretch of a tile's program.")
      .field("local_index", &ProfileStep::local_index)
      .field("phase", &ProfileStep::phase)
      .field("epoch", &ProfileStep::epoch)
      .field("operation", &ProfileStep::operation)
      .field("kind", &ProfileStep::kind)
      .field("kernel", &ProfileStep::kernel)
      .field("metadata", &ProfileStep::metadata)
      .field("exchange_activities", &ProfileStep::exchange_activities)
      .field("exchange_event_cycles", &ProfileStep::exchange_event_cycles)
      .finish();
  ListBinder<ProfileStep>(m, "ProfileStepList");
  RecordBinder<CycleSample>(m, "CycleSample", "One occurrence of a planned step in a run.")
      .field("step", &CycleSample::step)
      .field("start_cycle", &CycleSample::start_cycle)
      .field("end_cycle", &CycleSample::end_cycle)
      .finish();
  ListBinder<CycleSample>(m, "CycleSampleList");
  RecordBinder<TileProfile>(m, "TileProfile", "The samples of one tile, in step order.")
      .field("physical_tile", &TileProfile::physical_tile)
      .field("samples", &TileProfile::samples)
      .finish();
  ListBinder<TileProfile>(m, "TileProfileList");
}

}  // namespace zor_python
