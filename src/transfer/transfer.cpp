/*
 * Maps each of the five image formats to its image kind, its dialog extension and its dialog
 * filter, and recognises a format from a file's extension. It then builds a TransferRequest for
 * the selected catalogue row and passes it to LoadImage or ExportImage. RunChosen asks for the
 * file first, and LoadFileIntoSelectedRow takes one already given; both go through
 * RunOnSelectedRow. RunOnSelectedRow reads the process-wide catalogue, disk and progress, and ties
 * the verify option to the window's Verify box. CD image formats are chosen again from the file's
 * extension, so a .cue file picked in a .RUR dialog loads as a cue sheet.
 */
#include "transfer/transfer.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>

#include "copier/catalogue.h"
#include "copier/copier_disk.h"
#include "manager/transfer_progress.h"
#include "shell/message_ids.h"
#include "shell/messages.h"
#include "shell/system_helpers.h"
#include "shell/ui.h"

namespace imgmgr {

// Rur, Cue and Toc all carry a CD image, so they fall through to the return after the switch.
ImageKind KindOf(ImageFormat format) {
  switch (format) {
    case ImageFormat::Iso: return ImageKind::IsoImage;
    case ImageFormat::Dvm: return ImageKind::DvdImage;
    case ImageFormat::Rur:
    case ImageFormat::Cue:
    case ImageFormat::Toc: break;
  }
  return ImageKind::CdImage;
}

const char* DefaultExtensionOf(ImageFormat format) {
  switch (format) {
    case ImageFormat::Iso: return "*.iso";
    case ImageFormat::Dvm: return "*.dvm";
    case ImageFormat::Cue: return "*.cue";
    case ImageFormat::Toc: return "*.toc";
    case ImageFormat::Rur: break;
  }
  return "*.rur";
}

namespace {

// Every occurrence of `from` in text replaced by `to`.
std::string Replaced(std::string text, std::string_view from, std::string_view to) {
  // The next search starts after the inserted text, so a `to` that contains `from` is not replaced
  // again. For example, "rur" to "rur;cue" in "rur|rur" replaces at 0, searches again from 7,
  // replaces at 8 and then finds nothing.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

std::string FileFilterOf(ImageFormat format, FileDialogRequest::Kind kind) {
  switch (format) {
    case ImageFormat::Iso: return MessageText(msg::kIsoFilter);
    case ImageFormat::Dvm: return MessageText(msg::kDvmFilter);
    case ImageFormat::Rur:
    case ImageFormat::Cue:
    case ImageFormat::Toc: break;
  }
  // The .RUR filter in every language names its pattern "(*.rur)|*.rur" and the format
  // "rur": the sheets are added in the same words, so no language loses its own.
  const std::string rur = MessageText(msg::kRurFilter);
  // Open gets one entry whose description and pattern take all three extensions. Save gets three
  // entries: the .RUR filter, then copies with every "rur" swapped for "cue" and for "toc".
  if (kind == FileDialogRequest::Kind::Open) {
    return Replaced(Replaced(rur, "(*.rur)", "(*.rur *.cue *.toc)"), "|*.rur", "|*.rur;*.cue;*.toc");
  }
  return rur + "|" + Replaced(rur, "rur", "cue") + "|" + Replaced(rur, "rur", "toc");
}

std::optional<ImageFormat> FormatOfFile(const std::string& file) {
  // extension() keeps the dot. "Disc.CUE" gives ".CUE", lowered to ".cue", which matches "*.cue"
  // past its star. A name without an extension gives an empty string and matches nothing.
  std::string extension = std::filesystem::path(file).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const ImageFormat format :
       {ImageFormat::Rur, ImageFormat::Iso, ImageFormat::Dvm, ImageFormat::Cue, ImageFormat::Toc}) {
    // "*.rur" without its star
    if (!extension.empty() && extension == DefaultExtensionOf(format) + 1) return format;
  }
  return std::nullopt;
}

ImageFormat CdFormatOfFile(const std::string& file) {
  const std::optional<ImageFormat> format = FormatOfFile(file);
  // Any other extension falls back to Rur, including .iso, .dvm or none at all.
  return format && KindOf(*format) == ImageKind::CdImage ? *format : ImageFormat::Rur;
}

namespace {

TransferOutcome RunOnSelectedRow(ImageFormat format, FileDialogRequest::Kind kind, const std::string& file) {
  Catalogue& catalogue = ThePartitionCatalogue();
  TransferRequest request;
  request.row = catalogue.SelectedIndex();
  request.file = file;
  // The CD image commands take .RUR files and sheets alike.
  request.format = KindOf(format) == ImageKind::CdImage ? CdFormatOfFile(file) : format;
  request.options.verify = [] { return Ui().VerifyRequested(); };
  // The window's Abort stays pressable while the list is read again after a load; the user
  // who confirmed it learns that it came too late to stop anything.
  request.options.abortedAfterCommit = [] {
    ShowMessageBox(kAbortAfterCommitText, MessageText(msg::kInformation), kFlagsInformation);
  };
  return kind == FileDialogRequest::Kind::Open ? LoadImage(TheCopierDisk(), catalogue, request, Progress())
                                               : ExportImage(TheCopierDisk(), catalogue, request, Progress());
}

TransferOutcome RunChosen(ImageFormat format, FileDialogRequest::Kind kind) {
  // With no selected row this returns Failed before any dialog is shown; a cancelled dialog gives
  // Declined.
  if (ThePartitionCatalogue().SelectedRow() == nullptr) return TransferOutcome::Failed;
  const std::optional<std::string> chosen =
      ChooseTransferFile(kind, FileFilterOf(format, kind), DefaultExtensionOf(format));
  if (!chosen) return TransferOutcome::Declined;
  return RunOnSelectedRow(format, kind, *chosen);
}

}  // namespace

TransferOutcome LoadChosenFile(ImageFormat format) { return RunChosen(format, FileDialogRequest::Kind::Open); }
TransferOutcome ExportToChosenFile(ImageFormat format) { return RunChosen(format, FileDialogRequest::Kind::Save); }

TransferOutcome LoadFileIntoSelectedRow(ImageFormat format, const std::string& file) {
  // A file handed over this way still needs a selected row, and skips the dialog.
  if (ThePartitionCatalogue().SelectedRow() == nullptr) return TransferOutcome::Failed;
  return RunOnSelectedRow(format, FileDialogRequest::Kind::Open, file);
}

}  // namespace imgmgr
