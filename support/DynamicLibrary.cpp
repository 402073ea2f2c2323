// Loading and freeing a shared library through the platform loader.
#include "support/DynamicLibrary.h"

namespace QNM::Util {

DynamicLibrary::State::~State() {
    if (m_Module != nullptr) {
        // A library that refuses to be freed is left alone: nothing more can be done safely.
        std::string ignored;
        m_Loader->free(m_Module, ignored);
    }
}

DynamicLibrary::DynamicLibrary(const Platform::LibraryLoader& loader)
    : m_Loader(&loader), m_State(std::make_unique<State>(loader)) {}

DynamicLibrary::~DynamicLibrary() = default;

bool DynamicLibrary::Load(const std::string& path) {
    // The old state goes first, so a library held before is freed before the new one loads.
    m_State.reset();
    m_State = std::make_unique<State>(*m_Loader);
    m_State->m_LastError.clear();
    std::string error;
    m_State->m_Module = m_Loader->load(path, error);
    if (m_State->m_Module == nullptr) m_State->m_LastError = error;
    return m_State->m_Module != nullptr;
}

bool DynamicLibrary::Free() {
    m_State->m_LastError.clear();
    if (m_State->m_Module == nullptr) return true;
    std::string error;
    if (m_Loader->free(m_State->m_Module, error)) {
        m_State->m_Module = nullptr;
        return true;
    }
    m_State->m_LastError = error;
    return false;
}

void DynamicLibrary::KeepUntilExit() {
    m_State->m_LastError.clear();
    m_State->m_Module = nullptr;
}

bool DynamicLibrary::IsLoaded() const {
    return m_State->m_Module != nullptr;
}

void* DynamicLibrary::GetProcedure(const char* name) {
    m_State->m_LastError.clear();
    if (name == nullptr || m_State->m_Module == nullptr) {
        m_State->m_LastError = "Library not loaded.";
        return nullptr;
    }
    return m_Loader->lookup(m_State->m_Module, name);
}

std::string DynamicLibrary::FilePath() const {
    if (m_State->m_Module == nullptr || m_Loader != &Platform::SystemLibraryLoader()) return "";
    return Platform::LibraryFilePath(m_State->m_Module);
}

const std::string& DynamicLibrary::LastError() const {
    return m_State->m_LastError;
}

}  // namespace QNM::Util
