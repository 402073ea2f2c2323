// The method handlers that reach the driver: read the parameters, call the wrapper, turn
// its answer into the result text.
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "driver/TavrixDllWrapper.h"
#include "jsonrpc/JsonRpc.h"
#include "logging/LogWriter.h"
#include "methods/TavrixCallMap.h"

namespace QNM::Methods {

using Driver::TavrixDllWrapper;
using JsonRpc::GetLongFromJason;
using JsonRpc::GetStringFromJason;

using QNM::Logging::ServiceLog;

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// A std::string, not a literal, so that a lambda returning this beside BoolText or ResultText
// deduces one return type; two different types would not compile.
const std::string kFalse = "false";

std::string BoolText(bool value) {
    return value ? "true" : kFalse;
}

// Reads parameters one after the other; after the first failure nothing more is read.
class ParamReader {
public:
    // Keeps a reference to the parameters, so a reader must not outlive the document it was given.
    // The handlers use it as a local.
    explicit ParamReader(const rapidjson::Value& params) : m_Params(params) {}

    // T may only be std::int32_t or std::string; another type stops the build at the
    // static_assert. A failure is remembered in m_Ok, so the caller can read several values in a
    // row and test Ok() once. If "Source" is missing, "Count" is not looked up and comes back as 0
    // or an empty text.
    template <class T>
    T Read(const char* name) {
        T value{};
        if (!m_Ok) return value;
        if constexpr (std::is_same_v<T, std::int32_t>) {
            m_Ok = GetLongFromJason(m_Params, name, value);
        } else {
            static_assert(std::is_same_v<T, std::string>, "a parameter is a number or a text");
            m_Ok = GetStringFromJason(m_Params, name, value);
        }
        return value;
    }
    // To be asked before a value is used: after a failure the values are mere defaults, which look
    // like real ones.
    bool Ok() const { return m_Ok; }

private:
    const rapidjson::Value& m_Params;
    bool m_Ok = true;
};

// The result text of a wrapper operation: "true" or "false", a number in decimal, or the text.
std::string ResultText(bool value) {
    // The overload is picked by the operation's return type. A const char* result would land here,
    // because a pointer converts to bool in preference to std::string.
    return BoolText(value);
}
std::string ResultText(std::int32_t value) {
    return std::to_string(value);
}
std::string ResultText(std::string value) {
    return value;
}

}  // namespace

