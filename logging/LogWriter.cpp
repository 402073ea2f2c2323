// The front-end's back half: stamping a line and storing it in the channel's ring, and the two
// channels of the process (each a shared enciphered ring bound by its initialiser on first use).
#include "logging/LogWriter.h"

#include <atomic>
#include <cstdlib>

#include "logging/LogSettings.h"
#include "platform/Clock.h"
#include "platform/ThreadId.h"

namespace QNM::Logging {

LogWriter::LogWriter() = default;
LogWriter::~LogWriter() = default;

bool LogWriter::WriteLine(std::string_view text) {
    const std::uint32_t threadId = Platform::CurrentThreadId();
    const std::int64_t time = Platform::SystemTime100ns();
    const std::uint32_t entryId = m_EntryId.Next();
    const auto depth = static_cast<std::uint16_t>(TraceDepth());
    if (m_Logger == nullptr) return false;
    return m_Logger->Logger().Write(time, entryId, threadId, depth, text);
}

std::size_t LogWriter::TextCapacity() const {
    return m_Logger == nullptr ? 0 : m_Logger->Logger().TextCapacity();
}

namespace {

// One channel: its shared logger and its writer. Channels are never destroyed, so threads that
// outlive main (the executor's, detached dumps) and late destructors can still log; at exit
// the section names are given up when no other process holds them.
struct Channel {
    SharedEncryptedLogger logger;
    LogWriter writer;
};

std::atomic<Channel*> MadeServiceChannel{nullptr};  // set once by ServiceLog's first call
std::atomic<Channel*> MadeLibraryChannel{nullptr};  // set once by LibraryLog's first call

void ReleaseChannel(Channel* channel) {
    if (channel == nullptr) return;
    channel->writer.EntryId().ReleaseName();
    channel->logger.ReleaseNames();
}

void ReleaseChannelNames() {
    ReleaseChannel(MadeServiceChannel.load());
    ReleaseChannel(MadeLibraryChannel.load());
}

Channel* MakeChannel(bool (*initialise)(SharedEncryptedLogger&), std::atomic<Channel*>& slot) {
    auto* channel = new Channel;
    initialise(channel->logger);
    channel->writer.Attach(&channel->logger);
    slot.store(channel);
    static const bool registered = (std::atexit(ReleaseChannelNames), true);
    (void)registered;
    return channel;
}

}  // namespace

LogWriter& ServiceLog() {
    static Channel* const channel = MakeChannel(InitializeServiceChannel, MadeServiceChannel);
    return channel->writer;
}

LogWriter& LibraryLog() {
    static Channel* const channel = MakeChannel(InitializeLibraryChannel, MadeLibraryChannel);
    return channel->writer;
}

std::int32_t& TraceDepth() {
    thread_local std::int32_t depth = 0;
    return depth;
}

}  // namespace QNM::Logging
