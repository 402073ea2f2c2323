// The method handlers that reach the driver: read the parameters, call the wrapper, turn
// its answer into the result text.
#include <string>

#include "driver/TavrixDllWrapper.h"
#include "jsonrpc/JsonRpc.h"
#include "logging/LogWriter.h"
#include "methods/TavrixCallMap.h"

using QNM::Logging::ServiceLog;

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

const std::string kFalse = "false";

std::string BoolText(bool value) {
    return value ? "true" : kFalse;
}

// Reads parameters one after the other; after the first failure nothing more is read.
class ParamReader {
public:
    explicit ParamReader(const rapidjson::Value& params) : m_Params(params) {}

    std::int32_t Int(const char* name) {
        std::int32_t value = 0;
        if (m_Ok) m_Ok = GetLongFromJason(m_Params, name, value);
        return value;
    }
    std::string Text(const char* name) {
        std::string value;
        if (m_Ok) m_Ok = GetStringFromJason(m_Params, name, value);
        return value;
    }
    bool Ok() const { return m_Ok; }

private:
    const rapidjson::Value& m_Params;
    bool m_Ok = true;
};

}  // namespace

void TavrixCallMap::AddDriverMethods() {
    m_Map["StartUp"] = [this](rapidjson::Document&, Writer&) {
        return BoolText(Wrapper().StartUp());
    };
    m_Map["EnableOptions"] = [this](rapidjson::Document&, Writer&) {
        ServiceLog().Write(
            "g_TavrixCallMap[\"EnableOptions\"] forcing Tavrix exception handling off . . .");
        Wrapper().SetGenericOption("ExceptionHandling", "Enabled", "false");
        return BoolText(Wrapper().EnableOptions());
    };
    m_Map["ShutDown"] = [this](rapidjson::Document&, Writer&) {
        return BoolText(Wrapper().ShutDown());
    };
    m_Map["StartFeeding"] = [this](rapidjson::Document& params, Writer&) {
        ParamReader read(params);
        const std::int32_t source = read.Int("Source");
        const std::int32_t count = read.Int("Count");
        return read.Ok() ? BoolText(Wrapper().StartFeeding(source, count)) : kFalse;
    };
    m_Map["StopFeeding"] = [this](rapidjson::Document&, Writer&) {
        return BoolText(Wrapper().StopFeeding());
    };
    m_Map["PrepareToChangeOptions"] = [this](rapidjson::Document&, Writer&) {
        return BoolText(Wrapper().PrepareToChangeOptions());
    };
    m_Map["GetTransportState"] = [this](rapidjson::Document&, Writer&) {
        return std::to_string(Wrapper().GetTransportState());
    };
    m_Map["ClearTrack"] = [this](rapidjson::Document&, Writer&) {
        return BoolText(Wrapper().ClearTrack());
    };
    m_Map["SetTargetLogicalPocket"] = [this](rapidjson::Document& params, Writer&) {
        ParamReader read(params);
        const std::int32_t pocket = read.Int("LogicalPocketNumber");
        return read.Ok() ? BoolText(Wrapper().SetTargetLogicalPocket(pocket)) : kFalse;
    };
    m_Map["SetItemID"] = [this](rapidjson::Document& params, Writer&) {
        ParamReader read(params);
        const std::int32_t id = read.Int("ID");
        return read.Ok() ? BoolText(Wrapper().SetItemID(id)) : kFalse;
    };
    m_Map["SetEncodeText"] = [this](rapidjson::Document& params, Writer&) {
        ParamReader read(params);
        std::string text = read.Text("Text");
        return read.Ok() ? BoolText(Wrapper().SetEncodeText(std::move(text))) : kFalse;
    };
    m_Map["SetEndorseText"] = [this](rapidjson::Document& params, Writer&) {
        ParamReader read(params);
        const std::int32_t side = read.Int("Side");
        const std::int32_t line = read.Int("LineNumber");
        std::string text = read.Text("Text");
        return read.Ok() ? BoolText(Wrapper().SetEndorseText(side, line, std::move(text))) : kFalse;
    };
    m_Map["SetFixedEndorseText"] = [this](rapidjson::Document& params, Writer&) {
        ParamReader read(params);
        const std::int32_t side = read.Int("Side");
        const std::int32_t line = read.Int("LineNumber");
        std::string text = read.Text("Text");
        return read.Ok() ? BoolText(Wrapper().SetFixedEndorseText(side, line, std::move(text)))
                         : kFalse;
    };
    m_Map["SetStampNumber"] = [this](rapidjson::Document& params, Writer&) {
        ParamReader read(params);
        const std::int32_t side = read.Int("Side");
        const std::int32_t stampNumber = read.Int("StampNumber");
        const std::int32_t position = read.Int("Position");
        return read.Ok() ? BoolText(Wrapper().SetStampNumber(side, stampNumber, position)) : kFalse;
    };
    m_Map["SetMicrofilmText"] = [this](rapidjson::Document& params, Writer&) {
        ParamReader read(params);
        std::string text = read.Text("Text");
        return read.Ok() ? BoolText(Wrapper().SetMicrofilmText(std::move(text))) : kFalse;
    };
    m_Map["SetMicrofilmBlipType"] = [this](rapidjson::Document& params, Writer&) {
        ParamReader read(params);
        const std::int32_t blipType = read.Int("BlipType");
        return read.Ok() ? BoolText(Wrapper().SetMicrofilmBlipType(blipType)) : kFalse;
    };
    m_Map["GetPassthroughProperty"] = [this](rapidjson::Document& params, Writer&) {
        ParamReader read(params);
        std::string property = read.Text("PropertyString");
        return read.Ok() ? Wrapper().GetPassthroughProperty(std::move(property)) : kFalse;
    };
    m_Map["SetPassthroughProperty"] = [this](rapidjson::Document& params, Writer&) {
        ParamReader read(params);
        std::string property = read.Text("PropertyString");
        std::string value = read.Text("Value");
        return read.Ok() ? BoolText(Wrapper().SetPassthroughProperty(std::move(property),
                                                                     std::move(value)))
                         : kFalse;
    };
    m_Map["CallPassthroughMethod"] = [this](rapidjson::Document& params, Writer&) {
        ParamReader read(params);
        std::string method = read.Text("MethodString");
        return read.Ok() ? Wrapper().CallPassthroughMethod(std::move(method)) : kFalse;
    };
    m_Map["WriteLogDebugMessage"] = [this](rapidjson::Document& params, Writer&) {
        ParamReader read(params);
        std::string text = read.Text("Text");
        return read.Ok() ? BoolText(Wrapper().WriteLogDebugMessage(std::move(text))) : kFalse;
    };
    m_Map["WriteLogErrorMessage"] = [this](rapidjson::Document& params, Writer&) {
        ParamReader read(params);
        std::string text = read.Text("Text");
        return read.Ok() ? BoolText(Wrapper().WriteLogErrorMessage(std::move(text))) : kFalse;
    };
    m_Map["SetGenericOption"] = [this](rapidjson::Document& params, Writer&) {
        ParamReader read(params);
        std::string section = read.Text("SectionName");
        std::string key = read.Text("ValueName");
        std::string value = read.Text("Value");
        return read.Ok() ? BoolText(Wrapper().SetGenericOption(std::move(section), std::move(key),
                                                               std::move(value)))
                         : kFalse;
    };
    m_Map["SetDriverOption"] = [this](rapidjson::Document& params, Writer&) {
        ParamReader read(params);
        std::string section = read.Text("SectionName");
        std::string key = read.Text("ValueName");
        std::string value = read.Text("Value");
        return read.Ok() ? BoolText(Wrapper().SetDriverOption(std::move(section), std::move(key),
                                                              std::move(value)))
                         : kFalse;
    };
    m_Map["SetFeedMode"] = [this](rapidjson::Document& params, Writer&) {
        ParamReader read(params);
        const std::int32_t mode = read.Int("Mode");
        return read.Ok() ? BoolText(Wrapper().SetFeedMode(mode)) : kFalse;
    };
    m_Map["GetFeedMode"] = [this](rapidjson::Document&, Writer&) {
        return std::to_string(Wrapper().GetFeedMode());
    };
    m_Map["SuspendItem"] = [this](rapidjson::Document&, Writer&) {
        return BoolText(Wrapper().SuspendItem());
    };
    m_Map["ContinueItem"] = [this](rapidjson::Document&, Writer&) {
        return BoolText(Wrapper().ContinueItem());
    };
    m_Map["SetRecoveryDisplayCodeLine"] = [this](rapidjson::Document& params, Writer&) {
        ParamReader read(params);
        std::string codeLine = read.Text("CodeLine");
        return read.Ok() ? BoolText(Wrapper().SetRecoveryDisplayCodeLine(std::move(codeLine)))
                         : kFalse;
    };
    m_Map["SetItemReference"] = [this](rapidjson::Document& params, Writer&) {
        ParamReader read(params);
        const std::int32_t value = read.Int("Value");
        return read.Ok() ? BoolText(Wrapper().SetItemReference(value)) : kFalse;
    };
    m_Map["EnableLogging"] = [this](rapidjson::Document& params, Writer&) {
        const rapidjson::Value* enable = nullptr;
        if (params.IsObject()) {
            const auto member = params.FindMember("Enable");
            if (member != params.MemberEnd()) enable = &member->value;
        }
        if (enable == nullptr || !enable->IsString()) {
            ServiceLog().Write("EnableLogging: Bad parameter information");
            return kFalse;
        }
        const bool on = std::string(enable->GetString(), enable->GetStringLength()) != "false";
        return BoolText(Wrapper().EnableLogging(on));
    };
    m_Map["GetTransportID"] = [this](rapidjson::Document&, Writer&) {
        return std::to_string(Wrapper().GetTransportID());
    };
    m_Map["IQASetDocType"] = [this](rapidjson::Document& params, Writer&) {
        ParamReader read(params);
        std::string typeName = read.Text("TypeName");
        return read.Ok() ? BoolText(Wrapper().IQASetDocType(std::move(typeName))) : kFalse;
    };
    m_Map["SaveImageToFile"] = [this](rapidjson::Document& params, Writer&) {
        ParamReader read(params);
        const std::int32_t side = read.Int("Side");
        const std::int32_t colorType = read.Int("ColorType");
        std::string fileName = read.Text("Filename");
        return read.Ok() ? BoolText(Wrapper().SaveImageToFile(side, colorType, std::move(fileName)))
                         : kFalse;
    };
    m_Map["GetVersion"] = [this](rapidjson::Document&, Writer&) { return Wrapper().GetVersion(); };
    m_Map["SetEndorsementPosition"] = [this](rapidjson::Document& params, Writer&) {
        ParamReader read(params);
        const std::int32_t side = read.Int("Side");
        const std::int32_t position = read.Int("Position");
        return read.Ok() ? BoolText(Wrapper().SetEndorsementPosition(side, position)) : kFalse;
    };
    m_Map["SetTransportInfoFileName"] = [this](rapidjson::Document& params, Writer&) {
        ParamReader read(params);
        std::string fileName = read.Text("Filename");
        return read.Ok() ? BoolText(Wrapper().SetTransportInfoFileName(std::move(fileName)))
                         : kFalse;
    };
    m_Map["SaveLogToFile"] = [](rapidjson::Document&, Writer&) {
        ServiceLog().Write("Not allowing the SaveLogToFile call");
        return kFalse;
    };
    m_Map["GetInfo"] = [this](rapidjson::Document& params, Writer&) {
        ParamReader read(params);
        std::string section = read.Text("SectionName");
        std::string key = read.Text("ValueName");
        if (!read.Ok()) return kFalse;
        if (section == "Version" && key == "TavrixServer") return ServerVersion();
        return Wrapper().GetInfo(std::move(section), std::move(key));
    };
}
