// Loop devices: a free one from the loop-control device (or by trying
// /dev/loopN in turn), configured in one call where the kernel can, else
// with the older two-step set-up.
#include "admin/loopdev.h"

#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

#include "core/omnibin.h"

// Binds an image file to a free loop device and releases one again. loop_attach opens the image,
// picks a candidate device and passes both to configure, whose result decides between success, the
// next candidate and giving up. fill_info prepares the same settings for the one-call and the
// two-step set-up. Errors reach the caller through errno, so it is saved around clean-up calls
// that could change it.
static void fill_info(struct loop_info64* info, const char* file, uint64_t offset, uint64_t sizelimit, bool autoclear) {
    memset(info, 0, sizeof *info);
    snprintf(reinterpret_cast<char*>(info->lo_file_name), sizeof info->lo_file_name, "%s", file);
    info->lo_offset = offset;
    info->lo_sizelimit = sizelimit;
    if (autoclear) info->lo_flags = LO_FLAGS_AUTOCLEAR;
}

// Configures a free device dev on the open image; 1 = done, 0 = busy (try
// another), -1 = failure (errno).
static int configure(int dev, int image, const char* file, uint64_t offset, uint64_t sizelimit, bool ro) {
    struct loop_info64 info;
    // ENXIO is the answer of a device with no file bound; any other outcome counts as busy.
    if (ioctl(dev, LOOP_GET_STATUS64, &info) == 0 || errno != ENXIO) return 0;
    struct loop_config cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.fd = static_cast<uint32_t>(image);
    fill_info(&cfg.info, file, offset, sizelimit, true);
    if (ro) cfg.info.lo_flags |= LO_FLAGS_READ_ONLY;
    if (ioctl(dev, LOOP_CONFIGURE, &cfg) == 0) return 1;
    if (errno == EBUSY) return 0;
    if (errno != EINVAL) return -1;
    // Kernels before LOOP_CONFIGURE.
    if (ioctl(dev, LOOP_SET_FD, image) != 0) return errno == EBUSY ? 0 : -1;
    fill_info(&info, file, offset, sizelimit, true);
    if (ioctl(dev, LOOP_SET_STATUS64, &info) == 0) return 1;
    // Second try without autoclear. A device set up this way stays bound after its last close,
    // until it is detached.
    fill_info(&info, file, offset, sizelimit, false);
    if (ioctl(dev, LOOP_SET_STATUS64, &info) == 0) return 1;
    int err = errno;
    // The file is already bound by now, so the binding is undone or the device would stay
    // occupied.
    ioctl(dev, LOOP_CLR_FD, 0);
    errno = err;
    return -1;
}

char* loop_attach(const char* file, uint64_t offset, uint64_t sizelimit, bool* readonly, int* dev_fd) {
    *dev_fd = -1;
    int image = -1;
    if (!*readonly) image = open(file, O_RDWR | O_CLOEXEC);
    if (image < 0) {
        image = open(file, O_RDONLY | O_CLOEXEC);
        if (image < 0) return nullptr;
        *readonly = true;
    }
    // Closes the image on every return; once bound, the device holds its own reference to the
    // file.
    UniqueFd image_fd(image);
    int ctl = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    // With the control device: ask for a free number, several times in case
    // another process takes it first. Without: try every /dev/loopN.
    for (unsigned i = 0, tries = 0; i < 1048576 && tries < 1048576; tries++) {
        unsigned n = i;
        if (ctl >= 0) {
            int r = ioctl(ctl, LOOP_CTL_GET_FREE);
            // i stays 0 with the control device, so tries sets the limit: after 65 candidates the
            // search ends with EBUSY.
            if (r < 0 || tries > 64) {
                int err = errno;
                close(ctl);
                errno = r < 0 ? err : EBUSY;
                return nullptr;
            }
            n = static_cast<unsigned>(r);
        } else {
            i++;
        }
        char path[32];
        snprintf(path, sizeof path, "/dev/loop%u", n);
        struct stat sb;
        // Without the control device the first missing node ends the search: if loop0 to loop7 are
        // all busy and loop8 does not exist, the result is ENXIO.
        if (stat(path, &sb) != 0 || !S_ISBLK(sb.st_mode)) {
            if (ctl >= 0) continue;
            errno = ENXIO;
            return nullptr;
        }
        // A copy for each candidate, so that a read-only fallback on one device does not carry
        // over to the next; the caller's flag changes only on success.
        bool ro = *readonly;
        int dev = open(path, (ro ? O_RDONLY : O_RDWR) | O_CLOEXEC);
        if (dev < 0 && errno == EROFS) {
            ro = true;
            dev = open(path, O_RDONLY | O_CLOEXEC);
        }
        if (dev < 0) {
            if (errno == EACCES || errno == EPERM) {
                if (ctl >= 0) close(ctl);
                return nullptr;
            }
            continue;
        }
        int r = configure(dev, image, file, offset, sizelimit, ro);
        int err = errno;
        // Only a configured device stays open, because the caller receives its descriptor.
        if (r <= 0) close(dev);
        if (r == 0) continue;
        if (ctl >= 0) close(ctl);
        errno = err;
        if (r < 0) return nullptr;
        *readonly = ro;
        *dev_fd = dev;
        return strdup_or_fail(path);
    }
    if (ctl >= 0) close(ctl);
    errno = ENXIO;
    return nullptr;
}

int loop_detach(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    // The ioctl works on a descriptor opened for reading only.
    int r = ioctl(fd, LOOP_CLR_FD, 0);
    int err = errno;
    close(fd);
    errno = err;
    return r;
}
