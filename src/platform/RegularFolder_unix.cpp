/*
 * Refuses folders by the type of file system they lie on: the path must first lead to a folder,
 * then the type number from statfs() is matched against a list, and failure at either step gives
 * false.
 */
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>

#include "platform/RegularFolder.h"

namespace {

// Not in every kernel's <linux/magic.h>.
constexpr unsigned long kConfigFsMagic = 0x62656570;
constexpr unsigned long kFuseCtlMagic = 0x65735543;
constexpr unsigned long kMqueueMagic = 0x19800202;
constexpr unsigned long kRpcPipeFsMagic = 0x67596969;

// The kernel's own file systems: views of its state and control files, not stored files.
bool IsKernelFileSystem(unsigned long type) {
  switch (type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case BPF_FS_MAGIC:
    case BINFMTFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case USBDEVICE_SUPER_MAGIC:
    case NSFS_MAGIC:
    case kConfigFsMagic:
    case kFuseCtlMagic:
    case kMqueueMagic:
    case kRpcPipeFsMagic:
      return true;
    // A type not listed, such as tmpfs, passes as storage.
    default:
      return false;
  }
}

}  // namespace

namespace platform {

bool IsRegularFolder(const std::string& path) {
  if (path.empty()) return false;
  struct stat info {};
  // stat() and statfs() both follow links, so a link to /proc is refused like /proc itself.
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  struct statfs fs {};
  int result;
  do {
    result = ::statfs(path.c_str(), &fs);
  } while (result != 0 && errno == EINTR);
  // Where f_type is a signed 32-bit number, a magic with its top bit set reads negative; the cast
  // makes it match.
  return result == 0 && !IsKernelFileSystem(static_cast<unsigned long>(fs.f_type));
}

}  // namespace platform
