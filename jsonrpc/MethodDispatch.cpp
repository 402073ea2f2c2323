/*
 * Forwards each request's method call to the one table held in an atomic pointer; with no table
 * set it returns false, as for an unknown name.
 */
#include "jsonrpc/MethodDispatch.h"

#include <atomic>

namespace {
std::atomic<MethodTable*> g_MethodTable{nullptr};  // set before the endpoint opens
}  // namespace

void UseMethodTable(MethodTable* table) {
    g_MethodTable.store(table);
}

bool DispatchToCallMap(const std::string& method, std::string& result, rapidjson::Document& params,
                       rapidjson::Writer<rapidjson::StringBuffer>& writer) {
    MethodTable* table = g_MethodTable.load();
    return table != nullptr && table->CallMethod(method, result, params, writer);
}
