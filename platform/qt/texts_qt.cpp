/*
 * Serves one Chinese .qm file in two ways: say's texts look it up through the catalog, and Qt's
 * windows through an installed translator. Both share a single QmCatalog, made at its first use.
 */
#include "texts_qt.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>
#include <mutex>

#include "system.h"
#include "texts.h"
#include "trace.h"

namespace platform {
namespace {

// The .qm beside the program, read through Qt; one lock for the translator,
// which Qt does not promise to share between threads.
class QmCatalog : public say::Catalog {
 public:
  QmCatalog() {
    const QString folder = QString::fromStdString(ExecutableFolder());
    m_loaded = m_zh.load(QStringLiteral("quenta_zh_CN"), folder);
    if (!m_loaded) Trace("Translations: quenta_zh_CN.qm not found in %s: Chinese texts are shown in English",
                         folder.toUtf8().constData());
  }
  std::optional<std::string> Find(say::Language language, const char* context, const char* source) const override {
    // m_loaded needs no lock, since it is set in the constructor and never changes.
    if (language != say::Language::kChinese || !m_loaded) return std::nullopt;
    std::lock_guard<std::mutex> guard(m_lock);
    const QString text = m_zh.translate(context, source);
    // Qt returns an empty text for an unknown source, so an empty translation counts as missing
    // too.
    if (text.isEmpty()) return std::nullopt;
    return text.toStdString();
  }
  QTranslator& Translator() { return m_zh; }

 private:
  mutable std::mutex m_lock;  // guards every use of m_zh after loading
  QTranslator m_zh;
  bool m_loaded = false;
};

QmCatalog& Catalog() {
  static QmCatalog catalog;
  return catalog;
}

}  // namespace

void UseProgramTranslations() { say::UseCatalog(&Catalog()); }

namespace qt {

void ShowQtTextsIn(say::Language language) {
  static QTranslator qtOwn;
  static bool installed = false;
  // Taken out first on every call, so repeated calls never install a translator twice.
  if (installed) {
    QCoreApplication::removeTranslator(&Catalog().Translator());
    QCoreApplication::removeTranslator(&qtOwn);
    installed = false;
  }
  if (language != say::Language::kChinese) return;
  // Loaded once and kept; after a failed load the next switch to Chinese tries again.
  if (qtOwn.isEmpty()) (void)qtOwn.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  QCoreApplication::installTranslator(&qtOwn);
  // Qt asks the translator installed last first, so ours goes before Qt's own.
  QCoreApplication::installTranslator(&Catalog().Translator());
  installed = true;
}

}  // namespace qt
}  // namespace platform
