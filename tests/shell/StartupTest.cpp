// Start-up pieces that do not need a display: the title, the single-instance lock and the
// plug-in folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTranslator>

#include <memory>

#include "Paths.h"
#include "StartupUnit.h"
#include "TestServers.h"

namespace trv::shell {
namespace {

TEST(ApplicationTitleTest, VersionFollowsTheLetterV) {
  EXPECT_EQ(ApplicationTitleFor(QStringLiteral("1.0.0.1")), QStringLiteral("MirevoV1.0.0.1"));
  // With all four parts at 65535 the number is left out and the title ends at the V.
  EXPECT_EQ(ApplicationTitleFor(QStringLiteral("65535.65535.65535.65535")), QStringLiteral("MirevoV"));
  // The two literals are joined at compile time, so TRV_VERSION_TEXT has to be a string literal.
  EXPECT_EQ(ApplicationTitle(), QStringLiteral("MirevoV" TRV_VERSION_TEXT));
}

TEST(SingleInstanceLockTest, SecondHolderIsRefusedUntilTheFirstGoes) {
  // Held by pointer so that the test can let the lock go halfway through. Two lock objects exclude
  // each other even within one process.
  auto first = std::make_unique<SingleInstanceLock>(QStringLiteral("trvRecorder"));
  EXPECT_EQ(first->TryAcquire(), SingleInstanceLock::Result::Acquired);
  EXPECT_TRUE(QFileInfo::exists(first->Path()));
  SingleInstanceLock second(QStringLiteral("trvRecorder"));
  EXPECT_EQ(second.TryAcquire(), SingleInstanceLock::Result::HeldByOther);
  SingleInstanceLock other(QStringLiteral("pagepress"));
  EXPECT_EQ(other.TryAcquire(), SingleInstanceLock::Result::Acquired) << "the lock is per executable";
  first.reset();
  // The object that was refused before can try again and succeeds; it need not be created anew.
  EXPECT_EQ(second.TryAcquire(), SingleInstanceLock::Result::Acquired);
}

TEST(SingleInstanceLockTest, NoUsableDataFolderMeansStartAnyway) {
  const std::string file = test::TestRoot() + "/a-file";
  // A regular file stands where the data folder should be, so no lock file can be created below
  // it.
  QFile(QString::fromStdString(file)).open(QIODevice::WriteOnly);
  test::ScopedEnv env("XDG_DATA_HOME", file);
  SingleInstanceLock lock(QStringLiteral("trvRecorder"));
  // This result is distinct from HeldByOther, so the caller can tell "cannot lock" from "already
  // running" and start in the first case.
  EXPECT_EQ(lock.TryAcquire(), SingleInstanceLock::Result::Unavailable);
}

// The lock lives beside the working files it guards: copies with other runtime folders still
// see each other, and no file another user made in the shared temporary folder keeps the
// program from starting.
TEST(SingleInstanceLockTest, IsOnePerDataFolderWhateverTheRuntimeFolder) {
  // Declared outside the block so that the lock is still held after the first runtime folder's
  // setting has gone out of scope.
  std::unique_ptr<SingleInstanceLock> first;
  {
    test::ScopedEnv env("XDG_RUNTIME_DIR", test::MakeTempDir("run1"));
    first = std::make_unique<SingleInstanceLock>(QStringLiteral("trvRecorder"));
    ASSERT_EQ(first->TryAcquire(), SingleInstanceLock::Result::Acquired);
  }
  test::ScopedEnv env("XDG_RUNTIME_DIR", test::MakeTempDir("run2"));
  SingleInstanceLock second(QStringLiteral("trvRecorder"));
  EXPECT_EQ(second.TryAcquire(), SingleInstanceLock::Result::HeldByOther);
  // Checks the place as well as the refusal: the lock file's path must begin with the data folder.
  EXPECT_TRUE(second.Path().startsWith(QString::fromStdString(platform::DataFolder()))) << second.Path().toStdString();
}

TEST(SingleInstanceLockTest, ALockFileInTheSharedTemporaryFolderIsNotOurs) {
  test::ScopedEnv env("XDG_RUNTIME_DIR", "");
  // Someone else's lock at the name the temporary folder would give.
  QLockFile foreign(QString::fromStdString(platform::TempRoot()) + QStringLiteral("/trvRecorder.lock"));
  // A timeout of 0 makes tryLock answer at once instead of waiting.
  ASSERT_TRUE(foreign.tryLock(0));
  SingleInstanceLock lock(QStringLiteral("trvRecorder"));
  // The foreign lock is still held here, so acquiring ours shows that the two use different files.
  EXPECT_EQ(lock.TryAcquire(), SingleInstanceLock::Result::Acquired);
}

// The colour, folder and file dialogs and the standard buttons come from the toolkit; with its
// translation installed they read Chinese.
TEST(ToolkitTranslationTest, StandardDialogsReadChinese) {
  // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so these are
  // declared before it and outlast it.
  int argc = 1;
  char name[] = "shell_startup_test";
  char* argv[] = {name, nullptr};
  std::unique_ptr<QCoreApplication> own;
  // A process may have only one application object, so one is made only if none exists yet.
  if (!QCoreApplication::instance()) own = std::make_unique<QCoreApplication>(argc, argv);
  QTranslator* translator = InstallToolkitTranslations(*QCoreApplication::instance());
  ASSERT_NE(translator, nullptr) << "Qt's Chinese translations are not installed (qt6-translations-l10n)";
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
  // translate returns the source text when it finds no translation, so a different result proves
  // there is one without fixing its wording.
  EXPECT_NE(QCoreApplication::translate("QColorDialog", "&Basic colors"), QStringLiteral("&Basic colors"));
  EXPECT_NE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Look in:"));
  // Taken out of the application before it is deleted, so later tests see untranslated texts.
  QCoreApplication::removeTranslator(translator);
  delete translator;
}

TEST(PluginFolderTest, CreatedEmptyWithoutTheLibrary) {
  const QString program = QString::fromStdString(test::MakeTempDir("prog"));
  const QString data = QString::fromStdString(test::MakeTempDir("data"));
  // The program folder is empty, so there is nothing to copy, yet the plug-in folder must still
  // appear.
  PreparePluginFolder(program, data);
  QDir plugins(data + QStringLiteral("/plugins"));
  ASSERT_TRUE(plugins.exists());
  EXPECT_TRUE(plugins.isEmpty());
}

TEST(PluginFolderTest, CopiesTheLibraryButNeverOverwrites) {
  const QString program = QString::fromStdString(test::MakeTempDir("prog"));
  const QString data = QString::fromStdString(test::MakeTempDir("data"));
  const QString lib = QLatin1String(kPluginLibraryName);
  // The file closes when the lambda returns, so its bytes are on disk before PreparePluginFolder
  // looks for them. A failed ASSERT_TRUE leaves the lambda only, not the test.
  auto write = [](const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  };
  write(program + QLatin1Char('/') + lib, "new");
  PreparePluginFolder(program, data);
  QFile copied(data + QStringLiteral("/plugins/") + lib);
  ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
  EXPECT_EQ(copied.readAll(), QByteArray("new"));
  // Closed so that the same QFile can be opened again below and read from the start.
  copied.close();

  // The copy now differs from the "new" still in the program folder, so a second run that copied
  // again would show.
  write(data + QStringLiteral("/plugins/") + lib, "kept");
  PreparePluginFolder(program, data);
  ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
  EXPECT_EQ(copied.readAll(), QByteArray("kept"));
}

}  // namespace
}  // namespace trv::shell
