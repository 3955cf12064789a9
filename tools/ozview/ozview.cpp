/*
 * Takes the command line, opens one input and turns it into a terminal view, PNG files, a sprite
 * sheet or text, with an exit code as the result. run checks the options before any input is
 * opened and hands them to run_on, which narrows the input to an archive member if one is asked
 * for, tells its kind from its head, settles the colours and only then picks the output. A
 * Document carries name, contents and palette through these steps, so its kind must be set before
 * find_colours looks at it. Damage in the contents and read errors are reported after the output,
 * so what could be read is still shown or written.
 */
#include "tools/ozview/ozview.h"

#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "common/exit_codes.h"
#include "platform/codepage.h"
#include "platform/dos.h"
#include "tools/cli/cli.h"
#include "tools/ozview/archive.h"
#include "tools/ozview/input.h"
#include "tools/ozview/palette.h"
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

// The figures here repeat rules kept in code: 64 MiB is kStreamLimitBytes, 768 bytes is the size
// find_colours insists on, and the STEM and digit forms are those of png_names. A change there
// needs one here.
constexpr char kHelp[] =
    "Usage: ozview [-p PALETTE] [-m MEMBER] [--aspect=RATIO] FILE\n"
    "       ozview [-p PALETTE] [-m MEMBER] --png DIR [--grid] FILE\n"
    "       ozview --info [-p PALETTE] [-m MEMBER] FILE\n"
    "       ozview --sheet OUT.png [-p PALETTE] [-m MEMBER] FILE\n"
    "       ozview -h | --help | --version\n"
    "Shows a sprite file (.OZS), a sprite library (.ozl), a PCX picture, an FLI\n"
    "animation, a PNG, an APNG or a GIF, told apart by its content: in the\n"
    "terminal, as PNG files, or as text; lists a WAD archive. FILE - is standard\n"
    "input (a stream: up to 64 MiB).\n"
    "\n"
    "  -p, --palette=PALETTE  colours of sprites: a 768-byte palette file (.pal);\n"
    "                         else beside FILE STEM.pal, the base's without the\n"
    "                         sprite number (SPR3.OZS: SPR.pal) or the only .pal\n"
    "                         there, else the standard VGA palette of mode 13h\n"
    "  -m, --member=MEMBER    take MEMBER from FILE, a WAD archive\n"
    "      --aspect=RATIO     in the terminal: 1:1 square pixels (the default), or 4:3\n"
    "                         as mode 13h filled a 4:3 screen (key a toggles it)\n"
    "      --png=DIR          write DIR/STEM.png, or DIR/STEM-000.png ... one per\n"
    "                         record or frame (indexed, colour 0 transparent);\n"
    "                         DIR is made if missing; files made from another\n"
    "                         input are not replaced\n"
    "      --grid             with --png, also DIR/STEM-grid.png: all side by side\n"
    "      --info             one line per record, frame or archive member, and the\n"
    "                         file's header\n"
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
    "Exit: 0 done, 64 usage, 65 damaged or unknown input, or a stream past 64 MiB\n"
    "(what could be read before the damage is still shown or written), 66 input\n"
    "missing or unreadable (a directory, a device or FIFO by name), 73 an output\n"
    "cannot be created, 74 a read or write error (a full disk, standard output\n"
    "full or closed), 130 Ctrl+C.\n"
    "See ozview(1).\n";

// Hands the code back so that a caller can print and leave in one statement; the end of run_on
// uses it for the message alone and keeps its own code.
int fail(const std::string& message, int code) {
  std::fprintf(stderr, "ozview: %s\n", message.c_str());
  return code;
}

// Only for a document whose contents.damage is set: it is dereferenced unchecked.
std::string damage_text(const Document& doc) {
  const Damage& d = *doc.contents.damage;
  return doc.name + ": at byte " + std::to_string(d.offset) + ": " + d.what;
}

