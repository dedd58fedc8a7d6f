// Encoder creation, plug-ins, zones and per-frame flags over xvidcore.
#include "engine/xvid/xvid_encoder.h"

#include <xvid.h>

#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace zovcore {
namespace {

// Motion and VOP flags of the quality presets 0..6.
const int kMotionPresets[7] = {0, 0, 0, 0, XVID_ME_HALFPELREFINE16,
                               XVID_ME_ADVANCEDDIAMOND16 | XVID_ME_HALFPELREFINE16,
                               XVID_ME_HALFPELREFINE16 | XVID_ME_EXTSEARCH16 | XVID_ME_HALFPELREFINE8 |
                                   XVID_ME_USESQUARES16};
// Indexed by the quality that xvid_frame_flags_for has clamped to 0..6; only presets 5 and 6 add
// four motion vectors per macroblock, and presets 0..3 add no motion flags either.
const int kVopPresets[7] = {0, 0, 0, 0, 0, XVID_VOP_INTER4V, XVID_VOP_INTER4V};

// Motion flags added by the rate-distortion levels 0..4.
const int kRdMotion[5] = {0, 0, XVID_ME_HALFPELREFINE16_RD | XVID_ME_QUARTERPELREFINE16_RD,
                          XVID_ME_HALFPELREFINE16_RD | XVID_ME_HALFPELREFINE8_RD | XVID_ME_QUARTERPELREFINE16_RD |
                              XVID_ME_QUARTERPELREFINE8_RD | XVID_ME_CHECKPREDICTION_RD,
                          XVID_ME_HALFPELREFINE16_RD | XVID_ME_HALFPELREFINE8_RD | XVID_ME_QUARTERPELREFINE16_RD |
                              XVID_ME_QUARTERPELREFINE8_RD | XVID_ME_CHECKPREDICTION_RD | XVID_ME_EXTSEARCH_RD};

// Every message of this file goes through here: the context's error stream when one is set,
// otherwise standard error.
FILE* err_of(const xvid_context& c) { return c.err_stream ? c.err_stream : stderr; }

// The library keeps process-wide tables; initialising it again while other encoders run is not safe, so the
// first open's flags stay in force for the process.
void global_init_once(unsigned cpu_flags, int debug) {
  // A function-local static, so the flag is shared by every caller in the process; call_once also
  // makes concurrent first callers wait until the one running finishes.
  static std::once_flag once;
  std::call_once(once, [&] {
    xvid_gbl_init_t init;
    // Zeroed so that each field not set below reaches the library as 0.
    std::memset(&init, 0, sizeof init);
    init.version = XVID_VERSION;
    init.cpu_flags = cpu_flags;
    init.debug = debug;
    xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
  });
}

void add_leading_zone(xvid_context& c, int modifier) {
  // Expects the zones sorted by start frame, so checking zones[0] is enough to tell whether some
  // zone already starts at frame 0.
  if (c.zone_count == 0 || c.zones[0].start_frame != 0) {
    // With a full table the new zone overwrites the last slot and the count stays put: with 64
    // zones it replaces zones[63].
    int slot = c.zone_count < kMaxXvidZones ? c.zone_count++ : kMaxXvidZones - 1;
    c.zones[slot] = xvid_zone{};
    c.zones[slot].mode = zone_mode_quantizer;
    c.zones[slot].modifier = modifier;
    // The new zone was written at the end of the table; sorting moves it to the front, ahead of
    // every zone that starts after frame 0.
    sort_zones(c.zones, c.zone_count);
  }
}

}  // namespace

int gcd(int a, int b) {
  // Euclid's algorithm with a >= b after the swap; b must not be 0. Example: gcd(720, 576): 720 %
  // 576 = 144, then 576 % 144 = 0, giving 144.
  if (a < b) std::swap(a, b);
  int r;
  while ((r = a % b) != 0) {
    a = b;
    b = r;
  }
  return b;
}

