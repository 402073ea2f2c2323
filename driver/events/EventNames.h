// Name tables that turn the driver's numeric codes into JSON keys and event method names.
#pragma once

#include <cstdint>
#include <string>

// "Front" for 0, "Rear" for 1, empty otherwise.
std::string SideName(std::int32_t side);

// Image colour type names, "Unknown" for -1, empty for codes without a name.
std::string ColorTypeName(std::int32_t colorType);

// Image quality test names for tests 0 to 14, empty otherwise (negative codes too).
std::string IqaTestName(std::int32_t test);

// How many result values the IQA results report for a test; 0 for test 0 and unknown tests.
std::int32_t IqaTestResultValueCount(std::int32_t test);

// The method name of a driver event; "TransportUnknownState" for codes outside 0 to 19.
std::string TransportEventName(std::int32_t code);
