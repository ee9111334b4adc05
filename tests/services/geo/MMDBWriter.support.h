#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

// A minimal writer of MaxMind DB files for test fixtures: values are encoded one by one, so a test can
// choose pointers, integer widths and broken bytes where the natural encoding would not show them.
using TBytes = std::vector<std::uint8_t>;

// Control byte(s) of a value: type (extended above 7) and payload size (with its extra size bytes).
[[nodiscard]] TBytes MMDBControl(unsigned type, std::uint64_t size);
[[nodiscard]] TBytes MMDBString(std::string_view text);
// An unsigned integer of type 5 (uint16), 6 (uint32) or 9 (uint64) in as few bytes as it needs.
[[nodiscard]] TBytes MMDBUInt(unsigned type, std::uint64_t value);
[[nodiscard]] TBytes MMDBUInt128(std::uint64_t high, std::uint64_t low);
[[nodiscard]] TBytes MMDBDouble(double value);
// A pointer to a data-section offset; length 0 picks the shortest of the four forms.
[[nodiscard]] TBytes MMDBPointer(std::uint32_t offset, unsigned length = 0);
// Pairs of encoded key and encoded value.
[[nodiscard]] TBytes MMDBMap(std::initializer_list<std::pair<TBytes, TBytes>> entries);
[[nodiscard]] TBytes MMDBArray(std::initializer_list<TBytes> items);
// The natural encoding of a JSON value: unsigned numbers as uint32 or uint64, floats as doubles.
[[nodiscard]] TBytes MMDBValue(const nlohmann::json& value);

// A network of the search tree; a 4-byte address in an IPv6 tree is placed under ::a.b.c.d.
struct TMMDBNetwork final {
  std::vector<std::uint8_t> Address;
  unsigned PrefixBits;
  std::uint32_t DataOffset;
};

struct TMMDBFixture final {
  unsigned RecordSize = 24;
  unsigned IPVersion = 4;
  TBytes Data;
  std::vector<TMMDBNetwork> Networks;
  // Fields added to the generated metadata; a null removes a generated field.
  nlohmann::json Metadata = nlohmann::json::object();
  bool WithMarker = true;

  // Appends an encoded value to the data section and returns its offset.
  std::uint32_t Add(const TBytes& value);
  // The whole file: search tree, separator, data section, marker and metadata.
  [[nodiscard]] TBytes Build() const;
};
