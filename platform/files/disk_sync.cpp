// fsync and syncfs behind the fuzz targets' switch.
#include "platform/files/disk_sync.h"

#include <unistd.h>

#include <atomic>

namespace platform {
namespace {

std::atomic<bool> syncs_skipped{false};

}  // namespace

int sync_to_disk(int fd) { return syncs_skipped.load(std::memory_order_relaxed) ? 0 : ::fsync(fd); }

int sync_file_system(int fd) { return syncs_skipped.load(std::memory_order_relaxed) ? 0 : ::syncfs(fd); }

void skip_disk_syncs() { syncs_skipped.store(true, std::memory_order_relaxed); }

}  // namespace platform
