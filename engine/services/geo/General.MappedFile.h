#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>

// Opening or mapping a file failed; the message names the file and the system's reason.
class EMappedFileError final : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A file mapped read-only into memory, so that readers touch its bytes without a system call.
// The bytes stay valid for the life of the object. The file should be replaced by renaming a new one
// over it, not rewritten in place: shrinking a mapped file makes reads of the lost pages fault.
class TMappedFile final {
public:
  // Throws EMappedFileError when the file cannot be opened, is not a regular file or cannot be mapped.
  explicit TMappedFile(const std::filesystem::path& path);
  ~TMappedFile();
  TMappedFile(const TMappedFile&) = delete;
  TMappedFile& operator=(const TMappedFile&) = delete;
  TMappedFile(TMappedFile&&) = delete;
  TMappedFile& operator=(TMappedFile&&) = delete;

  // The whole file; empty for an empty file.
  [[nodiscard]] std::span<const std::uint8_t> Bytes() const { return {FData, FSize}; }

private:
  const std::uint8_t* FData = nullptr;
  std::size_t FSize = 0;
};
