/*
 * Appends sub-folder names to the folder the platform class supplies.
 */
#include "OSUtil.h"

std::string TOSUtil::GetCommonDataPath(const std::string& sub1, const std::string& sub2) const {
  std::string path = GetCommonDataFolder();
  // Pointers avoid string copies; "" then "B" appends just "/B".
  for (const std::string* sub : {&sub1, &sub2})
    if (!sub->empty()) path += '/' + *sub;
  return path;
}