void sort_zones(xvid_zone* zones, int count) {
  // Each pass finds the smallest start frame from i onward and swaps it into place; with at most
  // 64 zones the quadratic cost stays small.
  for (int i = 0; i < count; ++i) {
    int best = i;
    for (int j = i + 1; j < count; ++j)
      if (zones[j].start_frame < zones[best].start_frame) best = j;
    if (best != i) std::swap(zones[i], zones[best]);
  }
}

void prepare_cquant_zones(xvid_context& c) {
  // Used in single pass with no bitrate. The leading zone holds the constant quantizer (already x
  // 100), truncated to an int.
  add_leading_zone(c, static_cast<int>(c.constant_quantizer));
  for (int i = 0; i < c.zone_count; ++i) {
    // A weight of 0 is skipped because it would be a divisor; that zone stays a weight zone.
    if (c.zones[i].mode != zone_mode_weight || c.zones[i].modifier == 0) continue;
    c.zones[i].mode = zone_mode_quantizer;
    // Example: -cq 4 gives 400, and a weight zone of 2.0 holds 200, so 400 x 100 / 200 = 200, a
    // quantizer of 2.00.
    c.zones[i].modifier = static_cast<int>(c.constant_quantizer * 100 / c.zones[i].modifier);
  }
}

void prepare_full1pass_zones(xvid_context& c) {
  // A full first pass codes at quantizer 2.00 (200): from frame 0, and in place of every weight
  // zone. Quantizer zones keep their own values.
  add_leading_zone(c, 200);
  for (int i = 0; i < c.zone_count; ++i) {
    if (c.zones[i].mode != zone_mode_weight) continue;
    c.zones[i].mode = zone_mode_quantizer;
    c.zones[i].modifier = 200;
  }
}

int print_xvid_info(xvid_context& c) {
  xvid_gbl_info_t info;
  std::memset(&info, 0, sizeof info);
  info.version = XVID_VERSION;
  int result = xvid_global(nullptr, XVID_GBL_INFO, &info, nullptr);
  FILE* err = err_of(c);
  if (info.build) std::fprintf(err, "xvidcore build version: %s\n", info.build);
  std::fprintf(err, "Bitstream version: %d.%d.%d\n", XVID_VERSION_MAJOR(info.actual_version),
               XVID_VERSION_MINOR(info.actual_version), XVID_VERSION_PATCH(info.actual_version));
  std::fprintf(err, "Detected CPU flags: ");
  // Each bit set in the detected CPU flags prints its name, in this order.
  static const std::pair<unsigned, const char*> kFlags[] = {
      {XVID_CPU_ASM, "ASM "},   {XVID_CPU_MMX, "MMX "},     {XVID_CPU_MMXEXT, "MMXEXT "},
      {XVID_CPU_SSE, "SSE "},   {XVID_CPU_SSE2, "SSE2 "},   {XVID_CPU_SSE3, "SSE3 "},
      {XVID_CPU_SSE41, "SSE41 "}, {XVID_CPU_3DNOW, "3DNOW "}, {XVID_CPU_3DNOWEXT, "3DNOWEXT "},
      {XVID_CPU_TSC, "TSC "}};
  for (const auto& flag : kFlags)
    if (info.cpu_flags & flag.first) std::fputs(flag.second, err);
  std::fprintf(err, "\n");
  std::fprintf(err, "Detected %d cpus,", info.num_threads);
  // xvid_open_encoder calls this before it fills the create record, so a -threads 0 has already
  // become the detected count when num_threads is read.
  if (c.threads == 0) c.threads = info.num_threads;
  std::fprintf(err, " using %d threads.\n", c.threads);
  return result;
}

