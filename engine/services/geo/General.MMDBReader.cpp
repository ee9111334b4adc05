/*
 * Reads MaxMind DB files held in memory: a binary search tree over address bits, whose leaves lead
 * to typed records in a data section. The constructor finds and checks the metadata at the end of
 * the bytes and derives the tree's layout from it; the lookups depend on those checks. A lookup
 * turns the address into bits, walks the tree to a record number, converts that to a file position
 * and lets a fresh TDecoder read the value there. Malformed input ends in EMMDBError, while an
 * address without an entry gives nullopt.
 */
#include "General.MMDBReader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <new>
#include <string>

namespace {

using nlohmann::json;

// The metadata start marker of the MaxMind DB format.
constexpr std::array<std::uint8_t, 14> kMetadataMarker = {0xAB, 0xCD, 0xEF, 'M', 'a', 'x', 'M',
                                                          'i',  'n',  'd',  '.', 'c', 'o', 'm'};
// The metadata sits within this many bytes of the end of the file.
constexpr std::size_t kMetadataWindow = 131072;
// The search tree is followed by 16 zero bytes before the data section.
constexpr std::uint64_t kDataSectionSeparator = 16;
// Nested maps, arrays and pointer hops allowed in one value; real databases use a handful.
constexpr unsigned kMaxDepth = 512;
// Values decoded in one call; bounds what a few pointers to shared subtrees can expand to.
constexpr std::size_t kMaxValues = std::size_t{1} << 20;
// Text bytes (strings and map keys) one call may copy. Real records hold a few KiB; with the value
// cap this bounds what pointers to one large string can expand to.
constexpr std::size_t kMaxBytes = std::size_t{16} << 20;

// Type numbers as stored in the format. Those above 7 do not fit the three type bits of a control
// byte and arrive through the extended form in ReadControl. DecodeValue and SkipValue throw on a
// number not listed here.
enum : unsigned {
  kPointer = 1,
  kString = 2,
  kDouble = 3,
  kUInt16 = 5,
  kUInt32 = 6,
  kMap = 7,
  kUInt64 = 9,
  kUInt128 = 10,
  kArray = 11,
  kBoolean = 14,
};

[[noreturn]] void Corrupt(const std::string& what, std::uint64_t offset)
{
  throw EMMDBError("Corrupt database: " + what + " at offset " + std::to_string(offset));
}

[[noreturn]] void InvalidAddress()
{
  throw EMMDBError("Invalid address format");
}

std::uint64_t BigEndian(const std::uint8_t* bytes, std::size_t count)
{
  // The first byte is the most significant: 0x01 0x02 gives 258. A count of 0 gives 0, and more
  // than 8 bytes would push the first ones out of the result.
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i)
    value = (value << 8) | bytes[i];
  return value;
}

// A value's type and payload size; for a pointer, Size is the file position it leads to.
struct TControl final {
  unsigned Type;
  // Its meaning depends on the type: bytes for strings and numbers, key and value pairs for a map,
  // elements for an array, and the value itself for a boolean.
  std::uint64_t Size;
};

// Decodes values of the data section (or the metadata) with every read checked against the end of
// the bytes. One decoder serves one call, so its value budget is per lookup.
class TDecoder final {
public:
  TDecoder(std::span<const std::uint8_t> bytes, std::uint64_t pointerBase)
    : FBytes(bytes), FPointerBase(pointerBase)
  {
  }

  [[nodiscard]] json Decode(std::size_t pos) { return DecodeValue(pos, 0); }

  [[nodiscard]] std::optional<json> DecodePath(std::size_t pos, std::initializer_list<std::string_view> path)
  {
    unsigned depth = 0;
    if (!Navigate(pos, path, depth))
      return std::nullopt;
    // The depth used up on the way continues here, so path and value share one limit.
    return DecodeValue(pos, depth);
  }

