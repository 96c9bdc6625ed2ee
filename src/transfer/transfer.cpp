#include "transfer/transfer.h"

#include "copier/catalogue.h"
#include "copier/copier_disk.h"
#include "manager/transfer_progress.h"
#include "shell/message_ids.h"
#include "shell/messages.h"
#include "shell/system_helpers.h"
#include "shell/ui.h"

namespace imgmgr {

ImageKind KindOf(ImageFormat format) {
  switch (format) {
    case ImageFormat::Iso: return ImageKind::IsoImage;
    case ImageFormat::Dvm: return ImageKind::DvdImage;
    case ImageFormat::Rur: break;
  }
  return ImageKind::CdImage;
}

const char* DefaultExtensionOf(ImageFormat format) {
  switch (format) {
    case ImageFormat::Iso: return "*.iso";
    case ImageFormat::Dvm: return "*.dvm";
    case ImageFormat::Rur: break;
  }
  return "*.rur";
}

int FilterMessageOf(ImageFormat format) {
  switch (format) {
    case ImageFormat::Iso: return msg::kIsoFilter;
    case ImageFormat::Dvm: return msg::kDvmFilter;
    case ImageFormat::Rur: break;
  }
  return msg::kRurFilter;
}

namespace {

TransferOutcome RunOnSelectedRow(ImageFormat format, FileDialogRequest::Kind kind, const std::string& file) {
  Catalogue& catalogue = ThePartitionCatalogue();
  TransferRequest request;
  request.row = catalogue.SelectedIndex();
  request.file = file;
  request.format = format;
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
  if (ThePartitionCatalogue().SelectedRow() == nullptr) return TransferOutcome::Failed;
  const std::optional<std::string> chosen =
      ChooseTransferFile(kind, FilterMessageOf(format), DefaultExtensionOf(format));
  if (!chosen) return TransferOutcome::Declined;
  return RunOnSelectedRow(format, kind, *chosen);
}

}  // namespace

TransferOutcome LoadChosenFile(ImageFormat format) { return RunChosen(format, FileDialogRequest::Kind::Open); }
TransferOutcome ExportToChosenFile(ImageFormat format) { return RunChosen(format, FileDialogRequest::Kind::Save); }

TransferOutcome LoadFileIntoSelectedRow(ImageFormat format, const std::string& file) {
  if (ThePartitionCatalogue().SelectedRow() == nullptr) return TransferOutcome::Failed;
  return RunOnSelectedRow(format, FileDialogRequest::Kind::Open, file);
}

}  // namespace imgmgr
