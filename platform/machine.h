// The emulated PC: one object holding the hardware state that the programs
// expect to find (text screen memory, BIOS data, video mode, the mode-13h
// frame buffer, the VGA DAC, PIT channel 0, the keyboard buffer, the heap
// budget), plus the console and DOS state that the host services keep.
//
// A program runs on exactly one machine at a time. The machine is installed
// as the current one by a MachineScope; everything above the platform reaches
// it through host::machine().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/attachments.h"
#include "platform/dos.h"
#include "platform/dos_copy.h"
#include "platform/dos_listing.h"

namespace host {

inline constexpr int kTextCols = 80;
inline constexpr int kTextRows = 25;
inline constexpr int kTextBytes = kTextCols * kTextRows * 2;  // 4000
inline constexpr int kGfxWidth = 320;
inline constexpr int kGfxHeight = 200;
inline constexpr int kGfxBytes = kGfxWidth * kGfxHeight;  // 64000

// Equipment word bits 4-5: initial video mode. 10b = 80x25 colour, 11b = 80x25 monochrome.
inline constexpr std::uint16_t kEquipColour80 = 0x0020;
inline constexpr std::uint16_t kEquipMono80 = 0x0030;

inline constexpr std::uint32_t kPitHz = 1193182;
inline constexpr std::uint32_t kTicksPerDay = 0x1800B0;  // BIOS ticks from midnight to midnight

class FrontEnd;
class Clock;
class BatchReport;

// VGA DAC, as ports 3C7h (read index), 3C8h (write index) and 3C9h (data) see it.
// Each index selects a colour; three data accesses walk red, green, blue, then the
// next colour. The DAC keeps 6 bits per component: the top two bits of a write are lost.
struct Dac {
  std::array<std::uint8_t, 768> rgb{};
  std::uint16_t read_pos = 0;   // component position 0..767
  std::uint16_t write_pos = 0;  // component position 0..767

  void set_read_index(std::uint8_t index) { read_pos = static_cast<std::uint16_t>(index * 3); }
  void set_write_index(std::uint8_t index) { write_pos = static_cast<std::uint16_t>(index * 3); }
  std::uint8_t read_data() {
    std::uint8_t v = rgb[read_pos];
    read_pos = static_cast<std::uint16_t>((read_pos + 1) % 768);
    return v;
  }
  void write_data(std::uint8_t v) {
    rgb[write_pos] = static_cast<std::uint8_t>(v & 0x3F);
    write_pos = static_cast<std::uint16_t>((write_pos + 1) % 768);
  }
};

// PIT channel 0 as ports 40h and 43h see it. The count is derived from the clock:
// the BIOS tick is 65536 input clocks; in mode 2 the count falls by one per clock
// from 65536 (read as 0) to 1, in mode 3 (the BIOS default) by two, twice a tick.
struct Pit {
  std::uint8_t mode = 3;
  bool latched = false;
  std::uint16_t latch = 0;
  bool next_is_high = false;  // low byte/high byte access flip-flop
  std::uint8_t write_count = 0;
};

// The heap: a free-memory budget standing for DOS conventional memory. "Largest
// free block" is what is left of the budget. Storage itself comes from C++ and is
// zero-filled, so the contents of a fresh block are the same on every run.
class Heap {
 public:
  explicit Heap(std::size_t budget_bytes = kDefaultBudgetBytes) : budget_bytes_(budget_bytes) {}
  static constexpr std::size_t kDefaultBudgetBytes = 500000;

  std::size_t max_avail() const { return budget_bytes_ - used_bytes_; }
  void set_budget(std::size_t budget_bytes) { budget_bytes_ = budget_bytes; }
  std::size_t budget() const { return budget_bytes_; }
  // nullptr when the block does not fit the budget (or the fault hook refuses it).
  std::uint8_t* allocate(std::size_t bytes);
  // A test can refuse any allocation: the hook sees each request in turn.
  std::function<bool(std::size_t bytes)> fault;
  void release(std::uint8_t* block);

