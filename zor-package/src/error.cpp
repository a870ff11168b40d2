/*
 * Turns a PackageError's payload into its kind, its reason text, the fields that belong to one
 * kind, a message for people and a debug form for streams. Each of these visits the payload with
 * one lambda per kind. The accessors for a single kind return nullopt when the payload is any
 * other kind.
 */
#include "zor_package/error.hpp"

#include <ostream>
#include <sstream>

#include "render.hpp"

namespace zor_package {
namespace {

// Joins several lambdas into one visitor, so std::visit calls the one whose parameter matches the
// payload's alternative; an alternative with no matching lambda makes the visit fail to compile.
template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};

}  // namespace

PackageError PackageError::invalid(std::string reason) {
  return PackageError(InvalidReason{std::move(reason)});
}

PackageError PackageError::argument(std::string reason) {
  return PackageError(ArgumentReason{std::move(reason)});
}

ErrorKind PackageError::kind() const {
  return std::visit(Overloaded{
                        [](const CapnpError&) { return ErrorKind::Capnp; },
                        [](const IoError&) { return ErrorKind::Io; },
                        [](const Utf8Error&) { return ErrorKind::Utf8; },
                        [](const SchemaEnumError&) { return ErrorKind::SchemaEnum; },
                        [](const InvalidReason&) { return ErrorKind::Invalid; },
                        [](const ArgumentReason&) { return ErrorKind::Argument; },
                    },
                    payload_);
}

// Utf8 and SchemaEnum errors carry no reason text and give an empty string; their details come
// from utf8() and raw_value().
std::string PackageError::reason() const {
  return std::visit(Overloaded{
                        [](const CapnpError& e) { return e.description; },
                        [](const IoError& e) { return e.code.message(); },
                        [](const Utf8Error&) { return std::string{}; },
                        [](const SchemaEnumError&) { return std::string{}; },
                        [](const InvalidReason& e) { return e.reason; },
                        [](const ArgumentReason& e) { return e.reason; },
                    },
                    payload_);
}

std::optional<std::error_code> PackageError::io_code() const {
  if (const auto* io = std::get_if<IoError>(&payload_)) {
    return io->code;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> PackageError::raw_value() const {
  if (const auto* e = std::get_if<SchemaEnumError>(&payload_)) {
    return e->value;
  }
  return std::nullopt;
}

std::optional<Utf8Error> PackageError::utf8() const {
  if (const auto* e = std::get_if<Utf8Error>(&payload_)) {
    return *e;
  }
  return std::nullopt;
}

// A Utf8Error with error_len 2 and valid_up_to 5 reads "invalid utf-8 sequence of 2 bytes from
// index 5"; without error_len it reads "invalid utf-8 sequence, incomplete from index 5".
std::string PackageError::message() const {
  std::ostringstream out;
  std::visit(Overloaded{
                 [&](const CapnpError& e) { out << "malformed message: " << e.description; },
                 [&](const IoError& e) { out << "input/output error: " << e.code.message(); },
                 [&](const Utf8Error& e) {
                   out << "invalid utf-8 sequence";
                   if (e.error_len) {
                     // Widened to unsigned so the length prints as digits even if its type is a
                     // character type.
                     out << " of " << unsigned{*e.error_len} << " bytes";
                   } else {
                     out << ", incomplete";
                   }
                   out << " from index " << e.valid_up_to;
                 },
                 [&](const SchemaEnumError& e) { out << "enumerant not in schema: " << e.value; },
                 [&](const InvalidReason& e) { out << "invalid package: " << e.reason; },
                 [&](const ArgumentReason& e) { out << "invalid argument: " << e.reason; },
             },
             payload_);
  return out.str();
}

std::ostream& operator<<(std::ostream& os, ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Capnp:
      return os << "Capnp";
    case ErrorKind::Io:
      return os << "Io";
    case ErrorKind::Utf8:
      return os << "Utf8";
    case ErrorKind::SchemaEnum:
      return os << "SchemaEnum";
    case ErrorKind::Invalid:
      return os << "Invalid";
    case ErrorKind::Argument:
      return os << "Argument";
  }
  // Reached only for a value outside the listed enumerators, for which nothing is written.
  return os;
}

// Writes the kind and then the payload in parentheses, with texts passed through render::quoted. A
// Utf8Error without error_len appears as Utf8(valid_up_to: 5, error_len: none), and a
// SchemaEnumError of 9 appears as SchemaEnum(9).
std::ostream& operator<<(std::ostream& os, const PackageError& error) {
  os << error.kind() << '(';
  std::visit(Overloaded{
                 [&](const CapnpError& e) { render::quoted(os, e.description); },
                 [&](const IoError& e) { render::quoted(os, e.code.message()); },
                 [&](const Utf8Error& e) {
                   os << "valid_up_to: " << e.valid_up_to << ", error_len: ";
                   if (e.error_len) {
                     os << unsigned{*e.error_len};
                   } else {
                     os << "none";
                   }
                 },
                 [&](const SchemaEnumError& e) { os << e.value; },
                 [&](const PackageError::InvalidReason& e) { render::quoted(os, e.reason); },
                 [&](const PackageError::ArgumentReason& e) { render::quoted(os, e.reason); },
             },
             error.payload_);
  return os << ')';
}

}  // namespace zor_package
