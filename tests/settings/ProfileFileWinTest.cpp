// The profile file and the settings location on Windows: sharing modes, the
// read-only attribute, hard links, device names and the application-data folder.
// The text logic is the same on every system and is tested in ProfileFileTest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WinFiles.h"
#include "settings/FileAccess.h"
#include "settings/ProfileFile.h"
#include "settings/Settings.h"

namespace {

// Starts with AutoFind=1, so a write of false that got through would show in the bytes. Tests of
// refused writes compare the file with this text.
const std::string kText = "[COMMON]\r\nAutoFind=1\r\nLastFile=C:\\Журнал.txt\r\n";

class ProfileFileWinTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test goes on to build paths from an
  // empty folder name.
  void SetUp() override {
    ASSERT_FALSE(FFolder.Path().empty());
    FFile = FFolder.Path("Zelkora.ini");
    WriteBytes(FFile, kText);
  }
  TTempFolder FFolder;
  std::string FFile;
};

TEST_F(ProfileFileWinTest, aFileHeldOpenByAnotherProgramIsNotWrittenAndIsSaidToBeInUse) {
  struct TCase {
    const char* Name;
    DWORD Share;
    bool Readable;
  };
  // Share says what others may do while the handle is open. With reading only, opening for writing
  // fails; with writing too, the open succeeds but a rename over the file needs delete sharing;
  // with 0 even reading fails, hence Unreadable.
  const std::vector<TCase> cases = {
      {"shared for reading only", FILE_SHARE_READ, true},
      // Passes every check before the write; only the replacement is refused.
      {"shared for reading and writing, not deleting", FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {"not shared at all", 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      // Lives only in the inner block. The handle must be closed before ReadBytes below, which
      // could not open the file in the row that shares nothing.
      const THeldFile held(FFile, c.Share);
      ASSERT_TRUE(held.Held());
      EXPECT_TRUE(settings::IsFileInUse(FFile));
      TProfileFile file(FFile);
      EXPECT_EQ(file.State(),
                c.Readable ? TProfileFile::TState::Read : TProfileFile::TState::Unreadable);
      EXPECT_FALSE(file.WriteBool("COMMON", "AutoFind", false));
      EXPECT_TRUE(file.InUse());

      TSettingsValues values;
      // Differs from the LastFile in kText, so the save has a change to write. Its result must
      // carry the cause as a flag besides the message, not just a plain failure.
      values.LastFile = "D:\\other.txt";
      const TSaveResult saved = SaveSettingsValues(file, values, false);
      EXPECT_FALSE(saved.Ok);
      EXPECT_TRUE(saved.InUse);
      EXPECT_EQ(saved.Message, "Unable to write to " + FFile);
    }
    // The old text whole, and no new file left beside it.
    EXPECT_EQ(ReadBytes(FFile), kText);
    EXPECT_EQ(FolderNames(FFolder.Path()), std::vector<std::string>{"Zelkora.ini"});
  }
  // Let go, the same write goes through and is no longer said to be in use.
  EXPECT_FALSE(settings::IsFileInUse(FFile));
  // The same write as in the loop, with the holder gone: this shows that the sharing mode caused
  // the refusals, not the file or its folder.
  TProfileFile file(FFile);
  EXPECT_TRUE(file.WriteBool("COMMON", "AutoFind", false));
  EXPECT_FALSE(file.InUse());
  EXPECT_EQ(ReadBytes(FFile), "[COMMON]\r\nAutoFind=0\r\nLastFile=C:\\Журнал.txt\r\n");
  EXPECT_EQ(FolderNames(FFolder.Path()), std::vector<std::string>{"Zelkora.ini"});
}

TEST_F(ProfileFileWinTest, aFileSharedForEverythingIsReplacedUnderItsReader) {
  // Stays open to the end of the test, so the write happens under a live handle. Delete sharing
  // lets Windows rename over an open file, so being open alone does not count as in use.
  const THeldFile reader(FFile, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_TRUE(reader.Held());
  EXPECT_FALSE(settings::IsFileInUse(FFile));
  EXPECT_TRUE(TProfileFile(FFile).WriteString("COMMON", "LastFile", "x"));
  EXPECT_EQ(ReadBytes(FFile), "[COMMON]\r\nAutoFind=1\r\nLastFile=x\r\n");
}

TEST_F(ProfileFileWinTest, aReadOnlyFileOrMissingFolderIsRefusedAndNotInUse) {
  ASSERT_TRUE(SetFileAttributesW(Wide(FFile).c_str(), FILE_ATTRIBUTE_READONLY));
  TProfileFile readOnly(FFile);
  EXPECT_FALSE(readOnly.WriteBool("COMMON", "AutoFind", false));
  // The refusal comes from the attribute, not from another program, so it must not be reported as
  // in use.
  EXPECT_FALSE(readOnly.InUse());
  EXPECT_EQ(ReadBytes(FFile), kText);
  // DeleteFile refuses a file with this attribute, so it is cleared before the test ends.
  ASSERT_TRUE(SetFileAttributesW(Wide(FFile).c_str(), FILE_ATTRIBUTE_NORMAL));

  // A missing folder reads like a missing file, but a write does not create the folder, so it
  // fails and leaves nothing behind.
  TProfileFile missing(FFolder.Path("нет такой\\Zelkora.ini"));
  EXPECT_EQ(missing.State(), TProfileFile::TState::Missing);
  EXPECT_FALSE(missing.WriteBool("COMMON", "AutoFind", true));
  EXPECT_FALSE(Exists(FFolder.Path("нет такой")));
}

TEST_F(ProfileFileWinTest, aFolderOrADeviceNameReadsAsUnreadableAndIsNeverWritten) {
  // The folder itself, three device names that Windows can recognise even behind a folder path,
  // and a pipe name. None is an ordinary file to be read whole.
  for (const std::string& path :
       {FFolder.Path(), FFolder.Path("CON"), FFolder.Path("NUL"), FFolder.Path("COM1"),
        std::string("\\\\.\\pipe\\zephyrion-settings")}) {
    SCOPED_TRACE(path);
    TProfileFile file(path);
    EXPECT_EQ(file.State(), TProfileFile::TState::Unreadable);
    EXPECT_FALSE(file.WriteBool("COMMON", "AutoFind", true));
  }
  // An ordinary file made under one of the device names would show up in this listing.
  EXPECT_EQ(FolderNames(FFolder.Path()), std::vector<std::string>{"Zelkora.ini"});
}

// Replacing the file would leave the other name on the old text, so it is rewritten in place. The
// write goes through one name and the read through the other, then the reverse. Shrinking from 300
// characters to one shows that the old tail is cut off.
TEST_F(ProfileFileWinTest, aHardLinkedFileIsRewrittenInPlaceSoEveryNameSeesIt) {
  const std::string second = FFolder.Path("второе имя.ini");
  if (!CreateHardLinkW(Wide(second).c_str(), Wide(FFile).c_str(), nullptr)) {
    GTEST_SKIP() << "no hard links on this volume";
  }
  ASSERT_TRUE(TProfileFile(second).WriteString("COMMON", "LastFile", std::string(300, 'g')));
  const std::string grown = "[COMMON]\r\nAutoFind=1\r\nLastFile=" + std::string(300, 'g') + "\r\n";
  EXPECT_EQ(ReadBytes(FFile), grown);
  ASSERT_TRUE(TProfileFile(FFile).WriteString("COMMON", "LastFile", "s"));
  EXPECT_EQ(ReadBytes(second), "[COMMON]\r\nAutoFind=1\r\nLastFile=s\r\n");
  EXPECT_TRUE(settings::SameFile(FFile, second));
}

TEST_F(ProfileFileWinTest, sameFileKnowsAFileByItsIdentityNotItsSpelling) {
  // The same bytes as FFile, so equal content cannot pass for the same file.
  WriteBytes(FFolder.Path("other.ini"), kText);
  EXPECT_TRUE(settings::SameFile(FFile, FFolder.Path("zelkora.INI")));
  EXPECT_TRUE(settings::SameFile(FFile, FFolder.Path(".\\Zelkora.ini")));
  // Rebuilds the path with forward slashes after the drive and before the name: from C:\Temp\x it
  // takes "C:", skips the separator at index 2 and appends the rest, giving C:/Temp\x/Zelkora.ini.
  // This needs a folder path that starts with a drive letter.
  EXPECT_TRUE(settings::SameFile(
      FFile, FFolder.Path().substr(0, 2) + "/" + FFolder.Path().substr(3) + "/Zelkora.ini"));
  EXPECT_FALSE(settings::SameFile(FFile, FFolder.Path("other.ini")));
  EXPECT_FALSE(settings::SameFile(FFile, FFolder.Path("absent.ini")));
  EXPECT_FALSE(settings::SameFile(FFile, ""));
}

TEST_F(ProfileFileWinTest, theSettingsAreBesideTheProgramWhenAFileCanBeMadeThereElseInAppData) {
  // A folder where a file can be made, with or without a trailing separator; the
  // read-only attribute on a folder does not keep files out of it.
  for (const std::string& dir : {FFolder.Path(), FFolder.Path() + "\\", FFolder.Path() + "/"}) {
    // A trailing separator must not be doubled in the result, so all three spellings give the same
    // path.
    EXPECT_EQ(SettingsFilePath(dir), FFile) << dir;
  }
  ASSERT_TRUE(SetFileAttributesW(Wide(FFolder.Path()).c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(SettingsFilePath(FFolder.Path()), FFile);
  ASSERT_TRUE(SetFileAttributesW(Wide(FFolder.Path()).c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(FolderNames(FFolder.Path()), std::vector<std::string>{"Zelkora.ini"})
      << "the trial file was left behind";

  // A program folder that is not there (or cannot be written): the roaming
  // application-data folder, made when missing.
  wchar_t appData[MAX_PATH] = {};
  // Returns 0 when the variable is not set, and then there is no expected path to compare with.
  ASSERT_GT(GetEnvironmentVariableW(L"APPDATA", appData, MAX_PATH), 0u);
  const std::string away = SettingsFilePath(FFolder.Path("нет такой"));
  EXPECT_EQ(away, Utf8(appData) + "\\zephyrion-debugger\\Zelkora.ini");
  // The returned folder lies outside FFolder, under the real APPDATA. It must be there and
  // writable once the path has been handed out, so that a first save can create the file.
  EXPECT_TRUE(settings::IsWritablePath(settings::DirectoryOf(away)));
}

TEST(FileAccessWinTest, directoryOfTakesEitherSeparatorAndKeepsARoot) {
  // The separator stays as written, and repeated ones before the name are dropped. A root keeps
  // its separator, since "C:" alone means the current folder of that drive; for the same reason
  // C:b.ini gives "C:.", not "C:\". A bare name gives ".", the current folder.
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\a\\b.ini", "C:\\a"},   {"C:/a/b.ini", "C:/a"},
      {"C:\\a\\\\b.ini", "C:\\a"}, {"C:\\b.ini", "C:\\"},
      {"\\b.ini", "\\"},           {"b.ini", "."},
      {"C:b.ini", "C:."},          {"\\\\srv\\share\\b.ini", "\\\\srv\\share"},
  };
  for (const auto& [path, folder] : cases) EXPECT_EQ(settings::DirectoryOf(path), folder) << path;
}

}  // namespace
