/*
 * Maps --format names and file extensions to transfer formats. ChooseFormat returns an entry of
 * one fixed table, chosen by name or else by the file's extension. FormatRefusal says when the
 * disk's layout hides the .DVM commands, and FormatNames lists the table's names in table order.
 */
#include "cli/transfer_formats.h"

#include <optional>

namespace imgmgr::cli {
namespace {

// Several names share a format kind, so for an extension the first entry of that kind wins, and
// the order here decides it.
const TransferFormat kFormats[] = {
    {"rur", ImageFormat::Rur, "CD image"}, {"iso", ImageFormat::Iso, "ISO image"},
    {"dvm", ImageFormat::Dvm, "DVD image"}, {"cue", ImageFormat::Cue, "CD image"},
    {"toc", ImageFormat::Toc, "CD image"},
};

}  // namespace

const TransferFormat* ChooseFormat(const std::string& file, const std::string& formatName, std::string& error) {
  std::string wanted = formatName;
  if (wanted.empty()) {
    // With no name given, only the extension decides, and a kind with no entry in the table is
    // reported like an unknown extension.
    if (const std::optional<ImageFormat> format = FormatOfFile(file)) {
      for (const TransferFormat& f : kFormats) {
        if (f.format == *format) return &f;
      }
    }
    error = "cannot tell the format of '" + file + "' from its extension; give --format";
    return nullptr;
  }
  for (const TransferFormat& f : kFormats) {
    // Names must match exactly, case included.
    if (wanted == f.name) return &f;
  }
  error = "unknown format '" + wanted + "'";
  return nullptr;
}

std::string FormatRefusal(const TransferFormat& format, const Catalogue& catalogue) {
  // Only the DVD format can be refused, and only on a layout whose presentation hid the .DVM
  // commands; every other case returns empty.
  if (format.format != ImageFormat::Dvm || catalogue.DvmCommandsShown()) return {};
  return "this disk's partitions are for CD images (" + catalogue.Label().text +
         "); the Image Manager offers no .DVM commands on it";
}

std::vector<std::string> FormatNames() {
  std::vector<std::string> names;
  for (const TransferFormat& f : kFormats) names.emplace_back(f.name);
  return names;
}

}  // namespace imgmgr::cli
