#include "gui/forms.h"

#include <QApplication>
#include <QFont>

#include "gui/form_edit.h"
#include "gui/form_main.h"
#include "gui/form_manager.h"
#include "gui/qt_ui.h"
#include "shell/messages.h"
#include "shell/system_helpers.h"

namespace imgmgr::gui {

TForm_Main* Form_Main = nullptr;
TForm_Manager* Form_Manager = nullptr;
TForm_Edit* Form_Edit = nullptr;

QString CjkFallbackFamily() {
  // Titles written by the copier are Traditional Chinese more often than not, so that face
  // also backs the English texts.
  return LanguageColumn(LocalePrimaryLanguage(), LocaleSubLanguage()) == 2 ? QStringLiteral("Noto Sans CJK JP")
                                                                           : QStringLiteral("Noto Sans CJK TC");
}

void CreateForms(QtUi& ui) {
  QFont font = QApplication::font();
  font.setFamilies({QString::fromStdString(UiFontName()), CjkFallbackFamily()});
  QApplication::setFont(font);

  Form_Main = new TForm_Main();
  Form_Manager = new TForm_Manager(Form_Main);
  Form_Edit = new TForm_Edit(Form_Manager);
  ui.Attach(Form_Main, Form_Manager);
  SetUi(&ui);
}

void DestroyForms() {
  SetUi(nullptr);
  // The other two are owned by the main window.
  delete Form_Main;
  Form_Main = nullptr;
  Form_Manager = nullptr;
  Form_Edit = nullptr;
}

}  // namespace imgmgr::gui
