// The AAC encoder calls the engine's AAC module is written against, offered on top of libavcodec's AAC encoder.
//
// Only what the module uses is here: open, the configuration record edited in place, the decoder-specific info,
// frame encoding and close. Raw frames or ADTS frames (the ADTS header is written here), 1024 samples per channel
// per frame. What this encoder cannot do is refused when the configuration is set: sample rates outside the AAC
// table, the SSR object type, 24-bit input, bit rates above the AAC maximum, more than 6 channels.
#pragma once
#include <cstdint>

extern "C" {

typedef void* faacEncHandle;

// Object types (aacObjectType).
enum { MAIN = 1, LOW = 2, SSR = 3, LTP = 4 };
// MPEG versions (mpegVersion): the ID bit of the ADTS header.
enum { MPEG4 = 0, MPEG2 = 1 };
// Input sample layouts (inputFormat). 16-bit samples are int16; 32-bit integers and floats are scaled so that
// the 16-bit range is full scale (a 32-bit integer is divided by 65536 first; a float of 32767 is full scale).
enum { FAAC_INPUT_NULL = 0, FAAC_INPUT_16BIT = 1, FAAC_INPUT_24BIT = 2, FAAC_INPUT_32BIT = 3, FAAC_INPUT_FLOAT = 4 };
// Output formats (outputFormat).
enum { FAAC_OUTPUT_RAW = 0, FAAC_OUTPUT_ADTS = 1 };

constexpr int FAAC_CFG_VERSION = 104;

struct faacEncConfiguration {
  int version;                   // always FAAC_CFG_VERSION
  unsigned int mpegVersion;      // MPEG4 or MPEG2
  unsigned int aacObjectType;    // MAIN, LOW, SSR, LTP
  unsigned int allowMidside;     // mid/side stereo coding allowed
  unsigned int useTns;           // temporal noise shaping
  unsigned long bitRate;         // bits per second per channel; 0 = quality mode (quantqual)
  unsigned int bandWidth;        // audio bandwidth in Hz; 0 = the encoder's choice
  unsigned long quantqual;       // quality in quality mode, 100 = default
  unsigned int outputFormat;     // FAAC_OUTPUT_RAW or FAAC_OUTPUT_ADTS
  unsigned int inputFormat;      // FAAC_INPUT_*
  int channel_map[64];           // input channel of each encoder channel (encoder order C, L, R, Ls, Rs, LFE)
};
typedef faacEncConfiguration* faacEncConfigurationPtr;

// Opens an encoder. `inputSamples` receives the samples of all channels per frame (1024 x channels) and
// `maxOutputBytes` the largest frame it can produce. Returns null for 0 or more than 6 channels or when
// libavcodec has no AAC encoder. The configuration starts as LC, MPEG-4, ADTS, 16-bit input, 64 kbit/s per
// channel, identity channel map.
faacEncHandle faacEncOpen(unsigned long sampleRate, unsigned int numChannels, unsigned long* inputSamples,
                          unsigned long* maxOutputBytes);

// The encoder's own configuration record, edited in place by the caller; null for a null handle.
faacEncConfigurationPtr faacEncGetCurrentConfiguration(faacEncHandle handle);

// Checks and applies the configuration (the record given is copied into the encoder's own).
// Returns 1 on success, 0 when the configuration is refused.
int faacEncSetConfiguration(faacEncHandle handle, faacEncConfigurationPtr config);

// The AudioSpecificConfig for the current configuration: *buffer is malloc'ed (the caller frees it with free())
// and *size receives its length. Returns 0 on success, -1 on failure.
int faacEncGetDecoderSpecificInfo(faacEncHandle handle, unsigned char** buffer, unsigned long* size);

// Encodes one frame of `samplesInput` interleaved samples (fewer than a whole frame are padded with silence;
// 0 drains the encoder). Writes at most one encoded frame into `outputBuffer` and returns its length, 0 while the
// encoder is still filling its delay, or -1 on error (not configured, buffer too small, libavcodec failure).
int faacEncEncode(faacEncHandle handle, int32_t* inputBuffer, unsigned int samplesInput,
                  unsigned char* outputBuffer, unsigned int bufferSize);

// Frees the encoder. Returns 0.
int faacEncClose(faacEncHandle handle);

}  // extern "C"
