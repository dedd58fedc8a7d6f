// Whether anybody holds a lock file that this user cannot open: the kernel's table of file locks, read by device
// and inode. A claimant needs this to tell a lock file that only denies it (and may be replaced) from one that
// another writer holds.
#pragma once

#include <sys/types.h>

namespace platform {

// Returns true when the kernel's table of file locks (/proc/locks) shows an exclusive or shared flock on the file
// of inode `inode` in the folder open as `folder_fd` (any descriptor, O_PATH too), held (not only waited for) by a
// process of this system. The table names a file by its file system's own device number, which is not what stat()
// reports on every file system (btrfs gives each subvolume a number of its own): the number is that of the folder's
// mount in /proc/self/mountinfo. Also true when the table cannot be read: a claimant that cannot tell takes the
// lock as held, never as free. Where one file system holds several sets of inode numbers (btrfs subvolumes), a lock
// on a file of another set with the same number counts too, which errs on the side of held. The table leaves out the
// locks of processes that this /proc cannot see (another pid namespace, such as a container's): a lock file one of
// them holds, and this user cannot open, looks free.
bool flock_held(int folder_fd, ino_t inode);

}  // namespace platform
