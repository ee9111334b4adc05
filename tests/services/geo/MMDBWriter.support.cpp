/*
 * Encodes single values as MaxMind DB bytes and assembles whole files from them. A value is its
 * type and size followed by its payload; maps and arrays join values that are already encoded. In
 * a fixture, Add puts a value into the data section and returns the offset that a network needs as
 * its DataOffset. Build then turns the networks into a binary search tree and writes the sections
 * in their fixed order.
 */
#include "MMDBWriter.support.h"

#include <array>
#include <bit>
#include <stdexcept>

namespace {

void Append(TBytes& to, const TBytes& bytes)
{
  to.insert(to.end(), bytes.begin(), bytes.end());
}

void AppendBigEndian(TBytes& to, std::uint64_t value, unsigned count)
{
  for (unsigned i = count; i-- > 0;)
    to.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Zero needs no byte, so the integer 0 is encoded as control bytes alone.
unsigned BytesNeeded(std::uint64_t value)
{
  unsigned count = 0;
  for (; value != 0; value >>= 8)
    ++count;
  return count;
}

} // namespace

TBytes MMDBControl(unsigned type, std::uint64_t size)
{
  TBytes bytes;
  // Three bits hold the type. Above 7 they are zero and the next byte holds type - 7, so type 9
  // gives 0 and then 2, ahead of the size bytes.
  const unsigned shortType = type > 7 ? 0 : type;
  std::uint8_t sizeBits = 0;
  TBytes sizeBytes;
  // Sizes below 29 fit the five low bits. The marks 29, 30 and 31 announce one, two or three bytes
  // with the size less the start of its range: 300 gives mark 30 and 300 - 285 = 15, written 00
  // 0F.
  if (size < 29) {
    sizeBits = static_cast<std::uint8_t>(size);
  } else if (size < 285) {
    sizeBits = 29;
    AppendBigEndian(sizeBytes, size - 29, 1);
  } else if (size < 65821) {
    sizeBits = 30;
    AppendBigEndian(sizeBytes, size - 285, 2);
  } else {
    sizeBits = 31;
    AppendBigEndian(sizeBytes, size - 65821, 3);
  }
  bytes.push_back(static_cast<std::uint8_t>((shortType << 5) | sizeBits));
  if (type > 7)
    bytes.push_back(static_cast<std::uint8_t>(type - 7));
  Append(bytes, sizeBytes);
  return bytes;
}

TBytes MMDBString(std::string_view text)
{
  TBytes bytes = MMDBControl(2, text.size());
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

TBytes MMDBUInt(unsigned type, std::uint64_t value)
{
  const unsigned count = BytesNeeded(value);
  TBytes bytes = MMDBControl(type, count);
  AppendBigEndian(bytes, value, count);
  return bytes;
}

TBytes MMDBUInt128(std::uint64_t high, std::uint64_t low)
{
  const unsigned count = high != 0 ? 8 + BytesNeeded(high) : BytesNeeded(low);
  TBytes bytes = MMDBControl(10, count);
  if (count > 8)
    AppendBigEndian(bytes, high, count - 8);
  // Below a non-zero high half, the low half keeps its leading zeros: high 1 and low 5 give 9
  // bytes, 01, seven times 00 and 05.
  AppendBigEndian(bytes, low, count > 8 ? 8 : count);
  return bytes;
}

TBytes MMDBDouble(double value)
{
  TBytes bytes = MMDBControl(3, 8);
  AppendBigEndian(bytes, std::bit_cast<std::uint64_t>(value), 8);
  return bytes;
}

TBytes MMDBPointer(std::uint32_t offset, unsigned length)
{
  // Indexed by length. The two-byte and three-byte forms count from where the shorter form ends;
  // the four-byte form holds the plain offset.
  static constexpr std::array<std::uint64_t, 5> kBias = {0, 0, 2048, 526336, 0};
  if (length == 0)
    length = offset < 2048 ? 1 : offset < 526336 ? 2 : offset < 134744064 ? 3 : 4;
  if (offset < kBias[length])
    throw std::logic_error("pointer offset too small for its length");
  const std::uint64_t value = offset - kBias[length];
  // The control byte carries the top three bits of the shorter forms: offset 1000 is 0x3E8 and
  // gives 23 E8, while 3000 - 2048 = 0x3B8 gives 28 03 B8.
  const std::uint64_t top = length < 4 ? value >> (8 * length) : 0;
  TBytes bytes{static_cast<std::uint8_t>((1u << 5) | ((length - 1) << 3) | top)};
  AppendBigEndian(bytes, value, length);
  return bytes;
}

TBytes MMDBMap(std::initializer_list<std::pair<TBytes, TBytes>> entries)
{
  TBytes bytes = MMDBControl(7, entries.size());
  for (const auto& [key, value] : entries) {
    Append(bytes, key);
    Append(bytes, value);
  }
  return bytes;
}

TBytes MMDBArray(std::initializer_list<TBytes> items)
{
  TBytes bytes = MMDBControl(11, items.size());
  for (const TBytes& item : items)
    Append(bytes, item);
  return bytes;
}

TBytes MMDBValue(const nlohmann::json& value)
{
  switch (value.type()) {
  case nlohmann::json::value_t::string:
    return MMDBString(value.get_ref<const std::string&>());
  case nlohmann::json::value_t::number_unsigned:
  case nlohmann::json::value_t::number_integer: {
    const auto number = value.get<std::uint64_t>();
    return MMDBUInt(number <= UINT32_MAX ? 6 : 9, number);
  }
  case nlohmann::json::value_t::number_float:
    return MMDBDouble(value.get<double>());
  case nlohmann::json::value_t::boolean:
    // A boolean has no payload; its size field is the value.
    return MMDBControl(14, value.get<bool>() ? 1 : 0);
  case nlohmann::json::value_t::object: {
    TBytes bytes = MMDBControl(7, value.size());
    for (const auto& [key, item] : value.items()) {
      Append(bytes, MMDBString(key));
      Append(bytes, MMDBValue(item));
    }
    return bytes;
  }
  case nlohmann::json::value_t::array: {
    TBytes bytes = MMDBControl(11, value.size());
    for (const auto& item : value)
      Append(bytes, MMDBValue(item));
    return bytes;
  }
  default:
    throw std::logic_error("value has no MaxMind DB encoding");
  }
}

std::uint32_t TMMDBFixture::Add(const TBytes& value)
{
  const auto offset = static_cast<std::uint32_t>(Data.size());
  Append(Data, value);
  return offset;
}

TBytes TMMDBFixture::Build() const
{
  // Each record refers to nothing, a node or a data offset until the node count is known.
  enum class TKind { Empty, Node, Data };
  struct TRecord {
    TKind Kind = TKind::Empty;
    std::uint32_t Value = 0;
  };
  std::vector<std::array<TRecord, 2>> nodes(1);
  for (const TMMDBNetwork& network : Networks) {
    std::vector<std::uint8_t> address = network.Address;
    unsigned prefixBits = network.PrefixBits;
    // Twelve zero bytes in front add 96 bits to the prefix: an IPv4 /24 becomes a /120.
    if (IPVersion == 6 && address.size() == 4) {
      address.insert(address.begin(), 12, 0);
      prefixBits += 96;
    }
    std::size_t node = 0;
    for (unsigned i = 0; i < prefixBits; ++i) {
      const unsigned bit = (address[i / 8] >> (7 - i % 8)) & 1u;
      if (i + 1 == prefixBits) {
        nodes[node][bit] = {TKind::Data, network.DataOffset};
      } else {
        // A data record on the path gives way to a node with two empty records, so overlapping
        // networks do not combine: the later one replaces the earlier.
        if (nodes[node][bit].Kind != TKind::Node) {
          // The index is read before the vector grows, and nodes are linked by index because
          // growing can invalidate references.
          nodes[node][bit] = {TKind::Node, static_cast<std::uint32_t>(nodes.size())};
          nodes.emplace_back();
        }
        node = nodes[node][bit].Value;
      }
    }
  }

  const auto nodeCount = static_cast<std::uint32_t>(nodes.size());
  const auto recordValue = [&](const TRecord& record) -> std::uint64_t {
    // The node count itself means that there is no data. Larger values point past the 16 separator
    // bytes written below: 3 nodes and offset 5 give 3 + 16 + 5 = 24.
    const std::uint64_t value = record.Kind == TKind::Empty  ? nodeCount
                                : record.Kind == TKind::Node ? record.Value
                                                             : std::uint64_t{nodeCount} + 16 + record.Value;
    if (value >> RecordSize != 0)
      throw std::logic_error("record does not fit the record size");
    return value;
  };
  TBytes file;
  for (const auto& node : nodes) {
    const std::uint64_t left = recordValue(node[0]);
    const std::uint64_t right = recordValue(node[1]);
    // Two 28-bit records share 7 bytes, the middle one holding both top nibbles, left first:
    // 0x1234567 and 0x89ABCDE give 23 45 67 18 9A BC DE.
    if (RecordSize == 28) {
      AppendBigEndian(file, left & 0xFFFFFF, 3);
      file.push_back(static_cast<std::uint8_t>(((left >> 24) << 4) | (right >> 24)));
      AppendBigEndian(file, right & 0xFFFFFF, 3);
    } else {
      AppendBigEndian(file, left, RecordSize / 8);
      AppendBigEndian(file, right, RecordSize / 8);
    }
  }
  file.insert(file.end(), 16, 0);
  Append(file, Data);

  nlohmann::json metadata = {
    {"binary_format_major_version", 2u}, {"binary_format_minor_version", 0u},
    {"node_count", nodeCount},           {"record_size", RecordSize},
    {"ip_version", IPVersion},           {"database_type", "Brimlet-Test"},
    {"languages", {"en"}},               {"description", {{"en", "Test fixture"}}},
    {"build_epoch", 1700000000u},
  };
  for (const auto& [key, value] : Metadata.items()) {
    if (value.is_null())
      metadata.erase(key);
    else
      metadata[key] = value;
  }
  if (WithMarker)
    Append(file, {0xAB, 0xCD, 0xEF, 'M', 'a', 'x', 'M', 'i', 'n', 'd', '.', 'c', 'o', 'm'});
  Append(file, MMDBValue(metadata));
  return file;
}