int xvid_open_encoder(int use_assembler, xvid_context& c) {
  // With the assembler, the flags are 0 and the library detects the CPU itself. Otherwise
  // XVID_CPU_FORCE with no feature bits keeps it to plain C code.
  const unsigned cpu_flags = use_assembler ? 0u : static_cast<unsigned>(XVID_CPU_FORCE);
  global_init_once(cpu_flags, c.debug);
  print_xvid_info(c);

  xvid_enc_create_t create;
  std::memset(&create, 0, sizeof create);
  create.version = XVID_VERSION;
  create.profile = 0xF5;  // Advanced Simple Profile, level 5
  create.width = c.width;
  create.height = c.height;

  // Room for all six plug-ins this function can add.
  xvid_enc_plugin_t plugins[6];
  int plugin_count = 0;
  // These records live on this stack frame; the plug-in table points at them, and the create call
  // below is made before the function returns.
  xvid_plugin_single_t single;
  xvid_plugin_2pass2_t pass2;
  xvid_plugin_2pass1_t pass1;
  xvid_plugin_ssim_t ssim;
  std::memset(&single, 0, sizeof single);
  std::memset(&pass2, 0, sizeof pass2);
  std::memset(&pass1, 0, sizeof pass1);
  std::memset(&ssim, 0, sizeof ssim);
  if (c.single_pass) {
    single.version = XVID_VERSION;
    single.bitrate = c.bitrate;
    single.reaction_delay_factor = c.reaction;
    single.averaging_period = c.averaging;
    single.buffer = c.smoother;
    plugins[plugin_count++] = {xvid_plugin_single, &single};
    // A bitrate of 0 in single pass means constant-quantizer coding. xvid_encraw sets 400 when no
    // -cq was given.
    if (c.bitrate == 0) prepare_cquant_zones(c);
  }
  if (!c.pass2_file.empty()) {
    pass2.version = XVID_VERSION;
    pass2.bitrate = c.bitrate;
    // The library field is not const; the text stays owned by the context.
    pass2.filename = const_cast<char*>(c.pass2_file.c_str());
    pass2.keyframe_boost = c.kboost;
    pass2.curve_compression_high = c.chigh;
    pass2.curve_compression_low = c.clow;
    pass2.overflow_control_strength = c.ostrength;
    pass2.max_overflow_improvement = c.oimprove;
    pass2.max_overflow_degradation = c.odegrade;
    pass2.kfreduction = c.kreduction;
    pass2.kfthreshold = c.kthresh;
    pass2.container_frame_overhead = c.overhead;
    pass2.vbv_size = c.vbv_size;
    // The buffer starts three quarters full, e.g. a size of 1000 gives 750.
    pass2.vbv_initial = (c.vbv_size * 3) / 4;
    pass2.vbv_maxrate = c.vbv_max;
    // The stored value is already three times the option, so the library gets nine times it:
    // -vbvpeak 100 is stored as 300 and handed over as 900.
    pass2.vbv_peakrate = c.vbv_peak * 3;
    plugins[plugin_count++] = {xvid_plugin_2pass2, &pass2};
  }
  if (!c.pass1_file.empty()) {
    pass1.version = XVID_VERSION;
    pass1.filename = const_cast<char*>(c.pass1_file.c_str());
    // Must come before the zone table is copied into the create record further down.
    if (c.full_first_pass) prepare_full1pass_zones(c);
    plugins[plugin_count++] = {xvid_plugin_2pass1, &pass1};
  }
  if (c.lumimasking) plugins[plugin_count++] = {xvid_plugin_lumimasking, nullptr};
  if (c.dump) plugins[plugin_count++] = {xvid_plugin_dump, nullptr};
  // A value of -1 means no SSIM plug-in.
  if (c.ssim >= 0) {
    // Printed statistics only: the plug-in's statistics file is never asked for (the front end refuses it).
    ssim.b_printstat = 1;
    ssim.stat_path = nullptr;
    ssim.b_visualize = 0;
    ssim.acc = c.ssim;
    ssim.cpu_flags = static_cast<int>(cpu_flags);
    plugins[plugin_count++] = {xvid_plugin_ssim, &ssim};
  }
  create.plugins = plugins;
  create.num_plugins = plugin_count;

  std::vector<xvid_enc_zone_t> zones(static_cast<size_t>(c.zone_count));
  for (int i = 0; i < c.zone_count; ++i)
    zones[static_cast<size_t>(i)] = {c.zones[i].start_frame, c.zones[i].mode, c.zones[i].modifier, 100};
  create.zones = zones.empty() ? nullptr : zones.data();
  create.num_zones = c.zone_count;

  create.num_threads = c.threads;
  create.max_bframes = c.max_bframes;
  create.global = (c.packed ? XVID_GLOBAL_PACKED : 0) | (c.closed_gop ? XVID_GLOBAL_CLOSED_GOP : 0) |
                  (c.stats ? XVID_GLOBAL_EXTRASTATS_ENABLE : 0);
  // Frame rate = fbase / fincr. Example: -framerate 29.97 gives num 2997 and den 100.
  create.fincr = c.framerate_den;
  create.fbase = c.framerate_num;
  // Without a positive interval, ten seconds of frames: at 25 fps, 250.
  create.max_key_interval = c.max_key_interval > 0 ? c.max_key_interval : static_cast<int>(10 * c.framerate);
  create.frame_drop_ratio = c.drop_ratio;
  create.bquant_ratio = c.bquant_ratio;
  create.bquant_offset = c.bquant_offset;
  create.min_quant[0] = c.imin;
  create.min_quant[1] = c.pmin;
  create.min_quant[2] = c.bmin;
  create.max_quant[0] = c.imax;
  create.max_quant[1] = c.pmax;
  create.max_quant[2] = c.bmax;

  int result = xvid_encore(nullptr, XVID_ENC_CREATE, &create, nullptr);
  // Copied whatever the result; xvid_encraw's release destroys only a non-null handle.
  c.handle = create.handle;
  return result;
}

