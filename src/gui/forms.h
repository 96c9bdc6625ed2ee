#pragma once
// The program's three windows, created once at start-up in this order and reused for the
// whole run, as the process-wide objects every window reaches the others through.
#include <QIcon>
#include <QString>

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

// The program's icon: a disc in front of a hard disk, drawn rather than shipped.
QIcon ApplicationIcon();
// The glyphs of the host and device buttons.
QIcon HostGlyph();
QIcon DiskGlyph();

}  // namespace imgmgr::gui
