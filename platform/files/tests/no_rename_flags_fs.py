#!/usr/bin/python3
# A file system in user space that passes every call through to a folder and knows no flags of rename (no
# RENAME_NOREPLACE, no RENAME_EXCHANGE), as file systems built on the high-level interface of FUSE 2 are: the claim
# tests run on it. It gives each name of a file a file of its own in the kernel, as those file systems do. New files,
# folders and links get the caller's owner, and the folder's group in a folder with the set-group-id bit.
# Usage: no_rename_flags_fs.py <folder> <mount point>   (stays in the foreground until unmounted)
import errno
import os
import sys

from fusepy import FUSE, FuseOSError, Operations, fuse_get_context


class PassThrough(Operations):
    def __init__(self, root):
        self.root = root

    def __call__(self, op, path, *args):
        try:
            return getattr(self, op)(path, *args)
        except OSError as error:
            raise FuseOSError(error.errno)

    def _path(self, path):
        return self.root + path

    def _give_to_caller(self, path):
        uid, gid, _ = fuse_get_context()
        folder = os.stat(os.path.dirname(self._path(path)))
        if folder.st_mode & 0o2000:
            gid = folder.st_gid
        os.lchown(self._path(path), uid, gid)

    def access(self, path, mode):
        if not os.access(self._path(path), mode):
            raise FuseOSError(errno.EACCES)

    def chmod(self, path, mode):
        os.chmod(self._path(path), mode)

    def chown(self, path, uid, gid):
        os.lchown(self._path(path), uid, gid)

    def create(self, path, mode, fi=None):
        fd = os.open(self._path(path), os.O_RDWR | os.O_CREAT | os.O_EXCL, mode)
        self._give_to_caller(path)
        return fd

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        os.fsync(fh)

    def getattr(self, path, fh=None):
        info = os.lstat(self._path(path))
        return {key: getattr(info, key) for key in ('st_atime', 'st_ctime', 'st_gid', 'st_mode', 'st_mtime',
                                                     'st_nlink', 'st_size', 'st_uid', 'st_ino')}

    def link(self, target, source):
        os.link(self._path(source), self._path(target))

    def mkdir(self, path, mode):
        os.mkdir(self._path(path), mode)
        self._give_to_caller(path)

    def mknod(self, path, mode, dev):
        os.mknod(self._path(path), mode, dev)
        self._give_to_caller(path)

    def open(self, path, flags):
        return os.open(self._path(path), flags & ~os.O_CREAT)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def readdir(self, path, fh):
        return ['.', '..'] + os.listdir(self._path(path))

    def readlink(self, path):
        return os.readlink(self._path(path))

    def release(self, path, fh):
        os.close(fh)

    def rename(self, old, new):
        os.rename(self._path(old), self._path(new))

    def rmdir(self, path):
        os.rmdir(self._path(path))

    def statfs(self, path):
        info = os.statvfs(self._path(path))
        return {key: getattr(info, key) for key in ('f_bavail', 'f_bfree', 'f_blocks', 'f_bsize', 'f_favail',
                                                     'f_ffree', 'f_files', 'f_flag', 'f_frsize', 'f_namemax')}

    def symlink(self, target, source):
        os.symlink(source, self._path(target))
        self._give_to_caller(target)

    def truncate(self, path, length, fh=None):
        if fh is not None:
            os.ftruncate(fh, length)
        else:
            os.truncate(self._path(path), length)

    def unlink(self, path):
        os.unlink(self._path(path))

    def utimens(self, path, times=None):
        os.utime(self._path(path), times, follow_symlinks=False)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)


if __name__ == '__main__':
    FUSE(PassThrough(sys.argv[1]), sys.argv[2], foreground=True, allow_other=True, default_permissions=True,
         use_ino=True)
