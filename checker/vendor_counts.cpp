// Cutting vendor counts to their bounds.
#include "checker/vendor_counts.h"

#include "checker/check_logger.h"

namespace zov_check {

int bounded_count(int64_t count, int limit, const char* tag, const char* what) {
  // A negative count gives 0 without a log line. With limit 64, a count of 70 logs one line and
  // yields 64.
  if (count < 0) return 0;
  if (count <= limit) return static_cast<int>(count);
  CheckLog(LogTag{tag, 0}, "%s %lld is more than a machine holds; the first %d are used", what,
           static_cast<long long>(count), limit);
  return limit;
}

}  // namespace zov_check
