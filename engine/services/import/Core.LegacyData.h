#pragma once

#include <stdexcept>
#include <string>

class TSQLiteDBEx;

// The older version's file cannot be used: it does not open, fails SQLite's quick check, or is not
// a usage file of the older version.
class ELegacyData final : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// "Brimlet.DB" of the older version, beside the current database.
[[nodiscard]] std::string LegacyDBFileName();

// Copies the users and the hourly usage of the older version's database into the current one.
class TLegacyData final {
public:
  explicit TLegacyData(TSQLiteDBEx& db, std::string fileName = LegacyDBFileName());

  // True when the older file was found and imported; false when there is none. The older file is
  // only read. Everything is booked to the first active adapter in one transaction: any failure
  // rolls it back and is thrown (ELegacyData for an unusable file, ESQLiteException otherwise).
  // Running it again replaces the same rows with the same amounts.
  bool ImportOldDatabase();

private:
  TSQLiteDBEx& FDB;
  std::string FFileName;
};
