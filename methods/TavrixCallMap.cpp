// The call map: filling the table, dispatch, and the text clean-up for the driver's log.
#include "methods/TavrixCallMap.h"

#include <mutex>
#include <utility>

#include "logging/LogWriter.h"

using QNM::Logging::FunctionTrace;
using QNM::Logging::ServiceLog;

TavrixCallMap g_TavrixCallMap;

void TavrixCallMap::InitializeCallMap(TavrixDllWrapper* dllWrapper, std::string serverVersion) {
    FunctionTrace trace(ServiceLog(), false, "TavrixCallMap::InitializeCallMap", dllWrapper,
                        serverVersion);
    std::unique_lock lock(m_TableLock);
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
    m_Map.clear();
    AddDriverMethods();
    AddLogMethods();
}

void TavrixCallMap::BeginDriverStart() {
    std::lock_guard lock(m_StartLock);
    m_DriverStarting = true;
    m_MayBeStarting.store(true);
}

void TavrixCallMap::EndDriverStart() {
    {
        std::lock_guard lock(m_StartLock);
        m_DriverStarting = false;
        m_MayBeStarting.store(false);
    }
    m_DriverStarted.notify_all();
}

bool TavrixCallMap::CallMethod(const std::string& method, std::string& result,
                               rapidjson::Document& params,
                               rapidjson::Writer<rapidjson::StringBuffer>& writer) {
    if (m_MayBeStarting.load()) {
        std::unique_lock lock(m_StartLock);
        if (!m_DriverStarted.wait_for(lock, kDriverStartWait, [&] { return !m_DriverStarting; })) {
            ServiceLog().Write("WARNING: The driver thread has not finished starting; calling ",
                               method, " anyway.");
        }
    }
    Handler handler;
    {
        std::shared_lock lock(m_TableLock);
        const auto found = m_Map.find(method);
        if (found != m_Map.end()) handler = found->second;
    }
    if (!handler) {
        ServiceLog().Write("ERROR: Method not found!");
        return false;
    }
    result = handler(params, writer);
    ServiceLog().Write(method, " return ", result);
    return true;
}

bool TavrixCallMap::ReplaceInvalidCharacters(std::string& text) {
    FunctionTrace trace(ServiceLog(), true, "TavrixCallMap::ReplaceInvalidCharacters",
                        "std::string &");
    bool replaced = false;
    for (char& c : text) {
        if (static_cast<signed char>(c) < 0) {
            c = '!';
            replaced = true;
        }
    }
    return trace.Returned(replaced);
}

std::size_t TavrixCallMap::Size() const {
    std::shared_lock lock(m_TableLock);
    return m_Map.size();
}

std::string TavrixCallMap::ServerVersion() const {
    std::shared_lock lock(m_TableLock);
    return m_ServerVersion;
}
