// QNM::Logging::LogEntryId: machine-wide line ids from a counter in the shared section
// "QnmLogEntryId"; a process-local counter when that section cannot be had.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "logging/SharedMemory.h"

namespace QNM::Logging {

class LogEntryId {
public:
    // Opens "Global\\QnmLogEntryId", else "QnmLogEntryId" in the session namespace.
    LogEntryId();
    ~LogEntryId();
    LogEntryId(const LogEntryId&) = delete;
    LogEntryId& operator=(const LogEntryId&) = delete;

    // The id of the next line (atomic fetch-and-add; wraps from 4294967295 to 0).
    std::uint32_t Next() {
        if (m_Shared != nullptr) {
            return std::atomic_ref<std::uint32_t>(*m_Shared).fetch_add(1,
                                                                       std::memory_order_relaxed);
        }
        return m_Local.fetch_add(1, std::memory_order_relaxed);
    }
    bool IsShared() const { return m_Shared != nullptr; }
    // Gives the section's name up when no other process holds it; the counter stays usable.
    void ReleaseName();

private:
    std::unique_ptr<SharedMemory> m_Section;
    std::uint32_t* m_Shared = nullptr;      // the counter in m_Section, if mapped
    std::atomic<std::uint32_t> m_Local{0};  // any thread
};

}  // namespace QNM::Logging
