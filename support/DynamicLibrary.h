// Owns one loaded shared library: load, free, export lookup, and the text of the last failure.
#pragma once

#include <memory>
#include <string>

#include "platform/DynamicLoader.h"

namespace QNM::Util {

// One per loaded library; used by one thread at a time (the driver thread in the service).
class DynamicLibrary {
public:
    // `loader` is the table of loader operations; it must outlive the object.
    explicit DynamicLibrary(
        const Platform::LibraryLoader& loader = Platform::SystemLibraryLoader());
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Frees a library held before, then loads the file; whether a library is now held.
    bool Load(const std::string& path);

    // Frees the library; true when no library is held afterwards.
    bool Free();

    // Lets go of the library without freeing it: it stays loaded until the process ends (for a
    // library whose own threads may outlive its use). No library is held afterwards.
    void KeepUntilExit();
    bool IsLoaded() const;

    // The file the library was loaded from, as the loader found it; empty when none is held
    // or the loader cannot tell.
    std::string FilePath() const;

    // Address of the export `name`, or null (a missing export leaves no error text).
    void* GetProcedure(const char* name);

    // Text of the last failure of Load, Free or GetProcedure; empty after a success.
    const std::string& LastError() const;

private:
    // Replaced as a whole by each Load; frees the library it holds when destroyed.
    struct State {
        explicit State(const Platform::LibraryLoader& loader) : m_Loader(&loader) {}
        ~State();
        State(const State&) = delete;
        State& operator=(const State&) = delete;

        std::string m_LastError;
        Platform::LibraryHandle m_Module = nullptr;
        const Platform::LibraryLoader* m_Loader;
    };

    const Platform::LibraryLoader* m_Loader;
    std::unique_ptr<State> m_State;
};

}  // namespace QNM::Util
