/*
 * TavrixDriver.h - the binary interface between the remote service and a
 * scanner driver library (libTavrix.so on Linux, Tavrix.dll on Windows).
 *
 * This is the only header a driver library needs. Every export is extern "C",
 * returns an int32_t status (0 = success, anything else = failure), takes
 * 32-bit integers, NUL-terminated texts, caller buffers with an int32_t size
 * (the library writes a NUL-terminated text and never more than size bytes),
 * and 32-bit out-parameters.
 *
 * On Windows the exports use the stdcall convention (TAVRIX_CALL) and are
 * exported under their plain names (Tavrix_StartUp, not a decorated name):
 * a library names them in a module-definition file. On 32-bit x86 Linux they
 * are stdcall too, so that the 32-bit twin calls its library as the shipped
 * Windows build calls a vendor's; on other Linux systems they use the default
 * convention.
 *
 * Events: after Tavrix_SetMsgWindow(window, message) the library reports each
 * event as the window message `message`, with the event code (TAVRIX_EVENT_*)
 * in wparam and the event argument in lparam. On Windows `window` is a window
 * handle (HWND) and the library sends with SendMessageA (or posts with
 * PostMessageA); on Linux it points to a TavrixWindow, and the library calls
 * its send_message (or post_message). The argument is the low 32 bits of
 * lparam read as signed, except for the pass-through event, whose lparam is
 * the full address of the library's NUL-terminated event name (as wide as a
 * pointer: 32 bits in a 32-bit program).
 */
#ifndef TAVRIX_DRIVER_H
#define TAVRIX_DRIVER_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
/* Exported by the library's module-definition file under the plain names. */
#define TAVRIX_API
#define TAVRIX_CALL __stdcall
#else
#define TAVRIX_API __attribute__((visibility("default")))
#if defined(__i386__)
#define TAVRIX_CALL __attribute__((stdcall))
#else
#define TAVRIX_CALL
#endif
#endif

/* Linux: the window handed to Tavrix_SetMsgWindow. Owned by the service and
 * valid until the library is shut down. */
typedef struct TavrixWindow {
    void* context;
    /* Queue the message for the window's thread and return at once; 0 on success. */
    int (*post_message)(void* context, uint32_t message, uintptr_t wparam, intptr_t lparam);
    /* Run the window procedure on the window's thread and return what it returned;
       called on that thread, it runs the procedure directly. */
    intptr_t (*send_message)(void* context, uint32_t message, uintptr_t wparam, intptr_t lparam);
} TavrixWindow;

/* The window handle of Tavrix_SetMsgWindow: a Windows window handle (the
 * same type as HWND), or on Linux a pointer to a TavrixWindow. */
#if defined(_WIN32)
typedef struct HWND__* TavrixWindowHandle;
#else
typedef TavrixWindow* TavrixWindowHandle;
#endif

/* The handler-function route of Tavrix_SetMsgHandler (bound, not used by the service). */
typedef void (*TavrixEventHandler)(int64_t wparam, uint64_t lparam);

/* How the simulated scanner library built with the service begins its Tavrix_GetVersion text;
 * the service tells the simulator from a scanner's own driver library by it, whatever the
 * file is called. A scanner's driver library never begins its version text so. */
#define TAVRIX_SIMULATOR_VERSION_PREFIX "Tavrix simulated scanner library "

/* Message numbers: the first application message of the window system is 0x8000. */
#define TAVRIX_MESSAGE_EVENT 0x8001u /* library -> service: an event */
#define TAVRIX_MESSAGE_CALL 0x8002u  /* service -> its own window: run a driver call */

/* The driver's events, one row each: X(code, identifier, method name, params).
 *   code         the event code (wparam of an event message), TAVRIX_EVENT_<identifier>;
 *   method name  the "method" of the JSON-RPC request in which the service forwards it;
 *   params       what the event's argument carries, and so what that request's "params" holds:
 *                None (nothing), NewState (new state in the low 16 bits, previous in the high 16),
 *                PreviousState, Exception (the exception type and device), FeedingStopped
 *                (the reason), ItemId (a new item; the service asks
 *                the driver for its id), ItemOutput and ItemInPocket (the item id;
 *                the item's output follows, with its image quality results when the generic
 *                options ask for them upstream or downstream), PassThrough (lparam is the
 *                address of the event name), Endorsement (side in the low 16 bits, endorse mode in
 *                the high 16), NotForwarded (the service keeps the event to itself).
 * The service's event names, its builders of "params", the API document docs/api/events.json
 * and the JavaScript client's list of events all come from this table or are checked against it. */
