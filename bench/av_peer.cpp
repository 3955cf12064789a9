// The peer of bench_rows: the same jobs through the multimedia libraries'
// decoders, in process.
//
//   av_peer fli FILE ROUNDS   avformat_open_input, the stream's decoder opened,
//                             every packet read and every frame received
//   av_peer pcx FILE ROUNDS   the same for a picture (the image demuxer and the
//                             pcx decoder)
//
// Prints the median of ROUNDS timed jobs in microseconds, after a tenth of ROUNDS
// untimed ones, as bench_rows does.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Opens, decodes everything, closes; returns the frames decoded, -1 on failure.
int decode_file(const char* path) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path, nullptr, nullptr) != 0) return -1;
  int frames = -1;
  AVCodecContext* ctx = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const int stream = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream >= 0) {
    const AVCodec* codec = avcodec_find_decoder(fmt->streams[stream]->codecpar->codec_id);
    ctx = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    if (ctx != nullptr && avcodec_parameters_to_context(ctx, fmt->streams[stream]->codecpar) >= 0 &&
        avcodec_open2(ctx, codec, nullptr) == 0) {
      frames = 0;
      auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) ++frames;
      };
      while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == stream && avcodec_send_packet(ctx, pkt) == 0) drain();
        av_packet_unref(pkt);
      }
      avcodec_send_packet(ctx, nullptr);
      drain();
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  return frames;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: av_peer fli|pcx FILE ROUNDS\n");
    return 64;
  }
  av_log_set_level(AV_LOG_ERROR);
  const char* path = argv[2];
  const int rounds = std::max(1, std::atoi(argv[3]));
  for (int k = 0; k < std::max(1, rounds / 10); ++k) {
    if (decode_file(path) <= 0) {
      std::fprintf(stderr, "av_peer: %s did not decode\n", path);
      return 1;
    }
  }
  std::vector<double> us;
  for (int k = 0; k < rounds; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    decode_file(path);
    const auto t1 = std::chrono::steady_clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::nth_element(us.begin(), us.begin() + static_cast<std::ptrdiff_t>(us.size() / 2), us.end());
  std::printf("%.3f\n", us[us.size() / 2]);
  return 0;
}
