// MPEG-4 Part 2 encoder set-up and per-frame coding over xvidcore, from the option values of an xvid_context.
#pragma once
#include <cstdio>

#include "engine/xvid/xvid_context.h"

namespace zovcore {

// Runs the library's global initialisation (once per process), prints the library information, and creates the
// encoder with its plug-ins and zones. Writes the handle into the context. Returns xvidcore's result (0 success).
int xvid_open_encoder(int use_assembler, xvid_context& context);

// Prints the library and CPU information to the context's error stream; a -threads value of 0 becomes the detected
// CPU count. Returns the information call's result.
int print_xvid_info(xvid_context& context);

// Frame statistics handed back by xvid_encode_frame.
struct xvid_frame_result {
  int key_frame = 0;   // the library's key-frame output flag
  int quant = 0;
  int length = 0;
  int sse_y = 0, sse_u = 0, sse_v = 0;
};

// Codes one frame (`frame` null: asks for a delayed frame) into `bitstream` of `bitstream_size` bytes.
// `type` goes in as the requested frame type and comes back as the coded one. Returns the bytes coded, 0 when
// nothing came out, negative on error.
int xvid_encode_frame(const unsigned char* frame, unsigned char* bitstream, int bitstream_size, int& type,
                      xvid_frame_result& result, int frame_number, xvid_context& context);

// Selection sort of the zones by start frame (the first of equal ones first).
void sort_zones(xvid_zone* zones, int count);
void prepare_cquant_zones(xvid_context& context);
void prepare_full1pass_zones(xvid_context& context);

// The per-frame settings that the zone in force at `frame_number` adds.
struct xvid_frame_settings {
  int type = 0;
  int vop_flags = 0;
  int motion = 0;
  int bframe_threshold = 0;
};
void apply_zone_modifiers(xvid_frame_settings& frame, const xvid_context& context, int frame_number);

// The VOP, VOL and motion flags that xvid_encode_frame hands to the library for a frame (before the zones).
struct xvid_frame_flags {
  int vol_flags = 0;
  int vop_flags = 0;
  int motion = 0;
  int type = 0;
};
xvid_frame_flags xvid_frame_flags_for(const xvid_context& context, int requested_type);

// Reads a PGM header ("P5", width, height, 255). Returns 0 success, 1 not a PGM header, 2 unsupported sizes.
int read_pgm_header(xvid_context& context, FILE* file);

// Greatest common divisor of two non-zero numbers.
int gcd(int a, int b);

}  // namespace zovcore