#define TAVRIX_EVENTS(X)                                                        \
    X(0, NEW_STATE, "TransportNewState", NewState)                              \
    X(1, IS_DEAD, "TransportIsDead", None)                                      \
    X(2, STARTING_UP, "TransportStartingUp", None)                              \
    X(3, CHANGE_OPTIONS, "TransportChangeOptions", PreviousState)               \
    X(4, ENABLING_OPTIONS, "TransportEnablingOptions", None)                    \
    X(5, READY_TO_FEED, "TransportReadyToFeed", PreviousState)                  \
    X(6, IN_EXCEPTION_STATE, "TransportInExceptionState", Exception)            \
    X(7, EXCEPTION_COMPLETE, "TransportExceptionComplete", Exception)           \
    X(8, FEEDING, "TransportFeeding", None)                                     \
    X(9, SHUTTING_DOWN, "TransportShuttingDown", None)                          \
    X(10, SHUT_DOWN, "TransportShutDown", None)                                 \
    X(11, FEEDING_STOPPED, "TransportFeedingStopped", FeedingStopped)           \
    X(12, NEW_ITEM, "TransportNewItem", ItemId)                                 \
    X(13, SET_ITEM_OUTPUT, "TransportSetItemOutput", ItemOutput)                \
    X(14, ITEM_IN_POCKET, "TransportItemInPocket", ItemInPocket)                \
    X(15, PASS_THROUGH, "TransportPassThroughEvent", PassThrough)               \
    X(16, OVERRIDE_OPTIONS, "TransportOverrideOptions", NotForwarded)           \
    X(17, TRACK_IS_CLEAR, "TransportTrackIsClear", None)                        \
    X(18, ITEM_IS_SUSPENDED, "TransportItemIsSuspended", ItemOutput)            \
    X(19, READY_TO_SET_ENDORSEMENT, "TransportReadyToSetEndorsement", Endorsement)

/* Event codes (wparam of an event message): TAVRIX_EVENT_NEW_STATE = 0 and so on. */
#define TAVRIX_EVENT_ENUMERATOR(code, identifier, name, params) TAVRIX_EVENT_##identifier = code,
enum TavrixEventCode { TAVRIX_EVENTS(TAVRIX_EVENT_ENUMERATOR) };
#undef TAVRIX_EVENT_ENUMERATOR

/* How many events there are; their codes are 0 to TAVRIX_EVENT_COUNT - 1. */
#define TAVRIX_EVENT_ONE_MORE(code, identifier, name, params) +1
enum { TAVRIX_EVENT_COUNT = 0 TAVRIX_EVENTS(TAVRIX_EVENT_ONE_MORE) };
#undef TAVRIX_EVENT_ONE_MORE

/* Transport states (Tavrix_GetState; the halves of the new-state event's argument). */
enum TavrixTransportState {
    TAVRIX_STATE_SHUT_DOWN = 0,        /* library loaded, transport off */
    TAVRIX_STATE_STARTING_UP = 1,      /* Tavrix_StartUp accepted, option files being loaded */
    TAVRIX_STATE_CHANGE_OPTIONS = 2,   /* options may be changed; Tavrix_ShutDown allowed */
    TAVRIX_STATE_ENABLING_OPTIONS = 3, /* Tavrix_EnableOptions accepted, options being applied */
    TAVRIX_STATE_READY_TO_FEED = 4,    /* Tavrix_StartFeeding allowed; Tavrix_ShutDown allowed */
    TAVRIX_STATE_FEEDING = 5,          /* items are fed, one event sequence per item */
    TAVRIX_STATE_EXCEPTION = 6,        /* jam or double feed; Tavrix_ClearTrack recovers */
    TAVRIX_STATE_SHUTTING_DOWN = 7     /* Tavrix_ShutDown accepted */
};

/* Item sides (the side arguments of the item exports). */
enum TavrixSide { TAVRIX_SIDE_FRONT = 0, TAVRIX_SIDE_REAR = 1 };
#define TAVRIX_SIDE_COUNT 2

