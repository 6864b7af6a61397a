// Cuts the power under an ext4 file system, as far as the file system can tell:
//   lv_power_cut [--before-commit] MOUNT_POINT
// First a small file is flushed, which commits the journal as the kernel's own
// five-second commit would have by then: every name and rename made so far is
// on the disk, file data only where a program flushed it. Then the file system
// is shut down without flushing its log (EXT4_IOC_SHUTDOWN, NOLOGFLUSH): nothing
// more reaches the disk, and every later call on it fails with EIO.
// --before-commit cuts at once, before the journal's own commit: only what a
// program flushed (files, and the names in folders it flushed) is on the disk.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#ifndef EXT4_IOC_SHUTDOWN
#define EXT4_IOC_SHUTDOWN _IOR('X', 125, uint32_t)
#endif
#define EXT4_GOING_FLAGS_NOLOGFLUSH 0x2

int main(int argc, char **argv)
{
    const int beforeCommit = argc == 3 && strcmp(argv[1], "--before-commit") == 0;
    if (argc != 2 + beforeCommit) {
        fprintf(stderr, "usage: %s [--before-commit] MOUNT_POINT\n", argv[0]);
        return 2;
    }
    const char *mountPoint = argv[1 + beforeCommit];
    if (!beforeCommit) {
        char probe[4096];
        snprintf(probe, sizeof probe, "%s/.power-cut", mountPoint);
        const int file = open(probe, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (file < 0 || write(file, "cut\n", 4) != 4 || fsync(file) != 0) {
            fprintf(stderr, "%s: %s\n", probe, strerror(errno));
            return 1;
        }
        close(file);
    }
    const int root = open(mountPoint, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    uint32_t flags = EXT4_GOING_FLAGS_NOLOGFLUSH;
    if (root < 0 || ioctl(root, EXT4_IOC_SHUTDOWN, &flags) != 0) {
        fprintf(stderr, "%s: %s\n", mountPoint, strerror(errno));
        return 1;
    }
    close(root);
    return 0;
}