void TavrixCallMap::AddDriverMethods() {
    // A method that reads the named parameters in order (each a number or a text, as the
    // operation's parameter is), calls the wrapper operation with them and answers its result;
    // "false" when a parameter is missing or of the wrong type.
    const auto add = [this]<class Result, class... Params>(
                         const char* method, Result (TavrixDllWrapper::*operation)(Params...),
                         auto... names) TAVRIX_REQUIRES(m_TableLock) {
        // Params comes from the member pointer and names from the call below, so a name too many
        // or too few stops the build with this message.
        static_assert(sizeof...(names) == sizeof...(Params), "one name per parameter");
        // The names are captured as pointers, not copied as texts, so they must outlive the table;
        // string literals do.
        m_Map[method] = [this, operation, names...](rapidjson::Document& params, Writer&) {
            ParamReader read(params);
            // A braced list reads the parameters from left to right.
            std::tuple<std::decay_t<Params>...> values{
                read.template Read<std::decay_t<Params>>(names)...};
            // Tested after the whole list is read and before the wrapper is touched, so the
            // operation never runs on partly read parameters.
            if (!read.Ok()) return kFalse;
            // The tuple holds decayed types, so a parameter declared as a const reference to a
            // text is still an object owned here. Each value is used just once and can therefore
            // be moved into the call.
            return ResultText(std::apply(
                [&](auto&... value) { return (Wrapper().*operation)(std::move(value)...); },
                values));
        };
    };
    using W = TavrixDllWrapper;
    add("StartUp", &W::StartUp);
    add("ShutDown", &W::ShutDown);
    // The names must stand in the order of the operation's own parameters. The build checks their
    // number only: two swapped names of the same type would compile and pass each value to the
    // wrong parameter.
    add("StartFeeding", &W::StartFeeding, "Source", "Count");
    add("StopFeeding", &W::StopFeeding);
    add("PrepareToChangeOptions", &W::PrepareToChangeOptions);
    add("GetTransportState", &W::GetTransportState);
    add("ClearTrack", &W::ClearTrack);
    add("SetTargetLogicalPocket", &W::SetTargetLogicalPocket, "LogicalPocketNumber");
    add("SetItemID", &W::SetItemID, "ID");
    add("SetEncodeText", &W::SetEncodeText, "Text");
    add("SetEndorseText", &W::SetEndorseText, "Side", "LineNumber", "Text");
    add("SetFixedEndorseText", &W::SetFixedEndorseText, "Side", "LineNumber", "Text");
    add("SetStampNumber", &W::SetStampNumber, "Side", "StampNumber", "Position");
    add("SetMicrofilmText", &W::SetMicrofilmText, "Text");
    add("SetMicrofilmBlipType", &W::SetMicrofilmBlipType, "BlipType");
    add("GetPassthroughProperty", &W::GetPassthroughProperty, "PropertyString");
    add("SetPassthroughProperty", &W::SetPassthroughProperty, "PropertyString", "Value");
    add("CallPassthroughMethod", &W::CallPassthroughMethod, "MethodString");
    add("WriteLogDebugMessage", &W::WriteLogDebugMessage, "Text");
    add("WriteLogErrorMessage", &W::WriteLogErrorMessage, "Text");
    add("SetGenericOption", &W::SetGenericOption, "SectionName", "ValueName", "Value");
    add("SetDriverOption", &W::SetDriverOption, "SectionName", "ValueName", "Value");
    add("SetFeedMode", &W::SetFeedMode, "Mode");
    add("GetFeedMode", &W::GetFeedMode);
    add("SuspendItem", &W::SuspendItem);
    add("ContinueItem", &W::ContinueItem);
    add("SetRecoveryDisplayCodeLine", &W::SetRecoveryDisplayCodeLine, "CodeLine");
    add("SetItemReference", &W::SetItemReference, "Value");
    add("GetTransportID", &W::GetTransportID);
    add("IQASetDocType", &W::IQASetDocType, "TypeName");
    add("SaveImageToFile", &W::SaveImageToFile, "Side", "ColorType", "Filename");
    add("GetVersion", &W::GetVersion);
    add("SetEndorsementPosition", &W::SetEndorsementPosition, "Side", "Position");
    add("SetTransportInfoFileName", &W::SetTransportInfoFileName, "Filename");

    // Methods with rules of their own.
    m_Map["EnableOptions"] = [this](rapidjson::Document&, Writer&) {
        ServiceLog().Write(
            "g_TavrixCallMap[\"EnableOptions\"] forcing Tavrix exception handling off . . .");
        // Set before EnableOptions is called, and on each call. The answer to the client depends
        // on EnableOptions alone.
        Wrapper().SetGenericOption("ExceptionHandling", "Enabled", "false");
        return BoolText(Wrapper().EnableOptions());
    };
    m_Map["EnableLogging"] = [this](rapidjson::Document& params, Writer&) {
        const rapidjson::Value* enable = nullptr;
        // FindMember may only be called on an object, so parameters of another kind, such as an
        // array, leave the pointer null and are refused below.
        if (params.IsObject()) {
            const auto member = params.FindMember("Enable");
            if (member != params.MemberEnd()) enable = &member->value;
        }
        if (enable == nullptr || !enable->IsString()) {
            ServiceLog().Write("EnableLogging: Bad parameter information");
            return kFalse;
        }
        // The value must be a text; a JSON true or false was refused above. The comparison is
        // exact: "false" switches logging off, while "true", "False" and an empty text switch it
        // on. Building the string with its length keeps an embedded NUL from cutting it short.
        const bool on = std::string(enable->GetString(), enable->GetStringLength()) != "false";
        return BoolText(Wrapper().EnableLogging(on));
    };
    // Registered so that the name is known and counted, yet answered without reading the
    // parameters or calling the wrapper.
    m_Map["SaveLogToFile"] = [](rapidjson::Document&, Writer&) {
        ServiceLog().Write("Not allowing the SaveLogToFile call");
        return kFalse;
    };
    m_Map["GetInfo"] = [this](rapidjson::Document& params, Writer&) {
        ParamReader read(params);
        std::string section = read.Read<std::string>("SectionName");
        std::string key = read.Read<std::string>("ValueName");
        if (!read.Ok()) return kFalse;
        // This one pair is answered from the version given to InitializeCallMap, without asking
        // the driver. The comparison has to come before the moves below, which give both texts
        // away.
        if (section == "Version" && key == "TavrixServer") return ServerVersion();
        return Wrapper().GetInfo(std::move(section), std::move(key));
    };
}

}  // namespace QNM::Methods