  // The text under the path without copying it; nullopt also when the value there is not a string.
  [[nodiscard]] std::optional<std::string_view> DecodePathText(std::size_t pos,
                                                               std::initializer_list<std::string_view> path)
  {
    unsigned depth = 0;
    if (!Navigate(pos, path, depth))
      return std::nullopt;
    // The value may be a pointer to a shared string, so it is resolved before its type is tested.
    pos = Follow(pos, depth);
    const TControl control = ReadControl(pos);
    if (control.Type != kString)
      return std::nullopt;
    const auto* const text = reinterpret_cast<const char*>(Take(pos, control.Size));
    // The view points into the file's bytes and is valid only as long as they are.
    return std::string_view(text, static_cast<std::size_t>(control.Size));
  }

private:
  // Moves pos to the value under the path of map keys; false when a key is missing.
  bool Navigate(std::size_t& pos, std::initializer_list<std::string_view> path, unsigned& depth)
  {
    for (const std::string_view key : path) {
      // Maps may be stored once and shared through pointers, so each step resolves them first.
      // ReadControl then leaves pos at the map's first key.
      pos = Follow(pos, depth);
      TControl control = ReadControl(pos);
      if (control.Type != kMap)
        return false;
      if (++depth > kMaxDepth)
        Corrupt("values nested too deeply", pos);
      bool found = false;
      // ReadKey leaves pos at the key's value, so a match stops exactly where the next step must
      // start. For country, iso_code the values before country are skipped, then the search
      // repeats inside its map. With duplicate keys the first one wins here, whereas DecodeValue
      // keeps the last.
      for (std::uint64_t i = 0; i < control.Size && !found; ++i) {
        found = ReadKey(pos, depth) == key;
        if (!found)
          SkipValue(pos, depth);
      }
      if (!found)
        return false;
    }
    return true;
  }

  std::uint8_t Byte(std::size_t& pos) const
  {
    if (pos >= FBytes.size())
      Corrupt("data runs past the end of the file", pos);
    return FBytes[pos++];
  }

  const std::uint8_t* Take(std::size_t& pos, std::uint64_t count) const
  {
    // Compared with the bytes left instead of adding count to pos, which could wrap for a huge
    // count. The subtraction cannot wrap because pos never exceeds the size.
    if (count > FBytes.size() - pos)
      Corrupt("data runs past the end of the file", pos);
    const std::uint8_t* const start = FBytes.data() + pos;
    pos += static_cast<std::size_t>(count);
    return start;
  }

  TControl ReadControl(std::size_t& pos) const
  {
    const std::size_t start = pos;
    const std::uint8_t control = Byte(pos);
    // The top three bits of a control byte hold the type and the low five the size.
    unsigned type = control >> 5;
    if (type == kPointer) {
      // Two bits give the number of bytes that follow, 1 to 4. For 1 to 3 bytes the low three bits
      // of the control byte become the top bits of the value; for 4 bytes they are ignored.
      const unsigned length = ((control >> 3) & 3) + 1;
      std::uint64_t value = BigEndian(Take(pos, length), length);
      if (length < 4)
        value |= std::uint64_t{control & 7u} << (8 * length);
      // Each longer form starts where the shorter one ends: one byte plus three bits covers 0 to
      // 2047, so two bytes start at 2048. The bytes 0x28 0x00 0x05 have length 2 and value 5 and
      // lead to FPointerBase + 2053.
      static constexpr std::array<std::uint64_t, 5> kPointerBias = {0, 0, 2048, 526336, 0};
      const std::uint64_t target = FPointerBase + value + kPointerBias[length];
      if (target >= FBytes.size())
        Corrupt("pointer leads outside the file", start);
      return {kPointer, target};
    }
    // Type 0 announces an extended type, stored in the next byte less 7. The bytes 0x03 0x04 start
    // an array (4 + 7 = 11) of three elements. This byte comes before any extra size bytes, so it
    // must be read first.
    if (type == 0)
      type = Byte(pos) + 7u;
    std::uint64_t size = control & 31u;
    // Sizes up to 28 are stored directly; 29, 30 and 31 mean that 1, 2 or 3 size bytes follow. The
    // bytes 0x5D 0x0A start a string of 29 + 10 = 39 bytes.
    if (size >= 29) {
      static constexpr std::array<std::uint64_t, 3> kSizeBias = {29, 285, 65821};
      const std::size_t extra = static_cast<std::size_t>(size) - 28;
      size = kSizeBias[extra - 1] + BigEndian(Take(pos, extra), extra);
    }
    return {type, size};
  }

