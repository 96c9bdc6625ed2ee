/*
 * Checks the text ComposeImageDescription builds from CD and DVD image tables, and how
 * ShowImageInformation shows it. The CD text has a session section and a track section; the DVD
 * text has only a track section. The tests check how a track's type becomes its label, the zero
 * padding of the numbers, and that corrupt or negative counts stay inside the tables.
 * ShowImageInformation puts the text in a message box for a row that holds an image and returns
 * false for a null row or an empty one.
 */
#include "manager/image_description.h"

#include <gtest/gtest.h>

#include "support/copier_fixture.h"
#include "support/scripted_ui.h"

namespace imgmgr {
namespace {

using testing::CdOfSize;
using testing::CopierDiskAtZero;
using testing::DvdOfSize;
using testing::ScriptedUi;

// One session holding tracks 1 and 2. A length is end minus start plus one: 0..99 gives 100, and
// 100..123305 gives 123206. The lead out in the expected text is the size passed to CdOfSize.
CdImageInfo TwoTrackCd() {
  CdImageInfo info = CdOfSize(123456);
  info.trackCount = 2;
  info.sessionLastTrack[0] = 2;
  info.trackType[0] = 0;
  info.trackEnd[0] = 99;
  info.trackType[1] = 1;
  info.trackStart[1] = 100;
  info.trackEnd[1] = 123305;
  return info;
}

TEST(ComposeImageDescription, CdWithOneSessionOfTwoTracks) {
  EXPECT_EQ(ComposeImageDescription(ImageKind::CdImage, TwoTrackCd()),
            "CD\n[Sessions Information]"
            "\n  Session 01 : Track 01 - 02  Lead Out : 123456"
            "\n\n[Track Information]"
            "\n  Track 01 : Start = 000000  Length = 000100  (Audio)"
            "\n  Track 02 : Start = 000100  Length = 123206  (Data)");
  // An ISO image kind changes only the first line of the text, from "CD" to "ISO".
  EXPECT_EQ(ComposeImageDescription(ImageKind::IsoImage, CdOfSize(10)).substr(0, 4), "ISO\n");
}

TEST(ComposeImageDescription, TrackTypesByLowByteAndWideNumbers) {
  CdImageInfo info = TwoTrackCd();
  info.sessionCount = 2;
  info.sessionFirstTrack[1] = 3;
  info.sessionLastTrack[1] = 4;
  info.sessionLeadOut[1] = 20000000;
  // The label comes from the low byte of the type: 2 is CDXA, 7 and -1 are UnKnown, and 0x101
  // reads as 1, Data.
  info.trackType[0] = 2;
  info.trackType[1] = 7;
  info.trackType[2] = 0x101;  // low byte 1
  info.trackStart[2] = 0;
  // 0..12345677 gives a length of 12345678, eight digits: six is a minimum width, not a cut.
  info.trackEnd[2] = 12345677;
  // Track 4's start and end are left at zero, which gives a length of 1.
  info.trackType[3] = -1;
  const std::string text = ComposeImageDescription(ImageKind::CdImage, info);
  EXPECT_NE(text.find("Track 01 : Start = 000000  Length = 000100  (CDXA)"), std::string::npos) << text;
  EXPECT_NE(text.find("Track 02 : Start = 000100  Length = 123206  (UnKnown)"), std::string::npos) << text;
  EXPECT_NE(text.find("Track 03 : Start = 000000  Length = 12345678  (Data)"), std::string::npos) << text;
  EXPECT_NE(text.find("Session 02 : Track 03 - 04  Lead Out : 20000000"), std::string::npos) << text;
  EXPECT_NE(text.find("Track 04 : Start = 000000  Length = 000001  (UnKnown)"), std::string::npos) << text;
}

TEST(ComposeImageDescription, CorruptedCountsAndTrackNumbersStayInsideTheTables) {
  CdImageInfo info = TwoTrackCd();
  info.sessionFirstTrack[0] = 2;
  // A session whose first track is above its last one lists no tracks.
  info.sessionLastTrack[0] = 1;  // first above last: no track line
  EXPECT_EQ(ComposeImageDescription(ImageKind::CdImage, info).find("Start ="), std::string::npos);

  // With huge counts and track ranges from -50 up, the output stops at session 101 and track 101
  // and never shows a track 00.
  info.sessionCount = 5000;
  for (int i = 0; i < kCdTableEntries; ++i) {
    info.sessionFirstTrack[i] = -50;
    info.sessionLastTrack[i] = 5000;
  }
  const std::string text = ComposeImageDescription(ImageKind::CdImage, info);
  EXPECT_NE(text.find("Session 101 :"), std::string::npos);
  EXPECT_EQ(text.find("Session 102 :"), std::string::npos);
  EXPECT_NE(text.find("Track 101 :"), std::string::npos);
  EXPECT_EQ(text.find("Track 102 :"), std::string::npos);
  EXPECT_EQ(text.find("Track 00 :"), std::string::npos);

  // A negative session count leaves only the two headers.
  info.sessionCount = -3;
  EXPECT_EQ(ComposeImageDescription(ImageKind::CdImage, info), "CD\n[Sessions Information]\n\n[Track Information]");
}

TEST(ComposeImageDescription, DvdOfOneTrackShowsTheWholeImage) {
  EXPECT_EQ(ComposeImageDescription(DvdOfSize(2298496)),
            "DVD\n[Track Information]\n  Track 01 : Start = 000000  Length = 2298496  (Data)");
  // A track count of 0 or 1 ignores the track table.
  DvdImageInfo info = DvdOfSize(500);
  // Ignored: with a count of 0 or 1, the single track runs from 0 over the whole image size.
  info.trackStart[0] = 77;
  info.trackCount = 0;
  EXPECT_EQ(ComposeImageDescription(info), "DVD\n[Track Information]\n  Track 01 : Start = 000000  Length = 000500  (Data)");
}

TEST(ComposeImageDescription, DvdTracksAreAllData) {
  DvdImageInfo info = DvdOfSize(3000);
  info.trackCount = 3;
  for (int i = 0; i < 3; ++i) {
    info.trackStart[i] = i * 1000;
    info.trackEnd[i] = i * 1000 + 999;
  }
  EXPECT_EQ(ComposeImageDescription(info),
            "DVD\n[Track Information]"
            "\n  Track 01 : Start = 000000  Length = 001000  (Data)"
            "\n  Track 02 : Start = 001000  Length = 001000  (Data)"
            "\n  Track 03 : Start = 002000  Length = 001000  (Data)");
  // A DVD listing stops at track 99, below the CD limit.
  info.trackCount = 1000;
  const std::string text = ComposeImageDescription(info);
  EXPECT_NE(text.find("Track 99 :"), std::string::npos);
  EXPECT_EQ(text.find("Track 100 :"), std::string::npos);
}

TEST(ShowImageInformation, ShowsTheRowsImageOrNothing) {
  ScriptedUi ui;
  // A disk of 10000 sectors in three partitions of 1000; the DVD image at sector 2048 becomes row
  // 0.
  CopierDiskAtZero fixture(10000);
  FormatOptions options;
  options.partitionCount = 3;
  options.partitionSize = 1000;
  fixture.Format(options);
  fixture.PutDvdImage(2048, DvdOfSize(64));
  CopierDisk disk;
  Catalogue catalogue(disk);
  ASSERT_TRUE(catalogue.ReadLayout(0));

  // A null row shows no box and returns false.
  EXPECT_FALSE(ShowImageInformation(disk, nullptr));
  EXPECT_TRUE(ShowImageInformation(disk, catalogue.Row(0)));
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "DVD\n[Track Information]\n  Track 01 : Start = 000000  Length = 000064  (Data)");
  EXPECT_EQ(ui.boxes[0].caption, "Image Information");
  EXPECT_EQ(ui.boxes[0].flags, 0x40u);
  // Showing the box also leaves the row's DVD table loaded on the disk object.
  EXPECT_EQ(disk.currentDvdInfo.imageSize, 64u);

  // Row 1 holds no image: no new box, and the cursor is back to the default.
  EXPECT_FALSE(ShowImageInformation(disk, catalogue.Row(1)));
  EXPECT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.cursors.back(), Cursor::Default);
}

}  // namespace
}  // namespace imgmgr
