#include "jsonrpc/MethodTable.h"

#include "logging/LogWriter.h"

using QNM::Logging::ServiceLog;

void MethodTable::BeginDriverStart() {
    std::lock_guard lock(m_StartLock);
    m_DriverStarting = true;
    m_MayBeStarting.store(true);
}

void MethodTable::EndDriverStart() {
    {
        std::lock_guard lock(m_StartLock);
        m_DriverStarting = false;
        m_MayBeStarting.store(false);
    }
    m_DriverStarted.notify_all();
}

bool MethodTable::CallMethod(const std::string& method, std::string& result,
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

std::size_t MethodTable::Size() const {
    std::shared_lock lock(m_TableLock);
    return m_Map.size();
}