  // The position of the first value that is not a pointer, starting at pos.
  std::size_t Follow(std::size_t pos, unsigned& depth) const
  {
    for (;;) {
      // A copy is advanced, so the result is the position of the value's control byte and the
      // caller can read it again.
      std::size_t next = pos;
      const TControl control = ReadControl(next);
      if (control.Type != kPointer)
        return pos;
      // Also what ends a chain of pointers that leads back to itself.
      if (++depth > kMaxDepth)
        Corrupt("pointers nested too deeply", pos);
      pos = static_cast<std::size_t>(control.Size);
    }
  }

  std::string_view ReadKey(std::size_t& pos, unsigned depth) const
  {
    const std::size_t start = pos;
    TControl control = ReadControl(pos);
    std::size_t keyPos = pos;
    // A key may be a pointer to shared text. Its text is then read through keyPos, while pos stays
    // just behind the pointer, where the value of the pair begins. For a key stored in place,
    // taking the text must move pos itself.
    std::size_t* cursor = &pos;
    if (control.Type == kPointer) {
      keyPos = Follow(static_cast<std::size_t>(control.Size), depth);
      control = ReadControl(keyPos);
      cursor = &keyPos;
    }
    if (control.Type != kString)
      Corrupt("map key is not a string", start);
    const auto* const text = reinterpret_cast<const char*>(Take(*cursor, control.Size));
    return {text, static_cast<std::size_t>(control.Size)};
  }

  std::uint64_t UInt(std::size_t& pos, const TControl& control, std::uint64_t maxBytes, std::size_t start) const
  {
    // Integers may be stored in fewer bytes than their type allows, and a size of 0 means the
    // value 0. Only a longer one is corrupt.
    if (control.Size > maxBytes)
      Corrupt("integer of " + std::to_string(control.Size) + " bytes", start);
    return BigEndian(Take(pos, control.Size), static_cast<std::size_t>(control.Size));
  }

  json DecodeValue(std::size_t& pos, unsigned depth)
  {
    if (depth > kMaxDepth)
      Corrupt("values nested too deeply", pos);
    // The depth limit alone does not bound the work: arrays of 16 pointers, each to another such
    // array, multiply by 16 per level and would pass a million values at the fifth. Pointers count
    // as values too.
    if (++FValues > kMaxValues)
      Corrupt("record expands to too many values", pos);
    const std::size_t start = pos;
    const TControl control = ReadControl(pos);
    switch (control.Type) {
    case kPointer: {
      // Decoding goes on at a copy, so the caller's pos remains just behind the pointer, where the
      // next sibling starts.
      std::size_t target = static_cast<std::size_t>(control.Size);
      return DecodeValue(target, depth + 1);
    }
    case kString: {
      // Take checks the bounds and Spend the budget, both before the string is allocated.
      const auto* const text = reinterpret_cast<const char*>(Take(pos, control.Size));
      Spend(static_cast<std::size_t>(control.Size), start);
      return std::string(text, static_cast<std::size_t>(control.Size));
    }
    case kDouble:
      if (control.Size != 8)
        Corrupt("double of " + std::to_string(control.Size) + " bytes", start);
      return std::bit_cast<double>(BigEndian(Take(pos, 8), 8));
    case kUInt16:
      return UInt(pos, control, 2, start);
    case kUInt32:
      return UInt(pos, control, 4, start);
    case kUInt64:
      return UInt(pos, control, 8, start);
    case kUInt128: {
      if (control.Size > 16)
        Corrupt("integer of " + std::to_string(control.Size) + " bytes", start);
      const std::size_t size = static_cast<std::size_t>(control.Size);
      const std::uint8_t* const bytes = Take(pos, size);
      // JSON numbers here hold 64 bits, so the value becomes a pair with the low half first. For
      // 10 stored bytes the high half is the first 2 and the low half the last 8; up to 8 bytes
      // leave the high half 0.
      const std::size_t highSize = size > 8 ? size - 8 : 0;
      return json::array({BigEndian(bytes + highSize, size - highSize), BigEndian(bytes, highSize)});
    }
    case kMap: {
      json object = json::object();
      // The count comes from the file and nothing is reserved for it. Each pair consumes bytes and
      // budget, so an exaggerated count ends in an error.
      for (std::uint64_t i = 0; i < control.Size; ++i) {
        const std::string_view key = ReadKey(pos, depth + 1);
        Spend(key.size(), start);
        object[std::string(key)] = DecodeValue(pos, depth + 1);
      }
      return object;
    }
    case kArray: {
      json array = json::array();
      for (std::uint64_t i = 0; i < control.Size; ++i)
        array.push_back(DecodeValue(pos, depth + 1));
      return array;
    }
    case kBoolean:
      // Nothing follows the control bytes of a boolean; the size field is the value, 0 for false.
      return control.Size > 0;
    default:
      throw EMMDBError("Unknown data type " + std::to_string(control.Type));
    }
  }

