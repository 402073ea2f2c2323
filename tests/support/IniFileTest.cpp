// The INI reader on well-formed settings, hand-edited files and files that are not INI at all.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Environment.h"
#include "support/IniFile.h"

namespace {

namespace fs = std::filesystem;
using QNM::IniFile::IniFile;
using Names = std::vector<std::string>;

// Each test works in a folder named after the process and the test, so neither parallel programs
// nor other tests can change its files.
class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Folder = fs::temp_directory_path() /
                   ("tavrix-ini-" + std::to_string(QNM::Platform::CurrentProcessId()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A leftover folder with the same name would spoil the tests that expect files to be
        // missing.
        fs::remove_all(m_Folder);
        fs::create_directories(m_Folder);
    }
    void TearDown() override {
        // Entries can only be removed from a folder that its owner may write and search, so those
        // rights are put back first.
        fs::permissions(m_Folder, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(m_Folder);
    }

    // Writing to a name that is already used replaces the file, and callers without a name share
    // one path. Binary mode keeps line ends and NUL bytes exactly as given, and the stream is
    // closed before the path is returned.
    std::string Write(const std::string& content, const char* name = "settings.ini") {
        const std::string path = (m_Folder / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // The size comes from the file system and the read is binary, so NUL bytes and carriage
    // returns count in the comparison.
    static std::string ReadAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::string content(fs::file_size(path), '\0');
        in.read(content.data(), static_cast<std::streamsize>(content.size()));
        return content;
    }

    fs::path m_Folder;
};

// GetInt takes its default by address. No file here holds this number, so seeing it means that the
// default was used.
const std::int32_t kTenThousand = 10000;

TEST_F(IniFileTest, LookupsOfAWellFormedFile) {
    IniFile ini(
        Write("top = before any section\n"
              "; a comment = not a key\n"
              "[Logging]\n"
              "NumberOfRecords = 500\n"
              "  # indented comment = no\n"
              "// slashes = no\n"
              "/single = yes\n"
              "Quoted = \"  a b  \"\n"
              "Empty =\n"
              "Letters = abc\n"
              "Mixed = 12abc\n"
              "Negative = -42\n"
              "Huge = 99999999999\n"
              "Tiny = -99999999999\n"
              "Twice = first\n"
              "twice = second\n"
              "a = b = c\n"
              "[Other]\n"
              "Later = 1\n"
              "[logging]\n"
              "OnlyInSecondCopy = 1\n"));
    // Names match without regard to case or outer blanks, and the first match wins: "TWICE" finds
    // "first", and the second [logging] is not searched. A value starts after the first '=', so "a
    // = b = c" gives "b = c". Quotes stay in the value, a single slash starts no comment, and a
    // key with nothing after its '=' gives an empty value instead of the default.
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } const strings[] = {
        {"Logging", "NumberOfRecords", "500"},
        {"  logging\t", " numberofrecords ", "500"},
        {"", "top", "before any section"},
        {"Logging", "a comment", "default"},
        {"Logging", "# indented comment", "default"},
        {"Logging", "// slashes", "default"},
        {"Logging", "/single", "yes"},
        {"Logging", "Quoted", "\"  a b  \""},
        {"Logging", "Empty", ""},
        {"Logging", "TWICE", "first"},
        {"Logging", "a", "b = c"},
        {"Logging", "Later", "default"},
        {"Other", "Later", "1"},
        {"Logging", "OnlyInSecondCopy", "default"},
        {"Missing", "NumberOfRecords", "default"},
        {"Logging]", "NumberOfRecords", "default"},
        {"[Logging", "NumberOfRecords", "default"},
    };
    for (const Case& c : strings) {
        EXPECT_EQ(ini.GetString(c.section, c.key, "default"), c.expected)
            << "[" << c.section << "] " << c.key;
    }
    // Only a missing key gives the default. Text that is there is read up to the first character
    // that does not fit: "12abc" gives 12, while "abc" and an empty value give 0. Numbers out of
    // range stop at the nearest 32-bit limit.
    struct IntCase {
        const char* key;
        std::int32_t expected;
    } const ints[] = {
        {"numberofrecords", 500}, {"NoSuchKey", 10000}, {"Letters", 0},      {"Mixed", 12},
        {"Negative", -42},        {"Empty", 0},         {"Huge", INT32_MAX}, {"Tiny", INT32_MIN},
    };
    for (const IntCase& c : ints) {
        EXPECT_EQ(ini.GetInt("logging", c.key, &kTenThousand), c.expected) << c.key;
    }
    // Without a default to point to, a missing key gives 0.
    EXPECT_EQ(ini.GetInt("logging", "NoSuchKey", nullptr), 0);
    // Listings keep the spelling and the repeats of the file, so the second [logging] appears here
    // although lookups cannot reach its keys. The parentheses keep the commas inside the braces
    // from splitting the macro's arguments.
    EXPECT_EQ(ini.GetSectionNames(), (Names{"Logging", "Other", "logging"}));
    // Keys come from the first matching section only, so "OnlyInSecondCopy" is missing, while both
    // "Twice" and "twice" are listed.
    EXPECT_EQ(ini.GetKeyNames("LOGGING"),
              (Names{"NumberOfRecords", "/single", "Quoted", "Empty", "Letters", "Mixed",
                     "Negative", "Huge", "Tiny", "Twice", "twice", "a"}));
    EXPECT_EQ(ini.GetKeyNames(""), (Names{"top"}));
    EXPECT_EQ(ini.GetKeyNames("Nowhere"), Names{});
}

TEST_F(IniFileTest, EmptyKeysMatchLinesWithoutAKeyAndGiveAnEmptyValue) {
    // The line "= value" matches a blank key in [S], but the lookup gives an empty string and not
    // "value". [T] has no such line and so gives the default. Listings leave such lines out.
    IniFile ini(Write("[S]\n= value\nK = v\n[T]\nK = v\n"));
    EXPECT_EQ(ini.GetString("S", "", "default"), "");
    EXPECT_EQ(ini.GetString("T", "  ", "default"), "default");
    EXPECT_EQ(ini.GetKeyNames("S"), (Names{"K"}));
}

TEST_F(IniFileTest, HeaderNamesKeepTheirInnerBlanks) {
    // "[ ]", "[]" and "[x] trailing" do not start sections, so A, B and C still belong to the
    // header above them.
    IniFile ini(Write("[ Logging ]\nNumberOfRecords=7\n[ ]\nA=1\n[]\nB=2\n[x] trailing\nC=3\n"));
    EXPECT_EQ(ini.GetSectionNames(), (Names{" Logging "}));
    EXPECT_EQ(ini.GetInt("Logging", "NumberOfRecords", &kTenThousand), 10000);
    // Lookups strip the blanks from the requested name, so " Logging " is searched as "Logging"
    // and misses the header that keeps its blanks. GetKeyNames takes the name as given and finds
    // it.
    EXPECT_EQ(ini.GetInt(" Logging ", "NumberOfRecords", &kTenThousand), 10000);
    EXPECT_EQ(ini.GetKeyNames(" Logging "), (Names{"NumberOfRecords", "A", "B", "C"}));
    EXPECT_EQ(ini.GetKeyNames("Logging"), Names{});
}

TEST_F(IniFileTest, MissingFileIsCreatedEmptyByLookupsButNotByListings) {
    const std::string path = (m_Folder / "TavrixServerConfig.ini").string();
    IniFile ini(path);
    EXPECT_EQ(ini.GetFileName(), path);
    // Constructing the object is enough to create the file; no value has been looked up yet.
    ASSERT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(ini.GetString("Server Connection", "listening_ports", "8080"), "8080");
    EXPECT_EQ(ini.GetSectionNames(), Names{});

    // With the file gone again, the two kinds of call can be told apart: both listings leave it
    // missing, and the GetInt after them brings it back empty.
    fs::remove(path);
    EXPECT_EQ(ini.GetSectionNames(), Names{});
    EXPECT_EQ(ini.GetKeyNames(""), Names{});
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(ini.GetInt("Logging", "NumberOfRecords", &kTenThousand), 10000);
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(fs::file_size(path), 0u);

    // With no file name there is nothing to create or read, and the lookup still returns its
    // default.
    IniFile unnamed("");
    EXPECT_EQ(unnamed.GetString("a", "b", "c"), "c");
}

TEST_F(IniFileTest, ByteOrderMarkBeforeTheFirstHeaderIsSkipped) {
    // If the three mark bytes stayed in front of the '[', the first line would not be a header,
    // and its key would land in the unnamed section.
    IniFile ini(Write("\xEF\xBB\xBF[Logging]\nNumberOfRecords=5\n[Next]\nKey=v\n"));
    EXPECT_EQ(ini.GetSectionNames(), (Names{"Logging", "Next"}));
    EXPECT_EQ(ini.GetInt("Logging", "NumberOfRecords", &kTenThousand), 5);
    EXPECT_EQ(ini.GetKeyNames("Logging"), Names{"NumberOfRecords"});
    EXPECT_EQ(ini.GetKeyNames(""), Names{});
    EXPECT_EQ(ini.GetString("Next", "Key", ""), "v");
    EXPECT_EQ(ini.GetKeyNames("Next"), (Names{"Key"}));

    // A key before any header, behind the mark, belongs to the unnamed section.
    IniFile keyFirst(Write("\xEF\xBB\xBFTop=1\n[Logging]\n", "keyfirst.ini"));
    EXPECT_EQ(keyFirst.GetKeyNames(""), Names{"Top"});
    EXPECT_EQ(keyFirst.GetString("", "Top", ""), "1");

    // A file that ends right after the mark, or in the middle of it, must read as one without
    // sections.
    IniFile onlyMark(Write("\xEF\xBB\xBF", "mark.ini"));
    EXPECT_EQ(onlyMark.GetSectionNames(), Names{});
    IniFile shortFile(Write("\xEF\xBB", "short.ini"));
    EXPECT_EQ(shortFile.GetSectionNames(), Names{});
}

TEST_F(IniFileTest, LineEndsAndHandEditedLayouts) {
    struct Case {
        const char* name;
        std::string content;
    } const cases[] = {
        {"lf", "[Logging]\nNumberOfRecords = 500\n[Other]\nKey=v\n"},
        {"crlf", "[Logging]\r\nNumberOfRecords = 500\r\n[Other]\r\nKey=v\r\n"},
        {"no final line end", "[Logging]\nNumberOfRecords = 500\n[Other]\nKey=v"},
        {"tabs and blanks", "\t[Logging]  \n\t NumberOfRecords\t=\t500 \t\n [Other]\nKey=v\f"},
        {"blank lines", "\n\n[Logging]\n\n\nNumberOfRecords=500\n\n[Other]\n\nKey=v\n\n"},
        {"lone cr", "[Logging]\r\nNumberOfRecords = 500\r\r\n[Other]\r\nKey=v\r"},
    };
    for (const Case& c : cases) {
        // Each layout overwrites the same file and is read through a new object.
        IniFile ini(Write(c.content));
        EXPECT_EQ(ini.GetInt("Logging", "NumberOfRecords", &kTenThousand), 500) << c.name;
        // This compares the whole text, so a carriage return or form feed left at the end would
        // show. The number above would not reveal it, because reading a number stops at such
        // characters.
        EXPECT_EQ(ini.GetString("Other", "Key", "default"), "v") << c.name;
        EXPECT_EQ(ini.GetSectionNames(), (Names{"Logging", "Other"})) << c.name;
        EXPECT_EQ(ini.GetKeyNames("Logging"), (Names{"NumberOfRecords"})) << c.name;
    }
}

TEST_F(IniFileTest, NulBytesAndHugeLinesAreOrdinaryBytes) {
    const std::string huge(3 * 1024 * 1024, 'v');
    // The literal is split after "\0" because "\034" would be read as one octal escape instead of
    // a NUL followed by "34".
    static constexpr char kNulLines[] =
        "[A\0B]\nKey=x\0y\nNum=12\0"
        "34\n";
    // The explicit length keeps the embedded NULs and drops only the literal's terminator; a plain
    // conversion would stop at the first NUL. The "junk" line has no '=', so its two megabytes add
    // no key.
    const std::string content = std::string(kNulLines, sizeof kNulLines - 1) + "junk" +
                                std::string(2 * 1024 * 1024, '\0') + "\n" +
                                "[Big]\nValue = " + huge + "\nAfter = 1\n" + "[" +
                                std::string(1024 * 1024, 'S') + "]\nK=2\n";
    const std::string path = Write(content);
    IniFile ini(path);
    EXPECT_EQ(ini.GetString(std::string("A\0B", 3), "Key", "default"), std::string("x\0y", 3));
    // The stored value is "12", a NUL and "34". The number ends at the NUL, so the result is 12
    // and not 1234.
    EXPECT_EQ(ini.GetInt(std::string("a\0b", 3), "Num", &kTenThousand), 12);
    EXPECT_EQ(ini.GetString("Big", "Value", ""), huge);
    EXPECT_EQ(ini.GetString("Big", "After", ""), "1");
    // The header has a million capital letters and the request as many small ones, so names are
    // compared without case over their full length.
    EXPECT_EQ(ini.GetString(std::string(1024 * 1024, 's'), "K", ""), "2");
    const Names sections = ini.GetSectionNames();
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0], std::string("A\0B", 3));
    EXPECT_EQ(sections[1], "Big");
    EXPECT_EQ(sections[2].size(), 1024u * 1024u);
    EXPECT_EQ(ini.GetKeyNames("Big"), (Names{"Value", "After"}));
    EXPECT_EQ(ReadAll(path), content);
}

