// The method table: JSON-RPC method names to the handlers that call the driver wrapper.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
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
    std::string m_ServerVersion;  // m_TableLock
};

// The one call map of the process; filled by the driver thread.
extern TavrixCallMap g_TavrixCallMap;
