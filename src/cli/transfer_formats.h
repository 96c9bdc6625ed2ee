#pragma once
// The file formats the transfer commands know: the name --format takes and the image an
// export needs; without --format the file's extension chooses (FormatOfFile).
#include <string>
#include <vector>

#include "copier/catalogue.h"
#include "transfer/transfer.h"

namespace imgmgr::cli {

struct TransferFormat {
  const char* name;
  ImageFormat format;
  const char* imageName;  // what the list calls that image
};

// The format named by `formatName`, or by the extension of `file` when no name is given;
// nullptr with the reason in `error`.
const TransferFormat* ChooseFormat(const std::string& file, const std::string& formatName, std::string& error);

// Why `format` is not offered on the disk `catalogue` lists (the window hides its .DVM
// buttons on disks whose partitions are CD sized), or empty when it is.
std::string FormatRefusal(const TransferFormat& format, const Catalogue& catalogue);

// The names --format takes.
std::vector<std::string> FormatNames();

}  // namespace imgmgr::cli
