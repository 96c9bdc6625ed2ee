#include "cli/transfer_formats.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace imgmgr::cli {
namespace {

const TransferFormat kFormats[] = {
    {"rur", ".rur", ImageFormat::Rur, "CD image"},  {"iso", ".iso", ImageFormat::Iso, "ISO image"},
    {"dvm", ".dvm", ImageFormat::Dvm, "DVD image"}, {"cue", ".cue", ImageFormat::Cue, "CD image"},
    {"toc", ".toc", ImageFormat::Toc, "CD image"},
};

}  // namespace

const TransferFormat* ChooseFormat(const std::string& file, const std::string& formatName, std::string& error) {
  std::string wanted = formatName;
  if (wanted.empty()) {
    wanted = std::filesystem::path(file).extension().string();
    std::transform(wanted.begin(), wanted.end(), wanted.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const TransferFormat& f : kFormats) {
      if (wanted == f.extension) return &f;
    }
    error = "cannot tell the format of '" + file + "' from its extension; give --format";
    return nullptr;
  }
  for (const TransferFormat& f : kFormats) {
    if (wanted == f.name) return &f;
  }
  error = "unknown format '" + wanted + "'";
  return nullptr;
}

}  // namespace imgmgr::cli
