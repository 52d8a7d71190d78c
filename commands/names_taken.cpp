#include "commands/names_taken.h"

#include <array>

#include "image/catalog.h"

std::vector<NameTaken> names_taken(const DiskCatalog& before, const DiskCatalog& now,
                                   const std::vector<std::uint8_t>& written) {
  std::vector<NameTaken> found;
  std::array<bool, DiskGeometry::dir_entry_count> was_first{};
  for (int c = 0; c < before.catalog_count; ++c) was_first[before.catalog_list[c].dir_entry] = true;
  const auto catalog_number = [&](std::uint8_t d) {
    for (int c = 0; c < now.catalog_count; ++c)
      if (now.catalog_list[c].dir_entry == d) return c;
    return -1;
  };
  for (std::size_t i = 0; i < written.size(); ++i) {
    const int c = catalog_number(written[i]);
    if (c < 0) continue;
    const DirRecord& record = now.catalog_list[c].record;
    for (int o = 0; o < now.catalog_count; ++o) {
      const CatalogEntry& other = now.catalog_list[o];
      if (o != c && was_first[other.dir_entry] && same_name(other.record.name, record.name))
        found.push_back({c, o, false});
    }
    for (std::size_t j = 0; j < i; ++j) {
      const int o = catalog_number(written[j]);
      if (o >= 0 && o != c && same_name(now.catalog_list[o].record.name, record.name))
        found.push_back({c, o, true});
    }
  }
  return found;
}

std::string name_taken_text(const NameTaken& taken, const std::string& name) {
  return "Warning: catalog entry #" + std::to_string(taken.entry) + " has the name '" + name +
         "' of catalog entry #" + std::to_string(taken.other) +
         (taken.same_tape ? ", which the same tape wrote before it"
                          : ", which was on the disk already") +
         ": only one of them can be loaded by it; give one another name with -n.";
}
