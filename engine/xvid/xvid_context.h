// The option values of one MPEG-4 Part 2 encoder, as its command-line style front end collects them.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace zovcore {

constexpr int kMaxXvidZones = 64;

struct xvid_zone {
  int32_t start_frame = 0;
  int32_t frame_type = 0;        // 0 automatic, 1 I-VOP forced at the start frame
  int32_t mode = 0;              // 1 quantizer zone, 2 weight zone
  int32_t modifier = 0;          // the zone's value x 100, truncated
  int32_t greyscale = 0;
  int32_t chroma_optimisation = 0;
  int32_t bframe_threshold = 0;
  int32_t cartoon = 0;
};

enum xvid_zone_mode { zone_mode_quantizer = 1, zone_mode_weight = 2 };

// One record per encoder: the zone table, every option value, the encoder handle and the quantizer matrices.
// The module clears it before the first parse; xvid_context_defaults sets the option defaults.
struct xvid_context {
  xvid_zone zones[kMaxXvidZones];
  int zone_count = 0;

  // Input
  int width = 0, height = 0;
  int colorspace = 0;            // 2 I420, 4 YV12
  std::string input_file;        // empty: standard input (never read by the engine)
  int input_type = 0;            // 0 raw, 1 PGM
  int start_frame = 0;
  int frames = -1;
  std::string timecode_file;
  // Output
  int save_flags[2] = {0, 0};
  std::string output_file;
  int progress = 0;
  // B-frames
  int max_bframes = 0;
  int bquant_ratio = 0, bquant_offset = 0;
  // Rate control
  int bitrate = 0;
  int target_size_kb = 0;
  double constant_quantizer = 0;  // quantizer x 100
  int single_pass = 0;
  std::string pass1_file, pass2_file;
  int full_first_pass = 0;
  int imin = 0, imax = 0, pmin = 0, pmax = 0, bmin = 0, bmax = 0;
  int drop_ratio = 0;
  // Single pass
  int reaction = 0, averaging = 0, smoother = 0;
  // Second pass
  int kboost = 0, kthresh = 0, kreduction = 0;
  int chigh = 0, clow = 0;
  int ostrength = 0, oimprove = 0, odegrade = 0;
  int overhead = 0;
  int vbv_size = 0, vbv_max = 0, vbv_peak = 0;  // vbv_peak holds 3 x the number given
  // Coding tools
  int quality = 0;
  int vhq_mode = 0;
  int bvhq = 0;
  int qpel = 0, gmc = 0, turbo = 0;
  int qtype = 0;
  int qmatrix_loaded = 0;
  int interlaced = 0;
  int packed = 0;
  int closed_gop = 0;
  int chroma_me = 0;
  int trellis = 0;
  int lumimasking = 0;
  int dump = 0;
  int ssim = -1;                 // the SSIM plug-in's accuracy; -1 without the plug-in
  int stats = 0;
  int debug = 0;
  int vop_debug = 0;
  double framerate = 0;
  int framerate_num = 0, framerate_den = 0;  // time base: num frames per den seconds
  int max_key_interval = 0;
  int par = 0, par_width = 0, par_height = 0;
  int threads = 0;

  void* handle = nullptr;        // the xvidcore encoder
  unsigned char qmatrix_intra[64] = {};
  unsigned char qmatrix_inter[64] = {};
  char out_folder[256] = {};

  // Where the front end's messages go: standard output and standard error unless a test redirects them.
  FILE* out_stream = nullptr;
  FILE* err_stream = nullptr;
};

// Writes the option defaults (and the output folder text); leaves the zone table and count as they are.
void xvid_context_defaults(xvid_context& context);

}  // namespace zovcore
