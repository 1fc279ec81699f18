// The sample appliance and patch shared by the demo and the tests.
#include "sandbox.h"

namespace sandbox {

namespace {

// The same unique string goes into the appliance's kavoinfo.conf and into the patch's VERSION, so
// the two always agree.
constexpr const char *kUnique = "kavo_x86_64_hxr1200";

}  // namespace

// Gives the same bytes for the same size and seed. Each byte is the top 8 bits of a 32-bit state
// after three shift-xor steps. The +1 gives seed 0 the start state 1 instead of 0, and a zero
// state would stay zero under these steps.
std::string SampleBytes(std::size_t size, unsigned seed)
{
    std::string out(size, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (char &c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

Appliance SampleAppliance()
{
    Appliance a;
    a.files["/etc.defaults/VERSION"] =
        "majorversion=\"7\"\n"
        "minorversion=\"1\"\n"
        "productversion=\"7.1\"\n"
        "buildphase=\"GM\"\n"
        "buildnumber=\"42661\"\n"
        "smallfixnumber=\"0\"\n"
        "builddate=\"2024/03/18\"\n"
        "buildtime=\"10:21:07\"\n";
    // The sandbox appends the capability lines below to this text when it writes the file, so
    // these keys come first.
    a.files["/etc.defaults/kavoinfo.conf"] = std::string("unique=\"") + kUnique +
                                             "\"\n"
                                             "os_name=\"HXR\"\n"
                                             "company_title=\"Kavo\"\n"
                                             "upnpmodelname=\"HXR1200\"\n";
    a.capabilities = {{"supportraid", "yes"},
                      {"supportsas", "no"},
                      {"support_emmc_boot", "no"},
                      {"support_dual_head", "no"},
                      {"usbstation", "no"}};
    a.initrd = true;
    a.hwVersion = "HXR1200\n";
    a.productName = "HXR1200\n";

    Partition factory;
    factory.sizeKiB = 16 * 1024;
    factory.files["EFI/boot/KavoBootLoader.conf"] = "timeout=3\ndefault=0\n";
    factory.files["EFI/boot/bootx64.efi"] = std::string(4096, '\x5a');
    factory.files["bzImage"] = std::string(8192, '\x42');
    a.boot1 = factory;

    Partition boot;
    boot.sizeKiB = 32 * 1024;
    boot.files["zImage"] = std::string(16384, '\x4b');
    boot.files["rd.gz"] = std::string(8192, '\x52');
    // The boot partition, the system partition and /etc.defaults all carry one VERSION text, 7.1
    // build 42661.
    boot.files["VERSION"] = a.files["/etc.defaults/VERSION"];
    a.boot2 = boot;

    Partition system;
    system.sizeKiB = 64 * 1024;
    system.files["etc.defaults/VERSION"] = a.files["/etc.defaults/VERSION"];
    system.files[".kavo"] = File::directory();
    a.systemPartition = system;
    a.systemDevice = "/dev/md0";

    Volume volume1;
    volume1.mountPoint = "/volume1";
    volume1.sizeKiB = 300 * 1024;
    a.volumes.push_back(volume1);
    return a;
}

Patch SamplePatch()
{
    Patch p;
    // The patch directory lies on /volume1, the one volume this appliance declares.
    p.dir = "/volume1/@autoupdate";
    // The patch's VERSION goes from installed 7.1 build 42661 to 7.2 build 43200. It carries the
    // appliance's unique string and adds the extract-size keys that the installed VERSION lacks.
    p.files["VERSION"] = std::string(
                             "majorversion=\"7\"\n"
                             "minorversion=\"2\"\n"
                             "productversion=\"7.2\"\n"
                             "buildphase=\"GM\"\n"
                             "buildnumber=\"43200\"\n"
                             "smallfixnumber=\"0\"\n"
                             "unique=\"") +
                         kUnique +
                         "\"\n"
                         "extractsize=\"20480\"\n"
                         "packageextractsize=\"4096\"\n"
                         "indexdbextractsize=\"1024\"\n"
                         "kavohdpackimgextractsize=\"1024\"\n";
    return p;
}

}  // namespace sandbox
