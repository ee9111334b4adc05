#include "General.MappedFile.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void Fail(const std::filesystem::path& path, const char* what, int error)
{
  throw EMappedFileError("Cannot " + std::string(what) + " \"" + path.string() + "\": " + std::strerror(error));
}

// Closes the descriptor on every path out; the mapping outlives it.
struct TFileDescriptor final {
  int Value;
  ~TFileDescriptor() { ::close(Value); }
};

} // namespace

TMappedFile::TMappedFile(const std::filesystem::path& path)
{
  // O_NONBLOCK: a FIFO in the file's place must not block the open; it fails the regular-file check.
  const TFileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.Value < 0)
    Fail(path, "open", errno);
  struct stat info{};
  if (::fstat(file.Value, &info) != 0)
    Fail(path, "read the size of", errno);
  if (!S_ISREG(info.st_mode))
    Fail(path, "map", EINVAL);
  if (info.st_size == 0)
    return;
  void* const data = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, file.Value, 0);
  if (data == MAP_FAILED)
    Fail(path, "map", errno);
  FData = static_cast<const std::uint8_t*>(data);
  FSize = static_cast<std::size_t>(info.st_size);
}

TMappedFile::~TMappedFile()
{
  if (FData != nullptr)
    ::munmap(const_cast<std::uint8_t*>(FData), FSize);
}
