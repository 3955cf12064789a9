// --manifest: what a run wrote, as JSON (docs/formats.md has the layout), for
// the build scripts and editors that place the sprites again. Written through
// the file service like every other output of the run, so that it joins the
// run's set and takes its name with the sprite files or not at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace converters {

// A box as the manifest gives it: its top-left corner and its size. An empty
// box (a frame with no inside) has a width or height of 0 or less.
struct ManifestBox {
  int x = 0, y = 0, w = 0, h = 0;
};

struct SheetManifest {
  std::string sheet;    // the input as the user named it
  std::string palette;  // the palette file written, "" for none
  struct Sprite {
    std::string file;  // the sprite file's name, without its folder
    ManifestBox box;   // on the sheet: the inside of its frame
    bool collision = false;  // the record has a collision block
    // With a collision block: the smallest box around its opaque pixels,
    // relative to the sprite's top-left corner; none when no pixel is opaque.
    std::optional<ManifestBox> opaque;
  };
  std::vector<Sprite> sprites;
};

struct AnimationManifest {
  std::vector<std::string> inputs;  // as the user named them
  std::string library;              // its name, without its folder
  std::string palette;              // "" for none
  ManifestBox box;                  // the union box every frame is cut to
  bool collision = false;
  std::vector<std::uint32_t> durations_ms;  // one a frame, in order
};

std::string manifest_json(const SheetManifest& m);
std::string manifest_json(const AnimationManifest& m);

// Writes the text to the file of that name (a name of the file service).
void write_manifest(std::string_view dos_name, const std::string& text);

// A name for the manifest: the file's last component as messages show it.
std::string shown_file(std::string_view dos_name);

}  // namespace converters