  // Checked before the bytes are allocated, so a hostile record fails before it costs memory.
  void Spend(std::size_t bytes, std::size_t pos)
  {
    // FBytesSpent never exceeds kMaxBytes, so this subtraction cannot wrap, while adding bytes
    // first might.
    if (bytes > kMaxBytes - FBytesSpent)
      Corrupt("record expands beyond " + std::to_string(kMaxBytes >> 20) + " MiB", pos);
    FBytesSpent += bytes;
  }

  // Steps over a value without decoding it; pointers are not followed, so this is linear in the bytes.
  void SkipValue(std::size_t& pos, unsigned depth) const
  {
    if (depth > kMaxDepth)
      Corrupt("values nested too deeply", pos);
    const TControl control = ReadControl(pos);
    switch (control.Type) {
    case kPointer:
    // ReadControl has already moved pos past the whole of these two.
    case kBoolean:
      return;
    case kString:
    case kDouble:
    case kUInt16:
    case kUInt32:
    case kUInt64:
    case kUInt128:
      Take(pos, control.Size);
      return;
    case kMap:
      for (std::uint64_t i = 0; i < control.Size; ++i) {
        // Once for the key and once for the value; keys have the same encoding as other values.
        SkipValue(pos, depth + 1);
        SkipValue(pos, depth + 1);
      }
      return;
    case kArray:
      for (std::uint64_t i = 0; i < control.Size; ++i)
        SkipValue(pos, depth + 1);
      return;
    default:
      throw EMMDBError("Unknown data type " + std::to_string(control.Type));
    }
  }

  std::span<const std::uint8_t> FBytes;
  // The file position a pointer value of 0 stands for. Positions elsewhere in the decoder count
  // from the start of FBytes.
  std::uint64_t FPointerBase;
  std::size_t FValues = 0;
  std::size_t FBytesSpent = 0;
};

// Runs one decode; running out of memory is reported like any other record the reader cannot use.
template <typename F>
auto Guarded(F&& decode) -> decltype(decode())
{
  try {
    // Only a failed allocation is translated; an EMMDBError from the decoder passes through
    // unchanged.
    return decode();
  } catch (const std::bad_alloc&) {
    throw EMMDBError("Not enough memory to decode the record");
  }
}

std::uint64_t FindMetadata(std::span<const std::uint8_t> stream)
{
  const std::span<const std::uint8_t> window = stream.last(std::min(stream.size(), kMetadataWindow));
  // The last match counts, since the same bytes could also occur earlier inside the data.
  const auto found = std::find_end(window.begin(), window.end(), kMetadataMarker.begin(), kMetadataMarker.end());
  if (found == window.end())
    throw EMMDBError("Cannot find metadata");
  // Converts the place in the window to a file position just behind the marker. For a file of
  // 200000 bytes the window starts at 68928.
  return stream.size() - window.size() + static_cast<std::uint64_t>(found - window.begin()) + kMetadataMarker.size();
}

std::uint64_t UnsignedField(const json& metadata, const char* name, std::uint64_t maxValue)
{
  const auto field = metadata.find(name);
  // The upper bound lets callers narrow the result to the width of their member without losing
  // bits.
  if (field == metadata.end() || !field->is_number_unsigned() || field->get<std::uint64_t>() > maxValue)
    throw EMMDBError(std::string("Invalid metadata field \"") + name + "\"");
  return field->get<std::uint64_t>();
}

