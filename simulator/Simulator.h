// The simulated scanner: transport state machine, items, options and events.
// One instance lives between Tavrix_DLLStartUp and Tavrix_DLLShutDown; the
// exports forward to it.
//
// Threads: the caller's threads (normally the service's driver thread) run
// the exports; the transport thread runs the state machine and delivers each
// event with the window's send_message, without holding m_Mutex, so that the
// exports called from inside an event take effect at once on the item in flight.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "driver/abi/TavrixDriver.h"
#include "simulator/ChequeArt.h"
#include "simulator/ImageFactory.h"
#include "simulator/IniDocument.h"
#include "simulator/Iqa.h"
#include "simulator/ItemGenerator.h"
#include "simulator/ItemImages.h"
#include "simulator/Options.h"
#include "simulator/SimulatorLog.h"

namespace QNM::Simulator {

constexpr int kEndorseLines = 10;

// What the print station puts on an item (endorsement, encoding, stamp, microfilm).
struct PrintData {
    std::array<std::array<std::string, kEndorseLines>, 2> endorse;
    std::string encodeText;
    std::array<std::int32_t, 2> stampNumber{};
    std::string microfilmText;
    std::int32_t blipType = 0;
};

// One item in the track (or the last one that left it).
struct Item {
    std::int32_t sequence = 0;  // 1, 2, ... since Tavrix_DLLStartUp; selects the generated content
    GeneratedItem content;
    std::string magneticRead;  // the code line as the magnetic reader read it ("?" where it failed)
    std::int32_t id = 0;
    std::int32_t reference = 0;
    std::int32_t source = 0;
    std::int32_t state = TAVRIX_ITEM_NONE;  // TavrixItemState
    std::int32_t targetPocket = 0;
    std::int32_t finalPocket = 0;
    bool printed = false;  // passed the print station: print holds what was printed
    PrintData print;
    bool suspendRequested = false;
    std::shared_ptr<ItemImages> images;  // set when the item passes the cameras
    std::shared_ptr<const IqaResults> iqa;
};

class Simulator {
public:
    Simulator();
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Starts the transport thread.
    void Start(std::shared_ptr<Simulator> self);
    // Stops it: no more events. Waits until the transport thread has ended
    // and returns an empty thread; called from inside an event (where waiting
    // would deadlock) it returns the thread, which ends once the event
    // returns, for the caller to join later.
    std::thread Stop();

    // The replay that the generic options ask for (none when "ReplaySession" is empty).
    ReplaySettings ReplayOptions();
    // A line of the simulator's own log; error lines are written even with logging off.
    void WriteLog(const std::string& line, bool error) { m_Log.Write(line, error); }
    // True once the transport thread has left its loop.
    bool Ended() const { return m_Ended.load(); }

    // Window and events.
    std::int32_t SetMsgWindow(TavrixWindowHandle window, std::int32_t message);
    std::int32_t SetMsgHandler(TavrixEventHandler handler);
    std::int32_t DisableEvents(bool disable);
    std::int32_t SkipDefaultEventHandling(std::int32_t value);

    // Transport commands.
    std::int32_t StartUp();
    std::int32_t ShutDown();
    std::int32_t EnableOptions();
    std::int32_t PrepareToChangeOptions();
    std::int32_t StartFeeding(std::int32_t source, std::int32_t count);
    std::int32_t StopFeeding();
    std::int32_t ClearTrack();
    std::int32_t SuspendItem();
    std::int32_t ContinueItem();
    std::int32_t RemoveItem();

    // Transport values.
    std::int32_t GetState(std::int32_t* state);
    std::int32_t GetPreviousState(std::int32_t* state);
    std::int32_t GetStateString(char* buffer, std::int32_t size);
    std::int32_t GetExceptionType(std::int32_t* value);
    std::int32_t GetExceptionDevice(std::int32_t* value);
    std::int32_t GetHandlingException(std::int32_t* value);
    std::int32_t GetItemsFed(std::int32_t* value);
    std::int32_t GetItemsRequested(std::int32_t* value);
    std::int32_t GetTransportID(std::int32_t* value);
    std::int32_t SetFeedMode(std::int32_t mode);
    std::int32_t GetFeedMode(std::int32_t* mode);
    std::int32_t SetRecoveryDisplayCodeLine(const char* text);

    // The item in flight (or the last one).
    std::int32_t GetItemFeedSource(std::int32_t* value);
    std::int32_t SetTargetLogicalPocket(std::int32_t pocket);
    std::int32_t GetTargetLogicalPocket(std::int32_t* pocket);
    std::int32_t GetFinalPhysicalPocket(std::int32_t* pocket);
    std::int32_t SetItemID(std::int32_t id);
    std::int32_t GetItemID(std::int32_t* id);
    std::int32_t SetItemReference(std::int32_t reference);
    std::int32_t GetItemReference(std::int32_t* reference);
    std::int32_t GetItemState(std::int32_t* state);
    std::int32_t GetMicrText(std::int32_t reader, char* buffer, std::int32_t size);
    std::int32_t GetOcrText(std::int32_t reader, char* buffer, std::int32_t size);

