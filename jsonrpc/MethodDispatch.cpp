// The method table is still empty: every method is unknown.
#include "jsonrpc/MethodDispatch.h"

#include "logging/LogWriter.h"

bool DispatchToCallMap(const std::string& /*method*/, std::string& /*result*/,
                       rapidjson::Document& /*params*/,
                       rapidjson::Writer<rapidjson::StringBuffer>& /*writer*/) {
    QNM::Logging::ServiceLog().Write("ERROR: Method not found!");
    return false;
}