bool IsVersion(const json& metadata, const char* name, std::uint64_t expected)
{
  const auto field = metadata.find(name);
  return field != metadata.end() && field->is_number_unsigned() && field->get<std::uint64_t>() == expected;
}

bool IsHexDigit(char c)
{
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned HexValue(char c)
{
  // Expects a character that passed IsHexDigit. Digits sort before letters in ASCII, and 0x20
  // folds the case: 'B' becomes 'b' and gives 11.
  return c <= '9' ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
}

// Decimal parts "a.b.c.d"; fewer than four parts give fewer bytes (no entry), more are malformed.
std::size_t ParseIPv4(std::string_view text, std::array<std::uint8_t, 16>& bytes)
{
  std::size_t count = 0;
  unsigned value = 0;
  std::size_t digits = 0;
  // Runs one step past the end, so the last part is closed by the same code as one followed by a
  // dot. An empty part, as in 1..2, has no digits and is rejected.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      if (digits == 0 || count == 4)
        InvalidAddress();
      bytes[count++] = static_cast<std::uint8_t>(value);
      value = 0;
      digits = 0;
      continue;
    }
    if (text[i] < '0' || text[i] > '9')
      InvalidAddress();
    value = value * 10 + unsigned(text[i] - '0');
    // Tested after each digit, so a long run of digits cannot overflow value.
    if (value > 255)
      InvalidAddress();
    ++digits;
  }
  return count;
}

// Hex groups of up to four digits separated by ":"; an empty text gives no group.
std::size_t ParseGroups(std::string_view text, std::array<std::uint16_t, 8>& groups)
{
  if (text.empty())
    return 0;
  std::size_t count = 0;
  unsigned value = 0;
  std::size_t digits = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ':') {
      // The count is tested before the write below, so a ninth group throws instead of running off
      // the array.
      if (digits == 0 || count == groups.size())
        InvalidAddress();
      groups[count++] = static_cast<std::uint16_t>(value);
      value = 0;
      digits = 0;
      continue;
    }
    if (!IsHexDigit(text[i]) || ++digits > 4)
      InvalidAddress();
    value = (value << 4) | HexValue(text[i]);
  }
  return count;
}

// Eight hex groups, or fewer around one "::" that stands for the zero groups between them.
std::size_t ParseIPv6(std::string_view text, std::array<std::uint8_t, 16>& bytes)
{
  std::array<std::uint16_t, 8> front{};
  std::array<std::uint16_t, 8> back{};
  const std::size_t gap = text.find("::");
  std::size_t frontCount = 0;
  std::size_t backCount = 0;
  if (gap == std::string_view::npos) {
    if (ParseGroups(text, front) != 8)
      InvalidAddress();
    frontCount = 8;
  } else {
    const std::string_view rest = text.substr(gap + 2);
    if (rest.find("::") != std::string_view::npos)
      InvalidAddress();
    frontCount = ParseGroups(text.substr(0, gap), front);
    backCount = ParseGroups(rest, back);
    // The gap must stand for at least one group, so at most seven may be written out.
    if (frontCount + backCount > 7)
      InvalidAddress();
  }
  for (std::size_t i = 0; i < frontCount; ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(front[i] >> 8);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(front[i]);
  }
  for (std::size_t i = 0; i < backCount; ++i) {
    // Groups behind the gap are aligned to the end. In 2001:db8::1 the single back group goes to
    // 16 - 2 = 14. The bytes between are not written, so the caller must pass a zeroed array.
    const std::size_t at = 16 - 2 * (backCount - i);
    bytes[at] = static_cast<std::uint8_t>(back[i] >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(back[i]);
  }
  return 16;
}

// The record of a node selected by bit (0 left, 1 right), for records of RecordBits bits.
template <unsigned RecordBits>
std::uint32_t ReadRecord(const std::uint8_t* node, unsigned bit)
{
  if constexpr (RecordBits == 24) {
    const std::uint8_t* const r = node + 3 * bit;
    return (std::uint32_t{r[0]} << 16) | (std::uint32_t{r[1]} << 8) | r[2];
  } else if constexpr (RecordBits == 28) {
    // The middle byte holds the top nibble of each record: high nibble left, low nibble right.
    const std::uint8_t* const r = node + 4 * bit;
    // A node has seven bytes: three for the left record, the shared one, three for the right. A
    // shared byte of 0xA5 gives the left record the top digit A and the right one 5.
    const std::uint32_t top = bit == 0 ? node[3] >> 4 : node[3] & 0x0Fu;
    return (top << 24) | (std::uint32_t{r[0]} << 16) | (std::uint32_t{r[1]} << 8) | r[2];
  } else {
    const std::uint8_t* const r = node + 4 * bit;
    return (std::uint32_t{r[0]} << 24) | (std::uint32_t{r[1]} << 16) | (std::uint32_t{r[2]} << 8) | r[3];
  }
}

template <unsigned RecordBits>
std::uint32_t WalkTree(const std::uint8_t* tree, std::uint32_t nodeCount, std::uint32_t node,
                       const std::uint8_t* bits, unsigned bitCount)
{
  // Two records of RecordBits bits, in bytes: 24 bits make a node of 6 bytes, 28 of 7 and 32 of 8.
  constexpr unsigned kNodeSize = RecordBits / 4;
  // A number below nodeCount is another node to visit. Equal means no entry and greater leads to
  // data, so the walk stops early at both. The test also keeps the read below inside the tree.
  for (unsigned i = 0; i < bitCount && node < nodeCount; ++i) {
    // Bits are taken from the top of each byte: bit 9 is in byte 1, shifted down by 6.
    const unsigned bit = (bits[i >> 3] >> (7 - (i & 7))) & 1u;
    node = ReadRecord<RecordBits>(tree + std::size_t{node} * kNodeSize, bit);
  }
  return node;
}

} // namespace