/* Image colour types (the colour type arguments of the image and IQA exports). The IQA
 * results cover the first TAVRIX_IQA_COLOR_TYPE_COUNT of them. */
enum TavrixColorType {
    TAVRIX_COLOR_UNKNOWN = -1,
    TAVRIX_COLOR_BITONAL = 0,
    TAVRIX_COLOR_GRAYSCALE = 1,
    TAVRIX_COLOR_COLOR = 2,
    TAVRIX_COLOR_ULTRAVIOLET = 3,
    TAVRIX_COLOR_BITONAL_UV = 4,
    TAVRIX_COLOR_GRAYSCALE_UV = 5
};
#define TAVRIX_COLOR_TYPE_COUNT 6
#define TAVRIX_IQA_COLOR_TYPE_COUNT 3

/* Endorse modes (high half of the ready-to-set-endorsement event's argument). */
enum TavrixEndorseMode {
    TAVRIX_ENDORSE_BEFORE_CODE_LINE = 1, /* the item's code line has not been read yet */
    TAVRIX_ENDORSE_AFTER_CODE_LINE = 2   /* the item's data can be read inside the event */
};

/* Feeding-stopped reasons (argument of the feeding-stopped event). */
enum TavrixFeedingStoppedReason {
    TAVRIX_STOP_COUNT_REACHED = 0,
    TAVRIX_STOP_HOPPER_EMPTY = 1,
    TAVRIX_STOP_REQUESTED = 2,
    TAVRIX_STOP_EXCEPTION = 3
};

/* Exception types and devices (Tavrix_GetExceptionType, Tavrix_GetExceptionDevice). */
enum TavrixExceptionType {
    TAVRIX_EXCEPTION_NONE = 0,
    TAVRIX_EXCEPTION_JAM = 1,
    TAVRIX_EXCEPTION_DOUBLE_FEED = 2
};
enum TavrixExceptionDevice {
    TAVRIX_DEVICE_NONE = 0,
    TAVRIX_DEVICE_FEEDER = 1,
    TAVRIX_DEVICE_TRACK = 2
};

/* Item states (Tavrix_GetItemState). */
enum TavrixItemState {
    TAVRIX_ITEM_NONE = 0,        /* no item yet */
    TAVRIX_ITEM_FED = 1,         /* taken from the hopper, code line read */
    TAVRIX_ITEM_AT_ENDORSER = 2, /* at the print station (endorsement, encoding, microfilm) */
    TAVRIX_ITEM_IMAGED = 3,      /* images captured, output being set */
    TAVRIX_ITEM_SUSPENDED = 4,   /* held in the track until Tavrix_ContinueItem */
    TAVRIX_ITEM_POCKETED = 5,    /* in its pocket */
    TAVRIX_ITEM_REMOVED = 6,     /* taken out with Tavrix_RemoveItem */
    TAVRIX_ITEM_JAMMED = 7       /* caught in a jam or double feed */
};

/* Status codes shared by driver libraries. Only 0 is fixed by the contract;
 * TAVRIX_STATUS_BUFFER_TOO_SMALL is what Tavrix_GetInfo answers for a short buffer. */
#define TAVRIX_STATUS_OK 0
#define TAVRIX_STATUS_BUFFER_TOO_SMALL 5

