// Loading real shared libraries through DynamicLibrary, and its failure paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "support/DynamicLibrary.h"
#include "tests/common/ChildProcess.h"

using QNM::Util::DynamicLibrary;

namespace {

using AnswerFunction = int (*)();

// The two copies of the small library, beside the test program.
const std::string kPluginA = TavrixTest::FileBeside(TAVRIX_TEST_PLUGIN_A);
const std::string kPluginB = TavrixTest::FileBeside(TAVRIX_TEST_PLUGIN_B);

// Whether the process holds the library now (without loading it).
bool IsInProcess(const std::string& path) {
    return QNM::Platform::IsLibraryLoaded(path);
}

#if defined(_WIN32)
const std::string kMissingLibrary = "C:\\no\\such\\folder\\Tavrix.dll";
// The system is asked for its own wording, since that can differ with the language of the
// installation.
std::string MissingFileText() {
    std::string text;
    QNM::Platform::SystemMessageText(126 /* module not found */, text);
    return text;
}
#else
const std::string kMissingLibrary = "/no/such/folder/libTavrix.so";
std::string MissingFileText() {
    return "No such file or directory";
}
#endif

TEST(DynamicLibraryTest, MissingFileFailsWithTheLoaderText) {
    DynamicLibrary library;
    EXPECT_FALSE(library.Load(kMissingLibrary));
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_NE(library.LastError().find(kMissingLibrary), std::string::npos);
    // An empty text is found in every string, so without this check the search below could pass
    // without proving anything.
    ASSERT_FALSE(MissingFileText().empty());
    EXPECT_NE(library.LastError().find(MissingFileText()), std::string::npos)
        << library.LastError();
    // A lookup with nothing loaded gives null and replaces the message of the failed load, so the
    // loader's text has to be read before this call.
    EXPECT_EQ(library.GetProcedure("TavrixTestPluginAnswer"), nullptr);
    EXPECT_EQ(library.LastError(), "Library not loaded.");
}

TEST(DynamicLibraryTest, FileThatIsNotALibraryFails) {
    // The process id keeps test programs that run at the same time from using the same file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("tavrix-not-a-library-" + std::to_string(QNM::Platform::CurrentProcessId()) +
                       QNM::Platform::kDriverLibraryFileName);
    // The temporary stream closes at the end of this statement, so the whole text is on disk
    // before the load begins.
    std::ofstream(path) << "[Not]\nA=library\n";
    DynamicLibrary library;
    EXPECT_FALSE(library.Load(path.string()));
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_FALSE(library.LastError().empty());
    std::filesystem::remove(path);
}

TEST(DynamicLibraryTest, LoadLookUpAndFree) {
    // The library must be absent at the start, or the later checks could not tell that this object
    // brought it in and took it out again.
    ASSERT_FALSE(IsInProcess(kPluginA));
    DynamicLibrary library;
    ASSERT_TRUE(library.Load(kPluginA)) << library.LastError();
    EXPECT_TRUE(library.IsLoaded());
    EXPECT_EQ(library.LastError(), "");
    EXPECT_TRUE(IsInProcess(kPluginA));

    auto answer = reinterpret_cast<AnswerFunction>(library.GetProcedure("TavrixTestPluginAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 1);

    // A missing export gives null but leaves the error text empty, so callers must test the
    // pointer. A null name gives null with the "not loaded" text, although the library is still
    // held.
    EXPECT_EQ(library.GetProcedure("NoSuchExport"), nullptr);
    EXPECT_EQ(library.LastError(), "");
    EXPECT_EQ(library.GetProcedure(nullptr), nullptr);
    EXPECT_EQ(library.LastError(), "Library not loaded.");

    EXPECT_TRUE(library.Free());
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_EQ(library.LastError(), "");
    EXPECT_FALSE(IsInProcess(kPluginA));
    // Freeing when nothing is held counts as success, so a repeated call does no harm.
    EXPECT_TRUE(library.Free());
}

TEST(DynamicLibraryTest, SecondLoadFreesTheFirstLibraryEvenWhenItFails) {
    DynamicLibrary library;
    ASSERT_TRUE(library.Load(kPluginA));
    // Loading again lets go of the library held before. Both copies export the same name, so the
    // answer 2 instead of 1 proves that the lookup reached the second one.
    ASSERT_TRUE(library.Load(kPluginB));
    EXPECT_FALSE(IsInProcess(kPluginA));
    EXPECT_TRUE(IsInProcess(kPluginB));
    auto answer = reinterpret_cast<AnswerFunction>(library.GetProcedure("TavrixTestPluginAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 2);

    // The held library is given up even though the new one cannot be loaded; a failed load does
    // not fall back to the previous library.
    EXPECT_FALSE(library.Load(kMissingLibrary));
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_FALSE(IsInProcess(kPluginB));
}

TEST(DynamicLibraryTest, DestructionFreesTheLibrary) {
    {
        // The inner block ends the object's life before the check that follows, without any call
        // to Free.
        DynamicLibrary library;
        ASSERT_TRUE(library.Load(kPluginA));
        ASSERT_TRUE(IsInProcess(kPluginA));
    }
    EXPECT_FALSE(IsInProcess(kPluginA));
}

// A loader whose free fails, counting what the library asks of it.
struct RefusingLoader {
    static inline std::vector<std::string> calls;
    static inline int token = 0;
    static QNM::Platform::LibraryHandle Load(const std::string& path, std::string&) {
        calls.push_back("load " + path);
        return &token;
    }
    static bool Free(QNM::Platform::LibraryHandle, std::string& error) {
        calls.push_back("free");
        error = "cannot free";
        return false;
    }
    static void* Lookup(QNM::Platform::LibraryHandle, const char* name) {
        calls.push_back(std::string("lookup ") + name);
        return nullptr;
    }
};

TEST(DynamicLibraryTest, FailedFreeKeepsTheLibraryAndReportsTheLoaderText) {
    // Static storage keeps the loader table alive longer than the library object, whose destructor
    // still calls through it.
    static const QNM::Platform::LibraryLoader loader{&RefusingLoader::Load, &RefusingLoader::Free,
                                                     &RefusingLoader::Lookup};
    // The record outlives a single run of the test, so entries from an earlier repetition must be
    // dropped.
    RefusingLoader::calls.clear();
    {
        DynamicLibrary library(loader);
        ASSERT_TRUE(library.Load("x.so"));
        EXPECT_FALSE(library.Free());
        EXPECT_TRUE(library.IsLoaded());
        EXPECT_EQ(library.LastError(), "cannot free");
        // After the refused free, the lookup still reaches the loader, as "lookup Export" in the
        // record shows, and it clears the "cannot free" text.
        EXPECT_EQ(library.GetProcedure("Export"), nullptr);
        EXPECT_EQ(library.LastError(), "");
    }
    // The destructor tries once more and then leaves the library alone.
    const std::vector<std::string> expected{"load x.so", "free", "lookup Export", "free"};
    EXPECT_EQ(RefusingLoader::calls, expected);
}

}  // namespace
