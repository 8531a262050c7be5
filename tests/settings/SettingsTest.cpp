/*
 * Round-trips program settings through real INI files in a private temporary folder and compares
 * the bytes on disk, so key order, line endings and foreign lines are all held fixed. The usual
 * path is to write bytes, open a TProfileFile on them, read a TSettingsValues, change a field,
 * save it, and then check both the raw file and a reading by a fresh TProfileFile. The example
 * lines and the example values describe the same settings from two sides and have to be changed
 * together. Further tests cover the placement text, the choice of the settings folder and the
 * numbered colour rules.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "settings/ProfileFile.h"
#include "settings/Settings.h"

namespace {

// The file as the program leaves it after a run at 120,300 sized 600x450, with
// automatic search and saving on into D:\logs\wifi.txt, and only TCP, DHCP,
// WLN_DRIVER and DATA_SEND on.
const std::vector<std::string> kExampleLines = {
    "[COMMON]",    "MainForm=120,300,600,450",
    "AutoFind=1",  "AutoWrite=1",
    "FileOnly=0",  "LastFile=D:\\logs\\wifi.txt",
    "[SOURCE]",    "TIMERS=0",
    "ARP=0",       "IF=0",
    "BUF=0",       "API1=0",
    "API2=0",      "SOCKETS=0",
    "ICMP=0",      "INET=0",
    "IP=0",        "REASS=0",
    "RAW=0",       "MEM=0",
    "MEMP=0",      "SYS=0",
    "TCP=1",       "TCP_IN=0",
    "TCP_FR=0",    "TCP_RTO=0",
    "TCP_CWND=0",  "TCP_WND=0",
    "TCP_OUT=0",   "TCP_RST=0",
    "TCP_QLEN=0",  "UDP=0",
    "TCPIP=0",     "DHCP=1",
    "SYS_ARCH=0",  "WLN_DRIVER=1",
    "DATA_SEND=1",
};

// Ends every line with eol, the last one included, so text appended to the result starts on a line
// of its own. The tests for the colour rules rely on this when they add a section behind it.
std::string ExampleFile(const std::string& eol) {
  std::string text;
  for (const std::string& line : kExampleLines) text += line + eol;
  return text;
}

// The set starts zeroed, so a slot not named is off and two sets can be compared as wholes. A slot
// past the end of the set is not checked for.
TSourceSet SourcesOn(std::initializer_list<int> slots) {
  TSourceSet set{};
  for (int slot : slots) set[static_cast<std::size_t>(slot)] = 1;
  return set;
}

// The same settings as kExampleLines, in memory. Fields not set here keep the defaults of
// TSettingsValues, and for those the save adds no line, which is why the result can equal
// ExampleFile exactly.
TSettingsValues ExampleValues() {
  TSettingsValues values;
  values.Placement = "120,300,600,450";
  values.AutoFind = true;
  values.AutoWrite = true;
  values.FileOnly = false;
  values.LastFile = "D:\\logs\\wifi.txt";
  // Slots are not positions in the file: the reserved slots 26 and 27 have no key. TCP is the 16th
  // key and has slot 15, but DHCP is the 27th key and has slot 28, with WLN_DRIVER and DATA_SEND
  // at 30 and 31.
  values.Sources = SourcesOn({15, 28, 30, 31});
  return values;
}

// The location rules read XDG_CONFIG_HOME and HOME; each test gets them back as they were.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Save("XDG_CONFIG_HOME", FOldXdg);
    Save("HOME", FOldHome);
    // Only the name is set; the config folder is not created, so a test can see that
    // SettingsFilePath makes it. The app folder below is created, because it stands for the folder
    // the program already lies in.
    setenv("XDG_CONFIG_HOME", FFolder.Path("config").c_str(), 1);
    mkdir(FFolder.Path("app").c_str(), 0755);
  }
  void TearDown() override {
    Restore("XDG_CONFIG_HOME", FOldXdg);
    Restore("HOME", FOldHome);
  }
  // An unset variable leaves the slot empty, while one set to an empty text fills it with that
  // text, so Restore can tell the two apart. The value is copied because the pointer from getenv
  // may not outlive the setenv that follows.
  static void Save(const char* name, std::optional<std::string>& slot) {
    const char* value = std::getenv(name);
    if (value != nullptr) slot = value;
  }
  static void Restore(const char* name, const std::optional<std::string>& slot) {
    if (slot) {
      setenv(name, slot->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

  // Must stay declared before FFile, whose initializer calls FFolder.Path; members are built in
  // the order of their declaration.
  TTempFolder FFolder;
  std::string FFile = FFolder.Path("Zelkora.ini");
  std::optional<std::string> FOldXdg;
  std::optional<std::string> FOldHome;
};

// The file does not exist here, so what is read is the defaults alone: only slots 30 and 31 on.
// Reading must not create the file; the first save does, with 5 keys in [COMMON] and 30 in
// [SOURCE], each line ended by LF.
TEST_F(SettingsTest, aFirstStartReadsDefaultsAndItsSaveWritesAll35KeysInOrder) {
  TProfileFile file(FFile);
  const TSettingsValues defaults = ReadSettingsValues(file);
  EXPECT_EQ(defaults.Placement, "");
  EXPECT_FALSE(defaults.AutoFind);
  EXPECT_FALSE(defaults.AutoWrite);
  EXPECT_FALSE(defaults.FileOnly);
  EXPECT_EQ(defaults.LastFile, "");
  EXPECT_EQ(defaults.Sources, SourcesOn({30, 31}));
  EXPECT_FALSE(Exists(FFile));

  const TSaveResult saved = SaveSettingsValues(file, ExampleValues(), true);
  EXPECT_TRUE(saved.Ok) << saved.Message;
  EXPECT_EQ(ReadBytes(FFile), ExampleFile("\n"));
}

TEST_F(SettingsTest, theExampleFileReadsAndIsWrittenBackByteForByte) {
  for (const std::string eol : {"\n", "\r\n", "\r"}) {
    SCOPED_TRACE(testing::PrintToString(eol));
    WriteBytes(FFile, ExampleFile(eol));
    TProfileFile file(FFile);
    const TSettingsValues values = ReadSettingsValues(file);
    const TSettingsValues expected = ExampleValues();
    EXPECT_EQ(values.Placement, expected.Placement);
    EXPECT_EQ(values.AutoFind, expected.AutoFind);
    EXPECT_EQ(values.AutoWrite, expected.AutoWrite);
    EXPECT_EQ(values.FileOnly, expected.FileOnly);
    EXPECT_EQ(values.LastFile, expected.LastFile);
    EXPECT_EQ(values.Sources, expected.Sources);
    // The placement read from the file is the text already in it, so writing it again and leaving
    // it alone have to give the same bytes.
    for (bool placementChanged : {false, true}) {
      ASSERT_TRUE(SaveSettingsValues(file, values, placementChanged).Ok);
      EXPECT_EQ(ReadBytes(FFile), ExampleFile(eol)) << "placement written: " << placementChanged;
    }
  }
}

// The resume, millisecond and timeline options are keys of their own: a file that never had
// them is written as before (the two tests above), and once one was changed from its default,
// changing it back is written too.
TEST_F(SettingsTest, theResumeMillisecondAndTimelineOptionsAreWrittenOnceUsedAfterLastFile) {
  // Member points at the field to test, so one loop can serve all three options. Default is the
  // value expected when the key is not in the file.
  struct TOption {
    const char* Key;
    bool TSettingsValues::*Member;
    bool Default;
  };
  const TOption options[] = {{"ResumeAfterReplug", &TSettingsValues::ResumeAfterReplug, false},
                             {"CaptureMs", &TSettingsValues::CaptureMs, false},
                             {"Timeline", &TSettingsValues::Timeline, true}};
  for (const TOption& option : options) {
    SCOPED_TRACE(option.Key);
    WriteBytes(FFile, ExampleFile("\n"));
    TProfileFile file(FFile);
    TSettingsValues values = ReadSettingsValues(file);
    EXPECT_EQ(values.*option.Member, option.Default);

    // The order matters: the change away from the default puts the key in the file, and only then
    // is the default written as well. For Timeline this gives Timeline=0 and then Timeline=1, at
    // the same place.
    for (const bool on : {!option.Default, option.Default}) {
      SCOPED_TRACE(on);
      values.*option.Member = on;
      ASSERT_TRUE(SaveSettingsValues(file, values, false).Ok);
      std::vector<std::string> expected = kExampleLines;
      expected.insert(expected.begin() + 6,  // the end of [COMMON], after LastFile
                      std::string(option.Key) + (on ? "=1" : "=0"));
      std::string text;
      for (const std::string& line : expected) text += line + "\n";
      EXPECT_EQ(ReadBytes(FFile), text);
      // Read through a new TProfileFile, so the value can only come from the disk and not from
      // anything the first object holds.
      const TSettingsValues back = ReadSettingsValues(TProfileFile(FFile));
      EXPECT_EQ(back.*option.Member, on);
      for (const TOption& other : options) {
        // Both keys come from the one options array, so comparing the pointers is enough to find
        // the option under test.
        if (other.Key == option.Key) continue;
        EXPECT_EQ(back.*other.Member, other.Default)
            << "set by " << option.Key << ": " << other.Key;
      }
    }
  }
}

// The device to prefer: a key of its own at the end of [COMMON] once chosen, replaced in place
// when another is chosen; every other line, the file's own among them, stays as it was.
TEST_F(SettingsTest, thePreferredDeviceIsWrittenOnceChosenAndReplacedInPlace) {
  std::vector<std::string> lines = kExampleLines;
  // A foreign line at the end of [COMMON] shows where a new key goes: Mine=kept takes index 6,
  // right after LastFile, and PreferredDevice is expected at index 7, after it and before
  // [SOURCE].
  lines.insert(lines.begin() + 6, "Mine=kept");
  std::string original;
  for (const std::string& line : lines) original += line + "\n";
  WriteBytes(FFile, original);
  TProfileFile file(FFile);
  TSettingsValues values = ReadSettingsValues(file);
  EXPECT_EQ(values.PreferredDevice, "");

  std::string expected;
  // The first serial adds the line and the second has to replace it. A second PreferredDevice
  // line, or one that moved, would break the comparison of the whole file.
  for (const char* serial : {"ZD000200", "ZD000123"}) {
    SCOPED_TRACE(serial);
    values.PreferredDevice = serial;
    ASSERT_TRUE(SaveSettingsValues(file, values, false).Ok);
    std::vector<std::string> withKey = lines;
    withKey.insert(withKey.begin() + 7, std::string("PreferredDevice=") + serial);
    expected.clear();
    for (const std::string& line : withKey) expected += line + "\n";
    EXPECT_EQ(ReadBytes(FFile), expected);
    EXPECT_EQ(ReadSettingsValues(TProfileFile(FFile)).PreferredDevice, serial);
  }
}

// The time column's choice: written once it is not the stamp (or is in the file), read back,
// and a value the views do not know read as the stamp.
TEST_F(SettingsTest, theTimeColumnIsWrittenOnceChosenAndAnUnknownValueReadsAsTheStamp) {
  WriteBytes(FFile, ExampleFile("\n"));
  TProfileFile file(FFile);
  TSettingsValues values = ReadSettingsValues(file);
  EXPECT_EQ(values.TimeColumn, 0);
  ASSERT_TRUE(SaveSettingsValues(file, values, false).Ok);
  EXPECT_EQ(ReadBytes(FFile), ExampleFile("\n"));
  // Zero has to come last. It is the default, and the save just above shows that it gets no line
  // while the key is absent; after 2 and 1 the key is there, so TimeColumn=0 is written.
  for (const int column : {2, 1, 0}) {
    values.TimeColumn = column;
    ASSERT_TRUE(SaveSettingsValues(file, values, false).Ok);
    EXPECT_NE(ReadBytes(FFile).find("TimeColumn=" + std::to_string(column) + "\n"), std::string::npos);
    EXPECT_EQ(ReadSettingsValues(TProfileFile(FFile)).TimeColumn, column);
  }
  for (const char* text : {"3", "-1", "x"}) {
    WriteBytes(FFile, std::string("[COMMON]\nTimeColumn=") + text + "\n");
    EXPECT_EQ(ReadSettingsValues(TProfileFile(FFile)).TimeColumn, 0) << text;
  }
}

// Any whole number but zero reads as on, so 2, -1 and 0x1 do, while words and an empty text give
// the default, off. The save then puts 1 or 0 in place of the text even though the setting itself
// was not changed.
TEST_F(SettingsTest, booleanTextsFollowTheWholeNumberRulesAndAreWrittenBackAsOneOrZero) {
  struct TCase {
    const char* Text;
    bool Expected;
  };
  for (const TCase& c : std::vector<TCase>{{"true", false},
                                           {"yes", false},
                                           {"", false},
                                           {"2", true},
                                           {"-1", true},
                                           {"0x1", true},
                                           {"$0", false}}) {
    WriteBytes(FFile, std::string("[COMMON]\nAutoFind=") + c.Text + "\n");
    TProfileFile file(FFile);
    const TSettingsValues values = ReadSettingsValues(file);
    EXPECT_EQ(values.AutoFind, c.Expected) << c.Text;
    ASSERT_TRUE(SaveSettingsValues(file, values, false).Ok);
    const std::string written = ReadBytes(FFile);
    // The first 20 characters are the header with its line end (9) and the AutoFind line with its
    // own (11). What follows is the keys the save adds, which do not matter here.
    EXPECT_EQ(written.substr(0, 20),
              c.Expected ? "[COMMON]\nAutoFind=1\n" : "[COMMON]\nAutoFind=0\n")
        << c.Text;
  }
}

TEST_F(SettingsTest, aSourceSetOffStaysOffAndOnlyAbsentSourcesTakeTheirDefaults) {
  struct TCase {
    const char* Text;
    TSourceSet Expected;
  };
  // The cases differ in which defaults are replaced. WLN_DRIVER=0 turns off slot 30 and leaves 31
  // on; DHCP=yes is no number, so slot 28 keeps its default, off. The last case shows that section
  // and key names match in either letter case.
  const std::vector<TCase> cases = {
      {"[SOURCE]\nWLN_DRIVER=0\n", SourcesOn({31})},
      {"[SOURCE]\nDATA_SEND=0\nTIMERS=1\nDHCP=yes\n", SourcesOn({0, 30})},
      {"[COMMON]\nAutoFind=1\n", SourcesOn({30, 31})},
      {"[source]\ntcpip=1\ndhcp=1\n", SourcesOn({25, 28, 30, 31})},  // 26 and 27 stay 0
  };
  for (const TCase& c : cases) {
    WriteBytes(FFile, c.Text);
    EXPECT_EQ(ReadSettingsValues(TProfileFile(FFile)).Sources, c.Expected) << c.Text;
  }
}

TEST_F(SettingsTest, reservedSlotsGetNoKey) {
  TSettingsValues values = ExampleValues();
  // Turned on in memory only. The saved file must equal the example, which has these two off, so
  // their values are lost on a save.
  values.Sources[26] = 1;
  values.Sources[27] = 1;
  TProfileFile file(FFile);
  ASSERT_TRUE(SaveSettingsValues(file, values, true).Ok);
  EXPECT_EQ(ReadBytes(FFile), ExampleFile("\n"));
}

TEST_F(SettingsTest, linesTheProgramDoesNotOwnSurviveASave) {
  // Line endings are mixed on purpose: LF in the first two sections, CRLF in the last. Each old
  // line has to keep its own, and the lines the save adds take LF.
  WriteBytes(FFile,
             "; hand-written\n[COMMON]\nAutoFind = 1\nColour=blue\n\n[SOURCE]\n# x\nTCP=1\n"
             "[Extra]\r\nA = b\r\n");
  TProfileFile file(FFile);
  TSettingsValues values = ReadSettingsValues(file);
  values.Placement = "10,20,300,200";
  ASSERT_TRUE(SaveSettingsValues(file, values, true).Ok);

  std::string sources;
  // The source keys missing from the file are expected behind the TCP line in the order of
  // kMessageSources, each with its default, since that is what reading found for them. TCP is left
  // out because its line is already there and stays in place.
  for (const TMessageSource& source : kMessageSources) {
    if (std::string(source.Key) != "TCP") {
      sources += std::string(source.Key) + (source.DefaultOn ? "=1\n" : "=0\n");
    }
  }
  EXPECT_EQ(ReadBytes(FFile),
            "; hand-written\n[COMMON]\nAutoFind=1\nColour=blue\nMainForm=10,20,300,200\n"
            "AutoWrite=0\nFileOnly=0\nLastFile=\n\n[SOURCE]\n# x\nTCP=1\n" +
                sources + "[Extra]\r\nA = b\r\n");
}

TEST_F(SettingsTest, anUnmovedWindowLeavesTheMainFormLineAsItWas) {
  for (const std::string placement :
       {"120, 300, 600, 450", " 120,300,600,450", "120,300,600,450 ; by hand"}) {
    const std::string before = ExampleFile("\n");
    // The first 33 characters of the example are the header line (9), "MainForm=" (9) and the
    // placement (15). The rest therefore starts with the line end after the placement, and
    // AutoFind follows.
    const std::string text = "[COMMON]\nMainForm=" + placement + before.substr(33);
    WriteBytes(FFile, text);
    TProfileFile file(FFile);
    const TSettingsValues values = ReadSettingsValues(file);
    std::int32_t saved[4] = {};
    ASSERT_EQ(ScanPlacement(values.Placement, saved), 4) << placement;
    // The false says that the window did not move. The line then keeps its spaces and its trailing
    // text, although all four numbers could be read from it.
    ASSERT_TRUE(SaveSettingsValues(file, values, false).Ok);
    EXPECT_EQ(ReadBytes(FFile), text);
  }
}

TEST_F(SettingsTest, aReadOnlyFileLoadsButItsSaveFailsWithTheWriteError) {
  const std::string before = ExampleFile("\r\n");
  WriteBytes(FFile, before);
  ASSERT_EQ(chmod(FFile.c_str(), 0444), 0);
  TProfileFile file(FFile);
  const TSettingsValues values = ReadSettingsValues(file);
  EXPECT_TRUE(values.AutoFind);
  // Only the file is read-only; its folder can still be written to. A save that put a new file in
  // its place could succeed there, so this also requires that the mode of the file itself is
  // respected and its bytes stay as they were.
  const TSaveResult result = SaveSettingsValues(file, values, false);
  EXPECT_FALSE(result.Ok);
  EXPECT_EQ(result.Message, "Unable to write to " + FFile);
  EXPECT_EQ(ReadBytes(FFile), before);
}

TEST_F(SettingsTest, aValueThatCannotStandOnOneLineIsRefusedAloneAndTheRestIsSaved) {
  struct TCase {
    const char* Name;
    std::string Before;    // the file before the save
    std::string LastFile;  // the value to save
    std::string Kept;      // the LastFile line after the save ("" when none)
    bool Refused;
  };
  const std::vector<TCase> cases = {
      {"LF, no file yet", "", "/tmp/line\nbreak.txt", "", true},
      {"CR over an older name", "[COMMON]\nLastFile=/tmp/old.txt\n", "/tmp/a\rb.txt",
       "LastFile=/tmp/old.txt", true},
      {"NUL over an older name", "[COMMON]\nLastFile=/tmp/old.txt\n", std::string("/tmp/a\0b", 8),
       "LastFile=/tmp/old.txt", true},
      {"NUL read from the file and saved unchanged",
       std::string("[COMMON]\nLastFile=/tmp/a\0b\n", 27), std::string("/tmp/a\0b", 8),
       std::string("LastFile=/tmp/a\0b", 17), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Clears away the file of the case before, so an empty Before really means that no file is
    // there. Removing a file that does not exist is no error.
    std::filesystem::remove(FFile);
    if (!c.Before.empty()) WriteBytes(FFile, c.Before);
    TSettingsValues values = ExampleValues();
    values.LastFile = c.LastFile;
    TProfileFile file(FFile);
    const TSaveResult result = SaveSettingsValues(file, values, true);
    EXPECT_EQ(result.Ok, !c.Refused);
    EXPECT_EQ(result.RefusedKeys,
              c.Refused ? std::vector<std::string>{"LastFile"} : std::vector<std::string>{});

    // Every other key is saved; LastFile keeps its line, or has none.
    const std::string text = ReadBytes(FFile);
    // An old LastFile line stands directly under the header, and the missing keys are added after
    // it. So the expected text takes LastFile out of its usual fifth place, together with its line
    // end, and puts the kept line, if there is one, in front of the others.
    std::string rest = ExampleFile("\n").substr(9);  // after "[COMMON]\n"
    const std::size_t at = rest.find("LastFile=");
    rest.erase(at, rest.find('\n', at) - at + 1);
    EXPECT_EQ(text, "[COMMON]\n" + (c.Kept.empty() ? "" : c.Kept + "\n") + rest);
  }
}

TEST_F(SettingsTest, aFileNameKeepsItsBytesWhateverTheirEncoding) {
  // These bytes are not valid UTF-8, so converting the name to Unicode and back could change it.
  // The test requires that it passes through reading and saving as plain bytes.
  const std::string name = "/home/u/\xC6\xD3\xD0\xCD\xC0\xCB \xFF\xFE.txt";  // Windows-1251
  WriteBytes(FFile, "[COMMON]\r\nLastFile=" + name + "\r\nAutoFind=1\r\n");
  TProfileFile file(FFile);
  TSettingsValues values = ReadSettingsValues(file);
  EXPECT_EQ(values.LastFile, name);
  values.AutoFind = false;
  ASSERT_TRUE(SaveSettingsValues(file, values, false).Ok);
  const std::string text = ReadBytes(FFile);
  // The added AutoWrite and FileOnly lines take the CRLF of the file. MainForm is not among them,
  // because the file had none and the save was told that the placement did not change.
  EXPECT_EQ(text.substr(0, text.find("[SOURCE]")),
            "[COMMON]\r\nLastFile=" + name + "\r\nAutoFind=0\r\nAutoWrite=0\r\nFileOnly=0\r\n");
  EXPECT_EQ(ReadSettingsValues(TProfileFile(FFile)).LastFile, name);
}

TEST_F(SettingsTest, scansPlacementTheWayScanfDoes) {
  struct TCase {
    const char* Text;
    int Count;
    std::array<std::int32_t, 4> Values;  // -7: left alone
  };
  // Spaces are skipped before a number but not before a comma, so "1 ,2,3,4" stops after one
  // number. Text behind the fourth number is ignored. A number too large for 32 bits ends the scan
  // like a wrong character and does not wrap: "1,2147483648,0,0" gives 1 and leaves the other
  // three at -7.
  const std::vector<TCase> cases = {
      {"100,200,640,480", 4, {100, 200, 640, 480}},
      {"100,200,640", 3, {100, 200, 640, -7}},
      {"100,200", 2, {100, 200, -7, -7}},
      {"", 0, {-7, -7, -7, -7}},
      {" 1, 2,\t3,\n4", 4, {1, 2, 3, 4}},
      {"+1,-2,3,-0", 4, {1, -2, 3, 0}},
      {"1,2,3,4,5", 4, {1, 2, 3, 4}},
      {"1,2,3,4px", 4, {1, 2, 3, 4}},
      {"1 ,2,3,4", 1, {1, -7, -7, -7}},
      {"1,,2,3", 1, {1, -7, -7, -7}},
      {"1,-,2,3", 1, {1, -7, -7, -7}},
      {"a,1,2,3", 0, {-7, -7, -7, -7}},
      {"-2147483648,2147483647,0,0", 4, {-2147483647 - 1, 2147483647, 0, 0}},
      {"1,2147483648,0,0", 1, {1, -7, -7, -7}},
  };
  for (const TCase& c : cases) {
    std::int32_t out[4] = {-7, -7, -7, -7};
    EXPECT_EQ(ScanPlacement(c.Text, out), c.Count) << c.Text;
    // The extra parentheses keep the macro from taking the commas inside the braces as separators
    // of its arguments.
    EXPECT_EQ((std::array<std::int32_t, 4>{out[0], out[1], out[2], out[3]}), c.Values) << c.Text;
  }
}

TEST_F(SettingsTest, formatsPlacementAsItIsScanned) {
  EXPECT_EQ(FormatPlacement(120, 300, 600, 450), "120,300,600,450");
  EXPECT_EQ(FormatPlacement(-8, -8, 1936, 1056), "-8,-8,1936,1056");
  std::int32_t out[4] = {};
  // The smallest and largest 32-bit values have to survive being written and scanned. The smallest
  // is spelled as a difference because 2147483648 does not fit an int.
  ASSERT_EQ(ScanPlacement(FormatPlacement(-2147483647 - 1, 0, 1, 2147483647), out), 4);
  EXPECT_EQ(out[0], -2147483647 - 1);
  EXPECT_EQ(out[3], 2147483647);
}

TEST_F(SettingsTest, theFileStaysBesideTheProgramWhenThatFolderIsWritable) {
  const std::string beside = FFolder.Path("app/Zelkora.ini");
  // No settings file exists yet, so the folder alone decides. A slash at the end of the folder
  // name must not be doubled in the result.
  EXPECT_EQ(SettingsFilePath(FFolder.Path("app")), beside);
  EXPECT_EQ(SettingsFilePath(FFolder.Path("app") + "/"), beside);
  WriteBytes(beside, "[COMMON]\n");
  EXPECT_EQ(SettingsFilePath(FFolder.Path("app") + "/"), beside);
}

TEST_F(SettingsTest, anUnwritableProgramFolderMovesItToTheConfigurationFolder) {
  const std::string inConfig = FFolder.Path("config/zephyrion-debugger/Zelkora.ini");
  const std::string beside = FFolder.Path("app/Zelkora.ini");
  WriteBytes(beside, "[COMMON]\n");
  // A read-only file in a writable folder stays the settings file: its write
  // error is what the user must see.
  ASSERT_EQ(chmod(beside.c_str(), 0444), 0);
  EXPECT_EQ(SettingsFilePath(FFolder.Path("app/")), beside);

  ASSERT_EQ(chmod(beside.c_str(), 0644), 0);
  // The file is writable again, so the folder's mode alone makes the difference: the path moves to
  // the configuration folder even though a settings file lies beside the program.
  ASSERT_EQ(chmod(FFolder.Path("app").c_str(), 0555), 0);
  EXPECT_EQ(SettingsFilePath(FFolder.Path("app/")), inConfig);
  // Asking for the path also creates the folder it lies in, with its parents: SetUp made neither
  // this folder nor the config folder above it.
  EXPECT_TRUE(std::filesystem::is_directory(FFolder.Path("config/zephyrion-debugger")));
  // An empty program folder leads to the configuration folder too.
  EXPECT_EQ(SettingsFilePath(""), inConfig);

  // A relative XDG_CONFIG_HOME does not count; the home folder's .config does.
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  setenv("HOME", FFolder.Path("home").c_str(), 1);
  EXPECT_EQ(SettingsFilePath(FFolder.Path("app/")),
            FFolder.Path("home/.config/zephyrion-debugger/Zelkora.ini"));
  EXPECT_TRUE(std::filesystem::is_directory(FFolder.Path("home/.config/zephyrion-debugger")));
}

}  // namespace

namespace {

// The colour is 0xRRGGBB, the same digits that the file shows behind the "#": 0xFFC8C8 is written
// as #ffc8c8. The text is taken as UTF-8, which the Cyrillic rule below needs.
THighlightRule HighlightRule(const char* text, bool matchCase, bool regex, std::uint32_t rgb,
                             bool wholeRow) {
  THighlightRule rule;
  rule.Pattern = {QString::fromUtf8(text), matchCase, regex};
  rule.Rgb = rgb;
  rule.WholeRow = wholeRow;
  return rule;
}

}  // namespace

// The colour rules in [HIGHLIGHT], renumbered from 1 in their order; texts a reader would
// trim or unquote are quoted. The section's own foreign lines and those elsewhere stay.
TEST_F(SettingsTest, colourRulesRoundTripInTheirSectionAndForeignLinesStay) {
  const std::string before = ExampleFile("\n") + "; by hand\nOwn=1\n" +
                             "[HIGHLIGHT]\n; mine\nCount=1\nRule1=old\nMyKey = keep\n" +
                             "[Extra]\r\nA = b\r\n";
  WriteBytes(FFile, before);
  TProfileFile file(FFile);
  TSettingsValues values = ReadSettingsValues(file);
  ASSERT_EQ(values.Highlights.size(), 1u);
  // Only Rule1 itself is in the file, so this pins the defaults of its options: letter case
  // ignored, plain text, the standard colour and the whole row.
  EXPECT_EQ(values.Highlights[0], HighlightRule("old", false, false, THighlightRule().Rgb, true));

  values.Highlights = {
      HighlightRule("port [0-9]+$", true, false, 0xFFC8C8, true),
      HighlightRule(" padded ", false, true, 0x00A0FF, false),
      HighlightRule("\"quoted\"", false, false, 0x000000, true),
      HighlightRule("ошибка = связь; #1", true, true, 0xC8F0C8, false),
  };
  ASSERT_TRUE(SaveSettingsValues(file, values, false).Ok);
  // A text with spaces at its ends gets a pair of quotes, and so does one that already has quotes,
  // which then shows two at each end; reading takes off one pair. Characters such as "=", ";" and
  // "#" inside a text need none. Rule1 is not in this list, as its old line is replaced in place
  // and only its options are added, after MyKey.
  const std::string rules =
      "Rule2=\" padded \"\nRule2Case=0\nRule2Regex=1\nRule2Color=#00a0ff\nRule2Row=0\n"
      "Rule3=\"\"quoted\"\"\nRule3Case=0\nRule3Regex=0\nRule3Color=#000000\nRule3Row=1\n"
      "Rule4=ошибка = связь; #1\nRule4Case=1\nRule4Regex=1\nRule4Color=#c8f0c8\nRule4Row=0\n";
  EXPECT_EQ(ReadBytes(FFile), ExampleFile("\n") + "; by hand\nOwn=1\n" +
                                  "[HIGHLIGHT]\n; mine\nCount=4\nRule1=port [0-9]+$\nMyKey = keep\n"
                                  "Rule1Case=1\nRule1Regex=0\nRule1Color=#ffc8c8\nRule1Row=1\n" +
                                  rules + "[Extra]\r\nA = b\r\n");
  EXPECT_EQ(ReadSettingsValues(TProfileFile(FFile)).Highlights, values.Highlights);
}

// No rules and no section: the file as before. A section already there is kept up to date:
// the count goes to 0 and the keys past it stay unread.
TEST_F(SettingsTest, theRulesSectionIsWrittenOnlyOnceItHasBeenThere) {
  WriteBytes(FFile, ExampleFile("\n"));
  TProfileFile file(FFile);
  TSettingsValues values = ReadSettingsValues(file);
  EXPECT_TRUE(values.Highlights.empty());
  ASSERT_TRUE(SaveSettingsValues(file, values, false).Ok);
  EXPECT_EQ(ReadBytes(FFile), ExampleFile("\n"));

  const std::string section = "[HIGHLIGHT]\nCount=1\nRule1=tcp\nRule1Row=0\n";
  WriteBytes(FFile, ExampleFile("\n") + section);
  // A new TProfileFile, because the test has just rewritten the file without going through the
  // first one.
  TProfileFile again(FFile);
  values = ReadSettingsValues(again);
  ASSERT_EQ(values.Highlights.size(), 1u);
  EXPECT_FALSE(values.Highlights[0].WholeRow);
  values.Highlights.clear();
  ASSERT_TRUE(SaveSettingsValues(again, values, false).Ok);
  EXPECT_EQ(ReadBytes(FFile), ExampleFile("\n") + "[HIGHLIGHT]\nCount=0\nRule1=tcp\nRule1Row=0\n");
  EXPECT_TRUE(ReadSettingsValues(TProfileFile(FFile)).Highlights.empty());
}

TEST_F(SettingsTest, ruleValuesNotOfTheirFormReadAsDefaults) {
  const std::uint32_t kDefault = THighlightRule().Rgb;
  struct TCase {
    const char* Name;
    std::string Section;  // after [HIGHLIGHT]
    THighlightRules Rules;
  };
  // The count only limits how far the numbered keys are read: a rule without text gives no rule,
  // so Count=2 with an empty Rule1 yields just Rule2. A colour must be "#" and six hex digits, or
  // the default is used. The options follow the whole-number rules, so Rule1Case=x is off and
  // Rule1Regex=2 is on.
  const std::vector<TCase> cases = {
      {"no count", "Rule1=a\n", {}},
      {"a count below zero", "Count=-1\nRule1=a\n", {}},
      {"only the options", "Count=1\nRule1Case=1\n", {}},
      {"an empty rule is passed over",
       "Count=2\nRule1=\nRule2=b\nRule2Color=#0000FF\n",
       {HighlightRule("b", false, false, 0x0000FF, true)}},
      {"colours not of the form",
       "Count=3\nRule1=a\nRule1Color=red\nRule2=b\nRule2Color=#12345\n"
       "Rule3=c\nRule3Color=12345678\n",
       {HighlightRule("a", false, false, kDefault, true),
        HighlightRule("b", false, false, kDefault, true),
        HighlightRule("c", false, false, kDefault, true)}},
      {"a count past the keys",
       "Count=3\nRule1=a\nRule1Case=x\nRule1Regex=2\n",
       {HighlightRule("a", false, true, kDefault, true)}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteBytes(FFile, "[HIGHLIGHT]\n" + c.Section);
    EXPECT_EQ(ReadSettingsValues(TProfileFile(FFile)).Highlights, c.Rules);
  }
  // A count past the most there may be reads that many.
  std::string many = "[HIGHLIGHT]\nCount=100000\n";
  // Five keys more than the limit are written, so it is the limit that stops the reading and not a
  // lack of keys.
  for (std::size_t i = 1; i <= kMaxHighlightRules + 5; ++i)
    many += "Rule" + std::to_string(i) + "=r\n";
  WriteBytes(FFile, many);
  EXPECT_EQ(ReadSettingsValues(TProfileFile(FFile)).Highlights.size(), kMaxHighlightRules);
}

TEST_F(SettingsTest, aRuleTextWithALineBreakIsRefusedAloneAndTheRestIsSaved) {
  TSettingsValues values = ExampleValues();
  // Only the text of the first rule is refused. Its options are still written and Count stays 2,
  // so the second rule keeps its number and RefusedKeys can name the exact key, Rule1.
  values.Highlights = {HighlightRule("a\nb", false, false, 0x102030, true),
                       HighlightRule("c", false, false, 0x405060, true)};
  TProfileFile file(FFile);
  const TSaveResult result = SaveSettingsValues(file, values, true);
  EXPECT_FALSE(result.Ok);
  EXPECT_EQ(result.RefusedKeys, std::vector<std::string>{"Rule1"});
  EXPECT_EQ(ReadBytes(FFile),
            ExampleFile("\n") +
                "[HIGHLIGHT]\nCount=2\nRule1Case=0\nRule1Regex=0\nRule1Color=#102030\nRule1Row=1\n"
                "Rule2=c\nRule2Case=0\nRule2Regex=0\nRule2Color=#405060\nRule2Row=1\n");
}
