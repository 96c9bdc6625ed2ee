/*
 * Checks how device discovery turns a sysfs tree and a /dev directory into the adapter, target and
 * LUN device table. FakeSystem builds both trees in a scratch directory and supplies an open
 * callback that logs each path it is asked for and fails for denied or absent nodes. NodeDevice
 * stands in for an opened node and reports its path, so At can tell which node was filed at an
 * address. The tests expect DiscoverDevices to answer 0x100 plus the adapter count when it filed
 * anything, 1 when it filed nothing, and to add one problem text for each device it could not
 * reach or file.
 */
#include "scsi/discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "support/temp_dir.h"

namespace imgmgr {
namespace {

namespace fs = std::filesystem;

// Executes nothing and answers with an empty reply; only its Location, the node path it was opened
// from, matters to these tests.
class NodeDevice final : public ScsiDevice {
 public:
  explicit NodeDevice(std::string path) : path_(std::move(path)) {}
  DeviceReply Execute(std::span<const uint8_t>, DataDirection, uint8_t*, uint32_t) override { return {}; }
  std::string Location() const override { return path_; }

 private:
  std::string path_;
};

// A sysfs tree and a /dev directory in a scratch directory. A node opens when its file
// exists under dev/ and it is not in `denied`.
class FakeSystem {
 public:
  FakeSystem() {
    fs::create_directories(sys());
    fs::create_directories(dev());
  }
  fs::path sys() const { return dir_.path() / "sys"; }
  fs::path dev() const { return dir_.path() / "dev"; }

  void Host(unsigned host, const std::string& procName) {
    const fs::path hostDir = sys() / "class" / "scsi_host" / ("host" + std::to_string(host));
    fs::create_directories(hostDir);
    std::ofstream(hostDir / "proc_name") << procName << "\n";
  }
  // An sg node and its device directory naming the address, as the kernel lays them out.
  void Sg(const std::string& name, const std::string& address, bool node = true) {
    // The address is a directory name under device/scsi_device in host:channel:target:lun order,
    // as in "2:0:3:1" for host 2, channel 0, target 3, LUN 1. With node false the /dev file is
    // left out, so opening it fails as missing.
    fs::create_directories(sys() / "class" / "scsi_generic" / name / "device" / "scsi_device" / address);
    if (node) std::ofstream(dev() / name) << "";
  }
  void Sd(const std::string& name, const std::string& address, bool node = true) {
    fs::create_directories(sys() / "block" / name / "device" / "scsi_device" / address);
    if (node) std::ofstream(dev() / name) << "";
  }

  DiscoveryOptions Options() {
    DiscoveryOptions options;
    options.sysfsRoot = sys().string();
    options.devRoot = dev().string();
    // Every attempt is logged in opened before the checks, so tests see failed attempts too. A
    // denied path fails even when its file exists, and these error texts are the ones the problem
    // lists are compared with.
    options.open = [this](const std::string& path, std::string& error) -> std::shared_ptr<ScsiDevice> {
      opened.push_back(path);
      if (denied.count(path)) {
        error = "cannot open " + path + ": Permission denied";
        return nullptr;
      }
      if (!fs::exists(path)) {
        error = "cannot open " + path + ": No such file or directory";
        return nullptr;
      }
      return std::make_shared<NodeDevice>(path);
    };
    return options;
  }

  std::string Node(const std::string& name) const { return (dev() / name).string(); }

  std::set<std::string> denied;
  std::vector<std::string> opened;

