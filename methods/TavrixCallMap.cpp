// The call map: filling the table, dispatch, and the text clean-up for the driver's log.
#include "methods/TavrixCallMap.h"

#include <utility>

#include "logging/LogWriter.h"

namespace QNM::Methods {

using Driver::TavrixDllWrapper;

using QNM::Logging::FunctionTrace;
using QNM::Logging::ServiceLog;

void TavrixCallMap::InitializeCallMap(TavrixDllWrapper* dllWrapper, std::string serverVersion) {
    FunctionTrace trace(ServiceLog(), false, "TavrixCallMap::InitializeCallMap", dllWrapper,
                        serverVersion);
    // Held until the table is filled, so that a thread taking the same lock sees neither an empty
    // nor a half-filled table.
    Platform::WriterLock lock(m_TableLock);
    m_DllWrapper.store(dllWrapper);
    m_ServerVersion = std::move(serverVersion);
    ServiceLog().Write("TavrixCallMap test.");
    if (dllWrapper != nullptr) {
        SetUpTavrixCallMap();
    } else {
        ServiceLog().Write("TavrixDllWrapper object is null. Can't set up call map.");
    }
}

void TavrixCallMap::SetUpTavrixCallMap() {
    FunctionTrace trace(ServiceLog(), false, "TavrixCallMap::SetUpTavrixCallMap");
    // Emptied first, so that a repeated start rebuilds the table from nothing.
    m_Map.clear();
    AddMethods();
}

void TavrixCallMap::AddMethods() {
    AddDriverMethods();
    AddLogMethods();
}

std::size_t TavrixCallMap::MethodCount() {
    // Counting on a private table needs no wrapper: the handlers only fetch it when called.
    TavrixCallMap table;  // its handlers are never called
    Platform::WriterLock lock(table.m_TableLock);
    table.AddMethods();
    return table.m_Map.size();
}

bool TavrixCallMap::ReplaceInvalidCharacters(std::string& text) {
    FunctionTrace trace(ServiceLog(), true, "TavrixCallMap::ReplaceInvalidCharacters",
                        "std::string &");
    bool replaced = false;
    for (char& c : text) {
        // The cast gives the same result whether plain char is signed or not. Each byte counts
        // singly: a two-byte UTF-8 character becomes "!!", and the length stays the same.
        if (static_cast<signed char>(c) < 0) {
            c = '!';
            replaced = true;
        }
    }
    return trace.Returned(replaced);
}

// Returns a copy, since a later InitializeCallMap may replace the member once the lock is
// released.
std::string TavrixCallMap::ServerVersion() const {
    Platform::ReaderLock lock(m_TableLock);
    return m_ServerVersion;
}

}  // namespace QNM::Methods
