/*
 * Tests the path and type parsers. VolumePathParse recognizes paths that begin with a /volume
 * name, returning 1 with a type and number, 0 for other paths and -1 for missing arguments.
 * FSTypeCodeGet turns a type name and a magic number into a type code. Both tests are table
 * driven, and each row gives an input and its expected output.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "kavo/fs.h"
#include "vlibc/error.h"

namespace {

struct VolumeCase {
    const char *path;
    int result;
    int32_t type;
    int32_t number;
};

class VolumePath : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(VolumePath, Parses)
{
    const VolumeCase &c = GetParam();
    // -7 is not a valid value, so it shows whether a non-matching path wrote into the record.
    VOLUME_PATH_INFO info{-7, -7};
    ASSERT_EQ(VolumePathParse(c.path, &info), c.result) << c.path;
    if (c.result == 1) {
        EXPECT_EQ(info.nType, c.type) << c.path;
        EXPECT_EQ(info.nNumber, c.number) << c.path;
    } else {
        EXPECT_EQ(info.nType, -7) << "record written for " << c.path;
    }
}

// The rows show that the digits must end the name or be followed by a slash ("/volume1x" fails),
// that a missing number reads as 0, that "USB" accepts a non-digit suffix as 0, that the type
// names are case sensitive, and that a number too long to fit is refused.
INSTANTIATE_TEST_SUITE_P(
    Paths, VolumePath,
    ::testing::Values(
        VolumeCase{"/volume1/share", 1, VOLUME_TYPE_INTERNAL, 1}, VolumeCase{"/volume12", 1, VOLUME_TYPE_INTERNAL, 12},
        VolumeCase{"/volume", 1, VOLUME_TYPE_INTERNAL, 0}, VolumeCase{"/volume/", 1, VOLUME_TYPE_INTERNAL, 0},
        VolumeCase{"/volume1x", 0, 0, 0}, VolumeCase{"/volume1x/share", 0, 0, 0},
        VolumeCase{"/volumeX3/share", 1, VOLUME_TYPE_X, 3}, VolumeCase{"/volumeX", 1, VOLUME_TYPE_X, 0},
        VolumeCase{"/volumeXa", 0, 0, 0}, VolumeCase{"/volumeUSB2/usbshare1", 1, VOLUME_TYPE_USB, 2},
        VolumeCase{"/volumeUSBx", 1, VOLUME_TYPE_USB, 0},
        VolumeCase{"/volumeSATA1/satashare1-1", 1, VOLUME_TYPE_SATA, 1},
        VolumeCase{"/volumeGluster1", 1, VOLUME_TYPE_GLUSTER, 1}, VolumeCase{"/volumeusb1", 0, 0, 0},
        VolumeCase{"/volume99999999999", 0, 0, 0}, VolumeCase{"/tmp/volume1", 0, 0, 0}, VolumeCase{"", 0, 0, 0}),
    // The case is named after its path ("/volume1/share": volume1_share).
    [](const ::testing::TestParamInfo<VolumeCase> &instance) {
        std::string name;
        for (const char *p = instance.param.path; *p != '\0'; ++p) {
            // Only a slash in the first position is dropped; other non-alphanumeric characters
            // become underscores, because test names allow only letters, digits and underscores.
            if (p == instance.param.path && *p == '/') continue;
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        // An empty path would give an empty name, which the framework rejects.
        return name.empty() ? std::string("empty") : name;
    });

TEST(VolumePathParse, MissingArgumentsAreABadParameter)
{
    VOLUME_PATH_INFO info;
    EXPECT_EQ(VolumePathParse(nullptr, &info), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(VolumePathParse("/volume1", nullptr), -1);
}

struct TypeCase {
    const char *typeName;
    uint64_t magic;
    int code;
};

TEST(FSTypeCodeGet, TypeNameFirstThenMagicNumber)
{
    // Rows that share a magic number but differ in name, such as ext3 and ext4 or fuse and
    // fuse.glusterfs, get different codes, so the name decides before the magic.
    const TypeCase cases[] = {
        {"ext4", 0xEF53, FS_TYPE_EXT4},
        {"fuse.glusterfs", 0x65735546, FS_TYPE_GLUSTERFS},
        {"vfat", 0x4D44, FS_TYPE_FAT},
        {"ext3", 0xEF53, FS_TYPE_EXT3},
        {"tmpfs", 0x01021994, FS_TYPE_EXT3},
        {"btrfs", 0x9123683E, FS_TYPE_BTRFS},
        {"zfs", 0x2FC12FC1, FS_TYPE_ZFS},
        {"ntfs", 0x5346544E, FS_TYPE_NTFS},
        {"fuse", 0x65735546, FS_TYPE_NTFS},
        {"cifs", 0xFF534D42, FS_TYPE_CIFS},
        {"hfsplus", 0x482B, FS_TYPE_HFSPLUS},
        {"iso9660", 0x9660, FS_TYPE_ISO9660},
        {"udf", 0x15013346, FS_TYPE_UDF},
        {"ubifs", 0x24051905, FS_TYPE_UBIFS},
        {"aufs", 0x61756673, FS_TYPE_AUFS},
        {"nfs", 0x6969, FS_TYPE_NFS},
        {"exfat", 0x2011BAB0, FS_TYPE_EXFAT},
        {"proc", 0x9FA0, FS_TYPE_UNSUPPORTED},
        {"sysfs", 0x62656572, FS_TYPE_UNSUPPORTED},
        {"xfs", 0x58465342, FS_TYPE_UNSUPPORTED},
    };
    for (const auto &c : cases) EXPECT_EQ(FSTypeCodeGet(c.typeName, c.magic), c.code) << c.typeName;
}

}  // namespace
