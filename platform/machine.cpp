/*
 * Provides the current machine, its power-on state, its heap and the standard palette. A
 * MachineScope sets the one process-wide pointer that machine() reads, so machine() is valid only
 * while a scope lives. The heap owns its blocks in a map keyed by address and counts the bytes
 * asked for against the budget.
 */
#include "platform/machine.h"

#include <cstring>

namespace host {

namespace {
Machine* current_machine = nullptr;
}  // namespace

std::uint8_t* Heap::allocate(std::size_t bytes) {
  if (bytes > max_avail()) return nullptr;
  // The hook sees only requests that fit the budget.
  if (fault && fault(bytes)) return nullptr;
  // A request for 0 bytes still gets a real address to serve as its key, yet costs the budget
  // nothing.
  auto storage = std::make_unique<std::uint8_t[]>(bytes == 0 ? 1 : bytes);  // zero-filled
  std::uint8_t* p = storage.get();
  blocks_.emplace(p, std::make_pair(std::move(storage), bytes));
  used_bytes_ += bytes;
  return p;
}

void Heap::release(std::uint8_t* block) {
  auto it = blocks_.find(block);
  // An address the map does not hold, such as null, is ignored and credits nothing to the budget.
  if (it == blocks_.end()) return;
  used_bytes_ -= it->second.second;
  blocks_.erase(it);
}

Machine::Machine() { power_on(false); }
Machine::~Machine() = default;

// Resets the display and console state only: keyboard, heap, DOS state, frame buffer, front end
// and clock stay as they were.
void Machine::power_on(bool monochrome) {
  equipment_word = monochrome ? kEquipMono80 : kEquipColour80;
  dcc_supported = true;
  display_code = monochrome ? 7 : 8;
  video_mode = 3;
  for (int i = 0; i < kTextBytes; i += 2) {
    text[i] = 0x20;
    text[i + 1] = 0x07;
  }
  cursor_shape = monochrome ? 0x0B0C : 0x0607;
  cursor_col = 0;
  cursor_row = 0;
  console = ConsoleState{};
  dac.rgb = vga_default_palette();
}

Machine& machine() { return *current_machine; }
bool has_machine() { return current_machine != nullptr; }

// Keeping the previous machine lets scopes nest, provided they end in reverse order.
MachineScope::MachineScope(Machine& m) : previous_(current_machine) { current_machine = &m; }
MachineScope::~MachineScope() { current_machine = previous_; }

const std::array<std::uint8_t, 768>& vga_default_palette() {
  static const std::array<std::uint8_t, 768> palette = [] {
    std::array<std::uint8_t, 768> p{};
    int n = 0;
    auto put = [&](int r, int g, int b) {
      p[n++] = static_cast<std::uint8_t>(r);
      p[n++] = static_cast<std::uint8_t>(g);
      p[n++] = static_cast<std::uint8_t>(b);
    };
    // The 16 colours of the text attributes.
    static const std::uint8_t ega[16][3] = {
        {0x00, 0x00, 0x00}, {0x00, 0x00, 0x2A}, {0x00, 0x2A, 0x00}, {0x00, 0x2A, 0x2A},
        {0x2A, 0x00, 0x00}, {0x2A, 0x00, 0x2A}, {0x2A, 0x15, 0x00}, {0x2A, 0x2A, 0x2A},
        {0x15, 0x15, 0x15}, {0x15, 0x15, 0x3F}, {0x15, 0x3F, 0x15}, {0x15, 0x3F, 0x3F},
        {0x3F, 0x15, 0x15}, {0x3F, 0x15, 0x3F}, {0x3F, 0x3F, 0x15}, {0x3F, 0x3F, 0x3F}};
    for (auto& c : ega) put(c[0], c[1], c[2]);
    // 16 greys.
    static const std::uint8_t grey[16] = {0x00, 0x05, 0x08, 0x0B, 0x0E, 0x11, 0x14, 0x18,
                                          0x1C, 0x20, 0x24, 0x28, 0x2D, 0x32, 0x38, 0x3F};
    for (auto g : grey) put(g, g, g);
    // Three intensities by three saturations of a 24-step hue ring (blue, magenta,
    // red, yellow, green, cyan, back to blue).
    static const std::uint8_t levels[9][5] = {
        {0x00, 0x10, 0x1F, 0x2F, 0x3F}, {0x1F, 0x27, 0x2F, 0x37, 0x3F}, {0x2D, 0x31, 0x36, 0x3A, 0x3F},
        {0x00, 0x07, 0x0E, 0x15, 0x1C}, {0x0E, 0x11, 0x15, 0x18, 0x1C}, {0x14, 0x16, 0x18, 0x1A, 0x1C},
        {0x00, 0x04, 0x08, 0x0C, 0x10}, {0x08, 0x0A, 0x0C, 0x0E, 0x10}, {0x0B, 0x0C, 0x0D, 0x0F, 0x10}};
    for (auto& v : levels) {
      // v[0] is the lowest level and v[4] the highest; one component at a time moves between them.
      // In the first ring step 0 gives 00,00,3F (blue), step 4 gives 3F,00,3F (magenta) and step 6
      // gives 3F,00,1F.
      for (int i = 0; i < 24; ++i) {
        if (i < 4) put(v[i], v[0], v[4]);
        else if (i < 8) put(v[4], v[0], v[8 - i]);
        else if (i < 12) put(v[4], v[i - 8], v[0]);
        else if (i < 16) put(v[16 - i], v[4], v[0]);
        else if (i < 20) put(v[0], v[4], v[i - 16]);
        else put(v[0], v[24 - i], v[4]);
      }
    }
    // 16 + 16 + 9 * 24 = 248 colours are put; p{} has zeroed the rest.
    return p;  // the last 8 colours stay black
  }();
  return palette;
}

}  // namespace host