TMMDBReader::TMMDBReader(std::span<const std::uint8_t> stream) : FStream(stream)
{
  FMetadataStart = FindMetadata(FStream);
  FMetadata = Guarded([&] {
    return TDecoder(FStream, FSearchTreeSize + kDataSectionSeparator).Decode(FMetadataStart);
  });
  // Checked before the other fields, because their meaning depends on the version.
  if (!FMetadata.is_object() || !IsVersion(FMetadata, "binary_format_major_version", 2)
      || !IsVersion(FMetadata, "binary_format_minor_version", 0))
    throw EMMDBError("Unknown database version");
  FNodeCount = static_cast<std::uint32_t>(UnsignedField(FMetadata, "node_count", UINT32_MAX));
  FRecordSize = static_cast<std::uint16_t>(UnsignedField(FMetadata, "record_size", UINT16_MAX));
  FIPVersion = static_cast<std::uint16_t>(UnsignedField(FMetadata, "ip_version", UINT16_MAX));
  if (FRecordSize != 24 && FRecordSize != 28 && FRecordSize != 32)
    throw EMMDBError("Invalid metadata field \"record_size\"");
  if (FIPVersion != 4 && FIPVersion != 6)
    throw EMMDBError("Invalid metadata field \"ip_version\"");
  FNodeSize = FRecordSize / 4u;
  FSearchTreeSize = std::uint64_t{FNodeSize} * FNodeCount;
  // Every node must lie before the data section, so walking the tree never reads past it.
  if (FSearchTreeSize + kDataSectionSeparator > FMetadataStart - kMetadataMarker.size())
    Corrupt("search tree of " + std::to_string(FNodeCount) + " nodes overlaps the data", FSearchTreeSize);
  static constexpr std::array<std::uint8_t, 12> kZeroBits{};
  // An IPv6 tree keeps IPv4 addresses under 96 zero bits. Walking those once here leaves 32 steps
  // for each IPv4 lookup. It needs the node count and record size set and the tree's bounds
  // checked.
  FIPv4Start = FIPVersion == 6 ? Walk(0, kZeroBits.data(), 96) : 0;
}