// The sprite records' colours: the palette file given, else the one found
// beside the file (palette.h) or in its archive. The exit code.
int find_colours(Document& doc, const Input& input, const std::string& file, const std::string& palette_path,
                 const Archive* archive, const std::string& member) {
  // input: the file, or with an archive the archive whole.
  doc.palette = vga_palette();
  // Set before any choice is made, so that each successful early return leaves a usable palette
  // and a text for --info.
  doc.palette_from = "the standard VGA palette";
  std::optional<Input> pal;
  std::string from;  // how --info names it
  PaletteChoice choice;
  InputFailure failure;
  // A palette given with -p comes before the test of the kind, so it is opened and checked even
  // for a picture with colours of its own: a bad one ends the run there too.
  if (!palette_path.empty()) {
    pal = Input::open(palette_path, failure);
    if (!pal) return fail(failure.text, failure.code);
    from = pal->shown();
  } else if (doc.contents.kind != Kind::SpriteFile && doc.contents.kind != Kind::Library) {
    return exit_codes::kOk;  // pictures and animations have colours of their own
  } else if (archive != nullptr) {
    // For a member, the candidates are the archive's own names; the directory the archive lies in
    // is not searched.
    std::vector<std::string> names;
    for (const ArchiveMember& m : archive->members) names.push_back(m.name);
    choice = choose_palette(names, stem_of(member));
    if (!choice.name.empty()) {
      // The chosen name as stored (the first entry of it), whatever its case.
      const ArchiveMember& m = *std::find_if(archive->members.begin(), archive->members.end(),
                                             [&](const ArchiveMember& a) { return a.name == choice.name; });
      // m.offset counts from the start of the archive, which is why the caller passes the whole
      // archive and not the part cut out for the member.
      pal = input.part(m.offset, m.size);
      from = input.shown() + "(" + host::codepage_to_utf8(choice.name, 437) + ")";
    }
  } else if (!input.is_stdin()) {
    // Standard input has no directory to search, so without -p its sprites keep the standard
    // palette.
    const std::string dir = dir_of(file);
    choice = choose_palette(palette_files_in(dir), stem_of(file));
    if (!choice.name.empty()) {
      // A FILE given without a directory gets no "./" in front, so messages name the palette the
      // way the user would: SPR3.OZS leads to "SPR.pal", gfx/SPR3.OZS to "gfx/SPR.pal".
      pal = Input::open((file.find('/') == std::string::npos ? "" : dir + "/") + choice.name, failure);
      if (!pal) return fail(failure.text, failure.code);
      from = pal->shown();
    }
  }
  const std::string why = choice.why.empty() ? "" : " (" + choice.why + ")";
  // Finding no palette is no failure: the standard one stays, with the reason for the choice, if
  // there is one, added for --info.
  if (!pal) {
    doc.palette_from += why;
    return exit_codes::kOk;
  }
  // Checked before bytes() is called, so a large file named by mistake is refused without being
  // read into memory.
  if (pal->size() != 768) {
    return fail(from + ": a palette file holds 768 bytes, this one " + std::to_string(pal->size()), exit_codes::kDataErr);
  }
  const std::span<const std::uint8_t> bytes = pal->bytes();
  // The size was right a moment ago, but the file may have shrunk or the read failed since. A
  // short read without an errno value is reported as EIO. The span of exactly 768 bytes built
  // below relies on this test.
  if (pal->error() != 0 || bytes.size() != 768) {
    return fail(from + ": " + std::strerror(pal->error() != 0 ? pal->error() : EIO), exit_codes::kIoErr);
  }
  doc.palette = from_6bit(std::span<const std::uint8_t, 768>(bytes.data(), 768));
  doc.palette_from = from + why;
  return exit_codes::kOk;
}

// --info on an FLI animation: a frame at a time, each let go once counted.
Contents fli_for_info(const Input& input) {
  // The reader fetches bytes through this callback, which holds input by reference, so input must
  // outlive the reader.
  FliReader reader([&input](std::uint8_t* to, std::size_t n, std::size_t at) { return input.read_at(to, n, at); },
                   input.size());
  std::vector<Picture> frames;
  Picture p;
  while (reader.next(p)) {
    // Only the position, the size and the opaque count are kept. The pixels stay in p, which the
    // next round reuses, so a long animation does not pile up in memory.
    Picture meta;
    meta.offset = p.offset;
    meta.data_size = p.data_size;
    meta.opaque = p.opaque;
    frames.push_back(std::move(meta));
  }
  Contents c = reader.contents();
  // The reader's contents are taken after the last frame, and their pictures are replaced by the
  // stripped ones: these serve a description, not drawing.
  c.pictures = std::move(frames);
  return c;
}

// The have_ flags tell an option given with an empty value from one not given. sheet_path needs
// none here, because run refuses an empty one: empty means no sheet was asked for.
struct Options {
  std::string palette_path, member, png_dir, file, aspect, sheet_path;
  bool have_member = false, have_png = false, grid = false, info = false;
};

