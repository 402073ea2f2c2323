// The "params" members of each driver event, and the image quality settings that decide
// whether item output carries the IQA results.
#pragma once

#include <cstdint>
#include <string>

#include "driver/abi/TavrixDriver.h"
#include "driver/events/EventArgumentBuilders.h"
#include "driver/events/EventNames.h"
#include "platform/CodePage.h"
#include "support/StringHelpers.h"

namespace QNM::Driver {

// Whether item output is followed by the IQA results: upstream for item output, suspended
// items and endorsement, downstream for items in the pocket. Refreshed on the events
// "TransportChangeOptions" and "TransportReadyToFeed".
struct IqaFlags {
    bool upstream = false;
    bool downstream = false;
};

// The 32-bit event argument carried in a message's lparam.
inline std::int32_t EventArgument(std::intptr_t lparam) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(lparam));
}
inline std::int32_t LowHalf(std::int32_t argument) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(argument) & 0xFFFFu);
}
inline std::int32_t HighHalf(std::int32_t argument) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(argument) >> 16);
}

template <class Wrapper>
void RefreshIqaFlags(Wrapper& wrapper, IqaFlags& flags) {
    if (Util::IsTrueText(wrapper.GetGenericOption("OptionalDevices", "NeedIQA"))) {
        flags.upstream =
            Util::IsTrueText(wrapper.GetGenericOption("OptionalDevices", "NeedIQAUpstream"));
        flags.downstream =
            Util::IsTrueText(wrapper.GetGenericOption("OptionalDevices", "NeedIQADownstream"));
    } else {
        flags.upstream = false;
        flags.downstream = false;
    }
}

namespace EventParamsDetail {

template <class Wrapper>
void WriteItemId(EventWriter& writer, Wrapper& wrapper) {
    std::int32_t id = 0;
    const std::int32_t status = wrapper.GetItemID(id);
    writer.Key("ItemID");
    writer.Value(status == 0 ? id : 0);
}

template <class Wrapper>
void WriteException(EventWriter& writer, Wrapper& wrapper, EventFigures* figures) {
    const auto type = static_cast<std::int32_t>(wrapper.GetExceptionType());
    if (figures != nullptr) figures->exceptionType = type;
    writer.Key("ExceptionType");
    writer.Value(type);
    writer.Key("ExceptionDevice");
    writer.Value(static_cast<std::int32_t>(wrapper.GetExceptionDevice()));
}

template <class Wrapper>
void WriteItemOutputWithImages(EventWriter& writer, Wrapper& wrapper, bool withIqa,
                               std::int32_t itemId, EventFigures* figures) {
    AddItemOutput(writer, wrapper, true, figures);
    if (withIqa) AddIqaResults(writer, wrapper, figures);
    writer.Key("ItemID");
    writer.Value(itemId);
}

}  // namespace EventParamsDetail

// Writes the members of the "params" object of event `code` into the object the caller has
// opened, as the event's row of TAVRIX_EVENTS says. `lparam` is the event message's argument:
// the 32-bit argument in its low bits, or for the pass-through event the address of the
// library's NUL-terminated event name. What the monitors count is noted in `figures`, when
// given.
template <class Wrapper>
void WriteEventParams(EventWriter& writer, Wrapper& wrapper, std::int32_t code,
                      std::intptr_t lparam, IqaFlags& flags, EventFigures* figures = nullptr) {
    const std::int32_t argument = EventArgument(lparam);
    switch (EventParamsOf(code)) {
        case EventParamsKind::NewState: {
            const std::int32_t newState = LowHalf(argument);
            writer.Key("NewState");
            writer.Value(newState);
            writer.Key("PreviousState");
            writer.Value(HighHalf(argument));
            if (newState == TAVRIX_STATE_CHANGE_OPTIONS) {
                AddStartUpOptions(writer, wrapper);
            } else if (newState == TAVRIX_STATE_READY_TO_FEED) {
                AddGenericOptions(writer, wrapper);
                AddDriverOptions(writer, wrapper);
            } else if (newState == TAVRIX_STATE_EXCEPTION) {
                EventParamsDetail::WriteException(writer, wrapper, figures);
            }
            break;
        }
        case EventParamsKind::PreviousState:
            writer.Key("PreviousState");
            writer.Value(argument);
            RefreshIqaFlags(wrapper, flags);
            break;
        case EventParamsKind::Exception:
            EventParamsDetail::WriteException(writer, wrapper, figures);
            break;
        case EventParamsKind::FeedingStopped:
            writer.Key("Reason");
            writer.Value(argument);
            writer.Key("ItemsFed");
            writer.Value(static_cast<std::int32_t>(wrapper.GetItemsFed()));
            writer.Key("ItemsRequested");
            writer.Value(static_cast<std::int32_t>(wrapper.GetItemsRequested()));
            break;
        case EventParamsKind::ItemId:
            EventParamsDetail::WriteItemId(writer, wrapper);
            break;
        case EventParamsKind::ItemOutput:
            EventParamsDetail::WriteItemOutputWithImages(writer, wrapper, flags.upstream, argument,
                                                         figures);
            break;
        case EventParamsKind::ItemInPocket:
            EventParamsDetail::WriteItemOutputWithImages(writer, wrapper, flags.downstream,
                                                         argument, figures);
            break;
        case EventParamsKind::PassThrough: {
            const auto* name = reinterpret_cast<const char*>(lparam);
            writer.Key("EventName");
            writer.Value(name != nullptr ? Platform::DriverTextToUtf8(name) : std::string());
            writer.Key("EventArguments");
            writer.Value(wrapper.GetPassThroughEventArgs());
            break;
        }
        case EventParamsKind::Endorsement: {
            const std::int32_t endorseMode = HighHalf(argument);
            writer.Key("SideNumber");
            writer.Value(LowHalf(argument));
            writer.Key("EndorseMode");
            writer.Value(endorseMode);
            if (endorseMode == TAVRIX_ENDORSE_AFTER_CODE_LINE) {
                AddItemOutput(writer, wrapper, false, figures);
                if (flags.upstream) AddIqaResults(writer, wrapper, figures);
                EventParamsDetail::WriteItemId(writer, wrapper);
            }
            break;
        }
        case EventParamsKind::None:
        case EventParamsKind::NotForwarded:
            break;
    }
}

}  // namespace QNM::Driver
