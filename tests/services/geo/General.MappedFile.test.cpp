/*
 * Checks a file's mapped view: its bytes match the content written, and a file that cannot be
 * opened or mapped gives an error with its path and the system's reason.
 */
#include "General.MappedFile.h"

#include <filesystem>
#include <string>

#include "TestSupport.h"

namespace {

class TMappedFileTest : public TBrimletTest {};

TEST_F(TMappedFileTest, MapsTheWholeFile)
{
  // The explicit length keeps the bytes after the zero.
  WriteFileText(TempPath() / "data.bin", std::string("ab\0cd", 5));
  const TMappedFile file(TempPath() / "data.bin");
  EXPECT_EQ(std::string(file.Bytes().begin(), file.Bytes().end()), std::string("ab\0cd", 5));

  // mmap refuses a length of zero, so an empty file is a case of its own.
  WriteFileText(TempPath() / "empty.bin", "");
  EXPECT_TRUE(TMappedFile(TempPath() / "empty.bin").Bytes().empty());
}

TEST_F(TMappedFileTest, NamesTheFileAndTheReasonWhenItCannotMap)
{
  const std::filesystem::path missing = TempPath() / "missing.mmdb";
  struct TCase {
    std::filesystem::path Path;
    std::string Expected;
  };
  // A directory gets past the open and fails later, so it reaches the second message.
  for (const TCase& row : {TCase{missing, "Cannot open \"" + missing.string() + "\": No such file or directory"},
                           TCase{TempPath(), "Cannot map \"" + TempPath().string() + "\": Invalid argument"}}) {
    try {
      const TMappedFile file(row.Path);
      ADD_FAILURE() << "mapped " << row.Path;
    } catch (const EMappedFileError& error) {
      EXPECT_EQ(error.what(), row.Expected);
    }
  }
}

} // namespace
