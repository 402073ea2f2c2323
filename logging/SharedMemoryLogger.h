// QNM::Logging::SharedMemoryLogger<T>: a ring logger of type T (MemoryLogger or
// EncryptedMemoryLogger) attached to a named ring section and its lock section.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "logging/MemoryLogger.h"
#include "logging/SharedMemory.h"

namespace QNM::Logging {

template <class T>
class SharedMemoryLogger {
public:
    SharedMemoryLogger() = default;
    SharedMemoryLogger(const SharedMemoryLogger&) = delete;
    SharedMemoryLogger& operator=(const SharedMemoryLogger&) = delete;

    // Opens (or creates, with `count` records of `length` bytes) the ring "Global\\<name>" or,
    // with `global` false, "<name>" in the session namespace, and its lock in the same namespace
    // ("Global\\<name>Lk" or "<name>Lk": a user who may not create machine-wide objects keeps
    // both in the session), and attaches the logger. False when the ring cannot be had or its
    // header is refused (see MemoryLogger::Attach); the logger is then unattached. Not while other
    // threads log here.
    bool Attach(const std::string& name, std::int64_t count, std::int64_t length, bool global) {
        const std::string ringName = global ? kGlobalPrefix + name : name;
        auto ring = std::make_unique<SharedMemory>(ringName, RingSize(count, length));
        const std::string lockName = ringName + "Lk";
        if (m_LockSection == nullptr || m_LockSection->Payload() == nullptr ||
            lockName != m_LockName) {
            m_LockName = lockName;
            m_LockSection = std::make_unique<SharedMemory>(m_LockName, sizeof(std::uint32_t),
                                                           SharedMemory::Leftovers::Clear);
        }
        std::uint32_t* lock = LockWord();
        m_MemoryLogger.SetLock(lock);
        // The logger leaves the old ring before it is unmapped.
        m_MemoryLogger.Detach();
        m_RingSection = std::move(ring);
        m_AttachError.clear();
        if (m_RingSection->Payload() == nullptr) {
            m_AttachError = m_RingSection->Error();
            return false;
        }
        const bool attached =
            m_RingSection->Created()
                ? m_MemoryLogger.AttachAndInitialize(
                      m_RingSection->Payload(), m_RingSection->PayloadSize(), count, length, lock)
                : m_MemoryLogger.Attach(m_RingSection->Payload(), m_RingSection->PayloadSize(),
                                        lock);
        if (!attached) m_AttachError = ringName + ": " + m_MemoryLogger.AttachError();
        return attached;
    }

    // At process exit, for a logger that stays mapped to the end: removes the section names
    // when no other process holds them.
    void ReleaseNames() {
        if (m_RingSection != nullptr) m_RingSection->ReleaseName();
        if (m_LockSection != nullptr) m_LockSection->ReleaseName();
    }

    T& Logger() { return m_MemoryLogger; }
    const T& Logger() const { return m_MemoryLogger; }
    const std::string& LockName() const { return m_LockName; }
    // Why the last Attach failed; empty after a successful one. Holds no key and no text.
    const std::string& AttachError() const { return m_AttachError; }
    const SharedMemory* RingSection() const { return m_RingSection.get(); }

private:
    std::uint32_t* LockWord() const {
        if (m_LockSection == nullptr || m_LockSection->Payload() == nullptr ||
            m_LockSection->PayloadSize() < sizeof(std::uint32_t)) {
            return nullptr;
        }
        return static_cast<std::uint32_t*>(m_LockSection->Payload());
    }

    std::unique_ptr<SharedMemory> m_RingSection;  // closed last
    std::unique_ptr<SharedMemory> m_LockSection;
    std::string m_LockName;
    T m_MemoryLogger;  // destroyed first: it waits for its dumps
    std::string m_AttachError;
};

}  // namespace QNM::Logging
