// What the program's sources ask for must exist: an English text for every translation key, and
// the pictures it loads from the assets folder beside the built program.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>

#include "common/ui_helpers.h"
#include "generated_bridge.h"
#include "shell_fixture.h"

namespace {

// The source tree of this build, as CMake noted it in the build folder (the tests run from <build>/bin).
QString sourceTree() {
  QFile cache(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../CMakeCache.txt")));
  if (!cache.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  QTextStream in(&cache);
  const QString prefix = QStringLiteral("CMAKE_HOME_DIRECTORY:INTERNAL=");
  while (!in.atEnd()) {
    const QString line = in.readLine();
    if (line.startsWith(prefix)) return line.mid(prefix.size());
  }
  return {};
}

// Every C++ file under app/, as text.
QList<QPair<QString, QString>> appSources() {
  QList<QPair<QString, QString>> out;
  const QString root = sourceTree() + QStringLiteral("/app");
  QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    if (f.open(QIODevice::ReadOnly)) out.append({QDir(root).relativeFilePath(f.fileName()), QString::fromUtf8(f.readAll())});
  }
  return out;
}

// The translation keys the program uses: words joined by "-" or "_" (a text with a space or a single
// word is plain English and needs no entry). Found where a literal goes straight to a translating
// call, and wherever a literal has the form of a tip or title key (those travel in prompts and
// entries before they are translated).
QMap<QString, QString> translationKeysInApp() {
  static const QRegularExpression direct(
      QStringLiteral(R"re(\b(?:translate|translateMessage|tr_|tipLabel|controlsEntry)\(\s*(?:[^,()"]+(?:\(\))?\s*,\s*)?)re"
                     R"re((?:QStringLiteral\(|QLatin1String\(|QString::fromUtf8\(|QString::fromLatin1\()?"([^"]+)")re"));
  static const QRegularExpression literal(QStringLiteral(R"re("([a-z][a-z0-9]*(?:[-_][a-z0-9{}+]+)+)")re"));
  static const QRegularExpression keyShape(QStringLiteral(R"re(^[A-Za-z][A-Za-z0-9]*(?:[-_][A-Za-z0-9{}+]+)+$)re"));
  static const QRegularExpression tipOrTitle(QStringLiteral(R"re([-_](?:tip|title|msg)$)re"));
  QMap<QString, QString> keys;  // key -> the file that uses it
  for (const auto &[file, text] : appSources()) {
    for (auto m = direct.globalMatch(text); m.hasNext();) {
      const QString k = m.next().captured(1);
      // A key put together at run time ("new-version-of-{" + ...) is looked up by its pattern.
      if (keyShape.match(k).hasMatch() && (!k.contains(QLatin1Char('{')) || k.contains(QLatin1Char('}'))))
        keys.insert(k, file);
    }
    for (auto m = literal.globalMatch(text); m.hasNext();) {
      const QString k = m.next().captured(1);
      if (tipOrTitle.match(k).hasMatch()) keys.insert(k, file);
    }
  }
  return keys;
}

class AppSourcesTest : public cvtest::ShellTest {};

TEST_F(AppSourcesTest, EveryTranslationKeyTheProgramUsesHasAnEnglishText) {
  ASSERT_FALSE(sourceTree().isEmpty()) << "the build folder names no source tree";
  const QMap<QString, QString> keys = translationKeysInApp();
  // The walk finds what it must: keys of dialogs, menus and prompts.
  for (const char *known : {"verify_corvane_password_tip", "enter-2fa-title", "screenshot-action-tip",
                            "wayland-keyboard-input-reset-choice-tip", "swap-left-right-mouse",
                            "use-the-default-printer-tip", "screenshot-merged-screen-not-supported-tip"})
    EXPECT_TRUE(keys.contains(QString::fromLatin1(known))) << known;
  ASSERT_GT(keys.size(), 30);
  CorvaneImpl &bind = PlatformFFI::of(ctx).bind();
  for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
    const QString text = bind.translate(it.key(), QStringLiteral("en"));
    // A key written as an English phrase ("Read-only") is its own English text.
    if (it.key().front().isUpper()) continue;
    EXPECT_NE(text, it.key()) << "no English text for \"" << it.key().toStdString() << "\" (used in "
                              << it.value().toStdString() << ")";
    EXPECT_FALSE(text.isEmpty()) << it.key().toStdString();
  }
}

// Whether anything of the picture is drawn.
bool drawsSomething(const QPixmap &pm) {
  const QImage image = pm.toImage().convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) > 0) return true;
  return false;
}

// Every picture of the source assets folder is beside the program, and the pictures the program
// shows only from a file (its own icon in the connection-manager window, the platform badges of
// the file-transfer panes) are there: none of them comes out empty.
TEST_F(AppSourcesTest, TheAssetsTheProgramLoadsAreInstalledBesideIt) {
  ASSERT_FALSE(sourceTree().isEmpty());
  const QDir shipped(sourceTree() + QStringLiteral("/assets"));
  const QDir installed(QCoreApplication::applicationDirPath() + QStringLiteral("/assets"));
  const QStringList files = shipped.entryList(QDir::Files);
  EXPECT_FALSE(files.isEmpty());
  for (const QString &f : files) EXPECT_TRUE(installed.exists(f)) << f.toStdString() << " is not beside the program";

  EXPECT_TRUE(drawsSomething(loadIcon(30))) << "the program's icon";
  for (const char *platform : {"Windows", "Mac OS", "Linux", "Android", "an unknown system"}) {
    const QPixmap badge = getPlatformImage(QString::fromLatin1(platform), 40);
    EXPECT_EQ(badge.size(), QSize(40, 40)) << platform;
    EXPECT_TRUE(drawsSomething(badge)) << "no picture for " << platform;
  }
}

}  // namespace
