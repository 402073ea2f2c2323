// The log front-end: LogWriter (one line per call) and FunctionTrace (entry and
// exit lines of a scope, one level deeper in between). Every line of the system
// goes through here into its channel's shared ring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "logging/LogText.h"

namespace QNM::Logging {

class LogWriterBackend;  // the channel's ring; defined by the logging library

// The handle of one channel. Any thread may write at any time.
class LogWriter {
public:
    LogWriter();
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Joins the arguments (see LogText.h) into one line and stores it. False
    // when the channel is not attached (the line is dropped).
    template <class... Args>
    bool Write(const Args&... args) {
        return WriteLine(MakeLogTextCapped(TextCapacity(), args...));
    }

    // Stores an already built line (cut to the record's text length).
    bool WriteLine(std::string text);

    // Longest text a record of this channel holds; longer lines are cut.
    std::size_t TextCapacity() const;

    // Binds the writer to its channel backend (null detaches). Set once at start.
    void Attach(LogWriterBackend* backend);
    LogWriterBackend* Backend() const { return m_Logger; }

private:
    LogWriterBackend* m_Logger = nullptr;  // set once before use; the backend is thread-safe
};

// The two channels of the process: the service's own lines and the task
// executor's. The first call attaches the channel to its shared ring.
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
            m_Signature += '(';
            bool first = true;
            ((m_Signature += first ? "" : ", ", first = false,
              m_Signature += MakeLogTextCapped(writer.TextCapacity(), args)),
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
        m_Writer->WriteLine(std::move(m_ExitLine));
    }
    FunctionTrace(const FunctionTrace&) = delete;
    FunctionTrace& operator=(const FunctionTrace&) = delete;

    // Records the result for the exit line and hands it back unchanged.
    template <class T>
    T Returned(T value) {
        m_ExitLine = "<- " + m_Signature + " returned " +
                     MakeLogTextCapped(m_Writer->TextCapacity(), value);
        return value;
    }

private:
    std::string m_ExitLine;
    std::string m_Signature;
    LogWriter* m_Writer;
};

}  // namespace QNM::Logging
