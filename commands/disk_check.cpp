#include "commands/disk_check.h"

#include <cerrno>
#include <cstring>

#include "commands/conversion_hint.h"
#include "image/image_io.h"

DiskRefusal size_refusal(DiskStore& file, off_t size, const std::string& path) {
  if (size == DiskGeometry::disk_size) return {};
  DiskRefusal refusal{DiskRefusal::Kind::size, image_size_refusal(size), {}, 0};
  refusal.hint = conversion_hint(file, path);
  return refusal;
}

std::string other_order_reason(SectorOrder shown, const std::string& path) {
  if (shown == SectorOrder::id)
    return "holds its sectors in sector-ID order (as -di writes them); make an image in the "
           "disk's own order with: diskimg-copy -i " +
           path;
  return "holds its sectors in the disk's own order already; it needs no conversion: the other "
         "commands read it as it is";
}

DiskRefusal directory_refusal(const DirAreaRead& area, SectorOrder expected, bool any_system,
                              const std::string& path, DiskKind& kind) {
  kind = {};
  if (area.whole && !any_system) {
    kind = disk_kind_of(area.bytes);
    if (!kind.is_kavlo()) return {DiskRefusal::Kind::other_system, kind.reason, {}, 0};
  }
  const SectorOrderRead directory = sector_order_of(area);
  if (directory.error != 0)
    return {DiskRefusal::Kind::unreadable,
            io_fault_line(IoFault{IoFault::Kind::read, directory.error}),
            {},
            directory.error};
  if (!directory.evidence) return {};
  const std::optional<SectorOrder> shown = directory.evidence->shown_order();
  if (!shown || *shown == expected) return {};
  return {DiskRefusal::Kind::other_order, other_order_reason(*shown, path), {}, 0};
}

DiskRecognition recognise_disk(DiskStore& file, off_t size, const std::string& path) {
  DiskRecognition recognition;
  recognition.refusal = size_refusal(file, size, path);
  if (recognition.refusal.refused()) return recognition;
  recognition.area = read_dir_area(file);
  recognition.refusal =
      directory_refusal(recognition.area, SectorOrder::image, false, path, recognition.kind);
  return recognition;
}