xvid_frame_flags xvid_frame_flags_for(const xvid_context& c, int requested_type) {
  xvid_frame_flags f;
  // Keeps the preset index within the seven table entries.
  const int quality = c.quality < 0 ? 0 : (c.quality > 6 ? 6 : c.quality);
  if (c.stats) f.vol_flags |= XVID_VOL_EXTRASTATS;
  if (c.qtype) f.vol_flags |= XVID_VOL_MPEGQUANT;
  if (c.qpel) {
    f.vol_flags |= XVID_VOL_QUARTERPEL;
    f.motion |= XVID_ME_QUARTERPELREFINE16 | XVID_ME_QUARTERPELREFINE8;
  }
  if (c.gmc) {
    f.vol_flags |= XVID_VOL_GMC;
    f.motion |= XVID_ME_GME_REFINE;
  }
  f.vop_flags = kVopPresets[quality];
  if (c.interlaced) {
    f.vol_flags |= XVID_VOL_INTERLACING;
    // Any other non-zero value codes bottom field first.
    if (c.interlaced == 2) f.vop_flags |= XVID_VOP_TOPFIELDFIRST;
  }
  f.vop_flags |= XVID_VOP_HALFPEL | XVID_VOP_HQACPRED;
  if (c.vop_debug) f.vop_flags |= XVID_VOP_DEBUG;
  if (c.trellis) f.vop_flags |= XVID_VOP_TRELLISQUANT;
  f.type = requested_type;
  if (c.chroma_me) f.motion |= XVID_ME_CHROMA_PVOP | XVID_ME_CHROMA_BVOP;
  f.motion |= kMotionPresets[quality];
  if (c.turbo)
    f.motion |= XVID_ME_FASTREFINE16 | XVID_ME_FASTREFINE8 | XVID_ME_SKIP_DELTASEARCH | XVID_ME_FAST_MODEINTERPOLATE |
                XVID_ME_BFRAME_EARLYSTOP;
  if (c.bvhq) f.vop_flags |= XVID_VOP_RD_BVOP;
  // Level 1 adds only the mode decision, since kRdMotion[1] is 0. Levels 0 and above 4 add
  // nothing.
  if (c.vhq_mode >= 1 && c.vhq_mode <= 4) {
    f.vop_flags |= XVID_VOP_MODEDECISION_RD;
    f.motion |= kRdMotion[c.vhq_mode];
  }
  // Quality 0 overrides the requested type, so every frame is coded intra.
  if (quality == 0) f.type = XVID_TYPE_IVOP;
  return f;
}