// The run once the command line is understood: the exit code.
int run_on(const Options& o, ViewFunction view, const RunSeams& seams) {
  InputFailure failure;
  std::optional<Input> opened = Input::open(o.file, failure);
  // A terminal as standard input is a mistake in the command, so it is reported as a usage error
  // and not as a failed input.
  if (!opened && failure.code == exit_codes::kUsage) return cli::usage_error(kProgram, failure.text);
  if (!opened) return fail(failure.text, failure.code);
  Input input = *opened;
  Document doc;
  doc.tall_pixels = o.aspect == "4:3";
  std::string source = input.is_stdin() ? "-" : real_path(o.file);
  std::optional<Archive> archive;
  // input is narrowed to the member further down; this copy keeps the full range for find_colours.
  // Both share one descriptor, so the file is not opened twice.
  const Input whole = input;
  if (o.have_member) {
    // For messages and the source name only; the search below uses the name converted to the code
    // page.
    const std::string upper = host::dos::upper_ascii(o.member);
    if (!looks_like_archive(input.head(64), input.size())) {
      return fail(input.shown() + ": not a WAD archive, so it has no member " + upper, exit_codes::kDataErr);
    }
    archive = read_archive(input);
    // The names as the file services take them: in the code page (the shell's
    // UTF-8 converted; a name the code page cannot spell is not found).
    const std::string name = host::utf8_to_codepage(o.member, 437).value_or(o.member);
    // A name with a slash is never looked up and counts as not found, like any other negative
    // result.
    const long k = o.member.find('/') == std::string::npos ? find_member(*archive, name) : -1;
    // A damaged directory matters only when the name was not found, since the entry may have been
    // in the lost part: that is 65 and not 66. A member that was found is used all the same.
    if (k < 0 && archive->directory_damaged) {
      return fail(input.shown() + ": damaged archive: at byte " + std::to_string(archive->damage->offset) + ": " +
                      archive->damage->what,
                  exit_codes::kDataErr);
    }
    if (k < 0) return fail(input.shown() + ": no member " + upper + " in the archive", exit_codes::kNoInput);
    const ArchiveMember& m = archive->members[static_cast<std::size_t>(k)];
    doc.name = input.shown() + "(" + upper + ")";
    doc.stem = stem_of(o.member);
    source += "(" + upper + ")";
    // From here on offsets count from the member's first byte, and reads cannot run into its
    // neighbours.
    input = input.part(m.offset, m.size);
  } else {
    doc.name = input.shown();
    doc.stem = input.is_stdin() ? "stdin" : stem_of(o.file);
  }
  const std::vector<std::uint8_t> head = input.head(64);
  doc.contents.kind = identify(head);
  // The archive test is the second choice, made only when identify does not know the content.
  if (doc.contents.kind == Kind::Unknown && looks_like_archive(head, input.size())) doc.contents.kind = Kind::Archive;
  const bool sprites = doc.contents.kind == Kind::SpriteFile || doc.contents.kind == Kind::Library;
  // Runs before any output is made, so a palette that cannot be used leaves no files behind and
  // never starts the viewer.
  if (const int code = find_colours(doc, whole, o.file, o.palette_path, archive ? &*archive : nullptr, o.member);
      code != exit_codes::kOk) {
    return code;
  }

  int code = exit_codes::kOk;
  const PngTarget to{o.png_dir, source};
  if (doc.contents.kind == Kind::Archive && !o.info) {
    return fail(doc.name + ": a WAD archive: name a member with -m (ozview --info " + o.file + " lists them)",
                exit_codes::kDataErr);
  } else if (o.info && doc.contents.kind == Kind::Archive) {
    const Archive a = read_archive(input);
    // Every write checked: a full or closed stdout ends the run with 74.
    if (!cli::write_stdout(kProgram, describe_archive(doc.name, a, input))) return exit_codes::kIoErr;
    // Handed to the document so that the common ending reports it and sets the exit code, after
    // the listing is out.
    doc.contents.damage = a.damage;
  } else if (o.info) {
    doc.contents = doc.contents.kind == Kind::Fli ? fli_for_info(input) : read_any(input.bytes());
    if (!cli::write_stdout(kProgram, describe(doc))) return exit_codes::kIoErr;
  } else if (o.have_png && !o.grid && sprites) {
    // The writer gets the input itself, so the file is not read whole here first. A grid needs all
    // the pictures at once, so --grid goes to the last branch, as do the kinds other than sprites
    // and FLI.
    code = write_record_pngs(doc, input, to, seams.png_written);
  } else if (o.have_png && !o.grid && doc.contents.kind == Kind::Fli) {
    code = write_fli_pngs(doc, input, to, seams.png_written);
  } else {
    // Replaces the contents as a whole, the kind set above included.
    doc.contents = read_any(input.bytes());
    if (o.have_png) {
      code = write_pngs(doc, to, o.grid, seams.png_written);
    } else if (!o.sheet_path.empty()) {
      code = write_sheet(doc, o.sheet_path);
    } else if (!doc.contents.pictures.empty()) {
      // With no picture to show the viewer is not started, and the checks below decide the exit
      // code.
      code = view(doc);
    }
  }
  // Comes before the damage check and overrides the writer's or viewer's code: a failed read looks
  // like a file cut short, and would otherwise be blamed on its content.
  if (const int e = input.error(); e != 0) {
    // What could not be read is no damage of the file: the read failed.
    return fail(doc.name + ": " + std::strerror(e), exit_codes::kIoErr);
  }
  if (doc.contents.damage) {
    fail(damage_text(doc), exit_codes::kDataErr);
    // An earlier failure keeps its code: if the output could not be created, 73 stays 73, while 0
    // becomes 65. The damage message is printed in both cases.
    if (code == exit_codes::kOk) code = exit_codes::kDataErr;
  }
  return code;
}

}  // namespace