TEST_F(IniFileTest, BinaryGarbageGivesDefaultsAndIsNeverWritten) {
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        // Fixed seeds give the same garbage each time, so a failing seed can be run again.
        std::mt19937 generator(seed);
        std::string garbage(512 * 1024, '\0');
        for (char& c : garbage) c = static_cast<char>(generator());
        const std::string path = Write(garbage, "garbage.ini");
        IniFile ini(path);
        EXPECT_EQ(ini.GetString("Logging", "NumberOfRecords", "default"), "default");
        EXPECT_EQ(ini.GetInt("Logging", "NumberOfRecords", &kTenThousand), 10000);
        // Whatever names the listings find in the garbage go back into lookups. The results do not
        // matter; the calls only have to return, and the file must be unchanged afterwards.
        for (const std::string& section : ini.GetSectionNames()) {
            for (const std::string& key : ini.GetKeyNames(section)) ini.GetString(section, key, "");
        }
        ini.GetKeyNames("");
        EXPECT_EQ(ReadAll(path), garbage) << seed;
    }
}

TEST_F(IniFileTest, PathsThatCannotBeAFileGiveDefaultsAndCreateNothing) {
    Write("x", "plain.ini");
    fs::create_directories(m_Folder / "folder.ini");
#if defined(_WIN32)
    const std::string paths[] = {
        (m_Folder / "folder.ini").string(),
        (m_Folder / "plain.ini" / "below.ini").string(),
        (m_Folder / "missing" / "below.ini").string(),
        "NUL",
        "CON",
    };
#else
    // Opening a pipe for reading normally waits for a writer, and none comes here. A reader that
    // opened it like a plain file could hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((m_Folder / "pipe.ini").c_str(), 0600), 0);
    // The list covers a folder, a pipe, a path below a plain file, a path in a missing folder, a
    // place where the system refuses new files, and a device.
    const std::string paths[] = {
        (m_Folder / "folder.ini").string(),
        (m_Folder / "pipe.ini").string(),
        (m_Folder / "plain.ini" / "below.ini").string(),
        (m_Folder / "missing" / "below.ini").string(),
        "/proc/tavrix-no-such.ini",
        "/dev/null",
    };
#endif
    for (const std::string& path : paths) {
        IniFile ini(path);
        EXPECT_EQ(ini.GetString("Logging", "Key", "default"), "default") << path;
        EXPECT_EQ(ini.GetInt("Logging", "NumberOfRecords", &kTenThousand), 10000) << path;
        EXPECT_EQ(ini.GetSectionNames(), Names{}) << path;
        EXPECT_EQ(ini.GetKeyNames(""), Names{}) << path;
    }
    // The lookups above would create a missing file where they could, so these checks make sure
    // that they left no file, made no parent folder and did not touch the existing content.
    EXPECT_TRUE(fs::is_directory(m_Folder / "folder.ini"));
    EXPECT_TRUE(fs::is_empty(m_Folder / "folder.ini"));
    EXPECT_FALSE(fs::exists(m_Folder / "missing"));
    EXPECT_FALSE(fs::exists("/proc/tavrix-no-such.ini"));
    EXPECT_EQ(ReadAll((m_Folder / "plain.ini").string()), "x");
}

