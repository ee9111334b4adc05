// Lookups of "country" -> "iso_code" on the GeoLite2 country database: our reader and libmaxminddb
// side by side, both on memory-mapped files, over the same random addresses, given as text and in
// binary (libmaxminddb's socket addresses). Every answer is compared before anything is timed; a
// difference ends the program with status 1.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <benchmark/benchmark.h>
#include <maxminddb.h>

#include "General.MMDBReader.h"
#include "General.MappedFile.h"

namespace {

// This many addresses are made for each family. AnswersAgree makes three comparisons per address
// over two families, so one run compares 6,000,000 answers.
constexpr std::size_t kAddressCount = 1'000'000;

// The environment variable wins over the path compiled in as BRIMLET_GEOLITE2_COUNTRY. Both
// readers open the result of this function, so they see the same database.
std::string DatabasePath()
{
  const char* const path = std::getenv("BRIMLET_GEOLITE2");
  return path != nullptr ? path : BRIMLET_GEOLITE2_COUNTRY;
}

std::vector<std::string> RandomIPv4(std::mt19937& random)
{
  std::vector<std::string> addresses;
  addresses.reserve(kAddressCount);
  // Both bounds are inclusive and every octet is drawn freely, so private, multicast and other
  // addresses without an entry turn up too; for these both sides must answer "".
  std::uniform_int_distribution<unsigned> byte(0, 255);
  for (std::size_t i = 0; i < kAddressCount; ++i)
    addresses.push_back(std::to_string(byte(random)) + '.' + std::to_string(byte(random)) + '.'
                        + std::to_string(byte(random)) + '.' + std::to_string(byte(random)));
  return addresses;
}

// Random addresses under the prefixes the registries hand out, so most of them have an entry.
std::vector<std::string> RandomIPv6(std::mt19937& random)
{
  static constexpr unsigned kPrefixes[] = {0x2001, 0x2400, 0x2600, 0x2800, 0x2a00, 0x2c00};
  std::vector<std::string> addresses;
  addresses.reserve(kAddressCount);
  std::uniform_int_distribution<unsigned> group(0, 0xFFFF);
  // The upper bound is inclusive, hence the minus one: six prefixes give the indexes 0 to 5.
  std::uniform_int_distribution<unsigned> prefix(0, std::size(kPrefixes) - 1);
  // The longest text has five groups of four digits and five colons, 25 characters and the
  // terminating null, so it fits.
  char text[64];
  for (std::size_t i = 0; i < kAddressCount; ++i) {
    const unsigned first = kPrefixes[prefix(random)];
    // 0x2001 stays as it is, while the other prefixes get random low four bits: 0x2a00 with 7
    // becomes 2a07. Five groups are written, so "::" stands for three zero groups.
    std::snprintf(text, sizeof text, "%x:%x:%x:%x::%x", first == 0x2001 ? first : first | (group(random) & 0xF),
                  group(random), group(random), group(random), group(random));
    addresses.emplace_back(text);
  }
  return addresses;
}

// Owns the inputs and both open databases for the whole run. Copying is deleted because the
// destructor closes Database, and a copy would close it a second time.
struct TSetup final {
  TSetup() : File(DatabasePath()), Reader(File.Bytes())
  {
    // Exiting here leaves the object unfinished, so its destructor does not run and MMDB_close is
    // not called on a database that never opened.
    if (MMDB_open(DatabasePath().c_str(), MMDB_MODE_MMAP, &Database) != MMDB_SUCCESS) {
      std::fprintf(stderr, "libmaxminddb cannot open %s\n", DatabasePath().c_str());
      std::exit(1);
    }
    // The fixed seed repeats the same addresses from run to run. IPv6 continues the sequence where
    // IPv4 stopped, so a change to the count or to the IPv4 draws changes every IPv6 address as
    // well.
    std::mt19937 random(20261221);
    IPv4 = RandomIPv4(random);
    IPv6 = RandomIPv6(random);
    // Walking each text list in order gives an address the same index in its text, byte and socket
    // forms; AnswersAgree pairs them by that index.
    for (const int family : {4, 6})
      for (const std::string& address : family == 4 ? IPv4 : IPv6)
        AddBinary(address, family);
  }
  ~TSetup() { MMDB_close(&Database); }
  TSetup(const TSetup&) = delete;
  TSetup& operator=(const TSetup&) = delete;

