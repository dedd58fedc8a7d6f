// Raw deflate through zlib, with every result checked.
#include "updater/package/zip_deflate.h"

#include <zlib.h>

namespace {

// Ends the deflate state on every path out of deflate_raw.
class DeflateStream {
 public:
  DeflateStream() = default;
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;
  // Only a stream that start() initialised is ended here; finish() clears started_ first, so the
  // state is never ended twice.
  ~DeflateStream() {
    if (started_) deflateEnd(&stream_);
  }
  int start() {
    // Negative window bits select raw deflate with a 2^15-byte window and no zlib header or
    // trailer, as zip entries store it.
    const int rc = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    started_ = rc == Z_OK;
    return rc;
  }
  int finish() {
    started_ = false;
    return deflateEnd(&stream_);
  }
  z_stream& get() { return stream_; }

 private:
  z_stream stream_{};
  bool started_ = false;
};

}  // namespace

bool deflate_raw(DeflateJob& job) {
  job.produced = 0;
  DeflateStream holder;
  job.zlib_result = holder.start();
  if (job.zlib_result != Z_OK) return false;
  // Checked after start, so a missing output returns false with zlib_result still Z_OK and
  // produced 0.
  if (job.output == nullptr || job.output_capacity == 0) return false;

  z_stream& zs = holder.get();
  unsigned char empty = 0;
  // zlib is given a non-null next_in even for a null input, with avail_in 0.
  zs.next_in = job.input != nullptr ? const_cast<Bytef*>(job.input) : &empty;
  zs.avail_in = job.input != nullptr ? job.input_length : 0;
  zs.next_out = job.output;
  zs.avail_out = job.output_capacity;
  // One Z_FINISH call: if the output runs out, zlib returns something other than Z_STREAM_END and
  // the job fails with produced left at 0.
  job.zlib_result = deflate(&zs, Z_FINISH);
  if (job.zlib_result != Z_STREAM_END) return false;
  job.produced = job.output_capacity - zs.avail_out;
  job.zlib_result = holder.finish();
  return job.zlib_result == Z_OK;
}