    // Print station.
    std::int32_t SetEncodeText(const char* text);
    std::int32_t GetEncodeText(char* buffer, std::int32_t size);
    std::int32_t SetEndorseText(std::int32_t side, std::int32_t line, const char* text);
    std::int32_t GetEndorseText(std::int32_t side, std::int32_t line, char* buffer,
                                std::int32_t size);
    std::int32_t SetFixedEndorseText(std::int32_t side, std::int32_t line, const char* text);
    std::int32_t SetEndorsementPosition(std::int32_t side, std::int32_t position);
    std::int32_t SetStampNumber(std::int32_t side, std::int32_t number, std::int32_t position);
    std::int32_t GetStampNumber(std::int32_t side, std::int32_t* number);
    std::int32_t SetMicrofilmText(const char* text);
    std::int32_t GetMicrofilmText(char* buffer, std::int32_t size);
    std::int32_t SetMicrofilmBlipType(std::int32_t type);
    std::int32_t GetMicrofilmBlipType(std::int32_t* type);

    // Images and image quality.
    std::int32_t GetImageAddress(std::int32_t side, std::int32_t colourType, std::int32_t* address);
    std::int32_t GetImageByteCount(std::int32_t side, std::int32_t colourType, std::int32_t* count);
    std::int32_t GetImageBase64(std::int32_t side, std::int32_t colourType, char* buffer,
                                std::int32_t size);
    std::int32_t SaveImageToFile(std::int32_t side, std::int32_t colourType, const char* fileName);
    std::int32_t IQASetDocType(const char* name);
    std::int32_t IQAAnyTestFailed(std::int32_t* result);
    std::int32_t IQAGetTestResultValue(std::int32_t side, std::int32_t colourType,
                                       std::int32_t test, std::int32_t index, std::int32_t* value);
    std::int32_t IQAGetTestFailureCount(std::int32_t side, std::int32_t colourType,
                                        std::int32_t test, std::int32_t* count);
    std::int32_t IQAGetTestFailureID(std::int32_t side, std::int32_t colourType, std::int32_t test,
                                     std::int32_t number, std::int32_t* id);
    std::int32_t IQAGetTestFailureText(std::int32_t side, std::int32_t colourType,
                                       std::int32_t test, std::int32_t number, char* buffer,
                                       std::int32_t size);
    std::int32_t IQAGetTestTime(std::int32_t side, std::int32_t colourType, std::int32_t test,
                                std::int32_t* time);

    // Image file set.
    std::int32_t SetImageFileSetText(int which, const char* text);
    std::int32_t GetImageFileSetText(int which, char* buffer, std::int32_t size);
    std::int32_t SetImageFileSetItemBinData(const char* data, std::int32_t length);
    std::int32_t GetImageFileSetItemBinData(char* buffer, std::int32_t size);

    // Options and information.
    std::int32_t GetInfo(const char* section, const char* key, char* buffer, std::int32_t size);
    std::int32_t SetGenericOption(const char* section, const char* key, const char* value);
    std::int32_t GetGenericOption(const char* section, const char* key, char* buffer,
                                  std::int32_t size);
    std::int32_t SetDriverOption(const char* section, const char* key, const char* value);
    std::int32_t GetDriverOption(const char* section, const char* key, char* buffer,
                                 std::int32_t size);
    std::int32_t GetTransportInfo(const char* section, const char* key, char* buffer,
                                  std::int32_t size);
    std::int32_t SetOptionFileName(int which, const char* path);
    std::int32_t GetOptionFileName(int which, char* buffer, std::int32_t size);

    // Pass-through.
    std::int32_t GetPassthroughProperty(const char* property, char* buffer, std::int32_t size);
    std::int32_t SetPassthroughProperty(const char* property, const char* value);
    std::int32_t CallPassthroughMethod(const char* method, char* buffer, std::int32_t size);
    std::int32_t GetPassThroughEventArgs(char* buffer, std::int32_t size);

    // Log.
    std::int32_t EnableLogging(std::int32_t enable);
    std::int32_t WriteLog(bool error, const char* text);
    std::int32_t SaveLogToFile(const char* fileName, std::int32_t append);

    // Which file of SetOptionFileName / GetOptionFileName.
    enum OptionFile { kGenericFile = 0, kDriverFile = 1, kTransportInfoFileSlot = 2 };
    // Which text of the image file set.
    enum FileSetText {
        kFileSetDirectory = 0,
        kFileSetHeader = 1,
        kFileSetName = 2,
        kFileSetItemText = 3
    };

private:
    enum class Job {
        StartUp,
        EnableOptions,
        ChangeOptions,
        StartFeeding,
        ShutDown,
        ClearTrack,
        PassThroughEvent
    };
    struct PendingJob {
        Job job;
        std::int32_t from = 0;  // state before the call that queued the job
        std::string name;       // pass-through event name
        std::string args;       // pass-through event arguments
    };
    using Lock = std::unique_lock<std::mutex>;

