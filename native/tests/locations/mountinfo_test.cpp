// The mount table read from recorded mountinfo lines, and which mounts become which drives.
#include <gtest/gtest.h>

#include "platform/volumes/mountinfo.hpp"
#include "services/locations/drives/drives.hpp"

namespace pv = korvel::platform::volumes;
namespace dr = korvel::services::drives;

namespace {

// Feeds recorded mount lines through the parser and the classifier, then a whole table through the
// drive builder, without touching the mounts of the machine. This one user is shared by the
// classification and drive list tests: the name selects the media folders that count as the user's
// own, and the folder and id decide which GVfs mounts do. The classifier gives only a kind; for
// IfRemovable the drive builder needs the device facts as well, which the test supplies itself.
const pv::UserContext kUser{"alice", "/run/user/1000/gvfs", 1000};

struct Case {
    const char* line;
    const char* mount_point;
    pv::MountKind kind;
};

TEST(MountInfo, ParsesAndClassifiesRecordedLines) {
    // The kind depends on the place as well as on the file system. A tmpfs is Hidden at
    // /mnt/scratch but External at /media/alice/ram, and an iso9660 image is Hidden at /mnt/iso
    // but a DiskImage at /media/alice/Installer. A change to one rule should be checked against
    // both rows of such a pair.
    const Case cases[] = {
        {"26 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw", "/", pv::MountKind::Root},
        {"22 26 0:21 / /proc rw,nosuid shared:12 - proc proc rw", "/proc", pv::MountKind::Hidden},
        {"30 26 0:26 / /run rw shared:5 - tmpfs tmpfs rw,mode=755", "/run", pv::MountKind::Hidden},
        {"40 26 259:1 / /boot/efi rw shared:30 - vfat /dev/nvme0n1p1 rw", "/boot/efi", pv::MountKind::Hidden},
        // A USB stick as the desktop mounts it, the label with a blank written \040.
        {"512 30 8:17 / /media/alice/My\\040Stick rw,nosuid,nodev shared:300 - vfat /dev/sdb1 rw,uid=1000",
         "/media/alice/My Stick", pv::MountKind::External},
        {"513 30 8:33 / /run/media/alice/BACKUP rw shared:301 - ext4 /dev/sdc1 rw", "/run/media/alice/BACKUP",
         pv::MountKind::External},
        // Another user's media folder is not ours.
        {"514 30 8:49 / /media/bob/Disk rw shared:302 - ext4 /dev/sdd1 rw", "/media/bob/Disk", pv::MountKind::Hidden},
        // The system's own memory file systems are no volumes, under /mnt or anywhere deeper.
        {"515 26 0:90 / /mnt/scratch rw shared:303 - tmpfs tmpfs rw", "/mnt/scratch", pv::MountKind::Hidden},
        {"515 26 0:90 / /mnt/sandbox/env/v1/python ro - tmpfs tools rw", "/mnt/sandbox/env/v1/python",
         pv::MountKind::Hidden},
        {"515 30 0:97 / /media/alice/ram rw - tmpfs tmpfs rw", "/media/alice/ram", pv::MountKind::External},
        // A disk mounted by hand outside the media folders counts only when it is removable.
        {"524 26 8:17 / /mnt/stick rw - vfat /dev/sdb1 rw", "/mnt/stick", pv::MountKind::IfRemovable},
        {"524 26 8:17 / /media/usb0 rw - vfat /dev/sdb1 rw", "/media/usb0", pv::MountKind::IfRemovable},
        {"525 26 7:4 / /mnt/iso ro - iso9660 /dev/loop4 ro", "/mnt/iso", pv::MountKind::Hidden},
        {"526 26 8:2 / /var/cache/x rw - ext4 /dev/sda2 rw", "/var/cache/x", pv::MountKind::Hidden},
        {"516 26 7:3 / /media/alice/Installer rw shared:304 - iso9660 /dev/loop3 ro", "/media/alice/Installer",
         pv::MountKind::DiskImage},
        {"517 26 0:91 / /mnt/nas rw shared:305 - cifs //NAS.local/Media rw,vers=3.1.1", "/mnt/nas",
         pv::MountKind::Network},
        {"518 26 0:92 / /home/alice/remote rw shared:306 - nfs4 server:/export rw", "/home/alice/remote",
         pv::MountKind::Network},
        {"519 30 0:93 / /run/user/1000/gvfs rw,nosuid shared:307 - fuse.gvfsd-fuse gvfsd-fuse rw,user_id=1000",
         "/run/user/1000/gvfs", pv::MountKind::Network},
        // Other users' GVfs FUSE mounts are not the user's; one the user mounted elsewhere is.
        {"530 26 0:95 / /root/.cache/gvfs rw,nosuid - fuse.gvfsd-fuse gvfsd-fuse rw,user_id=0,group_id=0",
         "/root/.cache/gvfs", pv::MountKind::Hidden},
        {"531 26 0:96 / /home/bob/.cache/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw,user_id=1001,group_id=1001",
         "/home/bob/.cache/gvfs", pv::MountKind::Hidden},
        {"532 26 0:97 / /home/alice/.cache/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw,user_id=1000,group_id=1000",
         "/home/alice/.cache/gvfs", pv::MountKind::Network},
        {"533 26 0:98 / /home/carol/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw", "/home/carol/gvfs",
         pv::MountKind::Hidden},
        // A bind mount of a sub-folder (a container's volume) is never a volume of its own.
        {"520 26 259:2 /var/lib/x /mnt/bind rw shared:1 - ext4 /dev/nvme0n1p2 rw", "/mnt/bind", pv::MountKind::Hidden},
        {"521 26 0:94 / /snap/core/1 ro shared:308 - squashfs /dev/loop0 ro", "/snap/core/1", pv::MountKind::Hidden},
        // Optional fields may be absent or several.
        {"522 26 8:5 / /mnt/two rw shared:3 master:4 - ext4 /dev/sda5 rw", "/mnt/two", pv::MountKind::IfRemovable},
        {"523 26 8:6 / /mnt/none rw - ext4 /dev/sda6 rw", "/mnt/none", pv::MountKind::IfRemovable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto m = pv::parse_mountinfo_line(c.line);
        // Stops the test here when a line does not parse, since the next lines read through the
        // result; the trace above names the line.
        ASSERT_TRUE(m);
        EXPECT_EQ(m->mount_point, c.mount_point);
        EXPECT_EQ(pv::classify_mount(*m, kUser), c.kind);
    }
}

TEST(MountInfo, RefusesMalformedLines) {
    // Each line breaks one rule: nothing at all, the end missing after the mount options, a device
    // that is not major:minor, a mount point that is not absolute, and no lone dash before the
    // file system type.
    for (const char* line :
         {"", "26 1 259:2 / / rw", "26 1 nodev / / rw shared:1 - ext4 /dev/x rw",
          "26 1 259:2 / relative rw shared:1 - ext4 /dev/x rw", "26 1 259:2 / /x rw shared:1 ext4 /dev/x rw"}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(pv::parse_mountinfo_line(line));
    }
    // An escape is a backslash with three octal digits: 040 is 32, a blank; 134 is 92, a
    // backslash; 011 is 9, a tab. The last one has only two digits, so it stays as written.
    EXPECT_EQ(pv::decode_mount_escapes("a\\040b\\134c\\011d\\04"), std::string("a b\\c\td\\04"));
}

TEST(DriveList, BuildsSortedDrivesFromTheTable) {
    dr::DriveSources src;
    src.user = kUser;
    // Several lines must leave no drive of their own. /mnt/data is neither removable nor on USB,
    // /mnt/scratch is a tmpfs, the second /mnt/nas line repeats the first, and the two GVfs roots
    // only hold the shares that come in through the GIO list. The internal partition at
    // /media/alice/Data is kept, because it sits in the user's media folder.
    src.mountinfo =
        "26 1 259:2 / / rw shared:1 - ext4 /dev/nvme0n1p2 rw\n"
        "512 30 8:17 / /media/alice/zeta rw shared:300 - vfat /dev/sdb1 rw\n"
        "513 30 8:33 / /media/alice/Alpha rw shared:301 - ext4 /dev/sdc1 rw\n"
        "514 26 259:3 / /mnt/data rw shared:302 - ext4 /dev/nvme0n1p3 rw\n"
        "515 26 8:65 / /mnt/usb rw shared:303 - vfat /dev/sde1 rw\n"
        "520 26 0:90 / /mnt/scratch rw shared:310 - tmpfs tmpfs rw\n"
        "521 30 259:4 / /media/alice/Data rw shared:311 - ext4 /dev/nvme0n1p4 rw\n"
        "516 26 7:3 / /media/alice/Image rw shared:304 - iso9660 /dev/loop3 ro\n"
        "517 26 0:91 / /mnt/nas rw shared:305 - cifs //User@NAS.local/Media/ rw\n"
        "518 26 0:91 / /mnt/nas rw shared:306 - cifs //User@NAS.local/Media/ rw\n"
        "519 30 0:93 / /run/user/1000/gvfs rw shared:307 - fuse.gvfsd-fuse gvfsd-fuse rw\n"
        // Without a runtime folder GVfs mounts its root in the cache folder.
        "534 26 0:97 / /home/alice/.cache/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw,user_id=1000,group_id=1000\n";
    // Replaces the device lookup. Being on USB is enough without the removable flag: /dev/sde1 has
    // only the former, and /mnt/usb is still listed as an external drive.
    src.facts = [](const std::string& dev) {
        pv::DeviceFacts f;
        f.removable = dev == "/dev/sdb1";
        f.usb = dev == "/dev/sdc1" || dev == "/dev/sde1";
        return f;
    };
    src.gio.push_back(
        {"/run/user/1000/gvfs/smb-share:server=files,share=docs", "docs on files", "smb://Files/docs/", true, true});
    // GIO hands over the root URI percent-encoded, with the account when one was given.
    src.gio.push_back({"/run/user/1000/gvfs/smb-share:server=files,share=my docs,user=bob", "My Docs on files",
                       "smb://bob@Files/My%20Docs/", true, true});
    auto list = dr::enumerate_drives(src);
    std::vector<std::string> got;
    for (auto& d : list)
        got.push_back(d.path + "|" + d.label + "|" + d.drive_type + "|" + (d.ejectable ? "E" : "-") + "|" +
                      d.network_target.value_or(""));
    // The groups come in the order root, internal, network, external, disk image. Inside a group
    // upper case sorts before lower case: "My Docs on files" precedes "docs on files", as M is 77
    // and d is 100, so a sort that ignores case would fail here.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "/|Root|internal|-|",
                       "/media/alice/Data|Data|internal|-|",
                       "/run/user/1000/gvfs/smb-share:server=files,share=my docs,user=bob|My Docs on "
                       "files|network|E|smb://files/My Docs",
                       "/run/user/1000/gvfs/smb-share:server=files,share=docs|docs on files|network|E|smb://files/docs",
                       "/mnt/nas|nas|network|E|smb://nas.local/Media",
                       "/media/alice/Alpha|Alpha|external|E|",
                       "/mnt/usb|usb|external|E|",
                       "/media/alice/zeta|zeta|external|E|",
                       "/media/alice/Image|Image|disk_image|E|",
                   }));
    // A drive without a network target has no key for it in the JSON, rather than a null.
    nlohmann::ordered_json j = list.front();
    EXPECT_EQ(j.dump(), R"({"path":"/","label":"Root","ejectable":false,"drive_type":"internal"})");
}

TEST(DriveList, AnEmptyOrUnreadableTableStillHasTheRoot) {
    // No source is filled in, so the root entry must come from the builder itself and not from a
    // mount line.
    dr::DriveSources src;
    auto list = dr::enumerate_drives(src);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, "/");
    EXPECT_EQ(list[0].label, "Root");
    EXPECT_FALSE(list[0].ejectable);
}

TEST(DriveList, CanonicalSmbTargets) {
    EXPECT_EQ(dr::cifs_source_to_canonical("//Host/Share"), "smb://host/Share");
    // The account, the standard SMB port 445 and the last slash are dropped. Only the host is put
    // in lower case; the test above shows that the share keeps its spelling.
    EXPECT_EQ(dr::cifs_source_to_canonical("//u@Host:445/s/"), "smb://host/s");
    // Another port is part of the address and has to stay.
    EXPECT_EQ(dr::cifs_source_to_canonical("//host:1445/s"), "smb://host:1445/s");
    // A host without a share name gives no target, and neither does the NFS form server:/export
    // below.
    EXPECT_FALSE(dr::cifs_source_to_canonical("//host/"));
    EXPECT_FALSE(dr::cifs_source_to_canonical("server:/export"));
}

}  // namespace
