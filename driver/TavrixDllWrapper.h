// The service's only door to the scanner driver library: finding and loading it, its 94
// export slots, the message window that carries every call to the driver thread, and one
// operation per export the service uses.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "driver/abi/TavrixDriver.h"
#include "logging/LogWriter.h"
#include "platform/MessageWindow.h"
#include "support/DynamicLibrary.h"

// Handler of the driver's event messages: the event code and the message's whole second
// parameter (its low 32 bits are the event argument; the pass-through event's is an address).
using TavrixEventHandler_t = std::function<void(std::int32_t code, std::intptr_t lparam)>;

// Binds a wrapper's log writer to its channel; run once by the constructor.
using LogChannelInitialiser = std::function<void(QNM::Logging::LogWriter&)>;

// Attaches a writer to the service channel's ring.
void AttachToServiceChannel(QNM::Logging::LogWriter& writer);

// The message window handed to the library: the window-system structure of the driver ABI
// and the queue behind it. Created and pumped on the driver thread.
struct TavrixMessageWindow {
    TavrixMessageWindow();
    TavrixMessageWindow(const TavrixMessageWindow&) = delete;
    TavrixMessageWindow& operator=(const TavrixMessageWindow&) = delete;

    // The window's own procedure, on the driver thread: destroy (2) and close (16) end the
    // pump; every other message goes to g_WindowProcedure.
    std::intptr_t Procedure(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);

    TavrixWindow handle;            // what the library receives; context points at `queue`
    platform::MessageWindow queue;  // bound to the driver thread
};

// Set by InitializeWindow, called by the window procedure (both on the driver thread).
extern TavrixEventHandler_t g_EventHandler;
// Set when a message window is created, before the window exists; the static window
// procedure forwards every other message to it (driver thread).
extern std::function<void(TavrixWindow*, std::uint32_t, std::uintptr_t, std::intptr_t)>
    g_WindowProcedure;

class TavrixDllWrapper {
public:
    // Total bytes of GetInfo's buffer after which a driver that keeps answering "too small"
    // is no longer asked.
    static constexpr std::int32_t kGetInfoBufferLimit = 1024 * 1024;

    explicit TavrixDllWrapper(const LogChannelInitialiser& initialiseLog = AttachToServiceChannel);
    ~TavrixDllWrapper();
    TavrixDllWrapper(const TavrixDllWrapper&) = delete;
    TavrixDllWrapper& operator=(const TavrixDllWrapper&) = delete;

    // Life cycle and window.
    bool Load(const std::string& path);
    bool UnLoad();
    std::string GetTavrixPath(const std::string& path);
    bool DLLStartUp();
    bool DLLShutDown();
    bool InitializeWindow(TavrixEventHandler_t handler);
    bool RunMessagePump();
    void StopMessagePump();
    std::int32_t SetMsgWindow(TavrixWindow* window, std::int32_t message);

    // Whether a library is held, and whether driver calls can still be carried to it (a
    // window exists and its pump has not ended).
    bool IsLoaded() const;
    bool CanReachDriver() const;

    // On the driver thread, inside an event: carries out the driver calls that other threads
    // make, while keepServing() is true (see platform::MessageWindow::ServeSentWhile). False
    // when it cannot: no window, not on the driver thread, or the pump has ended.
    bool ServeCallsWhile(const std::function<bool()>& keepServing);
    // Has ServeCallsWhile test its condition again. Any thread.
    void WakeDriverThread();
    TavrixWindow* WindowHandle() const {
        TavrixMessageWindow* window = Window();
        return window != nullptr ? &window->handle : nullptr;
    }

    // Commands: true when the export's status is 0.
    bool StartUp();
    bool ShutDown();
    bool EnableOptions();
    bool StartFeeding(std::int32_t source, std::int32_t count);
    bool StopFeeding();
    bool ClearTrack();
    bool SetTargetLogicalPocket(std::int32_t pocket);
    bool SetItemID(std::int32_t id);
    bool SetEncodeText(std::string text);
    bool SetEndorseText(std::int32_t side, std::int32_t line, std::string text);
    bool SetFixedEndorseText(std::int32_t side, std::int32_t line, std::string text);
    bool SetStampNumber(std::int32_t side, std::int32_t stampNumber, std::int32_t position);
    bool SetMicrofilmText(std::string text);
    bool SetMicrofilmBlipType(std::int32_t type);
    bool SetPassthroughProperty(std::string property, std::string value);
    bool WriteLogDebugMessage(std::string text);
    bool WriteLogErrorMessage(std::string text);
    bool SetGenericOption(std::string section, std::string key, std::string value);
    bool SetDriverOption(std::string section, std::string key, std::string value);
    bool SetFeedMode(std::int32_t mode);
    bool SuspendItem();
    bool ContinueItem();
    bool PrepareToChangeOptions();
    bool SetRecoveryDisplayCodeLine(std::string codeLine);
    bool SetItemReference(std::int32_t reference);
    bool EnableLogging(bool enable);
    bool IQASetDocType(std::string typeName);
    bool SaveImageToFile(std::int32_t side, std::int32_t colorType, std::string fileName);
    bool SetEndorsementPosition(std::int32_t side, std::int32_t position);
    bool SetTransportInfoFileName(std::string fileName);