 private:
  std::size_t budget_bytes_;
  std::size_t used_bytes_ = 0;
  std::unordered_map<std::uint8_t*, std::pair<std::unique_ptr<std::uint8_t[]>, std::size_t>> blocks_;
};

// The console facility's state: the output window (1-based, inclusive) and the
// current text attribute. The cursor itself is the BIOS cursor of the machine.
struct ConsoleState {
  int x1 = 1, y1 = 1, x2 = kTextCols, y2 = kTextRows;
  std::uint8_t attr = 0x07;
};

// File operations that a test can make fail. Close of a file being written
// comes before the Rename that puts it in place; Search is each entry that a
// directory search hands out (find first and every find next).
enum class FileOp { Open, Create, Read, Write, Seek, Close, Delete, Rename, Search };

// A fault hook returns the DOS error to report for the operation (0: let it run).
// For reads and writes it may instead cut the transfer: set *allowed to the number
// of bytes that get through and return 0.
using FaultHook = std::function<int(FileOp op, const std::string& dos_name, std::uint64_t position,
                                    std::size_t count, std::size_t* allowed)>;

// The file service's state: all of it, so that every run starts afresh (a
// listing made in one run is never trusted in the next) and nothing of one
// machine's files is seen by another's.
struct DosState {
  std::string cwd = ".";    // host directory that stands for the current DOS directory
  int pending_error = 0;    // the run time's I/O result; the first error wins
  std::string error_file;   // the file whose operation set the pending error (empty: none)
  std::string operating_on; // the file of the operation under way
  bool creating = false;    // the operation under way makes a file (create, or the close that places it)
  bool error_creating = false;  // the pending error's operation made a file
  std::string error_detail; // the host's words for the pending error (UTF-8; empty: its number says it)
  int open_files = 0;
  int max_open_files = 15;  // FILES= limit less the standard handles
  FaultHook fault;
  int umask = -1;           // the process's file mode mask, read at the first new file (-1: not yet)
  bool links_followed = true;  // rewrite() replaces the file a link names (else the link itself)
  // The host buffer of the last file variable that went away, handed to the next
  // one opened: a program that opens one file after another allocates (and the
  // kernel maps in) the buffer's pages once, not per file.
  dos::HostBuffer spare_buffer;
  dos::Listing listing;     // the last directory searched case-insensitively
  dos::CopyPipe copy_pipe;  // the data copy's way from file to file
  // The program's set of outputs (begin_output_set), with the DOS name of each
  // file in it and the (host path, DOS name) of each removal.
  std::unique_ptr<OutputSet> output_set;
  std::vector<std::string> output_set_names;
  std::vector<std::pair<std::string, std::string>> output_set_removals;
  dos::Attachments attachments;  // a batch run's inputs and folders, named by host path
};

struct Tone {
  std::uint16_t hz;
  std::uint64_t start_ms;
  std::uint64_t duration_ms;
};

struct Machine {
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Power-on state: colour VGA (display code 8) or monochrome (display code 7),
  // mode 3, blank text memory, cursor top-left, console window the whole screen.
  void power_on(bool monochrome);

  // Text screen memory: 2000 cells of character, attribute. On a monochrome
  // display B000h and B800h are this same memory.
  std::array<std::uint8_t, kTextBytes> text{};
  std::uint16_t equipment_word = kEquipColour80;
  bool dcc_supported = true;      // INT 10h AX=1A00h answers with AL=1Ah
  std::uint8_t display_code = 8;  // 7 VGA mono analogue, 8 VGA colour analogue
  std::uint8_t video_mode = 3;
  std::uint16_t cursor_shape = 0x0607;
  int cursor_col = 0;  // BIOS cursor, 0-based screen position
  int cursor_row = 0;
  std::uint16_t font_codepage = 437;

  std::array<std::uint8_t, kGfxBytes> vga{};  // mode-13h frame buffer at A000h
  Dac dac;
  Pit pit;

  std::deque<std::uint8_t> keyboard;  // BIOS keyboard buffer as the console reads it: extended keys are 0, code
  Heap heap;
  ConsoleState console;
  DosState dos;

  std::uint64_t tone_started_ms = 0;
  std::uint16_t tone_hz = 0;
  std::vector<Tone> tones;  // finished tones, for tests

  FrontEnd* front = nullptr;
  Clock* clock = nullptr;
  BatchReport* batch = nullptr;  // run from the command line: where its messages go

};

// The machine the running program works on.
Machine& machine();
bool has_machine();

class MachineScope {
 public:
  explicit MachineScope(Machine& m);
  ~MachineScope();
  MachineScope(const MachineScope&) = delete;
  MachineScope& operator=(const MachineScope&) = delete;

 private:
  Machine* previous_;
};

// The standard VGA 256-colour palette that a mode 13h set loads, 6 bits a component.
const std::array<std::uint8_t, 768>& vga_default_palette();

}  // namespace host
