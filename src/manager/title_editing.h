#pragma once
// The title and comment editor's work on the disk: reading the four texts of the selected
// row's title sector (with the image description the dialog shows above them) and, on
// OK, writing them back. The dialog itself belongs to the front end.
#include <cstdint>
#include <optional>
#include <string>

#include "copier/catalogue.h"

namespace imgmgr {

// Maximum lengths of the editor's boxes: TITLE, Subtitle 1, Subtitle 2, Comment.
inline constexpr int kTitleMaxLength = 13;
inline constexpr int kSubtitleMaxLength = 16;
inline constexpr int kCommentMaxLength = 128;

struct TitleEdit {
  int rowIndex = -1;
  ImageKind kind = ImageKind::NoImage;
  int64_t titleLba = 0;     // where OK writes
  TitleSector buffer;       // the sector the list shows, as read (all zeros when it was not accepted)
  std::string description;  // the image description text for the memo
  TitleTexts texts;         // what the boxes start with
};

// Opens an edit of the selected row, filled from the title sector the list shows. Marks the
// editor as opened (for ChainEnd) whatever follows. Nothing when no row is selected, when the command is disabled, or
// when the row holds no image.
std::optional<TitleEdit> BeginTitleEdit(Catalogue& catalogue, bool editEnabled);

// OK: writes "MORVACOPIER" and the four texts (each cut to its field) into the buffer,
// writes it as one sector at the title LBA, and puts the texts into the row. The row is
// updated even when the write fails, as its message has already been shown. True when
// the sector was written.
bool CommitTitleEdit(Catalogue& catalogue, TitleEdit& edit, const TitleTexts& texts);

}  // namespace imgmgr
