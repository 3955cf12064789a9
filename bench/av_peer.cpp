// The peer of bench_rows: the same jobs through the multimedia libraries'
// decoders, in process.
//
//   av_peer fli FILE JOBS          the animation opened as FLI (named, not
//                                  probed), its frames read and decoded up to the
//                                  last one the header counts (the ring frame after
//                                  it is neither read nor decoded), the file closed
//   av_peer fli-decode FILE JOBS   the decoder alone over those frames' packets,
//                                  read into memory before the timing
//   av_peer pcx FILE JOBS          the picture opened as one image (named, not
//                                  probed, no search for a numbered sequence), its
//                                  one packet read and decoded, the file closed
//   av_peer pcx-decode FILE JOBS   the decoder alone over that packet in memory
//
// Everything a program does once, before its first file, is done before the
// timing: the decoder is found, allocated and opened once and then used for
// every job, as a player keeps its decoder from one file to the next. Each
// decoded frame is let go of as soon as it is received, so that the decoder
// may draw the next one into the same buffer.
//
// Prints the median of JOBS timed jobs in microseconds, after a tenth of JOBS
// untimed ones, as bench_rows does.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Peer {
  const AVInputFormat* format = nullptr;
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int frames = 0;                   // frames a job decodes
  std::vector<AVPacket*> in_memory; // the packets of the decode-only jobs
  bool pcx = false;

  ~Peer() {
    for (AVPacket*& p : in_memory) av_packet_free(&p);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
  }
};

// The frames an FLI file holds before its ring frame: the header's count.
int fli_frame_count(const char* path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char header[8] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  return in ? header[6] | header[7] << 8 : 0;
}

AVFormatContext* open_input(const Peer& peer, const char* path) {
  AVFormatContext* input = nullptr;
  AVDictionary* options = nullptr;
  if (peer.pcx) av_dict_set(&options, "pattern_type", "none", 0);
  const int status = avformat_open_input(&input, path, peer.format, &options);
  av_dict_free(&options);
  return status == 0 ? input : nullptr;
}

// One packet through the decoder and the frames it gives received and let go
// of; returns how many there were, or -1.
int decode_packet(Peer& peer, const AVPacket* packet) {
  if (avcodec_send_packet(peer.decoder, packet) != 0) return -1;
  int got = 0;
  while (avcodec_receive_frame(peer.decoder, peer.frame) == 0) {
    ++got;
    av_frame_unref(peer.frame);
  }
  return got;
}

// Open, read and decode the frames, close; returns the frames decoded, or -1.
int open_and_decode(Peer& peer, const char* path) {
  AVFormatContext* input = open_input(peer, path);
  if (input == nullptr) return -1;
  int decoded = 0;
  int read = 0;
  while (read < peer.frames && av_read_frame(input, peer.packet) >= 0) {
    if (peer.packet->stream_index == 0) {
      ++read;
      const int got = decode_packet(peer, peer.packet);
      decoded = got < 0 || decoded < 0 ? -1 : decoded + got;
    }
    av_packet_unref(peer.packet);
  }
  avformat_close_input(&input);
  return decoded;
}

int decode_in_memory(Peer& peer) {
  int decoded = 0;
  for (const AVPacket* p : peer.in_memory) {
    const int got = decode_packet(peer, p);
    if (got < 0) return -1;
    decoded += got;
  }
  return decoded;
}

// The set-up a program does once: the demuxer named, the decoder opened on
// the stream's parameters; for the decode-only jobs the packets read.
bool set_up(Peer& peer, const std::string& what, const char* path) {
  peer.pcx = what == "pcx" || what == "pcx-decode";
  peer.format = av_find_input_format(peer.pcx ? "image2" : "flic");
  peer.frames = peer.pcx ? 1 : fli_frame_count(path);
  if (peer.format == nullptr || peer.frames <= 0) return false;
  AVFormatContext* input = open_input(peer, path);
  if (input == nullptr || input->nb_streams < 1) return false;
  const AVCodecParameters* params = input->streams[0]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(params->codec_id);
  peer.decoder = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  peer.packet = av_packet_alloc();
  peer.frame = av_frame_alloc();
  bool ok = peer.decoder != nullptr && avcodec_parameters_to_context(peer.decoder, params) >= 0 &&
            avcodec_open2(peer.decoder, codec, nullptr) == 0;
  while (ok && static_cast<int>(peer.in_memory.size()) < peer.frames && av_read_frame(input, peer.packet) >= 0) {
    if (peer.packet->stream_index == 0) peer.in_memory.push_back(av_packet_clone(peer.packet));
    av_packet_unref(peer.packet);
  }
  avformat_close_input(&input);
  return ok && static_cast<int>(peer.in_memory.size()) == peer.frames;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc == 4 ? argv[1] : "";
  if (what != "fli" && what != "fli-decode" && what != "pcx" && what != "pcx-decode") {
    std::fprintf(stderr, "usage: av_peer fli|fli-decode|pcx|pcx-decode FILE JOBS\n");
    return 64;
  }
  av_log_set_level(AV_LOG_ERROR);
  const char* path = argv[2];
  const int jobs = std::max(1, std::atoi(argv[3]));
  Peer peer;
  if (!set_up(peer, what, path)) {
    std::fprintf(stderr, "av_peer: %s did not open\n", path);
    return 1;
  }
  const bool decode_only = what == "fli-decode" || what == "pcx-decode";
  auto job = [&] { return decode_only ? decode_in_memory(peer) : open_and_decode(peer, path); };
  for (int k = 0; k < std::max(1, jobs / 10); ++k) {
    if (job() != peer.frames) {
      std::fprintf(stderr, "av_peer: %s did not decode its %d frames\n", path, peer.frames);
      return 1;
    }
  }
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(jobs));
  int decoded = 0;
  for (int k = 0; k < jobs; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    decoded = job();
    const auto t1 = std::chrono::steady_clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  if (decoded != peer.frames) {
    std::fprintf(stderr, "av_peer: %s gave %d frames, not %d\n", path, decoded, peer.frames);
    return 1;
  }
  std::nth_element(us.begin(), us.begin() + static_cast<std::ptrdiff_t>(us.size() / 2), us.end());
  std::printf("%.3f\n", us[us.size() / 2]);
  return 0;
}