  // Must stay declared before Reader: members are built in this order, Reader takes its bytes from
  // File, and destruction in reverse drops Reader first.
  TMappedFile File;
  TMMDBReader Reader;
  MMDB_s Database{};
  std::vector<std::string> IPv4;
  std::vector<std::string> IPv6;
  // The same addresses in binary: as bytes for us, as socket addresses for libmaxminddb.
  std::vector<std::array<std::uint8_t, 4>> Bytes4;
  std::vector<std::array<std::uint8_t, 16>> Bytes6;
  std::vector<sockaddr_in> Sock4;
  std::vector<sockaddr_in6> Sock6;

private:
  void AddBinary(const std::string& address, int family)
  {
    if (family == 4) {
      // The new element starts zeroed, port included. The reference stays valid below because only
      // Bytes4 grows after it is taken.
      sockaddr_in& in = Sock4.emplace_back();
      in.sin_family = AF_INET;
      inet_pton(AF_INET, address.c_str(), &in.sin_addr);
      std::memcpy(Bytes4.emplace_back().data(), &in.sin_addr, 4);
    } else {
      sockaddr_in6& in6 = Sock6.emplace_back();
      in6.sin6_family = AF_INET6;
      inet_pton(AF_INET6, address.c_str(), &in6.sin6_addr);
      std::memcpy(Bytes6.emplace_back().data(), &in6.sin6_addr, 16);
    }
  }
};

TSetup& Setup()
{
  // Built on the first call, which comes from AnswersAgree, so opening the databases and making
  // the addresses fall outside every timed loop.
  static TSetup setup;
  return setup;
}

const std::vector<std::string>& Addresses(int family)
{
  return family == 4 ? Setup().IPv4 : Setup().IPv6;
}

// The code as each library answers it; "" when there is none.
std::string OurAnswer(const std::string& address)
{
  const std::optional<nlohmann::json> code = Setup().Reader.Lookup(address, {"country", "iso_code"});
  return code && code->is_string() ? code->get<std::string>() : std::string();
}

std::string TheirAnswer(const std::string& address)
{
  int addressError = 0;
  int lookupError = 0;
  MMDB_lookup_result_s result = MMDB_lookup_string(&Setup().Database, address.c_str(), &addressError, &lookupError);
  MMDB_entry_data_s data{};
  // The order of the tests matters: result.entry may be used only once an entry was found, and
  // data only once the value was read. The path arguments end with nullptr.
  if (addressError != 0 || lookupError != MMDB_SUCCESS || !result.found_entry
      || MMDB_get_value(&result.entry, &data, "country", "iso_code", nullptr) != MMDB_SUCCESS || !data.has_data
      || data.type != MMDB_DATA_TYPE_UTF8_STRING)
    return {};
  // The string lies inside the database and has no terminating null, so its length must come from
  // data_size.
  return {data.utf8_string, data.data_size};
}

std::string OurBinaryAnswer(std::span<const std::uint8_t> address)
{
  const std::optional<std::string_view> code = Setup().Reader.LookupText(address, {"country", "iso_code"});
  return code ? std::string(*code) : std::string();
}

std::string TheirSockaddrAnswer(const sockaddr* address)
{
  // Only one error code is needed here, as there is no text to parse.
  int lookupError = 0;
  MMDB_lookup_result_s result = MMDB_lookup_sockaddr(&Setup().Database, address, &lookupError);
  MMDB_entry_data_s data{};
  if (lookupError != MMDB_SUCCESS || !result.found_entry
      || MMDB_get_value(&result.entry, &data, "country", "iso_code", nullptr) != MMDB_SUCCESS || !data.has_data
      || data.type != MMDB_DATA_TYPE_UTF8_STRING)
    return {};
  return {data.utf8_string, data.data_size};
}

bool AnswersAgree()
{
  std::size_t differing = 0;
  std::size_t found = 0;
  // Counts every difference but prints just the first ten. The increment sits behind the
  // inequality test, so equal answers leave it alone.
  const auto compare = [&](const std::string& address, const std::string& ours, const std::string& theirs) {
    // Counts comparisons rather than addresses: one address with a country can add three.
    found += !ours.empty();
    if (ours != theirs && ++differing <= 10)
      std::fprintf(stderr, "%s: ours \"%s\", libmaxminddb \"%s\"\n", address.c_str(), ours.c_str(), theirs.c_str());
  };
  for (const int family : {4, 6}) {
    const auto& addresses = Addresses(family);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      const std::string& address = addresses[i];
      const std::string text = OurAnswer(address);
      compare(address, text, TheirAnswer(address));
      if (family == 4)
        compare(address, OurBinaryAnswer(Setup().Bytes4[i]),
                TheirSockaddrAnswer(reinterpret_cast<const sockaddr*>(&Setup().Sock4[i])));
      else
        compare(address, OurBinaryAnswer(Setup().Bytes6[i]),
                TheirSockaddrAnswer(reinterpret_cast<const sockaddr*>(&Setup().Sock6[i])));
      // Ties our binary lookup to our text lookup directly. Both arms are converted to a span
      // because arrays of 4 and 16 bytes have no common type.
      compare(address, OurBinaryAnswer(family == 4 ? std::span<const std::uint8_t>(Setup().Bytes4[i])
                                                   : std::span<const std::uint8_t>(Setup().Bytes6[i])),
              text);
    }
  }
  std::printf("Compared %zu answers (%zu with a country): %zu differ\n", 6 * kAddressCount, found, differing);
  return differing == 0;
}

