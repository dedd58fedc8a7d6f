// Option parsing, checks and encoder creation for the MPEG-4 Part 2 encoder.
#include "engine/xvid/xvid_options.h"

#include <xvid.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/xvid/xvid_encoder.h"
#include "platform/files/file_system.h"

namespace zovcore {
namespace {

FILE* out_of(const xvid_context& c) { return c.out_stream ? c.out_stream : stdout; }
FILE* err_of(const xvid_context& c) { return c.err_stream ? c.err_stream : stderr; }

// An int argument: optional blanks and sign, then digits up to the first other character; a word without digits
// gives 0. Returns false, leaving `value` alone, for a number outside [minimum, maximum].
bool read_int(const std::string& word, int& value, long long minimum = INT_MIN, long long maximum = INT_MAX) {
  errno = 0;
  const long long number = std::strtoll(word.c_str(), nullptr, 10);
  if (errno == ERANGE || number < minimum || number > maximum) return false;
  value = static_cast<int>(number);
  return true;
}

// A float argument read the same way (0 without digits). Returns false for infinity, NaN and a magnitude above
// `largest`.
bool read_float(const std::string& word, double& value, double largest) {
  const double number = std::strtod(word.c_str(), nullptr);
  if (!std::isfinite(number) || std::fabs(number) > largest) return false;
  value = number;
  return true;
}

// The message of a number that the option's arithmetic cannot take.
void out_of_range(const xvid_context& c, const std::string& option, const std::string& word) {
  std::fprintf(err_of(c), "Bad value %s for %s, out of range\n", word.c_str(), option.c_str());
}

// Largest zone value and constant quantizer: the value x 100 is kept as an int, and a constant quantizer turns a
// weight zone into a quantizer zone of quantizer x 100 x 100 / weight.
constexpr double kLargestZoneValue = INT_MAX / 100.0;
constexpr double kLargestQuantizer = INT_MAX / 10000.0;
// -bitrate in kbit/s: a rate above kLargestBitrateKbps gives kCeilingBitrate bit/s, and -bitrate 0 (or followed by
// no number) gives kDefaultBitrate bit/s.
constexpr int kLargestBitrateKbps = 10000;
constexpr int kCeilingBitrate = 9708400;
constexpr int kDefaultBitrate = 700000;

bool starts_with_dash(const std::string& word) { return !word.empty() && word[0] == '-'; }

// Options that take one int argument, stored straight into the context; a number outside the range is refused.
struct IntOption {
  const char* word;
  int xvid_context::*field;
  long long minimum = INT_MIN;
  long long maximum = INT_MAX;
};
const IntOption kIntOptions[] = {
    {"-w", &xvid_context::width},
    {"-h", &xvid_context::height},
    {"-size", &xvid_context::target_size_kb},
    // The library keeps a frame buffer per B-frame slot (a long wait and gigabytes for 100000 slots); FFmpeg's
    // bound on consecutive B-frames is ample.
    {"-max_bframes", &xvid_context::max_bframes, INT_MIN, 16},
    // xvidcore divides by the ratio when it codes a B-frame (the engine dies of SIGFPE at 0 or below).
    {"-bquant_ratio", &xvid_context::bquant_ratio, 1, INT_MAX},
    {"-bquant_offset", &xvid_context::bquant_offset},
    {"-quality", &xvid_context::quality},
    {"-vhqmode", &xvid_context::vhq_mode},
    {"-qtype", &xvid_context::qtype},
    {"-max_key_interval", &xvid_context::max_key_interval},
    {"-imin", &xvid_context::imin},
    {"-imax", &xvid_context::imax},
    {"-pmin", &xvid_context::pmin},
    {"-pmax", &xvid_context::pmax},
    {"-bmin", &xvid_context::bmin},
    {"-bmax", &xvid_context::bmax},
    {"-drop", &xvid_context::drop_ratio},
    {"-threads", &xvid_context::threads},
    {"-reaction", &xvid_context::reaction},
    {"-averaging", &xvid_context::averaging},
    {"-smoother", &xvid_context::smoother},
    {"-kboost", &xvid_context::kboost},
    {"-kthresh", &xvid_context::kthresh},
    {"-kreduction", &xvid_context::kreduction},
    {"-chigh", &xvid_context::chigh},
    {"-clow", &xvid_context::clow},
    {"-ostrength", &xvid_context::ostrength},
    {"-oimprove", &xvid_context::oimprove},
    {"-odegrade", &xvid_context::odegrade},
    {"-overhead", &xvid_context::overhead},
    {"-vbvsize", &xvid_context::vbv_size, INT_MIN / 3, INT_MAX / 3},  // three quarters of it is the initial fill
    {"-vbvmax", &xvid_context::vbv_max},
    {"-start", &xvid_context::start_frame},
    {"-frames", &xvid_context::frames},
    {"-type", &xvid_context::input_type},
};

// Options without an argument that set a field to a fixed value.
struct FlagOption {
  const char* word;
  int xvid_context::*field;
  int value;
};
const FlagOption kFlagOptions[] = {
    {"-full1pass", &xvid_context::full_first_pass, 1},
    {"-bvhq", &xvid_context::bvhq, 1},
    {"-qpel", &xvid_context::qpel, 1},
    {"-gmc", &xvid_context::gmc, 1},
    {"-turbo", &xvid_context::turbo, 1},
    {"-nopacked", &xvid_context::packed, 0},
    {"-packed", &xvid_context::packed, 2},
    {"-noclosed_gop", &xvid_context::closed_gop, 0},
    {"-closed_gop", &xvid_context::closed_gop, 2},
    {"-nochromame", &xvid_context::chroma_me, 0},
    {"-notrellis", &xvid_context::trellis, 0},
    {"-lumimasking", &xvid_context::lumimasking, 1},
    {"-dump", &xvid_context::dump, 1},
    {"-stats", &xvid_context::stats, 1},
    {"-vop_debug", &xvid_context::vop_debug, 1},
};

// Options that take one file-name argument.
struct TextOption {
  const char* word;
  std::string xvid_context::*field;
};
const TextOption kTextOptions[] = {
    {"-i", &xvid_context::input_file},
    {"-timecode", &xvid_context::timecode_file},
};

// One zone "start,kind,rest" of a -zones list.
void parse_zone(xvid_context& c, const std::string& text) {
  int start = 0;
  char kind = 0;
  char rest[40] = {};
  double value = 0;
  // The start frame is range-checked before the scan reads it, and the value before it is scaled by 100.
  if (!read_int(text, start) || std::sscanf(text.c_str(), "%d,%c,%39s", &start, &kind, rest) < 3 ||
      !read_float(rest, value, kLargestZoneValue)) {
    std::fprintf(err_of(c), "Zone error, bad parameters %s\n", text.c_str());
    return;
  }
  if (c.zone_count >= kMaxXvidZones) {
    std::fprintf(err_of(c), "warning: too many zones; zone ignored\n");
    return;
  }
  xvid_zone zone{};
  zone.start_frame = start;
  zone.modifier = static_cast<int>(value * 100);
  if (kind == 'q' || kind == 'Q') {
    zone.mode = zone_mode_quantizer;
  } else if (kind == 'w' || kind == 'W') {
    zone.mode = zone_mode_weight;
  } else {
    std::fprintf(err_of(c), "Bad zone type %c\n", kind);
    return;
  }
  if (const char* options = std::strchr(rest, ',')) {
    for (const char* p = options + 1; *p;) {
      char* end = nullptr;
      errno = 0;
      const long long threshold = std::strtoll(p, &end, 10);
      const bool is_number = end != p;
      if (is_number && errno != ERANGE && threshold >= INT_MIN && threshold <= INT_MAX) {
        zone.bframe_threshold = static_cast<int>(threshold);
        p = end;
        continue;
      }
      switch (is_number ? '\0' : *p) {
        case 'k': case 'K': zone.frame_type = XVID_TYPE_IVOP; break;
        case 'g': case 'G': zone.greyscale = 1; break;
        case 'o': case 'O': zone.chroma_optimisation = 1; break;
        case 'c': case 'C': zone.cartoon = 1; break;
        default:
          std::fprintf(err_of(c), "Error in zone %s option %c\n", text.c_str(), *p);
          p = "";
          continue;
      }
      ++p;
    }
  }
  c.zones[c.zone_count++] = zone;
}

void parse_zone_list(xvid_context& c, std::string list) {
  // Read from the last zone to the first, cutting the text at its last '/' each time.
  for (;;) {
    auto slash = list.rfind('/');
    if (slash == std::string::npos) {
      parse_zone(c, list);
      return;
    }
    parse_zone(c, list.substr(slash + 1));
    list.erase(slash);
  }
}

// What the word loop decided about the parse as a whole.
enum class ParseOutcome { go_on, fail, fail_without_encoder };

// A -par "width:height" argument as the scan "%d:%d" reads it. Returns false when the word is not such a pair;
// sets `fits` to false when it is one with a term outside the int range.
bool read_ratio(const std::string& word, int& width, int& height, bool& fits) {
  const char* text = word.c_str();
  char* end = nullptr;
  errno = 0;
  const long long first = std::strtoll(text, &end, 10);
  bool in_range = errno != ERANGE && first >= INT_MIN && first <= INT_MAX;
  if (end == text || *end != ':') return false;
  const char* second_text = end + 1;
  errno = 0;
  const long long second = std::strtoll(second_text, &end, 10);
  if (end == second_text) return false;
  fits = in_range && errno != ERANGE && second >= INT_MIN && second <= INT_MAX;
  if (fits) {
    width = static_cast<int>(first);
    height = static_cast<int>(second);
  }
  return true;
}

ParseOutcome parse_words(int count, const std::vector<std::string>& words, xvid_context& c) {
  auto has = [&](int i) { return i < count && i < static_cast<int>(words.size()); };
  for (int i = 0; has(i); ++i) {
    const std::string& w = words[static_cast<size_t>(i)];
    const std::string next = has(i + 1) ? words[static_cast<size_t>(i + 1)] : std::string();
    // Every number is range-checked before it is stored or computed with; a refused one ends the parse.
    auto refuse = [&](const std::string& word) {
      out_of_range(c, w, word);
      return ParseOutcome::fail;
    };
    bool handled = false;
    for (const auto& o : kIntOptions)
      if (w == o.word) {
        handled = true;
        if (!has(i + 1)) continue;
        ++i;
        if (!read_int(next, c.*(o.field), o.minimum, o.maximum)) return refuse(next);
      }
    for (const auto& o : kFlagOptions)
      if (w == o.word) {
        handled = true;
        c.*(o.field) = o.value;
      }
    for (const auto& o : kTextOptions)
      if (w == o.word) {
        handled = true;
        if (has(i + 1)) c.*(o.field) = words[static_cast<size_t>(++i)];
      }
    if (handled) continue;
    if (w == "-asm" || w == "-noasm") {
      // The library's global initialisation runs once per process; these only matter for the first encoder.
    } else if (w == "-csp" && has(i + 1)) {
      ++i;
      if (next == "i420") c.colorspace = XVID_CSP_I420;
      else if (next == "yv12") c.colorspace = XVID_CSP_YV12;
      else {
        std::fprintf(out_of(c), "Invalid colorspace\n");
        return ParseOutcome::fail;
      }
    } else if (w == "-bitrate") {
      if (has(i + 1) && !read_int(next, c.bitrate)) return refuse(next);
      if (c.bitrate != 0) {
        ++i;
        // kbit/s to bit/s; a negative rate that does not fit stays negative and is refused by the checks.
        const long long bits = static_cast<long long>(c.bitrate) * 1000;
        c.bitrate =
            c.bitrate > kLargestBitrateKbps ? kCeilingBitrate : static_cast<int>(std::max<long long>(bits, INT_MIN));
      } else {
        c.bitrate = kDefaultBitrate;
      }
    } else if (w == "-cq" && has(i + 1)) {
      double quantizer = 0;
      if (!read_float(words[static_cast<size_t>(++i)], quantizer, kLargestQuantizer)) return refuse(next);
      c.constant_quantizer = quantizer * 100;
    } else if (w == "-single") {
      c.single_pass = 1;
      c.pass1_file.clear();
      c.pass2_file.clear();
    } else if (w == "-pass1" || w == "-pass2") {
      std::string& file = w == "-pass1" ? c.pass1_file : c.pass2_file;
      if (!has(i + 1) || starts_with_dash(next)) {
        file = "xvid.stats";
      } else {
        file = next;
        ++i;
      }
      c.single_pass = 0;
    } else if (w == "-zones" && has(i + 1)) {
      parse_zone_list(c, words[static_cast<size_t>(++i)]);
    } else if ((w == "-zq" || w == "-zw") && has(i + 2)) {
      if (c.zone_count >= kMaxXvidZones) {
        std::fprintf(err_of(c), "warning: too many zones; zone ignored\n");
        continue;
      }
      const std::string& frame_word = words[static_cast<size_t>(i + 1)];
      const std::string& value_word = words[static_cast<size_t>(i + 2)];
      i += 2;
      int start = 0;
      double value = 0;
      if (!read_int(frame_word, start) || !read_float(value_word, value, kLargestZoneValue)) {
        std::fprintf(err_of(c), "Zone error, bad parameters %s %s\n", frame_word.c_str(), value_word.c_str());
        continue;
      }
      xvid_zone& zone = c.zones[c.zone_count++];
      zone = xvid_zone{};
      zone.start_frame = start;
      zone.mode = w == "-zq" ? zone_mode_quantizer : zone_mode_weight;
      zone.modifier = static_cast<int>(value * 100);
    } else if (w == "-qmatrix" && has(i + 1)) {
      const std::string& file = words[static_cast<size_t>(++i)];
      FILE* f = std::fopen(file.c_str(), "rb");
      if (!f) {
        std::fprintf(err_of(c), "Error opening input file %s\n", file.c_str());
        return ParseOutcome::fail;
      }
      unsigned char matrices[129];
      size_t n = std::fread(matrices, 1, sizeof matrices, f);
      std::fclose(f);
      if (n != 128) {
        std::fprintf(err_of(c), "Unexpected size of input file %s\n", file.c_str());
        return ParseOutcome::fail;
      }
      std::memcpy(c.qmatrix_intra, matrices, 64);
      std::memcpy(c.qmatrix_inter, matrices + 64, 64);
      c.qmatrix_loaded = 1;
      c.qtype = 1;
    } else if (w == "-interlaced" || w == "-ssim") {
      int& field = w == "-interlaced" ? c.interlaced : c.ssim;
      if (!has(i + 1) || starts_with_dash(next)) {
        field = w == "-interlaced" ? 1 : 2;
      } else {
        ++i;
        if (!read_int(next, field)) return refuse(next);
      }
    } else if (w == "-ssim_file" && has(i + 1)) {
      // xvidcore's SSIM plug-in writes this file when the encoder is destroyed, and it crashes there when it has
      // seen fewer than two frames (the header probe's encoder always has) or cannot open the file: the option
      // would take the whole engine down.
      std::fprintf(err_of(c), "-ssim_file is not supported: the SSIM plug-in of xvidcore fails writing the file; "
                              "use -ssim\n");
      return ParseOutcome::fail;
    } else if (w == "-debug" && has(i + 1)) {
      ++i;
      if (next.compare(0, 2, "0x") == 0) {
        errno = 0;
        const unsigned long long hex = std::strtoull(next.c_str() + 2, nullptr, 16);
        if (errno == ERANGE || hex > UINT_MAX) return refuse(next);
        c.debug = static_cast<int>(static_cast<unsigned>(hex));
      } else if (!read_int(next, c.debug)) {
        return refuse(next);
      }
    } else if (w == "-framerate" && has(i + 1)) {
      const xvid_frame_rate rate = read_frame_rate(words[static_cast<size_t>(++i)]);
      c.framerate = rate.value;
      c.framerate_num = rate.num;
      c.framerate_den = rate.den;
    } else if (w == "-par" && has(i + 1)) {
      ++i;
      int pw = 0, ph = 0;
      bool fits = true;
      if (read_ratio(next, pw, ph, fits)) {
        if (!fits) return refuse(next);
        c.par = 0;
        c.par_width = pw;
        c.par_height = ph;
        if (pw > 0 && ph > 0) {
          int divisor = gcd(pw, ph);
          c.par_width = pw / divisor;
          c.par_height = ph / divisor;
        }
      } else if (!read_int(next, c.par)) {
        return refuse(next);
      }
    } else if (w == "-vbvpeak" && has(i + 1)) {
      // Stored as three times the number, and handed to the library as three times that.
      int peak = 0;
      if (!read_int(words[static_cast<size_t>(++i)], peak, INT_MIN / 9, INT_MAX / 9)) return refuse(next);
      c.vbv_peak = 3 * peak;
    } else if (w == "-save") {
      c.save_flags[0] = c.save_flags[1] = 1;
    } else if (w == "-o" && has(i + 1)) {
      c.output_file = words[static_cast<size_t>(++i)];
      c.save_flags[0] = 1;
    } else if (w == "-progress") {
      int interval = 0;
      if (has(i + 1) && read_int(next, interval) && interval >= 1) {
        c.progress = interval;
        ++i;
      } else {
        c.progress = 10;
      }
    } else if ((w == "-avi" || w == "-mkv") && has(i + 1)) {
      std::fprintf(err_of(c), w == "-avi" ? "Not compiled with AVI output support.\n"
                                          : "Not compiled with MKV output support.\n");
      return ParseOutcome::fail;
    } else if (w == "-help") {
      // The listing only: ending the process here would end the whole engine.
      print_usage(err_of(c));
      return ParseOutcome::fail;
    }
    // Anything else, and an option whose argument is missing, is ignored.
  }
  return ParseOutcome::go_on;
}

}  // namespace

xvid_frame_rate read_frame_rate(const std::string& word) {
  xvid_frame_rate rate;
  rate.value = std::strtod(word.c_str(), nullptr);
  auto point = word.find('.');
  int digits = 0;
  if (point != std::string::npos)
    while (point + 1 + digits < word.size() && word[point + 1 + digits] != '\0') ++digits;
  if (digits > 9) digits = 9;  // beyond that the denominator would not fit
  long long den = 1;
  for (int i = 0; i < digits; ++i) den *= 10;
  // Rounding, not truncation, of value x den: the text is a decimal, its binary value may fall just below it.
  // The range is checked on the double, before anything is cast: infinity, NaN and 1e10 give no fraction.
  const double scaled = std::floor(rate.value * static_cast<double>(den) + 1e-6);
  if (!(scaled >= 1 && scaled <= INT_MAX)) return rate;
  const long long num = static_cast<long long>(scaled);
  const int divisor = gcd(static_cast<int>(num), static_cast<int>(den));
  rate.num = static_cast<int>(num / divisor);
  rate.den = static_cast<int>(den / divisor);
  return rate;
}

void xvid_context_defaults(xvid_context& c) {
  c.width = c.height = 0;
  c.colorspace = XVID_CSP_YV12;
  c.input_file.clear();
  c.input_type = 0;
  c.start_frame = 0;
  c.frames = -1;
  c.timecode_file.clear();
  c.save_flags[0] = c.save_flags[1] = 0;
  c.output_file.clear();
  c.progress = 0;
  c.max_bframes = 2;
  c.bquant_ratio = 150;
  c.bquant_offset = 100;
  c.bitrate = 0;
  c.target_size_kb = 0;
  c.constant_quantizer = 0;
  c.single_pass = 1;
  c.pass1_file.clear();
  c.pass2_file.clear();
  c.full_first_pass = 0;
  c.imin = c.pmin = c.bmin = 2;
  c.imax = c.pmax = c.bmax = 31;
  c.drop_ratio = 0;
  c.reaction = 16;
  c.averaging = 100;
  c.smoother = 100;
  c.kboost = 10;
  c.kthresh = 1;
  c.kreduction = 20;
  c.chigh = c.clow = 0;
  c.ostrength = c.oimprove = c.odegrade = 5;
  c.overhead = 0;
  c.vbv_size = c.vbv_max = c.vbv_peak = 0;
  c.quality = 6;
  c.vhq_mode = 1;
  c.bvhq = 0;
  c.qpel = c.gmc = c.turbo = 0;
  c.qtype = 0;
  c.qmatrix_loaded = 0;
  c.interlaced = 0;
  c.packed = 1;
  c.closed_gop = 1;
  c.chroma_me = 1;
  c.trellis = 1;
  c.lumimasking = 0;
  c.dump = 0;
  c.ssim = -1;
  c.stats = 0;
  c.debug = 0;
  c.vop_debug = 0;
  c.framerate = 25.0;
  c.framerate_num = 25;
  c.framerate_den = 1;
  c.max_key_interval = 300;
  c.par = 1;
  c.par_width = c.par_height = 0;
  c.threads = 0;
  std::strcpy(c.out_folder, "./");
}

std::vector<std::string> split_string(const std::string& text, const std::string& delimiter,
                                      const std::string& empty_word) {
  std::vector<std::string> words;
  if (text.empty() || delimiter.empty()) return words;
  size_t from = 0;
  for (size_t cut; (cut = text.find(delimiter, from)) != std::string::npos; from = cut + delimiter.size()) {
    std::string piece = text.substr(from, cut - from);
    if (piece.empty()) {
      piece = empty_word;
    } else if (piece.front() == '"' && piece.back() == '"') {
      piece = piece.size() >= 2 ? piece.substr(1, piece.size() - 2) : std::string();
    }
    words.push_back(piece);
  }
  std::string last = text.substr(from);
  words.push_back(last.empty() ? empty_word : last);
  return words;
}

int xvid_encraw(int count, const std::vector<std::string>& words, xvid_context& c, void** handle) {
  xvid_context_defaults(c);
  const int use_assembler = 1;
  std::fprintf(out_of(c), "xvid_encraw - raw mpeg4 bitstream encoder written by the converter's engine team\n\n");

  ParseOutcome outcome = parse_words(count, words, c);
  if (outcome != ParseOutcome::go_on) return -1;

  FILE* input = nullptr;  // only a named input file is ever opened; standard input is never read
  auto release = [&]() {
    if (c.handle) {
      int r = xvid_encore(c.handle, XVID_ENC_DESTROY, nullptr, nullptr);
      if (r) std::fprintf(err_of(c), "Encore RELEASE problem return value %d\n", r);
      c.handle = nullptr;
    }
    if (input) std::fclose(input);
    return 0;
  };
  auto fail = [&]() {
    if (input) std::fclose(input);
    return -1;
  };

  if (c.width <= 0 || c.width > 4095 || c.height <= 0 || c.height > 4095) {
    std::fprintf(err_of(c), "Trying to retrieve width and height from input header\n");
    if (c.input_type == 0) c.input_type = 1;
  }
  if (c.quality < 0) c.quality = 0;
  if (c.quality > 6) c.quality = 6;
  if (c.start_frame < 0) {
    std::fprintf(err_of(c), "Bad starting frame number %d, cannot be negative\n", c.start_frame);
    return fail();
  }
  if (!c.pass2_file.empty()) {
    // Only a regular file: xvidcore's second-pass plug-in reads a folder for ever (each read fails, none ends it),
    // and opening a pipe would wait for its writer.
    if (!platform::check_readable_file(c.pass2_file)) {
      std::fprintf(err_of(c), "Couldn't open statsfile '%s'!\n", c.pass2_file.c_str());
      return fail();
    }
  }
  if (!c.pass1_file.empty()) {
    // xvidcore's first-pass plug-in keeps the state it allocated when it cannot create its statistics file, so a
    // file that cannot be created is refused here, before the encoder is made (which then makes the file).
    if (!platform::check_writable_file(c.pass1_file)) {
      std::fprintf(err_of(c), "Couldn't create statsfile '%s'!\n", c.pass1_file.c_str());
      return fail();
    }
  }
  if (c.bitrate < 0) {
    std::fprintf(err_of(c), "Bad bitrate %d, cannot be negative\n", c.bitrate);
    return fail();
  }
  if (c.zone_count > 0) sort_zones(c.zones, c.zone_count);
  if (c.par > 5 || (c.par == 0 && (c.par_width <= 0 || c.par_height <= 0))) {
    std::fprintf(err_of(c), "Bad PAR: %d. Must be [1..5] or width:height\n", c.par);
    return fail();
  }
  if (c.frames == 0) {
    std::fprintf(err_of(c), "Wrong number of frames\n");
    return fail();
  }
  if (!c.input_file.empty() && c.input_file != "stdin") {
    input = std::fopen(c.input_file.c_str(), "rb");
    if (!input) {
      std::fprintf(err_of(c), "Error opening input file %s\n", c.input_file.c_str());
      return fail();
    }
  }
  if (!c.timecode_file.empty()) {
    FILE* timecodes = std::fopen(c.timecode_file.c_str(), "r");
    if (!timecodes) {
      std::fprintf(err_of(c), "Couldn't open timecode file '%s'!\n", c.timecode_file.c_str());
      return fail();
    }
    if (std::fscanf(timecodes, "# timecode format v2\n") < 0) {
      // An empty file: nothing to skip.
    }
    std::fclose(timecodes);
  }
  // The time base must fit the stream's 16-bit time resolution (and 10 x the rate an int).
  if (!(c.framerate > 0) || c.framerate_num <= 0 || c.framerate_den <= 0 || c.framerate_num > kMaxXvidTimeBase) {
    std::fprintf(err_of(c), "Wrong Framerate %f\n", c.framerate);
    return fail();
  }
  if (c.target_size_kb) {
    if (c.frames <= 0) {
      std::fprintf(err_of(c), "Bad target size; number of input frames unknown\n");
      return release();
    }
    if (c.bitrate) {
      std::fprintf(err_of(c), "Parameter conflict: Do not specify both -bitrate and -size\n");
      return release();
    }
    const double bitrate = (c.target_size_kb * 8.0) / (c.frames / c.framerate) * 1024;
    if (!(bitrate >= 0 && bitrate <= INT_MAX)) {
      out_of_range(c, "-size", std::to_string(c.target_size_kb));
      return release();
    }
    c.bitrate = static_cast<int>(bitrate);
  }
  if (c.single_pass && c.bitrate == 0 && c.constant_quantizer == 0) c.constant_quantizer = 400;
  if (c.input_type == 1 && read_pgm_header(c, input) != 0) {
    std::fprintf(err_of(c), "Wrong input format, I want YUV encapsulated in PGM\n");
    return fail();
  }

  int result = xvid_open_encoder(use_assembler, c);
  if (result == 0) {
    *handle = c.handle;
    if (input) std::fclose(input);  // the engine never reads frames from a file
    return 0;
  }
  std::fprintf(err_of(c), "Encore INIT problem, return value %d\n", result);
  return release();
}

void* open_xvid_from_options(const std::string& options, xvid_context& context) {
  std::vector<std::string> words = split_string(options, " ", "");
  // Two blanks in a row, or a blank at the end, leave an empty word; it is no word at all, and in particular not
  // the argument of an option whose argument may be left out ("-pass2 " followed by "-w ...").
  words.erase(std::remove(words.begin(), words.end(), std::string()), words.end());
  void* handle = nullptr;
  xvid_encraw(static_cast<int>(words.size()), words, context, &handle);
  return handle;
}

void print_usage(FILE* stream) {
  std::fprintf(stream, "xvid_encraw built at %s on %s\n", __TIME__, __DATE__);
  std::fprintf(stream, "Usage : xvid_encraw [OPTIONS]\n\n");
  std::fprintf(stream, "Input options:\n");
  std::fprintf(stream, " -i      string : input filename (stdin)\n");
  std::fprintf(stream, " -type   integer: input data type (yuv=0, pgm=1) (0)\n");
  std::fprintf(stream, " -w      integer: frame width ([1.2048])\n");
  std::fprintf(stream, " -h      integer: frame height ([1.2048])\n");
  std::fprintf(stream, " -csp    string : colorspace of raw input file i420, yv12 (yv12)\n");
  std::fprintf(stream, " -frames integer: number of frames to encode (all)\n");
  std::fprintf(stream, " -start  integer: starting frame number (0)\n");
  std::fprintf(stream, " -timecode string: timecode file (none)\n");
  std::fprintf(stream, "\nOutput options:\n");
  std::fprintf(stream, " -o      string : output mpeg4 bitstream (none)\n");
  std::fprintf(stream, " -save          : save an mpeg4 raw stream per encoded frame (off)\n");
  std::fprintf(stream, " -progress [integer]: progress update interval in frames (10)\n");
  std::fprintf(stream, "\nBFrames options:\n");
  std::fprintf(stream, " -max_bframes   integer: max bframes (2)\n");
  std::fprintf(stream, " -bquant_ratio  integer: bframe quantizer ratio (150)\n");
  std::fprintf(stream, " -bquant_offset integer: bframe quantizer offset (100)\n");
  std::fprintf(stream, "\nRate control options:\n");
  std::fprintf(stream, " -framerate float  : target framerate (25.0)\n");
  std::fprintf(stream, " -bitrate [integer]: target bitrate in kbps (700)\n");
  std::fprintf(stream, " -size    integer  : target size in kilobytes (none)\n");
  std::fprintf(stream, " -single           : single pass mode (on)\n");
  std::fprintf(stream, " -cq      float    : single pass constant quantizer (4.00)\n");
  std::fprintf(stream, " -pass1   [string] : twopass mode (first pass) (xvid.stats)\n");
  std::fprintf(stream, " -full1pass        : perform full quality first pass (off)\n");
  std::fprintf(stream, " -pass2   [string] : twopass mode (2nd pass) (xvid.stats)\n");
  std::fprintf(stream, " -zq starting_frame float   : bitrate zone; quant\n");
  std::fprintf(stream, " -zw starting_frame float   : bitrate zone; weight\n");
  std::fprintf(stream, " -zones list        : zones start,q|w,value[,options] separated by /\n");
  std::fprintf(stream, " -max_key_interval integer : maximum keyframe interval (300)\n");
  std::fprintf(stream, " -imin, -imax, -pmin, -pmax, -bmin, -bmax integer: quantizer ranges (2, 31)\n");
  std::fprintf(stream, " -drop    integer  : frame drop ratio (0)\n");
  std::fprintf(stream, "\nSingle Pass options:\n");
  std::fprintf(stream, " -reaction  integer: reaction delay factor (16)\n");
  std::fprintf(stream, " -averaging integer: averaging period (100)\n");
  std::fprintf(stream, " -smoother  integer: smoothing buffer (100)\n");
  std::fprintf(stream, "\nSecond Pass options:\n");
  std::fprintf(stream, " -kboost     integer: I frame boost (10)\n");
  std::fprintf(stream, " -kthresh    integer: I frame reduction threshold (1)\n");
  std::fprintf(stream, " -kreduction integer: I frame reduction amount (20)\n");
  std::fprintf(stream, " -ostrength  integer: overflow control strength (5)\n");
  std::fprintf(stream, " -oimprove   integer: max overflow improvement (5)\n");
  std::fprintf(stream, " -odegrade   integer: max overflow degradation (5)\n");
  std::fprintf(stream, " -chigh      integer: high bitrate scenes degradation (0)\n");
  std::fprintf(stream, " -clow       integer: low bitrate scenes improvement (0)\n");
  std::fprintf(stream, " -overhead   integer: container frame overhead (0)\n");
  std::fprintf(stream, " -vbvsize, -vbvmax, -vbvpeak integer: VBV buffer size, max rate, peak rate (0)\n");
  std::fprintf(stream, "\nOther options\n");
  std::fprintf(stream, " -noasm            : do not use assembly optimized code (use)\n");
  std::fprintf(stream, " -turbo            : use turbo presets for higher encoding speed (off)\n");
  std::fprintf(stream, " -quality integer  : quality ([0..6]) (6)\n");
  std::fprintf(stream, " -vhqmode integer  : level of R-D optimizations ([0..4]) (1)\n");
  std::fprintf(stream, " -bvhq             : use R-D optimizations for B-frames (off)\n");
  std::fprintf(stream, " -qpel             : use quarter pixel ME (off)\n");
  std::fprintf(stream, " -gmc              : use global motion compensation (off)\n");
  std::fprintf(stream, " -qtype   integer  : quantization type (H263:0, MPEG4:1) (0)\n");
  std::fprintf(stream, " -qmatrix filename : use custom MPEG4 quantization matrix (none)\n");
  std::fprintf(stream, " -interlaced [integer]: interlaced encoding (BFF:1, TFF:2) (1)\n");
  std::fprintf(stream, " -nopacked         : disable packed B-frames mode (on)\n");
  std::fprintf(stream, " -noclosed_gop     : disable closed GOP mode (on)\n");
  std::fprintf(stream, " -lumimasking      : use lumimasking algorithm (off)\n");
  std::fprintf(stream, " -nochromame       : disable chroma motion estimation (on)\n");
  std::fprintf(stream, " -notrellis        : disable trellis quantization (on)\n");
  std::fprintf(stream, " -par integer[:integer]: pixel aspect ratio, preset 1..5 or width:height (1)\n");
  std::fprintf(stream, " -threads integer  : number of threads (auto)\n");
  std::fprintf(stream, " -ssim [integer]   : print ssim for every frame, accuracy 0..4 (2)\n");
  std::fprintf(stream, " -ssim_file string : not supported (use -ssim)\n");
  std::fprintf(stream, " -dump             : save reconstructed frames (off)\n");
  std::fprintf(stream, " -debug integer    : activate xvidcore internal debugging output (don't)\n");
  std::fprintf(stream, " -vop_debug        : print some info in the image (off)\n");
  std::fprintf(stream, " -stats            : print stats about encoded frames (off)\n");
  std::fprintf(stream, "\n");
  std::fprintf(stream, "NB: You can define %d zones repeating the -z[qw] option as needed.\n", kMaxXvidZones);
}

}  // namespace zovcore
