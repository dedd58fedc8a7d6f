// Raw inflate through zlib, with every result checked and the end of the stream required.
#include "updater/package/zip_inflate.h"

#include <zlib.h>

namespace {

// Ends the inflate state on every path out of inflate_raw.
class InflateStream {
 public:
  InflateStream() = default;
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
  ~InflateStream() {
    if (started_) inflateEnd(&stream_);
  }
  int start() {
    const int rc = inflateInit2(&stream_, -MAX_WBITS);  // negative window bits: raw deflate, no header
    started_ = rc == Z_OK;
    return rc;
  }
  z_stream& get() { return stream_; }

 private:
  z_stream stream_{};
  bool started_ = false;
};

}  // namespace

bool inflate_raw(InflateJob& job) {
  job.produced = 0;
  job.overflow = false;
  InflateStream holder;
  job.zlib_result = holder.start();
  if (job.zlib_result != Z_OK) return false;

  z_stream& zs = holder.get();
  // A one-byte probe stands in once the caller's buffer is full (or absent): a stream that still has
  // bytes to give is longer than declared, one that only has its end marker left is exact.
  unsigned char probe = 0;
  bool probing = job.output == nullptr || job.output_capacity == 0;
  zs.next_in = const_cast<Bytef*>(job.input);
  zs.avail_in = job.input_length;
  zs.next_out = probing ? &probe : job.output;
  zs.avail_out = probing ? 1 : job.output_capacity;

  for (;;) {
    const int rc = inflate(&zs, Z_NO_FLUSH);
    job.zlib_result = rc;
    if (!probing) job.produced = job.output_capacity - zs.avail_out;
    if (rc == Z_STREAM_END) {
      if (probing && zs.avail_out == 0) break;  // the end marker came after a byte too many
      return true;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) return false;  // Z_DATA_ERROR, Z_MEM_ERROR, Z_NEED_DICT, ...
    if (zs.avail_out == 0) {
      if (probing) break;
      probing = true;
      zs.next_out = &probe;
      zs.avail_out = 1;
      continue;
    }
    if (zs.avail_in == 0 || rc == Z_BUF_ERROR) return false;  // input used up before the end marker
  }
  job.overflow = true;
  return false;
}
