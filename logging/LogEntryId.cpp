// The entry-id counter section.
#include "logging/LogEntryId.h"

namespace QNM::Logging {

namespace {
constexpr const char* kEntryIdName = "QnmLogEntryId";
}

LogEntryId::LogEntryId() {
    m_Section = std::make_unique<SharedMemory>(std::string(kGlobalPrefix) + kEntryIdName,
                                               sizeof(std::uint32_t));
    // A payload size of 0 counts as no section, so the unprefixed name is tried next.
    if (m_Section->PayloadSize() == 0) {
        m_Section = std::make_unique<SharedMemory>(kEntryIdName, sizeof(std::uint32_t));
    }
    // If this fails too, m_Shared stays null and Next() counts from 0 in m_Local, so ids then
    // repeat between processes.
    if (m_Section->Payload() != nullptr && m_Section->PayloadSize() >= sizeof(std::uint32_t)) {
        m_Shared = static_cast<std::uint32_t*>(m_Section->Payload());
    }
}

LogEntryId::~LogEntryId() = default;

void LogEntryId::ReleaseName() {
    if (m_Section != nullptr) m_Section->ReleaseName();
}

}  // namespace QNM::Logging
