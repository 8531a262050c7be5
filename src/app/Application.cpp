#include "app/Application.h"

#include <QLibraryInfo>
#include <exception>

#include "ui/Dialogs.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  // Where Qt keeps them (Debian's qt6-translations-l10n), else beside the program, as the
  // Windows folder ships them.
  const QString name = QStringLiteral("qtbase_ru");
  if (FQtTexts.load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      FQtTexts.load(name, applicationDirPath() + QStringLiteral("/translations")))
    installTranslator(&FQtTexts);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowException(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ShowException(QString());
  }
  return false;
}
