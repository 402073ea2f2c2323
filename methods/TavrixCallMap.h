// The method table: JSON-RPC method names to the handlers that call the driver wrapper.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

class TavrixDllWrapper;

// A method handler: the request's parameters and the response writer in, the result text out.
using Handler =
    std::function<std::string(rapidjson::Document&, rapidjson::Writer<rapidjson::StringBuffer>&)>;

class TavrixCallMap {
public:
    using Handler = ::Handler;

    // Binds the wrapper and the service's version and fills the table (driver thread, once
    // per start of that thread). A null wrapper leaves the table as it is.
    void InitializeCallMap(TavrixDllWrapper* dllWrapper, std::string serverVersion);

    // Runs the handler registered under exactly `method`; false when there is none. A call
    // that arrives while the table is being filled waits until the filling is done.
    bool CallMethod(const std::string& method, std::string& result, rapidjson::Document& params,
                    rapidjson::Writer<rapidjson::StringBuffer>& writer);

    // Overwrites every byte from 0x80 to 0xFF with '!'; whether any was replaced.
    bool ReplaceInvalidCharacters(std::string& text);

    // Number of registered methods.
    std::size_t Size() const;

    // The driver thread's start: from BeginDriverStart (the server start, before the endpoint
    // opens, and the driver thread itself) to EndDriverStart (the driver thread, when the driver
    // is loaded and its window exists, or has failed to load), calls wait instead of reaching a
    // driver that is not there yet; at most kDriverStartWait.
    void BeginDriverStart();
    void EndDriverStart();
    static constexpr std::chrono::seconds kDriverStartWait{60};

private:
    void SetUpTavrixCallMap();
    void AddDriverMethods();
    void AddLogMethods();
    TavrixDllWrapper& Wrapper() const { return *m_DllWrapper.load(); }
    std::string ServerVersion() const;

    mutable std::shared_mutex m_TableLock;  // exclusive while filling, shared while looking up
    std::map<std::string, Handler> m_Map;   // m_TableLock
    // Not owned; the driver thread's global owns the wrapper.
    std::atomic<TavrixDllWrapper*> m_DllWrapper{nullptr};
    std::string m_ServerVersion;               // m_TableLock
    std::mutex m_StartLock;                    // guards m_DriverStarting
    std::condition_variable m_DriverStarted;   // signalled by EndDriverStart
    bool m_DriverStarting = false;             // m_StartLock
    std::atomic<bool> m_MayBeStarting{false};  // m_DriverStarting, read without the lock
};

// The one call map of the process; filled by the driver thread.
extern TavrixCallMap g_TavrixCallMap;
