// image-manager: the windowed front end of Image Manager.
#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>
#include <cstdio>
#include <exception>

#include "gui/form_main.h"
#include "gui/forms.h"
#include "gui/qt_ui.h"
#include "scsi/aspi.h"
#include "shell/messages.h"
#include "shell/system_helpers.h"

int main(int argc, char** argv) {
  using namespace imgmgr::gui;
  // The catalogue takes its language from the locale before any text is made.
  imgmgr::ReadLocale();

  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  std::string version;
  imgmgr::FileVersionText(argv[0], version, nullptr);
  QCoreApplication::setApplicationVersion(QString::fromStdString(version));
  QApplication::setWindowIcon(ApplicationIcon());

  // The toolkit's own words (Yes, No and Cancel in the message boxes, the file dialogs)
  // follow the catalogue's language.
  QTranslator toolkitWords;
  const int language = imgmgr::LanguageColumn(imgmgr::LocalePrimaryLanguage(), imgmgr::LocaleSubLanguage());
  if (language != 0 &&
      toolkitWords.load(language == 1 ? QStringLiteral("qtbase_zh_TW") : QStringLiteral("qtbase_ja"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(&toolkitWords);
  }

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Manages the disc images on a CD/DVD copier's image disk: the copier disks on the SCSI buses, and emulated "
      "ones backed by image files (such as a dd copy of a copier disk)."));
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption diskOption(QStringList{QStringLiteral("disk")},
                                      QStringLiteral("Adds an emulated disk backed by FILE (repeatable)."),
                                      QStringLiteral("FILE"));
  parser.addOption(diskOption);
  parser.addPositionalArgument(QStringLiteral("FILE"),
                               QStringLiteral("An image file (.rur, .iso, .dvm) to load: the Image Manager opens with it "
                                              "ready for the partition you pick."),
                               QStringLiteral("[FILE]"));
  parser.process(app);
  const QStringList files = parser.positionalArguments();
  if (files.size() > 1) {
    std::fprintf(stderr, "image-manager: one image file at a time\n");
    return 2;
  }

  imgmgr::ScsiLayerOptions options;
  for (const QString& file : parser.values(diskOption)) options.emulatedDiskFiles.push_back(file.toStdString());
  imgmgr::SetScsiLayerOptions(options);

  try {
    QtUi ui;
    CreateForms(ui);
    Form_Main->show();
    if (!files.isEmpty()) OpenManagerWithFile(QFileInfo(files.front()).absoluteFilePath());
    const int status = app.exec();
    DestroyForms();
    return status;
  } catch (const std::exception& error) {
    QMessageBox::critical(nullptr, QString::fromUtf8(kApplicationTitle), QString::fromUtf8(error.what()));
  } catch (...) {
    QMessageBox::critical(nullptr, QString::fromUtf8(kApplicationTitle), QStringLiteral("Unknown error"));
  }
  return 1;
}
