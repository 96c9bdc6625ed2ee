/*
 * Starts and stops the SCSI layer over emulated disk files, with discovery of real devices
 * switched off, and checks what a start leaves in shared state: the active transport, the device
 * table with its adapters, and the list of start problems. The tests expect AspiStart to answer 1
 * when an adapter was set up and -1 when no file opened. A second start replaces both the table
 * and the problem list. That state outlives a single test, so the fixture stops the layer after
 * each one.
 */
#include "scsi/aspi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "scsi/disk_commands.h"
#include "scsi/emulated_disk.h"
#include "scsi/scsi_layer.h"
#include "support/temp_dir.h"

namespace imgmgr {
namespace {

class AspiStartTest : public ::testing::TestWithParam<ScsiLayerOptions::Mode> {
 protected:
  // The table and transport are shared by every test, so stopping here keeps one test's disks from
  // answering in the next, even when an assertion ends the test early.
  void TearDown() override { AspiStop(); }

  // An image file of `sectors` sectors whose first sector starts with `tag`.
  std::string Image(const std::string& name, uint64_t sectors, const std::string& tag) {
    // A failed creation is recorded as a test failure, but the path is still returned so the
    // caller's list of files keeps its places.
    std::string error;
    auto disk = EmulatedDisk::CreateFile(dir_.File(name), sectors, error);
    EXPECT_NE(disk, nullptr) << error;
    if (disk) disk->WriteRaw(0, tag.data(), tag.size());
    return dir_.File(name);
  }

  testing::TempDir dir_;
};

std::string FirstBytes(uint8_t adapter, uint8_t target, size_t n) {
  std::vector<uint8_t> sector(512);
  // Reads sector 0 of LUN 0 as one 512-byte sector with the error flag 0, so an empty address
  // yields "<failed>" without a message box.
  if (ReadDiskSector(adapter, target, 0, 512, 0, 1, sector.data(), sector.size(), 0) != 0) return "<failed>";
  return std::string(sector.begin(), sector.begin() + static_cast<long>(n));
}

TEST_P(AspiStartTest, FilesEmulatedDisksAtTheirPlaceInTheListOnOneAdapter) {
  ScsiLayerOptions options;
  options.mode = GetParam();
  options.discoverRealDevices = false;
  // Each file takes the target number of its place in the list: a.img is target 0 and c.img target
  // 2, while the missing file leaves target 1 empty and adds one problem that names its path.
  options.emulatedDiskFiles = {Image("a.img", 64, "disk A"), dir_.File("missing.img"), Image("c.img", 64, "disk C")};
  SetScsiLayerOptions(options);

  ASSERT_EQ(AspiStart(), 1);

  ASSERT_NE(ActiveTransport(), nullptr);
  EXPECT_EQ(HostAdapterCount(), 1);
  EXPECT_EQ(HostAdapterName(0), "emulated");
  EXPECT_EQ(FirstBytes(0, 0, 6), "disk A");
  EXPECT_EQ(FirstBytes(0, 2, 6), "disk C");
  EXPECT_EQ(ScsiDeviceTable().Find(0, 1, 0), nullptr);
  ASSERT_EQ(ScsiStartProblems().size(), 1u);
  EXPECT_NE(ScsiStartProblems()[0].find(dir_.File("missing.img")), std::string::npos) << ScsiStartProblems()[0];

  AspiStop();
  EXPECT_EQ(ActiveTransport(), nullptr);
  EXPECT_EQ(ScsiDeviceTable().AdapterCount(), 0);
  EXPECT_EQ(FirstBytes(0, 0, 6), "<failed>");
}

INSTANTIATE_TEST_SUITE_P(BothTransports, AspiStartTest,
                         ::testing::Values(ScsiLayerOptions::Mode::PassThrough, ScsiLayerOptions::Mode::Aspi),
                         [](const auto& info) {
                           return info.param == ScsiLayerOptions::Mode::Aspi ? "Aspi" : "PassThrough";
                         });

TEST(AspiStart, WithoutAnyDeviceThereIsNoAdapterAndNoTransport) {
  testing::TempDir dir;
  ScsiLayerOptions options;
  options.discoverRealDevices = false;
  options.emulatedDiskFiles = {dir.File("missing.img")};
  SetScsiLayerOptions(options);

  EXPECT_EQ(AspiStart(), -1);
  EXPECT_EQ(ActiveTransport(), nullptr);
  EXPECT_EQ(ScsiDeviceTable().AdapterCount(), 0);
  EXPECT_EQ(ScsiStartProblems().size(), 1u);
  AspiStop();
}

TEST(AspiStart, StartingAgainReplacesTheTableAndForgetsOldProblems) {
  testing::TempDir dir;
  std::string error;
  ASSERT_NE(EmulatedDisk::CreateFile(dir.File("a.img"), 8, error), nullptr) << error;
  ScsiLayerOptions options;
  options.discoverRealDevices = false;
  options.emulatedDiskFiles = {dir.File("a.img"), dir.File("missing.img")};
  SetScsiLayerOptions(options);
  ASSERT_EQ(AspiStart(), 1);
  EXPECT_EQ(ScsiStartProblems().size(), 1u);

  options.emulatedDiskFiles = {dir.File("a.img")};
  SetScsiLayerOptions(options);
  ASSERT_EQ(AspiStart(), 1);
  EXPECT_EQ(ScsiDeviceTable().AdapterCount(), 1);
  EXPECT_NE(ScsiDeviceTable().Find(0, 0, 0), nullptr);
  EXPECT_TRUE(ScsiStartProblems().empty());
  AspiStop();
}

}  // namespace
}  // namespace imgmgr
