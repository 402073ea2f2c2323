/*
 * Looks a method up by name and runs its handler, first holding the call back while the driver is
 * starting. BeginDriverStart closes a latch, EndDriverStart opens it and wakes the waiters, and
 * CallMethod waits on it. The latch and the map have separate locks, and neither is held when the
 * handler runs.
 */
#include "jsonrpc/MethodTable.h"

#include <chrono>

#include "logging/LogWriter.h"

namespace QNM::JsonRpc {

using QNM::Logging::ServiceLog;

void MethodTable::BeginDriverStart() {
    Platform::MutexLock lock(m_StartLock);
    m_DriverStarting = true;
    m_MayBeStarting.store(true);
}

void MethodTable::EndDriverStart() {
    {
        Platform::MutexLock lock(m_StartLock);
        m_DriverStarting = false;
        m_MayBeStarting.store(false);
    }
    m_DriverStarted.NotifyAll();
}

bool MethodTable::CallMethod(const std::string& method, std::string& result,
                             rapidjson::Document& params,
                             rapidjson::Writer<rapidjson::StringBuffer>& writer) {
    if (m_MayBeStarting.load()) {
        Platform::MutexLock lock(m_StartLock);
        const auto deadline = std::chrono::steady_clock::now() + kDriverStartWait;
        // The deadline is fixed before the loop, so early wake-ups do not lengthen the wait.
        while (m_DriverStarting && m_DriverStarted.WaitUntil(lock, deadline)) {
        }
        if (m_DriverStarting) {
            ServiceLog().Write("WARNING: The driver thread has not finished starting; calling ",
                               method, " anyway.");
        }
    }
    Handler handler;
    {
        Platform::ReaderLock lock(m_TableLock);
        const auto found = m_Map.find(method);
        // Copied out, the handler stays callable once the lock is released, even if the map is
        // refilled.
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
    Platform::ReaderLock lock(m_TableLock);
    return m_Map.size();
}

}  // namespace QNM::JsonRpc
