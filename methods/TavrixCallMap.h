// The method table of this service: its JSON-RPC methods, bound to the driver wrapper.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "jsonrpc/MethodTable.h"

namespace QNM::Driver {
class TavrixDllWrapper;
}  // namespace QNM::Driver

namespace QNM::Methods {

class TavrixCallMap : public JsonRpc::MethodTable {
public:
    TavrixCallMap() = default;
    ~TavrixCallMap() = default;

    // Binds the wrapper and the service's version and fills the table (driver thread, once
    // per start of that thread). A null wrapper leaves the table as it is.
    void InitializeCallMap(Driver::TavrixDllWrapper* dllWrapper, std::string serverVersion)
        TAVRIX_EXCLUDES(m_TableLock);

    // How many methods a filled table holds, counted from the table itself.
    static std::size_t MethodCount();

    // Overwrites every byte from 0x80 to 0xFF with '!'; whether any was replaced.
    bool ReplaceInvalidCharacters(std::string& text);

private:
    void SetUpTavrixCallMap() TAVRIX_REQUIRES(m_TableLock);
    void AddMethods() TAVRIX_REQUIRES(m_TableLock);
    void AddDriverMethods() TAVRIX_REQUIRES(m_TableLock);
    void AddLogMethods() TAVRIX_REQUIRES(m_TableLock);
    Driver::TavrixDllWrapper& Wrapper() const { return *m_DllWrapper.load(); }
    std::string ServerVersion() const TAVRIX_EXCLUDES(m_TableLock);

    // Not owned; the driver session owns the wrapper.
    std::atomic<Driver::TavrixDllWrapper*> m_DllWrapper{nullptr};
    std::string m_ServerVersion TAVRIX_GUARDED_BY(m_TableLock);
};

}  // namespace QNM::Methods
