// The names in a folder, for tests that check what a run left behind.
#pragma once

#include <string>
#include <vector>

// The names of the entries of the folder at `path` but "." and "..", sorted;
// empty when it cannot be read.
std::vector<std::string> folder_names(const std::string& path);
