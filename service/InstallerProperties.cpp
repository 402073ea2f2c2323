/*
 * Checks the installer's properties and writes them into the text of the settings file. Arguments
 * are first split into name and value, then each is checked by the rule that a shared table holds
 * for its name, and finally the same table says which section and key the value goes to. An empty
 * value means "not given" in both later steps. The functions work on text alone; reading and
 * writing the file is left to the caller.
 */
#include "service/InstallerProperties.h"

#include <cctype>

#include "service/ListeningPorts.h"
#include "service/ServerConfiguration.h"
#include "service/SettingsFileEdit.h"
#include "support/StringHelpers.h"

namespace QNM::Service {

using Util::EqualsNoCase;

namespace {

// Why `value` is no usable value of the property, or empty.
using ValueCheck = std::string (*)(const std::string& value);

std::string CheckListeningPorts(const std::string& value) {
    const std::vector<ListeningPort> entries = ParseListeningPorts(value);
    if (entries.empty()) return "names no port";
    for (const ListeningPort& entry : entries) {
        const bool wellFormed = IsWellFormed(entry);
        // The order matters: IsWellFormed guarantees one to five digits, so std::stoul can neither
        // throw nor overflow. The range still needs its own test, as "70000" is well formed.
        if (!wellFormed || std::stoul(entry.port) == 0 || std::stoul(entry.port) > 65535) {
            return "has an entry that is no port 1 to 65535, optionally with an address before "
                   "it and \"s\" (TLS) after it";
        }
    }
    return {};
}

std::string CheckAllowedOrigins(const std::string& value) {
    std::string entry;
    // The added comma ends the last entry, so that it is checked like the others. Commas and
    // blanks both separate, and empty entries between them are skipped.
    for (const char c : value + ",") {
        if (c != ',' && c != ' ' && c != '\t') {
            entry += c;
            continue;
        }
        if (entry.empty()) continue;
        const bool web = entry.rfind("http://", 0) == 0 || entry.rfind("https://", 0) == 0;
        if (!web || entry.size() == entry.find("://") + 3) {
            return "has the entry \"" + entry + "\", which is no http:// or https:// origin";
        }
        if (ServerConfiguration::OriginPart(entry) != entry) {
            return "has the entry \"" + entry +
                   "\" with a path, query or trailing slash (an origin is scheme://host[:port])";
        }
        entry.clear();
    }
    return {};
}

// Needs a non-empty value because of front(); InstallerPropertyProblems skips empty ones before it
// calls a check.
std::string CheckDriverPath(const std::string& value) {
    const bool drive = value.size() >= 3 && std::isalpha(static_cast<unsigned char>(value[0])) &&
                       value[1] == ':' && value[2] == '\\';
    const bool network = value.rfind("\\\\", 0) == 0;
    if (!drive && !network && value.front() != '.') {
        return "is neither a full path (D:\\Drivers) nor one below the program folder (.\\driver)";
    }
    // The colon is not in this list, since a drive path such as D:\Drivers contains one.
    if (value.find_first_of("\"*?<>|") != std::string::npos) {
        return "holds a character that no Windows path has";
    }
    return {};
}

std::string CheckStartMode(const std::string& value) {
    if (EqualsNoCase(value, "automatic") || EqualsNoCase(value, "manual")) return {};
    return "is neither \"automatic\" nor \"manual\"";
}

// The one table of the properties: their check and the setting each sets (no section: none).
struct PropertyRule {
    const char* name;
    ValueCheck check;
    const char* section;
    const char* key;
};

// STARTMODE has no section, which makes WithInstallerProperties pass over it. A new property needs
// a row here, and its name added to the message for unknown ones.
const PropertyRule kPropertyRules[] = {
    {"LISTENINGPORTS", &CheckListeningPorts, "Server Connection", "ListeningPorts"},
    {"ALLOWEDORIGINS", &CheckAllowedOrigins, "Server Connection", "AllowedOrigins"},
    {"DRIVERPATH", &CheckDriverPath, "Tavrix Options", "PathForLoadingTavrix"},
    {"STARTMODE", &CheckStartMode, nullptr, nullptr},
};

const PropertyRule* RuleOf(const std::string& name) {
    for (const PropertyRule& rule : kPropertyRules) {
        // The match is case-sensitive, so "driverpath" counts as unknown.
        if (name == rule.name) return &rule;
    }
    return nullptr;
}

std::string StrippedValue(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::vector<InstallerProperty> ParseInstallerProperties(const std::vector<std::string>& arguments) {
    std::vector<InstallerProperty> properties;
    for (const std::string& argument : arguments) {
        // Only the first "=" splits, so a value may itself contain "=".
        const std::size_t equals = argument.find('=');
        if (equals == std::string::npos) {
            properties.push_back({argument, {}});
        } else {
            properties.push_back(
                {argument.substr(0, equals), StrippedValue(argument.substr(equals + 1))});
        }
    }
    return properties;
}

std::vector<std::string> InstallerPropertyProblems(
    const std::vector<InstallerProperty>& properties) {
    std::vector<std::string> problems;
    for (const InstallerProperty& property : properties) {
        const PropertyRule* rule = RuleOf(property.name);
        if (rule == nullptr) {
            problems.push_back("\"" + property.name +
                               "\" is no installer property of this service (LISTENINGPORTS, "
                               "ALLOWEDORIGINS, DRIVERPATH, STARTMODE)");
            continue;
        }
        // An empty value passes unchecked because it changes nothing.
        if (property.value.empty()) continue;
        std::string problem;
        // Control characters are refused before the property's own check, for every property
        // alike: a line break inside a value would otherwise spill into further lines of the
        // settings file. A tab inside a value is refused too; those around it are already
        // stripped.
        for (const char c : property.value) {
            if (static_cast<unsigned char>(c) < 0x20)
                problem = "holds a line break or control character";
        }
        if (problem.empty()) problem = rule->check(property.value);
        if (!problem.empty()) {
            problems.push_back("the installer property " + property.name + "=\"" + property.value +
                               "\" " + problem);
        }
    }
    return problems;
}

std::string WithInstallerProperties(const std::string& settingsText,
                                    const std::vector<InstallerProperty>& properties) {
    std::string text = settingsText;
    for (const InstallerProperty& property : properties) {
        const PropertyRule* rule = RuleOf(property.name);
        if (rule == nullptr || rule->section == nullptr || property.value.empty()) continue;
        // Each edit starts from the result of the one before, so the settings add up in one text.
        text = WithIniValue(text, rule->section, rule->key, property.value);
    }
    return text;
}

}  // namespace QNM::Service