// Runs `check` as an unprivileged user (in a child process when we are the superuser, whom
// permissions do not bind); true when it held. (On Windows a read-only file binds every user.)
template <class Check>
bool HoldsWithoutPrivileges(Check check) {
#if defined(_WIN32)
    return check();
#else
    if (::geteuid() != 0) return check();
    // The rights are dropped in a child because a process that gives up the superuser's identity
    // this way cannot take it back, and the remaining tests still need it.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group has to change first: once the user is no longer the superuser, setgid would be
        // refused. The child reports through its exit code and leaves with _exit, so it does not
        // run the test program's own exit handling.
        const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
        ::_exit(dropped && check() ? 0 : 1);
    }
    int status = 0;
    // A failed fork or wait counts as a failed check. So does a child ended by a signal, since
    // only a normal exit with code 0 gives true.
    if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
}

TEST_F(IniFileTest, WithoutWriteAccessFilesCountAsAbsent) {
    const fs::path locked = m_Folder / "locked";
    fs::create_directories(locked);
    // The file has to be written before its folder and the file itself lose their write rights.
    std::ofstream(locked / "readonly.ini") << "[Logging]\nNumberOfRecords=5\n";
    fs::permissions(locked / "readonly.ini",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Others keep the right to read and search this folder, so the unprivileged child can still
    // reach the locked one inside it.
    fs::permissions(m_Folder, fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                fs::perms::others_exec);
#if !defined(_WIN32)
    const std::string created = (locked / "new.ini").string();
#endif
    const std::string readOnlyPath = (locked / "readonly.ini").string();
#if defined(_WIN32)
    // Append mode tests for write access without emptying the file. If the open succeeds, the
    // read-only mark does not bind this user and the test would prove nothing. The write right is
    // restored before skipping so that the file can be removed.
    if (std::ofstream(readOnlyPath, std::ios::app).is_open()) {
        fs::permissions(readOnlyPath, fs::perms::owner_write, fs::perm_options::add);
        GTEST_SKIP() << "this user may write read-only files here (Wine run by the superuser)";
    }
#endif
    // The result is returned as a bool because the check may run in a forked child, where a failed
    // expectation would not reach the parent's test results.
    const auto check = [&] {
        IniFile readOnly(readOnlyPath);
        // The file can be read and holds 5, yet the default is expected and both listings are
        // empty: a file that cannot be written is treated like a missing one.
        bool held = readOnly.GetInt("Logging", "NumberOfRecords", &kTenThousand) == 10000 &&
                    readOnly.GetSectionNames().empty() && readOnly.GetKeyNames("Logging").empty();
#if !defined(_WIN32)
        // (A folder's mode does not keep Windows from making files in it.)
        IniFile missing(created);
        held = held && missing.GetInt("Logging", "NumberOfRecords", &kTenThousand) == 10000;
#endif
        return held;
    };
    EXPECT_TRUE(HoldsWithoutPrivileges(check));
#if !defined(_WIN32)
    EXPECT_FALSE(fs::exists(created));
#endif
    EXPECT_EQ(ReadAll(readOnlyPath), "[Logging]\nNumberOfRecords=5\n");
    // Removable again.
    fs::permissions(locked, fs::perms::owner_all, fs::perm_options::add);
    fs::permissions(readOnlyPath, fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(IniFileTest, ChangesOnDiskAreSeenByTheNextLookup) {
    const std::string path = Write("[S]\nK=1\n");
    IniFile ini(path);
    EXPECT_EQ(ini.GetString("S", "K", ""), "1");
    // The same path gets new content behind the object's back. The next lookup must return 2, so a
    // value kept from the first read would fail here.
    Write("[S]\nK=2\n");
    EXPECT_EQ(ini.GetString("S", "K", ""), "2");
    // Switching the name on a living object takes effect at the next lookup, with nothing carried
    // over from the old file.
    ini.SetFileName(Write("[S]\nK=3\n", "other.ini"));
    EXPECT_EQ(ini.GetString("S", "K", ""), "3");
}

}  // namespace