int run(int argc, char** argv, ViewFunction view, const RunSeams& seams) {
  // Values from 256 up lie beyond any character, so options with only a long form cannot be
  // mistaken for a short letter such as 'p'.
  enum { kPng = 256, kGrid, kInfo, kVersion, kAspect, kSheet };
  static const option longopts[] = {
      {"palette", required_argument, nullptr, 'p'}, {"member", required_argument, nullptr, 'm'},
      {"png", required_argument, nullptr, kPng},    {"grid", no_argument, nullptr, kGrid},
      {"info", no_argument, nullptr, kInfo},        {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},  {"aspect", required_argument, nullptr, kAspect},
      {"sheet", required_argument, nullptr, kSheet}, {nullptr, 0, nullptr, 0}};
  Options o;
  bool have_sheet = false;
  bool have_aspect = false;
  bool have_palette = false;
  optind = 0;  // getopt starts afresh on every call (tests run the program many times)
  // getopt prints nothing itself; the default case below words the message.
  opterr = 0;
  for (;;) {
    // The "+" stops at the first operand, so options must come before FILE: "a.pcx --info" leaves
    // two operands and is refused. The ":" makes a missing argument come back as ':' and an
    // unknown option as '?'.
    const int c = getopt_long(argc, argv, "+:p:m:h", longopts, nullptr);
    if (c == -1) break;
    switch (c) {
      // A repeated option overwrites the earlier value, so the last one counts.
      case 'p': o.palette_path = optarg, have_palette = true; break;
      case 'm': o.member = optarg, o.have_member = true; break;
      case kPng: o.png_dir = optarg, o.have_png = true; break;
      case kGrid: o.grid = true; break;
      case kInfo: o.info = true; break;
      case kAspect: o.aspect = optarg, have_aspect = true; break;
      case kSheet: o.sheet_path = optarg, have_sheet = true; break;
      // Help and version act as soon as they are met: what follows them is not looked at, and no
      // FILE is needed.
      case 'h': return cli::write_stdout(kProgram, kHelp) ? exit_codes::kOk : exit_codes::kIoErr;
      case kVersion: return cli::version(kProgram);
      default: return cli::bad_option(kProgram, c, argv[optind - 1]);
    }
  }
  auto usage = [](const std::string& why) { return cli::usage_error(kProgram, why); };
  // The checks run in this order and the first that fails is the one reported; none of them
  // touches the file system.
  if (optind >= argc) return usage("no FILE given");
  if (argc - optind > 1) return usage("one FILE only");
  if (o.info && o.have_png) return usage("--info and --png do not go together");
  if (o.grid && !o.have_png) return usage("--grid goes with --png");
  if (o.have_member && o.member.empty()) return usage("-m needs a member name");
  if (o.have_png && o.png_dir.empty()) return usage("--png needs a directory");
  if (have_palette && o.palette_path.empty()) return usage("-p needs a palette file");
  if (have_aspect && o.aspect != "1:1" && o.aspect != "4:3") return usage("--aspect is 1:1 or 4:3");
  // Even --aspect=1:1, the default, is refused with these outputs, which is why the flag is tested
  // and not the value.
  if (have_aspect && (o.info || o.have_png || have_sheet)) return usage("--aspect goes with the terminal view only");
  if (have_sheet && (o.info || o.have_png)) return usage("--sheet goes with neither --info nor --png");
  if (have_sheet && o.sheet_path.empty()) return usage("--sheet needs a file name");
  o.file = argv[optind];
  if (o.file == "-" && o.palette_path == "-") return usage("standard input is read once: FILE and -p cannot both be -");
  return run_on(o, view, seams);
}

}  // namespace ozview