    // Values delivered through the export's out-parameter.
    std::int32_t GetTransportState();
    std::int32_t GetItemFeedSource();
    std::int32_t GetTargetLogicalPocket();
    std::int32_t GetStampNumber(std::int32_t side);
    std::int32_t GetMicrofilmBlipType();
    std::int32_t GetFeedMode();
    std::int32_t GetFinalPhysicalPocket();
    std::int32_t GetItemState();
    std::int32_t GetItemReference();
    std::int32_t GetImageAddress(std::int32_t side, std::int32_t colorType);
    std::int32_t GetImageByteCount(std::int32_t side, std::int32_t colorType);
    std::int32_t GetExceptionType();
    std::int32_t GetExceptionDevice();
    std::int32_t GetTransportID();
    std::int32_t IQAAnyTestFailed();
    std::int32_t IQAGetTestResultValue(std::int32_t side, std::int32_t colorType, std::int32_t test,
                                       std::int32_t index);
    std::int32_t IQAGetTestFailureCount(std::int32_t side, std::int32_t colorType,
                                        std::int32_t test);
    std::int32_t IQAGetTestFailureID(std::int32_t side, std::int32_t colorType, std::int32_t test,
                                     std::int32_t number);
    std::int32_t IQAGetTestTime(std::int32_t side, std::int32_t colorType, std::int32_t test);
    std::int32_t GetItemsFed();
    std::int32_t GetItemsRequested();

    // Status results.
    std::int32_t GetItemID(std::int32_t& id);

    // Texts the export writes into a buffer.
    std::string GetInfo(std::string section, std::string key);
    std::string GetMicrText(std::int32_t reader);
    std::string GetOcrText(std::int32_t reader);
    std::string GetEncodeText();
    std::string GetEndorseText(std::int32_t side, std::int32_t line);
    std::string GetMicrofilmText();
    std::string GetImageFileSetDirectory();
    std::string GetImageFileSetHeaderText();
    std::string GetImageFileSetName();
    std::string GetImageFileSetItemText();
    std::string GetPassthroughProperty(std::string property);
    std::string CallPassthroughMethod(std::string method);
    std::string GetGenericOptionFileName();
    std::string GetGenericOption(std::string section, std::string key);
    std::string GetDriverOptionFileName();
    std::string IQAGetTestFailureText(std::int32_t side, std::int32_t colorType, std::int32_t test,
                                      std::int32_t number);
    std::string GetImageBase64(std::int32_t side, std::int32_t colorType);
    std::string GetVersion();
    std::string GetTransportInfoFileName();
    std::string GetPassThroughEventArgs();

    QNM::Logging::LogWriter& Log() { return m_Log; }

private:
    // A call packed for the driver thread: a function and its context, copied by value.
    struct DriverCall {
        void (*invoke)(void* context);
        void* context;
    };

    template <class Body>
    void RunOnDriverThread(Body& body);
    template <class Fn, class... Args>
    bool Command(const char* name, Fn fn, const Args&... args);
    template <class Fn, class... Args>
    std::int32_t Value(const char* name, Fn fn, std::int32_t startValue, std::int32_t missingResult,
                       const Args&... args);
    template <class Fn, class... Args>
    std::string Text(const char* name, Fn fn, std::int32_t size, const Args&... args);

    void WindowMessage(TavrixWindow* window, std::uint32_t message, std::uintptr_t wparam,
                       std::intptr_t lparam);
    bool TryLoad(const std::string& file);
    void BindExports();
    void ClearExports();

    // Written by InitializeWindow on the driver thread before any other thread calls in.
    // Owned by m_MessageWindow, published through m_Window for the other threads.
    std::unique_ptr<TavrixMessageWindow> m_MessageWindow;
    std::atomic<TavrixMessageWindow*> m_Window{nullptr};
    TavrixMessageWindow* Window() const { return m_Window.load(std::memory_order_acquire); }
    DynamicLibrary m_Library;  // driver thread (Load, UnLoad)

    // The 94 export slots, in table order; null when the library lacks the export. Written
    // by Load and UnLoad on the driver thread, read by callers on any thread.
#define TAVRIX_WRAPPER_SLOT(number, name, params) std::atomic<name##_fn> m_##name{nullptr};
    TAVRIX_DRIVER_EXPORTS(TAVRIX_WRAPPER_SLOT)
#undef TAVRIX_WRAPPER_SLOT

    QNM::Logging::LogWriter m_Log;  // thread-safe; bound once by the constructor
};
