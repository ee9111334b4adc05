#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

// A fresh folder under the system's temp folder, removed with everything in it on destruction.
class TTempDir final {
public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& Path() const { return FPath; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return FPath / name; }

private:
  std::filesystem::path FPath;
};

// Sets environment variables for the life of the object and restores the old values afterwards.
class TScopedEnv final {
public:
  explicit TScopedEnv(const std::map<std::string, std::string>& values);
  ~TScopedEnv();
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
  std::map<std::string, std::optional<std::string>> FSaved;
};

// Fixture base: a temp folder with XDG_DATA_HOME and XDG_CONFIG_HOME pointing into it, the C locale
// and UTC, so no test writes to a real home or depends on the machine's settings.
class TBrimletTest : public ::testing::Test {
protected:
  TBrimletTest();
  ~TBrimletTest() override;

  [[nodiscard]] const std::filesystem::path& TempPath() const { return FTemp.Path(); }
  [[nodiscard]] std::filesystem::path DataHome() const { return FTemp.Path() / "data"; }
  [[nodiscard]] std::filesystem::path ConfigHome() const { return FTemp.Path() / "config"; }

private:
  TTempDir FTemp;
  TScopedEnv FEnv;
};

// Makes `path` read-only, also for root, to the calling thread and the processes it starts: a
// read-only bind mount in a mount namespace of the thread's own (made on first use). Undone on
// destruction. Needs root, as the test suite runs.
class TReadOnlyPath final {
public:
  explicit TReadOnlyPath(std::filesystem::path path);
  ~TReadOnlyPath();
  TReadOnlyPath(const TReadOnlyPath&) = delete;
  TReadOnlyPath& operator=(const TReadOnlyPath&) = delete;

private:
  std::filesystem::path FPath;
};

[[nodiscard]] std::string ReadFileText(const std::filesystem::path& path);
void WriteFileText(const std::filesystem::path& path, const std::string& text);

// The first column of the first row of sql on the usage database (DB()), under its lock; -1 without
// a row.
[[nodiscard]] int64_t QueryInt64(const std::string& sql);
