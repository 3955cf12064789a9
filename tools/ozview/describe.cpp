// --info: the file's kind and header, and one line per record or frame.
#include <cstdio>
#include <sstream>

#include "tools/ozview/ozview.h"
#include "tools/ozview/view.h"

namespace ozview {

namespace {

// There is no default label: Unknown, and a value outside the enum, fall to the text after the
// switch.
const char* kind_name(Kind k) {
  switch (k) {
    case Kind::SpriteFile: return "sprite file";
    case Kind::Library: return "sprite library";
    case Kind::Pcx: return "PCX picture";
    case Kind::Fli: return "FLI animation";
    case Kind::Png: return "PNG picture";
    case Kind::Apng: return "APNG animation";
    case Kind::Gif: return "GIF picture";
    case Kind::Archive: return "WAD archive";
    case Kind::Unknown: break;
  }
  return "unknown";
}

// What the end of the file says of the ring frame.
std::string ring_text(const FliHeader& h) {
  switch (h.ring) {
    case RingFrame::Whole: return "(and the ring frame)";
    case RingFrame::Cut:
      return "(the ring frame cut short: it starts at byte " + std::to_string(h.ring_offset) + ", the file ends at " +
             std::to_string(h.file_bytes) + ")";
    case RingFrame::Missing:
      return "(no ring frame: the file ends after frame " + std::to_string(h.frames) + ", at byte " +
             std::to_string(h.file_bytes) + ")";
    case RingFrame::NotReached: break;
  }
  return "(the ring frame not reached)";
}

}  // namespace

// Writes the name and kind, then the part that belongs to the kind, then the line about the
// terminal's colours. The first line is left open, so each case has to end it, either at once or
// after adding its own figures.
std::string describe(const Document& doc) {
  std::ostringstream out;
  const Contents& c = doc.contents;
  out << doc.name << ": " << kind_name(c.kind);
  switch (c.kind) {
    case Kind::SpriteFile:
    case Kind::Library:
      out << ", " << c.pictures.size() << (c.pictures.size() == 1 ? " record" : " records") << ", colours from "
          << doc.palette_from << "\n";
      out << "record  offset  width height collision  data opaque\n";
      for (std::size_t i = 0; i < c.pictures.size(); ++i) {
        const Picture& p = c.pictures[i];
        char line[96];
        // Records are numbered from 0. The widths follow the heading above, so the two must be
        // changed together.
        std::snprintf(line, sizeof line, "%6zu %7zu %6d %6d %9d %5d %6d\n", i, p.offset, p.box_width, p.box_height,
                      p.collision_size, p.data_size, p.opaque);
        out << line;
      }
      break;
    case Kind::Pcx: {
      const PcxHeader& h = c.pcx;
      out << "\n";
      out << "manufacturer " << h.manufacturer << ", version " << h.version << ", encoding " << h.encoding
          << ", bits per pixel " << h.bits_per_pixel << ", planes " << h.planes << "\n";
      // Both corners belong to the window, so 0 to 319 is 320 wide.
      out << "window " << h.xmin << "," << h.ymin << " to " << h.xmax << "," << h.ymax << " ("
          << (h.xmax - h.xmin + 1) << "x" << (h.ymax - h.ymin + 1) << "), " << h.hdpi << "x" << h.vdpi
          << " dpi, bytes per line " << h.bytes_per_line << ", palette info " << h.palette_info << "\n";
      out << "palette marker ";
      // A negative marker means that there is none. Otherwise its low byte is shown as two hex
      // digits: 12 gives 0Ch.
      if (h.palette_marker < 0) {
        out << "missing";
      } else {
        char m[16];
        std::snprintf(m, sizeof m, "%02Xh", h.palette_marker & 0xFF);
        out << m;
      }
      // The decoded picture's size tells the two ways apart, not the header: a picture whose
      // header itself states 320x200 gets the second text.
      if (!c.pictures.empty() && (c.pictures[0].width != 320 || c.pictures[0].height != 200)) {
        out << "; decoded at the size its header states: " << c.pictures[0].width << "x" << c.pictures[0].height;
      } else {
        out << "; decoded as the engine loads it: 320x200";
      }
      if (!c.pictures.empty()) out << ", " << c.pictures[0].opaque << " pixels not colour 0";
      out << "\n";
      break;
    }
    case Kind::Fli: {
      const FliHeader& h = c.fli;
      out << "\n";
      // One speed holds for the whole animation: 7 is 7/70 s, or 100 ms, a frame.
      out << "frames " << h.frames << " " << ring_text(h) << ", speed " << h.speed << " (1/70 s), " << h.width << "x"
          << h.height << ", depth " << h.depth << ", flags " << h.flags << "\n";
      out << "chunk types:";
      // Each pair is a chunk type and how often it was met.
      for (const auto& [type, n] : h.chunk_types) out << " " << type << " (" << n << "x)";
      out << "\n";
      out << " frame  offset   size opaque\n";
      for (std::size_t i = 0; i < c.pictures.size(); ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%6zu %7zu %6d %6d\n", i, c.pictures[i].offset, c.pictures[i].data_size, c.pictures[i].opaque);
        out << line;
      }
      break;
    }
    case Kind::Png:
    case Kind::Apng:
    case Kind::Gif: {
      const FramesInfo& f = c.frames;
      // The pictures are the frames here; the first line goes on with figures for the whole file
      // before it ends.
      out << ", " << f.width << "x" << f.height << ", " << c.pictures.size()
          << (c.pictures.size() == 1 ? " frame" : " frames") << ", "
          << (f.indexed ? "its own palette indices" : "colours mapped to a palette built from them") << ", "
          << f.palette_entries << " palette entries\n";
      out << " frame duration_ms opaque\n";
      for (std::size_t i = 0; i < c.pictures.size(); ++i) {
        char line[64];
        // Unlike an FLI animation, each frame has its own duration, hence a column for it.
        std::snprintf(line, sizeof line, "%6zu %11d %6d\n", i, c.pictures[i].duration_ms, c.pictures[i].opaque);
        out << line;
      }
      break;
    }
    // An archive gets only its kind here; the listing of its members is made by describe_archive.
    case Kind::Archive:
    case Kind::Unknown: out << "\n"; break;
  }
  // The argument comes from the environment and not from the document, so the same file can give a
  // different last line on another terminal.
  if (c.kind != Kind::Unknown) out << terminal_colours_line(host::terminal::environment_hints());
  return out.str();
}

}  // namespace ozview
