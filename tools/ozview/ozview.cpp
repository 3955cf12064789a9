#include "tools/ozview/ozview.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/exit_codes.h"
#include "platform/dos.h"
#include "tools/cli/cli.h"
#include "tools/ozview/input.h"
#include "tools/ozview/png_export.h"
#include "tools/ozview/sheet.h"

namespace ozview {

namespace {

constexpr cli::Program kProgram = {
    "ozview",
    "ozview [-p PALETTE] [-m MEMBER] [--aspect=RATIO] FILE\n"
    "ozview [-p PALETTE] [-m MEMBER] --png DIR [--grid] FILE\n"
    "ozview --info [-p PALETTE] [-m MEMBER] FILE\n"
    "ozview --sheet OUT.png [-p PALETTE] [-m MEMBER] FILE\n"
    "ozview -h | --help | --version",
    "",
};

constexpr char kHelp[] =
    "Usage: ozview [-p PALETTE] [-m MEMBER] [--aspect=RATIO] FILE\n"
    "       ozview [-p PALETTE] [-m MEMBER] --png DIR [--grid] FILE\n"
    "       ozview --info [-p PALETTE] [-m MEMBER] FILE\n"
    "       ozview --sheet OUT.png [-p PALETTE] [-m MEMBER] FILE\n"
    "       ozview -h | --help | --version\n"
    "Shows a sprite file (.OZS), a sprite library (.ozl), a PCX picture, an FLI\n"
    "animation, a PNG, an APNG or a GIF, told apart by its content: in the\n"
    "terminal, as PNG files, or as text.\n"
    "\n"
    "  -p, --palette=PALETTE  colours of sprites: a 768-byte palette file (.pal);\n"
    "                         else the .pal of the same stem beside FILE, else the\n"
    "                         standard VGA palette of mode 13h\n"
    "  -m, --member=MEMBER    take MEMBER from FILE, a WAD archive\n"
    "      --aspect=RATIO     in the terminal: 1:1 square pixels (the default), or 4:3\n"
    "                         as mode 13h filled a 4:3 screen (key a toggles it)\n"
    "      --png=DIR          write DIR/STEM.png, or DIR/STEM-000.png ... one per\n"
    "                         record or frame (indexed, colour 0 transparent)\n"
    "      --grid             with --png, also DIR/STEM-grid.png: all side by side\n"
    "      --info             one line per record or frame, and the file's header\n"
    "      --sheet=OUT.png    the records of a sprite file or library as a sprite\n"
    "                         sheet, each in a frame, that pcx2ozs cuts back\n"
    "                         into the same records\n"
    "  -h, --help             show this help and exit\n"
    "      --version          show the version and exit\n"
    "\n"
    "Keys: Left/Right/Home/End move, Space plays, + - 0 zoom (0 fits), hjkl or\n"
    "Ctrl+arrows pan, a 4:3, b background, c collision extents, ? key hints,\n"
    "q or Esc quits.\n"
    "\n"
    "Exit: 0 done, 64 usage, 65 damaged or unknown input (what could be read\n"
    "before the damage is still shown or written), 66 input missing, 73 an output\n"
    "cannot be created, 74 an output cannot be written, 130 Ctrl+C.\n"
    "See ozview(1).\n";

int fail(const std::string& message, int code) {
  std::fprintf(stderr, "ozview: %s\n", message.c_str());
  return code;
}

std::string damage_text(const Document& doc) {
  const Damage& d = *doc.contents.damage;
  return doc.name + ": at byte " + std::to_string(d.offset) + ": " + d.what;
}

}  // namespace

int run(int argc, char** argv, ViewFunction view, const RunSeams& seams) {
  enum { kPng = 256, kGrid, kInfo, kVersion, kAspect, kSheet };
  static const option longopts[] = {
      {"palette", required_argument, nullptr, 'p'}, {"member", required_argument, nullptr, 'm'},
      {"png", required_argument, nullptr, kPng},    {"grid", no_argument, nullptr, kGrid},
      {"info", no_argument, nullptr, kInfo},        {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},  {"aspect", required_argument, nullptr, kAspect},
      {"sheet", required_argument, nullptr, kSheet}, {nullptr, 0, nullptr, 0}};
  std::string palette_path, member, png_dir, sheet_path;
  bool have_palette = false, have_member = false, have_png = false, grid = false, info = false, have_sheet = false;
  std::string aspect;
  bool have_aspect = false;
  optind = 0;  // getopt starts afresh on every call (tests run the program many times)
  opterr = 0;
  for (;;) {
    const int c = getopt_long(argc, argv, "+:p:m:h", longopts, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'p': palette_path = optarg, have_palette = true; break;
      case 'm': member = optarg, have_member = true; break;
      case kPng: png_dir = optarg, have_png = true; break;
      case kGrid: grid = true; break;
      case kInfo: info = true; break;
      case kAspect: aspect = optarg, have_aspect = true; break;
      case kSheet: sheet_path = optarg, have_sheet = true; break;
      case 'h': std::fputs(kHelp, stdout); return exit_codes::kOk;
      case kVersion: return cli::version(kProgram);
      default: return cli::bad_option(kProgram, c, argv[optind - 1]);
    }
  }
  auto usage = [](const std::string& why) { return cli::usage_error(kProgram, why); };
  if (optind >= argc) return usage("no FILE given");
  if (argc - optind > 1) return usage("one FILE only");
  if (info && have_png) return usage("--info and --png do not go together");
  if (grid && !have_png) return usage("--grid goes with --png");
  if (have_member && member.empty()) return usage("-m needs a member name");
  if (have_png && png_dir.empty()) return usage("--png needs a directory");
  if (have_aspect && aspect != "1:1" && aspect != "4:3") return usage("--aspect is 1:1 or 4:3");
  if (have_aspect && (info || have_png || have_sheet)) return usage("--aspect goes with the terminal view only");
  if (have_sheet && (info || have_png)) return usage("--sheet goes with neither --info nor --png");
  if (have_sheet && sheet_path.empty()) return usage("--sheet needs a file name");
  const std::string file = argv[optind];

  Document doc;
  doc.tall_pixels = aspect == "4:3";
  std::string error;
  std::optional<std::vector<std::uint8_t>> bytes;
  std::unique_ptr<SpriteFileOnDisk> on_disk;
  if (have_member) {
    doc.name = file + "(" + host::dos::upper_ascii(member) + ")";
    doc.stem = stem_of(member);
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) return fail(file + ": " + std::strerror(errno), exit_codes::kNoInput);
    if (!S_ISREG(st.st_mode)) return fail(file + ": not a regular file", exit_codes::kNoInput);
    bytes = read_member(file, member);
    if (!bytes) return fail(file + ": no member " + host::dos::upper_ascii(member) + " in the archive", exit_codes::kNoInput);
  } else {
    doc.name = file;
    doc.stem = stem_of(file);
    // PNG files of sprite records are decoded as they are compressed; the rest
    // is read whole first.
    if (have_png && !grid) on_disk = SpriteFileOnDisk::open(file);
    if (!on_disk) {
      bytes = read_whole(file, error);
      if (!bytes) return fail(file + ": " + error, exit_codes::kNoInput);
    }
  }
  const bool records_to_png = have_png && !grid && (on_disk || identify(*bytes) == Kind::Library);
  if (!records_to_png) doc.contents = read_any(*bytes);