 private:
  testing::TempDir dir_;
};

// An empty string stands for an address with no device.
std::string At(const DeviceTable& table, int adapter, int target, int lun) {
  const ScsiDevice* device = table.Find(adapter, target, lun);
  return device ? device->Location() : "";
}

// Counts every filed device by looking at each address once.
int FiledDevices(const DeviceTable& table) {
  // Walks targets 0 to 127 and LUNs 0 to 7 of each adapter, the range discovery files into.
  int n = 0;
  for (int a = 0; a < table.AdapterCount(); ++a)
    for (int t = 0; t < 128; ++t)
      for (int l = 0; l < 8; ++l) n += table.Find(a, t, l) != nullptr;
  return n;
}

// Channel 0 of each host that has devices comes first, in host order (host 0 becomes adapter 0,
// host 2 adapter 1). Other channels follow: host 0 channel 2 becomes adapter 2 and host 2 channel
// 1 becomes adapter 3. The answer 0x104 carries the four adapters.
TEST(DiscoverDevices, NumbersHostsInOrderAndGivesOtherChannelsAdaptersOfTheirOwn) {
  FakeSystem sys;
  sys.Host(0, "ahci");
  sys.Host(2, "virtio_scsi");
  sys.Host(5, "mpt3sas");  // a host without devices is not an adapter
  sys.Sg("sg0", "0:0:0:0");
  sys.Sg("sg1", "0:0:1:0");
  sys.Sg("sg2", "2:0:3:1");
  sys.Sg("sg3", "2:1:0:0");
  sys.Sg("sg4", "0:2:5:0");
  sys.Sg("sg5", "2:1:4:2");
  DeviceTable table;
  std::vector<std::string> problems;

  EXPECT_EQ(DiscoverDevices(table, sys.Options(), problems), 0x104);

  EXPECT_TRUE(problems.empty());
  ASSERT_EQ(table.AdapterCount(), 4);
  EXPECT_EQ(table.AdapterName(0), "ahci");
  EXPECT_EQ(table.AdapterName(1), "virtio_scsi");
  EXPECT_EQ(table.AdapterName(2), "ahci");         // host 0, channel 2
  EXPECT_EQ(table.AdapterName(3), "virtio_scsi");  // host 2, channel 1
  EXPECT_EQ(At(table, 0, 0, 0), sys.Node("sg0"));
  EXPECT_EQ(At(table, 0, 1, 0), sys.Node("sg1"));
  EXPECT_EQ(At(table, 1, 3, 1), sys.Node("sg2"));
  EXPECT_EQ(At(table, 2, 5, 0), sys.Node("sg4"));
  EXPECT_EQ(At(table, 3, 0, 0), sys.Node("sg3"));
  EXPECT_EQ(At(table, 3, 4, 2), sys.Node("sg5"));
  EXPECT_EQ(FiledDevices(table), 6);
}

// sda shares its address with sg0, so only sg0 is opened. sdb has no sg node and is opened through
// its disk node. Host 1 is the only host with devices and becomes adapter 0.
TEST(DiscoverDevices, ReachesADiskThroughItsSgNodeAndCountsItOnce) {
  FakeSystem sys;
  sys.Host(1, "virtio_scsi");
  sys.Sg("sg0", "1:0:0:0");
  sys.Sd("sda", "1:0:0:0");
  sys.Sd("sdb", "1:0:2:0");  // no sg node for this one
  DeviceTable table;
  std::vector<std::string> problems;

  EXPECT_EQ(DiscoverDevices(table, sys.Options(), problems), 0x101);

  EXPECT_EQ(At(table, 0, 0, 0), sys.Node("sg0"));
  EXPECT_EQ(At(table, 0, 2, 0), sys.Node("sdb"));
  EXPECT_EQ(FiledDevices(table), 2);
  EXPECT_EQ(std::set<std::string>(sys.opened.begin(), sys.opened.end()),
            (std::set<std::string>{sys.Node("sg0"), sys.Node("sdb")}));
  EXPECT_TRUE(problems.empty());
}

// A user who names a disk's own node works through it, not through its sg node; the
// other devices are reached as before.
TEST(DiscoverDevices, ReachesADeviceThroughTheNodeTheUserNamed) {
  // sg7 names no device in the tree and adds no problem. sdb replaces sg1 for address 1:0:1:0, so
  // sg1 is never opened.
  FakeSystem sys;
  sys.Host(1, "virtio_scsi");
  sys.Sg("sg0", "1:0:0:0");
  sys.Sd("sda", "1:0:0:0");
  sys.Sg("sg1", "1:0:1:0");
  sys.Sd("sdb", "1:0:1:0");
  DeviceTable table;
  std::vector<std::string> problems;
  DiscoveryOptions options = sys.Options();
  options.preferredNodes = {sys.Node("sdb"), sys.Node("sg7")};

  EXPECT_EQ(DiscoverDevices(table, options, problems), 0x101);

  EXPECT_EQ(At(table, 0, 0, 0), sys.Node("sg0"));
  EXPECT_EQ(At(table, 0, 1, 0), sys.Node("sdb"));
  EXPECT_EQ(FiledDevices(table), 2);
  EXPECT_EQ(std::count(sys.opened.begin(), sys.opened.end(), sys.Node("sg1")), 0) << "one node per device";
  EXPECT_TRUE(problems.empty());
}

// sg0 is denied, but sda at the same address opens, so 0:0:0:0 is filed with no problem. Both
// nodes of 3:0:0:0 are denied and each is reported, and sg2 has no /dev file.
TEST(DiscoverDevices, FallsBackToTheDiskNodeAndReportsWhatCouldNotBeOpened) {
  FakeSystem sys;
  sys.Host(0, "ahci");
  sys.Host(3, "usb-storage");
  sys.Sg("sg0", "0:0:0:0");
  sys.Sd("sda", "0:0:0:0");
  sys.Sg("sg1", "3:0:0:0");
  sys.Sd("sdb", "3:0:0:0");
  sys.Sg("sg2", "3:0:1:0", /*node=*/false);
  sys.denied = {sys.Node("sg0"), sys.Node("sg1"), sys.Node("sdb")};
  DeviceTable table;
  std::vector<std::string> problems;

  EXPECT_EQ(DiscoverDevices(table, sys.Options(), problems), 0x101);

  // Host 3 has no device that opened, so host 0 alone is an adapter.
  ASSERT_EQ(table.AdapterCount(), 1);
  EXPECT_EQ(table.AdapterName(0), "ahci");
  EXPECT_EQ(At(table, 0, 0, 0), sys.Node("sda"));
  EXPECT_EQ(FiledDevices(table), 1);
  EXPECT_EQ(problems, (std::vector<std::string>{
                          "cannot open " + sys.Node("sg1") + ": Permission denied",
                          "cannot open " + sys.Node("sdb") + ": Permission denied",
                          "cannot open " + sys.Node("sg2") + ": No such file or directory",
                      }));
}

// One table and one problem list serve both calls. The empty tree adds no problem, so the single
// problem is the denied sg0.
TEST(DiscoverDevices, NothingToOpenIsNoAdapter) {
  FakeSystem empty;
  DeviceTable table;
  std::vector<std::string> problems;
  EXPECT_EQ(DiscoverDevices(table, empty.Options(), problems), 1);
  EXPECT_EQ(table.AdapterCount(), 0);

  FakeSystem locked;
  locked.Host(0, "ahci");
  locked.Sg("sg0", "0:0:0:0");
  locked.denied = {locked.Node("sg0")};
  EXPECT_EQ(DiscoverDevices(table, locked.Options(), problems), 1);
  EXPECT_EQ(table.AdapterCount(), 0);
  EXPECT_EQ(problems.size(), 1u);
}

// Target 127 and LUN 7 are the largest that fit. Targets 128 and 4294967295 and LUN 8 each add a
// problem. The target too large for 32 bits adds none, so it counts as no address at all.
TEST(DiscoverDevices, LeavesOutTargetsAndLunsBeyondTheTable) {
  FakeSystem sys;
  sys.Host(0, "mpt3sas");
  sys.Sg("sg0", "0:0:127:7");
  sys.Sg("sg1", "0:0:128:0");
  sys.Sg("sg2", "0:0:0:8");
  sys.Sg("sg3", "0:0:4294967295:0");
  sys.Sg("sg4", "0:0:99999999999:0");  // not even a 32-bit number
  DeviceTable table;
  std::vector<std::string> problems;

  EXPECT_EQ(DiscoverDevices(table, sys.Options(), problems), 0x101);

  EXPECT_EQ(At(table, 0, 127, 7), sys.Node("sg0"));
  EXPECT_EQ(FiledDevices(table), 1);
  EXPECT_EQ(problems.size(), 3u);
  // Nodes that cannot be filed are not even opened.
  EXPECT_EQ(sys.opened, std::vector<std::string>{sys.Node("sg0")});
}

// Hosts 0 to 31 take all 32 adapters through channel 0. Host 1's channel-1 adapter would be
// numbered after every host, so it is left out along with hosts 32 and 33, and each adds a
// problem. The answer 0x120 is 0x100 plus 32.
TEST(DiscoverDevices, NumbersNoMoreThan32Adapters) {
  FakeSystem sys;
  for (unsigned host = 0; host < 34; ++host) {
    sys.Host(host, "h" + std::to_string(host));
    sys.Sg("sg" + std::to_string(host), std::to_string(host) + ":0:0:0");
  }
  sys.Sg("sg99", "1:1:0:0");  // its channel adapter would be the 35th
  DeviceTable table;
  std::vector<std::string> problems;

  EXPECT_EQ(DiscoverDevices(table, sys.Options(), problems), 0x120);

  ASSERT_EQ(table.AdapterCount(), 32);
  EXPECT_EQ(table.AdapterName(31), "h31");
  EXPECT_EQ(At(table, 31, 0, 0), sys.Node("sg31"));
  EXPECT_EQ(FiledDevices(table), 32);
  EXPECT_EQ(problems.size(), 3u);  // hosts 32 and 33, host 1 channel 1
}

// "a_very_long_driver_name" keeps its first 16 bytes, "a_very_long_driv". Host 1 has no scsi_host
// entry, yet its device still makes an adapter, named with the empty string.
TEST(DiscoverDevices, AdapterNameIsTheDriverNameCutTo16Bytes) {
  FakeSystem sys;
  sys.Host(0, "a_very_long_driver_name");
  sys.Sg("sg0", "0:0:0:0");
  sys.Sg("sg1", "1:0:0:0");  // host 1 has no proc_name
  DeviceTable table;
  std::vector<std::string> problems;
  ASSERT_EQ(DiscoverDevices(table, sys.Options(), problems), 0x102);
  EXPECT_EQ(table.AdapterName(0), "a_very_long_driv");
  EXPECT_EQ(table.AdapterName(1), "");
}

// sg0's device entry is a symlink to a directory named 0:0:3:0 with no scsi_device below it, so
// the address comes from the link target's name. Each bad text gets a node named sg, the text's
// length plus 10, and the text, such as "sg150:0:0" for "0:0:0". The bad texts have three or five
// parts, a letter, an empty part or a negative number, and none of them is filed or reported.
TEST(DiscoverDevices, ReadsTheAddressFromTheDeviceLinkOrIgnoresWhatIsNoAddress) {
  FakeSystem sys;
  sys.Host(0, "ahci");
  // The kernel's device entry is a link to the SCSI device's own directory, named after its address.
  const fs::path target = sys.sys() / "devices" / "pci0000:00" / "host0" / "target0:0:3" / "0:0:3:0";
  fs::create_directories(target);
  fs::create_directories(sys.sys() / "class" / "scsi_generic" / "sg0");
  fs::create_directory_symlink(target, sys.sys() / "class" / "scsi_generic" / "sg0" / "device");
  std::ofstream(sys.dev() / "sg0") << "";
  for (const char* bad : {"0:0:0", "0:0:1:0:0", "a:0:1:0", "0:0:1:", ":0:0:0", "0:-1:0:0"}) {
    const std::string name = "sg" + std::to_string(10 + std::string(bad).size()) + bad;
    sys.Sg(name, bad);
  }
  DeviceTable table;
  std::vector<std::string> problems;

  EXPECT_EQ(DiscoverDevices(table, sys.Options(), problems), 0x101);
  EXPECT_EQ(At(table, 0, 3, 0), sys.Node("sg0"));
  EXPECT_EQ(FiledDevices(table), 1);
  EXPECT_TRUE(problems.empty());
}

}  // namespace
}  // namespace imgmgr
