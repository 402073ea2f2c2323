// The content of each simulated cheque (bank, drawer, payee, amount, date,
// code line), derived from the random seed and the item's sequence number.
#pragma once

#include <cstdint>
#include <string>

#include "simulator/ChequeArt.h"

namespace QNM::Simulator {

struct GeneratedItem {
    ChequeFace face;             // everything printed on the cheque by its drawer and bank
    std::string micrLine;        // the code line as the magnetic reader reads it
    std::string courtesyAmount;  // the amount in figures without separators, "1234.56"
    std::int64_t amountCents = 0;
};

// Same seed and sequence, same item.
GeneratedItem GenerateItem(std::uint64_t seed, std::int32_t sequence);

// "ONE THOUSAND TWO HUNDRED THIRTY-FOUR AND 56/100".
std::string AmountInWords(std::int64_t cents);

// True when the nine digits form a routing number with a valid check digit.
bool IsValidRoutingNumber(const std::string& digits);

}  // namespace QNM::Simulator
