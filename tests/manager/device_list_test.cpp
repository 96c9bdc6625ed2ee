#include "manager/device_list.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "scsi/scsi_layer.h"
#include "scsi/scsi_fixtures.h"
#include "support/scripted_ui.h"

namespace imgmgr {
namespace {

using testing::FakeDevice;
using testing::ScriptedUi;
using testing::ScsiLayerUnderTest;

std::shared_ptr<FakeDevice> DeviceOfType(uint8_t type) {
  auto device = std::make_shared<FakeDevice>();
  device->dataIn.assign(36, 0);
  device->dataIn[0] = type;
  return device;
}

// A dual-bay bridge may answer at LUN 1 only, and an adapter may carry more disks than
// once fitted the window: every address 0..127 / 0..7 is tried and every disk listed.
TEST(ListDevices, TriesEveryTargetAndLunAndListsEveryDisk) {
  ScriptedUi ui;
  ScsiLayerUnderTest layer;
  ASSERT_EQ(layer.table.AddAdapter("bridge"), 0);
  auto silent = std::make_shared<FakeDevice>();
  silent->reply.outcome = DeviceReply::Outcome::Failed;  // its INQUIRY fails
  auto disk = DeviceOfType(0);
  ASSERT_TRUE(layer.table.Attach(0, 0, 0, silent));
  ASSERT_TRUE(layer.table.Attach(0, 0, 1, disk));
  ASSERT_TRUE(layer.table.Attach(0, 3, 0, DeviceOfType(5)));  // a CD drive is not listed
  ASSERT_TRUE(layer.table.Attach(0, 4, 0, disk));            // a disk the recogniser refuses
  for (int target = 20; target < 40; ++target) ASSERT_TRUE(layer.table.Attach(0, target, 2, disk));
  ASSERT_TRUE(layer.table.Attach(0, 127, 7, disk));
  layer.Start();

  const auto listed = ListDevices(0, [](uint8_t, uint8_t target, uint8_t) { return target != 4; });
  std::set<std::tuple<int, int, int>> got;
  for (const ListedDevice& d : listed) got.insert({d.adapter, d.target, d.lun});
  std::set<std::tuple<int, int, int>> expected = {{0, 0, 1}, {0, 127, 7}};
  for (int target = 20; target < 40; ++target) expected.insert({0, target, 2});
  EXPECT_EQ(got, expected);
  EXPECT_EQ(listed.size(), expected.size()) << "each disk once";
  EXPECT_NE(listed.front().description.find("[0,0,1] Host:0  ID:0  Lun:1"), std::string::npos)
      << listed.front().description;

  // Empty addresses cost no command: only the filed devices were asked anything.
  EXPECT_EQ(silent->Calls().size(), 1u);
  // Every device asked is left with its handle closed: the listing holds none open.
  for (const auto& device : {silent, disk}) {
    EXPECT_GT(device->Closes(), 0);
    EXPECT_EQ(device->CallsSinceClose(), 0u);
  }
  EXPECT_TRUE(ListDevices(5, [](uint8_t, uint8_t, uint8_t) { return true; }).empty());
}

}  // namespace
}  // namespace imgmgr
