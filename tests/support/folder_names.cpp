/*
 * Collects a folder's entry names and sorts them, as readdir() promises no order; a folder that
 * cannot be opened looks the same as an empty one.
 */
#include "support/folder_names.h"

#include <dirent.h>

#include <algorithm>

std::vector<std::string> folder_names(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}
