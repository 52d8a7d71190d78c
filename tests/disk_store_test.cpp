// The disk in memory, and the operations on a disk run on it with the store
// failing one call: a failed or short read or write, a failed flush, at every
// call an operation makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commands/delete.h"
#include "commands/rename.h"
#include "commands/setattr.h"
#include "image/catalog.h"
#include "image/image_io.h"
#include "image/memory_store.h"
#include "support/image_builder.h"
#include "support/test_support.h"
#include "tap/entry_tape.h"
#include "tap/tape_source.h"
#include "tap/write.h"

namespace {

using Call = MemoryStore::Call;

TEST(MemoryStore, ReadsWritesCommitsAndDiscards) {
  const Bytes image = pattern_data(DiskStore::size, 3);
  MemoryStore disk(image);
  Bytes got(10);
  EXPECT_EQ(disk.read_at(got, 100), 10);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), image.begin() + 100));
  // Past the end of the disk a read comes up short, as at the end of a file.
  EXPECT_EQ(disk.read_at(got, DiskStore::size - 4), 4);
  EXPECT_EQ(disk.read_at(got, DiskStore::size), 0);

  const Bytes bytes = {1, 2, 3};
  EXPECT_EQ(disk.write_at(bytes, 7), 3);
  EXPECT_TRUE(disk.changed());
  EXPECT_EQ(disk.bytes()[7], 1);
  EXPECT_EQ(disk.committed()[7], image[7]);
  // What a power cut leaves is what the last flush made durable.
  EXPECT_EQ(disk.flushed()[7], image[7]);
  EXPECT_EQ(disk.flush(), 0);
  EXPECT_EQ(disk.flushed()[7], 1);
  disk.discard();
  EXPECT_FALSE(disk.changed());
  EXPECT_EQ(disk.bytes()[7], image[7]);
  EXPECT_EQ(disk.write_at(bytes, 7), 3);
  disk.commit();
  EXPECT_FALSE(disk.changed());
  EXPECT_EQ(disk.committed()[9], 3);
  // A disk takes nothing past its 737280 bytes.
  EXPECT_EQ(disk.write_at(bytes, DiskStore::size - 1), 1);
  EXPECT_EQ(disk.write_at(bytes, DiskStore::size), 0);
  EXPECT_EQ(disk.bytes().size(), DiskStore::size);
}