/* The 94 exports in table order: X(number, name, (parameter list)). */
#define TAVRIX_DRIVER_EXPORTS(X) \
    X(1, Tavrix_SetMsgWindow, (TavrixWindowHandle window, int32_t message)) \
    X(2, Tavrix_SetMsgHandler, (TavrixEventHandler handler)) \
    X(3, Tavrix_GetState, (int32_t* state)) \
    X(4, Tavrix_GetStateString, (char* text0, int32_t value1)) \
    X(5, Tavrix_GetInfo, (const char* section, const char* key, char* buffer, int32_t size)) \
    X(6, Tavrix_DLLShutDown, (void)) \
    X(7, Tavrix_DLLStartUp, (void)) \
    X(8, Tavrix_StartUp, (void)) \
    X(9, Tavrix_ShutDown, (void)) \
    X(10, Tavrix_EnableOptions, (void)) \
    X(11, Tavrix_StartFeeding, (int32_t source, int32_t count)) \
    X(12, Tavrix_StopFeeding, (void)) \
    X(13, Tavrix_ClearTrack, (void)) \
    X(14, Tavrix_GetItemFeedSource, (int32_t* source)) \
    X(15, Tavrix_SetTargetLogicalPocket, (int32_t pocket)) \
    X(16, Tavrix_GetTargetLogicalPocket, (int32_t* pocket)) \
    X(17, Tavrix_SetItemID, (int32_t id)) \
    X(18, Tavrix_GetItemID, (int32_t* id)) \
    X(19, Tavrix_GetMicrText, (int32_t reader, char* buffer, int32_t size)) \
    X(20, Tavrix_GetOcrText, (int32_t reader, char* buffer, int32_t size)) \
    X(21, Tavrix_SetEncodeText, (const char* text)) \
    X(22, Tavrix_GetEncodeText, (char* buffer, int32_t size)) \
    X(23, Tavrix_SetEndorseText, (int32_t side, int32_t line, const char* text)) \
    X(24, Tavrix_GetEndorseText, (int32_t side, int32_t line, char* buffer, int32_t size)) \
    X(25, Tavrix_SetFixedEndorseText, (int32_t side, int32_t line, const char* text)) \
    X(26, Tavrix_SetStampNumber, (int32_t side, int32_t stamp_number, int32_t position)) \
    X(27, Tavrix_GetStampNumber, (int32_t side, int32_t* stamp_number)) \
    X(28, Tavrix_SetMicrofilmText, (const char* text)) \
    X(29, Tavrix_GetMicrofilmText, (char* buffer, int32_t size)) \
    X(30, Tavrix_SetMicrofilmBlipType, (int32_t type)) \
    X(31, Tavrix_GetMicrofilmBlipType, (int32_t* type)) \
    X(32, Tavrix_SetImageFileSetDirectory, (char* text0)) \
    X(33, Tavrix_GetImageFileSetDirectory, (char* buffer, int32_t size)) \
    X(34, Tavrix_SetImageFileSetHeaderText, (char* text0)) \
    X(35, Tavrix_GetImageFileSetHeaderText, (char* buffer, int32_t size)) \
    X(36, Tavrix_SetImageFileSetName, (char* text0)) \
    X(37, Tavrix_GetImageFileSetName, (char* buffer, int32_t size)) \
    X(38, Tavrix_SetImageFileSetItemText, (char* text0)) \
    X(39, Tavrix_GetImageFileSetItemText, (char* buffer, int32_t size)) \
    X(40, Tavrix_GetPassthroughProperty, (const char* property, char* buffer, int32_t size)) \
    X(41, Tavrix_SetPassthroughProperty, (const char* property, const char* value)) \
    X(42, Tavrix_CallPassthroughMethod, (const char* method, char* buffer, int32_t size)) \
    X(43, Tavrix_WriteLogDebugMessage, (const char* text)) \
    X(44, Tavrix_WriteLogErrorMessage, (const char* text)) \
    X(45, Tavrix_GetTransportInfo, (char* text0, char* text1, char* text2, int32_t value3)) \
    X(46, Tavrix_SetGenericOptionFileName, (char* text0)) \
    X(47, Tavrix_GetGenericOptionFileName, (char* buffer, int32_t size)) \
    X(48, Tavrix_SetGenericOption, (const char* section, const char* key, const char* value)) \
    X(49, Tavrix_GetGenericOption, (const char* section, const char* key, char* buffer, int32_t size)) \
    X(50, Tavrix_SetDriverOption, (const char* section, const char* key, const char* value)) \
    X(51, Tavrix_GetDriverOption, (char* text0, char* text1, char* text2, int32_t value3)) \
    X(52, Tavrix_SetDriverOptionFileName, (char* text0)) \
    X(53, Tavrix_GetDriverOptionFileName, (char* buffer, int32_t size)) \
    X(54, Tavrix_SetFeedMode, (int32_t mode)) \
    X(55, Tavrix_GetFeedMode, (int32_t* mode)) \
    X(56, Tavrix_SuspendItem, (void)) \
    X(57, Tavrix_ContinueItem, (void)) \
    X(58, Tavrix_PrepareToChangeOptions, (void)) \
    X(59, Tavrix_GetFinalPhysicalPocket, (int32_t* pocket)) \
    X(60, Tavrix_SetRecoveryDisplayCodeLine, (const char* code_line)) \
    X(61, Tavrix_GetItemState, (int32_t* state)) \
    X(62, Tavrix_SetItemReference, (int32_t reference)) \
    X(63, Tavrix_GetItemReference, (int32_t* reference)) \
    X(64, Tavrix_EnableLogging, (int32_t enable)) \
    X(65, Tavrix_GetImageAddress, (int32_t side, int32_t color_type, int32_t* address)) \
    X(66, Tavrix_GetImageByteCount, (int32_t side, int32_t color_type, int32_t* byte_count)) \
    X(67, Tavrix_GetHandlingException, (int32_t* value)) \
    X(68, Tavrix_GetExceptionType, (int32_t* type)) \
    X(69, Tavrix_GetExceptionDevice, (int32_t* device)) \
    X(70, Tavrix_RemoveItem, (void)) \
    X(71, Tavrix_GetTransportID, (int32_t* id)) \
    X(72, Tavrix_IQASetDocType, (const char* type_name)) \
    X(73, Tavrix_IQAAnyTestFailed, (int32_t* result)) \
    X(74, Tavrix_IQAGetTestResultValue, (int32_t side, int32_t color_type, int32_t test, int32_t index, int32_t* value)) \
    X(75, Tavrix_IQAGetTestFailureCount, (int32_t side, int32_t color_type, int32_t test, int32_t* count)) \
    X(76, Tavrix_IQAGetTestFailureID, (int32_t side, int32_t color_type, int32_t test, int32_t number, int32_t* id)) \
    X(77, Tavrix_IQAGetTestFailureText, (int32_t side, int32_t color_type, int32_t test, int32_t number, char* buffer, int32_t size)) \
    X(78, Tavrix_IQAGetTestTime, (int32_t side, int32_t color_type, int32_t test, int32_t* time)) \
    X(79, Tavrix_GetImageBase64, (int32_t side, int32_t color_type, char* buffer, int32_t size)) \
    X(80, Tavrix_SaveImageToFile, (int32_t side, int32_t color_type, const char* file_name)) \
    X(81, Tavrix_GetVersion, (char* buffer, int32_t size)) \
    X(82, Tavrix_SetImageFileSetItemBinData, (char* text0, int32_t value1)) \
    X(83, Tavrix_GetImageFileSetItemBinData, (char* text0, int32_t value1)) \
    X(84, Tavrix_SetEndorsementPosition, (int32_t side, int32_t position)) \
    X(85, Tavrix_SetTransportInfoFileName, (const char* file_name)) \
    X(86, Tavrix_GetTransportInfoFileName, (char* buffer, int32_t size)) \
    X(87, Tavrix_SaveLogToFile, (char* text0, int32_t value1)) \
    X(88, Tavrix_ReturnValueToString, (int32_t value0, char* text1, int32_t value2)) \
    X(89, Tavrix_DisableEvents, (bool value)) \
    X(90, Tavrix_SkipDefaultEventHandling, (int32_t value0)) \
    X(91, Tavrix_GetItemsFed, (int32_t* count)) \
    X(92, Tavrix_GetItemsRequested, (int32_t* count)) \
    X(93, Tavrix_GetPreviousState, (int32_t* value)) \
    X(94, Tavrix_GetPassThroughEventArgs, (char* buffer, int32_t size))

#define TAVRIX_DECLARE_EXPORT(number, name, params) TAVRIX_API int32_t TAVRIX_CALL name params;
TAVRIX_DRIVER_EXPORTS(TAVRIX_DECLARE_EXPORT)
#undef TAVRIX_DECLARE_EXPORT

/* Function pointer types, Tavrix_Xxx_fn for each export. */
#define TAVRIX_DECLARE_EXPORT_TYPE(number, name, params) typedef int32_t(TAVRIX_CALL* name##_fn) params;
TAVRIX_DRIVER_EXPORTS(TAVRIX_DECLARE_EXPORT_TYPE)
#undef TAVRIX_DECLARE_EXPORT_TYPE

#define TAVRIX_EXPORT_COUNT 94

#ifdef __cplusplus
}
#endif

#endif /* TAVRIX_DRIVER_H */
