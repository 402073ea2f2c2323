#include "jsonrpc/MethodDispatch.h"

#include "methods/TavrixCallMap.h"

bool DispatchToCallMap(const std::string& method, std::string& result, rapidjson::Document& params,
                       rapidjson::Writer<rapidjson::StringBuffer>& writer) {
    return g_TavrixCallMap.CallMethod(method, result, params, writer);
}
