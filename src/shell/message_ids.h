#pragma once
// The name of every message id of the catalogue. Code asks for a text by one of these
// names, never by its number, so that a reader finds every place a message is shown.
#include <cstdint>

namespace imgmgr::msg {

// Captions.
inline constexpr int32_t kError = 1;
inline constexpr int32_t kStop = 2;
inline constexpr int32_t kInformation = 3;
inline constexpr int32_t kQuestion = 4;
inline constexpr int32_t kExclamation = 5;
inline constexpr int32_t kSystemError = 6;  // no adapter or no device

// Main window.
inline constexpr int32_t kHostCard = 101;
inline constexpr int32_t kTargetDevice = 102;
inline constexpr int32_t kExit = 103;
inline constexpr int32_t kManageImagesButton = 104;

// Image Manager window and its commands.
inline constexpr int32_t kManageImages = 105;
inline constexpr int32_t kRefresh = 106;
inline constexpr int32_t kDeleteImage = 107;
inline constexpr int32_t kClose = 108;
inline constexpr int32_t kLoadRurButton = 109;
inline constexpr int32_t kExportRurButton = 110;
inline constexpr int32_t kIndexColumn = 111;
inline constexpr int32_t kUsedStatusColumn = 112;
inline constexpr int32_t kSizeColumn = 113;
inline constexpr int32_t kUsed = 114;
inline constexpr int32_t kNotInitialised = 115;
inline constexpr int32_t kDeleteQuestion = 116;
inline constexpr int32_t kReplaceQuestion = 117;
inline constexpr int32_t kImported = 118;
inline constexpr int32_t kCantRead = 119;
inline constexpr int32_t kProcessAbort = 120;
inline constexpr int32_t kAborted = 121;
inline constexpr int32_t kExported = 122;
inline constexpr int32_t kCantWrite = 123;

// Image description.
inline constexpr int32_t kSessionsHeading = 124;
inline constexpr int32_t kSessionLine = 125;
inline constexpr int32_t kTracksHeading = 126;
inline constexpr int32_t kTrackLine = 127;
inline constexpr int32_t kAudioTrack = 128;
inline constexpr int32_t kDataTrack = 129;
inline constexpr int32_t kCdXaTrack = 130;
inline constexpr int32_t kUnknownTrack = 131;

// From here the numbering goes on without group headings; these ids still sort between 131 and
// 157.
inline constexpr int32_t kRurFilter = 132;
inline constexpr int32_t kAbortQuestion = 133;
inline constexpr int32_t kLoadIsoButton = 134;
inline constexpr int32_t kIsoFilter = 135;
inline constexpr int32_t kUnusableFile = 136;
inline constexpr int32_t kImageInformationButton = 137;
inline constexpr int32_t kEditTitleButton = 138;
inline constexpr int32_t kTitle = 139;
inline constexpr int32_t kSubtitle1 = 140;
inline constexpr int32_t kSubtitle2 = 141;
inline constexpr int32_t kComment = 142;
inline constexpr int32_t kOk = 143;
inline constexpr int32_t kCancel = 144;
inline constexpr int32_t kImageInformation = 145;
inline constexpr int32_t kCapacity = 146;
inline constexpr int32_t kUnknown = 147;
inline constexpr int32_t kModel = 148;
inline constexpr int32_t kVerifyData = 149;
inline constexpr int32_t kDvmFilter = 150;
inline constexpr int32_t kLoadDvmButton = 151;
inline constexpr int32_t kExportDvmButton = 152;
inline constexpr int32_t kTooSmall = 153;
inline constexpr int32_t kNoDuplicator = 154;
// The numbering skips 155 and 156, which is allowed because the search needs ascending ids only,
// not consecutive ones.
inline constexpr int32_t kRemain = 157;
inline constexpr int32_t kNoRoom = 158;
inline constexpr int32_t kBadLocation = 159;
inline constexpr int32_t kVerifyMismatch = 160;

// Progress panel.
inline constexpr int32_t kTracks = 201;
inline constexpr int32_t kAbort = 202;
inline constexpr int32_t kLoadLba = 203;
inline constexpr int32_t kLoadPartition = 204;

// The largest id, so its row in kMessageRows must come last before the closing row; any disorder
// is reported once by FindMessageRow's check.
inline constexpr int32_t kExportIsoButton = 1101;

}  // namespace imgmgr::msg
