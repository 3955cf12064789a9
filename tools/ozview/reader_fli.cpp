// FLI animations as the engine's player plays them, a frame at a time (the
// layout: engine/fli.h). Each frame's bytes are read when it is decoded, so
// that an animation of thousands of frames holds one of them at a time.
#include <algorithm>
#include <cstring>
#include <map>

#include "common/little_endian.h"
#include "engine/engine.h"
#include "platform/machine.h"
#include "tools/ozview/reader.h"

namespace ozview {

namespace {

constexpr std::size_t kFliHeader = 128, kFrameHeader = 16, kChunkHeader = 6;

}  // namespace

FliReader::FliReader(ReadAt read_at, std::size_t file_size) : read_at_(std::move(read_at)), size_(file_size) {
  Contents& c = contents_;
  c.kind = Kind::Fli;
  FliHeader& h = c.fli;
  h.file_bytes = file_size;
  std::uint8_t b[kFliHeader] = {};
  if (file_size < kFliHeader || read_at_(b, kFliHeader, 0) != kFliHeader) {
    c.damage = Damage{file_size, "the file ends inside the FLI header"};
    done_ = true;
    return;
  }
  h.size = static_cast<int>(le::get32(b));
  h.type = le::get16(b + 4);
  h.frames = le::get16(b + 6);
  h.width = le::get16(b + 8);
  h.height = le::get16(b + 10);
  h.depth = le::get16(b + 12);
  h.flags = le::get16(b + 14);
  h.speed = le::get16(b + 16);
  if (h.frames == 0) {
    c.damage = Damage{6, "the animation has no frames"};
    done_ = true;
    return;
  }
  // The colours start as those of mode 13h, as on the screen the converter plays on.
  dac_ = host::vga_default_palette();
  page_.assign(kPagePixels, 0);
  at_ = kFliHeader;
}

bool FliReader::next(Picture& out) {
  if (done_) return false;
  Contents& c = contents_;
  FliHeader& h = c.fli;
  if (frame_no_ == h.frames) {
    finish();
    return false;
  }
  const int f = frame_no_ + 1;
  std::uint8_t header[kFrameHeader];
  if (size_ - at_ < kFrameHeader || read_at_(header, kFrameHeader, at_) != kFrameHeader) {
    c.damage = Damage{size_, "the file ends inside the header of frame " + std::to_string(f)};
    finish();
    return false;
  }
  const std::uint32_t size = le::get32(header);
  if (size < kFrameHeader) {
    c.damage = Damage{at_, "frame " + std::to_string(f) + " is smaller than its header"};
    finish();
    return false;
  }
  // The size is checked against the file before anything is taken for it.
  if (size > size_ - at_) {
    c.damage = Damage{size_, "the file ends inside frame " + std::to_string(f)};
    finish();
    return false;
  }
  frame_.resize(size - kFrameHeader);
  if (read_at_(frame_.data(), frame_.size(), at_ + kFrameHeader) != frame_.size()) {
    c.damage = Damage{size_, "the file ends inside frame " + std::to_string(f)};
    finish();
    return false;
  }
  const std::uint16_t chunks = le::get16(header + 6);
  const std::span<const std::uint8_t> frame(frame_);
  // The chunk types, walked as the player walks them: by the chunk's size when
  // it is sane, else over the header only.
  std::size_t k = 0;
  for (std::uint32_t n = 0; n < chunks && frame.size() - k >= kChunkHeader; ++n) {
    const std::uint32_t csize = le::get32(frame.data() + k);
    const int type = le::get16(frame.data() + k + 4);
    auto count = std::lower_bound(counts_.begin(), counts_.end(), type,
                                  [](const std::pair<int, int>& e, int t) { return e.first < t; });
    if (count == counts_.end() || count->first != type) count = counts_.insert(count, {type, 0});
    ++count->second;
    k += csize >= kChunkHeader && csize <= frame.size() - k ? csize : kChunkHeader;
  }
  engine_fli::decode_frame(frame, chunks, page_.data(), dac_);
  out.offset = at_;
  out.data_size = static_cast<int>(size);
  out.width = kPageWidth;
  out.height = kPageHeight;
  out.pixels.assign(page_.begin(), page_.end());
  out.palette = from_6bit(dac_);
  out.opaque = static_cast<int>(std::count_if(page_.begin(), page_.end(), [](std::uint8_t v) { return v; }));
  at_ += size;
  ++frame_no_;
  return true;
}

// The chunk types met, and what follows the last frame read.
void FliReader::finish() {
  done_ = true;
  FliHeader& h = contents_.fli;
  h.chunk_types = counts_;
  if (contents_.damage) return;
  h.ring_offset = at_;
  std::uint8_t header[4];
  if (at_ == size_) {
    h.ring = RingFrame::Missing;
  } else if (size_ - at_ < kFrameHeader || read_at_(header, 4, at_) != 4) {
    h.ring = RingFrame::Cut;
  } else {
    // A size below the header's is a ring frame without data, as the player takes it.
    h.ring = le::get32(header) <= size_ - at_ ? RingFrame::Whole : RingFrame::Cut;
  }
}

Contents read_fli(std::span<const std::uint8_t> b) {
  FliReader reader(
      [b](std::uint8_t* to, std::size_t n, std::size_t at) {
        const std::size_t got = at < b.size() ? std::min(n, b.size() - at) : 0;
        if (got > 0) std::memcpy(to, b.data() + at, got);
        return got;
      },
      b.size());
  std::vector<Picture> pictures;
  Picture p;
  while (reader.next(p)) pictures.push_back(p);
  Contents c = reader.contents();
  c.pictures = std::move(pictures);
  return c;
}

}  // namespace ozview
