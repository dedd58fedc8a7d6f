// Whether anybody holds a lock file that this user cannot open: the kernel's table of file locks, read by device
// and inode. A claimant needs this to tell a lock file that only denies it (and may be replaced) from one that
// another writer holds.
#pragma once

#include <sys/types.h>

namespace platform {

// Returns true when the kernel's table of file locks (/proc/locks) shows an exclusive or shared flock on the file
// of device `device` and inode `inode`, held (not only waited for) by a process of this system. Also true when the
// table cannot be read: a claimant that cannot tell takes the lock as held, never as free. The table leaves out the
// locks of processes that this /proc cannot see (another pid namespace, such as a container's): a lock file one of
// them holds, and this user cannot open, looks free.
bool flock_held(dev_t device, ino_t inode);

}  // namespace platform
