/*
 * Turns a run's records into indented JSON and stores it. The manifest_json overloads only build a
 * string; write_manifest then puts that string in a file through the file service. Keys come out
 * in the order written here, because ordered_json keeps insertion order.
 */
#include "tools/converters/manifest.h"

#include <nlohmann/json.hpp>

#include "platform/attachments.h"
#include "platform/dos.h"
#include "tools/cli/cli.h"

namespace converters {

namespace {

using Json = nlohmann::ordered_json;

Json box_json(const ManifestBox& b) { return Json{{"x", b.x}, {"y", b.y}, {"w", b.w}, {"h", b.h}}; }

Json optional_name(const std::string& name) { return name.empty() ? Json(nullptr) : Json(name); }

}  // namespace

std::string manifest_json(const SheetManifest& m) {
  Json sprites = Json::array();
  for (const SheetManifest::Sprite& s : m.sprites) {
    Json e = {{"file", s.file}, {"x", s.box.x}, {"y", s.box.y}, {"w", s.box.w}, {"h", s.box.h}};
    // Three outcomes: no key without a collision block, null for a block with no opaque pixel,
    // else the box.
    if (s.collision) e["collision"] = s.opaque ? box_json(*s.opaque) : Json(nullptr);
    sprites.push_back(std::move(e));
  }
  const Json j = {{"sheet", m.sheet}, {"palette", optional_name(m.palette)}, {"sprites", std::move(sprites)}};
  // A name may hold bytes that are not UTF-8: replace turns them into U+FFFD, where the default
  // handler would throw.
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string manifest_json(const AnimationManifest& m) {
  Json frames = Json::array();
  for (const std::uint32_t ms : m.durations_ms) frames.push_back(Json{{"duration_ms", ms}});
  const Json j = {{"inputs", m.inputs},
                  {"library", m.library},
                  {"palette", optional_name(m.palette)},
                  {"box", box_json(m.box)},
                  {"collision", m.collision},
                  {"frames", std::move(frames)}};
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Call it before commit_outputs, as cut_sheet does, so that the file belongs to the set being
// committed.
void write_manifest(std::string_view dos_name, const std::string& text) {
  namespace dos = host::dos;
  dos::File f;
  dos::assign(f, dos_name);
  dos::rewrite(f);
  dos::check_io();
  dos::block_write(f, text.data(), text.size());
  dos::check_io();
  dos::close(f);
  dos::check_io();
}

std::string shown_file(std::string_view dos_name) {
  return std::string(cli::base_name(host::dos::shown_name(dos_name)));
}

}  // namespace converters
