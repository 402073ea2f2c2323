// Loading real shared libraries through DynamicLibrary, and its failure paths.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/DynamicLibrary.h"

namespace {

using AnswerFunction = int (*)();

// Whether the process holds the library now (without loading it).
bool IsInProcess(const char* path) {
    void* handle = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

TEST(DynamicLibraryTest, MissingFileFailsWithTheLoaderText) {
    DynamicLibrary library;
    EXPECT_FALSE(library.Load("/no/such/folder/libTavrix.so"));
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_NE(library.LastError().find("/no/such/folder/libTavrix.so"), std::string::npos);
    EXPECT_NE(library.LastError().find("No such file or directory"), std::string::npos)
        << library.LastError();
    EXPECT_EQ(library.GetProcedure("TavrixTestPluginAnswer"), nullptr);
    EXPECT_EQ(library.LastError(), "Library not loaded.");
}

TEST(DynamicLibraryTest, FileThatIsNotALibraryFails) {
    DynamicLibrary library;
    EXPECT_FALSE(library.Load("/proc/self/status"));
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_FALSE(library.LastError().empty());
}

TEST(DynamicLibraryTest, LoadLookUpAndFree) {
    ASSERT_FALSE(IsInProcess(TAVRIX_TEST_PLUGIN_A));
    DynamicLibrary library;
    ASSERT_TRUE(library.Load(TAVRIX_TEST_PLUGIN_A)) << library.LastError();
    EXPECT_TRUE(library.IsLoaded());
    EXPECT_EQ(library.LastError(), "");
    EXPECT_TRUE(IsInProcess(TAVRIX_TEST_PLUGIN_A));

    auto answer = reinterpret_cast<AnswerFunction>(library.GetProcedure("TavrixTestPluginAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 1);

    EXPECT_EQ(library.GetProcedure("NoSuchExport"), nullptr);
    EXPECT_EQ(library.LastError(), "");
    EXPECT_EQ(library.GetProcedure(nullptr), nullptr);
    EXPECT_EQ(library.LastError(), "Library not loaded.");

    EXPECT_TRUE(library.Free());
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_EQ(library.LastError(), "");
    EXPECT_FALSE(IsInProcess(TAVRIX_TEST_PLUGIN_A));
    EXPECT_TRUE(library.Free());
}

TEST(DynamicLibraryTest, SecondLoadFreesTheFirstLibraryEvenWhenItFails) {
    DynamicLibrary library;
    ASSERT_TRUE(library.Load(TAVRIX_TEST_PLUGIN_A));
    ASSERT_TRUE(library.Load(TAVRIX_TEST_PLUGIN_B));
    EXPECT_FALSE(IsInProcess(TAVRIX_TEST_PLUGIN_A));
    EXPECT_TRUE(IsInProcess(TAVRIX_TEST_PLUGIN_B));
    auto answer = reinterpret_cast<AnswerFunction>(library.GetProcedure("TavrixTestPluginAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 2);

    EXPECT_FALSE(library.Load("/no/such/libTavrix.so"));
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_FALSE(IsInProcess(TAVRIX_TEST_PLUGIN_B));
}

TEST(DynamicLibraryTest, DestructionFreesTheLibrary) {
    {
        DynamicLibrary library;
        ASSERT_TRUE(library.Load(TAVRIX_TEST_PLUGIN_A));
        ASSERT_TRUE(IsInProcess(TAVRIX_TEST_PLUGIN_A));
    }
    EXPECT_FALSE(IsInProcess(TAVRIX_TEST_PLUGIN_A));
}

// A loader whose free fails, counting what the library asks of it.
struct RefusingLoader {
    static inline std::vector<std::string> calls;
    static inline int token = 0;
    static platform::LibraryHandle Load(const std::string& path, std::string&) {
        calls.push_back("load " + path);
        return &token;
    }
    static bool Free(platform::LibraryHandle, std::string& error) {
        calls.push_back("free");
        error = "cannot free";
        return false;
    }
    static void* Lookup(platform::LibraryHandle, const char* name) {
        calls.push_back(std::string("lookup ") + name);
        return nullptr;
    }
};

TEST(DynamicLibraryTest, FailedFreeKeepsTheLibraryAndReportsTheLoaderText) {
    static const platform::LibraryLoader loader{&RefusingLoader::Load, &RefusingLoader::Free,
                                                &RefusingLoader::Lookup};
    RefusingLoader::calls.clear();
    {
        DynamicLibrary library(loader);
        ASSERT_TRUE(library.Load("x.so"));
        EXPECT_FALSE(library.Free());
        EXPECT_TRUE(library.IsLoaded());
        EXPECT_EQ(library.LastError(), "cannot free");
        EXPECT_EQ(library.GetProcedure("Export"), nullptr);
        EXPECT_EQ(library.LastError(), "");
    }
    // The destructor tries once more and then leaves the library alone.
    const std::vector<std::string> expected{"load x.so", "free", "lookup Export", "free"};
    EXPECT_EQ(RefusingLoader::calls, expected);
}

}  // namespace
