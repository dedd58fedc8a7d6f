// Waiting for written data to reach the disk, and the switch with which fuzz targets leave the waiting out.
#pragma once

namespace platform {

// fsync(fd): returns 0 once the file's data is on the disk, -1 with errno set when it could not be made so.
// After skip_disk_syncs() it returns 0 at once.
int sync_to_disk(int fd);

// syncfs(fd): the same for everything cached of the file system holding `fd`.
int sync_file_system(int fd);

// For fuzz targets, which write and drop thousands of files a second: from this call on, the two calls above do
// not wait for the disk. Every change keeps its order and stays atomic for other programs; only what a power cut
// would keep differs. No program calls it.
void skip_disk_syncs();

}  // namespace platform
