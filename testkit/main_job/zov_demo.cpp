// zov_demo: the main job. Plays the parent application against one ZovCore process: encodes raw YV12 video to
// H.264, decodes an AC-3 track to PCM and encodes that PCM to AAC, writing each result to a file.
//
//   zov_demo <folder> <width> <height> <fps>
// reads <folder>/sample.yv12 and <folder>/sample.ac3 (48 kHz stereo) and writes video.h264, audio.pcm (32-bit
// float, as the AC-3 decoder delivers it, which the AAC encoder then takes as it is) and audio.aac there.
// Exit code 0 when every job succeeded.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/byte_order.h"
#include "engine/core/message_layout.h"
#include "engine/modules/audio/aac_encoder_config.h"
#include "engine/modules/audio/audio_decoder_config.h"
#include "engine/modules/video/video_packet.h"
#include "testkit/parent_client/engine_session.h"
#include "testkit/parent_client/module_job.h"
#include "testkit/parent_client/video_packets.h"

namespace {

using clock_type = std::chrono::steady_clock;

bool report(const char* what, const zovtest::module_job_result& result, clock_type::time_point started) {
  const double seconds = std::chrono::duration<double>(clock_type::now() - started).count();
  if (!result.ok) {
    std::fprintf(stderr, "zov_demo: %s failed: %s\n", what, result.error.c_str());
    return false;
  }
  std::printf("  %-26s %6zu packets in, %6zu packets out, %6.2f s\n", what, result.packets_in, result.packets_out,
              seconds);
  return true;
}

std::vector<uint8_t> h264_open_payload(int width, int height, int fps, const std::string& options) {
  std::vector<uint8_t> payload(40 + options.size(), 0);
  zovcore::store_i32_le(&payload[0], width);
  zovcore::store_i32_le(&payload[4], height);
  zovcore::store_i32_le(&payload[8], fps);
  zovcore::store_i32_le(&payload[12], 1);
  zovcore::store_i32_le(&payload[24], static_cast<int32_t>(options.size()));
  payload[37] = 1;  // Annex B start codes
  std::copy(options.begin(), options.end(), payload.begin() + 40);
  return payload;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: zov_demo <folder> <width> <height> <fps>\n");
    return 2;
  }
  const std::string folder = argv[1];
  const int width = std::atoi(argv[2]), height = std::atoi(argv[3]), fps = std::atoi(argv[4]);

  zovtest::engine_session session;
  zovtest::engine_options options;
  options.stderr_path = folder + "/engine.log";
  if (!session.start(options)) {
    std::fprintf(stderr, "zov_demo: cannot start ZovCore (%s)\n", zovtest::default_engine_path().c_str());
    return 1;
  }
  std::printf("ZovCore started on channel %s\n", session.channel_name().c_str());

  // Video: raw YV12 frames to H.264.
  auto started = clock_type::now();
  const std::size_t frame_bytes = zovcore::raw_frame_bytes(width, height);
  zovtest::yv12_frame_source frames(folder + "/sample.yv12", frame_bytes, 0, 90000 / fps);
  zovtest::module_job video;
  video.module_kind = mobile::kind_x264_encode;
  video.payload_type = mobile::payload_x264_config;
  video.open_payload = h264_open_payload(width, height, fps, "--crf 23");
  video.input_source = &frames;
  video.input_fifo_size = static_cast<int32_t>(8 * frame_bytes);
  video.output_fifo_size = 8 << 20;
  video.output_path = folder + "/video.h264";
  video.output_format = zovtest::find_packet_format("video-packets");
  video.timeout_ms = 60000;
  if (!report("H.264 encode", zovtest::run_module_job(session, video), started)) return 1;

  // Audio: AC-3 to PCM.
  started = clock_type::now();
  mobile::audio_decoder_config decoder;
  decoder.channels = 2;
  decoder.sample_rate = 48000;
  decoder.out_channels = 2;
  zovtest::module_job ac3;
  ac3.module_kind = mobile::kind_audio_decode;
  ac3.codec_id = mobile::codec_id_ac3;
  ac3.payload_type = mobile::payload_audio_decoder_config;
  ac3.open_payload.resize(mobile::audio_decoder_config_size);
  mobile::write_decoder_config(ac3.open_payload.data(), decoder);
  ac3.input_path = folder + "/sample.ac3";
  ac3.input_format = zovtest::find_packet_format("audio");
  ac3.packet_size = 2048;
  ac3.output_path = folder + "/audio.pcm";
  ac3.output_format = zovtest::find_packet_format("audio");
  if (!report("AC-3 decode", zovtest::run_module_job(session, ac3), started)) return 1;

  // Audio: PCM to AAC (ADTS).
  started = clock_type::now();
  mobile::aac_encoder_config encoder;
  encoder.channels = 2;
  encoder.sample_rate = 48000;
  encoder.bit_rate = 128000;
  encoder.sample_format = 3;  // 32-bit float, as the decoder delivered it
  encoder.profile = 1;        // low complexity
  zovtest::module_job aac;
  aac.module_kind = mobile::kind_aac_encode;
  aac.payload_type = mobile::payload_aac_encoder_config;
  aac.open_payload.resize(mobile::aac_encoder_config_size);
  mobile::write_encoder_config(aac.open_payload.data(), encoder);
  aac.input_path = folder + "/audio.pcm";
  aac.input_format = zovtest::find_packet_format("audio");
  aac.packet_size = 4096;
  aac.output_path = folder + "/audio.aac";
  aac.output_format = zovtest::find_packet_format("audio");
  if (!report("AAC encode", zovtest::run_module_job(session, aac), started)) return 1;

  const auto code = session.stop();
  std::printf("ZovCore ended with exit code %d\n", code ? *code : -1);
  return code && *code == 0 ? 0 : 1;
}
