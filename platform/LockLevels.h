// The lock order of the service's core: the one table of which lock comes at which level. A
// thread that holds a lock of this table takes only locks of a higher level; locks of the same
// level are never held together (a recursive lock may be taken again by the thread holding it).
// docs/architecture.md ("Lock order") is this table in prose: a change here is a change there.
//
// Each row is one lock: its name in the code, its level, and how the run-time check names it.
// A lock joins the table by being built with its row (Platform::Mutex m_Lock{ListedLock::Row}).
// Locks built without a row stand outside the list and are not tracked. When the build has
// TAVRIX_LOCK_ORDER_CHECKS on, platform/LockOrder.cpp checks every take of a listed lock against
// the listed locks its thread already holds and aborts, naming both, on a take out of order.
#pragma once

#include <cstdint>

// ROW(name, level, text)
#define TAVRIX_LOCK_LEVELS(ROW)                                           \
    ROW(ShutDownAttempt, 1, "TavrixDriverSession::m_ShutDownAttemptLock") \
    ROW(Event, 2, "EventSession::m_EventLock")                            \
    ROW(ShutDown, 3, "TavrixDriverSession::m_ShutDownLock")               \
    ROW(Pending, 3, "EventSession::m_PendingLock")                        \
    ROW(Waker, 3, "EventSession::m_WakerLock")                            \
    ROW(Session, 4, "WebSocketHandler::m_SessionLock")                    \
    ROW(CommandQueue, 5, "the command queue's mutex")                     \
    ROW(Peer, 5, "WebSocketHandler::m_PeerLock")                          \
    ROW(Write, 6, "WebSocketHandler::m_WriteLock")                        \
    ROW(Handshake, 7, "WebSocketHandler::m_HandshakeLock")                \
    ROW(MethodTable, 8, "MethodTable::m_TableLock")                       \
    ROW(StartLatch, 8, "MethodTable::m_StartLock")                        \
    ROW(LoadReport, 8, "TavrixDriverSession::m_LoadReportLock")           \
    ROW(WindowQueue, 9, "MessageWindow::m_Mutex")                         \
    ROW(CarriedCalls, 10, "CarriedCalls::m_Lock")                         \
    ROW(TaskSignals, 11, "TaskSignalTable::m_Mutex")                      \
    ROW(Executor, 12, "IndependentThreadExecutor::m_Mutex")               \
    ROW(DumpSettings, 13, "MemoryLogger::m_DumpMutex")                    \
    ROW(LogKeyPreset, 13, "the log keys' PresetLock")

namespace QNM::Platform {

// A lock of the table above; None for every lock outside it.
enum class ListedLock : std::uint8_t {
    None,
#define TAVRIX_LOCK_LEVEL_NAME(name, level, text) name,
    TAVRIX_LOCK_LEVELS(TAVRIX_LOCK_LEVEL_NAME)
#undef TAVRIX_LOCK_LEVEL_NAME
};

// The level of a listed lock (0 for None).
constexpr int LockLevel(ListedLock lock) {
    constexpr int levels[] = {0,
#define TAVRIX_LOCK_LEVEL_NUMBER(name, level, text) level,
                              TAVRIX_LOCK_LEVELS(TAVRIX_LOCK_LEVEL_NUMBER)
#undef TAVRIX_LOCK_LEVEL_NUMBER
    };
    return levels[static_cast<std::uint8_t>(lock)];
}

// How the check names a listed lock ("" for None).
constexpr const char* LockName(ListedLock lock) {
    constexpr const char* names[] = {"",
#define TAVRIX_LOCK_LEVEL_TEXT(name, level, text) text,
                                     TAVRIX_LOCK_LEVELS(TAVRIX_LOCK_LEVEL_TEXT)
#undef TAVRIX_LOCK_LEVEL_TEXT
    };
    return names[static_cast<std::uint8_t>(lock)];
}

}  // namespace QNM::Platform
