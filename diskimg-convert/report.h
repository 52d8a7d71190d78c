// What diskimg-convert tells of a disk read from a file: the sectors that are
// missing or bad, and the whole description that --info prints.
#pragma once

#include <string>
#include <vector>

#include "formats/disk_sectors.h"

// One line per sector of the disk that is missing or has a bad CRC
// ("cylinder 5 head 1 sector 7: bad CRC"), or per side of which every sector is
// missing ("cylinder 5 head 1: all 18 sectors missing"); in disk order.
std::vector<std::string> sector_problems(const DiskSectors& disk);

// The description of `reading`, read from `path`: format and header, geometry,
// sector IDs of each track side in the order they lie on it, and the sectors' state.
std::string describe(const std::string& path, const DiskReading& reading);
