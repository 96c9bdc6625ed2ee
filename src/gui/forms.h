#pragma once
// The program's three windows, created once at start-up in this order and reused for the
// whole run, as the process-wide objects every window reaches the others through.
#include <QIcon>
#include <QSettings>
#include <QString>
#include <cstdint>

#include "copier/catalogue.h"
#include "scsi/disk_commands.h"

namespace imgmgr::gui {

class TForm_Main;
class TForm_Manager;
class TForm_Edit;
class QtUi;

extern TForm_Main* Form_Main;
extern TForm_Manager* Form_Manager;
extern TForm_Edit* Form_Edit;

// The title every window caption and message box owner starts from.
inline constexpr char kApplicationTitle[] = "Image Manager";

// Creates Form_Main, Form_Manager and Form_Edit (in that order) and installs `ui` as the
// seam with those windows attached. DestroyForms undoes it; the program calls it once at
// the end, the tests after each case.
void CreateForms(QtUi& ui);
void DestroyForms();

// The window font: the catalogue's language decides which CJK face backs the UI font, so
// that Traditional Chinese and Japanese texts use their own glyph forms.
QString CjkFallbackFamily();

// Where the windows keep what they remember between runs (geometry, column widths, the
// folder of each file dialog).
QSettings GuiSettings();

// A partition's capacity for the list: "3.2 GB", or "650.0 MB" below a gigabyte.
QString CapacityText(uint64_t sectors);
// True when the disk at `address` could be opened for reading only: nothing may then
// offer to write to it.
bool DiskOpenedReadOnly(const DeviceAddress& address);
// The manager's status texts for a read-only disk and for a file waiting for its row.
QString ReadOnlyText();
// Starts the SCSI layer (AspiStart); devices that could not be reached (an emulated disk
// file that cannot be opened, say) are written to stderr and shown in one box, since the
// user would otherwise only see them missing from the list.
int StartScsiLayerReportingProblems();
// "Partition 6 — MASTER-A6, 3.2 GB": a row named for the user (questions, the row chooser).
QString RowName(const PartitionRow& row);
// The row chooser's question for a file dropped beside the rows.
QString LoadIntoWhichRowText(const QString& path);
QString PendingLoadText(const QString& path);

// `image-manager FILE`: once the disks are listed, opens the Image Manager on the first one
// with FILE waiting to be loaded into the row the user picks.
void OpenManagerWithFile(const QString& path);

// The program's icon: a disc in front of a hard disk, drawn rather than shipped.
QIcon ApplicationIcon();
// The glyphs of the host and device buttons.
QIcon HostGlyph();
QIcon DiskGlyph();

}  // namespace imgmgr::gui