void BM_BrimletIsoCode(benchmark::State& state)
{
  // The benchmark argument is the address family, 4 or 6. One iteration is a pass over all million
  // addresses, so a time of 250 ms means 250 ns per lookup.
  const auto& addresses = Addresses(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (const std::string& address : addresses) {
      auto code = Setup().Reader.Lookup(address, {"country", "iso_code"});
      benchmark::DoNotOptimize(code);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * addresses.size()));
}

void BM_LibmaxminddbIsoCode(benchmark::State& state)
{
  const auto& addresses = Addresses(static_cast<int>(state.range(0)));
  MMDB_s* const database = &Setup().Database;
  for (auto _ : state) {
    for (const std::string& address : addresses) {
      int addressError = 0;
      int lookupError = 0;
      MMDB_lookup_result_s result = MMDB_lookup_string(database, address.c_str(), &addressError, &lookupError);
      MMDB_entry_data_s data{};
      // Without an entry there is no value to read, and data stays zeroed.
      if (result.found_entry)
        MMDB_get_value(&result.entry, &data, "country", "iso_code", nullptr);
      benchmark::DoNotOptimize(data);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * addresses.size()));
}

// A template because the two families use arrays of different sizes, each of which converts to the
// address the reader takes.
template <typename T>
void RunBinary(benchmark::State& state, const std::vector<T>& addresses)
{
  for (auto _ : state) {
    for (const T& address : addresses) {
      auto code = Setup().Reader.LookupText(address, {"country", "iso_code"});
      benchmark::DoNotOptimize(code);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * addresses.size()));
}

void BM_BrimletBinaryIsoCode(benchmark::State& state)
{
  if (state.range(0) == 4)
    RunBinary(state, Setup().Bytes4);
  else
    RunBinary(state, Setup().Bytes6);
}

template <typename T>
void RunSockaddr(benchmark::State& state, const std::vector<T>& addresses)
{
  MMDB_s* const database = &Setup().Database;
  for (auto _ : state) {
    for (const T& address : addresses) {
      int lookupError = 0;
      // Both socket address types start with the family field, from which the library tells what
      // the pointer really refers to.
      MMDB_lookup_result_s result = MMDB_lookup_sockaddr(database, reinterpret_cast<const sockaddr*>(&address), &lookupError);
      MMDB_entry_data_s data{};
      if (result.found_entry)
        MMDB_get_value(&result.entry, &data, "country", "iso_code", nullptr);
      benchmark::DoNotOptimize(data);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * addresses.size()));
}

void BM_LibmaxminddbSockaddrIsoCode(benchmark::State& state)
{
  if (state.range(0) == 4)
    RunSockaddr(state, Setup().Sock4);
  else
    RunSockaddr(state, Setup().Sock6);
}

// The whole record as a JSON tree, for comparison with the path lookup.
void BM_BrimletWholeRecord(benchmark::State& state)
{
  const auto& addresses = Addresses(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (const std::string& address : addresses) {
      auto record = Setup().Reader.Lookup(address);
      benchmark::DoNotOptimize(record);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * addresses.size()));
}

// Registration only notes the function and its arguments; nothing here touches Setup() before main
// runs.
BENCHMARK(BM_BrimletIsoCode)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibmaxminddbIsoCode)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrimletBinaryIsoCode)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibmaxminddbSockaddrIsoCode)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrimletWholeRecord)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
  try {
    // Inside the try because this call also builds the setup, so an exception from opening the
    // database is reported below. Benchmark flags are parsed only after the comparison has passed.
    if (!AnswersAgree())
      return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
