// The table from JSON-RPC method names to handlers, as the message loop dispatches through it:
// exact-name look-up, a table that may be refilled while calls run, and a start latch that
// holds calls while the driver behind the handlers is being started.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "platform/ThreadSafety.h"

namespace QNM::JsonRpc {

class MethodTable {
public:
    // A method handler: the request's parameters and the response writer in, the result text
    // out.
    using Handler = std::function<std::string(rapidjson::Document&,
                                              rapidjson::Writer<rapidjson::StringBuffer>&)>;

    // Runs the handler registered under exactly `method`; false when there is none. A call
    // that arrives while the driver is being started waits until the start is done.
    bool CallMethod(const std::string& method, std::string& result, rapidjson::Document& params,
                    rapidjson::Writer<rapidjson::StringBuffer>& writer)
        TAVRIX_EXCLUDES(m_TableLock, m_StartLock);

    // Number of registered methods.
    std::size_t Size() const TAVRIX_EXCLUDES(m_TableLock);

    // The driver thread's start: from BeginDriverStart (the server start, before the endpoint
    // opens, and the driver thread itself) to EndDriverStart (the driver thread, when the driver
    // is loaded and its window exists, or has failed to load), calls wait instead of reaching a
    // driver that is not there yet; at most kDriverStartWait.
    void BeginDriverStart() TAVRIX_EXCLUDES(m_StartLock);
    void EndDriverStart() TAVRIX_EXCLUDES(m_StartLock);
    static constexpr std::chrono::seconds kDriverStartWait{60};

protected:
    MethodTable() = default;
    ~MethodTable() = default;

    // Exclusive while filling, shared while looking up; held only for that, never while a
    // handler runs.
    mutable Platform::SharedMutex m_TableLock{Platform::ListedLock::MethodTable};
    std::map<std::string, Handler> m_Map TAVRIX_GUARDED_BY(m_TableLock);

private:
    Platform::Mutex m_StartLock{Platform::ListedLock::StartLatch};  // held only to wait or change
    Platform::ConditionVariable m_DriverStarted;                    // signalled by EndDriverStart
    bool m_DriverStarting TAVRIX_GUARDED_BY(m_StartLock) = false;
    std::atomic<bool> m_MayBeStarting{false};  // m_DriverStarting, read without the lock
};

}  // namespace QNM::JsonRpc