std::uint32_t TMMDBReader::Walk(std::uint32_t node, const std::uint8_t* bits, unsigned bitCount) const
{
  const std::uint8_t* const tree = FStream.data();
  // The record size is chosen once per walk rather than at each bit. The constructor admits only
  // three sizes, so the default is 32.
  switch (FRecordSize) {
  case 24:
    return WalkTree<24>(tree, FNodeCount, node, bits, bitCount);
  case 28:
    return WalkTree<28>(tree, FNodeCount, node, bits, bitCount);
  default:
    return WalkTree<32>(tree, FNodeCount, node, bits, bitCount);
  }
}

std::uint32_t TMMDBReader::FindRecord(std::string_view address) const
{
  std::array<std::uint8_t, 16> bytes{};
  std::size_t count = 0;
  if (address.find('.') != std::string_view::npos)
    count = ParseIPv4(address, bytes);
  else if (address.find(':') != std::string_view::npos)
    count = ParseIPv6(address, bytes);
  else
    InvalidAddress();
  // The node count is the tree's own value for no entry, so an incomplete address such as 10.1 is
  // simply not found.
  if (count < 4)
    return FNodeCount;
  if (count == 4)
    return Walk(FIPv4Start, bytes.data(), 32);
  if (FIPVersion == 4)
    throw EMMDBError("Cannot lookup IPv6 in IPv4 database");
  return Walk(0, bytes.data(), 128);
}

std::uint32_t TMMDBReader::FindRecord(std::span<const std::uint8_t> address) const
{
  if (address.size() == 4)
    return Walk(FIPv4Start, address.data(), 32);
  if (address.size() != 16)
    InvalidAddress();
  // An IPv4 tree is only 32 bits deep, so a longer address has no meaning in it.
  if (FIPVersion == 4)
    throw EMMDBError("Cannot lookup IPv6 in IPv4 database");
  return Walk(0, address.data(), 128);
}

std::size_t TMMDBReader::DataPosition(std::uint32_t record) const
{
  // Needs a record above FNodeCount. Record numbers count the separator too: with 1000 nodes of 6
  // bytes, record 1016 gives 16 + 6000 = 6016, the first byte of the data section.
  const std::uint64_t pos = std::uint64_t{record} - FNodeCount + FSearchTreeSize;
  if (pos >= FStream.size())
    Corrupt("search tree record " + std::to_string(record) + " leads outside the file", pos);
  return static_cast<std::size_t>(pos);
}

std::optional<nlohmann::json> TMMDBReader::Lookup(std::string_view address) const
{
  const std::uint32_t record = FindRecord(address);
  // Covers both the no-entry value and a walk that used up its bits while still on an inner node.
  if (record <= FNodeCount)
    return std::nullopt;
  const std::size_t pos = DataPosition(record);
  // A new decoder for each call starts with full budgets and leaves the reader itself unchanged.
  return Guarded([&] { return TDecoder(FStream, FSearchTreeSize + kDataSectionSeparator).Decode(pos); });
}

std::optional<nlohmann::json> TMMDBReader::DecodeRecordPath(std::uint32_t record,
                                                            std::initializer_list<std::string_view> path) const
{
  if (record <= FNodeCount)
    return std::nullopt;
  const std::size_t pos = DataPosition(record);
  // Only the value under the path is turned into JSON; the rest of the record is stepped over.
  return Guarded([&] { return TDecoder(FStream, FSearchTreeSize + kDataSectionSeparator).DecodePath(pos, path); });
}

std::optional<nlohmann::json> TMMDBReader::Lookup(std::string_view address,
                                                  std::initializer_list<std::string_view> path) const
{
  return DecodeRecordPath(FindRecord(address), path);
}

std::optional<nlohmann::json> TMMDBReader::Lookup(std::span<const std::uint8_t> address,
                                                  std::initializer_list<std::string_view> path) const
{
  return DecodeRecordPath(FindRecord(address), path);
}

std::optional<std::string_view> TMMDBReader::LookupText(std::span<const std::uint8_t> address,
                                                        std::initializer_list<std::string_view> path) const
{
  const std::uint32_t record = FindRecord(address);
  if (record <= FNodeCount)
    return std::nullopt;
  // The result refers to the reader's stream, so a caller that outlives those bytes must copy the
  // text.
  return TDecoder(FStream, FSearchTreeSize + kDataSectionSeparator).DecodePathText(DataPosition(record), path);
}
