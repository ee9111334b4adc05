#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

// A database or an address the reader cannot use. Messages: "Cannot find metadata",
// "Unknown database version", "Unknown data type N", "Cannot lookup IPv6 in IPv4 database",
// "Invalid address format", and "Corrupt database: ..." naming the byte offset of the fault.
class EMMDBError final : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Reads IP geolocation databases in the MaxMind DB format 2.0: finds and decodes the metadata, walks
// the search tree for an address and decodes the data record it reaches into a JSON value tree.
//
// The reader borrows the database bytes (usually a TMappedFile's) and keeps only the decoded
// metadata; the bytes must outlive it. Every read is checked against their end, and decoding stops
// with EMMDBError at pointer loops, absurd nesting and values that expand beyond reason (more than a
// million values or 16 MiB of text in one decode, or memory running out), so a hostile
// file cannot crash or hang a lookup. Lookups are const and may run on several threads at once.
class TMMDBReader final {
public:
  // Throws EMMDBError when the bytes are not a usable database.
  explicit TMMDBReader(std::span<const std::uint8_t> stream);
  TMMDBReader(const TMMDBReader&) = delete;
  TMMDBReader& operator=(const TMMDBReader&) = delete;
  TMMDBReader(TMMDBReader&&) = delete;
  TMMDBReader& operator=(TMMDBReader&&) = delete;

  // The record for an IPv4 ("a.b.c.d") or IPv6 (hex groups, one "::") address; nullopt when the tree
  // has no entry for it. An IPv4 address in an IPv6 database is looked up as ::a.b.c.d. Throws
  // EMMDBError for a malformed address, an IPv6 address in an IPv4 database and a corrupt record.
  [[nodiscard]] std::optional<nlohmann::json> Lookup(std::string_view address) const;

  // Only the value under the path of map keys inside the record (for example {"country", "iso_code"}),
  // decoded without building the rest; nullopt when there is no record or it lacks the path.
  [[nodiscard]] std::optional<nlohmann::json> Lookup(std::string_view address,
                                                     std::initializer_list<std::string_view> path) const;

  // The same for an address given as its bytes in network order: 4 for IPv4, 16 for IPv6 (no text
  // to parse, as sockets and connection tables hold them). Other sizes are a malformed address.
  [[nodiscard]] std::optional<nlohmann::json> Lookup(std::span<const std::uint8_t> address,
                                                     std::initializer_list<std::string_view> path) const;
  // A text value under the path as a view into the database bytes, nothing decoded or copied; nullopt
  // also when the value there is not a string.
  [[nodiscard]] std::optional<std::string_view> LookupText(std::span<const std::uint8_t> address,
                                                           std::initializer_list<std::string_view> path) const;

  [[nodiscard]] const nlohmann::json& Metadata() const { return FMetadata; }
  [[nodiscard]] std::uint64_t MetadataStart() const { return FMetadataStart; }
  [[nodiscard]] std::uint32_t NodeCount() const { return FNodeCount; }
  [[nodiscard]] std::uint16_t RecordSize() const { return FRecordSize; }
  [[nodiscard]] std::uint16_t IPVersion() const { return FIPVersion; }

private:
  // The record value the address leads to: below FNodeCount when the bits ran out, FNodeCount when
  // there is no entry, above it for data.
  [[nodiscard]] std::uint32_t FindRecord(std::string_view address) const;
  [[nodiscard]] std::uint32_t FindRecord(std::span<const std::uint8_t> address) const;
  [[nodiscard]] std::uint32_t Walk(std::uint32_t node, const std::uint8_t* bits, unsigned bitCount) const;
  [[nodiscard]] std::size_t DataPosition(std::uint32_t record) const;
  // The value under path in the record FindRecord gave; nullopt for no entry.
  [[nodiscard]] std::optional<nlohmann::json> DecodeRecordPath(std::uint32_t record,
                                                               std::initializer_list<std::string_view> path) const;

  std::span<const std::uint8_t> FStream;
  std::uint64_t FMetadataStart = 0;
  nlohmann::json FMetadata;
  std::uint32_t FNodeCount = 0;
  std::uint32_t FNodeSize = 0;
  std::uint64_t FSearchTreeSize = 0;
  std::uint16_t FRecordSize = 0;
  std::uint16_t FIPVersion = 0;
  // Where IPv4 lookups in an IPv6 tree start: the record reached after 96 zero bits from node 0.
  std::uint32_t FIPv4Start = 0;
};