TEST(MemoryStore, FailsTheChosenCallOnly) {
  struct Case {
    const char* what;
    Call call;
    int number;
    int error;  // 0: the call comes up short, at `count` bytes
    std::size_t count;
    std::vector<long> results;  // of three reads, writes or flushes of 8 bytes
  };
  const std::vector<Case> cases = {
      {"the second read fails", Call::read, 2, EIO, 0, {8, -1, 8}},
      {"the first read is short", Call::read, 1, 0, 3, {3, 8, 8}},
      {"the third write fails", Call::write, 3, ENOSPC, 0, {8, 8, -1}},
      {"the second write is short", Call::write, 2, 0, 5, {8, 5, 8}},
      {"the first flush fails", Call::flush, 1, EIO, 0, {-1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryStore disk;
    if (c.error != 0)
      disk.fail(c.call, c.number, c.error);
    else
      disk.fail_short(c.call, c.number, c.count);
    Bytes buffer(8, 0x11);
    std::vector<long> results;
    for (int k = 0; k < 3; ++k) {
      errno = 0;
      long result = 0;
      if (c.call == Call::read) result = disk.read_at(buffer, 64);
      if (c.call == Call::write) result = disk.write_at(buffer, 64);
      if (c.call == Call::flush) result = disk.flush() == 0 ? 0 : -1;
      if (result == -1 && c.call != Call::flush) {
        EXPECT_EQ(errno, c.error);
      }
      results.push_back(result);
    }
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(disk.calls(c.call), 3);
  }
}

// A disk of three files, the second of three tracks, and a tape of two more.
const SampleFile first_file = file_of(type_code, "first", 300, 1);
const SampleFile long_file = file_of(type_prog, "long", 20000, 2);
const SampleFile last_file = file_of(type_code, "last", 9216, 3);

Bytes three_files() {
  ImageBuilder image;
  int d = 0;
  for (const SampleFile& f : {first_file, long_file, last_file}) d += image.file(d, f);
  return image.bytes();
}

const Bytes new_tape =
    tape_of({file_of(type_code, "new one", 12000, 4), file_of(type_code, "two", 10, 5)});

// The data block of an entry's tape: the file's bytes, whatever its name.
Bytes data_block(const EntryTape& tape) {
  return Bytes(tape.bytes.begin() + tap_header_block_size, tape.bytes.end());
}

// The data blocks of the entries the disk lists; empty when its scan fails.
std::multiset<Bytes> listed_files(MemoryStore& disk, bool& scanned) {
  const CatalogRead scan = read_catalog(disk);
  scanned = scan.failure == CatalogRead::Failure::none;
  std::multiset<Bytes> files;
  for (int c = 0; scanned && c < scan.catalog.catalog_count; ++c) {
    const EntryTape tape =
        read_entry_tape(disk, scan.catalog, scan.catalog.catalog_list[c].dir_entry);
    EXPECT_EQ(tape.error, 0);
    files.insert(data_block(tape));
  }
  return files;
}

struct Operation {
  const char* what;
  // Runs the operation on ctx, whose disk and catalog are set.
  std::function<void(RunContext&)> run;
};

std::vector<Operation> operations() {
  return {
      {"write a tape",
       [](RunContext& ctx) {
         TapeOpening opening = tape_source_of("new.tap", new_tape);
         WriteObserver silent;
         write_tape(ctx, "new.tap", std::move(*opening.source), silent);
       }},
      {"delete two entries",
       [](RunContext& ctx) {
         RangeObserver silent;
         delete_entries(ctx, 0, 1, silent);
       }},
      {"rename an entry of three tracks",
       [](RunContext& ctx) {
         RenameObserver silent;
         DiskName name{};
         std::fill(name.begin(), name.end(), ' ');
         std::copy_n("renamed", 7, name.begin());
         rename_entry(ctx, 1, name, silent);
       }},
      {"protect every entry",
       [](RunContext& ctx) {
         RangeObserver silent;
         set_attributes(ctx, 0, 2, AttributeChange::read_only, silent);
       }},
  };
}

// The disk after an operation, and what of it the last flush that succeeded made
// durable: what a power cut right after the operation would leave.
struct DiskAfter {
  std::unique_ptr<MemoryStore> written;
  std::unique_ptr<MemoryStore> durable;
};

// Runs `op` on a disk of three files that `fault` makes fail.
DiskAfter run_on_disk(const Operation& op, const std::function<void(MemoryStore&)>& fault,
                      int& faults) {
  auto disk = std::make_unique<MemoryStore>(three_files());
  MemoryStore& store = *disk;
  RunContext ctx;
  ctx.catalog = read_catalog(store).catalog;
  fault(store);
  ctx.disk = std::move(disk);
  op.run(ctx);
  faults = ctx.io_error_count;
  return {std::make_unique<MemoryStore>(store.bytes()),
          std::make_unique<MemoryStore>(store.flushed())};
}

// Every file a disk lists after an operation is one it held before or one the
// operation wrote, whole: a failed write or flush anywhere leaves no listed file
// with bytes it never had, neither on the disk nor in what was made durable. An
// operation that nothing failed ends with all it wrote flushed.
TEST(DiskOperations, AFailedWriteOrFlushAtEveryCallLeavesOnlyWholeFiles) {
  std::set<Bytes> known;
  std::vector<SampleFile> files = {first_file, long_file, last_file};
  for (const SampleFile& f : tap_files(new_tape)) files.push_back(f);
  for (const SampleFile& f : files) {
    const Bytes pair = pair_of(f);
    known.insert(Bytes(pair.begin() + tap_header_block_size, pair.end()));
  }
  for (const Operation& op : operations()) {
    SCOPED_TRACE(op.what);
    int faults = 0;
    // The clean run counts the calls the faults then go through.
    {
      RunContext ctx;
      auto disk = std::make_unique<MemoryStore>(three_files());
      MemoryStore& store = *disk;
      ctx.catalog = read_catalog(store).catalog;
      ctx.disk = std::move(disk);
      op.run(ctx);
      EXPECT_EQ(ctx.io_error_count, 0);
      const Bytes clean(store.bytes().begin(), store.bytes().end());
      EXPECT_NE(clean, three_files());
      EXPECT_TRUE(std::ranges::equal(store.flushed(), store.bytes()));
      for (const Call call : {Call::write, Call::flush}) {
        const int calls = store.calls(call);
        ASSERT_GT(calls, 0);
        for (int n = 1; n <= calls; ++n) {
          SCOPED_TRACE(testing::Message() << (call == Call::write ? "write " : "flush ") << n);
          const auto after = run_on_disk(
              op, [&](MemoryStore& s) { s.fail(call, n, EIO); }, faults);
          // A fault is told, or mended: a failed write of a run of blank
          // tracks is made again sector by sector.
          EXPECT_TRUE(faults > 0 || std::ranges::equal(after.written->bytes(), clean));
          for (MemoryStore* disk : {after.written.get(), after.durable.get()}) {
            bool scanned = false;
            for (const Bytes& file : listed_files(*disk, scanned))
              EXPECT_TRUE(known.contains(file)) << file.size() << " bytes";
            EXPECT_TRUE(scanned);
          }
        }
      }
      // A short write is no failure: the rest goes out with the next call.
      const int writes = store.calls(Call::write);
      for (int n = 1; n <= writes; ++n) {
        SCOPED_TRACE(testing::Message() << "short write " << n);
        const auto after = run_on_disk(
            op, [&](MemoryStore& s) { s.fail_short(Call::write, n, 1); }, faults);
        EXPECT_EQ(faults, 0);
        EXPECT_TRUE(std::ranges::equal(after.written->bytes(), clean));
      }
    }
  }
}

TEST(DiskOperations, AnEntryReadFromAFailingDiskTellsTheFailure) {
  struct Case {
    const char* what;
    std::function<void(MemoryStore&)> fault;
    int error;
  };
  const std::vector<Case> cases = {
      {"a failed read", [](MemoryStore& s) { s.fail(Call::read, 2, EIO); }, EIO},
      {"a short read", [](MemoryStore& s) { s.fail_short(Call::read, 1, 100); }, EIO},
      {"no fault", [](MemoryStore&) {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryStore disk(three_files());
    const CatalogRead scan = read_catalog(disk);
    ASSERT_EQ(scan.failure, CatalogRead::Failure::none);
    c.fault(disk);
    const EntryTape tape =
        read_entry_tape(disk, scan.catalog, scan.catalog.catalog_list[1].dir_entry);
    EXPECT_EQ(tape.error, c.error);
    if (c.error == 0) {
      EXPECT_EQ(tape.bytes, pair_of(long_file));
    }
  }
}

TEST(DiskOperations, TheScanOfAFailingDiskReadsRecordByRecordOrTellsTheFailure) {
  const Bytes image = three_files();
  MemoryStore whole(image);
  const CatalogRead expected = read_catalog(whole);
  ASSERT_EQ(expected.failure, CatalogRead::Failure::none);
  // A short read of the directory area: the records are then read one by one.
  MemoryStore cut(image);
  cut.fail_short(Call::read, 1, 1000);
  const CatalogRead again = read_catalog(cut);
  EXPECT_EQ(again.failure, CatalogRead::Failure::none);
  EXPECT_EQ(again.catalog.catalog_count, expected.catalog.catalog_count);
  EXPECT_EQ(cut.calls(Call::read), 1 + DiskGeometry::dir_entry_count);
  // A failed read of the fourth record on that second way is told for it.
  MemoryStore failing(image);
  failing.fail_short(Call::read, 1, 0);
  failing.fail(Call::read, 5, EIO);
  const CatalogRead failed = read_catalog(failing);
  EXPECT_EQ(failed.failure, CatalogRead::Failure::read_error);
  EXPECT_EQ(failed.error, EIO);
  EXPECT_EQ(failed.dir_entry, 3);
}

}  // namespace
