// The log front-end: LogWriter (one line per call) and FunctionTrace (entry and exit lines of a
// scope, one level deeper in between). Every line of the system goes through here into its
// channel's shared ring, stamped with time, a machine-wide entry id, thread id and depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "logging/LogEntryId.h"
#include "logging/LogText.h"

namespace QNM::Logging {

class EncryptedMemoryLogger;
template <class T>
class SharedMemoryLogger;
// The channel's shared ring logger (see LogSettings.h).
using LogWriterBackend = SharedMemoryLogger<EncryptedMemoryLogger>;

// The handle of one channel. Any thread may write at any time.
class LogWriter {
public:
    // Opens the entry-id section; unattached until Attach.
    LogWriter();
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Joins the arguments (see LogText.h) into one line and stores it. False when the channel
    // is not attached (the line is dropped; its entry id is used up all the same).
    template <class... Args>
    bool Write(const Args&... args) {
        return WriteLine(MakeLogTextCapped(TextCapacity(), args...));
    }

    // Stores an already built line (cut to the record's text capacity).
    bool WriteLine(std::string_view text);

    // Longest text a record of this channel keeps; longer lines are cut. 0 when unattached.
    std::size_t TextCapacity() const;

    // Binds the writer to its channel's shared logger, on which the channel initialiser has run
    // (null detaches). Done before the writer is shared between threads.
    void Attach(LogWriterBackend* backend) { m_Logger = backend; }
    LogWriterBackend* Backend() const { return m_Logger; }
    LogEntryId& EntryId() { return m_EntryId; }

private:
    LogWriterBackend* m_Logger = nullptr;  // set once before use; the ring logger is thread-safe
    LogEntryId m_EntryId;                  // any thread (atomic counter)
};

// The two channels of the process: the service's own lines and the task executor's. The first
// call attaches the channel to its shared ring; the channels live until the process ends.
LogWriter& ServiceLog();
LogWriter& LibraryLog();

// Number of trace scopes open on the calling thread (shared by all channels).
std::int32_t& TraceDepth();

// Scope trace: "-> name(args)" now, "<- name(args)..." when the scope ends.
class FunctionTrace {
public:
    template <class... Args>
    FunctionTrace(LogWriter& writer, bool expectsResult, const char* name, const Args&... args)
        : m_Writer(&writer) {
        m_Signature = name;
        if constexpr (sizeof...(Args) == 0) {
            m_Signature += "()";
        } else {
            const std::size_t cap = writer.TextCapacity();
            m_Signature += '(';
            bool first = true;
            ((m_Signature += first ? "" : ", ", first = false,
              detail::AppendOne(m_Signature, args, m_Signature.size() + cap)),
             ...);
            m_Signature += ')';
        }
        m_Writer->WriteLine("-> " + m_Signature);
        m_ExitLine = "<- " + m_Signature;
        if (expectsResult) m_ExitLine += " :  Did not log a return.";
        ++TraceDepth();
    }
    ~FunctionTrace() {
        --TraceDepth();
        m_Writer->WriteLine(m_ExitLine);
    }
    FunctionTrace(const FunctionTrace&) = delete;
    FunctionTrace& operator=(const FunctionTrace&) = delete;

    // Records the result for the exit line and hands it back unchanged.
    template <class T>
    T Returned(T value) {
        m_ExitLine = "<- " + m_Signature + " returned ";
        detail::AppendOne(m_ExitLine, value, m_ExitLine.size() + m_Writer->TextCapacity());
        return value;
    }

private:
    std::string m_ExitLine;
    std::string m_Signature;
    LogWriter* m_Writer;
};

}  // namespace QNM::Logging
