#pragma once
// The window's six transfer commands as the tests run them: the file from the scripted
// dialog, the selected row of the process-wide catalogue.
#include "transfer/transfer.h"

namespace imgmgr {

inline TransferOutcome LoadRur() { return LoadChosenFile(ImageFormat::Rur); }
inline TransferOutcome LoadIso() { return LoadChosenFile(ImageFormat::Iso); }
inline TransferOutcome LoadDvm() { return LoadChosenFile(ImageFormat::Dvm); }
inline TransferOutcome ExportRur() { return ExportToChosenFile(ImageFormat::Rur); }
inline TransferOutcome ExportIso() { return ExportToChosenFile(ImageFormat::Iso); }
inline TransferOutcome ExportDvm() { return ExportToChosenFile(ImageFormat::Dvm); }

}  // namespace imgmgr