  // The colours of sprite records.
  doc.palette = vga_palette();
  doc.palette_from = "the standard VGA palette";
  std::optional<std::vector<std::uint8_t>> pal;
  std::string pal_name;
  if (have_palette) {
    pal_name = palette_path;
    pal = read_whole(palette_path, error);
    if (!pal) return fail(palette_path + ": " + error, exit_codes::kNoInput);
  } else if (have_member) {
    const std::string pal_member = stem_of(member) + ".PAL";
    pal = read_member(file, pal_member);
    pal_name = file + "(" + host::dos::upper_ascii(pal_member) + ")";
  } else if (auto beside = palette_beside(file)) {
    pal_name = *beside;
    pal = read_whole(*beside, error);
  }
  if (pal) {
    if (pal->size() != 768) {
      return fail(pal_name + ": a palette file holds 768 bytes, this one " + std::to_string(pal->size()), exit_codes::kDataErr);
    }
    doc.palette = from_6bit(std::span<const std::uint8_t, 768>(pal->data(), 768));
    doc.palette_from = pal_name;
  }

  int code = exit_codes::kOk;
  if (info) {
    std::fputs(describe(doc).c_str(), stdout);
  } else if (records_to_png) {
    code = on_disk ? write_record_pngs(doc, *on_disk, png_dir, seams.png_written)
                   : write_record_pngs(doc, *bytes, png_dir, seams.png_written);
  } else if (have_png) {
    code = write_pngs(doc, png_dir, grid, seams.png_written);
  } else if (have_sheet) {
    code = write_sheet(doc, sheet_path);
  } else if (!doc.contents.pictures.empty()) {
    code = view(doc);
  }
  if (doc.contents.damage) {
    std::fprintf(stderr, "ozview: %s\n", damage_text(doc).c_str());
    if (code == exit_codes::kOk) code = exit_codes::kDataErr;
  }
  std::fflush(stdout);
  return code;
}

}  // namespace ozview