    // Transport thread.
    void Run();
    void RunJobs();
    bool Send(Lock& lock, std::int32_t code, std::int32_t argument, intptr_t addressArgument = 0);
    bool SendNewState(Lock& lock, std::int32_t state, std::int32_t from);
    void RunStartUp(Lock& lock, std::int32_t from);
    void RunEnableOptions(Lock& lock, std::int32_t from);
    void RunShutDown(Lock& lock, std::int32_t from);
    void RunFeeding(Lock& lock, std::int32_t from);
    void RunClearTrack(Lock& lock);
    void RunPassThroughEvents(Lock& lock);
    // Feeds one item. False when feeding ends with an exception or a stop of the library.
    bool FeedItem(Lock& lock);
    void EnterException(Lock& lock, std::int32_t type, std::int32_t device);
    void FinishFeeding(Lock& lock, std::int32_t reason);
    void PassPrintStation(Item& item);
    void Capture(Item& item);

    // With m_Mutex held.
    // Returns the state before.
    std::int32_t SetState(std::int32_t state);
    void Queue(Job job, std::int32_t from, std::string name = {}, std::string args = {});
    bool ItemBeforePocket() const;
    std::shared_ptr<ItemImages> ImagesOf(std::int32_t side, std::int32_t colourType,
                                         std::int32_t& status);
    const IqaTestResult* IqaTest(std::int32_t side, std::int32_t colourType, std::int32_t test,
                                 std::int32_t& status) const;
    void LoadOptionFiles();
    bool SaveOptionFile(int which);
    // What the next item at the print station will carry.
    PrintData PendingPrintPreview() const;
    // What the current item carries (or will carry, before the print station).
    PrintData CurrentPrint() const;

    mutable std::mutex m_Mutex;      // guards every member below unless noted
    std::condition_variable m_Wake;  // the transport thread waits on it with m_Mutex
    std::thread m_Thread;            // started by Start, joined (or left to end) by Stop
    std::thread::id m_WindowThread;  // thread that registered the window
    bool m_Quit = false;
    bool m_InEvent = false;                   // the transport thread is inside send_message
    std::condition_variable m_EventReturned;  // signalled with m_Mutex when m_InEvent falls
    std::atomic<bool> m_Ended{false};         // set by the transport thread as its last step

    TavrixWindowHandle m_Window = nullptr;  // owned by the caller
    std::uint32_t m_Message = TAVRIX_MESSAGE_EVENT;
    TavrixEventHandler m_Handler = nullptr;
    bool m_EventsDisabled = false;
    std::int32_t m_SkipDefaultHandling = 0;

    std::int32_t m_State = 0;
    std::int32_t m_PreviousState = 0;
    std::deque<PendingJob> m_Jobs;

    // Options.
    std::string m_DataFolder;
    std::array<std::string, 3> m_OptionPaths;  // generic, driver, transport information
    IniDocument m_Generic;
    IniDocument m_Driver;
    IniDocument m_TransportInfo;
    Scenario m_Scenario;
    DriverSettings m_Settings;
    std::string m_AccessCode = kDefaultAccessCode;
    std::shared_ptr<const FolderImages> m_FolderImages;
    std::shared_ptr<ImageFactory> m_Images;  // the form, drawn on the first enable

    // Feeding.
    std::int32_t m_FeedSource = 0;
    std::int32_t m_FeedMode = 0;
    std::int32_t m_ItemsRequested = 0;
    std::int32_t m_ItemsFed = 0;
    std::int32_t m_ItemsSinceEnable = 0;
    std::int32_t m_Hopper = 0;
    std::int32_t m_Sequence = 0;
    std::int32_t m_NextItemId = 1;
    bool m_StopRequested = false;
    bool m_JamDone = false;
    bool m_DoubleFeedDone = false;
    bool m_ClearRequested = false;
    std::int32_t m_ExceptionType = 0;
    std::int32_t m_ExceptionDevice = 0;
    bool m_HandlingException = false;
    std::string m_RecoveryCodeLine;
    std::shared_ptr<Item> m_Item;  // in flight, or the last one

    // Print station: per-item texts wait here for the next item at the station.
    std::array<std::array<std::optional<std::string>, kEndorseLines>, 2> m_PendingEndorse;
    std::array<std::array<std::string, kEndorseLines>, 2> m_FixedEndorse;
    std::optional<std::string> m_PendingEncode;
    std::optional<std::string> m_PendingMicrofilm;
    std::array<std::int32_t, 2> m_StampNext{0, 1};
    std::array<std::int32_t, 2> m_StampPosition{0, 50};  // tenths of an inch; 0: no stamp
    std::array<std::int32_t, 2> m_EndorsementPosition{10, 10};
    std::int32_t m_BlipType = 0;
    std::string m_IqaDocType = "Check";

    // Image file set.
    std::array<std::string, 4> m_FileSetTexts;
    std::string m_FileSetBinData;

    // Pass-through.
    bool m_DialogsSuppressed = false;
    std::string m_Beeper = "on";
    std::string m_DisplayText;
    std::string m_PassThroughName;  // the name whose address the pass-through event carries
    std::string m_PassThroughArgs;

    SimulatorLog m_Log;  // thread-safe on its own
};

}  // namespace QNM::Simulator
