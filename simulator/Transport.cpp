// The transport thread of the simulator: runs the queued jobs, feeds items
// and delivers every event.
#include <chrono>

#include "simulator/Random.h"
#include "simulator/Simulator.h"
#include "simulator/Status.h"
#include "simulator/TransportState.h"
#include "simulator/WindowLink.h"

namespace QNM::Simulator {

void Simulator::Run() {
    RunJobs();
    m_Ended.store(true);
}

// Jobs run one at a time, in queue order, on the calling thread. The lock is held throughout
// except while waiting, while an event is delivered and while images are loaded. A quit request
// wins over jobs that are still queued; these are then not run.
void Simulator::RunJobs() {
    Lock lock(m_Mutex);
    while (true) {
        m_Wake.wait(lock, [&] { return m_Quit || !m_Jobs.empty(); });
        if (m_Quit) return;
        // The job is taken off the queue before it runs, because running it releases the lock and
        // the queue can change meanwhile.
        PendingJob job = std::move(m_Jobs.front());
        m_Jobs.pop_front();
        switch (job.job) {
            case Job::StartUp:
                RunStartUp(lock, job.from);
                break;
            case Job::EnableOptions:
                RunEnableOptions(lock, job.from);
                break;
            case Job::ChangeOptions:
                // Nothing here sets the state; the job only announces it, and the second event is
                // skipped if a quit came during the first.
                if (SendNewState(lock, TAVRIX_STATE_CHANGE_OPTIONS, job.from))
                    Send(lock, TAVRIX_EVENT_CHANGE_OPTIONS, job.from);
                break;
            case Job::StartFeeding:
                RunFeeding(lock, job.from);
                break;
            case Job::ShutDown:
                RunShutDown(lock, job.from);
                break;
            case Job::ClearTrack:
                RunClearTrack(lock);
                break;
            case Job::PassThroughEvent:
                // The event hands out the address of the name's text, so the name is kept in a
                // member, not in the local job. The address holds until the next pass-through
                // event replaces the text.
                m_PassThroughName = std::move(job.name);
                m_PassThroughArgs = std::move(job.args);
                Send(lock, TAVRIX_EVENT_PASS_THROUGH, 0,
                     reinterpret_cast<intptr_t>(m_PassThroughName.c_str()));
                break;
        }
    }
}

// Must be called with the lock held, and returns with it held. The lock is released during
// delivery, so callers must look again at any shared state they relied on. False means only that a
// quit was requested; an event without a receiver counts as sent. An ordinary argument is widened
// without its sign: -1 arrives as 0xFFFFFFFF.
bool Simulator::Send(Lock& lock, std::int32_t code, std::int32_t argument,
                     intptr_t addressArgument) {
    if (m_Quit) return false;
    // Copies, because the members may be changed by others once the lock is released.
    TavrixWindowHandle window = m_Window;
    TavrixEventHandler handler = m_Handler;
    const std::uint32_t message = m_Message;
    if (m_EventsDisabled || (window == nullptr && handler == nullptr)) return true;
    // The pass-through event carries an address; every other event a 32-bit value.
    const intptr_t lparam = code == TAVRIX_EVENT_PASS_THROUGH
                                ? addressArgument
                                : static_cast<intptr_t>(static_cast<std::uint32_t>(argument));
    m_InEvent = true;
    lock.unlock();
    if (window != nullptr)
        DeliverToWindow(window, message, static_cast<uintptr_t>(code), lparam);
    else if (handler != nullptr)
        handler(code, static_cast<std::uint64_t>(lparam));
    lock.lock();
    m_InEvent = false;
    // The flag was cleared under the lock, so a thread waiting for the event to end cannot miss
    // the change.
    m_EventReturned.notify_all();
    return !m_Quit;
}

// Packs both states into one argument: the old one in the upper 16 bits, the new one in the lower
// 16. From 2 to 3 gives 0x00020003. It only logs and reports; changing m_State is the business of
// SetState.
bool Simulator::SendNewState(Lock& lock, std::int32_t state, std::int32_t from) {
    const std::int32_t argument = static_cast<std::int32_t>(
        (static_cast<std::uint32_t>(from) << 16) | (static_cast<std::uint32_t>(state) & 0xFFFF));
    m_Log.Write(std::string("New state ") + TransportStateName(state) + " (from " +
                TransportStateName(from) + ")");
    return Send(lock, TAVRIX_EVENT_NEW_STATE, argument);
}

void Simulator::RunStartUp(Lock& lock, std::int32_t from) {
    // The state is StartingUp since the call was accepted.
    if (!SendNewState(lock, TAVRIX_STATE_STARTING_UP, from)) return;
    if (!Send(lock, TAVRIX_EVENT_STARTING_UP, 0)) return;
    if (!Send(lock, TAVRIX_EVENT_OVERRIDE_OPTIONS, 0)) return;
    // The option files are read only after the override event has been delivered, and before the
    // state moves on to changing options.
    LoadOptionFiles();
    // SetState hands back the state it replaced, which becomes the "from" part of the
    // announcement.
    const std::int32_t before = SetState(TAVRIX_STATE_CHANGE_OPTIONS);
    if (!SendNewState(lock, TAVRIX_STATE_CHANGE_OPTIONS, before)) return;
    Send(lock, TAVRIX_EVENT_CHANGE_OPTIONS, before);
}

void Simulator::RunEnableOptions(Lock& lock, std::int32_t from) {
    if (!SendNewState(lock, TAVRIX_STATE_ENABLING_OPTIONS, from)) return;
    if (!Send(lock, TAVRIX_EVENT_ENABLING_OPTIONS, 0)) return;
    // Scenario and settings are read after the enabling event, so options changed while it was
    // being handled still count. They then stay as read until the next enabling.
    m_Scenario = ReadScenario(m_Generic);
    m_Settings = ReadDriverSettings(m_Driver, m_Generic);
    m_Hopper = m_Scenario.hopperItems;
    // The scenario's jam and double feed count items from here, and each can strike once per
    // enabling.
    m_ItemsSinceEnable = 0;
    m_JamDone = m_DoubleFeedDone = false;
    // A copy, since m_Scenario must not be read once the lock is released below.
    const std::string folder = m_Scenario.imageFolder;
    // The image factory is built at the first enabling only and kept for later ones; the folder
    // images are loaded anew each time.
    const bool drawArt = !m_Images;
    // Loading files and drawing the form take a while: not under the lock.
    lock.unlock();
    std::shared_ptr<const FolderImages> folderImages = LoadFolderImages(folder);
    std::shared_ptr<ImageFactory> art = drawArt ? std::make_shared<ImageFactory>(1) : nullptr;
    lock.lock();
    m_FolderImages = std::move(folderImages);
    if (art) m_Images = std::move(art);
    if (!folder.empty() && !m_FolderImages)
        m_Log.Write("No image files found in " + folder + "; rendering images", true);
    // A quit may have come while the lock was released for loading; the state must then not
    // advance.
    if (m_Quit) return;
    const std::int32_t before = SetState(TAVRIX_STATE_READY_TO_FEED);
    if (!SendNewState(lock, TAVRIX_STATE_READY_TO_FEED, before)) return;
    Send(lock, TAVRIX_EVENT_READY_TO_FEED, before);
}

void Simulator::RunShutDown(Lock& lock, std::int32_t from) {
    if (!SendNewState(lock, TAVRIX_STATE_SHUTTING_DOWN, from)) return;
    if (!Send(lock, TAVRIX_EVENT_SHUTTING_DOWN, 0)) return;
    const std::int32_t before = SetState(TAVRIX_STATE_SHUT_DOWN);
    if (!SendNewState(lock, TAVRIX_STATE_SHUT_DOWN, before)) return;
    Send(lock, TAVRIX_EVENT_SHUT_DOWN, 0);
}

// Also called directly from EnterException, not only as a queued job. In the exception state the
// order is fixed: the stuck item is marked removed, both events go out, and only then does the
// state return to ready to feed.
void Simulator::RunClearTrack(Lock& lock) {
    if (m_State != TAVRIX_STATE_EXCEPTION) {
        // Nothing is stuck: the track is simply reported clear.
        Send(lock, TAVRIX_EVENT_TRACK_IS_CLEAR, 0);
        return;
    }
    if (m_Item && m_Item->state == TAVRIX_ITEM_JAMMED) m_Item->state = TAVRIX_ITEM_REMOVED;
    if (!Send(lock, TAVRIX_EVENT_TRACK_IS_CLEAR, 0)) return;
    if (!Send(lock, TAVRIX_EVENT_EXCEPTION_COMPLETE, 0)) return;
    // Cleared only after the exception-complete event, so recovery still shows as running while
    // the two events are handled.
    m_HandlingException = false;
    const std::int32_t before = SetState(TAVRIX_STATE_READY_TO_FEED);
    if (!SendNewState(lock, TAVRIX_STATE_READY_TO_FEED, before)) return;
    Send(lock, TAVRIX_EVENT_READY_TO_FEED, before);
}

// Lets pass-through events through during feeding, which otherwise keeps this thread busy until it
// ends. It stops at the first job of another kind, so that job keeps its place and waits until
// feeding is over.
void Simulator::RunPassThroughEvents(Lock& lock) {
    while (!m_Quit && !m_Jobs.empty() && m_Jobs.front().job == Job::PassThroughEvent) {
        PendingJob job = std::move(m_Jobs.front());
        m_Jobs.pop_front();
        m_PassThroughName = std::move(job.name);
        m_PassThroughArgs = std::move(job.args);
        Send(lock, TAVRIX_EVENT_PASS_THROUGH, 0,
             reinterpret_cast<intptr_t>(m_PassThroughName.c_str()));
    }
}

void Simulator::RunFeeding(Lock& lock, std::int32_t from) {
    // The state is Feeding since Tavrix_StartFeeding was accepted.
    if (!SendNewState(lock, TAVRIX_STATE_FEEDING, from)) return;
    if (!Send(lock, TAVRIX_EVENT_FEEDING, 0)) return;
    using Clock = std::chrono::steady_clock;
    // The first item is due at once; each later one is due an interval after the one before.
    Clock::time_point next = Clock::now();
    while (true) {
        RunPassThroughEvents(lock);
        if (m_Quit) return;
        std::int32_t reason = -1;
        // The order decides which reason is reported when several apply: a stop request comes
        // before a reached count, and that before an empty hopper. A requested count of 0 or less
        // sets no limit, and feed mode 1 ends after one item. A negative hopper count never runs
        // out, because FeedItem lowers only positive ones.
        if (m_StopRequested)
            reason = TAVRIX_STOP_REQUESTED;
        else if (m_ItemsRequested > 0 && m_ItemsFed >= m_ItemsRequested)
            reason = TAVRIX_STOP_COUNT_REACHED;
        else if (m_FeedMode == 1 && m_ItemsFed >= 1)
            reason = TAVRIX_STOP_COUNT_REACHED;
        else if (m_Hopper == 0)
            reason = TAVRIX_STOP_HOPPER_EMPTY;
        if (reason >= 0) {
            FinishFeeding(lock, reason);
            return;
        }
        if (m_Scenario.feedRate > 0) {
            // Only a quit or a stop request cuts the pause short; a pass-through event queued
            // meanwhile waits for the next round.
            m_Wake.wait_until(lock, next, [&] { return m_Quit || m_StopRequested; });
            if (m_Quit) return;
            // Back to the top, where the stop request is turned into a reason and FinishFeeding is
            // called.
            if (m_StopRequested) continue;
            // The rate is in items per minute: 120 gives 500,000 microseconds between items.
            next += std::chrono::microseconds(60'000'000 / m_Scenario.feedRate);
            // After a slow item or a long suspension the schedule restarts from now; otherwise the
            // missed items would follow in a burst without pauses.
            if (next < Clock::now()) next = Clock::now();
        }
        // False means a quit or an exception. EnterException has then sent its own feeding-stopped
        // event, so FinishFeeding must not run as well.
        if (!FeedItem(lock)) return;
    }
}

// The state stays Feeding while the stop and the clear track are reported, and changes only
// afterwards.
void Simulator::FinishFeeding(Lock& lock, std::int32_t reason) {
    m_Log.Write("Feeding stopped, reason " + std::to_string(reason) + ", " +
                std::to_string(m_ItemsFed) + " items fed");
    if (!Send(lock, TAVRIX_EVENT_FEEDING_STOPPED, reason)) return;
    if (!Send(lock, TAVRIX_EVENT_TRACK_IS_CLEAR, 0)) return;
    const std::int32_t before = SetState(TAVRIX_STATE_READY_TO_FEED);
    if (!SendNewState(lock, TAVRIX_STATE_READY_TO_FEED, before)) return;
    Send(lock, TAVRIX_EVENT_READY_TO_FEED, before);
}

// Takes one item from hopper to pocket; true means feeding may go on, also when the item was
// removed on the way. Each Send releases the lock and the item can be marked removed meanwhile, so
// its state is checked again before each further station.
bool Simulator::FeedItem(Lock& lock) {
    auto item = std::make_shared<Item>();
    item->sequence = ++m_Sequence;
    item->content = GenerateItem(m_Scenario.seed, item->sequence);
    // Only this copy can get an unreadable digit; the line in the content stays complete.
    item->magneticRead = item->content.micrLine;
    Random reads(MixSeed(m_Scenario.seed ^ 0x3A6E, static_cast<std::uint64_t>(item->sequence)));
    if (reads.Percent(m_Scenario.micrRejectPercent)) {
        // One digit the magnetic reader could not read.
        std::string& line = item->magneticRead;
        std::size_t digits = 0;
        for (char c : line) digits += (c >= '0' && c <= '9') ? 1 : 0;
        // The pick counts digits only, not other characters. In "12 34" there are four digits, and
        // pick 2 passes over 1 and 2 and gives "12 ?4".
        std::size_t pick = reads.Below(static_cast<std::uint32_t>(digits));
        for (char& c : line) {
            if (c < '0' || c > '9') continue;
            if (pick-- == 0) {
                c = '?';
                break;
            }
        }
    }
    item->id = m_NextItemId++;
    if (m_NextItemId <= 0) m_NextItemId = 1;
    item->source = m_FeedSource;
    item->state = TAVRIX_ITEM_FED;
    item->targetPocket = m_Settings.defaultPocket;
    if (m_Hopper > 0) --m_Hopper;
    ++m_ItemsFed;
    ++m_ItemsSinceEnable;
    item->reference = m_ItemsFed;
    // Set before the first event, so that the item is already the current one when the lock is
    // released.
    m_Item = item;
    if (!Send(lock, TAVRIX_EVENT_NEW_ITEM, item->id)) return false;

    // Exceptions of the scenario strike the item after the given count.
    if (m_Scenario.jamAfterItems >= 0 && !m_JamDone &&
        m_ItemsSinceEnable > m_Scenario.jamAfterItems) {
        m_JamDone = true;
        EnterException(lock, TAVRIX_EXCEPTION_JAM, TAVRIX_DEVICE_TRACK);
        return false;
    }
    if (m_Scenario.doubleFeedAfterItems >= 0 && !m_DoubleFeedDone &&
        m_ItemsSinceEnable > m_Scenario.doubleFeedAfterItems) {
        m_DoubleFeedDone = true;
        EnterException(lock, TAVRIX_EXCEPTION_DOUBLE_FEED, TAVRIX_DEVICE_FEEDER);
        return false;
    }

    if (item->state != TAVRIX_ITEM_REMOVED) {
        item->state = TAVRIX_ITEM_AT_ENDORSER;
        const std::int32_t mode = m_Settings.endorseMode;
        for (std::int32_t side = 0; side < TAVRIX_SIDE_COUNT; ++side) {
            if (!m_Settings.endorser[side]) continue;
            // The side is in the lower 16 bits and the mode above: side 1 with mode 2 gives
            // 0x00020001.
            if (!Send(lock, TAVRIX_EVENT_READY_TO_SET_ENDORSEMENT, side | (mode << 16)))
                return false;
            if (item->state == TAVRIX_ITEM_REMOVED) break;
        }
    }
    if (item->state != TAVRIX_ITEM_REMOVED) {
        // Printing comes first because Capture draws the texts that PassPrintStation stores in the
        // item.
        PassPrintStation(*item);
        Capture(*item);
        item->state = TAVRIX_ITEM_IMAGED;
        if (!Send(lock, TAVRIX_EVENT_SET_ITEM_OUTPUT, item->id)) return false;
    }
    if (item->state != TAVRIX_ITEM_REMOVED && item->suspendRequested && !m_StopRequested) {
        item->state = TAVRIX_ITEM_SUSPENDED;
        if (!Send(lock, TAVRIX_EVENT_ITEM_IS_SUSPENDED, item->id)) return false;
        // The wait releases the lock, so another thread can resume or remove the item. A stop
        // request also ends it, and the item then still goes on to its pocket.
        m_Wake.wait(lock, [&] {
            return m_Quit || m_StopRequested || !item->suspendRequested ||
                   item->state == TAVRIX_ITEM_REMOVED;
        });
        if (m_Quit) return false;
        item->suspendRequested = false;
    }
    if (item->state == TAVRIX_ITEM_REMOVED) return true;
    // Read as late as this so that a pocket chosen during any earlier event counts. With 4
    // pockets, targets 0 and 5 both go to the reject pocket.
    const std::int32_t target = item->targetPocket;
    item->finalPocket =
        target >= 1 && target <= m_Settings.pocketCount ? target : m_Settings.rejectPocket;
    item->state = TAVRIX_ITEM_POCKETED;
    m_Log.Write("Item " + std::to_string(item->id) + " in pocket " +
                std::to_string(item->finalPocket) + ": " + item->content.micrLine);
    return Send(lock, TAVRIX_EVENT_ITEM_IN_POCKET, item->id);
}

void Simulator::EnterException(Lock& lock, std::int32_t type, std::int32_t device) {
    if (m_Item) m_Item->state = TAVRIX_ITEM_JAMMED;
    m_ExceptionType = type;
    m_ExceptionDevice = device;
    m_Log.Write(std::string(type == TAVRIX_EXCEPTION_JAM ? "Jam" : "Double feed") + " at item " +
                    std::to_string(m_Item ? m_Item->id : 0),
                true);
    // The library's own recovery is announced from the start of the exception.
    m_HandlingException = m_Settings.exceptionHandling;
    const std::int32_t before = SetState(TAVRIX_STATE_EXCEPTION);
    if (!SendNewState(lock, TAVRIX_STATE_EXCEPTION, before)) return;
    if (!Send(lock, TAVRIX_EVENT_IN_EXCEPTION_STATE, 0)) return;
    if (!Send(lock, TAVRIX_EVENT_FEEDING_STOPPED, TAVRIX_STOP_EXCEPTION)) return;
    // The events above released the lock, so the state is checked again. Without the library's own
    // recovery the exception state stays until a ClearTrack job runs.
    if (m_HandlingException && m_State == TAVRIX_STATE_EXCEPTION) {
        // The library's own recovery: the operator clears the track at its prompt.
        RunClearTrack(lock);
    }
}

void Simulator::PassPrintStation(Item& item) {
    // The preview must be taken before the pending texts are reset below, or the item would get
    // none of them.
    item.print = PendingPrintPreview();
    for (int side = 0; side < TAVRIX_SIDE_COUNT; ++side) {
        if (m_StampPosition[side] > 0) {
            // The number advances only for a side whose stamp is on, and goes from 99999999 back
            // to 1.
            m_StampNext[side] = m_StampNext[side] >= 99999999 ? 1 : m_StampNext[side] + 1;
        }
        for (auto& line : m_PendingEndorse[side]) line.reset();
    }
    m_PendingEncode.reset();
    m_PendingMicrofilm.reset();
    item.printed = true;
}

void Simulator::Capture(Item& item) {
    // Drawn on a copy, so the item's own content stays as it was generated.
    ChequeFace face = item.content.face;
    face.encodeText = item.print.encodeText;
    face.frontEndorsement = item.print.endorse[0];
    face.rearEndorsement = item.print.endorse[1];
    face.stampNumber = item.print.stampNumber;
    face.endorsementPosition = m_EndorsementPosition;
    const FolderImageSet* folderSet = nullptr;
    if (m_FolderImages && !m_FolderImages->sets.empty())
        folderSet =
            &m_FolderImages
                 ->sets[static_cast<std::size_t>(item.sequence - 1) % m_FolderImages->sets.size()];
    // Two capture buffers take turns, as a double-buffered camera does.
    const std::uint32_t base = (item.sequence & 1) ? 0x10000000u : 0x18000000u;
    // The folder set points into m_FolderImages, which is therefore passed along with it. Sets are
    // used in turn: with 3 of them, sequence 4 takes the first again.
    item.images = std::make_shared<ItemImages>(m_Images, std::move(face), m_Settings.capture,
                                               folderSet, m_FolderImages, base);
    item.iqa = std::make_shared<const IqaResults>(ComputeIqa(m_Scenario.seed, item.sequence,
                                                             m_Scenario.iqaFailurePercent,
                                                             m_Settings.capture, m_IqaDocType));
}

}  // namespace QNM::Simulator
