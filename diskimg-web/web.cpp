// diskimg-web's module: the page's disk, held in memory, and the actions on it.
// Each action copies the disk into a file of the module's in-memory file system,
// runs the library's routine on that file as the command line runs it on an
// image, and takes the file's bytes back only when the routine did all it was
// asked: a refused or failed action leaves the page's disk as it was.
#include <emscripten/bind.h>
#include <emscripten/val.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "diskimg-web/actions.h"
#include "process/run_end.h"

using emscripten::val;

namespace {

val js_lines(const std::vector<std::string>& lines) {
  val array = val::array();
  for (const std::string& line : lines) array.call<void>("push", val(line));
  return array;
}

// The lines of an action in the page's words.
val js_message(const std::vector<std::string>& lines) {
  val array = val::array();
  for (const std::string& line : lines) array.call<void>("push", val(page_words(line)));
  return array;
}

val js_bytes(std::span<const std::uint8_t> bytes) {
  return val::global("Uint8Array").new_(emscripten::typed_memory_view(bytes.size(), bytes.data()));
}

std::vector<std::uint8_t> cpp_bytes(const val& array) {
  return emscripten::convertJSArrayToNumberVector<std::uint8_t>(array);
}

// What the page shows of an action: its messages, and the file it gives.
val js_outcome(const Outcome& outcome) {
  val result = val::object();
  result.set("ok", outcome.ok);
  result.set("status", js_message(outcome.status));
  result.set("alert", js_message(outcome.alert));
  if (outcome.file) {
    result.set("fileName", outcome.file->name);
    result.set("fileBytes", js_bytes(outcome.file->bytes));
  }
  return result;
}

WebDisk& disk() {
  static WebDisk the_disk;
  return the_disk;
}

// Runs an action; what it throws (a stop signal's end of a run, or no memory
// left) is its failure, and the page's disk stays as it was.
template <typename Action>
val guarded(Action&& action) {
  Outcome failed;
  try {
    return js_outcome(action());
  } catch (const RunEnd&) {
    failed.alert.push_back("The action was stopped; the disk is as it was.");
  } catch (const std::exception& error) {
    failed.alert.push_back(std::string("The action failed (") + error.what() +
                           "); the disk is as it was.");
  }
  return js_outcome(failed);
}

val open_image(std::string name, val bytes) {
  return guarded([&] { return disk().open(name, cpp_bytes(bytes)); });
}

// A file larger than any image: only its size is read.
val refuse_large_image(double size) {
  return guarded([&] { return disk().refuse_large(static_cast<off_t>(size)); });
}

val new_blank_disk() {
  return guarded([&] { return disk().blank(); });
}

val add_tapes(val names, val tapes) {
  return guarded([&] {
    std::vector<NamedBytes> given;
    const auto count = names["length"].as<unsigned>();
    for (unsigned i = 0; i < count; ++i)
      given.push_back({names[i].as<std::string>(), cpp_bytes(tapes[i])});
    return disk().add_tapes(given);
  });
}

// The ranges of an action: one text, as typed, or an array of them, as the
// rows selected give them.
std::vector<std::string> cpp_ranges(const val& ranges) {
  if (ranges.isString()) return {ranges.as<std::string>()};
  std::vector<std::string> texts;
  const auto count = ranges["length"].as<unsigned>();
  for (unsigned i = 0; i < count; ++i) texts.push_back(ranges[i].as<std::string>());
  return texts;
}

val extract_range(val ranges) {
  return guarded([&] { return disk().extract(cpp_ranges(ranges)); });
}
val delete_range(val ranges) {
  return guarded([&] { return disk().remove(cpp_ranges(ranges)); });
}
val set_attribute(val ranges, int change) {
  return guarded([&] {
    return disk().set_attribute(cpp_ranges(ranges), static_cast<AttributeChange>(change));
  });
}
val rename_entry_to(std::string range, std::string name) {
  return guarded([&] { return disk().rename(range, name); });
}
val compact() {
  return guarded([&] { return disk().compact(); });
}
val check() {
  return guarded([&] { return disk().check(); });
}
val repair() {
  return guarded([&] { return disk().repair(); });
}
val undo() {
  return guarded([&] { return disk().undo(); });
}
val redo() {
  return guarded([&] { return disk().redo(); });
}
val download(std::string format) {
  return guarded([&] { return disk().download(format); });
}

// The catalog as -l lists it: one row of nine fields per entry, and the free tracks.
val catalog() {
  const CatalogView view = disk().catalog();
  val result = val::object();
  val rows = val::array();
  for (const auto& row : view.rows) rows.call<void>("push", js_lines(row));
  result.set("rows", rows);
  result.set("free", view.free);
  result.set("longest", view.longest);
  result.set("open", view.open);
  result.set("name", view.name);
  result.set("undo", view.undo);
  result.set("redo", view.redo);
  result.set("kept", view.kept);
  result.set("format", view.format);
  val tracks = val::array();
  for (const int owner : disk().track_map()) tracks.call<void>("push", owner);
  result.set("tracks", tracks);
  return result;
}

// The file of a catalog entry as the preview shows it; a screen's picture as the
// RGBA bytes a canvas takes.
val preview(int entry) {
  const PreviewView view = disk().preview(entry);
  val result = val::object();
  result.set("kind", view.kind);
  result.set("title", view.title);
  result.set("text", view.text);
  if (!view.rgba.empty()) result.set("rgba", js_bytes(view.rgba).call<val>("slice"));
  return result;
}

}  // namespace

EMSCRIPTEN_BINDINGS(diskimg_web) {
  emscripten::function("openImage", &open_image);
  emscripten::function("refuseLargeImage", &refuse_large_image);
  emscripten::function("newBlankDisk", &new_blank_disk);
  emscripten::function("addTapes", &add_tapes);
  emscripten::function("extractRange", &extract_range);
  emscripten::function("deleteRange", &delete_range);
  emscripten::function("setAttribute", &set_attribute);
  emscripten::function("renameEntry", &rename_entry_to);
  emscripten::function("compact", &compact);
  emscripten::function("check", &check);
  emscripten::function("repair", &repair);
  emscripten::function("preview", &preview);
  emscripten::function("undo", &undo);
  emscripten::function("redo", &redo);
  emscripten::function("download", &download);
  emscripten::function("catalog", &catalog);
}
