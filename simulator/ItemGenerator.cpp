/*
 * Makes up the contents of a cheque, from the bank and drawer to the amount and code line, out of
 * random draws seeded by seed and sequence. GenerateItem draws each part in turn and derives the
 * rest, so the figures, the words and the courtesy amount all come from one number of cents, and
 * the code line repeats the cheque number on the face. Adding, removing or moving a draw shifts
 * the values drawn after it, which changes the items existing seeds give.
 */
#include "simulator/ItemGenerator.h"

#include <array>
#include <cstdio>

#include "simulator/Font.h"
#include "simulator/Random.h"

namespace QNM::Simulator {

namespace {

// Only eight routing digits are stored, so a new bank cannot be entered with a check digit that
// does not match.
struct Bank {
    const char* name;
    const char* city;
    const char* routing8;  // first eight digits; the check digit is computed
};

constexpr Bank kBanks[] = {
    {"FIRST HARBOR BANK", "PORTLAND, ME", "01120037"},
    {"PRAIRIE STATE BANK", "TOPEKA, KS", "10110234"},
    {"NORTHGATE SAVINGS", "DULUTH, MN", "09190051"},
    {"CEDAR VALLEY CREDIT UNION", "CEDAR RAPIDS, IA", "07390082"},
    {"COASTLINE NATIONAL BANK", "SAVANNAH, GA", "06110439"},
    {"RED MESA TRUST", "TUCSON, AZ", "12210661"},
};

constexpr const char* kFirstNames[] = {"ALICE", "JAMES", "MARIA", "DAVID",  "NORA",  "SAMUEL",
                                       "GRACE", "OMAR",  "HELEN", "VICTOR", "IRENE", "PAUL"};
constexpr const char* kLastNames[] = {"WEBER",    "MORRISON", "OKAFOR",   "LINDQVIST",
                                      "PATEL",    "GARCIA",   "NAKAMURA", "BRENNAN",
                                      "KOWALSKI", "DUBOIS",   "HALE",     "FISCHER"};
constexpr const char* kStreets[] = {"LAKESIDE DRIVE", "MAPLE AVENUE", "HARBOR ROAD",
                                    "ELM STREET",     "MILL LANE",    "RIVER PARKWAY",
                                    "CHURCH STREET",  "OAK COURT"};
constexpr const char* kTowns[] = {"SPRINGFIELD", "FAIRVIEW", "GREENVILLE",
                                  "MADISON",     "CLINTON",  "SALEM"};
constexpr const char* kPayees[] = {
    "GREENLEAF MARKET",     "CITY WATER DEPARTMENT", "NORTHWIND ELECTRIC",  "DR. R. SANTOS DDS",
    "MAPLE GROVE SCHOOL",   "ATLAS HARDWARE CO.",    "SUNRISE PROPERTIES",  "COUNTY TAX COLLECTOR",
    "BLUE RIVER INSURANCE", "ST. MARK'S PARISH",     "HILLTOP AUTO REPAIR", "E. JOHANSSON"};
// A trailing space marks a memo that gets a number added; the empty entry gives cheques without a
// memo.
constexpr const char* kMemos[] = {"RENT",    "INVOICE ", "ACCT ",   "GROCERIES",
                                  "TUITION", "",         "REPAIRS", "POLICY "};

// Indexed directly by the number, so the order is fixed. The empty first entry only keeps the
// positions aligned.
constexpr const char* kOnes[] = {"",        "ONE",     "TWO",       "THREE",    "FOUR",
                                 "FIVE",    "SIX",     "SEVEN",     "EIGHT",    "NINE",
                                 "TEN",     "ELEVEN",  "TWELVE",    "THIRTEEN", "FOURTEEN",
                                 "FIFTEEN", "SIXTEEN", "SEVENTEEN", "EIGHTEEN", "NINETEEN"};
// Indexed by the tens digit. The first two entries are empty because numbers below 20 come from
// kOnes.
constexpr const char* kTens[] = {"",      "",      "TWENTY",  "THIRTY", "FORTY",
                                 "FIFTY", "SIXTY", "SEVENTY", "EIGHTY", "NINETY"};

template <class T, std::size_t N>
const T& Pick(Random& random, const T (&values)[N]) {
    return values[random.Below(N)];
}

// Returns text instead of a number so that leading zeros survive.
std::string Digits(Random& random, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += static_cast<char>('0' + random.Below(10));
    return text;
}

// Weights the digits 3, 7, 1 in turn and returns what brings the sum up to a multiple of ten. For
// 01120037 the sum is 7 + 1 + 6 + 9 + 49 = 72, so the check digit is 8. The outer remainder turns
// 10 into 0 when the sum is already a multiple. Needs at least eight characters, all digits.
int RoutingCheckDigit(const std::string& eight) {
    static constexpr int kWeights[] = {3, 7, 1, 3, 7, 1, 3, 7};
    int sum = 0;
    for (int i = 0; i < 8; ++i) sum += (eight[i] - '0') * kWeights[i];
    return (10 - sum % 10) % 10;
}

// Takes 0 to 999: 342 gives "THREE HUNDRED FORTY-TWO" and 300 gives "THREE HUNDRED" with no space
// after it. Zero gives empty text, which AmountInWords relies on.
std::string BelowThousand(int n) {
    std::string text;
    if (n >= 100) {
        text = std::string(kOnes[n / 100]) + " HUNDRED";
        n %= 100;
        if (n) text += ' ';
    }
    if (n >= 20) {
        text += kTens[n / 10];
        if (n % 10) text += std::string("-") + kOnes[n % 10];
    } else if (n > 0) {
        text += kOnes[n];
    }
    return text;
}

std::string WithThousands(std::int64_t units) {
    std::string digits = std::to_string(units);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // Places a comma wherever a multiple of three digits remains: in 12345 three are left at
        // index 2, giving 12,345. The test on i prevents a leading comma in 123456. Expects a
        // number that is not negative, as a minus sign would count as a digit.
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

}  // namespace

bool IsValidRoutingNumber(const std::string& digits) {
    if (digits.size() != 9) return false;
    // Has to come before the checksum, which subtracts '0' from each character without checking
    // it.
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    return RoutingCheckDigit(digits.substr(0, 8)) == digits[8] - '0';
}

// Spells whole units in words and cents as a fraction: 1234567 cents gives "TWELVE THOUSAND THREE
// HUNDRED FORTY-FIVE AND 67/100". Units must stay below one billion, so that the count of millions
// is within the range of BelowThousand.
std::string AmountInWords(std::int64_t cents) {
    std::int64_t units = cents / 100;
    std::string text;
    // Largest scale first, because each pass leaves only its remainder for the next.
    static constexpr std::pair<std::int64_t, const char*> kScales[] = {{1000000, "MILLION"},
                                                                       {1000, "THOUSAND"}};
    for (const auto& [scale, name] : kScales) {
        if (units >= scale) {
            text += BelowThousand(static_cast<int>(units / scale)) + " " + name;
            units %= scale;
            if (units) text += ' ';
        }
    }
    if (units > 0) text += BelowThousand(static_cast<int>(units));
    // Amounts under one unit have added no words so far: 50 cents becomes "ZERO AND 50/100".
    if (text.empty()) text = "ZERO";
    char tail[16];
    std::snprintf(tail, sizeof tail, " AND %02d/100", static_cast<int>(cents % 100));
    return text + tail;
}

GeneratedItem GenerateItem(std::uint64_t seed, std::int32_t sequence) {
    Random random(MixSeed(seed, static_cast<std::uint64_t>(sequence)));
    GeneratedItem item;
    ChequeFace& face = item.face;
    const Bank& bank = Pick(random, kBanks);
    face.bankName = bank.name;
    face.bankCity = bank.city;
    const std::string routing =
        std::string(bank.routing8) + static_cast<char>('0' + RoutingCheckDigit(bank.routing8));
    face.drawerName = std::string(Pick(random, kFirstNames)) + " " +
                      static_cast<char>('A' + random.Below(26)) + ". " + Pick(random, kLastNames);
    face.drawerAddress = std::to_string(random.Between(10, 9899)) + " " + Pick(random, kStreets) +
                         ", " + Pick(random, kTowns);
    // Account numbers have 4 to 10 digits, before any branch prefix.
    std::string account = Digits(random, 4 + static_cast<int>(random.Below(7)));
    // Some on-us fields carry the dash symbol between branch and account.
    if (random.Below(4) == 0) account = Digits(random, 3) + kMicrDash + account;
    const int serial = random.Between(101, 9899);
    char number[16];
    // Padded to four digits, so serial 101 prints as 0101 on the face and in the code line.
    std::snprintf(number, sizeof number, "%04d", serial);
    face.chequeNumber = number;
    char date[16];
    // Days stop at 28 so that the date exists in every month.
    std::snprintf(date, sizeof date, "%02d/%02d/2026", random.Between(1, 12),
                  random.Between(1, 28));
    face.date = date;
    face.payee = Pick(random, kPayees);
    // Amounts spread over four orders of magnitude, most of them small.
    const int magnitude = static_cast<int>(random.Below(4));
    static constexpr std::int64_t kRanges[] = {10000, 100000, 1000000, 5000000};
    // The added 100 cents keep each amount at 1.00 or more. The first range runs from 1.00 to
    // 100.99 and the last from 1.00 to 50,000.99.
    item.amountCents = 100 + static_cast<std::int64_t>(
                                 random.Next() % static_cast<std::uint64_t>(kRanges[magnitude]));
    const std::int64_t units = item.amountCents / 100;
    const int cents = static_cast<int>(item.amountCents % 100);
    char figures[32];
    std::snprintf(figures, sizeof figures, ".%02d", cents);
    // The face gets leading asterisks and thousands separators, while the courtesy amount stays
    // plain: 1234567 cents gives **12,345.67 and 12345.67.
    face.amountFigures = "**" + WithThousands(units) + figures;
    item.courtesyAmount = std::to_string(units) + figures;
    face.amountWords = AmountInWords(item.amountCents);
    std::string memo = Pick(random, kMemos);
    // The empty check comes first because back() needs at least one character. "INVOICE " becomes
    // the word, its space and four digits.
    if (!memo.empty() && memo.back() == ' ') memo += Digits(random, 4);
    face.memo = memo;
    // Code line: transit field, on-us field (account), serial number.
    item.micrLine = std::string(1, kMicrTransit) + routing + kMicrTransit + " " + account +
                    kMicrOnUs + " " + face.chequeNumber;
    face.codeLine = item.micrLine;
    return item;
}

}  // namespace QNM::Simulator
