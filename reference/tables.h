// The constant reference tables the lookups answer from: state and territory
// names and postal codes by FIPS code, the sorted postal-code index and the
// ZIP-code ranges, with the values handed back when there is no answer.
//
// Everything here is constant-initialised data: nothing runs at load, nothing
// is ever written. The lookups return addresses into these tables, so callers
// read the texts in place. The invariants stated on each table are checked at
// compile time in tables.cpp.
#pragma once

#include <bit>
#include <cstdint>

namespace zov {

// FIPS codes 1 to 95 each own one entry of StateNameTable and PostalByFips:
// the entry for code c is entry c - 1. No other code may index them.
inline constexpr int32_t FIPS_CODE_COUNT = 95;

inline constexpr int32_t NAME_ENTRY_SIZE = 22;
inline constexpr int32_t NAME_MAX_LENGTH = 20;
inline constexpr int32_t POSTAL_ENTRY_SIZE = 4;
inline constexpr int32_t POSTAL_INDEX_COUNT = 74;
inline constexpr int32_t ZIP_RANGE_COUNT = 98;

// The module's one missing value: a negative quiet NaN, bytes 00 00 00 00 00
// D1 FF FF in memory. Every numeric "no answer" has exactly this pattern.
inline constexpr uint64_t MISSING_VALUE_BITS = 0xFFFFD10000000000u;
inline constexpr double MISSING_VALUE = std::bit_cast<double>(MISSING_VALUE_BITS);

// Not-found texts. No name or postal code begins with a blank, so the first
// byte of a returned text tells an answer from not found.
inline constexpr char ONE_BLANK[] = " ";
inline constexpr char TWO_BLANKS[] = "  ";

// Placeholders stored for codes that have no state or territory, and for
// codes that have no postal code.
inline constexpr char INVALID_CODE_NAME[] = "Invalid Code";
inline constexpr char NO_POSTAL_CODE[] = "--";

// Names by FIPS code, mixed case, 1 to 20 characters, NUL-padded to 22 bytes
// (so every entry ends in at least two NULs). Territory names longer than 20
// characters are stored abbreviated.
inline constexpr char StateNameTable[FIPS_CODE_COUNT][NAME_ENTRY_SIZE] = {
    "Alabama",              // 1
    "Alaska",               // 2
    "Invalid Code",         // 3
    "Arizona",              // 4
    "Arkansas",             // 5
    "California",           // 6
    "Invalid Code",         // 7
    "Colorado",             // 8
    "Connecticut",          // 9
    "Delaware",             // 10
    "District of Columbia", // 11
    "Florida",              // 12
    "Georgia",              // 13
    "Invalid Code",         // 14
    "Hawaii",               // 15
    "Idaho",                // 16
    "Illinois",             // 17
    "Indiana",              // 18
    "Iowa",                 // 19
    "Kansas",               // 20
    "Kentucky",             // 21
    "Louisiana",            // 22
    "Maine",                // 23
    "Maryland",             // 24
    "Massachusetts",        // 25
    "Michigan",             // 26
    "Minnesota",            // 27
    "Mississippi",          // 28
    "Missouri",             // 29
    "Montana",              // 30
    "Nebraska",             // 31
    "Nevada",               // 32
    "New Hampshire",        // 33
    "New Jersey",           // 34
    "New Mexico",           // 35
    "New York",             // 36
    "North Carolina",       // 37
    "North Dakota",         // 38
    "Ohio",                 // 39
    "Oklahoma",             // 40
    "Oregon",               // 41
    "Pennsylvania",         // 42
    "Invalid Code",         // 43
    "Rhode Island",         // 44
    "South Carolina",       // 45
    "South Dakota",         // 46
    "Tennessee",            // 47
    "Texas",                // 48
    "Utah",                 // 49
    "Vermont",              // 50
    "Virginia",             // 51
    "Invalid Code",         // 52
    "Washington",           // 53
    "West Virginia",        // 54
    "Wisconsin",            // 55
    "Wyoming",              // 56
    "Invalid Code",         // 57
    "Invalid Code",         // 58
    "Invalid Code",         // 59
    "American Samoa",       // 60
    "Canal Zone",           // 61
    "Canton/Enderbury Is",  // 62
    "Invalid Code",         // 63
    "Fed State Micronesia", // 64
    "Invalid Code",         // 65
    "Guam",                 // 66
    "Johnston Atoll",       // 67
    "Marshall Islands",     // 68
    "Northern Mariana Isl", // 69
    "Palau",                // 70
    "Midway Island",        // 71
    "Puerto Rico",          // 72
    "Invalid Code",         // 73
    "US Minor Outlying Is", // 74
    "Trust Territories Pa", // 75
    "US Misc Carib Isl",    // 76
    "Navassa Island",       // 77
    "Virgin Islands",       // 78
    "Wake Island",          // 79
    "Invalid Code",         // 80
    "Baker Island",         // 81
    "Invalid Code",         // 82
    "Invalid Code",         // 83
    "Howland Island",       // 84
    "Invalid Code",         // 85
    "Jarvis Island",        // 86
    "Invalid Code",         // 87
    "Invalid Code",         // 88
    "Kingman Reef",         // 89
    "Invalid Code",         // 90
    "Invalid Code",         // 91
    "Invalid Code",         // 92
    "Invalid Code",         // 93
    "Invalid Code",         // 94
    "Palmyra Atoll",        // 95
};

// Postal codes by FIPS code: two upper-case letters and two NULs; "--" for
// the codes that have none (every "Invalid Code" code, and 81, 84, 86, 89,
// 95, which have a name only). Where a territory has two postal codes, this
// table holds the one given back for its FIPS code.
inline constexpr char PostalByFips[FIPS_CODE_COUNT][POSTAL_ENTRY_SIZE] = {
    "AL", "AK", "--", "AZ", "AR", "CA", "--", "CO", "CT", "DE",  //  1-10
    "DC", "FL", "GA", "--", "HI", "ID", "IL", "IN", "IA", "KS",  // 11-20
    "KY", "LA", "ME", "MD", "MA", "MI", "MN", "MS", "MO", "MT",  // 21-30
    "NE", "NV", "NH", "NJ", "NM", "NY", "NC", "ND", "OH", "OK",  // 31-40
    "OR", "PA", "--", "RI", "SC", "SD", "TN", "TX", "UT", "VT",  // 41-50
    "VA", "--", "WA", "WV", "WI", "WY", "--", "--", "--", "AS",  // 51-60
    "PQ", "EQ", "--", "FM", "--", "GU", "JQ", "MH", "MP", "PW",  // 61-70
    "MQ", "PR", "--", "UM", "TQ", "BQ", "IQ", "VI", "WQ", "--",  // 71-80
    "--", "--", "--", "--", "--", "--", "--", "--", "--", "--",  // 81-90
    "--", "--", "--", "--", "--",                                // 91-95
};

// Postal code to FIPS code, two parallel arrays sorted by code (first byte,
// then second, as unsigned values; only those two bytes take part), codes
// unique. It holds every real code of PostalByFips with its FIPS code, plus
// six second codes of territories that PostalByFips never gives back:
// AQ 60, GQ 66, RQ 72, SQ 74, TT 75, VQ 78. tables.cpp rebuilds it from
// PostalByFips and those six and requires the same contents.
struct PostalIndexTable {
    char codes[POSTAL_INDEX_COUNT][POSTAL_ENTRY_SIZE];
    int32_t fips[POSTAL_INDEX_COUNT];
};

inline constexpr PostalIndexTable PostalIndex = [] {
    struct Entry {
        char code[POSTAL_ENTRY_SIZE];
        int32_t fips;
    };
    constexpr Entry entries[POSTAL_INDEX_COUNT] = {
        {"AK", 2},  {"AL", 1},  {"AQ", 60}, {"AR", 5},  {"AS", 60}, {"AZ", 4},  {"BQ", 76}, {"CA", 6},
        {"CO", 8},  {"CT", 9},  {"DC", 11}, {"DE", 10}, {"EQ", 62}, {"FL", 12}, {"FM", 64}, {"GA", 13},
        {"GQ", 66}, {"GU", 66}, {"HI", 15}, {"IA", 19}, {"ID", 16}, {"IL", 17}, {"IN", 18}, {"IQ", 77},
        {"JQ", 67}, {"KS", 20}, {"KY", 21}, {"LA", 22}, {"MA", 25}, {"MD", 24}, {"ME", 23}, {"MH", 68},
        {"MI", 26}, {"MN", 27}, {"MO", 29}, {"MP", 69}, {"MQ", 71}, {"MS", 28}, {"MT", 30}, {"NC", 37},
        {"ND", 38}, {"NE", 31}, {"NH", 33}, {"NJ", 34}, {"NM", 35}, {"NV", 32}, {"NY", 36}, {"OH", 39},
        {"OK", 40}, {"OR", 41}, {"PA", 42}, {"PQ", 61}, {"PR", 72}, {"PW", 70}, {"RI", 44}, {"RQ", 72},
        {"SC", 45}, {"SD", 46}, {"SQ", 74}, {"TN", 47}, {"TQ", 75}, {"TT", 75}, {"TX", 48}, {"UM", 74},
        {"UT", 49}, {"VA", 51}, {"VI", 78}, {"VQ", 78}, {"VT", 50}, {"WA", 53}, {"WI", 55}, {"WQ", 79},
        {"WV", 54}, {"WY", 56},
    };
    PostalIndexTable table{};
    for (int32_t i = 0; i < POSTAL_INDEX_COUNT; ++i) {
        for (int32_t b = 0; b < POSTAL_ENTRY_SIZE; ++b) table.codes[i][b] = entries[i].code[b];
        table.fips[i] = entries[i].fips;
    }
    return table;
}();

// ZIP codes (as integers: "00401" is 401) to FIPS code. Row r covers lower[r]
// to upper[r], both included. Rows are sorted and disjoint (each lower bound
// above the previous upper bound, lower <= upper within a row), so a binary
// search over them is exact. Covered: 401 to 99999 with gaps, 95,760 ZIPs in
// all. Every FIPS code here has a real name and a real postal code. Stored
// as three parallel arrays in the order upper bounds, lower bounds, FIPS
// codes; written below as rows.
struct ZipRangeArrays {
    int32_t upper[ZIP_RANGE_COUNT];
    int32_t lower[ZIP_RANGE_COUNT];
    int32_t fips[ZIP_RANGE_COUNT];
};

inline constexpr ZipRangeArrays ZipRangeTable = [] {
    struct Row {
        int32_t lower;
        int32_t upper;
        int32_t fips;
    };
    constexpr Row rows[ZIP_RANGE_COUNT] = {
        {401, 499, 36},       {501, 544, 36},       {600, 795, 72},       {801, 851, 78},     //  0- 3
        {900, 999, 72},       {1000, 2799, 25},     {2800, 2999, 44},     {3000, 3899, 33},   //  4- 7
        {3900, 4999, 23},     {5000, 5500, 50},     {5501, 5501, 25},     {5502, 5539, 50},   //  8-11
        {5544, 5549, 25},     {5600, 5999, 50},     {6000, 6389, 9},      {6390, 6390, 36},   // 12-15
        {6391, 6999, 9},      {7000, 8999, 34},     {9000, 9899, 36},     {9975, 9979, 34},   // 16-19
        {10000, 14999, 36},   {15000, 19699, 42},   {19700, 19999, 10},   {20000, 20099, 11}, // 20-23
        {20101, 20199, 51},   {20201, 20544, 11},   {20545, 20545, 24},   {20546, 20587, 11}, // 24-27
        {20588, 20588, 24},   {20589, 20597, 11},   {20598, 20598, 51},   {20599, 20599, 11}, // 28-31
        {20600, 21999, 24},   {22000, 24699, 51},   {24700, 26899, 54},   {27000, 28999, 37}, // 32-35
        {29000, 29999, 45},   {30000, 31999, 13},   {32000, 34299, 12},   {34400, 34799, 12}, // 36-39
        {34900, 34999, 12},   {35000, 36999, 1},    {37000, 38599, 47},   {38600, 39799, 28}, // 40-43
        {39801, 39901, 13},   {40000, 42799, 21},   {43001, 45999, 39},   {46000, 47999, 18}, // 44-47
        {48000, 49999, 26},   {50000, 52899, 19},   {53000, 54999, 55},   {55000, 56799, 27}, // 48-51
        {57000, 57799, 46},   {58000, 58899, 38},   {59000, 59999, 30},   {60000, 62999, 17}, // 52-55
        {63000, 65899, 29},   {66000, 67999, 20},   {68000, 69399, 31},   {70000, 71499, 22}, // 56-59
        {71600, 72999, 5},    {73000, 73199, 40},   {73300, 73399, 48},   {73400, 73959, 40}, // 60-63
        {73960, 73960, 48},   {73961, 74999, 40},   {75000, 75501, 48},   {75502, 75502, 5},  // 64-67
        {75503, 79999, 48},   {80000, 81699, 8},    {82000, 83199, 56},   {83200, 83413, 16}, // 68-71
        {83414, 83414, 56},   {83415, 83899, 16},   {84000, 84799, 49},   {85000, 86599, 4},  // 72-75
        {87000, 88499, 35},   {88500, 88599, 48},   {88900, 89899, 32},   {90000, 96333, 6},  // 76-79
        {96334, 96334, 66},   {96335, 96571, 6},    {96583, 96583, 15},   {96600, 96629, 6},  // 80-83
        {96630, 96630, 66},   {96631, 96636, 6},    {96637, 96637, 66},   {96639, 96699, 6},  // 84-87
        {96700, 96898, 15},   {96900, 96938, 66},   {96939, 96940, 70},   {96941, 96944, 64}, // 88-91
        {96950, 96952, 69},   {96960, 96960, 68},   {96970, 96970, 68},   {97000, 97999, 41}, // 92-95
        {98000, 99499, 53},   {99500, 99999, 2},                                              // 96-97
    };
    ZipRangeArrays table{};
    for (int32_t r = 0; r < ZIP_RANGE_COUNT; ++r) {
        table.upper[r] = rows[r].upper;
        table.lower[r] = rows[r].lower;
        table.fips[r] = rows[r].fips;
    }
    return table;
}();

}  // namespace zov