void apply_zone_modifiers(xvid_frame_settings& frame, const xvid_context& c, int frame_number) {
  int i = 0;
  while (i < c.zone_count && c.zones[i].start_frame <= frame_number) ++i;
  if (i == 0) return;
  const xvid_zone& zone = c.zones[i - 1];
  // The zone's frame type (0 automatic) is applied only on the zone's first frame.
  if (frame_number == zone.start_frame) frame.type = zone.frame_type;
  if (zone.greyscale) frame.vop_flags |= XVID_VOP_GREYSCALE;
  if (zone.chroma_optimisation) frame.vop_flags |= XVID_VOP_CHROMAOPT;
  if (zone.cartoon) {
    frame.vop_flags |= XVID_VOP_CARTOON;
    frame.motion |= XVID_ME_DETECT_STATIC_MOTION;
  }
  // Without B-frames the threshold stays 0.
  if (c.max_bframes != 0) frame.bframe_threshold = zone.bframe_threshold;
}

int xvid_encode_frame(const unsigned char* frame, unsigned char* bitstream, int bitstream_size, int& type,
                      xvid_frame_result& result, int frame_number, xvid_context& c) {
  xvid_enc_frame_t record;
  xvid_enc_stats_t stats;
  std::memset(&record, 0, sizeof record);
  std::memset(&stats, 0, sizeof stats);
  record.version = XVID_VERSION;
  stats.version = XVID_VERSION;
  record.bitstream = bitstream;
  record.length = bitstream_size;  // a bound the library must not pass
  if (frame) {
    record.input.plane[0] = const_cast<unsigned char*>(frame);
    record.input.csp = c.colorspace;
    record.input.stride[0] = c.width;
  } else {
    // Without input, the colour space tells the library there is no picture, so it can hand back a
    // delayed frame.
    record.input.csp = XVID_CSP_NULL;
  }
  xvid_frame_flags flags = xvid_frame_flags_for(c, type);
  record.vol_flags = flags.vol_flags;
  // Custom matrices are handed over only when MPEG quantisation is on and -qmatrix loaded them.
  if (c.qtype && c.qmatrix_loaded) {
    record.quant_intra_matrix = c.qmatrix_intra;
    record.quant_inter_matrix = c.qmatrix_inter;
  }
  // A preset from 1 to 5, or 0 for the reduced width:height pair that the checks require to be
  // positive.
  if (c.par != 0) {
    record.par = c.par;
  } else {
    record.par = XVID_PAR_EXT;
    record.par_width = c.par_width;
    record.par_height = c.par_height;
  }
  // The B-frame threshold starts at 0, and only a zone can change it.
  xvid_frame_settings settings{flags.type, flags.vop_flags, flags.motion, 0};
  apply_zone_modifiers(settings, c, frame_number);
  record.vop_flags = settings.vop_flags;
  record.motion = settings.motion;
  record.type = settings.type;
  record.bframe_threshold = settings.bframe_threshold;
  // A quantizer of 0 leaves the choice to the rate-control plug-in.
  record.quant = 0;

  int r = xvid_encore(c.handle, XVID_ENC_ENCODE, &record, &stats);
  result.key_frame = (record.out_flags & XVID_KEYFRAME) ? 1 : 0;
  type = stats.type;
  result.quant = stats.quant;
  result.length = stats.length;
  result.sse_y = stats.sse_y;
  result.sse_u = stats.sse_u;
  result.sse_v = stats.sse_v;
  return r;
}

int read_pgm_header(xvid_context& c, FILE* file) {
  char magic[2];
  // A null file is treated the same as a file that does not start with "P5".
  if (!file || std::fread(magic, 1, 2, file) != 2 || magic[0] != 'P' || magic[1] != '5') return 1;
  int width = 0, height = 0, maximum = 0;
  if (std::fscanf(file, "%d %d %d", &width, &height, &maximum) != 3) return 1;
  if (width > 4096 || height > 6144 || maximum != 255) {
    std::fprintf(err_of(c), "%d %d %d\n", width, height, maximum);
    return 2;
  }
  if (c.width == 0 || c.height == 0) {
    c.width = width;
    // The PGM holds the chroma planes below the luma, so the image is 3/2 of the frame's height:
    // 864 rows give 576. Sizes already given are kept.
    c.height = (2 * height) / 3;
  }
  return 0;
}

}  // namespace zovcore
